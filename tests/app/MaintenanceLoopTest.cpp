// The maintenance loop's schedule with fake duties and a fake beat: each wait moves a
// test clock on by one second, so a minute of ticks takes no real time.

#include "app/MaintenanceDuties.h"
#include "app/MaintenanceLoop.h"
#include "app/TickSource.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "support/EventLogWatch.h"

#include "support/UtcMs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
// TestClock takes no argument, so the time it returns lives outside the fixture. FakeTicks moves
// it on and SetUp sets it afresh for each test.
std::atomic<int64_t> g_nowMs{0};
int64_t TestClock()
{
    return g_nowMs.load();
}

// Runs a given number of ticks; each wait is one second of the test clock.
class FakeTicks : public TickSource
{
public:
    explicit FakeTicks(int ticks) : m_left(ticks) {}
    bool Running() override { return m_left > 0; }
    void WaitForTick() override
    {
        // Counted down in the wait, so Running() is already false while the last tick's duties
        // run. Those duties are still expected: RunTicks(60) wants tick 60 complete.
        --m_left;
        g_nowMs += 1000;
    }

private:
    int m_left;
};

// Writes every duty into a journal, one entry per call, with the tick it came in.
class JournalDuties : public MaintenanceDuties
{
public:
    struct Entry
    {
        int tick;
        std::string duty;
        bool operator==(const Entry& other) const { return tick == other.tick && duty == other.duty; }
    };

    void BeginMaintenance() override
    {
        Note("begin");
        // EndMaintenance dereferences this watch, so the loop has to call BeginMaintenance first,
        // even for a run without ticks.
        m_log = std::make_unique<EventLogWatch>();
    }
    void SendTimeStamp() override { Note("stamp"); }
    void LinkMaintenance() override { Note("link"); }
    void UpdateDisplay(int uptime) override { Note("display " + std::to_string(uptime)); }
    void SecondDuties() override
    {
        // Noted before the throw, so the journal still shows the duty that failed.
        Note("second");
        if (m_throwOnTick == Tick())
            throw std::runtime_error("relay builder gone");
    }
    void RecordStatistics(DataItem& statistics, int uptime) override
    {
        Note("statistics " + std::to_string(uptime));
        // Gives the item a field that shows up in its publish entry, which ties the item filled
        // here to the one handed to Publish.
        statistics.AddIntegerDataElement(eFieldUptime, uptime, true);
    }
    void WriteQueue() override { Note("queue"); }
    void DayChanged() override { Note("day"); }
    void TenSecondDuties() override { Note("ten"); }
    void MinuteDuties() override { Note("minute"); }
    void Publish(DataItem&& item) override
    {
        std::string fields;
        // The field ids go into the entry in element order, each with a leading space, so a test
        // can check an item's content and its place in the tick by one string. They are read
        // before the item is moved away below.
        for (const auto& element : item.m_elements)
            fields += " " + std::to_string(element->m_fieldId);
        Note("publish " + std::to_string(item.m_sender) + fields);
        m_published.push_back(std::move(item));
    }
    void EndMaintenance() override
    {
        Note("end");
        // Asked at this very moment, because a look at the log after Run() could not tell whether
        // the stop line came before or after this duty.
        m_shutDownLoggedFirst = m_log->Contains("Shutting down O+Z OZPX");
    }

    // The ticks on which the duty ran.
    std::vector<int> TicksOf(const std::string& duty) const
    {
        // The whole entry must match, so a duty with a number needs it too ("display 1"). A duty
        // run twice in one tick gives that tick twice, so comparing with an exact list also
        // catches repeats.
        std::vector<int> ticks;
        for (const Entry& entry : m_journal)
            if (entry.duty == duty)
                ticks.push_back(entry.tick);
        return ticks;
    }
    std::vector<std::string> DutiesOf(int tick) const
    {
        std::vector<std::string> duties;
        for (const Entry& entry : m_journal)
            if (entry.tick == tick)
                duties.push_back(entry.duty);
        return duties;
    }

    // Set only while RunTicks runs its loop; without it, entries are noted under tick 0.
    MaintenanceLoop* m_loop = nullptr;
    // Ticks count from 0, so -1 matches none and nothing throws.
    int m_throwOnTick = -1;
    std::vector<Entry> m_journal;
    std::vector<DataItem> m_published;
    std::unique_ptr<EventLogWatch> m_log;
    bool m_shutDownLoggedFirst = false;

private:
    int Tick() const { return m_loop != nullptr ? m_loop->Ticks() : 0; }
    void Note(const std::string& duty) { m_journal.push_back({Tick(), duty}); }
};

// Includes last only if a step lands on it: Every(1, 4, 120) gives 1, 5, 9 and so on up to 117.
// The step must be above 0, or the loop would not end.
std::vector<int> Every(int first, int step, int last)
{
    std::vector<int> ticks;
    for (int tick = first; tick <= last; tick += step)
        ticks.push_back(tick);
    return ticks;
}

class MaintenanceLoopSchedule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nowMs = UtcMs(2024, 3, 5, 10, 0, 0);
        TimeUtility::SetClockForTesting(&TestClock);
        // The event log skips a line equal to the one before: the last test ended with the stop line.
        EventLogger::LogEvent("Maintenance loop test %s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // The clock is set for the whole process, so it must not stay on the test's time for the tests
    // that follow.
    void TearDown() override { TimeUtility::SetClockForTesting(nullptr); }

    void RunTicks(int ticks)
    {
        FakeTicks beat(ticks);
        MaintenanceLoop loop(m_duties, beat);
        // The loop is a local object and the duties outlive it, so the pointer is cleared again
        // before returning.
        m_duties.m_loop = &loop;
        loop.Run();
        m_duties.m_loop = nullptr;
    }

    JournalDuties m_duties;
};
} // namespace

TEST_F(MaintenanceLoopSchedule, EachDutyOnItsTicks)
{
    RunTicks(120);
    EXPECT_EQ(m_duties.TicksOf("stamp"), Every(1, 4, 120));
    EXPECT_EQ(m_duties.TicksOf("link"), Every(1, 1, 120));
    EXPECT_EQ(m_duties.TicksOf("second"), Every(1, 1, 120));
    EXPECT_EQ(m_duties.TicksOf("queue"), Every(1, 1, 120));
    EXPECT_EQ(m_duties.TicksOf("ten"), Every(10, 10, 120));
    EXPECT_EQ(m_duties.TicksOf("minute"), (std::vector<int>{60, 120}));
    // The first tick finds a new day; the clock stays inside it afterwards.
    EXPECT_EQ(m_duties.TicksOf("day"), std::vector<int>{1});
    EXPECT_EQ(m_duties.TicksOf("begin"), std::vector<int>{0});
    // The end is noted under the last tick's number: stopping does not count a further tick.
    EXPECT_EQ(m_duties.TicksOf("end"), std::vector<int>{120});
}

TEST_F(MaintenanceLoopSchedule, OneTickRunsItsDutiesInOrder)
{
    // Sixty is the first tick on which the one-second, ten-second and minute duties all fall
    // together.
    RunTicks(60);
    const std::string status = "publish " + std::to_string(eSenderTimeStamp);
    const std::string statistics = "publish " + std::to_string(eSenderOZProcessor) + " " + std::to_string(eFieldUptime);
    const std::string s1 = std::to_string(eFieldStatusTime1s);
    const std::string s10 = std::to_string(eFieldStatusTime10s);
    const std::string s60 = std::to_string(eFieldStatusTime60s);
    // The first tick has no display update, and its statistics carry uptime 0.
    EXPECT_EQ(m_duties.DutiesOf(1), (std::vector<std::string>{"stamp", "link", "second", "statistics 0", "queue", "day",
                                                              status + " " + s1, statistics}));
    // The display and the statistics get the uptime of the tick before.
    EXPECT_EQ(m_duties.DutiesOf(2), (std::vector<std::string>{"link", "display 1", "second", "statistics 1", "queue",
                                                              status + " " + s1, statistics}));
    EXPECT_EQ(m_duties.DutiesOf(10), (std::vector<std::string>{"link", "display 9", "second", "statistics 9", "queue",
                                                               "ten", status + " " + s1 + " " + s10, statistics}));
    EXPECT_EQ(m_duties.DutiesOf(60),
              (std::vector<std::string>{"link", "display 59", "second", "statistics 59", "queue", "ten", "minute",
                                        status + " " + s1 + " " + s10 + " " + s60, statistics, "end"}));
}

TEST_F(MaintenanceLoopSchedule, StatusTimesAreTheTickTimeAndAge)
{
    const int64_t start = g_nowMs.load();
    RunTicks(10);
    ASSERT_EQ(m_duties.m_published.size(), 20u);
    // Each tick publishes two items, the status times and then the statistics, so tick 10's status
    // is at index 2 * 9 = 18. It holds the 1 s and 10 s times.
    const DataItem& tenth = m_duties.m_published[18];
    ASSERT_EQ(tenth.m_elements.size(), 2u);
    for (const auto& element : tenth.m_elements)
    {
        // The wait comes before a tick's duties, so tick 10 sees ten steps of 1000 ms. Both fields
        // carry that same time.
        EXPECT_EQ(element->m_raw, start + 10000);
        EXPECT_TRUE(element->m_ages);
    }
}

TEST_F(MaintenanceLoopSchedule, TheDayChangeAtMidnightIsSeenOnce)
{
    // Replaces the 10:00:00 from SetUp. The first tick reports a day change as it does in any run,
    // and the third wait reaches midnight, hence ticks 1 and 3.
    g_nowMs = UtcMs(2024, 3, 5, 23, 59, 57);
    RunTicks(6);  // ticks at 23:59:58, 23:59:59, 00:00:00 ...
    EXPECT_EQ(m_duties.TicksOf("day"), (std::vector<int>{1, 3}));
}

TEST_F(MaintenanceLoopSchedule, ADutyThatThrowsEndsOnlyItsTick)
{
    m_duties.m_throwOnTick = 2;
    EventLogWatch log;
    RunTicks(3);
    EXPECT_EQ(log.Count("Exception caught in System Maintenance thread relay builder gone"), 1);
    // The rest of the tick is dropped: no statistics, queue or publishing after the throw. The
    // queue running again on tick 3 shows that the loop itself goes on.
    EXPECT_EQ(m_duties.DutiesOf(2), (std::vector<std::string>{"link", "display 1", "second"}));
    EXPECT_EQ(m_duties.TicksOf("queue"), (std::vector<int>{1, 3}));
}

TEST_F(MaintenanceLoopSchedule, TheStopIsLoggedBeforeTheLastDuty)
{
    EventLogWatch log;
    // With no ticks at all the loop still begins and ends its duties, both under tick 0, and runs
    // nothing in between.
    RunTicks(0);
    EXPECT_EQ(m_duties.TicksOf("begin"), std::vector<int>{0});
    EXPECT_EQ(m_duties.TicksOf("end"), std::vector<int>{0});
    EXPECT_TRUE(m_duties.TicksOf("link").empty());
    EXPECT_TRUE(m_duties.m_shutDownLoggedFirst);
    EXPECT_EQ(log.Count("Shutting down O+Z OZPX"), 1);
}
