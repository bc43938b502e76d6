#pragma once

#include <string>

// One local IPv4 adaptor address: dotted address and netmask, the system's name for it
// ("eth0", "eth0:1", "lo") and the broadcast address computed from the two.
struct AdaptorDetails
{
    std::string address;
    std::string netmask;
    std::string interfaceName;
    std::string broadcastAddress;
};
