/*
 * Feeds timed samples to a DampingFilter and checks the mean that each call returns. The window is
 * given in seconds but kept in milliseconds, and sample times are milliseconds of the day. A
 * filter carries its samples from call to call, so the order of the calls within a test decides
 * the results. Plain values are averaged arithmetically, angles by their sine and cosine.
 */
#include "calc/DampingFilter.h"

#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
struct Step
{
    double value;
    int time;
    double expected;
};

// Runs the steps in order on one filter, so each expected value depends on the steps before it. A
// mismatch is reported with the step's time and the remaining steps still run.
void Feed(DampingFilter& filter, const std::vector<Step>& steps)
{
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.time);
        EXPECT_DOUBLE_EQ(filter.DampData(step.value, step.time), step.expected);
    }
}
} // namespace

TEST(DampingFilterTest, WindowFromSeconds)
{
    EXPECT_EQ(DampingFilter(2.5).GetWindow(), 2500);
    EXPECT_EQ(DampingFilter(0.0004).GetWindow(), 0);
    EXPECT_EQ(DampingFilter(-1.5).GetWindow(), -1500);
    // Values that fit no millisecond count are held at the ends instead of overflowing.
    EXPECT_EQ(DampingFilter::SecondsToMilliseconds(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(DampingFilter(std::nan("")).GetWindow(), 0);
}

// A window of a day or more reached round midnight and never let a sample go: 20 MB a
// filter a day, every call summing them all. A filter keeps at most an hour.
TEST(DampingFilterTest, AWindowIsHeldAtAnHour)
{
    for (double seconds : {3600.5, 86400.0, 1e12})
        EXPECT_EQ(DampingFilter(seconds).GetWindow(), DampingFilter::cMaxWindowMs) << seconds;
    DampingFilter filter(1.0);
    filter.SetWindow(86400000);
    EXPECT_EQ(filter.GetWindow(), DampingFilter::cMaxWindowMs);
    DampingFilter day(86400.0);
    // The second sample is exactly an hour after the first, so both count: (100 + 50) / 2 = 75.
    // One millisecond later the 100 has left and (50 + 0) / 2 = 25.
    Feed(day, {{100.0, 1000, 100.0}, {50.0, 1000 + 3600000, 75.0}, {0.0, 1001 + 3600000, 25.0}});
    EXPECT_EQ(day.SampleCount(), 2u);

    EventLogWatch log;
    EXPECT_EQ(DampingFilter::WindowOfSetting(86400.0, "Damping 0x1200;0x0f00"), DampingFilter::cMaxWindowMs);
    EXPECT_TRUE(log.Contains("Damping window of Damping 0x1200;0x0f00 is 86400 s, more than an hour: using 3600 s"));
    EXPECT_EQ(DampingFilter::WindowOfSetting(3600.0, "x"), 3600000);
}

TEST(DampingFilterTest, MeansOfTheWindow)
{
    DampingFilter zero(0.0);
    Feed(zero, {{4.0, 1000, 4.0}, {8.0, 1001, 8.0}});
    EXPECT_EQ(zero.SampleCount(), 0U);

    DampingFilter five(5.0);
    Feed(five, {{1.0, 36000000, 1.0}, {2.0, 36000500, 1.5}, {3.0, 36001000, 2.0}});

    // Both bounds are inclusive: T - 5000 stays, T - 5001 goes.
    DampingFilter edge(5.0);
    Feed(edge, {{10.0, 36000000, 10.0}, {20.0, 36005000, 15.0}});
    DampingFilter beyond(5.0);
    Feed(beyond, {{10.0, 36000000, 10.0}, {20.0, 36005001, 20.0}});
}

TEST(DampingFilterTest, TheWindowReachesBackAcrossMidnight)
{
    DampingFilter filter(2.0);
    // From 86399000 to 500 is 1500 ms across midnight, so both samples count. At 2500 the window
    // starts at 500, which keeps the 20 and drops the 10: (20 + 30) / 2 = 25.
    Feed(filter, {{10.0, 86399000, 10.0}, {20.0, 500, 15.0}, {30.0, 2500, 25.0}});
    EXPECT_EQ(filter.SampleCount(), 2U);
}

TEST(DampingFilterTest, ASampleAheadOfTheWindowIsEvicted)
{
    DampingFilter filter(2.0);
    filter.DampData(99.0, 36010000);  // stamped before the clock was set back
    EXPECT_DOUBLE_EQ(filter.DampData(1.0, 36000000), 1.0);
    EXPECT_EQ(filter.SampleCount(), 1U);
}

TEST(DampingFilterTest, AnglesAreAveragedAsVectors)
{
    DampingFilter filter(5.0);
    Angle a(350.0), b(10.0);
    filter.DampDataAngle(a, 1000);
    Angle mean = filter.DampDataAngle(b, 1100);
    EXPECT_NEAR(mean.Degrees(), 0.0, 1e-9);

    DampingFilter quarter(5.0);
    Angle zero(0.0), ninety(90.0);
    quarter.DampDataAngle(zero, 1000);
    Angle half = quarter.DampDataAngle(ninety, 1000);
    EXPECT_NEAR(half.Degrees(), 45.0, 1e-9);
    double sine = 0.0, cosine = 0.0;
    ASSERT_TRUE(half.GetCartesian(sine, cosine));
    EXPECT_NEAR(sine, 0.5, 1e-12);  // the mean components, not scaled back to unit length
    EXPECT_NEAR(cosine, 0.5, 1e-12);
}

TEST(DampingFilterTest, OneAngleComesBackAsGivenAndTwoLieWithinHalfTurns)
{
    DampingFilter filter(5.0);
    Angle wide;
    wide.SetDegrees(370.0);
    EXPECT_DOUBLE_EQ(filter.DampDataAngle(wide, 1000).Degrees(), 370.0);
    Angle next;
    next.SetDegrees(200.0);
    // 370 and 200 point to 10 and -160 degrees, whose vector mean is about -75; averaging the
    // plain numbers would give 285.
    const double degrees = filter.DampDataAngle(next, 1100).Degrees();
    EXPECT_GE(degrees, -180.0);
    EXPECT_LE(degrees, 180.0);
}

// Unlike DampData, which passes values through at a zero window, the angle call still averages
// samples bearing the same time.
TEST(DampingFilterTest, AZeroAngleWindowOnlyKeepsTheSameMillisecond)
{
    DampingFilter same(0.0);
    Angle a(0.0), b(90.0);
    same.DampDataAngle(a, 1000);
    EXPECT_NEAR(same.DampDataAngle(b, 1000).Degrees(), 45.0, 1e-9);

    DampingFilter apart(0.0);
    Angle c(0.0), d(90.0);
    apart.DampDataAngle(c, 1000);
    EXPECT_DOUBLE_EQ(apart.DampDataAngle(d, 1001).Degrees(), 90.0);
}
