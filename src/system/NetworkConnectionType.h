#pragma once

// The kinds of LAN connection, in the order of their names in the configuration.
enum NetworkConnectionType
{
    eUDPOutput = 0,
    eUDPInput = 1,
    eTCPServer = 2,
};

// The configuration's name of each kind, indexed by NetworkConnectionType.
inline constexpr const char* cNetworkConnectionTypeStr[] = {"UDP Output", "UDP Input", "TCP Server"};
