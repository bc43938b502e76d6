#include "config/ConfigManagerImplementation.h"
#include "core/StringUtils.h"
#include "support/RecordingDatabase.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The addresses of a published list, sorted: the list keeps the system's order.
std::vector<std::string> Sorted(const std::string& list)
{
    std::vector<std::string> addresses = string_split(list, ';');
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}
} // namespace

// The test namespace starts with loopback only, which is never published; a veth pair
// stands in for the LAN adaptor "eth0" and the board network adaptor.
TEST(AddressPublicationTest, LocalAddressesAreQueuedWhenTheyChange)
{
    ConfigManagerImplementation config;
    config.InsertValue("WebSocket", "DHCPAdaptor", "eth0");
    RecordingDatabase database;

    NetworkUtils::UpdateNetworkInterfacesInDatabase(config, &database, false);
    EXPECT_TRUE(database.Updates().empty()) << "no address but loopback, none remembered: nothing to write";

    ASSERT_EQ(std::system("ip link add eth0 type veth peer name enp1s0 &&"
                          " ip addr add 192.168.1.20/24 dev eth0 &&"
                          " ip addr add 172.16.15.1/16 dev enp1s0 &&"
                          " ip link set eth0 up && ip link set enp1s0 up"),
              0);
    NetworkUtils::UpdateNetworkInterfacesInDatabase(config, &database, false);
    ASSERT_EQ(database.Updates().size(), 2U);
    EXPECT_EQ(Sorted(database.Value("Distribution", "IPAddresses")),
              (std::vector<std::string>{"172.16.15.1", "192.168.1.20"}));
    EXPECT_EQ(database.Value("Settings", "DHCPAddress"), "192.168.1.20");

    database.Clear();
    NetworkUtils::UpdateNetworkInterfacesInDatabase(config, &database, false);
    EXPECT_TRUE(database.Updates().empty()) << "unchanged";
    NetworkUtils::UpdateNetworkInterfacesInDatabase(config, &database, true);
    EXPECT_EQ(database.Updates().size(), 2U) << "forced";

    // An adaptor named by no address: only the list is written.
    database.Clear();
    config.InsertValue("WebSocket", "DHCPAdaptor", "wlan0");
    ASSERT_EQ(std::system("ip addr add 192.168.1.21/24 dev eth0"), 0);
    NetworkUtils::UpdateNetworkInterfacesInDatabase(config, &database, false);
    ASSERT_EQ(database.Updates().size(), 1U);
    EXPECT_EQ(Sorted(database.Value("Distribution", "IPAddresses")),
              (std::vector<std::string>{"172.16.15.1", "192.168.1.20", "192.168.1.21"}));
}
