/*
 * Checks the wind correction table from its configuration rows to the corrected wind. A test puts
 * rows into the configuration, then LoadConfig reads them, so rows must be inserted first.
 * GetWindCorrectionDataRange gives the two rows around a wind speed, and
 * GetWindAngleAndSpeedCorrections blends them for a wind angle. CorrectMeasuredWind is checked by
 * what it leaves in a CalculatedWindData record. The remaining tests cover refused rows, the row
 * limit, the choice of section, the apparent wind corrections and the splitting of a row into
 * fields.
 */
#include "navigation/WindCorrection.h"

#include "navigation/CalculatedWindData.h"

#include "config/ConfigManagerImplementation.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// The section shared by the sources; a source's own section has a colon and its number after this
// name.
const char* const cTable = "Wind Correction Table";

class WindCorrectionTest : public ::testing::Test
{
protected:
    // The row of the examples: upwind 40 (+4), reaching 90 (+2, +5 %), downwind 150 (-6, -10 %).
    void AddTenKnotRow(const std::string& section = cTable) { m_config.InsertValue(section, "tws.10", "40;4;90;2;5;150;-6;-10"); }

    ConfigManagerImplementation m_config;
};

// The row AddTenKnotRow writes as text, built directly so that blending is tested without parsing.
// Change both together.
WindCorrectionData TenKnotRow()
{
    WindCorrectionData row;
    row.trueWindSpeed = 10;
    row.upwindAngle = 40;
    row.upwindAngleCorrection = 4;
    row.reachingAngle = 90;
    row.reachingAngleCorrection = 2;
    row.reachingSpeedCorrection = 5;
    row.downwindAngle = 150;
    row.downwindAngleCorrection = -6;
    row.downwindSpeedCorrection = -10;
    return row;
}

// The corrections are flat near the row's angles and slope between them. At 65, halfway from 40 to
// 90, +4 and +2 give +3, and the speed goes from 0 to half of +5 %. At 120, halfway from 90 to
// 150, they give -2 and -2.5 %. At 165 half of -6 is left. Close to 0 and 180 the angle correction
// is cut to 0: 13.2 gives 0, not the 1.32 of a straight line.
TEST_F(WindCorrectionTest, EachPointOfSailBlendsItsCorrections)
{
    struct ZoneCase
    {
        double angle;
        double angleCorrection;
        double speedCorrection;
        ePoS pointOfSail;
    };
    const ZoneCase cases[] = {
        {0, 0, 0, ePoSUpwind},          {10, 0, 0, ePoSUpwind},         {13.2, 0, 0, ePoSUpwind},
        {20, 2, 0, ePoSUpwind},         {45, 4, 0, ePoSUpwind},         {65, 3, 2.5, ePoSUpwindReaching},
        {100, 2, 5, ePoSReaching},      {120, -2, -2.5, ePoSReachingDownwind},
        {140, -6, -10, ePoSDownwind},   {165, -3, -10, ePoSDownwind},   {175, 0, -10, ePoSDownwind},
        {180, 0, -10, ePoSDownwind},
    };
    const WindCorrectionData row = TenKnotRow();
    for (const ZoneCase& c : cases)
    {
        // Start values that no case expects, so an output left unwritten fails even where the
        // correction is 0.
        double angleCorrection = 99, speedCorrection = 99;
        ePoS pointOfSail = ePoSNone;
        // The same row stands on both sides, so the 17.0 knots cannot change the result.
        WindCorrection::GetWindAngleAndSpeedCorrections(c.angle, 17.0, row, row, angleCorrection, speedCorrection,
                                                        pointOfSail);
        EXPECT_NEAR(angleCorrection, c.angleCorrection, 1e-9) << c.angle;
        EXPECT_NEAR(speedCorrection, c.speedCorrection, 1e-9) << c.angle;
        EXPECT_EQ(pointOfSail, c.pointOfSail) << c.angle;
    }
}

TEST_F(WindCorrectionTest, RowsBlendBetweenSpeedsAndTheNearestRowAppliesOutside)
{
    AddTenKnotRow();
    // Inserted after the 10-knot row, yet found below it: the look-up goes by speed, not by order
    // of entry.
    m_config.InsertValue(cTable, "tws.6", "44;6;94;3;4;154;-4;-8");
    WindCorrection table(m_config, 0);
    ASSERT_TRUE(table.LoadConfig(0));

    WindCorrectionData lower, upper;
    ASSERT_TRUE(table.GetWindCorrectionDataRange(8.0, lower, upper));
    EXPECT_EQ(lower.trueWindSpeed, 6);
    EXPECT_EQ(upper.trueWindSpeed, 10);
    struct BlendCase
    {
        double speed;
        double angle;
        double angleCorrection;
        double speedCorrection;
    };
    // At 8 kn halfway: upwind 42 (+5), reaching 92 (+2.5, +4.5 %), downwind 152 (-5, -9 %).
    const BlendCase cases[] = {
        {8, 45, 5, 0}, {8, 100, 2.5, 4.5}, {8, 140, -5, -9},  // blended
        {3, 45, 6, 0}, {3, 100, 3, 4},                        // below the table: the 6 kn row
        {12, 45, 4, 0}, {10, 100, 2, 5},                      // at and above the last row
    };
    for (const BlendCase& c : cases)
    {
        ASSERT_TRUE(table.GetWindCorrectionDataRange(c.speed, lower, upper));
        double angleCorrection = 0, speedCorrection = 0;
        ePoS pointOfSail = ePoSNone;
        WindCorrection::GetWindAngleAndSpeedCorrections(c.angle, c.speed, lower, upper, angleCorrection,
                                                        speedCorrection, pointOfSail);
        EXPECT_NEAR(angleCorrection, c.angleCorrection, 1e-9) << c.speed << " kn " << c.angle;
        EXPECT_NEAR(speedCorrection, c.speedCorrection, 1e-9) << c.speed << " kn " << c.angle;
    }
    // Two equal bounds leave no width to divide by; the first value is expected, not NaN or
    // infinity.
    EXPECT_EQ(WindCorrection::Interpolate(5, 5, 9, 1, 2), 1.0);
}

TEST_F(WindCorrectionTest, TheCorrectedTrueAngleTurnsAwayFromTheWindOnEitherTackAndStopsAtZeroAnd180)
{
    AddTenKnotRow();
    // The angle corrections have the opposite sign to the shared row's, so they push towards 0 and
    // 180 and reach the stops.
    m_config.InsertValue("Wind Correction Table:1", "a.10", "40;-4;90;2;5;150;6;-10");
    WindCorrection table(m_config, 0);
    ASSERT_TRUE(table.LoadConfig(0));
    WindCorrection clamped(m_config, 1);
    ASSERT_TRUE(clamped.LoadConfig(1));

    struct TackCase
    {
        const WindCorrection* table;
        double uncorrected;
        int tack;
        double lookUp;
        double correction;
        double corrected;
        double speedFactor;
        ePoS pointOfSail;
    };
    // The correction keeps one sign on both tacks and the tack decides the direction: +2 turns 100
    // into 102 and -100 into -102. At a stop only the part used is reported: 2 - 4 would be -2, so
    // the angle is 0 and the correction -2; 177 + 6 would be 183, so 180 and 3. The port-side stop
    // is also 180, not -180.
    const TackCase cases[] = {
        {&table, 100, 2, 100, 2, 102, 1.05, ePoSReaching},
        {&table, -100, 1, -100, 2, -102, 1.05, ePoSReaching},
        {&table, 100, 2, 260, 2, 102, 1.05, ePoSReaching},  // a look-up angle given in 0..360
        {&clamped, 2, 2, 45, -2, 0, 1.0, ePoSUpwind},       // -4 would cross head to wind
        {&clamped, -2, 1, -45, -2, 0, 1.0, ePoSUpwind},
        {&clamped, 177, 2, 150, 3, 180, 0.9, ePoSDownwind},  // +6 would pass dead downwind
        {&clamped, -177, 1, -150, 3, 180, 0.9, ePoSDownwind},
    };
    for (const TackCase& c : cases)
    {
        CalculatedWindData data;
        data.uncorrectedTrueAngle = Angle(c.uncorrected, true);
        data.uncorrectedTrueSpeed = 8.0;
        data.tack = c.tack;
        // The last argument is in metres per second; the division makes it 10 knots, the speed of
        // the loaded row.
        EXPECT_TRUE(c.table->CorrectMeasuredWind(data, Angle(c.lookUp, true), 10.0 / 1.943784));
        EXPECT_NEAR(data.trueAngleCorrection.Degrees(), c.correction, 1e-9) << c.uncorrected;
        EXPECT_NEAR(data.correctedTrueAngle.Degrees(), c.corrected, 1e-9) << c.uncorrected;
        EXPECT_NEAR(data.instantaneousTrueSpeed, 8.0 * c.speedFactor, 1e-9) << c.uncorrected;
        EXPECT_EQ(data.pointOfSail, c.pointOfSail) << c.uncorrected;
    }
}

// Having no table is no failure for the caller: CorrectMeasuredWind still returns true and passes
// angle and speed through. It resets the speed correction from 12 to 0 but leaves the angle
// correction at its old 3.
TEST_F(WindCorrectionTest, AnEmptyTableLeavesTheTrueWindUncorrected)
{
    WindCorrection table(m_config, 0);
    EXPECT_FALSE(table.LoadConfig(0));
    WindCorrectionData lower, upper;
    EXPECT_FALSE(table.GetWindCorrectionDataRange(10, lower, upper));
    CalculatedWindData data;
    data.uncorrectedTrueAngle = Angle(-35.0, true);
    data.uncorrectedTrueSpeed = 7.5;
    data.trueSpeedCorrection = 12;
    data.trueAngleCorrection = Angle(3.0, true);
    EXPECT_TRUE(table.CorrectMeasuredWind(data, Angle(-35.0, true), 7.5));
    EXPECT_EQ(data.correctedTrueAngle.Degrees(), -35.0);
    EXPECT_EQ(data.instantaneousTrueSpeed, 7.5);
    EXPECT_EQ(data.trueSpeedCorrection, 0.0);
    EXPECT_EQ(data.trueAngleCorrection.Degrees(), 3.0);  // not written
    EXPECT_EQ(data.pointOfSail, ePoSNone);
}

TEST_F(WindCorrectionTest, MalformedRowsAreLoggedAndSkipped)
{
    m_config.InsertValue(cTable, "nodot", "40;4;90;2;5;150;-6;-10");
    m_config.InsertValue(cTable, "a.b.12", "40;4;90;2;5;150;-6;-10");
    m_config.InsertValue(cTable, "six.14", "40;4;90;2;150;-6");
    m_config.InsertValue(cTable, "word.16", "40;four;90;2;5;150;-6;-10");  // not a number
    m_config.InsertValue(cTable, "hex.20", "40;0x4;90;2;5;150;-6;-10");    // not a decimal number
    m_config.InsertValue(cTable, "speed.x", "40;4;90;2;5;150;-6;-10");
    m_config.InsertValue(cTable, "empty.18", "40;4;90;2;5;150;-6;");       // an empty field
    m_config.InsertValue(cTable, "seven.6", " 44 ;6.5;94;3;154;-4;-8");    // blanks around numbers
    // Speeds that do not fit the table's 32-bit key: refused, never narrowed.
    m_config.InsertValue(cTable, "TWS.99999999999", "40;4;90;2;5;150;-6;-10");
    // One below the smallest 32-bit value. Cut to 32 bits it would become 2147483647, and the key
    // above 1215752191; either would then be a row above the look-up at 100 further down.
    m_config.InsertValue(cTable, "TWS.-2147483649", "40;4;90;2;5;150;-6;-10");
    EventLogWatch log;
    WindCorrection table(m_config, 3);
    EXPECT_TRUE(table.LoadConfig(3));
    EXPECT_TRUE(log.Contains("Loading configuration for Wind Correction Data for Wind Source 3"));
    // The log gives the keys in lower case, so the two entered as TWS are looked for as tws.
    for (const char* key : {"nodot", "a.b.12", "six.14", "word.16", "hex.20", "speed.x", "empty.18",
                            "tws.99999999999", "tws.-2147483649"})
        EXPECT_TRUE(log.Contains(std::string("Error Parsing Data for ") + key)) << key;

    WindCorrectionData lower, upper;
    // Looking up far above and then below the table shows its last and first row; both are 6, so
    // no refused row got in.
    ASSERT_TRUE(table.GetWindCorrectionDataRange(100, lower, upper));
    EXPECT_EQ(upper.trueWindSpeed, 6);  // the only good row
    ASSERT_TRUE(table.GetWindCorrectionDataRange(0, lower, upper));
    EXPECT_EQ(lower.trueWindSpeed, 6);
    EXPECT_EQ(lower.upwindAngle, 44.0);
    EXPECT_EQ(lower.upwindAngleCorrection, 6.5);
    // A row of seven fields has no reaching speed correction: it counts as 0 and the later fields
    // move up one place.
    EXPECT_EQ(lower.reachingSpeedCorrection, 0.0);
    EXPECT_EQ(lower.downwindAngle, 154.0);
    EXPECT_EQ(lower.downwindAngleCorrection, -4.0);
    EXPECT_EQ(lower.downwindSpeedCorrection, -8.0);
}

// Each number is the whole field or key part: "90deg" is no angle 90, "44.7" no whole
// angle, "2.5x" no correction 2.5 and "22kt" no speed 22. Such a row is refused with its line.
TEST_F(WindCorrectionTest, ANumberWithTextAfterItRefusesItsRow)
{
    m_config.InsertValue(cTable, "seven.8", "40;4;90deg;2;150;-6;-10");
    m_config.InsertValue(cTable, "seven.9", "44.7;6;94;3;154;-4;-8");
    m_config.InsertValue(cTable, "trail.24", "40;2.5x;90;2;5;150;-6;-10");
    m_config.InsertValue(cTable, "tws.22kt", "40;4;90;2;5;150;-6;-10");
    AddTenKnotRow();
    EventLogWatch log;
    WindCorrection table(m_config, 3);
    EXPECT_TRUE(table.LoadConfig(3));
    for (const char* key : {"seven.8", "seven.9", "trail.24", "tws.22kt"})
        EXPECT_TRUE(log.Contains(std::string("Error Parsing Data for ") + key)) << key;
    WindCorrectionData lower, upper;
    // The look-up at 0 would find the rows for 8 or 9 knots, the one at 100 those for 22 or 24,
    // had they been accepted.
    ASSERT_TRUE(table.GetWindCorrectionDataRange(0, lower, upper));
    EXPECT_EQ(lower.trueWindSpeed, 10);
    ASSERT_TRUE(table.GetWindCorrectionDataRange(100, lower, upper));
    EXPECT_EQ(upper.trueWindSpeed, 10);
}

// Eleven rows load cleanly. With thirteen, LoadConfig logs the excess and returns false, but the
// first twelve rows stay usable: the highest speed found is 12, not 13.
TEST_F(WindCorrectionTest, TheTwelfthKeyEndsTheTable)
{
    for (int rows : {11, 13})
    {
        ConfigManagerImplementation config;
        char key[16];
        for (int i = 1; i <= rows; ++i)
        {
            // Two digits make text order and number order agree, so k.12 is the twelfth key even
            // if keys are sorted as text.
            std::snprintf(key, sizeof(key), "k.%02d", i);
            config.InsertValue(cTable, key, "40;4;90;2;5;150;-6;-10");
        }
        EventLogWatch log;
        WindCorrection table(config, 0);
        EXPECT_EQ(table.LoadConfig(0), rows == 11);
        EXPECT_EQ(log.Contains("Too many True Wind Speeds defined"), rows != 11);
        WindCorrectionData lower, upper;
        ASSERT_TRUE(table.GetWindCorrectionDataRange(100, lower, upper));
        EXPECT_EQ(upper.trueWindSpeed, rows == 11 ? 11 : 12);
    }
}

TEST_F(WindCorrectionTest, ASourceWithoutItsOwnSectionUsesTheSharedTable)
{
    AddTenKnotRow();
    m_config.InsertValue("Wind Correction Table:1", "own.20", "40;4;90;2;5;150;-6;-10");
    WindCorrection second(m_config, 2);
    EXPECT_TRUE(second.LoadConfig(2));
    WindCorrection first(m_config, 1);
    EXPECT_TRUE(first.LoadConfig(1));
    WindCorrectionData lower, upper;
    second.GetWindCorrectionDataRange(0, lower, upper);
    EXPECT_EQ(lower.trueWindSpeed, 10);
    // A source's own section replaces the shared table and is not merged with it, otherwise the
    // 10-knot row would come first here.
    first.GetWindCorrectionDataRange(0, lower, upper);
    EXPECT_EQ(lower.trueWindSpeed, 20);
}

// The angle correction is the shortest turn from the measured to the recomputed angle: 178 to -178
// is +4, not -356. The speed correction is a percentage of the measured speed, 10 to 11 being +10,
// so a measured speed of 0 has none and the preset 88 stays.
TEST_F(WindCorrectionTest, ApparentCorrectionsCompareTheRecomputedApparentWind)
{
    struct ApparentCase
    {
        double apparentAngle;
        double apparentSpeed;
        double recomputedAngle;
        double recomputedSpeed;
        double angleCorrection;
        double speedCorrection;
    };
    const ApparentCase cases[] = {
        {30, 10, 35, 11, 5, 10},
        {-30, 10, -33, 9, -3, -10},
        {178, 8, -178, 8, 4, 0},     // through 180
        {-2, 8, 3, 8, 5, 0},         // through 0
        {0, 0, 10, 5, 77, 88},       // angle exactly 0 and speed 0: both kept
    };
    for (const ApparentCase& c : cases)
    {
        CalculatedWindData data;
        data.apparentAngle = Angle(c.apparentAngle, true);
        data.apparentSpeed = c.apparentSpeed;
        data.recomputedApparentAngle = Angle(c.recomputedAngle, true);
        data.recomputedApparentSpeed = c.recomputedSpeed;
        data.apparentAngleCorrection = Angle(77.0, true);
        data.apparentSpeedCorrection = 88;
        WindCorrection::CalculateApparentCorrections(data);
        EXPECT_NEAR(data.apparentAngleCorrection.Degrees(), c.angleCorrection, 1e-9) << c.apparentAngle;
        EXPECT_NEAR(data.apparentSpeedCorrection, c.speedCorrection, 1e-9) << c.apparentAngle;
    }
}

// An empty text is one empty piece, and a separator at the end adds another. Without that last
// piece a row ending in a semicolon, like empty.18 above, would count seven fields, a length that
// is accepted.
TEST_F(WindCorrectionTest, ParseKeepsEmptyPieces)
{
    EXPECT_EQ(WindCorrection::Parse("", ';'), std::vector<std::string>{""});
    EXPECT_EQ(WindCorrection::Parse("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
}
} // namespace
