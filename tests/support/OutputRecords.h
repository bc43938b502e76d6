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
} // namespace OutputRecords
