#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <linux/if_packet.h>
#include <map>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Sees the datagrams to the board-link group 225.0.0.37 that leave any interface of the
// test's namespace (a packet socket; tests/netns and tests/integration only), and counts
// them per interface and destination port.
class GroupTrafficCapture
{
public:
    // Every protocol: the system shows outgoing packets only to such a socket.
    GroupTrafficCapture() : m_socket(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_ALL)))
    {
        EXPECT_GE(m_socket, 0) << std::strerror(errno);
    }
    ~GroupTrafficCapture()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    GroupTrafficCapture(const GroupTrafficCapture&) = delete;
    GroupTrafficCapture& operator=(const GroupTrafficCapture&) = delete;

    // The datagrams that left on the interface so far, to one port or (port 0) to any.
    int SentOn(const std::string& interface, unsigned short port = 0)
    {
        Read(0);
        const int index = static_cast<int>(if_nametoindex(interface.c_str()));
        int count = 0;
        for (const auto& entry : m_sent)
            if (entry.first.first == index && (port == 0 || entry.first.second == port))
                count += entry.second;
        return count;
    }

    // Waits until at least count datagrams have left on the interface (to the port, or
    // to any with 0); false when they have not within the time-out.
    bool WaitForSent(const std::string& interface, int count, std::chrono::milliseconds timeout,
                     unsigned short port = 0)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (SentOn(interface, port) < count)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            Read(static_cast<int>(left.count()));
        }
        return true;
    }

private:
    // Takes everything captured, waiting up to waitMs for the first packet.
    void Read(int waitMs)
    {
        pollfd ready{m_socket, POLLIN, 0};
        if (m_socket < 0 || ::poll(&ready, 1, waitMs) != 1)
            return;
        unsigned char packet[2048];
        for (;;)
        {
            sockaddr_ll from{};
            socklen_t length = sizeof(from);
            const ssize_t got =
                ::recvfrom(m_socket, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0)
                return;
            if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) ||
                static_cast<size_t>(got) < sizeof(iphdr))
                continue;
            iphdr ip;
            std::memcpy(&ip, packet, sizeof(ip));
            const size_t headerLength = ip.ihl * 4u;
            if (ip.protocol != IPPROTO_UDP || ip.daddr != inet_addr("225.0.0.37") ||
                static_cast<size_t>(got) < headerLength + sizeof(udphdr))
                continue;
            udphdr udp;
            std::memcpy(&udp, packet + headerLength, sizeof(udp));
            ++m_sent[{from.sll_ifindex, ntohs(udp.dest)}];
        }
    }

    int m_socket;
    std::map<std::pair<int, unsigned short>, int> m_sent; // (interface index, port): datagrams
};
