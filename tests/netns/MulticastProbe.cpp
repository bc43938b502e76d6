/*
 * Sets up a bound, joined listening socket once and reads it through Receive, which CountFor calls
 * in a loop until its time is spent, while SendToGroup opens a separate short-lived socket.
 */
#include "MulticastProbe.h"

#include <gtest/gtest.h>

#include <poll.h>

MulticastProbe::MulticastProbe(unsigned short port)
{
    EXPECT_TRUE(m_socket.Open());
    EXPECT_TRUE(m_socket.SetReuseAddress());
    EXPECT_TRUE(m_socket.Bind("225.0.0.37", port));
    EXPECT_TRUE(m_socket.JoinGroup("225.0.0.37", 0));
}

bool MulticastProbe::Receive(std::vector<unsigned char>& datagram, std::chrono::milliseconds wait)
{
    pollfd fd{m_socket.Descriptor(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) != 1)
        return false;
    // The largest UDP payload over IPv4 is 65507 bytes, so this buffer cuts none; the later resize
    // shrinks it to the length read.
    datagram.resize(65536);
    long n = m_socket.Receive(datagram.data(), datagram.size());
    if (n < 0)
        return false;
    datagram.resize(static_cast<size_t>(n));
    return true;
}

int MulticastProbe::CountFor(std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    int count = 0;
    std::vector<unsigned char> datagram;
    while (true)
    {
        // Each round waits only for the rest of the total, so steady traffic cannot prolong the
        // count.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Receive(datagram, left))
            return count;
        ++count;
    }
}

void MulticastProbe::SendToGroup(unsigned short port, const std::vector<unsigned char>& datagram)
{
    UdpSocket socket;
    ASSERT_TRUE(socket.Open());
    ASSERT_TRUE(socket.SetMulticastLoop(true));
    ASSERT_TRUE(socket.SendTo(datagram.data(), datagram.size(), UdpSocket::MakeAddress("225.0.0.37", port)));
}
