#pragma once

#include "core/Angle.h"

#include <cstdint>
#include <limits>

// Course, speed, time and magnetic variation of the default GNSS source.
struct GPSDataInfo
{
    Angle m_courseTrue{0.0};      // degrees; NaN when not available
    Angle m_courseMagnetic{0.0};  // degrees; NaN when not available
    double m_speedOverGround = std::numeric_limits<double>::quiet_NaN();  // knots
    int64_t m_utTime = -1;       // ms of the UT day
    int64_t m_timestamp = 0;     // ms since the epoch of the last update
    Angle m_variation{0.0};      // degrees, east positive
};
