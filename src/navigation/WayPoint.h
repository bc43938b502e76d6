#pragma once

#include "core/Angle.h"
#include "core/SenderIds.h"

#include <cstdint>
#include <limits>
#include <string>

// A named waypoint of one sender, shared by the waypoint list and the route legs, with
// the navigation values last received for it.
struct WayPoint
{
    std::string m_name;
    double m_startLatitude = std::numeric_limits<double>::quiet_NaN();  // origin of the leg to here
    double m_startLongitude = std::numeric_limits<double>::quiet_NaN();
    double m_latitude = std::numeric_limits<double>::quiet_NaN();
    double m_longitude = std::numeric_limits<double>::quiet_NaN();
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = static_cast<eSenderInstance>(0);
    Angle m_rlBearing{0.0};     // degrees true
    double m_rlDistance = 0.0;  // metres
    Angle m_gcBearing{0.0};
    double m_gcDistance = 0.0;
    double m_vmc = 0.0;            // knots
    double m_xte = 0.0;            // metres
    int32_t m_timeToWaypoint = 0;  // seconds
};
