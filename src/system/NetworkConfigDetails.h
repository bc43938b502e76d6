#pragma once

#include <cstdint>
#include <string>

// The kinds of a configured LAN connection; the values index cNetworkConnectionTypeStr.
enum NetworkConnectionType : int
{
    eUDPOutput = 0,
    eUDPInput = 1,
    eTCPServer = 2,
};

// The names of the connection kinds, as the configuration writes them.
inline constexpr char cNetworkConnectionTypeStr[3][16] = {"UDP Output", "UDP Input", "TCP Server"};

// One configured LAN connection (section NetworkConnection:<name>).
struct NetworkConfigDetails
{
    std::string udpAddress;     // UDP output: destination; UDP input: the reader's address; TCP: empty
    std::string adaptorAddress; // the local adaptor's dotted address
    bool broadcast = false;     // UDP only
    uint16_t port = 0;          // the low 16 bits of the configured port
    std::string format;         // "NMEA0183", "Expedition", ... as configured
};
