#pragma once

#include "core/Angle.h"

#include <limits>

// The inputs and results of one true-wind calculation. Angles in degrees (-180 to 180
// unless marked 0 to 360), speeds in metres per second unless marked knots. The caller
// fills the apparent wind, heel, boat speed and heading; the defaults are the neutral
// values the calculation starts from.
struct CalculatedWindData
{
    Angle sourceApparentAngle{0.0};          // current source's MCMAWA, gives the tack
    Angle apparentAngle{0.0};                // CAWA
    double apparentSpeed = 0.0;              // CAWS in m/s
    Angle uncorrectedTrueAngle{0.0};
    Angle correctedTrueAngle{0.0};
    double uncorrectedTrueSpeed = 0.0;
    double trueSpeed = 0.0;                  // damped instantaneous true speed, else instantaneous
    double instantaneousTrueSpeed = std::numeric_limits<double>::quiet_NaN();
    Angle trueAngle{0.0};                    // relative to the course
    Angle instantaneousTrueAngle;            // corrected true angle minus signed leeway
    double recomputedApparentSpeed = 0.0;
    Angle recomputedApparentAngle{0.0};
    double trueSpeedCorrection = 0.0;        // percent
    Angle trueAngleCorrection{0.0};
    double apparentSpeedCorrection = 0.0;    // percent
    Angle apparentAngleCorrection{0.0};
    Angle heel{0.0};
    double vmg = 0.0;                        // knots
    double leeway = 0.0;                     // degrees, 0 to 90
    double signedLeeway = 0.0;               // + port tack, - starboard tack
    double boatSpeed = 0.0;
    double boatSpeedKnots = 0.0;
    Angle heading;                           // true, 0 to 360
    Angle course;                            // 0 to 360
    int pointOfSail = 0;                     // ePoS, 0 = none
    int tack = 0;                            // 1 port, 2 starboard
    Angle oppositeTackCourse;                // 0 to 360
    int sourceIndex = 0;
    Angle trueWindDirection;                 // 0 to 360, damped else instantaneous
    Angle instantaneousTrueWindDirection;    // 0 to 360
};
