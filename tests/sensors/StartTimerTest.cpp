#include "sensors/StartTimer.h"

#include "config/ConfigManagerImplementation.h"
#include "core/EventLogger.h"
#include "core/FieldIds.h"
#include "core/TimeUtility.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
constexpr int64_t cStart = 1710072000000;  // 2024-03-10 12:00:00 UTC
std::atomic<int64_t> g_now{cStart};
int64_t FakeClock()
{
    return g_now.load();
}
// The steps the system clock was set by: the steady clock runs as the system clock does
// apart from them.
std::atomic<int64_t> g_clockSet{0};
int64_t FakeSteadyClock()
{
    return g_now.load() - g_clockSet.load();
}

class StartTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cStart;
        g_clockSet = 0;
        TimeUtility::SetClockForTesting(&FakeClock);
        TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
    }
    void TearDown() override
    {
        m_timer.reset();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }
    StartTimer& Build()
    {
        m_timer = std::make_unique<StartTimer>(m_config, m_bus.Bus());
        return *m_timer;
    }
    // The packed value at start + ms, plus any steps the clock was set by (it must be running).
    int ValueAt(int64_t ms)
    {
        g_now = cStart + ms + g_clockSet.load();
        int packed = -1;
        EXPECT_TRUE(m_timer->TimerValue(packed));
        return packed;
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    std::unique_ptr<StartTimer> m_timer;
};

TEST_F(StartTimerTest, LengthComesFromTheConfiguredMinutes)
{
    EXPECT_EQ(Build().GetLengthSeconds(), 300);  // missing
    m_config.InsertValue("Settings", "TimerStartValue", "0");
    EXPECT_EQ(Build().GetLengthSeconds(), 300);
    m_config.InsertValue("Settings", "TimerStartValue", "10");
    m_timer->LoadConfig();
    EXPECT_EQ(m_timer->GetLengthSeconds(), 600);
    m_config.InsertValue("Settings", "TimerStartValue", "-3");
    m_timer->LoadConfig();
    EXPECT_EQ(m_timer->GetLengthSeconds(), 300);
}

// The stored minutes are decimal whatever their leading zeros: no octal, no hexadecimal.
TEST_F(StartTimerTest, StoredMinutesAreReadInDecimal)
{
    const struct
    {
        const char* stored;
        int seconds;
    } cases[] = {{"012", 720}, {"08", 480}, {"0010", 600}, {" 07 ", 420}, {"0x10", 300}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        m_config.InsertValue("Settings", "TimerStartValue", c.stored);
        EXPECT_EQ(Build().GetLengthSeconds(), c.seconds);
        EXPECT_FALSE(log.Contains("refused")) << log.NewText();
    }
}

// A stored length the timer cannot use gives the default, and the line says what is used.
TEST_F(StartTimerTest, AStoredLengthThatCannotBeUsedGivesTheDefaultAndSaysSo)
{
    const struct
    {
        const char* stored;
        const char* line; // nullptr: none
    } cases[] = {
        {"12 knots", "Setting Settings / TimerStartValue: \"12 knots\" is not a whole number: using 5 minutes"},
        {"1.5", "Setting Settings / TimerStartValue: \"1.5\" is not a whole number: using 5 minutes"},
        {"99999999999", "Start timer length of 5999999999940 s refused"},
        {"-99999999999", nullptr},
        {"0", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        m_config.InsertValue("Settings", "TimerStartValue", c.stored);
        EXPECT_EQ(Build().GetLengthSeconds(), 300);
        if (c.line != nullptr)
            EXPECT_EQ(log.Count(c.line), 1);
        else
            EXPECT_FALSE(log.Contains("TimerStartValue") || log.Contains("refused"));
        EXPECT_FALSE(log.Contains("using 0"));
    }
}

// The packed value carries a countdown of up to 16383:59:59; a longer length would show as
// that. It is refused with a line from the stored minutes (at the start and on a restore)
// and from a set (a display's, the start gun's), and the timer keeps the length it had; a
// length at the limit counts down from itself, shown whole.
TEST_F(StartTimerTest, ALengthThePackedValueCannotCarryIsRefusedWhereverItComesFrom)
{
    EventLogWatch log;
    constexpr int32_t cLimit = static_cast<int32_t>(StartTimer::cMaxPackedSeconds);
    const struct
    {
        const char* stored; // minutes
        int32_t length;     // at the start and after a restore
    } stored[] = {
        {"983039", 983039 * 60}, // 16383:59:00
        {"983040", 300},         // 16384:00:00: the default
        {"35791394", 300},       // the most minutes whose seconds fit 32 bits
    };
    for (const auto& c : stored)
    {
        m_config.InsertValue("Settings", "TimerStartValue", c.stored);
        EXPECT_EQ(Build().GetLengthSeconds(), c.length) << c.stored;
        m_config.InsertValue("Settings", "TimerStartValue", "7");
        m_timer->LoadConfig();
        m_config.InsertValue("Settings", "TimerStartValue", c.stored);
        m_timer->LoadConfig();
        EXPECT_EQ(m_timer->GetLengthSeconds(), c.length) << c.stored << " restored";
    }
    EXPECT_GE(log.Count("Start timer length of 58982400 s refused: the timer shows no more than 16383:59:59"), 1);

    RecordingDatabase database;
    m_timer = std::make_unique<StartTimer>(m_config, m_bus.Bus(), &database);
    const struct
    {
        int32_t seconds;
        bool taken;
    } sets[] = {{cLimit, true}, {cLimit + 1, false}, {INT32_MAX, false}, {600, true}, {cLimit + 60, false}};
    int32_t length = m_timer->GetLengthSeconds();
    for (const auto& c : sets)
    {
        const size_t queued = database.Updates().size();
        EXPECT_EQ(m_timer->SetLengthSeconds(c.seconds), c.taken) << c.seconds;
        if (c.taken)
            length = c.seconds;
        EXPECT_EQ(m_timer->GetLengthSeconds(), length) << c.seconds;
        EXPECT_EQ(database.Updates().size(), queued + (c.taken ? 1U : 0U)) << c.seconds;
    }
    m_timer->SetLengthSeconds(cLimit);
    m_timer->Start();
    EXPECT_EQ(StartTimer::PackedSeconds(ValueAt(0)), cLimit);
    EXPECT_EQ(StartTimer::PackedSeconds(ValueAt(1000)), cLimit - 1);
}

TEST_F(StartTimerTest, CountsDownThenUpAndPublishesEachValue)
{
    Build();
    int packed = 12345;
    EXPECT_FALSE(m_timer->TimerValue(packed));
    EXPECT_EQ(packed, 12345);
    EXPECT_TRUE(m_bus.Wait().empty());

    StartTimer::StartTimerCountdown();
    const struct
    {
        int64_t ms;
        int packed;
    } cases[] = {
        {900, 0x01000500},       // 5:00 to go
        {1000, 0x0100043B},      // 4:59
        {299500, 0x01000001},    // 0:01
        {300000, 0},             // the start
        {300999, 0},
        {301200, 1},             // 1 s after
        {300000 + 3723000, 0x00010203},  // 1 h 2 min 3 s after
    };
    std::vector<double> expected;
    for (const auto& c : cases)
    {
        EXPECT_EQ(ValueAt(c.ms), c.packed) << c.ms;
        expected.push_back(c.packed);
    }
    std::vector<DataItem> items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldRaceStartTimer), expected);
    for (const DataItem& item : items)
        EXPECT_EQ(item.GetSenderPair(), 0x0F00);
}

// The clock set while the countdown runs (from GNSS time, by hand): the countdown goes on
// by the time that passed, and so does the count after the start.
TEST_F(StartTimerTest, ASetOfTheClockIsNoTimeThatPassed)
{
    struct Case
    {
        const char* what;
        int64_t stepMs;
    };
    const Case cases[] = {
        {"none", 0}, {"10 min back", -600000}, {"1 h forward", 3600000}, {"0.6 s back", -600}, {"2 days forward", 172800000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_now = cStart;
        g_clockSet = 0;
        Build().Start();
        EXPECT_EQ(ValueAt(60000), 0x01000400);  // 4:00 to go
        g_now += c.stepMs;
        g_clockSet += c.stepMs;
        EXPECT_EQ(ValueAt(60000), 0x01000400);  // the moment of the step
        EXPECT_EQ(ValueAt(70000), 0x01000332);  // 3:50
        EXPECT_TRUE(m_timer->IsPrestart());
        EXPECT_EQ(ValueAt(300000), 0);          // the start
        EXPECT_EQ(ValueAt(309000), 9);
        EXPECT_TRUE(m_timer->IsPrestart());
        EXPECT_EQ(ValueAt(310000), 10);
        EXPECT_FALSE(m_timer->IsPrestart());
        // Stopped and resumed across a second step: still from the one start.
        m_timer->SetRunning(false);
        g_now -= c.stepMs;
        g_clockSet -= c.stepMs;
        m_timer->SetRunning(true);
        EXPECT_EQ(ValueAt(420000), 0x00000200);  // 2:00 after
    }
}

// The steady clock counts from the machine's boot: a timer never started is not a
// countdown started at its beginning.
TEST_F(StartTimerTest, BeforeAnyStartTheStartIsLongPast)
{
    g_clockSet = cStart - 30000;  // 30 s after the boot
    Build();
    EXPECT_FALSE(m_timer->IsPrestart());
    m_timer->SetRunning(true);
    int packed = 0;
    ASSERT_TRUE(m_timer->TimerValue(packed));
    EXPECT_EQ(packed, StartTimer::Pack(INT32_MIN));  // held at the longest time past
}

// The hour byte holds up to 255 h; the hours above it go to bits 25-30, never into the
// counting-down bit 24 nor dropped, and the magnitude reads back whole.
TEST(StartTimerPack, HoursBeyondTheHourByteKeepTheirFlagAndReadBackWhole)
{
    const struct
    {
        int32_t remaining;
        int32_t packed;
        int64_t seconds;
    } cases[] = {
        {0, 0, 0},
        {59, 0x0100003B, 59},
        {-86399, 0x00173B3B, 86399},
        {86400, 0x01180000, 86400},
        {-180000, 0x00320000, 180000},                      // 50 h after the start
        {921599, 0x01FF3B3B, 921599},                       // 255:59:59, the hour byte full
        {-921600, 0x02000000, 921600},                      // 256 h after: counting up still
        {921600, 0x03000000, 921600},                       // 256 h ahead
        {-1080000, (1 << 25) | (44 << 16), 1080000},        // 300 h after
        {INT32_MAX, 0x7FFF3B3B, StartTimer::cMaxPackedSeconds},  // held at the largest
        {INT32_MIN, 0x7EFF3B3B, StartTimer::cMaxPackedSeconds},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(StartTimer::Pack(c.remaining), c.packed) << c.remaining;
        EXPECT_EQ(StartTimer::PackedSeconds(StartTimer::Pack(c.remaining)), c.seconds) << c.remaining;
    }
}

TEST_F(StartTimerTest, StopResumeToggleAndRestart)
{
    Build();
    StartTimer::StartTimerCountdown();
    EXPECT_TRUE(m_timer->IsPrestart());
    EXPECT_EQ(ValueAt(10000), 0x01000432);  // 4:50
    m_timer->SetRunning(false);
    int packed = -1;
    EXPECT_FALSE(m_timer->TimerValue(packed));
    m_timer->ToggleRunning();  // resumes from the old start time
    EXPECT_EQ(ValueAt(20000), 0x01000428);  // 4:40
    // A new length applies at once; a second start restarts from the full length.
    m_timer->SetLengthSeconds(600);
    EXPECT_EQ(ValueAt(20000), 0x01000928);  // 9:40
    g_now = cStart + 30000;
    StartTimer::StartTimerCountdown();
    EXPECT_EQ(ValueAt(30000), 0x01000A00);  // 10:00
    g_now = cStart + 30000 + 609000;
    EXPECT_TRUE(m_timer->IsPrestart());  // 9 s after the start
    g_now = cStart + 30000 + 610000;
    EXPECT_FALSE(m_timer->IsPrestart());
}

TEST_F(StartTimerTest, TheInstanceGoesWithTheTimer)
{
    Build();
    EXPECT_TRUE(StartTimer::s_Instance.Is(m_timer.get()));
    m_timer.reset();
    EXPECT_TRUE(StartTimer::s_Instance.Is(nullptr));
    StartTimer::StartTimerCountdown();  // nothing to start: no crash
}

// The receivers set and start the timer on the bus thread while the output threads read it.
TEST_F(StartTimerTest, SettersAndReadersShareTheTimer)
{
    Build();
    // One round before the reader starts: before any start the timer is not in its count-down.
    m_timer->SetLengthSeconds(600);
    StartTimer::StartTimerCountdown();
    m_timer->ToggleRunning();
    std::atomic<bool> done{false};
    std::vector<int> seen;
    bool alwaysPrestart = true;
    std::thread reader(
        [&]
        {
            int packed = 0;
            while (!done)
            {
                if (m_timer->TimerValue(packed))
                    seen.push_back(packed);
                alwaysPrestart = m_timer->IsPrestart() && alwaysPrestart;
            }
        });
    // The clock stands still: every start leaves exactly the length just set to run.
    for (int i = 0; i < 2000; ++i)
    {
        m_timer->SetLengthSeconds(60 * (i % 10 + 1));
        StartTimer::StartTimerCountdown();
        m_timer->ToggleRunning();
    }
    done = true;
    reader.join();

    // Each value read is the countdown of one whole length set, 1 to 10 minutes ahead.
    for (int packed : seen)
    {
        const int minutes = (packed >> 8) & 0xFF;
        ASSERT_TRUE(minutes >= 1 && minutes <= 10) << std::hex << packed;
        ASSERT_EQ(packed, StartTimer::Pack(minutes * 60)) << std::hex << packed;
    }
    EXPECT_TRUE(alwaysPrestart);
    // Published values are the values handed out.
    for (double published : ValuesOf(m_bus.Wait(), eFieldRaceStartTimer))
        ASSERT_NE(std::find(seen.begin(), seen.end(), static_cast<int>(published)), seen.end()) << published;
    // Every round ends stopped (started, then toggled), at the last length set.
    EXPECT_FALSE(m_timer->IsRunning());
    EXPECT_EQ(m_timer->GetLengthSeconds(), 600);
}
} // namespace
