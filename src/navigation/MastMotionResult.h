#pragma once

// One mast-motion sample of a wind source: the measured and corrected apparent wind and
// the boat's motion when it was taken.
struct MastMotionResult
{
    double measuredSpeed = 0.0;   // m/s
    double correctedSpeed = 0.0;  // m/s
    double measuredAngle = 0.0;   // degrees
    double correctedAngle = 0.0;  // degrees
    double rollRate = 0.0;        // degrees per second
    double pitchRate = 0.0;       // degrees per second
    double heelAngle = 0.0;       // degrees, 0 when unavailable
    double pitchAngle = 0.0;      // degrees (trim), 0 when unavailable
};
