#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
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
    ASSERT_EQ(std::system("ip addr add 172.16.99.1/32 dev lo"), 0);
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0U) << "loopback never counts";
    EXPECT_EQ(NetworkUtils::GetExternalIPAddress(), "");

    ASSERT_EQ(std::system("ip link add eth0 type veth peer name enp1s0 &&"
                          " ip addr add 192.168.1.20/24 dev eth0 &&"
                          " ip addr add 172.16.15.1/16 dev enp1s0 &&"
                          " ip link set eth0 up && ip link set enp1s0 up"),
              0);
    // The pair reports itself running a moment after it is set up.
    for (int i = 0; i < 100 && NetworkUtils::GetInternalInterface() == 0U; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), Address("172.16.15.1"));
    EXPECT_EQ(NetworkUtils::GetExternalIPAddress(), "192.168.1.20");

    ASSERT_EQ(std::system("ip link set enp1s0 down"), 0);
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0U) << "an adaptor that is not running";
}
