#include "support/MulticastProbe.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "link/MulticastSender.h"
#include "link/TrafficLogSink.h"
#include "logging/DataLogger.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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
