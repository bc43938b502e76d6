// The send tasks of the distribution thread: what each hands the sinks from the data store
// and the calculation objects, what it publishes, and the stop.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "displays/UserChannels.h"
#include "distribution/DistributionThread.h"

#include "OutputSources.h"
#include "distribution/ExpeditionChannelInfoImplementation.h"
#include "distribution/ExpeditionSender.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/GarminUserData.h"
#include "n2k/N2KSender.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NMEASender.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/CountingN2kMonitor.h"
#include "support/CountingSink.h"
#include "support/FakeDataStore.h"
#include "support/ItemFields.h"
#include "support/NoMonitor.h"
#include "support/RecordingNmeaLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cCalculated = 0x0F00;
constexpr unsigned short cDamped = 0x1000;

// A sink that keeps a copy of the last record of each kind and holds the thread at the end
// of every pass until the test allows the next one.
class TaskSink : public CountingSink
{
public:
    void SendWindData(const WindDataInfo& data) override { Keep(eWind, [&] { m_wind = data; }); }
    void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) override
    {
        Keep(eSpeedHeading, [&] { m_speed = data; });
    }
    void SendFastHeadingData(const SpeedHeadingDataInfo& data) override
    {
        Keep(eFastHeading, [&] { m_fast = data; });
    }
    void SendEnvironment(const EnvironmentDataInfo& data) override
    {
        Keep(eEnvironment, [&] { m_environment = data; });
    }
    void SendSensorData(const SensorDataInfo& data) override { Keep(eSensors, [&] { m_sensors = data; }); }
    void SendTripLogs(double trip, double log) override
    {
        Keep(eTripLogs, [&] { m_trip = {trip, log}; });
    }
    void SendUTCLocalTime(int64_t ut, int64_t local, int) override
    {
        Keep(eTime, [&] { m_times.push_back({ut, local}); });
    }
    void SendUserData(const std::map<unsigned short, double>& values) override
    {
        Keep(eUserData, [&] { m_userData = values; });
    }
    void SendGPSWaypointData(const GPSWaypointDataInfo& data) override
    {
        Keep(eWaypoint, [&] { m_waypoint = data; });
    }
    void SendDepthData(const std::list<DepthDataInfo>& depths) override
    {
        Keep(eDepth, [&] { m_depths = depths; });
    }
    void SendMOBWaypointData(const MOBWaypointDataInfo& data) override
    {
        Keep(eMOBWaypoint, [&] { m_mob = data; });
    }
    void SendStartTimer(int packed) override
    {
        Keep(eStartTimer, [&] { m_timer = packed; });
    }
    void SendTides(double drift, Angle set) override
    {
        Keep(eTides, [&] { m_tides = {drift, set.Degrees()}; });
    }
    void Maintenance() override
    {
        CountingSink::Maintenance();
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_ended;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released || m_ended < m_allowed; });
    }

    // Waits until `passes` passes have ended; the thread then waits at the end of the last.
    void WaitForPasses(int passes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended >= passes; });
    }
    void Allow(int passes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allowed = passes;
        m_changed.notify_all();
    }
    // Back to the start for another thread: one pass allowed, nothing kept.
    void Restart()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = 0;
        m_allowed = 1;
        m_released = false;
        m_userData.clear();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    template <typename Reader>
    auto Read(Reader read)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read();
    }

    WindDataInfo m_wind;
    SpeedHeadingDataInfo m_speed;
    SpeedHeadingDataInfo m_fast;
    EnvironmentDataInfo m_environment;
    SensorDataInfo m_sensors;
    std::pair<double, double> m_trip{NAN, NAN};
    std::vector<std::pair<int64_t, int64_t>> m_times;
    std::map<unsigned short, double> m_userData;
    GPSWaypointDataInfo m_waypoint;
    std::list<DepthDataInfo> m_depths;
    MOBWaypointDataInfo m_mob;
    int m_timer = 0;
    std::pair<double, double> m_tides{NAN, NAN};

private:
    template <typename Store>
    void Keep(eOperation operation, Store store)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        store();
        Count(operation);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ended = 0;
    int m_allowed = 1;
    bool m_released = false;
};

class DistributionTasksTest : public ::testing::Test
{
protected:
    DistributionTasksTest()
    {
        MagneticVariation::ResetForTesting();
        GPSData::ResetDefaultsForTesting();
        ClearRegistry();
    }
    ~DistributionTasksTest() override
    {
        Stop();
        m_thread.reset();
        m_fastNet.reset();
        m_userChannels.reset();
        ClearRegistry();
        MagneticVariation::ResetForTesting();
    }
    static void ClearRegistry()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }

    DistributionThread::Timing FakeTiming()
    {
        DistributionThread::Timing timing;
        timing.steadyNow = [this]
        { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_now.load())); };
        timing.sleepFor = [this](std::chrono::steady_clock::duration duration) { m_now += duration.count(); };
        timing.utSeconds = [this] { return m_second.load(); };
        timing.passTime = [] { return int32_t{43200000}; };
        timing.externalAddress = [this]
        {
            ++m_addressReads;
            return std::string("10.1.2.3");
        };
        return timing;
    }

    // The thread over the task sink and the further sinks after it.
    DistributionThread& Start(DistributionThread::Collaborators collaborators = {}, N2KSender* n2k = nullptr,
                              std::list<ISendData*> sinks = {})
    {
        collaborators.messageQueue = m_bus.Bus();
        sinks.push_front(&m_sink);
        m_thread = std::make_unique<DistributionThread>(m_config, m_store, m_expeditionSender, std::move(sinks),
                                                        nullptr, FakeTiming(), n2k, std::move(collaborators));
        m_thread->StartThread();
        return *m_thread;
    }
    void Stop()
    {
        m_sink.Release();
        if (m_thread)
            m_thread->StopThread();
    }

    std::atomic<int64_t> m_now{0};
    std::atomic<int64_t> m_second{1000};
    std::atomic<int> m_addressReads{0};
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    FakeDataStore m_store;
    ExpeditionLoggerImplementation m_expeditionLogger{*m_bus.Bus()};
    ExpeditionSender m_expeditionSender{nullptr, m_config, nullptr, m_expeditionLogger};
    TaskSink m_sink;
    std::unique_ptr<UserChannels> m_userChannels;
    std::unique_ptr<FastNetData> m_fastNet;
    std::unique_ptr<DistributionThread> m_thread;
};

TEST_F(DistributionTasksTest, WindGoesOutOnlyWithAnApparentWindAngle)
{
    m_store.Set(eFieldTrueWindSpeedKts, cCalculated, 12.0);
    m_store.Set(eFieldTrueWindAngle, cCalculated, 45.0);
    m_store.Set(eFieldAppWindSpeedKts, cCalculated, 15.0);
    Start();
    m_sink.WaitForPasses(1);
    EXPECT_EQ(m_sink.Calls(CountingSink::eWind), 0);

    // Damped values first, calculated ones where there is no damped copy.
    m_store.Set(eFieldAppWindAngle, cCalculated, -30.0);
    m_store.Set(eFieldAppWindSpeedKts, cDamped, 14.5);
    m_store.Set(eFieldVMGKts, cCalculated, 5.25);
    m_sink.Allow(2);
    m_sink.WaitForPasses(2);
    const WindDataInfo wind = m_sink.Read([&] { return m_sink.m_wind; });
    EXPECT_EQ(m_sink.Calls(CountingSink::eWind), 1);
    EXPECT_DOUBLE_EQ(wind.apparentWindAngle.Degrees(), 330.0);
    EXPECT_DOUBLE_EQ(wind.apparentWindSpeed, 14.5);
    EXPECT_DOUBLE_EQ(wind.trueWindSpeed, 12.0);
    EXPECT_DOUBLE_EQ(wind.trueWindAngle.Degrees(), 45.0);
    EXPECT_DOUBLE_EQ(wind.vmg, 5.25);
    EXPECT_TRUE(std::isnan(wind.leeway));
    EXPECT_TRUE(std::isnan(wind.mastheadWindSpeed));
}

// The heading record goes out with or without a heading; magnetic values only with a
// variation computed for a position (never the true value renamed).
TEST_F(DistributionTasksTest, SpeedAndHeadingWithAndWithoutAVariation)
{
    m_store.Set(eFieldBoatSpeedKts_1200, cCalculated, 6.5);
    Start();
    m_sink.WaitForPasses(1);
    SpeedHeadingDataInfo speed = m_sink.Read([&] { return m_sink.m_speed; });
    EXPECT_FALSE(speed.headingValid);
    EXPECT_DOUBLE_EQ(speed.boatSpeed, 6.5);
    EXPECT_DOUBLE_EQ(speed.pulseFrequency, 32.5);  // no pulse source: 5 x boat speed
    EXPECT_EQ(m_sink.Calls(CountingSink::eFastHeading), 0);

    m_store.Set(eFieldHeadingDegT_1500, cCalculated, 123.0);
    m_sink.Allow(2);
    m_sink.WaitForPasses(2);
    speed = m_sink.Read([&] { return m_sink.m_speed; });
    SpeedHeadingDataInfo fast = m_sink.Read([&] { return m_sink.m_fast; });
    EXPECT_TRUE(speed.headingValid);
    EXPECT_DOUBLE_EQ(speed.headingTrue.Degrees(), 123.0);
    EXPECT_TRUE(std::isnan(speed.headingMagnetic.Degrees()));
    EXPECT_TRUE(std::isnan(speed.magneticVariation.Degrees()));
    EXPECT_TRUE(fast.headingValid);
    EXPECT_EQ(fast.fastHeading, 0u);  // magnetic compass mode without a variation

    MagneticVariation::SetForTesting(-2.0);
    m_sink.Allow(3);
    m_sink.WaitForPasses(3);
    speed = m_sink.Read([&] { return m_sink.m_speed; });
    fast = m_sink.Read([&] { return m_sink.m_fast; });
    EXPECT_NEAR(speed.headingMagnetic.Degrees(), 125.0, 1e-9);
    EXPECT_NEAR(speed.magneticVariation.Degrees(), -2.0, 1e-9);
    EXPECT_EQ(fast.fastHeading, static_cast<uint32_t>(125.0 / 360.0 * 65535.0));
}

// Environment, sensors and trip logs from the store; the logs only as a pair.
TEST_F(DistributionTasksTest, EnvironmentSensorsAndTripLogs)
{
    m_store.Set(eFieldBarometerMbar, cCalculated, 1013.2);
    m_store.Set(eFieldOZPSupplyVoltage, 0x0E00, 12.8);
    m_store.Set(eFieldHeelAngleDeg, cCalculated, 12.5);
    m_store.Set(eFieldHeelGyroRate, 0x0C63, 0.5);  // an NMEA 0183 port, no calculated value
    m_store.Set(eFieldWaterTripLogNm, cCalculated, 12.34);
    Start();
    m_sink.WaitForPasses(1);
    const EnvironmentDataInfo environment = m_sink.Read([&] { return m_sink.m_environment; });
    EXPECT_DOUBLE_EQ(environment.barometer, 1013.2);
    EXPECT_DOUBLE_EQ(environment.supplyVoltage, 12.8);
    EXPECT_TRUE(std::isnan(environment.seaTemperatureC));
    const SensorDataInfo sensors = m_sink.Read([&] { return m_sink.m_sensors; });
    EXPECT_DOUBLE_EQ(sensors.heel.Degrees(), 12.5);
    EXPECT_DOUBLE_EQ(sensors.heelRate, 0.5);
    EXPECT_TRUE(std::isnan(sensors.pitchRate));
    EXPECT_TRUE(std::isnan(sensors.rudderAngle.Degrees()));
    EXPECT_EQ(m_sink.Calls(CountingSink::eTripLogs), 0);  // no stored log

    m_store.Set(eFieldWaterStoredLogNm, cCalculated, 1234.5);
    m_second = 1000;
    m_sink.Allow(5);  // the trip logs go out on every fourth pass
    m_sink.WaitForPasses(5);
    EXPECT_EQ(m_sink.Calls(CountingSink::eTripLogs), 1);
    EXPECT_EQ(m_sink.Read([&] { return m_sink.m_trip; }), std::make_pair(12.34, 1234.5));
}

// The time goes on the bus once per new UT second, not in every slot.
TEST_F(DistributionTasksTest, TimeIsPublishedOncePerUTSecond)
{
    Start();
    m_sink.WaitForPasses(1);
    auto items = m_bus.Wait();
    for (eFieldId field :
         {eFieldSystemTime, eFieldSystemDate, eFieldLocalTime, eFieldLocalDate, eFieldUTTime, eFieldUTDate})
        EXPECT_EQ(ValuesOf(items, field).size(), 1u) << field;

    m_sink.Allow(3);  // two passes more within the same second
    m_sink.WaitForPasses(3);
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldUTTime).size(), 1u);

    m_second = 1001;
    m_sink.Allow(4);
    m_sink.WaitForPasses(4);
    items = m_bus.Wait();
    const std::vector<double> ut = ValuesOf(items, eFieldUTTime);
    ASSERT_EQ(ut.size(), 2u);
    // The sinks get the published UT to the whole second, in 64 bits.
    const auto times = m_sink.Read([&] { return m_sink.m_times; });
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.back().first, static_cast<int64_t>(std::llround(ut.back())));
    EXPECT_NEAR(static_cast<double>(times.back().first), static_cast<double>(std::time(nullptr)), 86400.0);
}

// User data: every user output channel's value goes to the sinks; only the remote channels
// 239 to 248 put their value on the bus (0x0900 to 0x0909).
TEST_F(DistributionTasksTest, UserDataPublishesOnlyTheRemoteChannels)
{
    m_userChannels = std::make_unique<UserChannels>(m_config, nullptr, nullptr);
    const auto channel5 = static_cast<eFieldId>(0x6805);
    const unsigned short remote = 0x120A;  // Expedition, remote 0
    m_userChannels->SetChannelSource(239, channel5, remote);
    m_userChannels->SetChannelSource(248, channel5, remote);
    m_userChannels->SetChannelSource(100, channel5, remote);  // 0x0811 + 100 would be 0x0875
    m_userChannels->SetChannelSource(101, eFieldHeelAngleDeg, cCalculated);  // never sent as user data
    m_store.Set(channel5, remote, 0.1);
    m_store.Set(eFieldHeelAngleDeg, cCalculated, 10.0);
    DistributionThread::Collaborators collaborators;
    collaborators.userChannels = m_userChannels.get();
    Start(collaborators);
    m_sink.WaitForPasses(1);

    const auto values = m_sink.Read([&] { return m_sink.m_userData; });
    EXPECT_EQ(values, (std::map<unsigned short, double>{{100, 0.1}, {239, 0.1}, {248, 0.1}}));
    const auto items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldRemoteChannel0), std::vector<double>{0.1});
    EXPECT_EQ(ValuesOf(items, eFieldRemoteChannel9), std::vector<double>{0.1});
    for (unsigned field = 0x0812; field < 0x0900; ++field)
        EXPECT_FALSE(HasField(items, static_cast<eFieldId>(field))) << std::hex << field;
    EXPECT_EQ(m_sink.Calls(CountingSink::eUserChannels), 1);  // pass 0: the registry too
}

// In true compass mode a user channel of angle format shows an Expedition angle as a
// magnetic one made true: without a variation it is not known (no value to the sinks, no
// remote channel on the bus), never 0 or the magnetic value.
TEST_F(DistributionTasksTest, UserDataMadeTrueFromMagneticNeedsAVariation)
{
    NoMonitor monitor;
    auto compiler = std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), monitor, m_bus.Bus(),
                                                      std::make_unique<CapturingSender>());
    m_config.InsertValue(Section::cFastnetOutput, Key::cFNCompassType, "True");
    m_fastNet = std::make_unique<FastNetData>(m_config, nullptr, m_bus.Bus(), nullptr, nullptr, std::move(compiler),
                                              nullptr);
    m_fastNet->LoadConfig(true);
    m_userChannels = std::make_unique<UserChannels>(m_config, nullptr, nullptr);
    const auto markBearing = static_cast<eFieldId>(0x686A);  // Expedition channel 106
    const unsigned short remote = 0x120A;
    m_userChannels->SetChannelSource(239, markBearing, remote);
    UserChannels::SetChannelNode(239, 5, true);
    UserChannels::SetChannelFormat(239, 5, 8);  // an angle
    m_store.Set(markBearing, remote, 47.0);
    DistributionThread::Collaborators collaborators;
    collaborators.userChannels = m_userChannels.get();
    Start(collaborators);
    m_sink.WaitForPasses(1);
    std::map<unsigned short, double> values = m_sink.Read([&] { return m_sink.m_userData; });
    ASSERT_EQ(values.count(239), 1u);
    EXPECT_TRUE(std::isnan(values[239]));
    EXPECT_FALSE(HasField(m_bus.Wait(), eFieldRemoteChannel0));

    MagneticVariation::SetForTesting(-2.0);
    m_sink.Allow(2);
    m_sink.WaitForPasses(2);
    values = m_sink.Read([&] { return m_sink.m_userData; });
    EXPECT_NEAR(values[239], 45.0, 1e-9);
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldRemoteChannel0), std::vector<double>{45.0});
    // The thread and the Fastnet sink end before the monitor of this test goes.
    Stop();
    m_thread.reset();
    m_fastNet.reset();
}

// "Alternating 3" (Expedition channel 120) names the Expedition channel to show: a user
// channel and a Garmin item set to it show channel 5's value in channel 5's format and,
// while channel 120 has no label of its own and alternating is on, channel 5's label.
class AlternatingChannelTest : public DistributionTasksTest
{
protected:
    static constexpr unsigned short cExpedition = 0x1214;
    static constexpr auto cAlternating3 = static_cast<eFieldId>(0x6878);
    static constexpr auto cChannel5 = static_cast<eFieldId>(0x6805);
    static constexpr uint16_t cUserChannel = 240;

    // The thread goes before what it reads here.
    ~AlternatingChannelTest() override
    {
        Stop();
        m_thread.reset();
    }

    // Formats: channel 5 in code 6 (format byte 0x05) labelled "TWS".
    // label: what the user channel is labelled before the pass, when not empty.
    void Run(bool alternating, const std::string& formats, const std::string& label = {})
    {
        m_config.InsertValue(Section::cDistribution, Key::cSendChannelNames, alternating ? "true" : "false");
        m_config.InsertValue(Section::cExpedition, Key::cExpChannelFormat, formats);
        m_config.InsertValue(Section::cGarmin, "userdata3", "0x6878,1,true,ALT3,0x1214");
        m_channelInfo = std::make_unique<ExpeditionChannelInfoImplementation>(m_config, nullptr, nullptr);
        m_garmin = std::make_unique<GarminUserData>(m_config, nullptr);
        m_userChannels = std::make_unique<UserChannels>(m_config, nullptr, nullptr);
        m_userChannels->SetChannelSource(cUserChannel, cAlternating3, cExpedition);
        if (!label.empty())
            UserChannels::SetChannelLabel(cUserChannel, 9, label);
        m_store.Set(cAlternating3, cExpedition, 5.0);
        m_store.Set(cChannel5, cExpedition, 12.5);
        DistributionThread::Collaborators collaborators;
        collaborators.userChannels = m_userChannels.get();
        collaborators.expeditionChannels = m_channelInfo.get();
        collaborators.garmin = m_garmin.get();
        Start(collaborators, &m_n2k);
        m_sink.WaitForPasses(1);
    }
    GarminData GarminItem()
    {
        GarminData copy;
        m_garmin->WithItems([&](GarminUserData::Items& items) { copy = *items.at(3); });
        return copy;
    }

    CountingN2kMonitor m_monitor;
    BAndGCompassCalibration m_compass{nullptr};
    N2KSender m_n2k{&m_compass, m_config, nullptr, m_monitor};
    std::unique_ptr<ExpeditionChannelInfoImplementation> m_channelInfo;
    std::unique_ptr<GarminUserData> m_garmin;
};

TEST_F(AlternatingChannelTest, TheUserChannelShowsTheNamedChannelWithItsFormatAndLabel)
{
    Run(true, "5,6,TWS");

    EXPECT_EQ(m_sink.Read([&] { return m_sink.m_userData; }),
              (std::map<unsigned short, double>{{cUserChannel, 12.5}}));
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldRemoteChannel1), std::vector<double>{12.5});
    EXPECT_EQ(UserChannels::GetChannelLabel(cUserChannel), "TWS");
    EXPECT_EQ(UserChannels::GetChannelFormat(cUserChannel, 9), 0x05);

    const GarminData item = GarminItem();
    EXPECT_EQ(item.GetName(), "TWS");
    EXPECT_EQ(item.m_format, GarminUserData::ConvertFastnetFormat(0x05));
    EXPECT_EQ(item.m_value, 12.5);
    const N2KMsg sent = m_monitor.WaitForPgn(126720);
    const std::string payload(reinterpret_cast<const char*>(sent.Data), static_cast<size_t>(sent.DataLen));
    EXPECT_NE(payload.find("TWS"), std::string::npos);
}

// The alternating channel's own label, or alternating off, leaves the labels alone; the
// value and the format still follow the named channel.
TEST_F(AlternatingChannelTest, AnOwnLabelOrAlternatingOffKeepsTheUserChannelsLabel)
{
    for (const auto& [alternating, formats] :
         std::vector<std::pair<bool, std::string>>{{true, "5,6,TWS,120,1,ALT"}, {false, "5,6,TWS"}})
    {
        SCOPED_TRACE(formats + (alternating ? " on" : " off"));
        Run(alternating, formats, "MINE");
        EXPECT_EQ(m_sink.Read([&] { return m_sink.m_userData; }),
                  (std::map<unsigned short, double>{{cUserChannel, 12.5}}));
        EXPECT_EQ(UserChannels::GetChannelLabel(cUserChannel), "MINE");
        EXPECT_EQ(UserChannels::GetChannelFormat(cUserChannel, 9), 0x05);
        Stop();
        m_thread.reset();
        m_sink.Restart();
        ClearRegistry();
    }
}

// An alternating field that holds no channel number shows nothing and labels nothing.
TEST_F(AlternatingChannelTest, NoChannelNumberShowsNothing)
{
    m_store.Set(cAlternating3, cExpedition, NAN);
    m_config.InsertValue(Section::cDistribution, Key::cSendChannelNames, "true");
    m_config.InsertValue(Section::cExpedition, Key::cExpChannelFormat, "5,6,TWS");
    m_channelInfo = std::make_unique<ExpeditionChannelInfoImplementation>(m_config, nullptr, nullptr);
    m_userChannels = std::make_unique<UserChannels>(m_config, nullptr, nullptr);
    m_userChannels->SetChannelSource(cUserChannel, cAlternating3, cExpedition);
    m_store.Set(cChannel5, cExpedition, 12.5);
    DistributionThread::Collaborators collaborators;
    collaborators.userChannels = m_userChannels.get();
    collaborators.expeditionChannels = m_channelInfo.get();
    Start(collaborators);
    m_sink.WaitForPasses(1);
    EXPECT_TRUE(m_sink.Read([&] { return m_sink.m_userData; }).empty());
    EXPECT_EQ(UserChannels::GetChannelLabel(cUserChannel), "");
}

// The status task takes the processor's address from the provider it was given, not from
// the Fastnet sink's own.
TEST_F(DistributionTasksTest, StatusTakesTheAddressFromTheInjectedProvider)
{
    NoMonitor monitor;
    std::atomic<int> ownReads{0};
    auto frames = std::make_unique<CapturingSender>();
    CapturingSender* sent = frames.get();
    auto compiler = std::make_unique<FastNetCompiler>(std::move(frames), monitor, m_bus.Bus(),
                                                      std::make_unique<CapturingSender>());
    m_fastNet = std::make_unique<FastNetData>(m_config, nullptr, m_bus.Bus(), nullptr, nullptr, std::move(compiler),
                                              [&ownReads]
                                              {
                                                  ++ownReads;
                                                  return std::string("9.9.9.9");
                                              });
    DistributionThread::Collaborators collaborators;
    collaborators.fastNet = m_fastNet.get();
    Start(collaborators);
    m_sink.WaitForPasses(1);
    EXPECT_EQ(m_addressReads.load(), 1);
    EXPECT_EQ(ownReads.load(), 0);
    EXPECT_FALSE(sent->Sent().empty());  // the first octet went out
    // The thread ends before the monitor of this test goes: its Fastnet frames log there.
    Stop();
}

// The tasks that read the calculation objects, over real ones: the waypoint's sources in
// their order, the default depth source's mark, the man overboard with the timer, and the tides.
class SourceTasksTest : public DistributionTasksTest
{
protected:
    // The thread goes before the sources it reads.
    ~SourceTasksTest() override
    {
        Stop();
        m_thread.reset();
    }
    void StartWithSources(std::list<ISendData*> sinks = {})
    {
        DistributionThread::Collaborators collaborators;
        collaborators.gps = m_sources.gps.get();
        collaborators.wayPointManager = m_sources.wayPoints;
        collaborators.depth = m_sources.depth.get();
        collaborators.manOverboard = m_sources.manOverboard.get();
        collaborators.startTimer = m_sources.startTimer.get();
        collaborators.dataArray = m_sources.history.get();
        collaborators.rudder = m_sources.rudder.get();
        Start(collaborators, nullptr, std::move(sinks));
    }
    // Lets the thread run up to the end of the pass.
    void RunTo(int pass)
    {
        m_sink.Allow(pass);
        m_sink.WaitForPasses(pass);
    }

    OutputSources m_sources{m_config, m_store, m_bus, m_expeditionSender};
    RecordingNmeaLogger m_nmeaLog;
    std::unique_ptr<NMEASender> m_nmea;
};

// The waypoint comes from the anchor watch while it is raised, else from the navigation
// source, else from the GNSS source (every fourth pass).
TEST_F(SourceTasksTest, TheWaypointComesFromTheAnchorWatchThenNavigationThenGnss)
{
    m_sources.Waypoints(150.0, 55.0, -120.0);
    m_sources.AnchorWatch(true);
    StartWithSources();
    RunTo(1);
    GPSWaypointDataInfo waypoint = m_sink.Read([&] { return m_sink.m_waypoint; });
    EXPECT_EQ(waypoint.m_distanceGC, 150.0);
    EXPECT_TRUE(std::isnan(waypoint.m_distanceRL));
    EXPECT_TRUE(std::isnan(waypoint.m_xte));  // the anchor has no track: no cross-track error

    m_sources.AnchorWatch(false);
    RunTo(5);
    waypoint = m_sink.Read([&] { return m_sink.m_waypoint; });
    EXPECT_EQ(waypoint.m_xte, 55.0);

    m_config.SetValue("Navigation", "Source", "");
    RunTo(9);
    waypoint = m_sink.Read([&] { return m_sink.m_waypoint; });
    EXPECT_EQ(waypoint.m_xte, -120.0);
    EXPECT_EQ(m_sink.Calls(CountingSink::eWaypoint), 3);
}

// Every depth source goes out, the default one marked.
TEST_F(SourceTasksTest, TheDefaultDepthSourceIsMarked)
{
    m_sources.Depths(8.0, 12.5);
    StartWithSources();
    RunTo(1);
    const std::list<DepthDataInfo> depths = m_sink.Read([&] { return m_sink.m_depths; });
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_EQ(depths.front().sourceIndex, 0u);
    EXPECT_FALSE(depths.front().defaultSource);
    EXPECT_EQ(depths.back().sourceIndex, 1u);
    EXPECT_TRUE(depths.back().defaultSource);
    EXPECT_EQ(depths.back().depthDatumMetres, 12.5);
}

// While a man overboard runs, its position goes to every sink (the NMEA 0183 one sends
// BWR, RMB and MXS towards it) and the running timer its packed value; once cancelled,
// no MOB record follows.
TEST_F(SourceTasksTest, AManOverboardAndTheTimerGoOutWhileTheyRun)
{
    m_config.InsertValue(Section::cNMEA, Key::cNMEATxFilter + std::string("0"), "BWR,RMB,MXS");
    m_nmea = std::make_unique<NMEASender>(nullptr, m_config, nullptr, nullptr, m_nmeaLog,
                                          std::make_unique<CapturingSender>());
    m_sources.ManOverboardBehind();
    m_sources.startTimer->Start();
    StartWithSources({m_nmea.get()});
    RunTo(1);
    const MOBWaypointDataInfo mob = m_sink.Read([&] { return m_sink.m_mob; });
    EXPECT_EQ(mob.positionKind, 2);
    EXPECT_NEAR(mob.range, 1852.0, 0.5);
    EXPECT_NEAR(mob.bearingTrue.Degrees(), 180.0, 1e-6);
    EXPECT_EQ(m_sink.Read([&] { return m_sink.m_timer; }), StartTimer::cCountingDown | (5 << 8)); // 5:00 to go

    // The MOB mark a mile south (50 N, 1 W), bearing 180 true and 182 magnetic.
    const std::vector<std::string> sentences = m_nmeaLog.For(0x0F14);
    ASSERT_EQ(sentences.size(), 3u);
    EXPECT_EQ(sentences[0].rfind("$IIBWR,", 0), 0u) << sentences[0];
    EXPECT_NE(sentences[0].find(",5000.0000,N,00100.0000,W,180.0,T,182.0,M, 1.0000,N,MOB,A*"), std::string::npos)
        << sentences[0];
    EXPECT_EQ(sentences[1].rfind("$IIRMB,A,0.00,R,,MOB,5000.0000,N,00100.0000,W,1.0,180.0,,A,V*", 0), 0u)
        << sentences[1];
    EXPECT_EQ(sentences[2].rfind("$PMXS,MOB,MOB", 0), 0u) << sentences[2];

    m_sources.manOverboard->CancelMOB();
    const int mobs = m_sink.Calls(CountingSink::eMOBWaypoint);
    RunTo(2);
    EXPECT_EQ(m_sink.Calls(CountingSink::eMOBWaypoint), mobs);
    EXPECT_EQ(m_nmeaLog.For(0x0F14).size(), 3u);
}

// A man overboard without a range (its fix 6 s old, no boat speed or heading to dead reckon
// with) goes to the sinks with its range and bearings unknown, never a range of 0: the NMEA
// 0183 sink sends its position, trigger and time in the water ($PMXS, $IIMOB), and no range
// sentence.
TEST_F(SourceTasksTest, AManOverboardWithoutARangeGoesOutWithItsRangeUnknown)
{
    m_config.InsertValue(Section::cNMEA, Key::cNMEATxFilter + std::string("0"), "BWR,RMB,MXS,MOB");
    m_nmea = std::make_unique<NMEASender>(nullptr, m_config, nullptr, nullptr, m_nmeaLog,
                                          std::make_unique<CapturingSender>());
    m_sources.ManOverboardBehind();
    const int64_t trigger = OutputSources::Now().load();
    OutputSources::Now() = trigger + 6000;
    StartWithSources({m_nmea.get()});
    RunTo(1);
    const MOBWaypointDataInfo mob = m_sink.Read([&] { return m_sink.m_mob; });
    OutputSources::Now() = trigger;
    EXPECT_EQ(mob.positionKind, 0);
    EXPECT_TRUE(std::isnan(mob.range)) << mob.range;
    EXPECT_TRUE(std::isnan(mob.bearingTrue.Degrees()));
    EXPECT_NEAR(mob.mobLatitude, OutputSources::cBoatLatitude, 1e-9);
    EXPECT_EQ(mob.timeInWater, 6);
    const std::vector<std::string> sentences = m_nmeaLog.For(0x0F14);
    ASSERT_EQ(sentences.size(), 2u);
    EXPECT_EQ(sentences[0].rfind("$PMXS,MOB,MOB", 0), 0u) << sentences[0];
    EXPECT_NE(sentences[0].find(",5000.0000,N,00100.0000,W,0.0,000006.00,"), std::string::npos) << sentences[0];
    EXPECT_EQ(sentences[1].rfind("$IIMOB,MOB", 0), 0u) << sentences[1];
}

// The tides task asks for a fresh calculation over the history.
TEST_F(SourceTasksTest, TheTidesGoOutFromAFreshCalculation)
{
    StartWithSources();
    RunTo(1);
    EXPECT_EQ(m_sink.Calls(CountingSink::eTides), 0);
    m_sources.CurrentEastward();
    RunTo(5);
    const auto [drift, set] = m_sink.Read([&] { return m_sink.m_tides; });
    EXPECT_NEAR(drift, 1.943784, 1e-5);
    EXPECT_NEAR(set, 90.0, 1e-6);
}

// A stop ends the thread and afterwards no send reaches a sink.
TEST_F(DistributionTasksTest, NoSendAfterTheStop)
{
    Start();
    m_sink.WaitForPasses(1);
    Stop();
    EXPECT_FALSE(m_thread->IsRunning());
    const int speed = m_sink.Calls(CountingSink::eSpeedHeading);
    const int passes = m_sink.Calls(CountingSink::eMaintenance);
    m_thread.reset();
    EXPECT_EQ(m_sink.Calls(CountingSink::eSpeedHeading), speed);
    EXPECT_EQ(m_sink.Calls(CountingSink::eMaintenance), passes);
}
} // namespace
