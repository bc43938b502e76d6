// NMEA 0183 output: ns to build and deliver one full sentence set, that is every ISendData
// call of the sink once with every value present, every sentence type wanted by the LAN
// and by main interface board ports 1 and 2 (38400 baud: no throttle). The board-port
// messages go to a dropping sender; the LAN output is one UDP output to the loopback
// discard port and one TCP server without clients (argument 1; 0 runs the board ports alone). ZDA and the XDR sentences go out on
// every fourth call of their operations, as in service.
#include "config/ConfigManagerImplementation.h"
#include "link/MulticastSenderInterface.h"
#include "logging/NmeaLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NMEASender.h"
#include "support/OutputRecords.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
class DroppingSender : public MulticastSenderInterface
{
public:
    void Send(const std::vector<unsigned char>& message) override { bytes += message.size(); }
    size_t bytes = 0;
};

class CountingMonitor : public NmeaLogger
{
public:
    void StoreSentence(std::string, unsigned short, const std::string&) override { ++sentences; }
    size_t sentences = 0;
};

const char* const cAllTypes = "MWD,MWV,VPW,VWR,VWT,HDG,HDM,HDT,VHW,VBW,ROT,GLL,GGA,RMC,VTG,XTE,BWR,BWC,RMB,MOB,MXS,"
                              "DPT,DBT,ZDA,MTW,MTA,MMB,XDR-a,RSA,VDR,VLW";

void BM_FullSentenceSet(benchmark::State& state)
{
    MagneticVariation::SetForTesting(-2.0);
    ConfigManagerImplementation config;
    // Argument 0: the board ports alone, no LAN output configured.
    config.InsertValue("Distribution", "NetworkConnections", state.range(0) != 0 ? "udp,tcp" : "");
    for (const char* name : {"udp", "tcp"})
    {
        const std::string section = std::string("NetworkConnection:") + name;
        config.InsertValue(section, "Enabled", "1");
        config.InsertValue(section, "ConnectionType", name[0] == 'u' ? "UDP Output" : "TCP Server");
        config.InsertValue(section, "Format", "NMEA0183");
        config.InsertValue(section, "AdaptorAddress", "127.0.0.1");
        config.InsertValue(section, "UDPAddress", "127.0.0.1");
        config.InsertValue(section, "Port", name[0] == 'u' ? "9" : "10199");
    }
    for (int output : {0, 1, 2})
    {
        config.InsertValue("NMEA", "NmeaTxFilter" + std::to_string(output), cAllTypes);
        config.InsertValue("NMEA" + std::to_string(output), "BaudRate", "38400");
    }
    CountingMonitor monitor;
    auto dropping = std::make_unique<DroppingSender>();
    DroppingSender* board = dropping.get();
    NMEASender sink(nullptr, config, nullptr, nullptr, monitor, std::move(dropping));
    sink.LoadConfig(true);

    WindDataInfo wind;
    wind.trueWindSpeed = 12.0;
    wind.apparentWindSpeed = 15.3;
    wind.trueWindAngle = Angle(45.0);
    wind.apparentWindAngle = Angle(-35.0);
    wind.trueWindDirection = Angle(270.0);
    wind.vmg = 5.1;
    SpeedHeadingDataInfo heading = OutputRecords::Heading();
    heading.yawRate = 0.5;
    const GPSLatLonDataInfo fix = OutputRecords::PositionFix();
    GPSDataInfo gps;
    gps.m_courseTrue = Angle(225.0);
    gps.m_courseMagnetic = Angle(227.0);
    gps.m_speedOverGround = 5.5;
    GPSWaypointDataInfo waypoint;
    waypoint.m_latitude = 51.5;
    waypoint.m_longitude = -0.1;
    waypoint.m_xte = 120.0;
    waypoint.m_bearingRLTrue = Angle(200.0);
    waypoint.m_bearingRLMagnetic = Angle(202.0);
    waypoint.m_distanceRL = 3000.0;
    waypoint.m_bearingGCTrue = Angle(200.0);
    waypoint.m_bearingGCMagnetic = Angle(202.0);
    waypoint.m_distanceGC = 3000.0;
    waypoint.m_name = "WP1";
    const MOBWaypointDataInfo mob = OutputRecords::ManOverboardOneMile();
    std::list<DepthDataInfo> depths(1);
    depths.front().valid = true;
    depths.front().defaultSource = true;
    depths.front().depth = 12.5;
    EnvironmentDataInfo environment;
    environment.seaTemperatureC = 14.5;
    environment.airTemperatureC = 18.0;
    environment.barometer = 1013.0;
    environment.supplyVoltage = 12.6;
    SensorDataInfo sensors;
    sensors.rudderAngle = Angle(-4.0, true);
    sensors.heel = Angle(12.0, true);
    sensors.trimAngle = Angle(1.0, true);

    for (auto _ : state)
    {
        sink.SendWindData(wind);
        sink.SendSpeedHeadingData(heading);
        sink.SendFastHeadingData(heading);
        sink.SendLatLong(fix);
        sink.SendGPSData(gps);
        sink.SendGPSWaypointData(waypoint);
        sink.SendMOBWaypointData(mob);
        sink.SendDepthData(depths);
        sink.SendUTCLocalTime(1773578096, 1773578096, 0);
        sink.SendEnvironment(environment);
        sink.SendSensorData(sensors);
        sink.SendTripLogs(1.5, 1234.5);
        sink.SendStartTimer(0);
        sink.SendTides(0.8, Angle(90.0));
        sink.SendUserData({});
        sink.SendUserChannels({});
    }
    state.counters["sentences_per_set"] =
        benchmark::Counter(static_cast<double>(monitor.sentences), benchmark::Counter::kAvgIterations);
    state.counters["board_bytes_per_set"] =
        benchmark::Counter(static_cast<double>(board->bytes), benchmark::Counter::kAvgIterations);
    MagneticVariation::ResetForTesting();
}
BENCHMARK(BM_FullSentenceSet)->Arg(1)->Arg(0);
} // namespace

BENCHMARK_MAIN();
