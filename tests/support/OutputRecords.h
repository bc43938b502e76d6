#pragma once

#include "distribution/MOBWaypointDataInfo.h"
#include "distribution/SpeedHeadingDataInfo.h"
#include "navigation/GPSLatLonDataInfo.h"

#include <cstdint>

// Records as the distribution thread fills them, for the output-sink tests.
namespace OutputRecords
{
// A man overboard at 50.5 N 1.25 W, 120 m east of a boat making 4 kn on 180 degrees;
// raised 2024-03-01 12:34:56 UTC, event 7.
inline MOBWaypointDataInfo ManOverboard()
{
    MOBWaypointDataInfo mob;
    mob.mobLatitude = 50.5;
    mob.mobLongitude = -1.25;
    mob.bearingTrue = Angle(90.0);
    mob.range = 120.0;
    mob.triggerTime = 1709296496;
    mob.boatCog = Angle(180.0);
    mob.boatSog = 4.0;
    mob.mobId = 7;
    return mob;
}

// A man overboard one nautical mile (1852 m) south-west of the boat, which makes 4 kn on
// 0 degrees over ground, at 51.508333 N 0.120833 W; raised 2026-03-15 12:34:56 UTC, 1 h 2 min
// 5 s in the water, event 7; variation 2 degrees west.
inline MOBWaypointDataInfo ManOverboardOneMile()
{
    MOBWaypointDataInfo mob;
    mob.range = 1852.0;
    mob.mobLatitude = 51.508333;
    mob.mobLongitude = -0.120833;
    mob.bearingTrue = Angle(225.0);
    mob.bearingMagnetic = Angle(227.0);
    mob.timeInWater = 3725;
    mob.triggerTime = 1773578096;
    mob.mobId = 7;
    mob.boatCog = Angle(0.0);
    mob.boatSog = 4.0;
    return mob;
}

// A fix at 51.508333 N 0.120833 W, 225 degrees at 5.5 kn, taken secondsAfter seconds after
// 2026-03-15 12:34:56 UTC.
inline GPSLatLonDataInfo PositionFix(int32_t secondsAfter = 0)
{
    GPSLatLonDataInfo fix;
    fix.m_valid = true;
    fix.m_latitude = 51.508333;
    fix.m_northSouth = 'N';
    fix.m_longitude = -0.120833;
    fix.m_eastWest = 'W';
    fix.m_courseOverGround = Angle(225.0);
    fix.m_speedOverGround = 5.5;
    fix.m_fixTime = 12 * 3600 + 34 * 60 + 56 + secondsAfter;
    fix.m_timestamp = (int64_t{1773578096} + secondsAfter) * 1000;
    return fix;
}

// A valid heading of 123.4 degrees true, 125.4 magnetic with a variation of 2 degrees west,
// at 6.5 kn through the water.
inline SpeedHeadingDataInfo Heading()
{
    SpeedHeadingDataInfo data;
    data.headingValid = true;
    data.headingTrue = Angle(123.4);
    data.headingMagnetic = Angle(125.4);
    data.magneticVariation = Angle(-2.0);
    data.boatSpeed = 6.5;
    return data;
}
} // namespace OutputRecords
