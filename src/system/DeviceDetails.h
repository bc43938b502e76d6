#pragma once

#include <string>

// A display or amplifier board in the device register: its IP address and serial number.
struct DeviceDetails
{
    std::string ipAddress;
    std::string serialNumber;
};
