#pragma once

#include "core/Angle.h"

#include <cstdint>
#include <limits>

// One position fix with its track, as handed to the output sinks. The lower-case
// hemisphere letters mark a record that was never filled.
struct GPSLatLonDataInfo
{
    double m_latitude = std::numeric_limits<double>::quiet_NaN();   // decimal degrees, north positive
    char m_northSouth = 'n';                                         // 'N' or 'S'
    double m_longitude = std::numeric_limits<double>::quiet_NaN();  // decimal degrees, east positive
    char m_eastWest = 'e';                                           // 'E' or 'W'
    Angle m_courseOverGround{0.0};                                   // degrees true
    double m_speedOverGround = 0.0;                                  // knots
    int32_t m_fixTime = 0;                                           // seconds since midnight, as the input gave it
    bool m_valid = false;
    int64_t m_timestamp = 0;  // ms since the epoch when the fix was stored
    int64_t m_keptSteady = 0;  // the steady clock's ms when it was stored (TimeUtility::SteadyMilliseconds)
    int64_t m_utTime = 0;     // UT second of the day
    int32_t m_integrity = -1;   // the fix quality, numbered as GGA's (NMEA 2000's method alike); -1 none
    int32_t m_satellites = -1;  // satellites in use; -1 none
};
