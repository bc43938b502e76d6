#include "config/ConfigManagerImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "distribution/DistributionThread.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/N2kLogger.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/N2KMsg.h"
#include "n2k/N2KSender.h"
#include "support/BusCapture.h"
#include "support/CountingN2kMonitor.h"
#include "support/CountingSink.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Work = DistributionThread::eSlotWork;
using std::chrono::milliseconds;

// What the thread did, pass by pass, as one text per pass: "F" fast heading, "T" time sent,
// a task id in brackets ("[3]"), "S<ms>" a slot's sleep, "L1"/"L0" a full or filter reload
// of a sink and "M" the sinks' maintenance that closes the pass. A pass can be held at its
// end (Maintenance) until the test lets it go.
class Recorder
{
public:
    void Note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passes.back() += text;
    }

    // The end of a pass: waits while the pass is the one to hold at.
    void EndPass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_passes.back() += "M";
        m_passes.emplace_back();
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_holdAt != m_passes.size() - 1; });
    }

    void HoldAfter(size_t passes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAt = passes;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAt = 0;
        m_changed.notify_all();
    }
    // The finished passes once `passes` of them have ended (the thread then waits at the hold).
    std::vector<std::string> WaitForPasses(size_t passes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_passes.size() > passes; });
        return std::vector<std::string>(m_passes.begin(), m_passes.begin() + passes);
    }
    std::vector<std::string> Passes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_passes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_passes{std::string()};
    size_t m_holdAt = 0;
};

// A sink that records its reloads and its end-of-pass calls.
class RecordingSink : public CountingSink
{
public:
    explicit RecordingSink(Recorder& recorder, bool endsPass) : m_recorder(recorder), m_endsPass(endsPass) {}

    void LoadConfig(bool full) override
    {
        CountingSink::LoadConfig(full);
        if (m_endsPass)
            m_recorder.Note(full ? "L1" : "L0");
    }
    void Maintenance() override
    {
        CountingSink::Maintenance();
        if (m_endsPass)
            m_recorder.EndPass();
    }
    int Loads() const { return Calls(eLoadConfig); }
    int Passes() const { return Calls(eMaintenance); }

private:
    Recorder& m_recorder;
    bool m_endsPass;
};

class DistributionThreadTest : public ::testing::Test
{
protected:
    // A schedule on a steady clock that only the slots' sleeps move on; tasks take no time
    // unless the test says so. The UT second moves on at every read unless frozen.
    DistributionThread::Timing FakeTiming()
    {
        DistributionThread::Timing timing;
        timing.steadyNow = [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_now.load())); };
        timing.sleepFor = [this](std::chrono::steady_clock::duration duration)
        {
            m_recorder.Note("S" + std::to_string(std::chrono::duration_cast<milliseconds>(duration).count()));
            m_now += duration.count();
        };
        timing.utSeconds = [this] { return m_freezeSeconds ? int64_t{1000} : int64_t{1000} + m_secondReads++; };
        timing.passTime = [] { return int32_t{43200000}; };
        timing.onWork = [this](Work work, uint32_t task)
        {
            if (work == Work::FastHeading)
                m_recorder.Note("F");
            else if (work == Work::TimeSend)
                m_recorder.Note("T");
            else
                m_recorder.Note("[" + std::to_string(task) + "]");
            if (m_onTask && work == Work::Task)
                m_onTask(task);
        };
        return timing;
    }

    std::unique_ptr<DistributionThread> Make()
    {
        return std::make_unique<DistributionThread>(m_config, m_store, m_expeditionSender,
                                                    std::list<ISendData*>{&m_first, &m_second}, nullptr,
                                                    FakeTiming());
    }

    // The slots of a pass text: what each slot did, its sleep left out.
    static std::vector<std::string> Slots(const std::string& pass)
    {
        std::vector<std::string> slots(1);
        for (size_t i = 0; i < pass.size(); ++i)
        {
            if (pass[i] == 'S')
            {
                while (i + 1 < pass.size() && std::isdigit(static_cast<unsigned char>(pass[i + 1])))
                    ++i;
                slots.emplace_back();
            }
            else
                slots.back() += pass[i];
        }
        return slots;
    }

    static std::string TasksOf(const std::string& pass)
    {
        std::string tasks;
        for (size_t open = pass.find('['); open != std::string::npos; open = pass.find('[', open + 1))
            tasks += pass.substr(open, pass.find(']', open) - open + 1);
        return tasks;
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    FakeDataStore m_store;
    ExpeditionLoggerImplementation m_expeditionLogger{*m_bus.Bus()};
    ExpeditionSender m_expeditionSender{nullptr, m_config, nullptr, m_expeditionLogger};
    Recorder m_recorder;
    RecordingSink m_first{m_recorder, false};
    RecordingSink m_second{m_recorder, true};
    std::atomic<std::chrono::steady_clock::duration::rep> m_now{0};
    std::atomic<int64_t> m_secondReads{0};
    bool m_freezeSeconds = false;
    std::function<void(uint32_t)> m_onTask;
    DistributionThread* m_onTaskThread = nullptr;
};

const std::string cAllTasks = "[0][8][2][3][9][5][4][6][7][10][11][12][13]";
const std::string cEveryPass = "[0][8][2][5][11][13]";
const std::string cEvenPasses = "[0][8][2][3][5][11][13]";

TEST_F(DistributionThreadTest, TheScheduleTable)
{
    std::list<taskList_t> tasks;
    ASSERT_TRUE(ThreadPriority::BuildDistributionTaskList(tasks));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 4}, {8, 4}, {2, 4}, {3, 2}, {9, 1}, {5, 4}, {4, 1}, {6, 1}, {7, 1}, {10, 1}, {11, 4}, {12, 1}, {13, 4}};
    ASSERT_EQ(tasks.size(), expected.size());
    size_t i = 0;
    for (const taskList_t& entry : tasks)
    {
        EXPECT_EQ(entry.taskId, expected[i].first) << i;
        EXPECT_EQ(entry.rate, expected[i].second) << i;
        ++i;
    }
}

// Pass 0 runs all 13 tasks, pass 1 the rate-4 ones, pass 2 adds GNSS, pass 4 all again; the
// same across the wrap of the 8-bit pass counter, started just before it.
TEST_F(DistributionThreadTest, RatesFollowThePassCounterAcrossItsWrap)
{
    const struct
    {
        uint8_t start;
        std::vector<std::string> tasks;
    } cases[] = {
        {0, {cAllTasks, cEveryPass, cEvenPasses, cEveryPass, cAllTasks, cEveryPass}},
        {252, {cAllTasks, cEveryPass, cEvenPasses, cEveryPass, cAllTasks, cEveryPass}},
        {254, {cEvenPasses, cEveryPass, cAllTasks, cEveryPass, cEvenPasses, cEveryPass}},
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        RecordingSink sink(recorder, true);
        m_recorder.Release();
        auto timing = FakeTiming();
        timing.onWork = [&](Work work, uint32_t task)
        {
            if (work == Work::Task)
                recorder.Note("[" + std::to_string(task) + "]");
        };
        DistributionThread thread(m_config, m_store, m_expeditionSender, {&sink}, nullptr, timing);
        thread.SetPassCounter(c.start);
        recorder.HoldAfter(c.tasks.size());
        ASSERT_TRUE(thread.StartThread());
        const std::vector<std::string> passes = recorder.WaitForPasses(c.tasks.size());
        EXPECT_EQ(thread.GetPassCounter(), static_cast<uint8_t>(c.start + c.tasks.size()));
        recorder.Release();
        thread.StopThread();
        for (size_t i = 0; i < c.tasks.size(); ++i)
            EXPECT_EQ(TasksOf(passes[i]), c.tasks[i]) << "start " << int(c.start) << " pass " << i;
    }
}

TEST_F(DistributionThreadTest, CanSendByRate)
{
    auto thread = Make();
    const struct
    {
        uint8_t counter;
        bool high, medium, low;
    } cases[] = {{0, true, true, true},   {1, true, false, false}, {2, true, true, false},
                 {3, true, false, false}, {4, true, true, true},   {255, true, false, false}};
    for (const auto& c : cases)
    {
        thread->SetPassCounter(c.counter);
        EXPECT_EQ(thread->CanSend(ePriorityHigh), c.high) << int(c.counter);
        EXPECT_EQ(thread->CanSend(ePriorityMedium), c.medium) << int(c.counter);
        EXPECT_EQ(thread->CanSend(ePriorityLow), c.low) << int(c.counter);
        EXPECT_FALSE(thread->CanSend(static_cast<ePriority>(3))) << int(c.counter);
        EXPECT_FALSE(thread->CanSend(static_cast<ePriority>(0))) << int(c.counter);
    }
}

// 13 slots of 25 ms; the fast heading in every second slot (alternating from pass to pass),
// the time check in every slot; the end-of-pass work after the last slot.
TEST_F(DistributionThreadTest, SlotsFastHeadingAndTimeCheck)
{
    auto thread = Make();
    m_recorder.HoldAfter(2);
    ASSERT_TRUE(thread->StartThread());
    const std::vector<std::string> passes = m_recorder.WaitForPasses(2);
    m_recorder.Release();
    thread->StopThread();

    int slot = 0;
    for (size_t pass = 0; pass < passes.size(); ++pass)
    {
        std::vector<std::string> slots = Slots(passes[pass]);
        ASSERT_EQ(slots.size(), 14u) << passes[pass]; // 13 slots and the end of the pass
        EXPECT_EQ(slots.back(), "M");
        for (size_t i = 0; i < 13; ++i)
        {
            ++slot;
            const std::string& work = slots[i];
            EXPECT_EQ(work.find('F') != std::string::npos, slot % 2 == 0) << pass << ":" << i << " " << work;
            EXPECT_NE(work.find('T'), std::string::npos) << pass << ":" << i << " " << work;
        }
        // Each slot sleeps out the rest of its 25 ms.
        for (size_t at = passes[pass].find('S'); at != std::string::npos; at = passes[pass].find('S', at + 1))
            EXPECT_EQ(passes[pass].substr(at, 3), "S25");
    }
    EXPECT_EQ(m_first.Passes(), m_second.Passes());
}

TEST_F(DistributionThreadTest, TheTimeGoesOutOncePerUTSecond)
{
    m_freezeSeconds = true;
    auto thread = Make();
    m_recorder.HoldAfter(2);
    ASSERT_TRUE(thread->StartThread());
    const std::vector<std::string> passes = m_recorder.WaitForPasses(2);
    m_recorder.Release();
    thread->StopThread();
    EXPECT_NE(Slots(passes[0])[0].find('T'), std::string::npos); // the first slot
    EXPECT_EQ(std::count(passes[0].begin(), passes[0].end(), 'T') + std::count(passes[1].begin(), passes[1].end(), 'T'),
              1);
}

// A task that overruns its slot leaves no sleep; the next slot is not shortened to make up.
TEST_F(DistributionThreadTest, AnOverrunIsNotMadeUp)
{
    m_onTask = [this](uint32_t task)
    {
        if (task == eTaskHeading)
            m_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(milliseconds(40)).count();
        if (task == eTaskDepth)
            m_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(milliseconds(10)).count();
    };
    auto thread = Make();
    m_recorder.HoldAfter(1);
    ASSERT_TRUE(thread->StartThread());
    const std::string pass = m_recorder.WaitForPasses(1)[0];
    m_recorder.Release();
    thread->StopThread();
    const std::string expectedSleeps = "S25S25S25S25S15S25S25S25S25S25S25S25";
    std::string sleeps;
    for (size_t at = pass.find('S'); at != std::string::npos; at = pass.find('S', at + 1))
        sleeps += pass.substr(at, pass.find_first_not_of("0123456789", at + 1) - at);
    EXPECT_EQ(sleeps, expectedSleeps) << pass;
}

// A stop in the middle of a pass: the task that runs finishes, no later slot starts, and the
// end-of-pass work (hints, every sink's maintenance) runs once.
TEST_F(DistributionThreadTest, AStopEndsThePassAtTheNextSlotWithItsEndWorkOnce)
{
    std::unique_ptr<DistributionThread> thread;
    std::atomic<bool> stopping{false};
    m_onTask = [&](uint32_t task)
    {
        if (task == eTaskDepth && m_second.Passes() == 1)
        {
            thread->SetConfigurationReload("Networking");
            stopping = true;
            while (thread->IsRunning())
                std::this_thread::yield();
        }
    };
    thread = Make();
    ASSERT_TRUE(thread->StartThread());
    while (!stopping.load())
        std::this_thread::yield();
    thread->StopThread();

    const std::vector<std::string> passes = m_recorder.Passes();
    ASSERT_EQ(passes.size(), 3u); // two passes and the empty record after the last
    EXPECT_EQ(TasksOf(passes[1]), "[0][8][2][5]");
    // The slot of the depth task still ends by the clock; then the hint and the maintenance.
    EXPECT_EQ(passes[1].substr(passes[1].find("[5]")), "[5]L1M");
    EXPECT_EQ(m_first.Passes(), 2);
    EXPECT_EQ(m_second.Passes(), 2);
    EXPECT_EQ(thread->GetPassCounter(), 2);
}

// Every hint that arrives during a pass is acted on after it, in order, compared case-blind;
// hints that concern no sink change nothing.
TEST_F(DistributionThreadTest, HintsOfAPassAreAllActedOnAfterItInOrder)
{
    m_onTask = [&](uint32_t task)
    {
        if (task == eTaskWind && m_second.Passes() == 0)
            for (const char* hint : {"nmeafilter", "Damping", "RELOADALL", "GPS", "NmeaFilter"})
                m_onTaskThread->SetConfigurationReload(hint);
    };
    auto thread = Make();
    m_onTaskThread = thread.get();
    const int loadsAtStart = m_second.Loads();
    m_recorder.HoldAfter(2);
    ASSERT_TRUE(thread->StartThread());
    const std::vector<std::string> passes = m_recorder.WaitForPasses(2);
    m_recorder.Release();
    thread->StopThread();
    EXPECT_EQ(loadsAtStart, 1); // the construction's full load
    EXPECT_EQ(passes[0].substr(passes[0].rfind(']') + 1), "S25L0L1L0M");
    EXPECT_EQ(passes[1].find('L'), std::string::npos);
    EXPECT_EQ(m_first.Loads(), 4);
}

TEST_F(DistributionThreadTest, HintsWithoutTheThread)
{
    auto thread = Make();
    const struct
    {
        std::vector<std::string> hints;
        std::string loads;
    } cases[] = {
        {{"reloadall"}, "L1"},
        {{"NETWORKING"}, "L1"},
        {{"nmeaFilter"}, "L0"},
        {{"Damping", "Settings", "", "ReloadAllX"}, ""},
        {{"ReloadAll", "ReloadAll"}, "L1L1"},
        {{"NmeaFilter", "Networking"}, "L0L1"},
    };
    for (const auto& c : cases)
    {
        for (const std::string& hint : c.hints)
            thread->SetConfigurationReload(hint);
        const std::string before = m_recorder.Passes().back();
        thread->ReloadConfigurationData();
        EXPECT_EQ(m_recorder.Passes().back().substr(before.size()), c.loads);
        thread->ReloadConfigurationData(); // acted on once
        EXPECT_EQ(m_recorder.Passes().back().substr(before.size()), c.loads);
    }
}

// A flood of hints while no pass ends is bounded: the rest is dropped with one line.
TEST_F(DistributionThreadTest, WaitingHintsAreBounded)
{
    EventLogWatch log;
    auto thread = Make();
    for (size_t i = 0; i < DistributionThread::cMaxPendingHints + 10; ++i)
        thread->SetConfigurationReload("ReloadAll");
    thread->ReloadConfigurationData();
    EXPECT_EQ(m_first.Loads(), 1 + static_cast<int>(DistributionThread::cMaxPendingHints));
    EXPECT_EQ(log.Count("Distribution reload hint ReloadAll dropped"), 1);
    EventLogger::ClearRateLimited();
}

TEST_F(DistributionThreadTest, AnEmptySinkListIsLoggedAndTheTasksRunAnyway)
{
    EventLogWatch log;
    std::atomic<int> tasks{0};
    auto timing = FakeTiming();
    timing.onWork = [&](Work work, uint32_t) { tasks += work == Work::Task; };
    DistributionThread thread(m_config, m_store, m_expeditionSender, {}, nullptr, timing);
    ASSERT_TRUE(thread.StartThread());
    while (tasks.load() < 13)
        std::this_thread::yield();
    thread.StopThread();
    EXPECT_TRUE(log.Contains("No Senders are Configured"));
}

// Compass-swing requests reach the NMEA 2000 sink while the thread exists, only of the
// compass-swing kind; the instance is cleared before anything of the thread goes, so a
// request during or after the destruction finds nothing to call.
TEST_F(DistributionThreadTest, CompassSwingRequestsGoToTheNMEA2000SinkWhileTheThreadExists)
{
    CountingN2kMonitor monitor;
    BAndGCompassCalibration tracker(m_bus.Bus());
    N2KSender n2k(&tracker, m_config, nullptr, monitor);
    DistributionThread::SendCalibrationRequest(eCalibrationCompassSwing, "start", 35);
    EXPECT_EQ(monitor.Count(), 0);

    auto thread = std::make_unique<DistributionThread>(m_config, m_store, m_expeditionSender,
                                                       std::list<ISendData*>{&m_second}, nullptr, FakeTiming(), &n2k);
    DistributionThread::SendCalibrationRequest(static_cast<eCalibrationRequest>(1), "start", 35);
    EXPECT_EQ(monitor.Count(), 0);
    DistributionThread::SendCalibrationRequest(eCalibrationCompassSwing, "start", 35);
    ASSERT_EQ(monitor.Count(), 1);
    EXPECT_EQ(monitor.Last().PGN, 130850U);
    EXPECT_EQ(monitor.Last().Data[2], 35);

    std::atomic<bool> done{false};
    std::thread caller(
        [&]
        {
            while (!done.load())
                DistributionThread::SendCalibrationRequest(eCalibrationCompassSwing, "stop", 35);
        });
    thread.reset();
    const int afterDestruction = monitor.Count();
    done = true;
    caller.join();
    EXPECT_EQ(monitor.Count(), afterDestruction);
}
} // namespace
