// Every operation of the NMEA 2000 output sink through the real node and CAN driver:
// the frames are taken from the board-link port 2060 as the main interface board would
// receive them, written as candump lines and decoded by the canboat project's analyzer,
// which must read back the values of the records we handed in.
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "logging/N2kLogger.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KSender.h"
#include "n2k/NMEA2000_OZProcessor.h"
#include "navigation/MagneticVariation.h"
#include "support/CanFrameCapture.h"
#include "support/CanboatDecoder.h"
#include "support/MulticastProbe.h"
#include "support/N2kTestBus.h"
#include "support/OutputRecords.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Counts messages instead of storing them. The counter is atomic because paced messages come from
// another thread while the test polls it.
class CountingMonitor : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override { ++count; }
    std::atomic<int> count{0};
};

using CanboatDecoder::Expect;
using CanboatDecoder::Null;
using CanboatDecoder::Num;
using CanboatDecoder::Txt;

double Rad(double degrees)
{
    return degrees * M_PI / 180.0;
}

// One sent message the decoder must show: its PGN, which of the messages of that PGN
// (in sending order), and the fields.
struct Check
{
    uint32_t pgn;
    // Counts from 0 in decoding order, so {130824, 2} is the third message of that PGN. Sending
    // one more message of a PGN earlier on shifts the numbers after it.
    int occurrence;
    std::vector<Expect> expects;
};

using N2kTestBus::FrameOf;

// Holds what the node and the sink are built on. Those two are locals of each test and refer to
// these members, so they are gone before the fixture is.
class N2KSenderWireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed variation makes true and magnetic values predictable: a true bearing of 45
        // degrees is 45 - (-3) = 48 magnetic.
        MagneticVariation::SetForTesting(-3.0);
        config.InsertValue("Settings", "SerialNumber", "12345678901");
        // The settings are in place before a test builds its node and sink, as both are handed
        // this configuration.
        for (const char* key : {"Speed", "Heading", "Position", "Navigation", "Depth", "Wind", "Sensor",
                                "Environment", "Rudder", "TripLogs", "Tides", "System Time", "User", "mob"})
            config.InsertValue("CanBusTransmit", key, "true");
    }
    // The variation set above is held outside the fixture, so it has to be undone here or it would
    // carry over into the next test.
    void TearDown() override { MagneticVariation::ResetForTesting(); }

    N2kTestBus::Clock clock; // noon of 2023-11-14
    ConfigManagerImplementation config;
    RecordingDatabase database;
    CountingMonitor monitor;
};
} // namespace

TEST_F(N2KSenderWireTest, EveryOperationDecodesToTheRecordsValues)
{
    // The probe has to join before anything is sent, since a multicast socket gets nothing from
    // before its join. From here on the frames queue in its receive buffer until the loop further
    // down reads them.
    MulticastProbe port2060(NMEA2000_OZProcessor::cPort);
    NMEA2000_OZProcessor node(config, &database, nullptr, monitor);
    ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(node, "12345678901"));
    N2kTestBus::Clock::Advance(300); // past the address claim
    node.IsAddressClaimStarted(0);
    // The node reports to the same monitor as the sink, so what it has sent on its own so far is
    // taken off the later count.
    const int before = monitor.count.load();

    BAndGCompassCalibration tracker(nullptr);
    N2KSender sink(&tracker, config, nullptr, monitor);

    // One call gives three 130306 messages: the true direction, the true angle and the apparent
    // angle, in that order. The signed angle of -45 degrees is expected as 360 - 45 = 315.
    WindDataInfo wind;
    wind.trueWindSpeed = 10.0;
    wind.apparentWindSpeed = 12.0;
    wind.trueWindAngle = Angle(-45.0, true);
    wind.apparentWindAngle = Angle(30.0, true);
    wind.trueWindDirection = Angle(200.4);
    sink.SendWindData(wind);

    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 6.2;
    speed.headingValid = true;
    speed.headingTrue = Angle(123.4);
    speed.courseTrue = Angle(125.0);
    sink.SendSpeedHeadingData(speed);
    // The second call shows the sequence identifier moving on: 0 then 1 for 128259, and 1 then 2
    // for 127250.
    sink.SendSpeedHeadingData(speed);
    sink.SendFastHeadingData(speed); // nothing on this bus

    GPSLatLonDataInfo fix;
    fix.m_valid = true;
    fix.m_latitude = 50.5;
    fix.m_longitude = -1.25;
    fix.m_integrity = 2;
    fix.m_satellites = 9;
    // Seconds since midnight: 3600 must show as 01:00:00 in the system time message 126992. The
    // position message 129029 shows the test clock's noon instead, so the two sources cannot be
    // mixed up unnoticed.
    fix.m_utTime = 3600;
    sink.SendLatLong(fix);

    GPSDataInfo track;
    track.m_courseTrue = Angle(270.0);
    track.m_speedOverGround = 5.0;
    sink.SendGPSData(track);

    GPSWaypointDataInfo waypoint;
    waypoint.m_xte = -12.5;
    waypoint.m_latitude = 50.1;
    waypoint.m_longitude = -1.1;
    waypoint.m_bearingGCTrue = Angle(45.0);
    waypoint.m_bearingGCMagnetic = Angle(48.0);
    waypoint.m_distanceGC = 1852.0;
    // Only the great-circle distance is given, so the 1852 m expected in 129284 can come from
    // nowhere else.
    waypoint.m_distanceRL = NAN;
    waypoint.m_vmc = 5.0;
    sink.SendGPSWaypointData(waypoint);

    const MOBWaypointDataInfo mob = OutputRecords::ManOverboard();
    sink.SendMOBWaypointData(mob);

    DepthDataInfo depth;
    depth.valid = true;
    depth.defaultSource = true;
    depth.depth = 12.3;
    depth.datum = 0.4;
    sink.SendDepthData({depth});

    // The expected values are in SI units: 15 degrees C becomes 288.15 K, 20 degrees becomes
    // 293.15 K and 1013 hPa becomes 101300 Pa.
    EnvironmentDataInfo environment;
    environment.supplyVoltage = 12.6;
    environment.airTemperatureC = 20.0;
    environment.seaTemperatureC = 15.0;
    environment.barometer = 1013.0;
    sink.SendEnvironment(environment);

    // Four different angles, so a swap would show: heel is expected as roll and trim as pitch in
    // 127257, and the rudder in 127245.
    SensorDataInfo sensors;
    sensors.heel = Angle(10.0, true);
    sensors.trimAngle = Angle(-2.0, true);
    sensors.mastRotation = Angle(5.0, true);
    sensors.rudderAngle = Angle(3.0, true);
    sink.SendSensorData(sensors);

    // Nautical miles in, metres out: 1.5 * 1852 = 2778 for the trip and 1234.5 * 1852 = 2286294
    // for the log.
    sink.SendTripLogs(1.5, 1234.5);
    sink.SendTides(1.2, Angle(135.0));
    sink.SendUTCLocalTime(4102444800, 4102448400, 1); // 2100: nothing on this bus
    sink.SendStartTimer(0x1000105);                    // nothing on this bus
    sink.SendUserData({{20, 1.5}});
    // The label is for channel 20, the one whose value was just sent, so 130833 must name the same
    // number as the fourth 130824.
    ChannelInfo label;
    label.enabled = true;
    label.label = "TWS";
    label.formats[9] = 0x61;
    sink.SendUserChannels({{20, label}});
    sink.SendMOB(true);
    sink.CompassSwingRequest("start", 35, 120.0);
    // This call has to stay the last one: the read loop stops at PGN 126720, and frames sent after
    // it would never reach the decoder.
    N2KSender::GarminItems garmin;
    garmin[3] = std::make_unique<GarminData>();
    garmin[3]->m_format = 1;
    garmin[3]->m_value = 6.2;
    garmin[3]->SetName("BSP");
    sink.SendGarminUserData(garmin);

    // Every message reaches the monitor, the paced ones last.
    const int sent = 31;
    // The 31 messages are the 30 rows of the table below plus the second 130824, which has no row.
    // A new operation that sends something needs the number raised. The deadline runs on real
    // time, not on the test clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (monitor.count.load() - before < sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(monitor.count.load() - before, sent);

    // The frames on port 2060, up to the Garmin item: it goes out last, from the pacing
    // thread after the label.
    const std::set<uint32_t> ours = {130306, 128259, 127250, 127258, 130824, 129025, 129029, 126992,
                                     129026, 129283, 129284, 127233, 128267, 127508, 130310, 127257,
                                     65330,  127245, 128275, 129291, 130833, 130850, 126720};
    // Puts multi-frame messages together again, only to tell when the last one is complete; the
    // decoder gets the raw frames.
    CanFrameCapture peer;
    std::vector<std::string> lines;
    bool last = false;
    std::vector<unsigned char> datagram;
    // The five seconds apply to each datagram, not to the whole loop. A silence that long ends it
    // with last still false, which the assertion after it reports.
    while (!last && port2060.Receive(datagram, std::chrono::milliseconds(5000)))
    {
        const N2kTestBus::Frame frame = FrameOf(datagram);
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
        const uint8_t slot = peer.SetN2kCANBufMsg(frame.id, static_cast<uint8_t>(frame.data.size()), frame.data.data());
        // An index below the maximum means that this frame completed a message; otherwise there is
        // no slot to look at.
        if (slot < peer.GetMaxN2kCANMsgs())
        {
            last = peer.CANMsgSlot(slot).N2kMsg.PGN == 126720;
            // The PGN is read first, then the slot is given back so that later messages find room.
            peer.CANMsgSlot(slot).Release();
        }
    }
    ASSERT_TRUE(last) << "the frames stopped before the last message";

    std::map<uint32_t, std::vector<rapidjson::Document>> decoded;
    for (const std::string& line : CanboatDecoder::Decode(lines))
    {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        ASSERT_FALSE(doc.HasParseError()) << "not JSON: " << line;
        ASSERT_TRUE(doc.HasMember("pgn") && doc.HasMember("src"));
        // Checked before the filter, so the node's own messages must come from address 15 too.
        EXPECT_EQ(doc["src"].GetInt(), 15) << line;
        const uint32_t pgn = static_cast<uint32_t>(doc["pgn"].GetInt());
        // Messages the node sends by itself are left out. The others are stored in the order
        // decoded, which is what the occurrence numbers index.
        if (ours.count(pgn))
            decoded[pgn].push_back(std::move(doc));
    }

    // Metres per second. The tolerance of 0.006 allows for the wire's step of 0.01: 10 knots are
    // 5.1445, sent as 5.14 or 5.15.
    const double knot = 0.51445;
    // The true wind direction went in as 200.4 degrees but is expected as 200: it is sent in whole
    // degrees, and 1e-4 rad is only about 0.006 degrees. The heading of 123.4 keeps its fraction.
    const std::vector<Check> checks = {
        {130306, 0, {Num("SID", 1), Num("Reference", 0), Num("Wind Speed", 10 * knot, 0.006), Num("Wind Angle", Rad(200), 1e-4)}},
        {130306, 1, {Num("Reference", 3), Num("Wind Speed", 10 * knot, 0.006), Num("Wind Angle", Rad(315), 1e-4)}},
        {130306, 2, {Num("Reference", 2), Num("Wind Speed", 12 * knot, 0.006), Num("Wind Angle", Rad(30), 1e-4)}},
        {128259, 0, {Num("SID", 0), Num("Speed Water Referenced", 6.2 * knot, 0.006), Null("Speed Ground Referenced"),
                     Num("Speed Water Referenced Type", 0)}},
        {128259, 1, {Num("SID", 1)}},
        {127250, 0, {Num("SID", 1), Num("Heading", Rad(123.4), 1e-4), Null("Deviation"), Num("Variation", Rad(-3), 1e-4),
                     Num("Reference", 0)}},
        {127250, 1, {Num("SID", 2)}},
        {127258, 0, {Num("SID", 0), Num("Source", 8), Txt("Age of service", "2023.11.14"), Num("Variation", Rad(-3), 1e-4)}},
        {130824, 0, {Txt("Manufacturer Code", "B & G"), Num("list>0>Key", 105)}},
        {129025, 0, {Num("Latitude", 50.5, 1e-6), Num("Longitude", -1.25, 1e-6)}},
        {129029, 0, {Num("SID", 0), Txt("Date", "2023.11.14"), Txt("Time", "12:00:00"), Num("Latitude", 50.5, 1e-9),
                     Num("Longitude", -1.25, 1e-9), Null("Altitude"), Num("GNSS type", 0), Num("Method", 2),
                     Num("Number of SVs", 9), Null("HDOP"), Null("PDOP"), Num("Reference Stations", 0)}},
        {126992, 0, {Num("SID", 1), Num("Source", 0), Txt("Date", "2023.11.14"), Txt("Time", "01:00:00")}},
        {129026, 0, {Num("SID", 1), Num("COG Reference", 0), Num("COG", Rad(270), 1e-4), Num("SOG", 5 * knot, 0.006)}},
        {129283, 0, {Num("SID", 1), Num("XTE mode", 0), Num("Navigation Terminated", 0), Num("XTE", -12.5, 0.01)}},
        {129284, 0, {Num("SID", 1), Num("Distance to Waypoint", 1852, 0.01), Num("Course/Bearing reference", 1),
                     Num("Calculation Type", 0), Null("ETA Time"), Num("Bearing, Origin to Destination Waypoint", Rad(48), 1e-4),
                     Num("Bearing, Position to Destination Waypoint", Rad(48), 1e-4), Num("Destination Latitude", 50.1, 1e-6),
                     Num("Destination Longitude", -1.1, 1e-6), Num("Waypoint Closing Velocity", 5 * knot, 0.006)}},
        {127233, 0, {Num("SID", 1), Num("MOB Emitter ID", 7), Num("Man Overboard Status", 1),
                     Txt("Activation Time", "12:34:56"), Txt("Position Date", "2024.03.01"), Num("Latitude", 50.5, 1e-6),
                     Num("Longitude", -1.25, 1e-6), Num("COG", Rad(180), 1e-4), Num("SOG", 4 * knot, 0.006)}},
        {130824, 2, {Num("list>0>Key", 185)}},
        {128267, 0, {Num("SID", 0), Num("Depth", 12.3, 0.01), Num("Offset", 0.4, 0.001)}},
        {127508, 0, {Num("Instance", 1), Num("Voltage", 12.6, 0.01), Null("Current"), Null("Temperature"), Num("SID", 1)}},
        {130310, 0, {Num("SID", 1), Num("Water Temperature", 288.15, 0.01), Num("Outside Ambient Air Temperature", 293.15, 0.01),
                     Num("Atmospheric Pressure", 101300, 100)}},
        {127257, 0, {Num("SID", 0), Null("Yaw"), Num("Pitch", Rad(-2), 1e-4), Num("Roll", Rad(10), 1e-4)}},
        {65330, 0, {Txt("Manufacturer Code", "B & G")}},
        {127245, 0, {Num("Instance", 0), Num("Direction Order", 0), Null("Angle Order"), Num("Position", Rad(3), 1e-4)}},
        {128275, 0, {Txt("Date", "2023.11.14"), Num("Log", 2286294), Num("Trip Log", 2778)}},
        {129291, 0, {Num("SID", 0), Num("Set Reference", 0), Num("Set", Rad(135), 1e-4), Num("Drift", 1.2 * knot, 0.006)}},
        {130824, 3, {Num("list>0>Key", 20)}},
        {130833, 0, {Txt("Manufacturer Code", "B & G"), Num("Data Type", 20), Num("Decimals", 1), Txt("Short name", "TWS"),
                     Txt("Long name", "TWS")}},
        {130850, 0, {Num("Event", 107)}},
        {130850, 1, {Num("Address", 35), Num("Event", 0)}},
        {126720, 0, {Txt("Manufacturer Code", "Garmin")}},
    };
    for (const Check& check : checks)
    {
        SCOPED_TRACE("PGN " + std::to_string(check.pgn) + " #" + std::to_string(check.occurrence));
        // A PGN that never came gets an empty list from the map, so this fails before the index
        // below could run past the end.
        ASSERT_GT(decoded[check.pgn].size(), static_cast<size_t>(check.occurrence)) << "not decoded";
        const rapidjson::Document& doc = decoded[check.pgn][check.occurrence];
        ASSERT_TRUE(doc.HasMember("fields"));
        CanboatDecoder::CheckFields(doc["fields"], check.expects);
    }
}

// A man overboard while the boat's course and speed over ground are unknown (GNSS silent):
// canboat's analyzer reads the message's position and its course and speed as not
// available, never as 0; and its activation time, date and position time so while the
// trigger is unknown.
TEST_F(N2KSenderWireTest, AManOverboardWithoutCourseAndSpeedDecodesThemAsNotAvailable)
{
    MulticastProbe port2060(NMEA2000_OZProcessor::cPort);
    NMEA2000_OZProcessor node(config, &database, nullptr, monitor);
    ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(node, "12345678901"));
    N2kTestBus::Clock::Advance(300); // past the address claim
    node.IsAddressClaimStarted(0);
    BAndGCompassCalibration tracker(nullptr);
    N2KSender sink(&tracker, config, nullptr, monitor);
    // Angle() and NAN stand for unknown. The rows are matched by index with the expectations
    // further down, so both lists must keep the same order.
    const struct
    {
        const char* what;
        Angle cog;
        double sog;
        bool triggerKnown;
    } cases[] = {{"both unknown", Angle(), NAN, true},
                 {"course unknown", Angle(), 4.0, true},
                 {"speed unknown", Angle(180.0), NAN, true},
                 {"the trigger unknown", Angle(180.0), 4.0, false}};
    for (const auto& c : cases)
    {
        // Each case starts from the same full record and replaces only these three values, so
        // position and emitter stay the same in all of them.
        MOBWaypointDataInfo mob = OutputRecords::ManOverboard();
        mob.boatCog = c.cog;
        mob.boatSog = c.sog;
        mob.triggerKnown = c.triggerKnown;
        sink.SendMOBWaypointData(mob);
    }
    sink.SendTides(1.2, Angle(135.0)); // a single frame after them: the end of what is read
    std::vector<std::string> lines;
    bool last = false;
    std::vector<unsigned char> datagram;
    while (!last && port2060.Receive(datagram, std::chrono::milliseconds(5000)))
    {
        const N2kTestBus::Frame frame = FrameOf(datagram);
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
        // The PGN is taken straight from the CAN identifier, which is enough for a single-frame
        // message. With priority 6 and source 15 the identifier is 0x19F90B0F; without its low
        // byte and masked to 18 bits it gives 0x1F90B, or 129291.
        last = ((frame.id >> 8) & 0x3FFFF) == 129291;
    }
    ASSERT_TRUE(last) << "the frames stopped before the last message";
    std::vector<rapidjson::Document> decoded;
    for (const std::string& line : CanboatDecoder::Decode(lines))
    {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        ASSERT_FALSE(doc.HasParseError()) << "not JSON: " << line;
        if (doc.HasMember("pgn") && doc["pgn"].GetInt() == 127233)
            decoded.push_back(std::move(doc));
    }
    // Exactly one message per case, which also keeps the indexes into both lists below in range.
    ASSERT_EQ(decoded.size(), 4U);
    const double knot = 0.51445;
    const std::vector<std::vector<Expect>> expects = {
        {Null("COG"), Null("SOG")},
        {Null("COG"), Num("SOG", 4 * knot, 0.006)},
        {Num("COG", Rad(180), 1e-4), Null("SOG")},
        {Num("COG", Rad(180), 1e-4), Num("SOG", 4 * knot, 0.006), Null("Activation Time"), Null("Position Date"),
         Null("Position Time")},
    };
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(decoded[i].HasMember("fields"));
        std::vector<Expect> checks = {Num("MOB Emitter ID", 7), Num("Latitude", 50.5, 1e-6),
                                      Num("Longitude", -1.25, 1e-6)};
        // With the trigger unknown, the last row of expectations asks for a null activation time
        // instead.
        if (cases[i].triggerKnown)
            checks.push_back(Txt("Activation Time", "12:34:56"));
        checks.insert(checks.end(), expects[i].begin(), expects[i].end());
        CanboatDecoder::CheckFields(decoded[i]["fields"], checks);
    }
}

// The calculations send from their own thread as soon as they run, which may be before the
// handler has given the node its name and address: such a send finds no node, so the
// node's first frame is still its address claim, from its own address.
TEST_F(N2KSenderWireTest, ASendBeforeTheNodeIsOpenLeavesItsAddressClaimFirst)
{
    // Listening starts before the node exists, so no earlier frame could slip past unseen.
    MulticastProbe port2060(NMEA2000_OZProcessor::cPort);
    NMEA2000_OZProcessor node(config, &database, nullptr, monitor);
    BAndGCompassCalibration tracker(nullptr);
    N2KSender sink(&tracker, config, nullptr, monitor);
    WindDataInfo wind;
    wind.trueWindSpeed = 10.0;
    wind.trueWindDirection = Angle(200.0);
    sink.SendWindData(wind);
    // Building the node does not make it the current instance; configuring it below does. That is
    // why this send has nowhere to go.
    EXPECT_EQ(NMEA2000_OZProcessor::GetInstance(), nullptr);
    EXPECT_EQ(port2060.Pending(), 0);

    ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(node, "12345678901"));
    EXPECT_EQ(NMEA2000_OZProcessor::GetInstance(), &node);
    std::vector<unsigned char> datagram;
    ASSERT_TRUE(port2060.Receive(datagram));
    // Priority 6, PGN 0xEE00 (ISO address claim), destination 0xFF for everyone and source 0x0F,
    // the address 15.
    EXPECT_EQ(FrameOf(datagram).id, 0x18EEFF0Fu);
}
