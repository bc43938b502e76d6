#include "core/TimeUtility.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
int64_t g_nowMs = 0;
int64_t FakeClock()
{
    return g_nowMs;
}

// 2023-11-14 is day 19675 since the epoch.
constexpr int64_t cDay19675 = 19675LL * 86400000LL;

class TimeUtilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(&FakeClock);
        TimeUtility::m_systemTimetoUTOffset_s = 0.0;
        TimeUtility::m_timeZoneOffset = 0;
    }
    void TearDown() override
    {
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::m_systemTimetoUTOffset_s = 0.0;
        TimeUtility::m_timeZoneOffset = 0;
    }
};
} // namespace

TEST_F(TimeUtilityTest, OffsetCarriesEventTimeOverMidnightButNotTheFileDate)
{
    g_nowMs = cDay19675 + 86399500; // 23:59:59.500
    TimeUtility::m_systemTimetoUTOffset_s = 1.2;
    EXPECT_EQ(TimeUtility::GetEventLogTimeString(), "00:00:00");
    EXPECT_EQ(TimeUtility::GetTimeString(), "00:00:00.500");
    EXPECT_EQ(TimeUtility::GetFileDateString(), "14_11_2023");
    EXPECT_EQ(TimeUtility::GetFileUTDateString(), "15_11_2023");
}

TEST_F(TimeUtilityTest, NegativeOffsetWrapsBackIntoThePreviousDay)
{
    g_nowMs = cDay19675 + 2000; // 00:00:02.000
    TimeUtility::m_systemTimetoUTOffset_s = -5.0;
    EXPECT_EQ(TimeUtility::GetTimeString(), "23:59:57.000");
    EXPECT_EQ(TimeUtility::GetEventLogTimeString(), "23:59:57");
}

TEST_F(TimeUtilityTest, CountTexts)
{
    // A time of day: its hours within the day.
    EXPECT_EQ(TimeUtility::GetTimeString(3725.9), "01:02:05");
    EXPECT_EQ(TimeUtility::GetTimeString(90000.0), "01:00:00");
    EXPECT_EQ(TimeUtility::GetTimeString_ms(3723004L), "01:02:03.004");
    EXPECT_EQ(TimeUtility::GetTimeString_ms(3723.004), "01:02:03.004");
    EXPECT_EQ(TimeUtility::GetTimeString_ms(1.0e300), "00:00:00.000");
}

// A duration is shown whole: a day or more is no time of day.
TEST_F(TimeUtilityTest, DurationTextsKeepEveryHour)
{
    const struct
    {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {86399, "23:59:59"},
        {86400, "24:00:00"},
        {180000, "50:00:00"},
        {129600, "36:00:00"},                       // a day and a half
        {2147483647, "596523:14:07"},               // the most a time to go holds
        {-5, "-00:00:05"},                          // a clock stepped back
        {-90061, "-25:01:01"},
        {INT64_MIN, "-2562047788015215:30:08"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeUtility::GetDurationString(c.seconds), c.text) << c.seconds;
}

TEST_F(TimeUtilityTest, DateTexts)
{
    EXPECT_EQ(TimeUtility::GetDateString(1700000000L, "%Y-%m-%d"), "2023-11-14");
    EXPECT_EQ(TimeUtility::GetDateString(1700000000000L, "%Y-%m-%d"), "2023-11-14");
    // The threshold itself is still seconds (year 2524).
    EXPECT_EQ(TimeUtility::GetDateString(17502480000L, "%Y"), "2524");
    EXPECT_EQ(TimeUtility::GetTimeDateString(1700000000L), "14/11/2023 22:13:20");
    g_nowMs = 1700000000123;
    EXPECT_EQ(TimeUtility::GetFileDateTimeString(), "14_11_2023_22_13");
    EXPECT_EQ(TimeUtility::GetDateString("%H:%M"), "22:13");
}

TEST_F(TimeUtilityTest, ClockReadings)
{
    g_nowMs = cDay19675 + 3723004;
    EXPECT_EQ(TimeUtility::CurrentTimestampMilliseconds(), g_nowMs);
    EXPECT_EQ(TimeUtility::CurrentTimestampSeconds(), g_nowMs / 1000);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentTimestampDecimalSeconds(), g_nowMs / 1000.0);
    EXPECT_EQ(TimeUtility::CurrentTimestampSinceMidnightMilliseconds(), 3723004);
    EXPECT_EQ(TimeUtility::CurrentTimestampSinceMidnightSeconds(), 3723);
    EXPECT_EQ(TimeUtility::GetDaysSinceEpoch(), 19675);
    EXPECT_EQ(TimeUtility::GetDaysSinceEpoch(86399L), 0);
    EXPECT_EQ(TimeUtility::GetCurrentUTCDay(), 14);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentDecimalYearMonth(), 2023 + 11 / 12.0);

    g_nowMs = 1733011200000LL; // 2024-12-01
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentDecimalYearMonth(), 2025.0);

    tm* t = nullptr;
    TimeUtility::ConvertDaysSinceEpoch(19675, 3723004, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tm_mday, 14);
    EXPECT_EQ(t->tm_hour, 1);
    EXPECT_EQ(t->tm_sec, 3);
}

TEST_F(TimeUtilityTest, UniversalAndLocalTime)
{
    g_nowMs = 1700000000000;
    TimeUtility::SetSystemTimeOffset(0.5);
    EXPECT_DOUBLE_EQ(TimeUtility::SetSystemTimeOffset(0.5), 1.0);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentUTTimeOfDay(0), 1700000001.0);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentUTTimeOfDay(-5), 1700000001.0);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentUTTimeOfDay(100), 101.0);
    TimeUtility::m_timeZoneOffset = -2;
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentLocalTimeOfDay(100), 101.0 - 7200.0);

    g_nowMs = cDay19675 + 86399500;
    int d = 0, m = 0, y = 0;
    TimeUtility::GetUTCDate(d, m, y);
    EXPECT_EQ(d, 15);
    EXPECT_EQ(m, 11);
    EXPECT_EQ(y, 2023);
}

TEST(TimeUtilityCalendarTest, DatesWithinTheirMonth)
{
    const struct
    {
        int year, month, day;
        bool date;
    } cases[] = {
        {2026, 2, 28, true},  {2026, 2, 29, false}, {2024, 2, 29, true},  {2000, 2, 29, true},
        {2100, 2, 29, false}, {2026, 2, 31, false}, {2026, 4, 30, true},  {2026, 4, 31, false},
        {2026, 12, 31, true}, {2026, 1, 32, false}, {2004, 13, 1, false}, {2026, 0, 1, false},
        {2026, 1, 0, false},  {0, 1, 1, false},     {1994, 2, 31, false}, {2026, -1, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeUtility::IsCalendarDate(c.year, c.month, c.day), c.date)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(TimeUtilityCalendarTest, TimesOfDayAndTheLeapSecond)
{
    const struct
    {
        int hour, minute, second;
        bool time;
    } cases[] = {
        // Without a date no second 60 is a leap second.
        {0, 0, 0, true},     {23, 59, 59, true},  {23, 59, 60, false}, {12, 0, 60, false},
        {23, 58, 60, false}, {24, 0, 0, false},   {24, 60, 60, false}, {99, 59, 59, false},
        {12, 60, 0, false},  {12, 0, 61, false},  {-1, 0, 0, false},  {12, -1, 0, false},
        {12, 0, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeUtility::IsTimeOfDay(c.hour, c.minute, c.second), c.time)
            << c.hour << ":" << c.minute << ":" << c.second;
}

// A leap second is inserted at the end of a month: 23:59:60 of its last day, and no other
// second 60. The date decides nothing else.
TEST(TimeUtilityCalendarTest, ALeapSecondOnlyAtTheEndOfAMonth)
{
    const struct
    {
        int year, month, day, hour, minute, second;
        bool time;
    } cases[] = {
        {2016, 12, 31, 23, 59, 60, true},  {2015, 6, 30, 23, 59, 60, true},  {2026, 3, 31, 23, 59, 60, true},
        {2024, 2, 29, 23, 59, 60, true},   {2026, 2, 28, 23, 59, 60, true},  {2026, 3, 15, 23, 59, 60, false},
        {2024, 2, 28, 23, 59, 60, false},  {2026, 6, 29, 23, 59, 60, false}, {2016, 12, 31, 23, 58, 60, false},
        {2016, 12, 31, 22, 59, 60, false}, {2016, 12, 31, 23, 59, 61, false}, {2026, 2, 31, 23, 59, 60, false},
        {2026, 4, 31, 23, 59, 60, false},  {0, 0, 0, 23, 59, 60, false},     {2026, 3, 15, 23, 59, 59, true},
        {0, 0, 0, 12, 0, 0, true},         {2026, 3, 15, 24, 0, 0, false},   {2026, 3, 15, 12, 0, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeUtility::IsTimeOfDay(c.year, c.month, c.day, c.hour, c.minute, c.second), c.time)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

namespace
{
bool KernelClockMs(clockid_t id, int64_t& ms)
{
    timespec now{};
    if (clock_gettime(id, &now) != 0)
        return false;
    ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return true;
}

struct SteadyClockCase
{
    const char* what;
    int64_t (*read)();
    clockid_t kernelClock;
    int64_t slackMs;  // a coarse reading is the last tick's
};

// The steady clock is the kernel's boot-time clock, which runs on while the machine is
// suspended, as the system clock does; the coarse one is the kernel's monotonic clock as
// last ticked, and the awake one that clock read precisely, which both stand still meanwhile.
const SteadyClockCase cSteadyClockCases[] = {
    {"steady", &TimeUtility::SteadyMilliseconds, CLOCK_BOOTTIME, 0},
    {"coarse", &TimeUtility::CoarseSteadyMilliseconds, CLOCK_MONOTONIC, 100},
    {"awake", &TimeUtility::AwakeMilliseconds, CLOCK_MONOTONIC, 0}};

// Whether the clock reads its kernel clock: between two readings of that clock.
bool ReadsItsKernelClock(const SteadyClockCase& c)
{
    int64_t before = 0, after = 0;
    if (!KernelClockMs(c.kernelClock, before))
        return false;
    const int64_t reading = c.read();
    return KernelClockMs(c.kernelClock, after) && reading >= before - c.slackMs && reading <= after;
}

// Each case's outcome read in a process of a new time namespace whose boot-time clock is ten
// days and monotonic clock one day ahead of this one's: as after nine days asleep, the kernel
// clocks differ there by days, so a clock read from the wrong kernel clock is found out (on a
// machine never suspended the boot-time and monotonic clocks agree). One byte a case, '1' when
// it reads its kernel clock; an empty answer with the reason when no namespace could be made.
std::string OutcomesAfterASleep(std::string& failure)
{
    int answer[2];
    if (pipe(answer) != 0)
    {
        failure = "pipe";
        return std::string();
    }
    const pid_t parent = fork();
    if (parent == 0)
    {
        // The namespace's offsets are written before any process enters it; its first child does.
        close(answer[0]);
        if (unshare(CLONE_NEWTIME) != 0)
            _exit(10);
        const int offsets = open("/proc/self/timens_offsets", O_WRONLY);
        const char text[] = "boottime 864000 0\nmonotonic 86400 0\n";
        if (offsets < 0 || write(offsets, text, sizeof(text) - 1) != static_cast<ssize_t>(sizeof(text) - 1))
            _exit(11);
        close(offsets);
        const pid_t inside = fork();
        if (inside == 0)
        {
            char outcomes[sizeof(cSteadyClockCases) / sizeof(cSteadyClockCases[0])];
            size_t n = 0;
            for (const SteadyClockCase& c : cSteadyClockCases)
                outcomes[n++] = ReadsItsKernelClock(c) ? '1' : '0';
            _exit(write(answer[1], outcomes, n) == static_cast<ssize_t>(n) ? 0 : 12);
        }
        int status = 0;
        _exit(inside > 0 && waitpid(inside, &status, 0) == inside && WIFEXITED(status) ? WEXITSTATUS(status) : 13);
    }
    close(answer[1]);
    std::string outcomes;
    char buffer[16];
    ssize_t got = 0;
    while ((got = read(answer[0], buffer, sizeof(buffer))) > 0)
        outcomes.append(buffer, static_cast<size_t>(got));
    close(answer[0]);
    int status = 0;
    if (parent < 0 || waitpid(parent, &status, 0) != parent || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure = "no time namespace (needs root and a kernel with time namespaces): status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return outcomes;
}
} // namespace

TEST(TimeUtilitySteadyClockTest, EachClockReadsItsKernelClockHereAndAfterASleep)
{
    for (const SteadyClockCase& c : cSteadyClockCases)
        EXPECT_TRUE(ReadsItsKernelClock(c)) << c.what;
    std::string failure;
    const std::string outcomes = OutcomesAfterASleep(failure);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(outcomes.size(), sizeof(cSteadyClockCases) / sizeof(cSteadyClockCases[0]));
    for (size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i], '1') << cSteadyClockCases[i].what << " after nine days asleep";
}
