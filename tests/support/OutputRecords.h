#pragma once

#include "distribution/MOBWaypointDataInfo.h"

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

// A man overboard one nautical mile (1852 m) south-west of the boat, at 51.508333 N
// 0.120833 W; raised 2026-03-15 12:34:56 UTC, 1 h 2 min 5 s in the water, event 7; variation
// 2 degrees west.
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
    mob.boatSog = 4.0;
    return mob;
}
} // namespace OutputRecords
