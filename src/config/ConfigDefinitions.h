#pragma once

#include <array>
#include <string>

// Shared definitions that only the components using them include.

// Values of Key::cChangeOverMode: what switches between the speed or depth sources.
namespace ChangeOver
{
inline const std::string cHeel = "Heel";
inline const std::string cTWA = "TWA";
inline const std::string cAWA = "AWA";
inline const std::string cWind = "Wind";
} // namespace ChangeOver

namespace Multicast
{
// The IPv4 group on which every board link message is sent and received.
inline const std::string cMulticastGroup = "225.0.0.37";
} // namespace Multicast

// Unit names of the alarm list and the alarm history, indexed by an alarm's unit type.
inline const std::array<std::string, 7> UnitTypeStr = {"metres", "knots", "angle", "direction", "volts", "mb", "none"};

// Default Fastnet loadcell channels: 16 pairs of channel number and label, all joined
// by commas. The Fastnet receiver stores it as Key::cLoadcellChannels of
// Section::cFastnetInput when it starts.
inline const std::string cFastNetLoadcellChannels =
    "64,Forestay Tension,42,Backstay Tension,43,Port Runner,44,Starboard Runner,45,Port V1,61,Starboard V1,"
    "62,Mainsheet,63,Inner Stay,3,Loadcell 1,4,Loadcell 2,5,Loadcell 3,6,Loadcell 4,7,Loadcell 5,8,Loadcell 6,"
    "9,Loadcell 7,10,Loadcell 8";
