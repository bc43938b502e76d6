#include "calc/BoatSpeedCorrection.h"
#include "config/ConfigManagerImplementation.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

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
    EXPECT_TRUE(log.Contains(
        "Exception caught processing Heel Corrections for HeelSpeedCorrection:0 speed \"x\" is not a whole number"));
    EXPECT_TRUE(log.Contains(
        "Exception caught processing Heel Corrections for HeelSpeedCorrection correction \"nan\" is not a decimal number"));
    const auto& table = m_correction.GetTable();
    ASSERT_EQ(table.size(), 1U);
    EXPECT_DOUBLE_EQ(table.at(4).at(0).correction, 7.0);
}

// Each number is the whole key part or item, in decimal: speeds and heel angles whole
// numbers, corrections decimal numbers. Anything else fails the section as "nan" does,
// never read as another speed, heel or correction.
TEST_F(BoatSpeedCorrectionTest, NumbersThatAreNotWhollyDecimalFailTheSection)
{
    struct Case
    {
        const char* key;
        const char* value;
        const char* line;
    };
    const Case cases[] = {
        {"a.4", "0,0x10", "correction \"0x10\" is not a decimal number"},
        {"a.4", "0,2.5%", "correction \"2.5%\" is not a decimal number"},
        {"a.4kt", "0,1", "speed \"4kt\" is not a whole number"},
        {"a.4.5", "0,1", nullptr},  // no speed key: ignored
        {"a.0x4", "0,1", "speed \"0x4\" is not a whole number"},
        {"a.4", "10deg,1", "heel angle \"10deg\" is not a whole number"},
        {"a.4", "7.5,1", "heel angle \"7.5\" is not a whole number"},
        {"a.4", "0x0A,1", "heel angle \"0x0A\" is not a whole number"},
    };
    for (const Case& c : cases)
    {
        m_config.DeleteSection("HeelSpeedCorrection:0");
        m_config.InsertValue("HeelSpeedCorrection:0", c.key, c.value);
        EventLogWatch log;
        m_correction.LoadConfig(0);
        if (c.line != nullptr)
        {
            EXPECT_TRUE(log.Contains(std::string("Exception caught processing Heel Corrections for "
                                                 "HeelSpeedCorrection:0 ") + c.line))
                << c.key << "=" << c.value << log.NewText();
        }
        EXPECT_TRUE(m_correction.GetTable().empty()) << c.key << "=" << c.value;
    }
    // Blanks around a number and leading zeros are still the number.
    m_config.DeleteSection("HeelSpeedCorrection:0");
    m_config.InsertValue("HeelSpeedCorrection:0", "a.04", " 10 , 2.5 ");
    m_correction.LoadConfig(0);
    ASSERT_EQ(m_correction.GetTable().size(), 1U);
    EXPECT_DOUBLE_EQ(m_correction.GetTable().at(4).at(10).correction, 2.5);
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
