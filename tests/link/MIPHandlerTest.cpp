/*
 * Drives MIPHandler with binary packets built by the MipPacket helpers and checks three results:
 * the items it publishes on the bus, what reaches GPSData, and the HTML diagnostics page. Most
 * tests call Receive, which publishes a packet on link 'M', waits for the bus and keeps the
 * handler's own items; Values then flattens them into field and value pairs in publishing order.
 * The recorded raw fields, the magnetic variation, the GPS defaults and the clock are static state
 * that outlives a test, so the fixture resets them. Tests that need GPSData must call
 * WithGnssSource before sending a packet.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "link/MIPHandler.h"
#include "navigation/GPSData.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/MagneticVariation.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/MipPacket.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace MipPacket;
constexpr eSenderInstance cInstance = static_cast<eSenderInstance>(3);

// Angles go in as radians and are published as degrees. The field has 14 data bytes, three floats
// and the flags; flag bit 0x0001 marks the angles as valid.
Bytes Euler(float roll, float pitch, float yaw, uint16_t flags)
{
    return Packet(0x82, {Field(0x05, Data().F32(roll).F32(pitch).F32(yaw).U16(flags))});
}

// Speed and heading are the fifth and sixth of eight floats; the zeros fill places these tests
// don't look at. Flag bit 0x0004 admits the speed and 0x0008 the heading, so 0x000C admits both.
Bytes Velocity(float speed, float heading, uint16_t flags)
{
    return Packet(0x81, {Field(0x05, Data().F32(0).F32(0).F32(0).F32(0).F32(speed).F32(heading).F32(0).F32(0).U16(flags))});
}

// Latitude and longitude are signed degrees, south and west negative. Flag bit 0x0001 marks them
// as valid.
Bytes Position(double latitude, double longitude, uint16_t flags)
{
    return Packet(0x81, {Field(0x03, Data().F64(latitude).F64(longitude).F64(0).F64(0).F32(0).F32(0).U16(flags))});
}

// Milliseconds since 1970 in UTC. It is a global because the clock hook takes a plain function,
// which can't carry state, and atomic so that another thread may read it while a test sets it.
std::atomic<int64_t> s_now{0};
int64_t TestClock()
{
    return s_now.load();
}

class MIPHandlerTest : public ::testing::Test
{
protected:
    // The members, m_handler among them, are already built when this body runs; the resets remove
    // what an earlier test left in the static state.
    MIPHandlerTest()
    {
        MIPHandler::ClearRawDataForTesting();
        MagneticVariation::ResetForTesting();
        GPSData::ResetDefaultsForTesting();
    }
    // This body runs before the members are destroyed, so m_gps has to be released by hand for the
    // GPS defaults to be reset after it is gone. Dropping the test clock keeps a fixed time from
    // leaking into later tests.
    ~MIPHandlerTest() override
    {
        m_gps.reset();
        GPSData::ResetDefaultsForTesting();
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(nullptr);
    }

    // The MIP board as the default GNSS source.
    void WithGnssSource()
    {
        // The settings must be in place before GPSData is built from them. Source and instance
        // match the sender and cInstance that Receive puts on each packet; otherwise the packets
        // would not belong to the default source.
        m_config.InsertValue("GPS", "Default", "gpssource0");
        m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
        m_config.InsertValue("GPSSource0", "Instance", "3");
        m_gps = std::make_unique<GPSData>(m_config, &m_database, m_store, m_bus.Bus());
        m_bus.Wait();
    }

    // Hands the packet to the handler as the dispatcher does (link 'M') and returns the
    // items the handler published for it.
    std::vector<DataItem> Receive(const Bytes& packet)
    {
        // Wait returns everything captured so far, so this count marks where the items caused by
        // this packet begin.
        const size_t before = m_bus.Wait().size();
        DataItem item(eSenderNMEA0183, cInstance, nullptr, 'M');
        EXPECT_TRUE(item.SetMessageData(packet.data(), static_cast<int>(packet.size())));
        m_bus.Bus()->PublishData(std::move(item));
        // Without this wait the handler might not have finished with the packet. The capture also
        // holds the packet itself and perhaps items from others, which the originator check
        // filters out.
        const std::vector<DataItem> all = m_bus.Wait();
        std::vector<DataItem> published;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].m_originator == &m_handler)
                published.push_back(all[i]);
        return published;
    }

    // Callers index the result by position, so they assert its size first.
    static std::vector<std::pair<eFieldId, double>> Values(const std::vector<DataItem>& items)
    {
        std::vector<std::pair<eFieldId, double>> values;
        for (const DataItem& item : items)
            for (const auto& element : item.m_elements)
                values.emplace_back(element->m_fieldId, element->m_value);
        return values;
    }

    // Declaration order matters: the store, m_gps and m_handler are given pointers or references
    // to members above them. Destruction runs in reverse, so the handler goes first and the bus
    // last.
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    std::unique_ptr<GPSData> m_gps;
    MIPHandler m_handler{m_bus.Bus()};
};

// The fixed text before the rows. A page with nothing recorded is exactly cPageStart + cPageEnd.
const std::string cPageStart = "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><font size=\"10\" face=\"Courier New\">"
                               "<table width=\"100%\">\n        <th bgcolor=#bcbfc4>Descriptor Set</th>\n        "
                               "<th bgcolor=#bcbfc4>Field Descriptor</th>\n        <th bgcolor=#bcbfc4>Message<BR>Data"
                               "</th>\n        <th bgcolor=#bcbfc4>System Time</th>\n    ";
const std::string cPageEnd = "</table></font></BODY></HTML>";
} // namespace

TEST_F(MIPHandlerTest, EulerAnglesGiveHeelTrimYawAndHeading)
{
    MagneticVariation::SetForTesting(-3.0); // 3 degrees west
    const std::vector<DataItem> items = Receive(Euler(0.5F, -0.125F, 1.5F, 0x0001));
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].m_sender, eSenderNMEA0183);
    EXPECT_EQ(items[0].m_instance, cInstance);
    // The packet came in on link 'M', but the published item carries eLinkA.
    EXPECT_EQ(items[0].m_linkId, eLinkA);
    // 1.5 rad is about 85.94 degrees. It is expected as raw yaw and again as true heading; the
    // magnetic heading is true minus variation, so 85.94 - (-3) = 88.94.
    const double yaw = 1.5 * 57.29577951308232;
    const std::vector<std::pair<eFieldId, double>> expected = {
        {eFieldHeelAngleDeg, 28.64788975654116}, {eFieldTrimAngle, -0.125 * 57.29577951308232},
        {eFieldRawYawAngle, yaw},                {eFieldHeadingDegT_0500, yaw},
        {eFieldHeadingDegM_0501, yaw + 3.0},
    };
    const auto values = Values(items);
    ASSERT_EQ(values.size(), expected.size());
    // The tight tolerance works because 0.5, -0.125 and 1.5 are exact as floats and lose nothing
    // when widened to double.
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(values[i].first, expected[i].first) << i;
        EXPECT_NEAR(values[i].second, expected[i].second, 1e-9) << i;
    }
}

TEST_F(MIPHandlerTest, APacketWithAWrongChecksumGivesNothingAndRecordsNothing)
{
    // Flips one bit in each of the two checksum bytes in turn, so a check that compared a single
    // byte would fail here.
    for (size_t from_end : {1U, 2U})
    {
        Bytes packet = Euler(0.5F, 0.0F, 0.0F, 0x0001);
        packet[packet.size() - from_end] ^= 0x01;
        EXPECT_TRUE(Receive(packet).empty()) << from_end;
    }
    // The page has no rows, so the checksum is tested before any field is recorded.
    EXPECT_EQ(MIPHandler::GetMIPDiagnosticsHTML(), cPageStart + cPageEnd);
}

TEST_F(MIPHandlerTest, ValidationNeedsSyncBytesEveryByteAndAGoodChecksum)
{
    const Bytes good = Euler(0.1F, 0.2F, 0.3F, 0x0001);
    EXPECT_TRUE(MIPHandler::ValidateMessage(good.data(), static_cast<int>(good.size())));
    Bytes longer = good;
    longer.push_back(0xAA); // trailing bytes after the checksum do no harm
    EXPECT_TRUE(MIPHandler::ValidateMessage(longer.data(), static_cast<int>(longer.size())));
    EXPECT_FALSE(MIPHandler::ValidateMessage(good.data(), static_cast<int>(good.size()) - 1))
        << "the checksum's second byte not received";
    // Three bytes end before the length byte, which is the fourth.
    EXPECT_FALSE(MIPHandler::ValidateMessage(good.data(), 3));
    EXPECT_FALSE(MIPHandler::ValidateMessage(nullptr, 0));
    Bytes sync = good;
    sync[1] = 0x66;
    EXPECT_FALSE(MIPHandler::ValidateMessage(sync.data(), static_cast<int>(sync.size())));
    // A length byte claiming more than arrived: the "checksum" would be read past the end.
    const Bytes claim = {0x75, 0x65, 0x82, 0xFF, 0x10, 0x05};
    // The length byte 0xFF asks for 4 header bytes, 255 payload bytes and 2 checksum bytes, 261 in
    // all, while 6 are there.
    EXPECT_FALSE(MIPHandler::ValidateMessage(claim.data(), static_cast<int>(claim.size())));
}

TEST_F(MIPHandlerTest, InvalidAttitudePublishesNothingButIsRecorded)
{
    EXPECT_TRUE(Receive(Euler(0.5F, 0.0F, 0.0F, 0x0000)).empty());
    const std::string page = MIPHandler::GetMIPDiagnosticsHTML();
    // Data bytes appear in packet order, most significant first, so 0.5F reads 3f 00 00 00. The
    // search text stops before the time, because this test leaves the clock unset.
    EXPECT_NE(page.find("<tr style=\"background-color:#e6e6e6;\"><td>82</td><td>05</td><td>3f 00 00 00 00 00 00 00 "
                        "00 00 00 00 00 00 </td><td align=\"right\">"),
              std::string::npos)
        << page;
}

TEST_F(MIPHandlerTest, VelocityGivesSpeedAndCoursesAndFeedsTheGnssTrack)
{
    WithGnssSource();
    MagneticVariation::SetForTesting(4.0);
    const auto values = Values(Receive(Velocity(5.0F, 90.0F, 0x000C)));
    ASSERT_EQ(values.size(), 3U);
    EXPECT_EQ(values[0].first, eFieldGNSSSOGKts);
    // 5 m/s times 1.943784 gives 9.71892 knots. The tolerance is narrow enough to fail if the
    // factor changes in its later digits.
    EXPECT_NEAR(values[0].second, 9.71892, 1e-9);
    EXPECT_EQ(values[1].first, eFieldGNSSCOGM);
    // With 4 degrees of east variation the magnetic course is 90 - 4 = 86.
    EXPECT_DOUBLE_EQ(values[1].second, 86.0);
    EXPECT_EQ(values[2].first, eFieldGNSSCOGT);
    EXPECT_DOUBLE_EQ(values[2].second, 90.0);
    double speed = 0;
    ASSERT_TRUE(GPSData::GetGpsSog(speed));
    EXPECT_NEAR(speed, 9.71892, 1e-9);
}

TEST_F(MIPHandlerTest, SpeedWithoutCourseIsPublishedButNotGivenToTheTrack)
{
    WithGnssSource();
    // Without bit 0x0008 the heading of 90 is ignored. The track takes speed and course together,
    // so GetGpsSog still has nothing to return.
    const auto values = Values(Receive(Velocity(5.0F, 90.0F, 0x0004)));
    ASSERT_EQ(values.size(), 1U);
    EXPECT_EQ(values[0].first, eFieldGNSSSOGKts);
    double speed = 0;
    EXPECT_FALSE(GPSData::GetGpsSog(speed));
}

TEST_F(MIPHandlerTest, AValidPositionIsPublishedAndStoredAnInvalidOneIsNot)
{
    WithGnssSource();
    // The invalid position goes first: once a valid one is stored, the check that no default
    // position exists could not tell whether this one was refused.
    EXPECT_TRUE(Receive(Position(50.75, -1.5, 0x0000)).empty());
    GPSLatLonDataInfo position;
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(position));

    const auto values = Values(Receive(Position(50.75, -1.5, 0x0001)));
    ASSERT_EQ(values.size(), 2U);
    EXPECT_EQ(values[0], std::make_pair(eFieldGNSSLatitude, 50.75));
    EXPECT_EQ(values[1], std::make_pair(eFieldGNSSLongitude, -1.5));
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    // The hemisphere letters come from the signs: 50.75 gives 'N' and -1.5 gives 'W'.
    EXPECT_EQ(position.m_northSouth, 'N');
    EXPECT_EQ(position.m_eastWest, 'W');
}

TEST_F(MIPHandlerTest, UtcTimeGivesTheDateTwiceAndTheTime)
{
    s_now = 1782864000000LL + 8 * 3600000LL; // 1 July 2026, 08:00 UTC
    TimeUtility::SetClockForTesting(TestClock);
    // The field holds a two-byte year, then month, day, hour, minute and second in a byte each,
    // four bytes left at zero here, and the flags.
    const Bytes packet = Packet(0x81, {Field(0x08, Data().U16(2021).U8(6).U8(1).U8(12).U8(30).U8(45).Zeros(4).U16(3))});
    const auto values = Values(Receive(packet));
    ASSERT_EQ(values.size(), 3U);
    // 1622534400 is 1 June 2021 at 08:00, the packet's day with the clock's hour. The next two
    // values are the packet's full time, 12:30:45 on that day.
    EXPECT_EQ(values[0], std::make_pair(eFieldExternalDate, 1622534400.0)) << "the packet's date, the clock's time";
    EXPECT_EQ(values[1], std::make_pair(eFieldExternalDate, 1622550645.0));
    EXPECT_EQ(values[2], std::make_pair(eFieldExternalTime, 1622550645.0));
}

// A date or time outside the calendar is no time: C's conversion would carry 31 February into
// March, and 12:00:60 into the next minute. A leap second is a time only at 23:59 of the last
// day of a month.
TEST_F(MIPHandlerTest, UtcTimeOutsideTheCalendarGivesNothing)
{
    s_now = 1782864000000LL + 8 * 3600000LL; // 1 July 2026, 08:00 UTC
    TimeUtility::SetClockForTesting(TestClock);
    // Each row breaks one rule: a day missing from its month (2025 is no leap year), month 13, day
    // 0, hour 24, minute 60, second 60 at noon, and second 60 at 23:59 on a day that doesn't end
    // its month.
    const struct
    {
        int year, month, day, hour, minute, second;
    } refused[] = {
        {2026, 2, 31, 12, 0, 0}, {2025, 2, 29, 12, 0, 0}, {2026, 4, 31, 12, 0, 0}, {2026, 13, 1, 12, 0, 0},
        {2026, 6, 0, 12, 0, 0},  {2026, 6, 1, 24, 0, 0},  {2026, 6, 1, 12, 60, 0}, {2026, 6, 1, 12, 0, 60},
        {2026, 3, 15, 23, 59, 60}, {2026, 6, 29, 23, 59, 60},
    };
    for (const auto& c : refused)
    {
        const Bytes packet = Packet(0x81, {Field(0x08, Data()
                                                           .U16(static_cast<uint16_t>(c.year))
                                                           .U8(static_cast<uint8_t>(c.month))
                                                           .U8(static_cast<uint8_t>(c.day))
                                                           .U8(static_cast<uint8_t>(c.hour))
                                                           .U8(static_cast<uint8_t>(c.minute))
                                                           .U8(static_cast<uint8_t>(c.second))
                                                           .Zeros(4)
                                                           .U16(3))});
        const auto values = Values(Receive(packet));
        EXPECT_TRUE(std::none_of(values.begin(), values.end(),
                                 [](const auto& value) { return value.first == eFieldExternalTime; }))
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
    // 31 December 2016 at 23:59:60 meets the leap second rule and is published as the following
    // midnight.
    const Bytes leap =
        Packet(0x81, {Field(0x08, Data().U16(2016).U8(12).U8(31).U8(23).U8(59).U8(60).Zeros(4).U16(3))});
    const auto values = Values(Receive(leap));
    ASSERT_EQ(values.size(), 3U);
    EXPECT_EQ(values[2], std::make_pair(eFieldExternalTime, 1483228800.0)) << "2017-01-01 00:00:00";
}

TEST_F(MIPHandlerTest, KnownAndUnknownFieldsAreRecordedOnlyKnownOnesPublished)
{
    s_now = 1782864000000LL + 13 * 3600000LL + 5 * 60000LL + 7 * 1000LL + 89; // 13:05:07.089
    TimeUtility::SetClockForTesting(TestClock);
    // One packet carries a field the handler decodes and one it doesn't, 0x99, so both outcomes
    // can be compared side by side.
    const Bytes packet =
        Packet(0x80, {Field(0x05, Data().F32(1.0F).F32(-2.0F).F32(0.25F)), Field(0x99, Data().U8(0xAB).U8(0x01))});
    const auto values = Values(Receive(packet));
    ASSERT_EQ(values.size(), 3U);
    EXPECT_EQ(values[0], std::make_pair(eFieldCalcGyroX, 1.0));
    EXPECT_EQ(values[1], std::make_pair(eFieldCalcGyroY, -2.0));
    EXPECT_EQ(values[2], std::make_pair(eFieldCalcGyroZ, 0.25));
    // The flags are zero, so this publishes nothing, but it adds a row from a second descriptor
    // set to the page.
    Receive(Euler(0.0F, 0.0F, 0.0F, 0x0000));

    // The first row of a set is shaded and shows the set number; further rows of that set leave
    // the cell empty, as the 0x99 row does. The floats 1.0, -2.0 and 0.25 read 3f 80 00 00, c0 00
    // 00 00 and 3e 80 00 00.
    EXPECT_EQ(MIPHandler::GetMIPDiagnosticsHTML(),
              cPageStart +
                  "<tr style=\"background-color:#e6e6e6;\"><td>80</td><td>05</td><td>3f 80 00 00 c0 00 00 00 3e 80 00 00 "
                  "</td><td align=\"right\">13:05:07.089</td></tr>"
                  "<tr><td></td><td>99</td><td>ab 01 </td><td align=\"right\">13:05:07.089</td></tr>"
                  "<tr style=\"background-color:#e6e6e6;\"><td>82</td><td>05</td><td>00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 </td><td align=\"right\">13:05:07.089</td></tr>" +
                  cPageEnd);
}

TEST_F(MIPHandlerTest, MalformedFieldsEndTheWalkWithoutReadingOutsideThePacket)
{
    // Fields in plain braces are raw bytes, length first, so the length can lie. A length counts
    // its own byte and the descriptor, so anything below 2 is impossible, and a walk that stepped
    // on by a zero length would not advance. 0x40 claims 64 bytes where 4 exist. The fields made
    // by Field have honest lengths but too little data, such as 6 bytes of Euler angles instead of
    // 14.
    const std::vector<Bytes> packets = {
        Packet(0x82, {{0x01, 0x05}}),                                   // field length below 2
        Packet(0x82, {{0x00, 0x05, 0x00}}),                              // zero length
        Packet(0x82, {{0x40, 0x05, 0x3f, 0x00}}),                        // runs past the payload
        Packet(0x82, {Field(0x05, Data().F32(0.5F).U16(1))}),            // shorter than its layout
        Packet(0x81, {Field(0x03, Data().F64(50.0))}),                   // short position
        Packet(0x81, {Field(0x05, Data().F32(5.0F))}),                   // short velocity
        Packet(0x81, {Field(0x08, Data().U16(2021).U8(6))}),             // short time
        Packet(0x80, {Field(0x05, Data().F32(1.0F))}),                   // short gyro
        Packet(0x82, {{0x05}}),                                          // a lone length byte
    };
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_TRUE(Receive(packets[i]).empty()) << i;
    // A packet without fields still passes validation, so publishing nothing is the result of the
    // walk and not of a refusal.
    const Bytes empty = Packet(0x82, {}); // no fields
    ASSERT_TRUE(MIPHandler::ValidateMessage(empty.data(), static_cast<int>(empty.size())));
    EXPECT_TRUE(Receive(empty).empty());
}

// Under a flood of fields of every descriptor set, the diagnostics keep the decoded
// sets' fields only, 64 at most, so the page stays small; a field already recorded
// still takes its newest bytes.
TEST_F(MIPHandlerTest, DiagnosticsAreBoundedToTheDecodedSets)
{
    for (int set = 0; set < 256; ++set)
        for (int descriptor = 0; descriptor < 256; descriptor += 2)
        {
            // Two fields of 102 bytes each make a 204-byte payload, which still fits the one-byte
            // length.
            const Bytes packet = Packet(static_cast<uint8_t>(set),
                                        {Field(static_cast<uint8_t>(descriptor), Data().Zeros(100)),
                                         Field(static_cast<uint8_t>(descriptor + 1), Data().Zeros(100))});
            DataItem item;
            // Called directly, not through Receive, because waiting for the bus after each of the
            // 32768 packets would be slow and the captured items would pile up.
            m_handler.ParseMessage(packet.data(), static_cast<int>(packet.size()), item);
        }
    // Comes when the table is already full, so this field finds no room either.
    Receive(Euler(0.5F, 0.0F, 0.0F, 0x0000));
    const std::string page = MIPHandler::GetMIPDiagnosticsHTML();
    size_t rows = 0;
    // The heading cells on the page have no row tag of their own, so each "<tr" found is one
    // recorded field.
    for (size_t at = page.find("<tr"); at != std::string::npos; at = page.find("<tr", at + 1))
        ++rows;
    EXPECT_EQ(rows, 64U);
    // 100 data bytes take 300 characters at three each, which leaves 300 per row for markup and
    // the fixed text.
    EXPECT_LT(page.size(), 64U * 600U);
    // 0x83 and 0x7f lie just outside the decoded sets 0x80 to 0x82, where a wrong range check
    // would show first.
    EXPECT_EQ(page.find("<td>83</td>"), std::string::npos);
    EXPECT_EQ(page.find("<td>7f</td>"), std::string::npos);
    // 0x80 fields 0..63 took the room; the Euler angles' field (0x82 0x05) is not among them.
    EXPECT_NE(page.find("<td>80</td><td>00</td>"), std::string::npos);
    // The first row of a set shows its number and the recorded descriptors end at 3f, so this text
    // would appear only if set 0x82 had a row.
    EXPECT_EQ(page.find("<td>82</td>"), std::string::npos);

    // Clearing makes room again, so the Euler field gets a row. The second packet has the same set
    // and descriptor, and its zeros must replace the earlier bytes, which began with 3f.
    MIPHandler::ClearRawDataForTesting();
    Receive(Euler(0.5F, 0.0F, 0.0F, 0x0000));
    Receive(Euler(0.0F, 0.0F, 0.0F, 0x0000));
    EXPECT_NE(MIPHandler::GetMIPDiagnosticsHTML().find("<td>82</td><td>05</td><td>00 00 00 00 "), std::string::npos);
}
