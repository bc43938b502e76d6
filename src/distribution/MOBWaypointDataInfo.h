#pragma once

#include "core/Angle.h"

#include <cmath>
#include <cstdint>

// The man-overboard position and the boat's way, handed to the output sinks while a
// man overboard is active. The range and bearings are unknown while neither a dead-reckoned
// nor a GNSS range is (positionKind 0); the position, trigger and time in the water are
// known apart from them.
struct MOBWaypointDataInfo
{
    double range = NAN;         // boat to MOB position, metres; NaN: unknown
    double mobLatitude = NAN;   // signed decimal degrees
    double mobLongitude = NAN;  // signed decimal degrees
    Angle bearingTrue;          // boat to MOB position, degrees true
    Angle bearingMagnetic;      // the same, degrees magnetic
    int64_t timeInWater = 0;    // seconds since the trigger
    int64_t triggerTime = 0;    // seconds since the epoch
    bool triggerKnown = true;   // false: the trigger time, and so the time in the water, is unknown
    Angle boatCog;              // the boat's course over ground, degrees true; unset: unknown
    double boatSog = NAN;       // the boat's speed over ground, knots; NaN: unknown
    int32_t mobId = 0;          // identifier of the MOB event
    int32_t positionKind = 0;   // 1 dead-reckoned, 2 GNSS range and bearing
};
