#pragma once

#include <map>
#include <string>
#include <vector>

namespace BackwardCompatibilityUtils
{
// For each kind of data named by a key of the NMEA 2000 receive settings
// (Section::cCanBusReceive), the source sections that configure that kind, in order.
inline const std::map<std::string, std::vector<std::string>> canbusReceiveKeyToSourceSectionName = {
    {"speed", {"SpeedSource0", "SpeedSource1"}},
    {"position", {"GpsSource0", "GpsSource1", "GpsSource2", "GpsSource3"}},
    {"navigation", {"Navigation"}},
    {"heading", {"HeadingSource0", "HeadingSource1", "HeadingSource2", "HeadingSource3"}},
    {"depth", {"DepthSource0", "DepthSource1", "DepthSource2", "DepthSource3"}},
    {"wind", {"WindSource0", "WindSource1", "WindSource2", "WindSource3"}},
    {"sensor", {"Heel", "Trim", "Rudder"}},
    {"environment", {"Environment"}},
    {"system time", {"time source"}},
};
} // namespace BackwardCompatibilityUtils
