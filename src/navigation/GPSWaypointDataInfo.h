#pragma once

#include "core/Angle.h"

#include <cstdint>
#include <limits>
#include <string>

// The active waypoint as handed to the output sinks. Distances and the cross-track
// error are in metres (positive: the boat is right of the track), speeds in knots. A distance
// or cross-track error not known is NaN, never 0.
struct GPSWaypointDataInfo
{
    double m_vmc = 0.0;
    double m_xte = std::numeric_limits<double>::quiet_NaN();
    int32_t m_timeToWaypoint = 0;  // seconds
    double m_latitude = std::numeric_limits<double>::quiet_NaN();
    double m_longitude = std::numeric_limits<double>::quiet_NaN();
    Angle m_bearingRLTrue{std::numeric_limits<double>::quiet_NaN()};
    Angle m_bearingRLMagnetic{std::numeric_limits<double>::quiet_NaN()};
    double m_distanceRL = std::numeric_limits<double>::quiet_NaN();
    Angle m_bearingGCTrue{std::numeric_limits<double>::quiet_NaN()};
    Angle m_bearingGCMagnetic{std::numeric_limits<double>::quiet_NaN()};
    double m_distanceGC = std::numeric_limits<double>::quiet_NaN();
    std::string m_name;
};
