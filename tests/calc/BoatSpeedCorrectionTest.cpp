#include "calc/BoatSpeedCorrection.h"
#include "config/ConfigManagerImplementation.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
class BoatSpeedCorrectionTest : public ::testing::Test
{
protected:
    double Factor(double speed, double heel) { return m_correction.CorrectBoatSpeed(speed, Angle(heel, true)); }

    ConfigManagerImplementation m_config;
    BoatSpeedCorrection m_correction{m_config};
};

TEST_F(BoatSpeedCorrectionTest, TheWorkedExample)
{
    m_config.InsertValue("HeelSpeedCorrection:0", "Row.4", "-20,-2.0,0,0.0,20,3.0");
    m_config.InsertValue("HeelSpeedCorrection:0", "Row.8", "0,0.0,20,5.0");
    m_correction.LoadConfig(0);
    struct Case
    {
        double speed, heel, factor;
    };
    const Case cases[] = {
        {6.0, 10.0, 1.02},   // 1.5 % and 2.5 %: 2.0 %
        {6.0, -30.0, 0.99},  // clamped: -2.0 % and 0.0 %
        {2.0, 10.0, 1.015},  // below the slowest row: that row alone
        {12.0, 30.0, 1.05},  // above the fastest row and beyond its points
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        EXPECT_NEAR(Factor(c.speed, c.heel), c.factor, 1e-6);
    }
}

TEST_F(BoatSpeedCorrectionTest, WithoutATableEveryFactorIsOne)
{
    EventLogWatch log;
    m_correction.LoadConfig(2);
    EXPECT_TRUE(log.Contains("Loading Heel Angle / Speed corrections table for Speed Source:3"));
    EXPECT_TRUE(log.Contains("No Heel / Speed Correction table for Speed Source:3"));
    EXPECT_EQ(Factor(8.0, 25.0), 1.0);
    EXPECT_EQ(m_correction.CorrectBoatSpeed(8.0, Angle()), 1.0);
}

TEST_F(BoatSpeedCorrectionTest, OnePointAppliesEverywhere)
{
    m_config.InsertValue("HeelSpeedCorrection", "only.5", "10,4");  // the general section
    m_correction.LoadConfig(1);
    EXPECT_NEAR(Factor(1.0, -30.0), 1.04, 1e-6);
    EXPECT_NEAR(Factor(9.0, 40.0), 1.04, 1e-6);
}

TEST_F(BoatSpeedCorrectionTest, ValuesAndKeysAsTheyAreRead)
{
    m_config.InsertValue("HeelSpeedCorrection:0", "a.4", "0,0,20,2,");      // trailing comma
    m_config.InsertValue("HeelSpeedCorrection:0", "b.6", "0,1,,3,20,9");   // ends at the empty heel
    m_config.InsertValue("HeelSpeedCorrection:0", "c.7", "0,1,20");        // a heel without correction
    m_config.InsertValue("HeelSpeedCorrection:0", "nodot", "0,50");         // ignored
    m_config.InsertValue("HeelSpeedCorrection:0", "two.dots.9", "0,50");    // ignored
    m_config.InsertValue("HeelSpeedCorrection:0", "d.10", "");              // an empty row
    m_correction.LoadConfig(0);
    const auto& table = m_correction.GetTable();
    ASSERT_EQ(table.size(), 4U);
    EXPECT_EQ(table.at(4).size(), 2U);
    EXPECT_EQ(table.at(6).size(), 1U);
    EXPECT_EQ(table.at(7).size(), 1U);
    EXPECT_TRUE(table.at(10).empty());
    // Between the 7-knot row (1 %) and the empty 10-knot row (0 %).
    EXPECT_NEAR(Factor(8.5, 10.0), 1.005, 1e-6);
}

TEST_F(BoatSpeedCorrectionTest, AReadingErrorKeepsEarlierRowsAndAddsTheGeneralOnes)
{
    m_config.InsertValue("HeelSpeedCorrection:0", "a.4", "0,1");
    m_config.InsertValue("HeelSpeedCorrection:0", "b.x", "0,2");    // no speed: the section fails here
    m_config.InsertValue("HeelSpeedCorrection:0", "c.8", "0,3");    // not read
    m_config.InsertValue("HeelSpeedCorrection", "g.4", "0,7");      // replaces the source's 4-knot row
    m_config.InsertValue("HeelSpeedCorrection", "g.6", "0,nan");    // no usable correction: fails
    EventLogWatch log;
    m_correction.LoadConfig(0);
    EXPECT_TRUE(log.Contains("Exception caught processing Heel Corrections for HeelSpeedCorrection:0 stoi"));
    EXPECT_TRUE(log.Contains("Exception caught processing Heel Corrections for HeelSpeedCorrection stof"));
    const auto& table = m_correction.GetTable();
    ASSERT_EQ(table.size(), 1U);
    EXPECT_DOUBLE_EQ(table.at(4).at(0).correction, 7.0);
}

// A correction is a decimal number: hexadecimal fails the section as "nan" does.
TEST_F(BoatSpeedCorrectionTest, AHexadecimalCorrectionIsNoNumber)
{
    m_config.InsertValue("HeelSpeedCorrection:0", "a.4", "0,0x10");
    EventLogWatch log;
    m_correction.LoadConfig(0);
    EXPECT_TRUE(log.Contains("Exception caught processing Heel Corrections for HeelSpeedCorrection:0 stof"));
    EXPECT_TRUE(m_correction.GetTable().empty());
}

TEST_F(BoatSpeedCorrectionTest, TheFactorIsKeptWhileSpeedAndHeelHardlyMove)
{
    m_config.InsertValue("HeelSpeedCorrection:0", "a.0", "0,0,10,10");
    m_correction.LoadConfig(0);
    // Right after a load: last speed 0, heel 0, factor 1.0, whatever the table says.
    EXPECT_EQ(Factor(0.05, 0.19), 1.0);
    EXPECT_NEAR(Factor(0.1, 0.19), 1.0019, 1e-9);  // exactly 0.1 knots: recomputed
    EXPECT_NEAR(Factor(0.15, 0.38), 1.0019, 1e-9);  // within both thresholds: kept
    EXPECT_NEAR(Factor(0.15, 0.39), 1.0039, 1e-9);
    // An unset heel counts as upright and is computed afresh.
    EXPECT_NEAR(m_correction.CorrectBoatSpeed(0.15, Angle()), 1.0, 1e-12);
}
} // namespace
