/*
 * Compares, byte for byte, the messages an OZProtocolSender hands to its multicast sender with
 * bytes built here by hand. A CapturingSender takes the place of the network, and Field4, Join and
 * Message put together the expected header and payload. Clock, magnetic variation and sequence
 * counter are process-wide state, so the fixture sets them before it makes the sink, and sequence
 * numbers start at 1 in each test. Those numbers also show whether a call that sent nothing still
 * used one up.
 */
#include "core/TimeUtility.h"
#include "link/OZProtocolSender.h"
#include "navigation/MagneticVariation.h"
#include "support/CapturingSender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// 2024-03-01 12:34:56.789 UTC: 45,296,789 ms since midnight = 0x02B32C95.
int64_t FixedClock()
{
    return 1709296496789LL;
}

using Bytes = std::vector<unsigned char>;

// One 4-byte field as it stands in the payload: id, type byte, value little-endian.
Bytes Field4(uint16_t id, int32_t value, unsigned char decimals)
{
    // Shifting the unsigned bit pattern gives the two's complement bytes of a negative value:
    // -4500 is 0xFFFFEE6C and goes out as 6C EE FF FF.
    const uint32_t bits = static_cast<uint32_t>(value);
    return {static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>(id >> 8),
            static_cast<unsigned char>(0x40 | (value < 0 ? 8 : 0) | decimals),
            static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
}

// Keeps the order of the parts, which matters because whole messages are compared. The number of
// fields is not derived here; the caller passes it to Message and must keep the two in step.
Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class OZProtocolSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(&FixedClock);
        MagneticVariation::ResetForTesting();
        // The counter is static and outlives a sink; without this reset the expected sequence
        // numbers would depend on which tests ran before.
        OZProtocolCompiler::m_SequenceNumber = 0;
        // The sink takes ownership through the unique_ptr, so this raw pointer is for reading back
        // only and is valid no longer than the sink.
        capture = new CapturingSender;
        sink = std::make_unique<OZProtocolSender>(std::unique_ptr<MulticastSenderInterface>(capture));
    }
    void TearDown() override
    {
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(nullptr);
    }

    // The whole message expected for a payload: the common frame of this sink.
    static Bytes Message(unsigned char sequence, char type, unsigned char fields, const Bytes& payload)
    {
        // Sixteen bytes: the fixed clock's milliseconds stand little-endian at offsets 2 to 5, the
        // sequence number at 6, the type at 11, the field count at 13 and the payload length at 14
        // and 15, low byte first.
        Bytes header = {'A', 1, 0x95, 0x2C, 0xB3, 0x02, sequence, 15, 0, 0xFF, 0xFF,
                        static_cast<unsigned char>(type), 0, fields,
                        static_cast<unsigned char>(payload.size() & 0xFF),
                        static_cast<unsigned char>(payload.size() >> 8)};
        header.insert(header.end(), payload.begin(), payload.end());
        return header;
    }

    std::vector<Bytes> Sent() { return capture->Sent(); }

    CapturingSender* capture = nullptr;
    std::unique_ptr<OZProtocolSender> sink;
};
} // namespace

TEST_F(OZProtocolSenderTest, WindMessagesCarryOnlyTheFiniteValuesInTheirOrder)
{
    sink->SendWindData(WindDataInfo{}); // all NaN: nothing
    EXPECT_TRUE(Sent().empty());

    WindDataInfo apparentOnly;
    apparentOnly.apparentWindAngle = Angle(-45.004, true);
    sink->SendWindData(apparentOnly);
    ASSERT_EQ(Sent().size(), 1U);
    // The sequence number was taken even by the empty message that was not sent.
    EXPECT_EQ(Sent()[0], Message(2, 'D', 1, Field4(0x1302, -4500, 2)));
    // Offset 16 skips the header and 2 the field id. The type byte is 0x40 | 8 for the negative
    // value | 2 decimals = 0x4A.
    EXPECT_EQ(Sent()[0][16 + 2], 0x4A);

    MagneticVariation::SetForTesting(-3.0); // west: magnetic = true + 3
    WindDataInfo all;
    all.trueWindAngle = Angle(-120.5, true);
    all.apparentWindAngle = Angle(30.0, true);
    all.trueWindSpeed = 12.346;
    all.apparentWindSpeed = 18.0;
    // Rounding to two decimals gives 360.00, which must wrap to 0 and not go out as 36000. The
    // magnetic direction is 359.996 + 3 = 362.996, wrapped to 2.996 and sent as 300.
    all.trueWindDirection = Angle(359.996);
    sink->SendWindData(all);
    ASSERT_EQ(Sent().size(), 2U);
    EXPECT_EQ(Sent()[1],
              Message(3, 'D', 6,
                      Join({Field4(0x1322, -12050, 2), Field4(0x1302, 3000, 2), Field4(0x1320, 1235, 2),
                            Field4(0x1300, 1800, 2), Field4(0x1325, 0, 2), Field4(0x1324, 300, 2)})));
}

TEST_F(OZProtocolSenderTest, SpeedAndHeadingFollowTheirConditions)
{
    SpeedHeadingDataInfo none;
    none.boatSpeed = NAN;
    sink->SendSpeedHeadingData(none); // heading invalid, yaw and speed NaN
    EXPECT_TRUE(Sent().empty());

    SpeedHeadingDataInfo speedOnly = none;
    speedOnly.boatSpeed = 6.237;
    speedOnly.headingTrue = Angle(123.45); // ignored: the heading is not valid
    sink->SendSpeedHeadingData(speedOnly);
    ASSERT_EQ(Sent().size(), 1U);
    EXPECT_EQ(Sent()[0], Message(2, 'D', 1, Field4(0x0202, 624, 2)));

    SpeedHeadingDataInfo full;
    full.headingValid = true;
    full.headingTrue = Angle(123.45);
    full.courseTrue = Angle(125.0);
    // Rounds to zero from below: the expected field is a plain 0 without the sign bit, neither a
    // negative zero nor 36000.
    full.headingMagnetic = Angle(-0.004);
    full.courseMagnetic = Angle(128.0);
    full.yawRate = -1.5;
    full.boatSpeed = 7.0;
    sink->SendSpeedHeadingData(full);
    ASSERT_EQ(Sent().size(), 2U);
    EXPECT_EQ(Sent()[1], Message(3, 'D', 6,
                                 Join({Field4(0x1500, 12345, 2), Field4(0x1520, 12500, 2), Field4(0x1501, 0, 2),
                                       Field4(0x1521, 12800, 2), Field4(0x0520, -150, 2), Field4(0x0202, 700, 2)})));

    // Unlike the empty speed and heading message above, this call takes no sequence number: the
    // next message carries 4, right after 3.
    sink->SendFastHeadingData(speedOnly); // heading not valid
    sink->SendFastHeadingData(full);
    ASSERT_EQ(Sent().size(), 3U);
    EXPECT_EQ(Sent()[2], Message(4, 'D', 2, Join({Field4(0x1500, 12345, 2), Field4(0x1501, 0, 2)})));
}

TEST_F(OZProtocolSenderTest, PositionAndExternalTime)
{
    GPSLatLonDataInfo position;
    position.m_latitude = -33.85678;
    position.m_longitude = 151.21528;
    // Returns before a sequence number is taken, so the first valid position goes out as number 1.
    // Its latitude, -33.85678, becomes -338568 at four decimals.
    sink->SendLatLong(position); // not valid
    EXPECT_TRUE(Sent().empty());
    position.m_valid = true;
    sink->SendLatLong(position);
    ASSERT_EQ(Sent().size(), 1U);
    EXPECT_EQ(Sent()[0], Message(1, 'D', 2, Join({Field4(0x0100, -338568, 4), Field4(0x0101, 1512153, 4)})));

    GPSDataInfo track;
    sink->SendGPSData(track); // no UT time
    track.m_utTime = 45296789;
    sink->SendGPSData(track);
    ASSERT_EQ(Sent().size(), 2U);
    // Written out by hand because this field has eight value bytes, which Field4 cannot build. The
    // value equals the fixed clock's time of day, so its low four bytes match the header's time
    // stamp.
    const Bytes time = {0x47, 0x11, 0x83, 0x95, 0x2C, 0xB3, 0x02, 0, 0, 0, 0};
    EXPECT_EQ(Sent()[1], Message(2, 'D', 1, time));
}

TEST_F(OZProtocolSenderTest, ValuesThatDoNotFitAFieldAreLeftOut)
{
    WindDataInfo wind;
    // Finite, so a NaN check alone would let it through, but scaled by 100 it is far outside a
    // 32-bit field. The other speed must still go out, with a field count of 1.
    wind.trueWindSpeed = 1e300;
    wind.apparentWindSpeed = 5.0;
    sink->SendWindData(wind);
    ASSERT_EQ(Sent().size(), 1U);
    EXPECT_EQ(Sent()[0], Message(1, 'D', 1, Field4(0x1300, 500, 2)));

    GPSLatLonDataInfo position;
    position.m_valid = true; // valid flag but no position: no half fix goes out
    sink->SendLatLong(position);
    // Still the wind message alone: the position added nothing.
    EXPECT_EQ(Sent().size(), 1U);
}

TEST_F(OZProtocolSenderTest, StatusMessageIsSeventySixBytesWithTheVersionText)
{
    sink->SendStatus(StatusDistributionData{});
    StatusDistributionData counters;
    // Four different values, so that a counter written under another one's id would show up in the
    // second comparison.
    counters.interface1Received = 1;
    counters.interface1Sent = 2;
    counters.processorReceived = 3;
    counters.processorSent = 4;
    counters.upTime = 3600;
    sink->SendStatus(counters);

    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2U);
    // 16 header bytes, six 7-byte fields (42) and the text with its two leading bytes (18) make
    // 76.
    ASSERT_EQ(sent[0].size(), 76U);
    const std::string version = "Version: V2_14_4";
    // The first byte is the length of the version text, 16 characters, and has to change with it.
    Bytes text = {16, 0xFF};
    text.insert(text.end(), version.begin(), version.end());
    EXPECT_EQ(sent[0], Message(1, 'W', 7,
                               Join({Field4(0x5120, 0, 0), Field4(0x5132, 65535, 0), Field4(0x5101, 0, 0),
                                     Field4(0x5100, 0, 0), Field4(0x5103, 0, 0), Field4(0x5102, 0, 0), text})));
    EXPECT_EQ(sent[1], Message(2, 'W', 7,
                               Join({Field4(0x5120, 3600, 0), Field4(0x5132, 65535, 0), Field4(0x5101, 4, 0),
                                     Field4(0x5100, 3, 0), Field4(0x5103, 2, 0), Field4(0x5102, 1, 0), text})));
}

TEST_F(OZProtocolSenderTest, OperationsWithoutABoardMessageSendNothing)
{
    ISendData& data = *sink;
    data.SendGPSWaypointData(GPSWaypointDataInfo{});
    data.SendMOBWaypointData(MOBWaypointDataInfo{});
    data.SendDepthData({DepthDataInfo{}});
    // Both times exceed 2147483647, the largest signed 32-bit value; they lie one hour apart.
    data.SendUTCLocalTime(4102444800, 4102448400, 1); // past 2038
    data.SendEnvironment(EnvironmentDataInfo{});
    data.SendSensorData(SensorDataInfo{});
    // Ordinary finite numbers here and in the calls below, so the silence cannot come from the
    // filter that drops NaN values.
    data.SendTripLogs(1.0, 2.0);
    data.SendStartTimer(5);
    data.SendTides(1.0, Angle(90.0));
    data.SendUserData({{20, 1.0}});
    data.SendUserChannels({});
    data.LoadConfig(true);
    data.Maintenance();
    EXPECT_TRUE(Sent().empty());
}
