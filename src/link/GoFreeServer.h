#pragma once

#include "link/UdpSocket.h"

#include <cstdint>
#include <string>
#include <vector>

// Announces one TCP text server for GoFree discovery: a short JSON text as one datagram
// to 239.2.1.1 port 2052, from the adaptor the server is configured on, about once a
// second. Owned and called by the server's thread only.
class GoFreeServer
{
public:
    static constexpr int cSendFailedLogId = 0xB248;

    static constexpr const char* cGoFreeMulticastGroup = "239.2.1.1";
    static constexpr uint16_t cGoFreePort = 2052;
    static constexpr int cMessageSize = 256; // the text is at most one less
    static constexpr int64_t cMinimumInterval = 950; // milliseconds between announcements while busy

    // Sets up the socket; a failed step throws std::system_error naming the call.
    GoFreeServer(const std::string& adaptorAddress, uint16_t port);

    void CreateJsonMessage(const char* address, uint16_t port);
    // Called after every wait of the server thread with the number of ready handles:
    // announces after a time-out, and otherwise when 950 ms have passed since the last.
    void BroadcastServiceMessage(int readyHandles);
    void Send(const std::vector<unsigned char>& data);

    std::string GetMessage() const { return std::string(m_message, static_cast<size_t>(m_messageLength)); }

private:
    UdpSocket m_socket;
    uint64_t m_lastSent = 0;
    char m_message[cMessageSize] = {0};
    int m_messageLength = 0;
};
