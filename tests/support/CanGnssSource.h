#pragma once

#include "config/ConfigManagerImplementation.h"
#include "support/KnownDevices.h"

#include <string>

// A GNSS receiver on NMEA 2000: the device of the unique id placed at the address, and made
// GPS source number index of the settings by that id (as the web page writes it).
inline void PlaceCanGnssSource(KnownDevices& devices, ConfigManagerImplementation& config, int index,
                               unsigned char address, unsigned long uniqueId)
{
    devices.Place(address, uniqueId);
    const std::string section = "GPSSource" + std::to_string(index);
    config.InsertValue(section, "Source", "NMEA2000");
    config.InsertValue(section, "uniqueid", std::to_string(uniqueId));
}
