#pragma once

#include <cstdint>
#include <string>

// Network configuration of the processor. Only the adaptor queries that the board-link
// transports need so far.
class NetworkUtils
{
public:
    // The IPv4 address (network byte order) of the running, multicast-capable,
    // non-loopback adaptor of the internal board network (172.16.x.x); 0 when none.
    static uint32_t GetInternalInterface();

    // The dotted IPv4 address of the LAN adaptor (an interface whose name contains
    // "eth0"); empty when none.
    static std::string GetExternalIPAddress();
};
