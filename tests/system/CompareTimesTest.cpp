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
        int64_t lastSet;
        bool arms;
    };
    const int64_t in2040 = UtcMs(2040, 6, 1, 0, 0, 0) / 1000;
    // A clock that reads before its last setting (lost after a power loss) is due at once,
    // a second before it as much as a year.
    for (const Case& c : {Case{in2040, in2040 - 10 * 86400, false}, Case{in2040, in2040 - 91 * 86400, true},
                          Case{in2040, 0, true}, Case{in2040, in2040, false}, Case{in2040, in2040 + 1, true},
                          Case{in2040, in2040 + 365 * 86400, true}})
    {
        g_nowMs = c.now * 1000;
        TimeUtility::m_setSystemTime = false;
        m_config.InsertValue("Time Source", "DateSystemTimeUpdated", std::to_string(c.lastSet));
        m_clock->ArmWhenDue();
        EXPECT_EQ(TimeUtility::m_setSystemTime.load(), c.arms) << c.lastSet;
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
