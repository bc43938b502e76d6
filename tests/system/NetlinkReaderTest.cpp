/*
 * Runs the real NetlinkReader thread and sends it a forged netlink message from a second socket.
 * The reader's port id is the address of the forged message, and the event log shows from the
 * other thread that it arrived and was dropped.
 */
#include "system/NetlinkReader.h"
#include "support/EventLogWatch.h"
#include "support/PublishProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// Polls every 10 ms, since the line is written by the reader's thread. Gives up with false after
// 20 seconds, so a missing line fails the test and does not hang it.
bool WaitForLine(const EventLogWatch& log, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.Contains(text))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace

// Another program on this machine sends the reader a link-up notice of the loopback
// interface as if it came from the kernel: the reader drops it.
TEST(NetlinkReaderTest, OnlyTheKernelIsHeard)
{
    PublishProbe bus;
    NetlinkReader reader(&bus);
    // Port 0 addresses the kernel, so sending to it would never reach the reader.
    ASSERT_NE(reader.PortId(), 0U);
    EventLogWatch log;
    ASSERT_TRUE(reader.StartThread());

    struct
    {
        nlmsghdr header;
        ifinfomsg link;
    } forged{};
    // Header and link part fill the message exactly, so it is dropped for its sender and not for
    // its length.
    forged.header.nlmsg_len = sizeof(forged);
    forged.header.nlmsg_type = RTM_NEWLINK;
    forged.link.ifi_index = static_cast<int>(if_nametoindex("lo"));
    forged.link.ifi_flags = IFF_UP | IFF_RUNNING;
    const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(sender, 0);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = reader.PortId();
    ASSERT_EQ(::sendto(sender, &forged, sizeof(forged), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(sizeof(forged)));
    ::close(sender);

    EXPECT_TRUE(WaitForLine(log, "Netlink message not from the kernel dropped")) << log.NewText();
    // Checked after the drop line was seen, when the reader had already dealt with the message.
    EXPECT_FALSE(log.Contains("Interface lo:"));

    // The thread sees the stop within its wait.
    const auto start = std::chrono::steady_clock::now();
    reader.StopThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(bus.Items().empty());
}
