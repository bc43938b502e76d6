/*
 * Checks, mostly byte for byte, the text packets that an Expedition sender builds from boat data.
 * Send calls append comma-separated items to a pending buffer, SendBuffer closes it into a framed
 * packet, and a buffer that would overflow goes out by itself. Tests fill the sink, flush it, then
 * read what the sink and logger kept. The man overboard packet leaves at once, without SendBuffer.
 */
#include "distribution/ExpeditionSender.h"

#include "config/ConfigManagerImplementation.h"
#include "distribution/ExpeditionUtility.h"
#include "logging/ExpeditionLogger.h"
#include "support/CapturingExpeditionSender.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
class RecordingExpeditionLogger : public ExpeditionLogger
{
public:
    // Keeps only messages flagged as sent, so comparing stored with the sink's packets shows that
    // what went out was logged.
    void StoreMessage(const std::vector<unsigned char>& message, bool sent) override
    {
        if (sent)
            stored.emplace_back(message.begin(), message.end());
    }
    std::vector<std::string> stored;
};

class ExpeditionSenderTest : public ::testing::Test
{
protected:
    // Every packet is framed as the link requires, with a valid checksum.
    void ExpectFramed()
    {
        for (const std::string& packet : sink.packets)
        {
            // The shortest frame is "#0" plus a five-byte checksum tail. This check comes before
            // the substr calls because size() - 2 would wrap on a packet under two bytes.
            ASSERT_GE(packet.size(), 7u);
            EXPECT_EQ(packet.substr(0, 2), "#0") << packet;
            EXPECT_EQ(packet.substr(packet.size() - 2), "\r\n");
            EXPECT_TRUE(ExpeditionUtility::CheckCrC(std::vector<uint8_t>(packet.begin(), packet.end()))) << packet;
            EXPECT_LE(packet.size(), 2u + 511u + 5u);
        }
    }

    // config and logger stay declared ahead of sink: members are initialised in this order, and
    // sink's initialiser uses both.
    ConfigManagerImplementation config;
    RecordingExpeditionLogger logger;
    CapturingExpeditionSender sink{nullptr, config, nullptr, logger};
};

TEST_F(ExpeditionSenderTest, ExactPackets)
{
    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 5.0;
    sink.SendSpeedHeadingData(speed);
    sink.SendBuffer();
    ASSERT_EQ(sink.packets.size(), 1u);
    // The checksum XORs the bytes before '*', '#' included: 23^30^2C^31^2C^35^2E is 39 hex, and
    // the two last zeros cancel out.
    EXPECT_EQ(sink.packets[0], "#0,1,5.00*39\r\n");
    EXPECT_EQ(logger.stored, sink.packets);

    speed.headingValid = true;
    speed.headingTrue = Angle(125.4);
    speed.headingMagnetic = Angle(125.4);
    speed.yawRate = 0.5;
    speed.boatSpeed = 6.5;
    sink.SendSpeedHeadingData(speed);
    sink.SendBuffer();
    ASSERT_EQ(sink.packets.size(), 2u);
    // With a valid heading, items 13 and 32 come ahead of item 1. The flushed 5.00 does not
    // reappear.
    EXPECT_EQ(sink.packets[1], "#0,13,125.40,32,0.50,1,6.50*3B\r\n");

    // A cycle without items sends nothing.
    sink.SendBuffer();
    EXPECT_EQ(sink.packets.size(), 2u);
}

TEST_F(ExpeditionSenderTest, ValuesThatAreNotFiniteAreLeftOut)
{
    WindDataInfo wind;
    wind.vmg = 4.25;
    sink.SendWindData(wind);                // leeway unavailable
    sink.SendTripLogs(NAN, 12.0);
    sink.SendTides(NAN, Angle(10.0));
    SpeedHeadingDataInfo speed;
    speed.boatSpeed = NAN;
    sink.SendSpeedHeadingData(speed);
    std::list<DepthDataInfo> depths(2);
    depths.front().valid = true;
    depths.front().defaultSource = true;
    depths.front().depthDatumMetres = -999.9;
    depths.back().valid = true;
    depths.back().depthDatumMetres = 12.0; // not the default source
    sink.SendDepthData(depths);
    sink.SendBuffer();
    ASSERT_EQ(sink.packets.size(), 1u);
    // Only vmg survives. The default depth source's -999.9 yields no item although it is finite,
    // and neither does the 12.0 of the other source.
    EXPECT_EQ(sink.packets[0].substr(0, sink.packets[0].find('*')), "#0,31,4.25");
    ExpectFramed();
}

TEST_F(ExpeditionSenderTest, GroupsAreNeverSplitAndPacketsStayWithinTheLimit)
{
    // 40 loadcell groups of ",22,1234.5678" (13 characters): 39 fit in 511.
    std::list<LoadcellData> readings(40);
    for (LoadcellData& reading : readings)
    {
        reading.m_marker = '#';
        reading.m_station = 0;
        reading.m_value = 1234.5678;
    }
    LoadcellData station7;
    station7.m_marker = '#';
    station7.m_station = 7;
    station7.m_value = 1.0;
    readings.push_back(station7);
    sink.SendLoadcellData(readings);
    // 39 groups take 507 characters and a fortieth would make 520, so the sender emits the first
    // packet itself and keeps the last group pending.
    EXPECT_EQ(sink.packets.size(), 1u);
    EXPECT_LE(sink.PendingLength(), 511);
    sink.SendBuffer();
    ASSERT_EQ(sink.packets.size(), 2u);
    ExpectFramed();
    std::string items;
    for (const std::string& packet : sink.packets)
    {
        const std::string body = packet.substr(2, packet.find('*') - 2);
        EXPECT_EQ(body.size() % 13, 0u) << body;
        items += body;
    }
    // All 40 readings of station 0 arrive, while the one of station 7 leaves no item.
    EXPECT_EQ(items.size(), 40u * 13u);
    EXPECT_EQ(items.find(",7,"), std::string::npos);
    EXPECT_EQ(sink.PendingLength(), 0);
}

TEST_F(ExpeditionSenderTest, AbsurdGroupIsDroppedAndTheLinkGoesOn)
{
    EventLogWatch watch;
    EnvironmentDataInfo environment;
    environment.seaTemperatureC = 1e300; // about 300 digits printed by "%f"
    environment.barometer = 1e300;
    environment.airTemperatureC = 18.5;
    sink.SendEnvironment(environment);
    WindDataInfo wind;
    wind.trueWindAngle = Angle(40.0);
    wind.apparentWindAngle = Angle(30.0);
    wind.trueWindSpeed = 1e300;
    wind.apparentWindSpeed = 1e300; // 4 values of 300 digits: the group cannot fit
    sink.SendWindData(wind);
    EXPECT_LE(sink.PendingLength(), 511);
    sink.SendBuffer();
    ExpectFramed();
    ASSERT_FALSE(sink.packets.empty());
    // The ordinary air temperature still ends the last packet: neither the huge values before it
    // nor the dropped wind group after it disturbed the buffer.
    EXPECT_NE(sink.packets.back().find(",14,18.50*"), std::string::npos);
    EXPECT_TRUE(watch.Contains("Expedition item group too long"));

    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 5.0;
    sink.SendSpeedHeadingData(speed);
    sink.SendBuffer();
    EXPECT_EQ(sink.packets.back(), "#0,1,5.00*39\r\n");
}

TEST_F(ExpeditionSenderTest, UserDataInAscendingOrderUpTo511Characters)
{
    std::map<unsigned short, double> values;
    for (unsigned short channel = 1000; channel < 1100; ++channel)
        values[channel] = 1.5; // ",1000,1.500": 11 characters each
    values[999] = NAN;
    values[998] = 1e300; // too long for its piece: left out rather than cut
    sink.SendUserData(values);
    sink.SendBuffer();
    ASSERT_EQ(sink.packets.size(), 1u);
    ExpectFramed();
    const std::string body = sink.packets[0].substr(2, sink.packets[0].find('*') - 2);
    // 46 items take 506 characters and a 47th would make 517. Channels 1046 to 1099 are dropped,
    // not carried into a second packet as loadcell groups are.
    EXPECT_EQ(body.size(), 46u * 11u);
    EXPECT_EQ(body.substr(0, 11), ",1000,1.500");
    EXPECT_EQ(body.substr(body.size() - 11), ",1045,1.500");
}

TEST_F(ExpeditionSenderTest, ItemFormatsOfEveryOperation)
{
    SensorDataInfo sensors;
    sensors.rudderAngle = Angle(-4.26);
    sensors.heel = Angle(190.0);
    sink.SendSensorData(sensors);
    GPSLatLonDataInfo position;
    position.m_valid = true;
    position.m_latitude = 50.5;
    position.m_longitude = -1.25;
    position.m_satellites = 9;
    sink.SendLatLong(position);
    GPSWaypointDataInfo waypoint;
    waypoint.m_xte = 1852.0;
    sink.SendGPSWaypointData(waypoint);
    MOBWaypointDataInfo mob;
    mob.range = 926.0;
    mob.bearingTrue = Angle(45.25);
    sink.SendMOBWaypointData(mob);
    sink.SendTripLogs(3.456, 100.0);
    sink.SendBuffer();
    ASSERT_EQ(sink.packets.size(), 1u);
    const std::string& packet = sink.packets[0];
    // Heel 190 wraps to -170, and 1852 m of cross-track error becomes 1.00 nautical mile, the 926
    // m range 0.50. The rudder's -4.26 is rounded to one decimal but printed with two, hence
    // -4.30.
    EXPECT_EQ(packet.substr(0, packet.find('*')),
              "#0,20,-4.30,18,-170.00,48,50.500000,49,-1.250000,43,9,91,1.00,290,0.50,289,45.2,140,3.46");
    ExpectFramed();
}

TEST_F(ExpeditionSenderTest, ManOverboardPacket)
{
    EventLogWatch watch;
    sink.SendMob(false);
    EXPECT_TRUE(sink.packets.empty());
    sink.SendMob(true);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], "#M,MOB*02\r\n");
    // Unlike item packets, the man overboard packet does not reach the logger as a sent message.
    EXPECT_TRUE(logger.stored.empty());
    EXPECT_TRUE(watch.Contains("Sent MOB to Expedition."));

    // MOBs that displays trigger and cancel again and again all go out; their line is rate-limited.
    for (int i = 0; i < 40; ++i)
        sink.SendMob(true);
    EXPECT_EQ(sink.packets.size(), 41u);
    EXPECT_LE(watch.Count("Sent MOB to Expedition."), static_cast<int>(EventLogger::cRateLimitedEventLines));
}

TEST(ExpeditionSenderNoOutputs, FillsAndEmptiesWithoutSending)
{
    ConfigManagerImplementation config;
    RecordingExpeditionLogger logger;
    ExpeditionSender sink(nullptr, config, nullptr, logger);
    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 5.0;
    sink.SendSpeedHeadingData(speed);
    EXPECT_GT(sink.PendingLength(), 0);
    sink.SendBuffer();
    // The buffer must empty even when there is no output, or items would pile up from cycle to
    // cycle.
    EXPECT_EQ(sink.PendingLength(), 0);
    EXPECT_TRUE(logger.stored.empty());
    EventLogWatch watch;
    sink.SendMob(true);
    // The event line appears without any output too, so it does not prove delivery.
    EXPECT_TRUE(watch.Contains("Sent MOB to Expedition."));
}
} // namespace
