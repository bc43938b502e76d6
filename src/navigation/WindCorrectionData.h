#pragma once

#include <cstdint>

// Point of sail.
enum ePoS
{
    ePoSNone = 0,
    ePoSUpwind = 1,          // "Upwind"
    ePoSUpwindReaching = 2,  // "Upwind Reaching"
    ePoSReaching = 3,        // "Reaching"
    ePoSReachingDownwind = 4, // "Reaching Downwind"
    ePoSDownwind = 5,        // "Downwind"
};

// One row of a true-wind correction table: the reference true wind angles for sailing
// upwind, reaching and downwind at one whole-knot true wind speed, with the angle
// correction (degrees) at each and the speed correction (percent) reaching and downwind.
struct WindCorrectionData
{
    int32_t trueWindSpeed = 0;
    double upwindAngle = 0.0;
    double upwindAngleCorrection = 0.0;
    double reachingAngle = 0.0;
    double reachingAngleCorrection = 0.0;
    double reachingSpeedCorrection = 0.0;
    double downwindAngle = 0.0;
    double downwindAngleCorrection = 0.0;
    double downwindSpeedCorrection = 0.0;
};
