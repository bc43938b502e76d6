/*
 * Checks how a position is written as text, compared, and read back from degree-minute-second
 * text. Positions are held as signed decimal degrees, south and west negative; the sign becomes a
 * hemisphere letter in ToString and is dropped in ToStringNMEA. Text that can't be decoded raises
 * an exception, while a coordinate that isn't finite gives an empty text.
 */
#include "navigation/PositionData.h"

#include <GeographicLib/Constants.hpp>
#include <gtest/gtest.h>

#include <limits>

TEST(PositionDataText, DecimalDegreesAsDegreesAndMinutes)
{
    // 0.12121 x 60 = 7.2726 minutes. The flag selects latitude, with two digits of degrees and N
    // or S; longitude has three and E or W.
    EXPECT_EQ(PositionData::ToString(53.12121, true), "53&deg7.2726N");
    EXPECT_EQ(PositionData::ToString(-0.233, false), "000&deg13.9800W");
    EXPECT_EQ(PositionData::ToString(-0.5, true), "00&deg30.0000S");
    EXPECT_EQ(PositionData::ToString(0.0, true), "00&deg0.0000N");
    EXPECT_EQ(PositionData::ToString(-179.5, false), "179&deg30.0000W");
    EXPECT_EQ(PositionData::ToString(10.9999999, true), "10&deg60.0000N");  // minutes not carried
}

TEST(PositionDataText, NmeaFormWithoutSignOrHemisphere)
{
    // The input is degrees times 100 plus minutes: 5307.2726 is 53 degrees and 7.2726 minutes,
    // shown to two decimals.
    EXPECT_EQ(PositionData::ToStringNMEA(5307.2726, true), "53&deg7.27");
    EXPECT_EQ(PositionData::ToStringNMEA(13.98, false), "000&deg13.98");
    EXPECT_EQ(PositionData::ToStringNMEA(-5307.27, true), "53&deg7.27");
}

TEST(PositionDataText, NoPositionShowsNothing)
{
    EXPECT_EQ(PositionData::ToString(std::numeric_limits<double>::quiet_NaN(), true), "");
    EXPECT_EQ(PositionData::ToStringNMEA(std::numeric_limits<double>::infinity(), false), "");
}

TEST(PositionDataValue, EqualWithinOneHundredthOfADegree)
{
    // Both differ by 0.009, and both must be within the limit; the next two lines each move one
    // coordinate by 0.01.
    EXPECT_TRUE(PositionData(50.000, 1.000) == PositionData(50.009, 0.991));
    EXPECT_FALSE(PositionData(50.000, 1.000) == PositionData(50.010, 1.000));
    EXPECT_FALSE(PositionData(50.000, 1.000) == PositionData(50.000, 0.990));
    PositionData none;
    // A position without a value isn't even equal to itself, so == can't be used to look for one.
    EXPECT_FALSE(none == none);
    EXPECT_FALSE(none == PositionData(50.0, 1.0));
    EXPECT_FALSE(PositionData(50.0, std::numeric_limits<double>::quiet_NaN()) == PositionData(50.0, 1.0));

    PositionData copy;
    copy = PositionData(-33.5, 151.25);
    double lat = 0.0, lon = 0.0;
    copy.GetDecimalPosition(lat, lon);
    EXPECT_EQ(lat, -33.5);
    EXPECT_EQ(lon, 151.25);
    std::string latText, lonText;
    copy.GetStringPosition(latText, lonText);
    EXPECT_EQ(latText, "33&deg30.0000S");
    EXPECT_EQ(lonText, "151&deg15.0000E");
}

TEST(PositionDataValue, DegreeMinuteSecondTexts)
{
    EXPECT_DOUBLE_EQ(PositionData::FromString("50d30'00\"N"), 50.5);
    EXPECT_DOUBLE_EQ(PositionData::FromString("1:15W"), -1.25);
    EXPECT_DOUBLE_EQ(PositionData::FromString("-12.5"), -12.5);
    PositionData position("33d52'S", "151d12'30\"E");
    double lat = 0.0, lon = 0.0;
    position.GetDecimalPosition(lat, lon);
    EXPECT_NEAR(lat, -(33.0 + 52.0 / 60.0), 1e-12);
    EXPECT_NEAR(lon, 151.0 + 12.0 / 60.0 + 30.0 / 3600.0, 1e-12);

    // Unreadable text raises the library's error to the caller, and a failed decode
    // leaves the position as it was.
    EXPECT_THROW(PositionData::FromString("north"), GeographicLib::GeographicErr);
    // The latitude alone is readable. Storing it before decoding the longitude would leave 50 here
    // beside the old longitude.
    EXPECT_THROW(position.SetStringPosition("50N", "garbage"), GeographicLib::GeographicErr);
    position.GetDecimalPosition(lat, lon);
    EXPECT_NEAR(lat, -(33.0 + 52.0 / 60.0), 1e-12);
}
