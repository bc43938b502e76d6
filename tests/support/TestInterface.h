#pragma once

#include "link/UdpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

// Network interfaces of the test's own namespace besides loopback (tests/netns and
// tests/integration only: every test there runs in a namespace of its own).
namespace TestInterface
{
// Adds a veth pair, name and name + "p", both up; name holds the address (a.b.c.d/len).
// Multicast routing stays on loopback.
inline bool AddVeth(const std::string& name, const std::string& addressWithPrefix)
{
    const std::string peer = name + "p";
    const std::string command = "ip link add " + name + " type veth peer name " + peer + " && ip addr add " +
                                addressWithPrefix + " dev " + name + " && ip link set " + peer + " up && ip link set " +
                                name + " up";
    if (std::system(command.c_str()) != 0)
        return false;
    // A veth pair reports its carrier a moment after both ends are up; callers look for
    // running interfaces, so wait for that (bounded).
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        bool running = false;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0)
        {
            for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
                if (entry->ifa_name != nullptr && name == entry->ifa_name && (entry->ifa_flags & IFF_RUNNING))
                    running = true;
            freeifaddrs(list);
        }
        if (running)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Makes the veth name (made by AddVeth) the LAN that the routing table sends everything
// to, multicast included: a default route through gateway, no multicast route to loopback.
inline bool RouteEverythingTo(const std::string& name, const std::string& gateway)
{
    const std::string command =
        "ip route del 224.0.0.0/4 dev lo && ip route add default via " + gateway + " dev " + name;
    return std::system(command.c_str()) == 0;
}

// Gives loopback one more address (a.b.c.d), so a test can play a device of another
// network (a board at 172.16.x.y) on this machine.
inline bool AddLoopbackAddress(const std::string& address)
{
    const std::string command = "ip addr replace " + address + "/32 dev lo";
    return std::system(command.c_str()) == 0;
}

// The devices that have joined a multicast group, from /proc/net/igmp.
inline std::vector<std::string> DevicesJoinedTo(const char* group)
{
    in_addr address{};
    ::inet_pton(AF_INET, group, &address);
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08X", address.s_addr);
    std::ifstream in("/proc/net/igmp");
    std::vector<std::string> devices;
    std::string line;
    std::string device;
    while (std::getline(in, line))
    {
        if (!line.empty() && line[0] != '\t' && line.find(':') != std::string::npos)
        {
            // "Idx<TAB>Device    : Count ..."
            const size_t tab = line.find('\t');
            device = line.substr(tab + 1, line.find(' ', tab + 1) - tab - 1);
        }
        else if (line.find(hex) != std::string::npos)
            devices.push_back(device);
    }
    return devices;
}
} // namespace TestInterface

// Another program on this machine that talks to the board-link group through one
// interface: it joins the group there (so the machine takes the group in on that
// interface) and sends with loop-back on, so its datagrams arrive on that interface.
class InterfaceSender
{
public:
    explicit InterfaceSender(const char* interfaceAddress)
    {
        in_addr address{};
        EXPECT_EQ(::inet_pton(AF_INET, interfaceAddress, &address), 1);
        EXPECT_TRUE(m_socket.Open());
        EXPECT_TRUE(m_socket.JoinGroup("225.0.0.37", address.s_addr));
        EXPECT_TRUE(m_socket.SetMulticastInterface(address.s_addr));
        EXPECT_TRUE(m_socket.SetMulticastLoop(true));
    }
    void Send(unsigned short port, const std::vector<unsigned char>& datagram)
    {
        EXPECT_TRUE(m_socket.SendTo(datagram.data(), datagram.size(), UdpSocket::MakeAddress("225.0.0.37", port)));
    }

private:
    UdpSocket m_socket;
};
