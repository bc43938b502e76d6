#pragma once

#include "core/Angle.h"

#include <limits>

// The measured apparent wind of the current wind source as the data store holds it:
// knots and degrees; NaN (an unset angle) where the store has nothing from the last 5 s.
struct MeasuredWindData
{
    double rawSpeed = std::numeric_limits<double>::quiet_NaN();               // 0x0306
    Angle rawAngle;                                                           // 0x0303
    double measuredSpeed = std::numeric_limits<double>::quiet_NaN();          // 0x0302
    Angle measuredAngle;                                                      // 0x0307
    double mastMotionCorrectedSpeed = std::numeric_limits<double>::quiet_NaN(); // 0x1304
    Angle mastMotionCorrectedAngle;                                           // 0x1303
    double correctedSpeed = std::numeric_limits<double>::quiet_NaN();         // 0x1350
    Angle correctedAngle;                                                     // 0x1352
    Angle mastRotation;
};
