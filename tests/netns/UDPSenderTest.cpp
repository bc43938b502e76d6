/*
 * Sends datagrams from a UDPSender to loopback and veth addresses and checks where they go, what
 * is counted and what the event log says. Each test builds its sender from the fixture's config;
 * the fixture zeroes the static message counter first and drops any test clock at the end. The
 * retry test moves time by hand through s_now, so its waits cost no real time. One test creates
 * network interfaces, so the program needs a network namespace of its own with the right to change
 * it.
 */
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/TimeUtility.h"
#include "link/UDPSender.h"
#include "logging/DataLogger.h"
#include "support/EventLogWatch.h"
#include "support/LanPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace LanPeer;

namespace
{
constexpr unsigned short cPort = 10111;
const std::string cSentence = "$IIVHW,,T,,M,6.50,N,12.04,K*55\r\n";

std::atomic<int64_t> s_now{0};
int64_t TestClock()
{
    return s_now.load();
}

std::string Dotted(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return text + std::string(":") + std::to_string(ntohs(address.sin_port));
}

class UDPSenderTest : public ::testing::Test
{
protected:
    // The counter is static and outlives each sender, so without this the exact counts below would
    // include earlier tests.
    UDPSenderTest() { UDPSender::m_sentMessages = 0; }
    ~UDPSenderTest() override { TimeUtility::SetClockForTesting(nullptr); }

    ConfigManagerImplementation config;
};
} // namespace

TEST_F(UDPSenderTest, EachSendIsOneDatagramFromTheAdaptorToTheDestination)
{
    UdpSocket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.Bind("127.0.0.2", cPort));
    UDPSender sender(config, cPort, "127.0.0.2", "127.0.0.1", false);
    ASSERT_TRUE(sender.IsOpen());
    ASSERT_TRUE(sender.SendData(cSentence.data(), cSentence.size()));
    ASSERT_TRUE(sender.SendData("x", 1));

    unsigned char buffer[256];
    sockaddr_in from{};
    ASSERT_EQ(listener.WaitReadable(5000), 1);
    const long n = listener.ReceiveFrom(buffer, sizeof(buffer), from);
    // A failed receive gives -1, which would turn into a huge length as size_t; the max makes it
    // an empty string and a plain mismatch.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0L))), cSentence);
    EXPECT_EQ(Dotted(from).rfind("127.0.0.1:", 0), 0U) << "sent from the adaptor";
    ASSERT_EQ(listener.WaitReadable(5000), 1);
    EXPECT_EQ(listener.ReceiveFrom(buffer, sizeof(buffer), from), 1);
    EXPECT_EQ(UDPSender::m_sentMessages.load(), 2);
}

TEST_F(UDPSenderTest, TheDestinationFollowsTheBroadcastFlagAndTheAddressText)
{
    ASSERT_EQ(std::system("ip link add eth0 type veth peer name eth1 && ip addr add 192.168.7.1/24 dev eth0 &&"
                          " ip link set eth0 up && ip link set eth1 up"),
              0);
    const struct
    {
        const char* destination;
        const char* adaptor;
        bool broadcast;
        const char* expected;
    } cases[] = {
        {"127.0.0.2", "127.0.0.1", false, "127.0.0.2:10111"},
        {"not an address", "127.0.0.1", false, "127.0.0.1:10111"}, // the adaptor's own
        {"127.0.0.2", "127.0.0.1", true, "127.255.255.255:10111"}, // loopback's, from its netmask
        {"127.0.0.2", "192.168.7.1", true, "192.168.7.255:10111"},
    };
    for (const auto& c : cases)
    {
        // Nothing is sent here: the destination is settled by the time the constructor returns.
        UDPSender sender(config, cPort, c.destination, c.adaptor, c.broadcast);
        EXPECT_TRUE(sender.IsOpen()) << c.destination;
        EXPECT_EQ(Dotted(sender.Destination()), c.expected) << c.destination << " " << c.adaptor;
    }
}

TEST_F(UDPSenderTest, AClosedSenderRetriesEveryElevenSecondsSixAttemptsInAll)
{
    // On a whole second, in the middle of a day: the event log the test reads is the one
    // of the clock's day, which must not change under it (as it would near midnight).
    s_now = 1750000000000 / 86400000 * 86400000 + 43200000;
    // The day is found by whole division: 1750000000000 / 86400000 gives 20254, and noon of that
    // day is 1749988800000. The test moves on by 5 * 11 s + 60 s, so it stays well inside the day.
    TimeUtility::SetClockForTesting(TestClock);
    EventLogWatch log;
    UDPSender sender(config, 0, "127.0.0.2", "127.0.0.1", false); // port 0 never opens
    EXPECT_FALSE(sender.IsOpen());
    EXPECT_EQ(log.Count("UDPSender() Failed to open socket on 127.0.0.1"), 1);

    // The constructor made the first attempt, so five retries bring the total to six.
    for (int retry = 1; retry <= 5; ++retry)
    {
        // 10999 ms and then 1 more test both sides of the 11000 ms limit. The wait starts afresh
        // at each retry, or the next 10999 would already trigger one.
        s_now += 10999;
        EXPECT_FALSE(sender.SendData("x", 1));
        EXPECT_EQ(log.Count("Restarting UDP Sender"), retry - 1) << "no attempt before 11 s";
        s_now += 1;
        EXPECT_FALSE(sender.SendData("x", 1));
        EXPECT_EQ(log.Count("Restarting UDP Sender"), retry);
    }
    // Far longer than 11 s, so only the limit on attempts can hold the count at 5.
    s_now += 60000;
    EXPECT_FALSE(sender.SendData("x", 1));
    EXPECT_FALSE(sender.SendData("x", 1));
    EXPECT_EQ(log.Count("Restarting UDP Sender"), 5) << "six attempts in all";
    EXPECT_EQ(log.Count("UDPSender() Failed to open socket on 127.0.0.1:0. Maximum connection attempts reached"), 1);
    EXPECT_EQ(UDPSender::m_sentMessages.load(), 0);
}

TEST_F(UDPSenderTest, AnAdaptorNobodyHasNeverOpens)
{
    EventLogWatch log;
    UDPSender sender(config, cPort, "127.0.0.2", "10.9.8.7", false);
    EXPECT_FALSE(sender.IsOpen());
    EXPECT_FALSE(sender.SendData("x", 1));
    EXPECT_TRUE(log.Contains("*Error* UDPSender() adaptor address is not valid"));
}

TEST_F(UDPSenderTest, AFailedSendIsLoggedCountedAndStillRecorded)
{
    config.InsertValue(Section::cLogging, Key::cLogTransmitData, "true");
    EventLogWatch log;
    {
        // The limited broadcast address without the broadcast option: the system refuses it.
        UDPSender sender(config, cPort, "255.255.255.255", "127.0.0.1", false);
        ASSERT_TRUE(sender.IsOpen());
        EXPECT_FALSE(sender.SendData("ab", 2));
    }
    EXPECT_TRUE(log.Contains("UDPSender::SendData() failed"));
    EXPECT_EQ(UDPSender::m_sentMessages.load(), 1);
    ASSERT_NE(DataLogger::GetInstance(), nullptr);
    // The path is fetched while the instance exists; the file is read after the logger is gone.
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance();
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The record is a '!', the length 2 in four bytes with the lowest first, the two data bytes
    // and a closing '!'.
    EXPECT_EQ(recorded, (std::vector<unsigned char>{'!', 2, 0, 0, 0, 'a', 'b', '!'}));
}
