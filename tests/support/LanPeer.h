#pragma once

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "link/UdpSocket.h"
#include "nmea0183/NmeaUtility.h"
#include "support/BusCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Helpers for tests of the LAN text transports, inside the test namespace only.
namespace LanPeer
{
// An NMEA 0183 sentence: "$" + body + "*hh\r\n".
inline std::string Sentence(const std::string& body)
{
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", NmeaUtility::CalcCrc(body.c_str(), static_cast<int>(body.size())));
    return "$" + body + tail;
}

// A valid fix (RMC) at 50 30' N, 1 15' W, standing still, time and date now.
inline std::string FixNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char body[96];
    std::snprintf(body, sizeof(body), "GPRMC,%02d%02d%02d.00,A,5030.000,N,00115.000,W,0.0,0.0,%02d%02d%02d,,", utc.tm_hour,
                  utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return Sentence(body);
}

inline std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Sends one datagram from a socket bound to source (any port) to destination:port.
inline void SendFrom(const char* source, const char* destination, unsigned short port,
                     const std::vector<unsigned char>& datagram, bool broadcast = false)
{
    UdpSocket socket;
    ASSERT_TRUE(socket.Open());
    ASSERT_TRUE(socket.Bind(source, 0));
    if (broadcast)
    {
        ASSERT_TRUE(socket.SetBroadcast(true));
    }
    ASSERT_TRUE(socket.SendTo(datagram.data(), datagram.size(), UdpSocket::MakeAddress(destination, port)));
}

// A TCP client socket connected to 127.0.0.1:port, or -1.
inline int ConnectTcp(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Polls until the condition holds or 10 s have passed; the condition's last result.
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the bus has delivered at least count items (at most 10 s).
inline std::vector<DataItem> WaitForItems(BusCapture& capture, size_t count)
{
    std::vector<DataItem> items;
    WaitFor([&] {
        items = capture.Wait();
        return items.size() >= count;
    });
    return items;
}

inline std::string Body(const DataItem& item)
{
    return std::string(reinterpret_cast<const char*>(item.m_message.data()), static_cast<size_t>(item.m_messageLength));
}
// Waits for the bus's first item and checks it is the LAN text on that link, from that
// sender and the network instance 20.
inline void ExpectOneItem(BusCapture& capture, eLinkId link, eSenderId sender, const std::string& text)
{
    const std::vector<DataItem> items = WaitForItems(capture, 1);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].m_linkId, link);
    EXPECT_EQ(items[0].m_sender, sender);
    EXPECT_EQ(items[0].m_instance, eInstanceNet);
    EXPECT_EQ(Body(items[0]), text);
}

// A UDP output and a TCP server of the format on 127.0.0.1 (connections "udp" and "tcp").
inline void ConfigureLanOutputs(ConfigManagerImplementation& config, const std::string& format,
                                unsigned short udpPort, unsigned short tcpPort)
{
    config.InsertValue("Distribution", "NetworkConnections", "udp,tcp");
    for (const char* name : {"udp", "tcp"})
    {
        const std::string section = std::string("NetworkConnection:") + name;
        const bool udp = name[0] == 'u';
        config.InsertValue(section, "Enabled", "1");
        config.InsertValue(section, "ConnectionType", udp ? "UDP Output" : "TCP Server");
        config.InsertValue(section, "Format", format);
        config.InsertValue(section, "AdaptorAddress", "127.0.0.1");
        config.InsertValue(section, "UDPAddress", "127.0.0.1");
        config.InsertValue(section, "Port", std::to_string(udp ? udpPort : tcpPort));
    }
}
} // namespace LanPeer
