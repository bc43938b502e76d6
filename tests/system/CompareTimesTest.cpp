#include "UtOffsetFixture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace UtOffsetTest;

namespace
{
class CompareTimesTest : public UtOffsetFixture
{
protected:
    void Compare(double reading)
    {
        TimeUtility::CompareTimes(m_database.get(), reading, m_delta, m_corrected);
    }

    void Arm()
    {
        TimeUtility::m_setSystemTime = true;
        TimeUtility::m_setSystemTimeCounter = 4;
    }

    double m_delta = 0.0;
    double m_corrected = 0.0;
};
} // namespace

TEST_F(CompareTimesTest, DifferencesFromTheSystemClockAndFromCorrectedTime)
{
    TimeUtility::m_systemTimetoUTOffset_s = 1.0;
    Compare(Now() + 3.5);
    EXPECT_DOUBLE_EQ(m_delta, 3.5);
    EXPECT_DOUBLE_EQ(m_corrected, 2.5);
    EXPECT_TRUE(m_commands->Commands().empty());
}

TEST_F(CompareTimesTest, FourthReadingAfterArmingSetsTheClock)
{
    TimeUtility::m_systemTimetoUTOffset_s = 1.5;
    TimeDelta::m_dayOfTimeSet = 5;
    Arm();
    Compare(Now() + 2.0);
    Compare(Now() + 2.0);
    // Arming again restarts the count.
    Arm();
    for (int reading = 0; reading < 3; ++reading)
        Compare(Now() + 2.0);
    EXPECT_TRUE(m_commands->Commands().empty());
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 1.5);

    // 2024-03-05 10:00:02.700 UTC: the fraction is dropped.
    Compare(Now() + 2.7);
    auto commands = m_commands->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], (std::vector<std::string>{"sudo", "-n", "date", "-u", "--set=2024-03-05 10:00:02"}));
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 0.0);
    EXPECT_EQ(TimeDelta::m_dayOfTimeSet.load(), 0);
    EXPECT_FALSE(TimeUtility::m_setSystemTime.load());
    EXPECT_DOUBLE_EQ(m_corrected, m_delta);
    EXPECT_EQ(Stored("DateSystemTimeUpdated"), std::to_string(TimeUtility::CurrentTimestampSeconds()));
    EXPECT_EQ(Stored("SystemTimeOffset"), "0");

    Compare(Now() + 2.0);
    EXPECT_EQ(m_commands->Commands().size(), 2u) << "nothing pending any more";
}

// A clock command that fails, or one that is only logged (system commands switched off,
// the real dry run), sets no clock: the learnt offset holds and nothing is recorded.
TEST_F(CompareTimesTest, ClockThatIsNotSetKeepsTheLearntOffset)
{
    const struct
    {
        const char* name;
        bool onlyLogged;
        const char* line;
    } cases[] = {
        {"the command fails", false, "Error: Unable to Set system time"},
        {"commands are only logged", true, "would run: sudo -n date -u --set=2024-03-05 10:00:02\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TimeUtility::m_systemTimetoUTOffset_s = 1.5;
        TimeDelta::m_dayOfTimeSet = 5;
        m_commands->Fail(!c.onlyLogged);
        if (c.onlyLogged)
            SystemUtility::SetCommandRunner(nullptr);
        EventLogWatch log;
        Arm();
        for (int reading = 0; reading < 4; ++reading)
            Compare(Now() + 2.0);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_FALSE(log.Contains("hwclock"));
        EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 1.5);
        EXPECT_EQ(TimeDelta::m_dayOfTimeSet.load(), 5);
        EXPECT_FALSE(TimeUtility::m_setSystemTime.load()) << "tried again after the next day change";
        EXPECT_EQ(m_database->QueuedUpdateCount(), 0u);
        EXPECT_EQ(m_config.GetStringValue("Time Source", "DateSystemTimeUpdated"), "");
        EXPECT_DOUBLE_EQ(m_corrected, 0.5);
    }
}

TEST_F(CompareTimesTest, ReadingThatIsNoTimeIsDropped)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    Arm();
    for (double reading : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0,
                           -5.0, 1.0e300})
    {
        Compare(reading);
        EXPECT_TRUE(std::isnan(m_delta)) << reading;
        EXPECT_TRUE(std::isnan(m_corrected)) << reading;
    }
    EXPECT_EQ(TimeUtility::m_setSystemTimeCounter.load(), 4);
    EXPECT_TRUE(m_commands->Commands().empty());
    EXPECT_EQ(log.Count("Invalid external time reading dropped"), 1);
}

TEST_F(CompareTimesTest, ClockSetIsKnownAtOnceSoTheNextDayChangeDoesNotArmAgain)
{
    // Set long ago: the day change arms the setting.
    m_config.InsertValue("Time Source", "DateSystemTimeUpdated", "1000");
    m_clock->ArmWhenDue();
    ASSERT_TRUE(TimeUtility::m_setSystemTime.load());
    for (int reading = 0; reading < 4; ++reading)
        Compare(Now() + 2.0);
    ASSERT_EQ(m_commands->Commands().size(), 2u);

    // The running configuration holds the new date without a reload of the table ...
    EXPECT_EQ(m_config.GetStringValue("Time Source", "DateSystemTimeUpdated"),
              std::to_string(TimeUtility::CurrentTimestampSeconds()));
    // ... so the next day change leaves the clock alone.
    Advance(86400000);
    m_clock->ArmWhenDue();
    EXPECT_FALSE(TimeUtility::m_setSystemTime.load());
}

TEST_F(CompareTimesTest, DayChangeArmsWhenTheLastSettingIsLongAgoOrAheadOfTheClock)
{
    struct Case
    {
        int64_t now;
        const char* lastSet; // nullptr: none stored
        bool arms;
    };
    const int64_t in2040 = UtcMs(2040, 6, 1, 0, 0, 0) / 1000;
    const auto text = [](int64_t seconds) { return std::to_string(seconds); };
    const std::string tenDaysAgo = text(in2040 - 10 * 86400);
    const std::string ninetyOneDaysAgo = text(in2040 - 91 * 86400);
    const std::string now = text(in2040);
    const std::string aSecondAhead = text(in2040 + 1);
    const std::string aYearAhead = text(in2040 + 365 * 86400);
    // A clock that reads before its last setting (lost after a power loss) is due at once,
    // a second before it as much as a year. A clock never set (no setting stored, or none
    // that reads as a time) is due whatever it reads: a board without a real-time clock
    // reads 1970 after its start, which no last setting of 0 may make look set just now.
    const Case cases[] = {
        {in2040, tenDaysAgo.c_str(), false},
        {in2040, ninetyOneDaysAgo.c_str(), true},
        {in2040, "0", true},
        {in2040, now.c_str(), false},
        {in2040, aSecondAhead.c_str(), true},
        {in2040, aYearAhead.c_str(), true},
        {in2040, nullptr, true},
        {30, nullptr, true},
        {30, "", true},
        {30, "0", true},
        {30, "abc", true},
    };
    for (const Case& c : cases)
    {
        g_nowMs = c.now * 1000;
        TimeUtility::m_setSystemTime = false;
        if (c.lastSet == nullptr)
            m_config.DeleteKey("Time Source", "DateSystemTimeUpdated");
        else
            m_config.InsertValue("Time Source", "DateSystemTimeUpdated", c.lastSet);
        m_clock->ArmWhenDue();
        EXPECT_EQ(TimeUtility::m_setSystemTime.load(), c.arms)
            << c.now << " " << (c.lastSet == nullptr ? "none" : c.lastSet);
    }
}

TEST_F(CompareTimesTest, WithoutAClockSetterTheClockIsLeftAlone)
{
    TimeUtility::SetSystemClockSetter(nullptr);
    TimeUtility::m_systemTimetoUTOffset_s = 1.5;
    Arm();
    for (int reading = 0; reading < 4; ++reading)
        Compare(Now() + 2.0);
    EXPECT_TRUE(m_commands->Commands().empty());
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 1.5);
    EXPECT_FALSE(TimeUtility::m_setSystemTime.load());
}
