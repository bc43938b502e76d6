#pragma once

#include <cstdint>

// One finished boat-speed calibration run: where and when it started, the distance and
// course made good over ground (GNSS) and through the water (dead reckoning from the log
// and the heading), and the mean boat speed and heel while it ran.
struct CalibrationRunData
{
    double m_startLatitude = 0.0;   // degrees
    double m_startLongitude = 0.0;  // degrees
    double m_groundDistance = 0.0;  // metres
    double m_waterDistance = 0.0;   // metres
    double m_groundCourse = 0.0;    // degrees
    double m_waterCourse = 0.0;     // degrees
    double m_meanBoatSpeed = 0.0;   // knots
    double m_meanHeel = 0.0;        // degrees
    int64_t m_startTime = 0;        // ms since the epoch
};
