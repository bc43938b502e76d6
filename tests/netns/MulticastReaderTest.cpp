#include "support/MulticastProbe.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "link/MulticastReader.h"
#include "link/OZProtocolHandler.h"
#include "link/TrafficLogSink.h"
#include "logging/DataLogger.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{
// The application hands the traffic-log writer to the board link; so do these tests.
const bool g_trafficLogInstalled = (TrafficLogSink::Install(&DataLogger::Sink()), true);
// A one-field data message from the given sender, for everyone.
std::vector<unsigned char> DataMessage(unsigned char sender)
{
    return {'A', 1, 0, 0, 0, 0, 1, sender, 0, 0xFF, 0xFF, 'D', 0, 1, 4, 0, 0x01, 0x02, 0x10, sender};
}

// Waits until the bus has delivered count items (at most 5 s).
std::vector<DataItem> WaitForItems(BusCapture& capture, size_t count)
{
    std::vector<DataItem> items;
    for (int i = 0; i < 500; ++i)
    {
        items = capture.Wait();
        if (items.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return items;
}

class MulticastReaderTest : public ::testing::Test
{
protected:
    MulticastReaderTest() : handler(capture.Bus(), nullptr) { MulticastReader::m_receivedMsgs = 0; }

    BusCapture capture;
    OZProtocolHandler handler;
    ConfigManagerImplementation config;
};
} // namespace

TEST_F(MulticastReaderTest, DatagramsOfAllThreePortsReachTheHandlerInPortOrder)
{
    MulticastReader reader(&handler, config);
    ASSERT_TRUE(reader.IsRunning());
    // Both wait before the thread's first round: 2031 is read before 2041, then 2030.
    MulticastProbe::SendToGroup(2030, DataMessage(30));
    MulticastProbe::SendToGroup(2041, DataMessage(41));
    MulticastProbe::SendToGroup(2031, DataMessage(31));
    ASSERT_TRUE(reader.StartThread());

    const std::vector<DataItem> items = WaitForItems(capture, 3);
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].m_sender, 31);
    EXPECT_EQ(items[1].m_sender, 41);
    EXPECT_EQ(items[2].m_sender, 30);
    EXPECT_EQ(MulticastReader::m_receivedMsgs.load(), 3);
    EXPECT_EQ(DataLogger::s_pInstance, nullptr); // ReceivedData is off
}

TEST_F(MulticastReaderTest, ReceivedDataSwitchRecordsEveryDatagram)
{
    config.InsertValue(Section::cLogging, Key::cLogReceivedData, "true");
    {
        MulticastReader reader(&handler, config);
        ASSERT_TRUE(reader.StartThread());
        MulticastProbe::SendToGroup(2030, DataMessage(5));
        MulticastProbe::SendToGroup(2030, {'x'}); // garbage is recorded as well
        ASSERT_EQ(WaitForItems(capture, 1).size(), 1U);
        for (int i = 0; i < 500 && MulticastReader::m_receivedMsgs.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance();
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> expected = {'!', 20, 0, 0, 0};
    const std::vector<unsigned char> message = DataMessage(5);
    expected.insert(expected.end(), message.begin(), message.end());
    expected.insert(expected.end(), {'!', '!', 1, 0, 0, 0, 'x', '!'});
    EXPECT_EQ(log, expected);
}

TEST_F(MulticastReaderTest, AReaderWithoutAllItsPortsDoesNotRun)
{
    UdpSocket squatter; // holds 2031 without sharing it
    ASSERT_TRUE(squatter.Open());
    ASSERT_TRUE(squatter.Bind("225.0.0.37", 2031));
    EventLogWatch log;
    MulticastReader reader(&handler, config);
    EXPECT_FALSE(reader.IsRunning());
    EXPECT_FALSE(reader.StartThread());
    EXPECT_NE(log.NewText().find("Error: Multicast Reader bind error"), std::string::npos);
    MulticastProbe::SendToGroup(2030, DataMessage(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(capture.Wait().empty());
}
