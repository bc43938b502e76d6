#pragma once

#include <string>

// Pings an address with the system's ping command, for the web interface. The command
// runs as the daemon's own user (no sudo, whatever the system-command setting) and
// blocks the caller until it ends, within ping's own deadline.
class PingRequest
{
public:
    // Four probes without payload; true when one of them was answered (an output line
    // after ping's banner that tells its "icmp_seq=" and "ttl="). False for an empty
    // address, one refused by IsPingableAddress (nothing is run), a command that could
    // not be started, or a host that did not answer.
    bool Ping(const std::string& address);

    // An IPv4 or IPv6 address literal, or a host name: 1 to 253 letters, digits, '.' and
    // '-', not starting with '-'.
    static bool IsPingableAddress(const std::string& address);

    // Rate-limited: web requests cause the lines.
    static constexpr int cPingNotStartedLogId = 0xB310;
    static constexpr int cPingFailedLogId = 0xB311;

    // Seconds ping runs at most, whatever the answers.
    static constexpr int cDeadlineSeconds = 6;
};
