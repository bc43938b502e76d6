// Filling and sending one full Expedition packet: every item operation once, then the
// packet framed and handed to capturing transports.
#include "config/ConfigManagerImplementation.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLogger.h"

#include <benchmark/benchmark.h>

#include <list>
#include <map>
#include <vector>

namespace
{
// Drops what it is given, so the cost of storing log messages stays out of the measurement.
class SilentLogger : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>&, bool) override {}
};

// Replaces only the last step, the transmission, so the filling and framing of the real sender are
// what gets timed. The inherited constructors let it be created with the same arguments as its
// base.
class CapturingSender : public ExpeditionSender
{
public:
    using ExpeditionSender::ExpeditionSender;
    // Grows over all iterations and is never reset; the counter at the end divides it.
    size_t bytes = 0;

protected:
    bool Transmit(const char*, size_t length) override
    {
        bytes += length;
        // Reports success, so the sender sees a transport that never fails.
        return true;
    }
};

void BM_ExpeditionFullPacket(benchmark::State& state)
{
    // No setting is inserted, so the sender works with an empty configuration. The logger and
    // config are declared before the sender that is given them, and so outlive it.
    ConfigManagerImplementation config;
    SilentLogger logger;
    CapturingSender sink(nullptr, config, nullptr, logger);

    // The input is built once, before the timed loop, so the loop pays for filling the packet and
    // not for preparing these values.
    WindDataInfo wind;
    wind.trueWindDirection = Angle(225.0);
    wind.trueWindSpeed = 14.2;
    wind.trueWindAngle = Angle(-42.0);
    wind.apparentWindAngle = Angle(-28.0);
    wind.apparentWindSpeed = 19.6;
    wind.vmg = 5.4;
    wind.leeway = 2.1;
    wind.mastheadWindAngle = Angle(-27.5);
    wind.mastheadWindSpeed = 20.1;
    SpeedHeadingDataInfo speed;
    speed.headingValid = true;
    speed.headingTrue = Angle(183.0);
    speed.headingMagnetic = Angle(185.0);
    speed.yawRate = 0.4;
    speed.boatSpeed = 7.25;
    GPSLatLonDataInfo position;
    position.m_valid = true;
    position.m_latitude = 50.75;
    position.m_longitude = -1.3;
    position.m_satellites = 11;
    GPSDataInfo gps;
    gps.m_courseTrue = Angle(190.0);
    gps.m_courseMagnetic = Angle(192.0);
    gps.m_speedOverGround = 7.1;
    GPSWaypointDataInfo waypoint;
    waypoint.m_xte = 120.0;
    waypoint.m_bearingGCMagnetic = Angle(210.0);
    waypoint.m_distanceGC = 5000.0;
    MOBWaypointDataInfo mob;
    mob.range = 300.0;
    mob.bearingTrue = Angle(10.0);
    // The list is created with one element, which is then filled in place; front() on an empty
    // list would be undefined.
    std::list<DepthDataInfo> depths(1);
    depths.front().valid = true;
    depths.front().defaultSource = true;
    depths.front().depthDatumMetres = 14.2;
    EnvironmentDataInfo environment;
    environment.seaTemperatureC = 17.5;
    environment.barometer = 1013.2;
    environment.airTemperatureC = 19.0;
    SensorDataInfo sensors;
    sensors.rudderAngle = Angle(-3.5);
    sensors.heel = Angle(18.0);
    sensors.trimAngle = Angle(1.2);
    // The map key is the channel number and the mapped number its value, four channels in all.
    std::map<unsigned short, double> user = {{172, 1.5}, {173, 2.5}, {174, 3.5}, {175, 4.5}};
    std::list<LoadcellData> loads(4);
    uint8_t station = 0;
    for (LoadcellData& load : loads)
    {
        load.m_marker = '#';
        // The postfix increment numbers the four cells 0, 1, 2 and 3.
        load.m_station = station++;
        load.m_value = 1234.5;
    }

    for (auto _ : state)
    {
        sink.SendWindData(wind);
        sink.SendSpeedHeadingData(speed);
        sink.SendLatLong(position);
        sink.SendGPSData(gps);
        sink.SendGPSWaypointData(waypoint);
        sink.SendMOBWaypointData(mob);
        sink.SendDepthData(depths);
        sink.SendEnvironment(environment);
        sink.SendSensorData(sensors);
        sink.SendTripLogs(12.3, 4567.8);
        sink.SendTides(1.2, Angle(45.0));
        sink.SendUserData(user);
        sink.SendLoadcellData(loads);
        // Has to come last: the calls above fill the packet and this one frames and sends it.
        // Moved up, it would leave the items after it out of this cycle's packet.
        sink.SendBuffer();
    }
    benchmark::DoNotOptimize(sink.bytes);
    // The average per cycle: 400,000 bytes over 1000 iterations would show 400. As the input is
    // the same in each cycle, a change in this number between builds points to a change in what is
    // sent.
    state.counters["bytes_per_cycle"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExpeditionFullPacket);
} // namespace

BENCHMARK_MAIN();
