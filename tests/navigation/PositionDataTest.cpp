#include "navigation/PositionData.h"

#include <gtest/gtest.h>

#include <limits>

TEST(PositionDataText, DecimalDegreesAsDegreesAndMinutes)
{
    EXPECT_EQ(PositionData::ToString(53.12121, true), "53&deg7.2726N");
    EXPECT_EQ(PositionData::ToString(-0.233, false), "000&deg13.9800W");
    EXPECT_EQ(PositionData::ToString(-0.5, true), "00&deg30.0000S");
    EXPECT_EQ(PositionData::ToString(0.0, true), "00&deg0.0000N");
    EXPECT_EQ(PositionData::ToString(-179.5, false), "179&deg30.0000W");
    EXPECT_EQ(PositionData::ToString(10.9999999, true), "10&deg60.0000N");  // minutes not carried
}

TEST(PositionDataText, NmeaFormWithoutSignOrHemisphere)
{
    EXPECT_EQ(PositionData::ToStringNMEA(5307.2726, true), "53&deg7.27");
    EXPECT_EQ(PositionData::ToStringNMEA(13.98, false), "000&deg13.98");
    EXPECT_EQ(PositionData::ToStringNMEA(-5307.27, true), "53&deg7.27");
}

TEST(PositionDataText, NoPositionShowsNothing)
{
    EXPECT_EQ(PositionData::ToString(std::numeric_limits<double>::quiet_NaN(), true), "");
    EXPECT_EQ(PositionData::ToStringNMEA(std::numeric_limits<double>::infinity(), false), "");
}
