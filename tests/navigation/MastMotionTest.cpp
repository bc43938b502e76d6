/*
 * Checks the correction of measured wind for the movement of the masthead, and the history of
 * samples behind the charts. A call to CalculateMastMotionVectors takes wind angle and speed, roll
 * and pitch rate and a time, hands back the corrected wind with the two corrections, and may add a
 * sample to the history. The history is passed in from outside, so the tests can inspect it
 * directly, and GetChartData later reads one column of it. Speeds are in m/s until a chart
 * converts them to knots; angles are in degrees and rates in degrees per second.
 */
#include "navigation/MastMotion.h"

#include "support/FakeDataStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <vector>

namespace
{
class MastMotionTest : public ::testing::Test
{
protected:
    std::shared_ptr<MastMotion::History> m_history = std::make_shared<MastMotion::History>(MastMotion::cHistoryLength);
    FakeDataStore m_store;
};

struct MotionCase
{
    double angle;
    double speed;
    double rollRate;
    double pitchRate;
    double correctedSpeed;
    double correctedAngle;
};

// Masthead 25 m up, pitching forward at 3 deg/s and rolling to port at 4 deg/s, in every
// quadrant and at head to wind and dead downwind; and the 20 m, 0.1 rad/s case.
TEST_F(MastMotionTest, RemovesTheMastheadVelocityInEveryQuadrant)
{
    // The masthead velocity is the rate in rad/s times the height: 3 deg/s gives 1.309 m/s and 4
    // deg/s gives 1.745 m/s at 25 m. For wind at 0 degrees and 8 m/s the components become 9.309
    // along and 1.745 across, which is 9.4712 m/s at 10.619 degrees.
    const MotionCase cases[] = {
        {45, 8, -4, 3, 10.1644, 46.7394},   {135, 8, -4, 3, 8.5846, 120.4289}, {-135, 8, -4, 3, 5.8484, -138.024},
        {-45, 8, -4, 3, 7.9889, -29.3155},  {180, 8, -4, 3, 6.9149, 165.3803}, {0, 8, -4, 3, 9.4712, 10.619},
    };
    MastMotion motion(m_store, 25.0, m_history);
    for (const MotionCase& c : cases)
    {
        double angle = 0, speed = 0, angleCorrection = 0, speedCorrection = 0;
        EXPECT_TRUE(motion.CalculateMastMotionVectors(c.angle, c.speed, c.rollRate, c.pitchRate, 0, angle, speed,
                                                      angleCorrection, speedCorrection));
        EXPECT_NEAR(speed, c.correctedSpeed, 1e-3) << c.angle;
        EXPECT_NEAR(angle, c.correctedAngle, 1e-3) << c.angle;
        EXPECT_NEAR(speedCorrection, c.correctedSpeed - c.speed, 1e-3) << c.angle;
        // The correction is the short way round, in the range above -180 up to 180: a plain
        // difference of 190 would be expected as -170.
        double expectedCorrection = c.correctedAngle - c.angle;
        if (expectedCorrection > 180)
            expectedCorrection -= 360;
        if (expectedCorrection <= -180)
            expectedCorrection += 360;
        EXPECT_NEAR(angleCorrection, expectedCorrection, 1e-3) << c.angle;
    }

    MastMotion twenty(m_store, 20.0, m_history);
    double angle = 0, speed = 0, angleCorrection = 0, speedCorrection = 0;
    // 5.7296 deg/s is 0.1 rad/s, so 2 m/s across at 20 m. With 5 m/s from ahead the speed is
    // sqrt(25 + 4) = 5.385 and the angle atan(2 / 5) = 21.80, to port for a positive roll rate.
    twenty.CalculateMastMotionVectors(0.0, 5.0, 5.7295779513, 0.0, 0, angle, speed, angleCorrection, speedCorrection);
    EXPECT_NEAR(speed, 5.385, 1e-3);
    EXPECT_NEAR(angle, -21.80, 1e-2);
    EXPECT_TRUE(m_history->empty());  // no positive time: nothing recorded
}

TEST_F(MastMotionTest, StillMastOrCalmLeavesTheWindAsMeasured)
{
    MastMotion motion(m_store, 20.0, m_history);
    // The corrections start at 1 so that the zeros expected below must have been written by the
    // call.
    double angle = 0, speed = 0, angleCorrection = 1, speedCorrection = 1;
    motion.CalculateMastMotionVectors(270.0, 6.0, 0.0, 0.0, 0, angle, speed, angleCorrection, speedCorrection);
    // Results are signed: 270 comes back as -90 even when there is nothing to correct.
    EXPECT_NEAR(angle, -90.0, 1e-9);
    EXPECT_NEAR(speed, 6.0, 1e-9);
    EXPECT_NEAR(angleCorrection, 0.0, 1e-9);
    EXPECT_NEAR(speedCorrection, 0.0, 1e-9);

    // With no wind the correction is left out altogether. 10 deg/s at 20 m would otherwise make
    // about 3.5 m/s of wind on each axis out of a calm.
    motion.CalculateMastMotionVectors(33.0, 0.0, 10.0, 10.0, 0, angle, speed, angleCorrection, speedCorrection);
    EXPECT_EQ(angle, 33.0);
    EXPECT_EQ(speed, 0.0);
    EXPECT_EQ(angleCorrection, 0.0);
    EXPECT_EQ(speedCorrection, 0.0);
}

TEST_F(MastMotionTest, RecordsAtMostOneSamplePerHundredMillisecondsAndKeepsTheLast1200)
{
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 12.0);
    MastMotion motion(m_store, 20.0, m_history);
    double a, s, ac, sc;
    motion.CalculateMastMotionVectors(10, 5, 1, 2, 1000, a, s, ac, sc);
    motion.CalculateMastMotionVectors(10, 5, 1, 2, 1080, a, s, ac, sc);  // 80 ms: not recorded
    ASSERT_EQ(m_history->size(), 1u);
    motion.CalculateMastMotionVectors(10, std::nan(""), 1, 2, 1200, a, s, ac, sc);  // no speed: not recorded
    ASSERT_EQ(m_history->size(), 1u);
    // Accepted although 1200 was passed before it: a refused sample does not move the time that
    // the spacing is measured from.
    motion.CalculateMastMotionVectors(10, 5, 1, 2, 1101, a, s, ac, sc);  // 101 ms after the first
    ASSERT_EQ(m_history->size(), 2u);
    const MastMotionResult& sample = (*m_history)[1];
    EXPECT_EQ(sample.measuredSpeed, 5.0);
    EXPECT_EQ(sample.measuredAngle, 10.0);
    EXPECT_EQ(sample.rollRate, 1.0);
    EXPECT_EQ(sample.pitchRate, 2.0);
    EXPECT_EQ(sample.heelAngle, 12.0);
    EXPECT_EQ(sample.pitchAngle, 0.0);  // no trim in the store

    // Steps of 200 ms are over the spacing limit, so every call records. The loop relies on this
    // to end.
    for (long t = 2000; m_history->size() < MastMotion::cHistoryLength; t += 200)
        motion.CalculateMastMotionVectors(20, 5, 1, 2, t, a, s, ac, sc);
    EXPECT_EQ((*m_history)[0].measuredAngle, 10.0);
    // One sample more than the history holds pushes out the one from 1000 ms, leaving the one from
    // 1101 ms at the front.
    motion.CalculateMastMotionVectors(30, 5, 1, 2, 10000000, a, s, ac, sc);
    EXPECT_EQ(m_history->size(), MastMotion::cHistoryLength);
    EXPECT_EQ((*m_history)[0].measuredAngle, 10.0);  // the second of the first two is now oldest
    EXPECT_EQ((*m_history)[1].measuredAngle, 20.0);
    EXPECT_EQ((*m_history)[MastMotion::cHistoryLength - 1].measuredAngle, 30.0);
}

TEST_F(MastMotionTest, ChartColumnsEndWithTheirAngularMean)
{
    struct MeanCase
    {
        std::vector<double> angles;
        double mean;
    };
    // Plain averages fail across the stern: 170 and -170 would give 0. In the last case 170 counts
    // as -190, so the mean is -876 / 5 = -175.2. A mean of unit vectors would miss that by about
    // 0.03 degrees, far outside the tolerance.
    const MeanCase cases[] = {
        {{170, -170}, 180.0},
        {{-10, 10}, 0.0},
        {{-170, -171, -172, -173, 170}, -175.2},
    };
    for (const MeanCase& c : cases)
    {
        auto history = std::make_shared<MastMotion::History>(MastMotion::cHistoryLength);
        MastMotion motion(m_store, 20.0, history);
        long t = 1000;
        double a, s, ac, sc;
        // Zero rates leave the angles as given, and a second between calls gets every one
        // recorded.
        for (double angle : c.angles)
            motion.CalculateMastMotionVectors(angle, 5, 0, 0, t += 1000, a, s, ac, sc);
        std::list<double> values;
        // The count returned includes the mean, which is appended as the last value.
        EXPECT_EQ(motion.GetChartData("MeasuredAWA", values), static_cast<int>(c.angles.size()) + 1);
        EXPECT_NEAR(values.back(), c.mean, 1e-9);
    }

    MastMotion empty(m_store, 20.0, m_history);
    std::list<double> values;
    // An empty history still yields its mean, as a single 0. An unknown key gives -1 and leaves
    // the caller's list alone.
    EXPECT_EQ(empty.GetChartData("correctedaws", values), 1);
    EXPECT_EQ(values.back(), 0.0);
    std::list<double> untouched = {1.0};
    EXPECT_EQ(empty.GetChartData("Speed", untouched), -1);
    EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(MastMotionTest, ChartKeysNameTheirColumns)
{
    const char* keys[] = {"MeasuredAWS", "MeasuredAWA", "CorrectedAWS", "CorrectedAWA",
                          "HeelRate",    "PitchRate",   "HeelAngle",    "PitchAngle"};
    // Column numbers run from 1 in the order of the keys, whatever their case; 0 means no such
    // column.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(GetEnumType(keys[i]), i + 1);
    EXPECT_EQ(GetEnumType("HEELRATE"), 5);
    EXPECT_EQ(GetEnumType(""), 0);

    MastMotion motion(m_store, 20.0, m_history);
    double a, s, ac, sc;
    motion.CalculateMastMotionVectors(0, 1.0, 0, 0, 500, a, s, ac, sc);
    std::list<double> values;
    motion.GetChartData("MeasuredAWS", values);
    EXPECT_NEAR(values.front(), 1.943784, 1e-9);  // knots
}
} // namespace
