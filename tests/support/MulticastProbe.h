#pragma once

#include "link/UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <vector>

// A test's own listener on the board-link group: joins 225.0.0.37 on one port and
// hands back the datagrams that arrive. Only for use inside the test namespace
// (tests/netns and tests/integration).
class MulticastProbe
{
public:
    explicit MulticastProbe(unsigned short port);

    // The next datagram, or nothing when none arrives within the wait.
    bool Receive(std::vector<unsigned char>& datagram,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
    // Datagrams that arrive within the wait.
    int CountFor(std::chrono::milliseconds wait);
    // Datagrams already here, taken without waiting. Loop-back delivery is immediate, so
    // after a sender has ended this is everything it sent.
    int Pending();

    // Sends a datagram to the group on a port, loop-back on, as a board would.
    static void SendToGroup(unsigned short port, const std::vector<unsigned char>& datagram);

private:
    UdpSocket m_socket;
};

inline MulticastProbe::MulticastProbe(unsigned short port)
{
    EXPECT_TRUE(m_socket.Open());
    EXPECT_TRUE(m_socket.SetReuseAddress());
    EXPECT_TRUE(m_socket.Bind("225.0.0.37", port));
    EXPECT_TRUE(m_socket.JoinGroup("225.0.0.37", 0));
}

inline bool MulticastProbe::Receive(std::vector<unsigned char>& datagram, std::chrono::milliseconds wait)
{
    pollfd fd{m_socket.Descriptor(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) != 1)
        return false;
    datagram.resize(65536);
    long n = m_socket.Receive(datagram.data(), datagram.size());
    if (n < 0)
        return false;
    datagram.resize(static_cast<size_t>(n));
    return true;
}

inline int MulticastProbe::CountFor(std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    int count = 0;
    std::vector<unsigned char> datagram;
    while (true)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Receive(datagram, left))
            return count;
        ++count;
    }
}

inline int MulticastProbe::Pending()
{
    int count = 0;
    std::vector<unsigned char> datagram;
    while (Receive(datagram, std::chrono::milliseconds(0)))
        ++count;
    return count;
}

inline void MulticastProbe::SendToGroup(unsigned short port, const std::vector<unsigned char>& datagram)
{
    UdpSocket socket;
    ASSERT_TRUE(socket.Open());
    ASSERT_TRUE(socket.SetMulticastLoop(true));
    ASSERT_TRUE(socket.SendTo(datagram.data(), datagram.size(), UdpSocket::MakeAddress("225.0.0.37", port)));
}
