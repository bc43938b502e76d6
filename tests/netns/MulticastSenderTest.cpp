#include "support/MulticastProbe.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "link/MulticastSender.h"
#include "link/TrafficLogSink.h"
#include "logging/DataLogger.h"
#include "support/EventLogWatch.h"
#include "support/GroupTrafficCapture.h"
#include "support/TestInterface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <net/if.h>
#include <thread>

namespace
{
// The application hands the traffic-log writer to the board link; so do these tests.
const bool g_trafficLogInstalled = (TrafficLogSink::Install(&DataLogger::Sink()), true);
using std::chrono::milliseconds;

std::vector<unsigned char> TrafficLog()
{
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance(); // flushes
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

TEST(MulticastSenderTest, TransmitLoggingRecordsSentAndRefusedDatagrams)
{
    ConfigManagerImplementation config;
    config.InsertValue(Section::cLogging, Key::cLogTransmitData, "true");
    EventLogWatch events;
    MulticastSender sender(config, 2050);
    MulticastSender::GetSentMessageCount();
    sender.Send({'A', 1});
    sender.Send(std::vector<unsigned char>(70000, 0)); // larger than any datagram: refused
    EXPECT_EQ(MulticastSender::GetSentMessageCount(), 1);
    EXPECT_TRUE(events.Contains("Error: MulticastSender::Send() failed"));

    const std::vector<unsigned char> log = TrafficLog();
    ASSERT_EQ(log.size(), 8U + 70006U);
    EXPECT_EQ(std::vector<unsigned char>(log.begin(), log.begin() + 8),
              (std::vector<unsigned char>{'!', 2, 0, 0, 0, 'A', 1, '!'}));
    EXPECT_EQ(log[9], 0x70); // 70000 = 0x11170
}

TEST(MulticastSenderTest, WithoutTheSwitchNothingIsLogged)
{
    ConfigManagerImplementation config;
    MulticastSender sender(config, 2050);
    MulticastSender plain(2050);
    sender.Send({'A', 1});
    plain.Send({'A', 2});
    EXPECT_EQ(DataLogger::s_pInstance, nullptr);
}

TEST(MulticastSenderTest, SendUntilAckWithTheFlagAlreadySetSendsNothing)
{
    MulticastProbe probe(2050);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    MulticastSender::SendUntilAck(2050, {'A', 1}, milliseconds(100), milliseconds(1000), flag);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(probe.Pending(), 0); // it has returned: whatever it sent is here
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
    EXPECT_EQ(probe.Pending(), 0); // it has ended: whatever it sent is here
}

namespace
{
// With the LAN (eth0, 10.9.0.1) the routing table's choice for everything, a plain
// sender's three datagrams and an acknowledged send's copies on port 2050 leave on the
// interface named, and none on the LAN.
void ExpectTheBoardLinkToLeaveOn(const std::string& interface)
{
    ASSERT_TRUE(TestInterface::RouteEverythingTo("eth0", "10.9.0.254"));
    GroupTrafficCapture capture;
    {
        MulticastSender sender(2050);
        for (int i = 0; i < 3; ++i)
            sender.Send({'A', static_cast<unsigned char>(i)});
    }
    // An acknowledged send, acknowledged once its first copy is out.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread resender(MulticastSender::SendUntilAck, 2050, std::vector<unsigned char>{'A', 9}, milliseconds(10),
                         milliseconds(10000), flag);
    EXPECT_TRUE(capture.WaitForSent(interface, 4, milliseconds(5000), 2050));
    flag->store(true);
    resender.join();
    // A datagram sent out of the LAN afterwards arrives behind anything the senders put there.
    InterfaceSender lan("10.9.0.1");
    lan.Send(2099, {'M'});
    ASSERT_TRUE(capture.WaitForSent("eth0", 1, milliseconds(5000), 2099));
    EXPECT_EQ(capture.SentOn("eth0", 2050), 0);
    for (const char* other : {"lo", "int0"})
    {
        if (interface != other && if_nametoindex(other) != 0)
        {
            EXPECT_EQ(capture.SentOn(other, 2050), 0) << other;
        }
    }
}
} // namespace

// The board link stays on the internal segment: without an internal adaptor it goes out on
// loopback, never where the routing table points.
TEST(MulticastSenderTest, WithoutAnInternalAdaptorNothingLeavesOnTheLan)
{
    ASSERT_TRUE(TestInterface::AddVeth("eth0", "10.9.0.1/24"));
    ExpectTheBoardLinkToLeaveOn("lo");
}

TEST(MulticastSenderTest, WithAnInternalAdaptorTheDatagramsLeaveThere)
{
    ASSERT_TRUE(TestInterface::AddVeth("eth0", "10.9.0.1/24"));
    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    ExpectTheBoardLinkToLeaveOn("int0");
}

// A sender made before the internal adaptor came up (its link was not up yet) moves to it.
TEST(MulticastSenderTest, AnInternalAdaptorThatAppearsLaterIsTakenOver)
{
    GroupTrafficCapture capture;
    MulticastSender sender(2050);
    sender.Send({'A', 1});
    ASSERT_TRUE(capture.WaitForSent("lo", 1, milliseconds(5000), 2050));
    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (capture.SentOn("int0", 2050) == 0 && std::chrono::steady_clock::now() < deadline)
    {
        sender.Send({'A', 2});
        capture.WaitForSent("int0", 1, milliseconds(50), 2050);
    }
    ASSERT_GE(capture.SentOn("int0", 2050), 1);
    const int onInternal = capture.SentOn("int0", 2050);
    const int onLoopback = capture.SentOn("lo", 2050);
    sender.Send({'A', 3});
    EXPECT_TRUE(capture.WaitForSent("int0", onInternal + 1, milliseconds(5000), 2050));
    EXPECT_EQ(capture.SentOn("lo", 2050), onLoopback);
}

// A datagram the system refuses is reported once a period, however often it happens.
TEST(MulticastSenderTest, RefusedDatagramsAreReportedOnceAPeriod)
{
    EventLogWatch events;
    const std::vector<unsigned char> tooLong(70000, 0);
    MulticastSender sender(2050);
    for (int i = 0; i < 3; ++i)
    {
        sender.Send(tooLong);
        EventLogger::LogEvent("another line in between");
    }
    // The acknowledged send's copies as well.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    MulticastSender::SendUntilAck(2050, tooLong, milliseconds(5), milliseconds(200), flag);
    EXPECT_EQ(events.Count("MulticastSender::Send() failed"), 1);
}
