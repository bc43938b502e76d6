#pragma once

#include "link/UdpSocket.h"

#include <chrono>
#include <vector>

// A test's own listener on the board-link group: joins 225.0.0.37 on one port and
// hands back the datagrams that arrive. Only for use inside the test namespace.
class MulticastProbe
{
public:
    explicit MulticastProbe(unsigned short port);

    // The next datagram, or nothing when none arrives within the wait.
    bool Receive(std::vector<unsigned char>& datagram,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
    // Datagrams that arrive within the wait.
    int CountFor(std::chrono::milliseconds wait);

    // Sends a datagram to the group on a port, loop-back on, as a board would.
    static void SendToGroup(unsigned short port, const std::vector<unsigned char>& datagram);

private:
    UdpSocket m_socket;
};
