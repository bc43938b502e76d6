#pragma once

#include "core/Angle.h"

#include <cmath>
#include <cstdint>

// Heading, course and boat speed handed to the output sinks. The heading fields are
// meaningful only while headingValid is set.
struct SpeedHeadingDataInfo
{
    Angle headingTrue;       // degrees true (0x1500)
    Angle courseTrue;        // degrees true (0x1520)
    Angle headingMagnetic;   // headingTrue converted to magnetic
    Angle courseMagnetic;    // courseTrue converted to magnetic
    Angle magneticVariation; // the variation used for both conversions
    double boatSpeed = 0.0;  // knots through the water (0x1200)
    uint32_t fastHeading = 0;     // degrees / 360 x 65535, truncated (fast heading only)
    double pulseFrequency = 0.0;  // log pulse frequency (0x0204), or 5 x boatSpeed
    bool headingValid = false;
    double yawRate = NAN;         // (0x0768)
};
