#include "MulticastProbe.h"
#include "link/MulticastSender.h"
#include "logging/EventLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace
{
using std::chrono::milliseconds;

std::string EventLogText()
{
    std::ifstream in(EventLogger::GetInstance().GetLogFilePath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST(MulticastSenderTest, SendsEachMessageAsOneDatagramAndCountsIt)
{
    MulticastProbe probe(2050);
    MulticastSender sender(2050);
    MulticastSender::GetSentMessageCount();
    const std::vector<unsigned char> message = {'A', 1, 2, 3, 4, 5};
    for (int i = 0; i < 3; ++i)
        sender.Send(message);
    EXPECT_EQ(MulticastSender::GetSentMessageCount(), 3);
    EXPECT_EQ(MulticastSender::GetSentMessageCount(), 0);
    std::vector<unsigned char> received;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(probe.Receive(received));
        EXPECT_EQ(received, message);
    }
}

TEST(MulticastSenderTest, ARefusedDatagramIsLoggedAndNotCounted)
{
    MulticastSender sender(2050);
    MulticastSender::GetSentMessageCount();
    sender.Send(std::vector<unsigned char>(70000, 0)); // larger than any datagram
    EXPECT_EQ(MulticastSender::GetSentMessageCount(), 0);
    EXPECT_NE(EventLogText().find("Error: MulticastSender::Send() failed"), std::string::npos);
}

TEST(MulticastSenderTest, SendUntilAckWithTheFlagAlreadySetSendsNothing)
{
    MulticastProbe probe(2050);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    MulticastSender::SendUntilAck(2050, {'A', 1}, milliseconds(100), milliseconds(1000), flag);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(probe.CountFor(milliseconds(200)), 0);
}

TEST(MulticastSenderTest, SendUntilAckResendsUntilTheTimeOut)
{
    MulticastProbe probe(2050);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread resender(MulticastSender::SendUntilAck, 2050, std::vector<unsigned char>{'A', 1},
                         milliseconds(100), milliseconds(1000), flag);
    const int count = probe.CountFor(milliseconds(1500));
    resender.join();
    EXPECT_TRUE(flag->load());
    EXPECT_GE(count, 10);
    EXPECT_LE(count, 11);
}

TEST(MulticastSenderTest, SendUntilAckStopsOnceAcknowledged)
{
    MulticastProbe probe(2050);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread resender(MulticastSender::SendUntilAck, 2050, std::vector<unsigned char>{'A', 1},
                         milliseconds(100), milliseconds(1000), flag);
    std::vector<unsigned char> datagram;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(probe.Receive(datagram));
    flag->store(true); // the acknowledgement of the third copy
    resender.join();
    EXPECT_EQ(probe.CountFor(milliseconds(300)), 0);
}
