/*
 * Pins down how Angle brings degrees into range, rounds them and converts between degrees and a
 * sine and cosine pair. Most checks build an Angle and read it back through one helper. The ranges
 * are half open: 0 belongs to the full turn and 360 does not, while the signed form keeps 180 and
 * turns -180 into it. An angle without a value must stay that way through copies, arithmetic and
 * rounding.
 */
#include "core/Angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// GetAngle leaves its argument alone for an unset angle, so the NaN start value makes every
// comparison fail instead of passing on a stray number.
double Deg(Angle a)
{
    double d = NAN;
    a.GetAngle(d);
    return d;
}
} // namespace

TEST(AngleTest, ConstructionBringsIntoOneTurn)
{
    // Construction shifts by a single turn at most: -0.5 becomes 359.5, but 720 stops at 360 and
    // -720 at -360.
    struct Case
    {
        double in;
        double out;
    } cases[] = {{360.0, 0.0}, {-0.5, 359.5}, {-360.0, 0.0}, {720.0, 360.0}, {-720.0, -360.0}, {45.0, 45.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Deg(Angle(c.in)), c.out) << c.in;
}

TEST(AngleTest, SignedConstructionGivesMinus180To180)
{
    EXPECT_DOUBLE_EQ(Deg(Angle(270.0, true)), -90.0);
    EXPECT_DOUBLE_EQ(Deg(Angle(180.0, true)), 180.0);
    EXPECT_DOUBLE_EQ(Deg(Angle(-180.0, true)), 180.0);
}

// A heading that comes out a hair below 0 (a sum of a variation and a deviation that
// cancel) must not be published as 360.0: outside [0, 360).
TEST(AngleTest, TinyNegativesEndInsideTheTurn)
{
    for (double tiny : {-1e-15, -1e-14, -std::numeric_limits<double>::denorm_min(), -5e-324})
    {
        // Doubles just below 360 lie about 5.7e-14 apart, so -1e-14 + 360 rounds to exactly 360.0
        // and needs handling after the addition.
        const double degrees = Deg(Angle(tiny));
        EXPECT_GE(degrees, 0.0) << tiny;
        EXPECT_LT(degrees, 360.0) << tiny;
        EXPECT_LT(Deg(Angle(0.0) - (-tiny)), 360.0) << tiny;
        EXPECT_LT(Deg(Angle(tiny, true)), 180.0) << tiny;
    }
    EXPECT_DOUBLE_EQ(Angle::OneTurn(-1e-12), 360.0 - 1e-12);  // representable: kept
}

TEST(AngleTest, OperatorsStayInOneTurn)
{
    EXPECT_DOUBLE_EQ(Deg(Angle(350.0) + 20.0), 10.0);
    EXPECT_DOUBLE_EQ(Deg(Angle(10.0) - 20.0), 350.0);
    EXPECT_DOUBLE_EQ(Deg(Angle(180.0) + Angle(180.0)), 0.0);
    EXPECT_DOUBLE_EQ(Deg(Angle(10.0) - Angle(30.0)), 340.0);
}

TEST(AngleTest, Rounding)
{
    Angle a;
    double v = 359.996;
    // The wrap has to follow the rounding: 359.996 becomes 360.00 first and only then 0.
    a.RoundAngle_360(v, eDecimalPlaces2);
    EXPECT_DOUBLE_EQ(v, 0.0);
    v = 180.004;
    a.RoundAngle_180(v, eDecimalPlaces2);
    EXPECT_DOUBLE_EQ(v, 180.0);
    v = 180.006;
    a.RoundAngle_180(v, eDecimalPlaces2);
    EXPECT_DOUBLE_EQ(v, -179.99);
    // Two turns are needed here: -540 + 720 = 180.
    v = -540.0;
    a.RoundAngle_180(v, eDecimalPlaces0);
    EXPECT_DOUBLE_EQ(v, 180.0);

    Angle b(123.456);
    // This overload changes the angle itself as well as returning it, and the sine read below must
    // follow the rounded 123.5.
    EXPECT_DOUBLE_EQ(Deg(b.RoundAngle_360(eDecimalPlaces1)), 123.5);
    EXPECT_DOUBLE_EQ(Deg(b), 123.5);
    double s = 0, c = 0;
    ASSERT_TRUE(b.GetCartesian(s, c));
    EXPECT_NEAR(s, std::sin(123.5 * Angle::cRadiansPerDegree), 1e-12);
}

TEST(AngleTest, UnsetAngleStaysUnset)
{
    Angle unset;
    double d = 7.0, s = 7.0, c = 7.0;
    EXPECT_FALSE(unset.GetAngle(d));
    EXPECT_FALSE(unset.GetCartesian(s, c));
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(s, 7.0);
    EXPECT_FALSE(Angle(unset).RoundAngle_180(eDecimalPlaces1).GetAngle(d));
    EXPECT_FALSE(Angle(unset).RoundAngle_360(eDecimalPlaces1).GetAngle(d));
    EXPECT_FALSE((unset + 10.0).GetAngle(d));
    EXPECT_FALSE((Angle(10.0) - unset).GetAngle(d));
    EXPECT_FALSE(Angle(INFINITY).GetAngle(d));
}

TEST(AngleTest, CartesianAndPolar)
{
    // The sine comes first: 0.6 and 0.8 give 36.87 degrees, swapped they would give 53.13.
    Angle a(0.6, 0.8);
    double d = 0;
    ASSERT_TRUE(a.GetAngle(d));
    EXPECT_NEAR(d, 36.8699, 1e-4);
    double s = 0, c = 0;
    ASSERT_TRUE(a.GetCartesian(s, c));
    EXPECT_DOUBLE_EQ(s, 0.6);
    EXPECT_DOUBLE_EQ(c, 0.8);

    Angle b(90.0);
    ASSERT_TRUE(b.GetCartesian(s, c));
    EXPECT_NEAR(s, 1.0, 1e-12);
    EXPECT_NEAR(c, 0.0, 1e-12);
}

TEST(AngleTest, RoundAndMultiplier)
{
    double nan = NAN;
    EXPECT_TRUE(std::isnan(Angle::Round(nan, eDecimalPlaces1)));
    double v = 2.345;
    EXPECT_DOUBLE_EQ(Angle::Round(v, eDecimalPlaces1), 2.3);
    // A precision of 7 falls back to the multiplier 1, which leaves a scaled value unchanged.
    EXPECT_EQ(Angle::GetMultiplier(static_cast<eDecimalPlaces>(7)), 1);
    EXPECT_EQ(Angle::GetMultiplier(eDecimalPlaces2), 100);
    EXPECT_EQ(Angle(12.5).to_string(), "12.5000");
}
