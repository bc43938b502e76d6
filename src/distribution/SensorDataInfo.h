#pragma once

#include "core/Angle.h"

#include <cmath>

// Rudder, attitude and mast rotation handed to the output sinks; angles in degrees
// within -180 to 180, NaN when not available.
struct SensorDataInfo
{
    Angle rudderAngle;
    Angle heel;         // (0x0710)
    Angle mastRotation; // (0x0721)
    Angle trimAngle;    // (0x0722)
    double heelRate = NAN;  // (0x0766)
    double pitchRate = NAN; // (0x0767)
};
