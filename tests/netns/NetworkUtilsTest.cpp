/*
 * Checks the adaptor lookups, the TCP connection registry and the start and stop of UDP inputs
 * against real interfaces, which the tests build with ip commands through std::system. Three of
 * the tests add a link named eth0 and leave it in place, so each needs a fresh network namespace
 * and the right to change it. Apart from the last test, the calls go to static functions of
 * NetworkUtils, and the registry behind them is shared by the whole process. The last test works
 * on an object: settings go into a configuration, StartNetworking() makes readers from it, and
 * UDPInputCount() shows how many are held.
 */
#include "config/ConfigManagerImplementation.h"
#include "link/UdpSocket.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// The result stays in network byte order, as inet_pton writes it, so it compares directly with
// what GetInternalInterface() returns.
uint32_t Address(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}
} // namespace

// The test namespace starts with loopback only; a veth pair stands in for the LAN
// adaptor "eth0" and the board network adaptor.
TEST(NetworkUtilsTest, FindsTheInternalAndExternalAdaptors)
{
    // The address lies in the same 172.16 range as the one enp1s0 gets below, so the zero result
    // shows that loopback is passed over as an interface and not because of its address.
    ASSERT_EQ(std::system("ip addr add 172.16.99.1/32 dev lo"), 0);
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0U) << "loopback never counts";
    EXPECT_EQ(NetworkUtils::GetExternalIPAddress(), "");

    // Both ends are set up because one end of a veth pair has a carrier only while its peer is up
    // too. The && chain gives a non-zero result as soon as one command fails, which stops the test
    // here.
    ASSERT_EQ(std::system("ip link add eth0 type veth peer name enp1s0 &&"
                          " ip addr add 192.168.1.20/24 dev eth0 &&"
                          " ip addr add 172.16.15.1/16 dev enp1s0 &&"
                          " ip link set eth0 up && ip link set enp1s0 up"),
              0);
    // The pair reports itself running a moment after it is set up.
    for (int i = 0; i < 100 && NetworkUtils::GetInternalInterface() == 0U; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wait above ends after 100 rounds of 20 ms, about 2 s, whether or not the pair came up; a
    // pair that never ran is reported here.
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), Address("172.16.15.1"));
    EXPECT_EQ(NetworkUtils::GetExternalIPAddress(), "192.168.1.20");

    // Taking a link down leaves its IPv4 address in place, so the zero that follows comes from the
    // adaptor's state and not from a missing address.
    ASSERT_EQ(std::system("ip link set enp1s0 down"), 0);
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0U) << "an adaptor that is not running";
}

// Every adaptor's broadcast address is its address with the host bits of its netmask set,
// whatever the system was told (loopback included, which the system gives none).
TEST(NetworkUtilsTest, AdaptorAddressesAndTheirBroadcastAddresses)
{
    // A string is valid only if the whole of it is the address of a present adaptor: a well-formed
    // address nobody has, an empty string and an address with text behind it are all turned down.
    EXPECT_TRUE(NetworkUtils::isAdaptorAddressValid("127.0.0.1"));
    EXPECT_FALSE(NetworkUtils::isAdaptorAddressValid("192.168.3.1"));
    EXPECT_FALSE(NetworkUtils::isAdaptorAddressValid(""));
    EXPECT_FALSE(NetworkUtils::isAdaptorAddressValid("127.0.0.1; reboot"));

    // Neither end is set up in this test, so the lookups below must also find addresses on
    // adaptors that are down.
    ASSERT_EQ(std::system("ip link add eth0 type veth peer name eth1 &&"
                          " ip addr add 192.168.3.1/24 dev eth0 &&"
                          " ip addr add 10.20.0.5/16 broadcast 10.20.255.254 dev eth1 &&"
                          " ip addr add 172.16.4.4/32 dev eth1 &&"
                          " ip addr add 10.30.0.6/31 dev eth1"),
              0);
    EXPECT_TRUE(NetworkUtils::isAdaptorAddressValid("192.168.3.1"));
    const struct
    {
        const char* address;
        const char* broadcast;
    } cases[] = {
        {"127.0.0.1", "127.255.255.255"}, // loopback, without the system's broadcast flag
        {"192.168.3.1", "192.168.3.255"},
        {"10.20.0.5", "10.20.255.255"},   // the system's 10.20.255.254 is not used
        {"172.16.4.4", "172.16.4.4"},     // a single address
        {"10.30.0.6", "10.30.0.7"},
        {"192.168.3.2", ""},              // nobody has it
        {"", ""},
        {"192.168.3", ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(NetworkUtils::GetAdaptorBroadcastAddress(test.address), test.broadcast) << test.address;
}

// A UDP broadcast output on loopback reaches a listener of its port.
TEST(NetworkUtilsTest, ALoopbackBroadcastReachesAListener)
{
    const std::string broadcast = NetworkUtils::GetAdaptorBroadcastAddress("127.0.0.1");
    ASSERT_EQ(broadcast, "127.255.255.255");
    UdpSocket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.SetReuseAddress());
    // On Linux a UDP socket bound to a broadcast address gets only datagrams sent to that address,
    // so a datagram read here did travel as a broadcast.
    ASSERT_TRUE(listener.Bind(broadcast.c_str(), 47123));
    UdpSocket sender;
    ASSERT_TRUE(sender.Open());
    ASSERT_TRUE(sender.Bind("127.0.0.1", 0));
    // The system refuses to send to a broadcast address from a socket that has not asked for
    // broadcasting, so this has to come before SendTo().
    ASSERT_TRUE(sender.SetBroadcast(true));
    const unsigned char text[] = "hello";
    // sizeof(text) counts the terminating zero, so six bytes travel for "hello". The received
    // bytes therefore end as a C string, and the length check below expects six as well.
    ASSERT_TRUE(sender.SendTo(text, sizeof(text), UdpSocket::MakeAddress(broadcast.c_str(), 47123)));
    ASSERT_GT(listener.WaitReadable(2000), 0);
    unsigned char received[16] = {0};
    EXPECT_EQ(listener.Receive(received, sizeof(received)), static_cast<long>(sizeof(text)));
    EXPECT_STREQ(reinterpret_cast<const char*>(received), "hello");
}

// The first adaptor on the board network, in the system's order; loopback counts.
TEST(NetworkUtilsTest, TheSensorAdaptorIsTheFirstOnTheBoardNetwork)
{
    EXPECT_EQ(NetworkUtils::GetSensorAdaptorAddress(), "") << "loopback only";
    // eth0 gets two addresses outside the board network, so the second empty result shows that
    // having some LAN address is not enough.
    ASSERT_EQ(std::system("ip link add eth0 type veth peer name enp1s0 &&"
                          " ip addr add 192.168.1.20/24 dev eth0 && ip addr add 10.1.1.1/24 dev eth0"),
              0);
    EXPECT_EQ(NetworkUtils::GetSensorAdaptorAddress(), "") << "no board network";
    ASSERT_EQ(std::system("ip addr add 172.16.15.1/16 dev enp1s0 && ip addr add 172.16.15.2/16 dev enp1s0"), 0);
    EXPECT_EQ(NetworkUtils::GetSensorAdaptorAddress(), "172.16.15.1");
}

// The registry is keyed by server name and port, as in "NMEA0183:10110", and below that by the
// client's number. Number 7 is used under two servers to show that removing it from one leaves the
// other alone.
TEST(NetworkUtilsTest, TheTcpConnectionRegistryKeepsClientsPerServerAndPort)
{
    NetworkUtils::AddTCPConnection(7, "NMEA0183", "192.168.1.30:50000", 10110);
    NetworkUtils::AddTCPConnection(8, "NMEA0183", "192.168.1.31:50001", 10110);
    NetworkUtils::AddTCPConnection(7, "Expedition", "192.168.1.30:50002", 10120);
    // This is the test's own copy: the lookups with [] may add entries to it without touching the
    // shared registry, and it has to be fetched again to see a removal.
    auto registry = NetworkUtils::GetTCPConnections();
    ASSERT_EQ(registry.size(), 2U);
    ASSERT_EQ(registry["NMEA0183:10110"].size(), 2U);
    EXPECT_EQ(registry["NMEA0183:10110"][8].remoteAddress, "192.168.1.31:50001");
    EXPECT_GT(registry["NMEA0183:10110"][8].connectTime, 0);

    NetworkUtils::RemoveTCPConnection(7, "NMEA0183", 10110);
    NetworkUtils::RemoveTCPConnection(7, "NMEA0183", 10111); // another port: nothing
    registry = NetworkUtils::GetTCPConnections();
    EXPECT_EQ(registry["NMEA0183:10110"].count(7), 0U);
    EXPECT_EQ(registry["NMEA0183:10110"].count(8), 1U);
    EXPECT_EQ(registry["Expedition:10120"].count(7), 1U);
    // With its last client a server's entry goes too, or the map would still hold two empty
    // servers. It also leaves nothing behind for other tests in the process.
    NetworkUtils::RemoveTCPConnection(8, "NMEA0183", 10110);
    NetworkUtils::RemoveTCPConnection(7, "Expedition", 10120);
    EXPECT_TRUE(NetworkUtils::GetTCPConnections().empty());
}

// The connection names come from one list separated by semicolons, and each name has its settings
// in a section "NetworkConnection:" plus the name. Type names match in either case, as "udp input"
// and "UDP Input" both yield a reader.
TEST(NetworkUtilsTest, StartNetworkingMakesOneReaderPerEnabledUDPInput)
{
    ConfigManagerImplementation config;
    config.InsertValue("Distribution", "NetworkConnections", "a;b;c;d");
    const struct
    {
        const char* name;
        const char* type;
        const char* enabled;
        const char* adaptor;
    } connections[] = {
        {"a", "udp input", "1", "10.9.9.9"},  // no local adaptor: stays closed
        {"b", "UDP Input", "1", "127.0.0.1"}, // opens
        {"c", "UDP Input", "0", "127.0.0.1"}, // disabled
        {"d", "TCP Server", "1", "127.0.0.1"},
    };
    for (const auto& c : connections)
    {
        const std::string section = std::string("NetworkConnection:") + c.name;
        config.InsertValue(section, "ConnectionType", c.type);
        config.InsertValue(section, "Enabled", c.enabled);
        config.InsertValue(section, "AdaptorAddress", c.adaptor);
        config.InsertValue(section, "Format", "NMEA0183");
        // The port is given in hexadecimal; 0x2774 is 10100.
        config.InsertValue(section, "Port", "0x2774");
    }
    NetworkUtils network(nullptr, nullptr);
    // The result and the count tell different things: a is counted although its socket cannot
    // open, while the result is true because b did open.
    EXPECT_TRUE(network.StartNetworking(config, nullptr));
    EXPECT_EQ(network.UDPInputCount(), 2U);
    network.RestartNetworking(); // retries the closed one only
    // A second start replaces the readers: the port is free again for the new one.
    EXPECT_TRUE(network.StartNetworking(config, nullptr));
    EXPECT_EQ(network.UDPInputCount(), 2U);

    // With b disabled only a is left. It still counts as a reader, but no socket is open, so the
    // start reports false.
    config.InsertValue("NetworkConnection:b", "Enabled", "0");
    EXPECT_FALSE(network.StartNetworking(config, nullptr));
    EXPECT_EQ(network.UDPInputCount(), 1U);
    network.StopNetworking();
    EXPECT_EQ(network.UDPInputCount(), 0U);
}
