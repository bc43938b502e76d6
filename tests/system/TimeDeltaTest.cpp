#include "UtOffsetFixture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace UtOffsetTest;

namespace
{
class TimeDeltaTest : public UtOffsetFixture
{
protected:
    // One reading of an outside source whose UT is utAhead seconds ahead of the
    // system clock, fed as the time-source component does; then one second passes.
    // Returns the mean. (Readings in seconds since the epoch carry about 1e-7 s of
    // rounding.)
    double Feed(TimeDelta& tracker, double utAhead)
    {
        double delta = 0.0;
        double corrected = 0.0;
        TimeUtility::CompareTimes(m_database.get(), Now() + utAhead, delta, corrected);
        tracker.AddDelta(corrected);
        double mean = tracker.UpdateDeltaTimes(corrected);
        Advance(1000);
        return mean;
    }

    // One tracking step with a given difference; then one second passes.
    void Step(TimeDelta& tracker, double difference)
    {
        tracker.AddDelta(difference);
        tracker.UpdateDeltaTimes(difference);
        Advance(1000);
    }
};
} // namespace

TEST_F(TimeDeltaTest, WithoutSamples)
{
    TimeDelta tracker(m_config, m_database.get(), &m_bus);
    EXPECT_EQ(tracker.GetAverageDelta(), 0.0);
    EXPECT_FALSE(tracker.IsValidTimeDelta(0.0, 0.0));
}

TEST_F(TimeDeltaTest, SteadyDifferenceIsLearntAfterAMinuteOncePerDay)
{
    TimeDelta tracker(m_config, m_database.get(), &m_bus);
    EventLogWatch log;
    // The first reading is its own mean.
    EXPECT_NEAR(Feed(tracker, 2.4), 2.4, 1e-6);
    for (int reading = 2; reading <= 60; ++reading)
        Feed(tracker, 2.4);
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 0.0) << "the oldest sample is not yet a minute old";

    Feed(tracker, 2.4);
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 2.4, 1e-6);
    EXPECT_EQ(Stored("SystemTimeOffset"), "2.400000");
    EXPECT_TRUE(log.Contains("UT to System Time delta reset to 2.400 secs"));
    ASSERT_EQ(Published().size(), 1u);
    EXPECT_NEAR(Published()[0], 2.4, 1e-6);
    EXPECT_EQ(tracker.GetAverageDelta(), 0.0) << "the samples were cleared";

    // Corrected time now agrees with the source; nothing more is applied today even
    // when the source drifts.
    for (int reading = 0; reading < 150; ++reading)
        Feed(tracker, 2.9);
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 2.4, 1e-6);
    EXPECT_EQ(Published().size(), 1u);
}

TEST_F(TimeDeltaTest, ReadingFarFromTheMeanIsNotAppliedButKept)
{
    TimeDelta tracker(m_config, m_database.get(), &m_bus);
    TimeDelta::m_dayOfTimeSet = TimeUtility::GetCurrentUTCDay();
    for (int reading = 0; reading < 61; ++reading)
        Step(tracker, 2.4);
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 0.0);

    // A new day: the jump itself is refused, the next agreeing reading applies the
    // mean, which still counts the jump.
    TimeDelta::m_dayOfTimeSet = 0;
    Step(tracker, 5.0);
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 0.0);
    Step(tracker, 2.4);
    // The mean counts the 61 earlier samples, the jump and the new reading.
    EXPECT_GT(TimeUtility::GetSystemTimeOffset(), 2.4);
    EXPECT_LT(TimeUtility::GetSystemTimeOffset(), 2.5);
}

TEST_F(TimeDeltaTest, DroppedReadingsDoNotSpoilTheMean)
{
    // A source that now and then sends no time at all (0) between good readings.
    TimeDelta tracker(m_config, m_database.get(), &m_bus);
    for (int reading = 1; reading <= 61; ++reading)
    {
        if (reading % 10 == 5)
        {
            double delta = 0.0;
            double corrected = 0.0;
            TimeUtility::CompareTimes(m_database.get(), 0.0, delta, corrected);
            tracker.AddDelta(corrected);
            EXPECT_NEAR(tracker.UpdateDeltaTimes(corrected), 2.4, 1e-6) << reading;
        }
        Feed(tracker, 2.4);
    }
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 2.4, 1e-6);
    EXPECT_NEAR(Published().at(0), 2.4, 1e-6);
}

TEST_F(TimeDeltaTest, OneApplicationPerDayOfTheMonth)
{
    TimeDelta tracker(m_config, m_database.get(), &m_bus);
    for (int reading = 0; reading < 61; ++reading)
        Step(tracker, 1.0);
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 1.0, 1e-9);

    // The 5th of the next month counts as the same day.
    g_nowMs = UtcMs(2024, 4, 5, 10, 0, 0);
    for (int reading = 0; reading < 70; ++reading)
        Step(tracker, 1.0);
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 1.0, 1e-9);

    g_nowMs = UtcMs(2024, 4, 6, 0, 0, 30);
    for (int reading = 0; reading < 61; ++reading)
        Step(tracker, 1.0);
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 2.0, 1e-9);
    EXPECT_EQ(Published().size(), 2u);
}

TEST_F(TimeDeltaTest, SettingTheClockAllowsANewMeanTheSameDay)
{
    TimeDelta tracker(m_config, m_database.get(), &m_bus);
    for (int reading = 0; reading < 61; ++reading)
        Feed(tracker, 3.0);
    ASSERT_NEAR(TimeUtility::GetSystemTimeOffset(), 3.0, 1e-6);

    // Armed: the fourth reading sets the clock and clears the offset.
    TimeUtility::m_setSystemTime = true;
    TimeUtility::m_setSystemTimeCounter = 4;
    for (int reading = 0; reading < 4; ++reading)
        Feed(tracker, 3.0);
    ASSERT_EQ(m_commands->Commands().size(), 2u) << "date, then the hardware clock";
    EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), 0.0);
    EXPECT_EQ(TimeDelta::m_dayOfTimeSet.load(), 0);

    // The test clock did not move, so the source is still 3 s ahead: learnt again today.
    tracker.ClearData();
    for (int reading = 0; reading < 61; ++reading)
        Feed(tracker, 3.0);
    EXPECT_NEAR(TimeUtility::GetSystemTimeOffset(), 3.0, 1e-6);
}

TEST_F(TimeDeltaTest, StoredOffsetIsLoadedOncePerProcess)
{
    struct Case
    {
        const char* stored;
        double offset;
        bool errorLine;
    };
    const Case cases[] = {{"1.25", 1.25, false}, {"", 0.0, false}, {"nan", 0.0, true}, {"-inf", 0.0, true}};
    for (const Case& c : cases)
    {
        TimeUtility::m_systemTimetoUTOffset_s = 0.0;
        TimeDelta::m_timeOffsetLoaded = false;
        m_config.InsertValue("Time Source", "SystemTimeOffset", c.stored);
        EventLogger::ClearRateLimited(); // each case logs as the first of its minute
        EventLogWatch log;
        size_t publishedBefore = Published().size();
        TimeDelta first(m_config, m_database.get(), &m_bus);
        EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), c.offset) << c.stored;
        // A stored offset that is not a finite number reads as none, with a line.
        EXPECT_EQ(log.Contains("Setting time source / systemtimeoffset: \""), c.errorLine) << c.stored;
        char line[64];
        std::snprintf(line, sizeof(line), "UT to System Time delta loaded %.3f secs", c.offset);
        EXPECT_TRUE(log.Contains(line)) << c.stored;
        ASSERT_EQ(Published().size(), publishedBefore + 1) << c.stored;
        EXPECT_EQ(Published().back(), c.offset);

        // A second tracker (the web's temporary one) loads nothing.
        m_config.InsertValue("Time Source", "SystemTimeOffset", "9");
        TimeDelta second(m_config, m_database.get(), &m_bus);
        EXPECT_EQ(TimeUtility::GetSystemTimeOffset(), c.offset) << c.stored;
        EXPECT_EQ(Published().size(), publishedBefore + 1) << c.stored;
    }
}

TEST_F(TimeDeltaTest, ResetOffsetIsStoredLoggedAndPublished)
{
    EventLogWatch log;
    TimeDelta temporary(m_config, m_database.get(), &m_bus);
    temporary.UpdateSystemTimeOffset(0.0);
    EXPECT_EQ(Stored("SystemTimeOffset"), "0.000000");
    EXPECT_TRUE(log.Contains("UT to System Time delta reset to 0.000 secs"));
    EXPECT_EQ(Published(), std::vector<double>{0.0});
}
