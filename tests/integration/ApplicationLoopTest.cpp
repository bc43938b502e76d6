// The application object built in the test process, as the daemon builds it, with its
// maintenance loop running: what the loop does is watched on its bus, in its
// configuration table and on the board-link group. The reload hint goes in through the
// data store's own entry point, the one the web interface uses; the daemon has no other
// way in for it.

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "app/OZProcessor.h"
#include "core/TimeUtility.h"
#include "model/FieldLookup.h"
#include "nmea0183/NmeaUtility.h"
#include "integration/SqliteTool.h"
#include "sensors/Alarm.h"
#include "support/EventLogWatch.h"
#include "support/MulticastProbe.h"
#include "support/ThreadState.h"
#include "system/CommandRunner.h"
#include "system/SystemUtility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Keeps a copy of every item of the given senders that the bus delivers.
class BusRecorder : public IDataItemObserver
{
public:
    BusRecorder(MessageQueue<DataItem>* bus, std::initializer_list<eSenderId> senders) : IDataItemObserver(bus)
    {
        for (eSenderId sender : senders)
            bus->Subscribe(sender, this);
    }
    ~BusRecorder() override { LeaveBus(); }

    void Update(const DataItem& item) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(item);
        }
        m_arrived.notify_all();
    }

    // Waits until the items received satisfy done; false when the wait ran out first.
    bool WaitFor(const std::function<bool(const std::vector<DataItem>&)>& done, milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, wait, [&] { return done(m_items); });
    }

    std::vector<DataItem> Items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<DataItem> m_items;
};

std::vector<DataItem> Notices(const std::vector<DataItem>& items)
{
    std::vector<DataItem> notices;
    for (const DataItem& item : items)
        if (item.m_sender == eSenderConfig)
            notices.push_back(item);
    return notices;
}

// The processor's statistics items: sender 15 instance 0 starting with the uptime.
std::vector<DataItem> Statistics(const std::vector<DataItem>& items)
{
    std::vector<DataItem> statistics;
    for (const DataItem& item : items)
        // The processor's own status message, looped back over the namespace's loopback
        // interface, also starts with the uptime; the loop's statistics have the temperature next.
        if (item.m_sender == eSenderOZProcessor && item.m_instance == eInstanceInternal &&
            item.m_elements.size() >= 2 && item.m_elements[0]->m_fieldId == eFieldUptime &&
            item.m_elements[1]->m_fieldId == eFieldCPUTemperatureDegC)
            statistics.push_back(item);
    return statistics;
}

std::vector<DataItem> StatusItems(const std::vector<DataItem>& items)
{
    std::vector<DataItem> status;
    for (const DataItem& item : items)
        if (item.m_sender == eSenderTimeStamp && item.m_instance == eInstanceExternal1)
            status.push_back(item);
    return status;
}

bool HasField(const DataItem& item, eFieldId field)
{
    for (const auto& element : item.m_elements)
        if (element->m_fieldId == field)
            return true;
    return false;
}

// Lines written on other threads (the bus, the replay) show up a moment later (seconds on a
// loaded machine).
bool WaitForLog(const EventLogWatch& log, const std::string& text)
{
    for (int i = 0; i < 500 && !log.Contains(text); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    return log.Contains(text);
}

// How long a wait for the loop's next ticks may take before it is given up on: the loop
// ticks once a second, a sanitizer build beside a parallel test run many times slower.
constexpr milliseconds cTickWait{20000};

int64_t NowMilliseconds()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Privileged commands succeed without running: a test never stops a service or sets the
// clock of the machine it runs on.
class NoCommands : public CommandRunner
{
public:
    int Run(const std::vector<std::string>&, const std::string&, std::string*) override { return 0; }
};

class ApplicationLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SystemUtility::SetCommandRunner(std::make_shared<NoCommands>());
        m_home = std::getenv("HOME");
        std::filesystem::create_directories(m_home + "/OZProc/conf");
        std::ofstream(m_home + "/OZProc/conf/OZ_Config.cfg")
            << "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n";
    }

    void TearDown() override
    {
        if (m_processor)
            m_processor->Stop();
        m_recorder.reset();
        m_processor.reset();
        SystemUtility::SetCommandRunner(nullptr);
    }

    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // Writes rows into the configuration table, creating it when needed.
    void SeedTable(const std::string& values)
    {
        ASSERT_TRUE(SqliteTool::Run(Database(),
                                    "CREATE TABLE IF NOT EXISTS tblConfig (id INTEGER NOT NULL PRIMARY KEY "
                                    "AUTOINCREMENT UNIQUE, section TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT "
                                    "NULL); INSERT INTO tblConfig (section, key, value) VALUES " +
                                        values + ";"));
    }

    std::string Stored(const std::string& section, const std::string& key)
    {
        return SqliteTool::Query(Database(),
                                 "SELECT value FROM tblConfig WHERE section='" + section + "' AND key='" + key + "';");
    }

    void StartProcessor()
    {
        m_processor = std::make_unique<OZProcessor>();
        ASSERT_TRUE(m_processor->IsRunning());
        m_recorder = std::make_unique<BusRecorder>(
            m_processor->GetMessageQueue(),
            std::initializer_list<eSenderId>{eSenderConfig, eSenderTimeStamp, eSenderOZProcessor});
    }

    // Stops the loop, which writes the queued configuration updates.
    void StopProcessor()
    {
        m_processor->Stop();
        m_recorder.reset();
        m_processor.reset();
    }

    bool WaitForTicks(size_t ticks, milliseconds wait)
    {
        return m_recorder->WaitFor(
            [&](const std::vector<DataItem>& items) { return StatusItems(items).size() >= ticks; }, wait);
    }

    std::string m_home;
    std::unique_ptr<OZProcessor> m_processor;
    std::unique_ptr<BusRecorder> m_recorder;
};
} // namespace

// The field model cannot see the NMEA 0183 codec: the application hands it the sentence
// codes, so a pass-through field is named by its code.
TEST_F(ApplicationLoopTest, PassThroughFieldsAreNamedByTheCodecsSentenceCodes)
{
    FieldLookup::SetSentenceCodeFunction(nullptr);
    const eFieldId field = NmeaUtility::NMEA2eFieldID("$IIVHW,245.1,T,243.1,M,6.5,N,12.0,K*00");
    ASSERT_NE(field, eFieldNotConfigured);
    EXPECT_EQ(FieldLookup::GetStringForField(field), "Not Found");
    StartProcessor();
    EXPECT_EQ(FieldLookup::GetStringForField(field), "VHW");
}

TEST_F(ApplicationLoopTest, ReloadHintsGivenTogetherAreAllCarriedOut)
{
    StartProcessor();
    EventLogWatch log;
    // The web front end changes the table, then names what it changed; names are taken in
    // any letter case (the web interface lower-cases them).
    SeedTable("('SpeedInput', 'UseGPS', 'true'), ('SimulatedData', 'ReadSimulatedData', 'true'), "
              "('SimulatedData', 'SimulatedDataFile', 'nosuch.log')");
    DataStoreImplementation* store = m_processor->GetDataStore();
    store->SetReloadHint("speedlog");
    store->SetReloadHint("Accelerometer");
    store->SetReloadHint("networking");
    store->SetReloadHint("ipaddress");

    ASSERT_TRUE(m_recorder->WaitFor([](const std::vector<DataItem>& items) { return Notices(items).size() >= 4; },
                                    cTickWait));
    const std::vector<DataItem> notices = Notices(m_recorder->Items());
    ASSERT_EQ(notices.size(), 4U);
    const eConfigId expected[] = {eConfigSpeedLog, eConfigAccelerometer, eConfigNetworking, eConfigNone};
    for (size_t i = 0; i < notices.size(); ++i)
    {
        EXPECT_EQ(notices[i].m_configId, expected[i]) << "notice " << i;
        EXPECT_EQ(notices[i].GetSenderPair(), 0x9700);
        EXPECT_EQ(notices[i].m_originator, nullptr);
    }

    // The table was read again, and the components of both groups reloaded: the boat
    // speed now uses GNSS speed, the traffic-log replay tried its new file.
    EXPECT_TRUE(m_processor->GetConfigManager()->GetBoolValue(Section::cSpeedInput, Key::cUseGPS));
    EXPECT_TRUE(WaitForLog(log, "Speed Input change to using SOG"));
    EXPECT_TRUE(WaitForLog(log, "Unable to open Simulated Data Log File"));
}

TEST_F(ApplicationLoopTest, ReloadAllReachesEveryComponent)
{
    StartProcessor();
    EventLogWatch log;
    SeedTable("('SpeedInput', 'UseGPS', 'true')");
    m_processor->GetDataStore()->SetReloadHint("ReloadAll");
    ASSERT_TRUE(m_recorder->WaitFor([](const std::vector<DataItem>& items) { return !Notices(items).empty(); },
                                    cTickWait));
    EXPECT_EQ(Notices(m_recorder->Items()).front().m_configId, eConfigReloadAll);
    // The boat speed reloaded on it.
    EXPECT_TRUE(WaitForLog(log, "Speed Input change to using SOG"));
}

TEST_F(ApplicationLoopTest, StatusAndStatisticsItemsEveryTick)
{
    const int64_t started = NowMilliseconds();
    StartProcessor();
    ASSERT_TRUE(m_recorder->WaitFor([](const std::vector<DataItem>& items)
                                    { return Statistics(items).size() >= 3 && StatusItems(items).size() >= 3; },
                                    cTickWait));
    const std::vector<DataItem> items = m_recorder->Items();
    const int64_t now = NowMilliseconds();

    // Each stamped with the time of its tick, since the start (however slow the ticks came).
    const std::vector<DataItem> status = StatusItems(items);
    for (const DataItem& item : status)
    {
        ASSERT_EQ(item.m_elements.size(), 1U);
        EXPECT_EQ(item.m_elements[0]->m_fieldId, eFieldStatusTime1s);
        EXPECT_TRUE(item.m_elements[0]->m_ages);
        EXPECT_GE(item.m_elements[0]->m_raw, started);
        EXPECT_LE(item.m_elements[0]->m_raw, now);
    }

    const std::vector<DataItem> statistics = Statistics(items);
    const eFieldId order[] = {eFieldUptime,         eFieldCPUTemperatureDegC, eFieldSoftwareVersion,
                              eFieldOZPMessagesRxd, eFieldOZPMessagesSent,    eFieldInterface1Rxd,
                              eFieldInterface1Sent, eFieldInterface2Rxd,      eFieldInterface2Sent};
    for (size_t n = 0; n < 3; ++n)
    {
        const DataItem& item = statistics[n];
        ASSERT_EQ(item.m_elements.size(), 9U);
        for (size_t i = 0; i < 9; ++i)
            EXPECT_EQ(item.m_elements[i]->m_fieldId, order[i]) << "element " << i;
        // The uptime of the tick before: 0 on the first tick.
        EXPECT_NEAR(item.m_elements[0]->m_value, static_cast<double>(n), 1.0);
        EXPECT_EQ(item.m_elements[2]->m_text, "V2_14_4");
        EXPECT_FALSE(item.m_elements[2]->m_ages);
        EXPECT_TRUE(item.m_elements[4]->m_ages);
        EXPECT_EQ(item.m_elements[7]->m_raw, 0);
        EXPECT_EQ(item.m_elements[8]->m_raw, 0);
    }
    EXPECT_EQ(statistics[0].m_elements[0]->m_value, 0.0);
    // The first tick sent the time stamp to the boards.
    EXPECT_GE(statistics[0].m_elements[4]->m_raw, 1);
}

TEST_F(ApplicationLoopTest, StopLetsTheSleepingTickRunItsDutiesFirst)
{
    StartProcessor();
    // Tick 1 is done once its last item, the statistics, is out; the stop comes once the
    // loop sleeps in tick 2.
    ASSERT_TRUE(m_recorder->WaitFor(
        [](const std::vector<DataItem>& items) { return StatusItems(items).size() >= 1 && !Statistics(items).empty(); },
        cTickWait));
    const pid_t loop = ThreadState::FindByName("OZP/Main");
    ASSERT_NE(loop, 0);
    ASSERT_TRUE(ThreadState::WaitUntilBlocked(loop, [] { return false; }));
    const size_t before = StatusItems(m_recorder->Items()).size();
    m_processor->Stop();
    m_processor->GetMessageQueue()->WaitUntilIdle();
    EXPECT_EQ(StatusItems(m_recorder->Items()).size(), before + 1) << "the interrupted tick did not complete";
}

TEST_F(ApplicationLoopTest, RelaysFollowTheAlarmFlags)
{
    MulticastProbe board(2050);
    // The general alarm with a time-out of three ticks, the man-overboard relay without one.
    Alarm::m_generalTimeOut = 3;
    Alarm::m_generalActive = true;
    Alarm::m_generalChanged = true;
    Alarm::m_mobActive = true;
    Alarm::m_mobChanged = true;
    StartProcessor();

    // A board that has not reported its hardware version gets the older closure ids.
    using Closure = std::pair<unsigned, int>; // field, state
    const Closure mobOn{0x0951, 1};
    const Closure generalOn{0x0952, 1};
    const Closure generalOff{0x0952, 0};
    // Each closure is resent until acknowledged: keep the first arrival of each.
    std::vector<Closure> closures;
    Bytes datagram;
    const auto end = std::chrono::steady_clock::now() + cTickWait;
    while (std::chrono::steady_clock::now() < end && closures.size() < 3)
    {
        if (!board.Receive(datagram, milliseconds(200)) || datagram.size() < 23 || datagram[9] != 14 ||
            datagram[11] != 'D')
            continue;
        const Closure closure{static_cast<unsigned>(datagram[16] | (datagram[17] << 8)), datagram[19]};
        if (std::find(closures.begin(), closures.end(), closure) == closures.end())
            closures.push_back(closure);
    }
    const auto at = [&](const Closure& closure) { return std::find(closures.begin(), closures.end(), closure); };
    ASSERT_EQ(closures.size(), 3U);
    // Both relays are switched on at once, also the one with a time-out ...
    EXPECT_NE(at(mobOn), closures.end());
    EXPECT_NE(at(generalOn), closures.end());
    // ... and the general alarm is switched off when its time-out has run out.
    ASSERT_NE(at(generalOff), closures.end());
    EXPECT_GT(at(generalOff), at(generalOn));
    EXPECT_FALSE(Alarm::m_generalActive.load());
    EXPECT_TRUE(Alarm::m_mobActive.load());
    EXPECT_FALSE(Alarm::m_mobChanged.load());
}

// A shallow depth from the speed-depth board raises "Shallow Water", a general alarm: its
// Alarm Code reaches the data store and the general-alarm closure goes to the board.
TEST_F(ApplicationLoopTest, AShallowBoardDepthRaisesTheAlarmCodeAndTheGeneralAlarm)
{
    Alarm::m_generalActive = false;
    Alarm::m_generalChanged = false;
    Alarm::m_generalTimeOut = 0;
    SeedTable("('Alarms', 'Shallow Water', '3.0,true,true'), ('Depth', 'Default', 'depthsource0'), "
              "('DepthSource0', 'Source', 'Speed Depth Board'), ('DepthSource0', 'Instance', '0')");
    MulticastProbe board(2050);
    StartProcessor();
    const auto enabled = [] {
        bool on = false;
        Alarm::GetInstance().Use([&](Alarm& alarm) { on = alarm.GetRow(0).enabled; });
        return on;
    };
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!enabled() && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(enabled());

    // Speed-depth board 2/0: 0x0401 "Depth Metres" = 2.90 (4 bytes, 2 decimals).
    const Bytes depth = {'A', 1, 0x10, 0x27, 0, 0, 5, 2, 0, 0xFF, 0xFF, 'D', 0, 1, 7, 0,
                         0x01, 0x04, 0x42, 0x22, 0x01, 0x00, 0x00};
    MulticastProbe::SendToGroup(2030, depth);
    bool closed = false;
    Bytes datagram;
    const auto end = std::chrono::steady_clock::now() + milliseconds(20000);
    while (!closed && std::chrono::steady_clock::now() < end)
    {
        if (!board.Receive(datagram, milliseconds(200)))
        {
            MulticastProbe::SendToGroup(2030, depth);
            continue;
        }
        const unsigned field = datagram.size() < 23 ? 0 : datagram[16] | (datagram[17] << 8);
        closed = datagram.size() >= 23 && datagram[9] == 14 && datagram[11] == 'D' &&
                 (field == 0x0952 || field == 0x0992) && datagram[19] == 1;
    }
    EXPECT_TRUE(closed) << "the general-alarm closure never reached the board";
    // The closure leaves while the alarm is raised; the code follows on the bus, so it may
    // reach the store a moment after the board heard the closure.
    int code = -1;
    const auto stored = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(m_processor->GetDataStore()->RetrieveIntData(eFieldAlarmCode0, 0x0F00, code, 600000) && code == 1) &&
           std::chrono::steady_clock::now() < stored)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(Alarm::m_generalActive.load());
}

struct DayChangeCase
{
    int daysSinceClockSet;
    bool setsClock;
};

void PrintTo(const DayChangeCase& c, std::ostream* out)
{
    *out << c.daysSinceClockSet << " days";
}

class DayChangeTest : public ApplicationLoopTest, public ::testing::WithParamInterface<DayChangeCase>
{
};

TEST_P(DayChangeTest, FirstTickAsksForTheSystemClockWhenItWasSetLongAgo)
{
    const long setAt =
        static_cast<long>(TimeUtility::CurrentTimestampSeconds()) - GetParam().daysSinceClockSet * 86400L;
    SeedTable("('Time Source', 'DateSystemTimeUpdated', '" + std::to_string(setAt) + "')");
    TimeUtility::m_setSystemTime = false;
    TimeUtility::m_setSystemTimeCounter = 0;
    StartProcessor();
    ASSERT_TRUE(WaitForTicks(1, cTickWait));
    EXPECT_EQ(TimeUtility::m_setSystemTime.load(), GetParam().setsClock);
    EXPECT_EQ(TimeUtility::m_setSystemTimeCounter.load(), GetParam().setsClock ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P(Days, DayChangeTest, ::testing::Values(DayChangeCase{89, false}, DayChangeCase{91, true}));

struct VersionCase
{
    const char* name;
    const char* stored;
    const char* expected;
    bool stamped;
};

void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.name;
}

class VersionTest : public ApplicationLoopTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionTest, RecordedOnlyWhenItChanged)
{
    if (GetParam().stored != nullptr)
        SeedTable(std::string("('Settings', 'Version', '") + GetParam().stored + "')");
    StartProcessor();
    const long started = static_cast<long>(TimeUtility::CurrentTimestampSeconds());
    ASSERT_TRUE(WaitForTicks(1, cTickWait));
    StopProcessor();
    EXPECT_EQ(Stored("Settings", "Version"), GetParam().expected);
    const std::string stamp = Stored("Settings", "UpdateTimeStamp");
    if (GetParam().stamped)
        EXPECT_NEAR(std::atol(stamp.c_str()), started, 3);
    else
        EXPECT_EQ(stamp, "");
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(VersionCase{"SameButCase", "v2_14_4", "v2_14_4", false},
                                           VersionCase{"Older", "V2_13_0", "V2_14_4", true},
                                           VersionCase{"None", nullptr, "V2_14_4", true}),
                         [](const ::testing::TestParamInfo<VersionCase>& info)
                         { return std::string(info.param.name); });

struct BoardCase
{
    const char* name;
    int boardType; // -1: no interface board answers
    const char* capabilities;
};

void PrintTo(const BoardCase& c, std::ostream* out)
{
    *out << c.name;
}

class HardwareTest : public ApplicationLoopTest, public ::testing::WithParamInterface<BoardCase>
{
};

TEST_P(HardwareTest, TenthTickRecordsTheBoardCapabilities)
{
    StartProcessor();
    MessageQueue<DataItem>* bus = m_processor->GetMessageQueue();
    const auto tenthTick = [](const std::vector<DataItem>& items)
    {
        for (const DataItem& item : StatusItems(items))
            if (HasField(item, eFieldStatusTime10s))
                return true;
        return false;
    };
    // The board reports its type every second, as the interface board does.
    bool reached = false;
    for (int second = 0; second < 30 && !reached; ++second)
    {
        if (GetParam().boardType >= 0)
        {
            DataItem report(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
            report.AddIntegerDataElement(eFieldBoardType, GetParam().boardType, true);
            bus->PublishData(std::move(report));
        }
        reached = m_recorder->WaitFor(tenthTick, milliseconds(1000));
    }
    ASSERT_TRUE(reached);
    const std::vector<DataItem> status = StatusItems(m_recorder->Items());
    ASSERT_GE(status.size(), 10U);
    EXPECT_TRUE(HasField(status[9], eFieldStatusTime10s));
    EXPECT_FALSE(HasField(status[8], eFieldStatusTime10s));
    StopProcessor();
    EXPECT_EQ(Stored("Hardware", "SupportsFastnetTest") + "," + Stored("Hardware", "SupportsExtendedAnalogue") + "," +
                  Stored("Hardware", "SupportsGyroData"),
              GetParam().capabilities);
}

INSTANTIATE_TEST_SUITE_P(Boards, HardwareTest,
                         ::testing::Values(BoardCase{"NoBoard", -1, "false,false,false"},
                                           BoardCase{"Type45", 45, "false,true,true"}),
                         [](const ::testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });
