#include "support/MulticastProbe.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "link/MulticastReader.h"
#include "link/OZProtocolHandler.h"
#include "link/TrafficLogSink.h"
#include "logging/DataLogger.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/TestInterface.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <net/if.h>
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
    MulticastReaderTest() : handler(capture.Bus(), nullptr)
    {
        MulticastReader::m_receivedMsgs = 0;
        MulticastReader::m_droppedMsgs = 0;
    }

    // Waits until the reader has dropped count datagrams (at most 5 s).
    static bool WaitForDrops(int count)
    {
        for (int i = 0; i < 500 && MulticastReader::m_droppedMsgs.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return MulticastReader::m_droppedMsgs.load() == count;
    }

    // Waits until the reader hears the boards on the named interface (at most 10 s).
    static bool WaitForTakeOver(const MulticastReader& reader, const char* interface)
    {
        const int index = static_cast<int>(if_nametoindex(interface));
        for (int i = 0; i < 1000 && reader.GetTrustedInterface() != index; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reader.GetTrustedInterface() == index;
    }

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
    reader.StopThread(); // the count follows the hand-over: read it once the thread has ended
    EXPECT_EQ(MulticastReader::m_receivedMsgs.load(), 3);
    EXPECT_EQ(DataLogger::s_pInstance, nullptr); // ReceivedData is off
}

// More than one receive batch waiting on a socket: every datagram is read, in the order
// sent, with no new wake-up needed between the batches.
TEST_F(MulticastReaderTest, ABurstLongerThanABatchArrivesWholeAndInOrder)
{
    MulticastReader reader(&handler, config);
    ASSERT_TRUE(reader.IsRunning());
    const int count = 3 * static_cast<int>(UdpSocket::cMaxBatch) + 5;
    for (int i = 0; i < count; ++i)
    {
        std::vector<unsigned char> message = DataMessage(30);
        message[6] = static_cast<unsigned char>(i); // the sequence number
        MulticastProbe::SendToGroup(2030, message);
    }
    ASSERT_TRUE(reader.StartThread());

    const std::vector<DataItem> items = WaitForItems(capture, static_cast<size_t>(count));
    ASSERT_EQ(items.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(items[static_cast<size_t>(i)].m_sequence, static_cast<uint8_t>(i)) << "datagram " << i;
    reader.StopThread();
    EXPECT_EQ(MulticastReader::m_receivedMsgs.load(), count);
}

// Over half a second of the board link's traffic waits while the reader is busy: the
// receive buffer holds it all (the system's default size holds a few hundred).
TEST_F(MulticastReaderTest, ABusyMomentOfTheBoardLinkIsHeldInTheReceiveBuffer)
{
    MulticastReader::m_bufferLosses = 0;
    MulticastReader reader(&handler, config);
    ASSERT_TRUE(reader.IsRunning());
    const int count = 1500;
    for (int i = 0; i < count; ++i)
        MulticastProbe::SendToGroup(2030, DataMessage(30));
    ASSERT_TRUE(reader.StartThread());
    EXPECT_EQ(WaitForItems(capture, static_cast<size_t>(count)).size(), static_cast<size_t>(count));
    EXPECT_EQ(MulticastReader::m_bufferLosses.load(), 0);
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

// Datagrams of any length up to the largest UDP payload arrive whole and in order, short
// and long ones mixed in one receive batch (the traffic log holds what the reader handed on).
TEST_F(MulticastReaderTest, LongDatagramsArriveWholeBesideShortOnes)
{
    config.InsertValue(Section::cLogging, Key::cLogReceivedData, "true");
    std::vector<std::vector<unsigned char>> sent;
    for (size_t length : {size_t{20}, size_t{511}, size_t{512}, size_t{513}, size_t{3000}, size_t{65507}, size_t{7}})
    {
        std::vector<unsigned char> datagram(length);
        for (size_t i = 0; i < length; ++i)
            datagram[i] = static_cast<unsigned char>(i * 7 + length);
        sent.push_back(datagram);
    }
    {
        MulticastReader reader(&handler, config);
        ASSERT_TRUE(reader.IsRunning());
        for (const std::vector<unsigned char>& datagram : sent) // all wait for the first batch
            MulticastProbe::SendToGroup(2030, datagram);
        ASSERT_TRUE(reader.StartThread());
        for (int i = 0; i < 500 && MulticastReader::m_receivedMsgs.load() < static_cast<int>(sent.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(MulticastReader::m_receivedMsgs.load(), static_cast<int>(sent.size()));
    }
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance();
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> expected;
    for (const std::vector<unsigned char>& datagram : sent)
    {
        const uint32_t length = static_cast<uint32_t>(datagram.size());
        expected.push_back('!');
        for (int shift = 0; shift < 32; shift += 8)
            expected.push_back(static_cast<unsigned char>(length >> shift));
        expected.insert(expected.end(), datagram.begin(), datagram.end());
        expected.push_back('!');
    }
    ASSERT_EQ(log.size(), expected.size());
    EXPECT_TRUE(log == expected);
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
    // The datagram reaches the group's listeners on this machine, and the reader is none.
    MulticastProbe listener(2030);
    MulticastProbe::SendToGroup(2030, DataMessage(30));
    std::vector<unsigned char> heard;
    EXPECT_TRUE(listener.Receive(heard, std::chrono::seconds(10)));
    EXPECT_TRUE(capture.Wait().empty());
}

// Without an internal interface the board link is heard on loopback only: a datagram
// of the group that arrives on another interface (here a LAN-side veth that another
// program on the machine listens on) is dropped, counted and reported, and never
// reaches the bus or the traffic log.
TEST_F(MulticastReaderTest, WithoutAnInternalInterfaceOnlyLoopbackIsHeard)
{
    ASSERT_TRUE(TestInterface::AddVeth("lan0", "10.9.0.1/24"));
    config.InsertValue(Section::cLogging, Key::cLogReceivedData, "true");
    EventLogWatch log;
    {
        MulticastReader reader(&handler, config);
        EXPECT_EQ(reader.GetTrustedInterface(), static_cast<int>(if_nametoindex("lo")));
        EXPECT_TRUE(log.Contains("Multicast Reader: no internal interface, the board link is heard on loopback only"));
        ASSERT_TRUE(reader.StartThread());

        InterfaceSender lan("10.9.0.1");
        lan.Send(2030, DataMessage(7));
        lan.Send(2041, DataMessage(7));
        EXPECT_TRUE(WaitForDrops(2));
        MulticastProbe::SendToGroup(2030, DataMessage(8));
        const std::vector<DataItem> items = WaitForItems(capture, 1);
        ASSERT_EQ(items.size(), 1U);
        EXPECT_EQ(items[0].m_sender, 8);
    }
    EXPECT_EQ(MulticastReader::m_receivedMsgs.load(), 1);
    EXPECT_EQ(MulticastReader::m_droppedMsgs.load(), 2);
    // Reported once a minute at most.
    const std::string text = log.NewText();
    const std::string line = "Error: Multicast Reader dropped a datagram that arrived on lan0, not on the internal "
                             "interface lo (1 dropped so far)";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("dropped a datagram", at + line.size()), std::string::npos);

    // Only the loopback datagram was recorded.
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance();
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<unsigned char> message = DataMessage(8);
    std::vector<unsigned char> expected = {'!', static_cast<unsigned char>(message.size()), 0, 0, 0};
    expected.insert(expected.end(), message.begin(), message.end());
    expected.push_back('!');
    EXPECT_EQ(recorded, expected);
}

// With an internal interface (172.16.x.x) the group is joined there and nowhere else,
// and a datagram that arrives on loopback is dropped like one from the LAN.
TEST_F(MulticastReaderTest, TheInternalInterfaceIsTheOnlyOneHeard)
{
    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    MulticastReader reader(&handler, config);
    ASSERT_EQ(reader.GetTrustedInterface(), static_cast<int>(if_nametoindex("int0")));
    EXPECT_EQ(TestInterface::DevicesJoinedTo("225.0.0.37"), std::vector<std::string>{"int0"});
    ASSERT_TRUE(reader.StartThread());

    InterfaceSender local("127.0.0.1");
    local.Send(2031, DataMessage(9));
    EXPECT_TRUE(WaitForDrops(1));
    InterfaceSender board("172.16.0.1");
    board.Send(2031, DataMessage(10));
    const std::vector<DataItem> items = WaitForItems(capture, 1);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].m_sender, 10);
    EXPECT_EQ(MulticastReader::m_droppedMsgs.load(), 1);
}

// An internal interface that comes up after the start (its link was not up yet) is
// taken over: the reader joins there and from then on hears the boards there only.
TEST_F(MulticastReaderTest, AnInternalInterfaceThatAppearsLaterIsTakenOver)
{
    MulticastReader reader(&handler, config);
    ASSERT_EQ(reader.GetTrustedInterface(), static_cast<int>(if_nametoindex("lo")));
    ASSERT_TRUE(reader.StartThread());
    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    ASSERT_TRUE(WaitForTakeOver(reader, "int0"));

    InterfaceSender board("172.16.0.1");
    board.Send(2041, DataMessage(11));
    const std::vector<DataItem> items = WaitForItems(capture, 1);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].m_sender, 11);
    MulticastProbe::SendToGroup(2041, DataMessage(12)); // loopback is no longer heard
    EXPECT_TRUE(WaitForDrops(1));
    EXPECT_EQ(capture.Wait().size(), 1U);
}

// With no traffic the reader sleeps until a datagram, a change of the interfaces or a stop
// comes: on loopback, waiting for its internal interface, as on the internal interface.
// After traffic it wakes once more to read the loss counts, then sleeps again; a stop
// wakes and ends it.
TEST_F(MulticastReaderTest, AQuietReaderSleepsWithoutATimeLimit)
{
    MulticastReader reader(&handler, config);
    ASSERT_TRUE(reader.StartThread());
    const pid_t thread = ThreadState::WaitForName("OZP/Reader");
    ASSERT_NE(thread, 0);
    EXPECT_EQ(ThreadState::RestingWait(ThreadState::TaskFolder(thread)), ThreadState::Wait::Untimed);

    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    ASSERT_TRUE(WaitForTakeOver(reader, "int0"));
    InterfaceSender board("172.16.0.1");
    board.Send(2031, DataMessage(11));
    ASSERT_EQ(WaitForItems(capture, 1).size(), 1U);
    EXPECT_EQ(ThreadState::RestingWait(ThreadState::TaskFolder(thread)), ThreadState::Wait::Untimed);

    reader.StopThread();
    EXPECT_TRUE(ThreadState::WaitUntilGone("OZP/Reader"));
}

// The reader falls behind and the socket's receive buffer overflows: what the system
// dropped is counted and logged once the reader reads again, not lost silently.
TEST_F(MulticastReaderTest, DatagramsTheReceiveBufferLostAreCountedAndLogged)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    MulticastReader::m_bufferLosses = 0;
    MulticastReader reader(&handler, config);
    ASSERT_TRUE(reader.IsRunning());
    for (int i = 0; i < 20000; ++i) // far more than the buffer holds while nobody reads
        MulticastProbe::SendToGroup(2030, DataMessage(30));
    ASSERT_TRUE(reader.StartThread());
    // The reader reads the sockets' loss counts when it wakes to read again.
    bool heard = false;
    for (int i = 0; i < 500 && !heard; ++i)
    {
        MulticastProbe::SendToGroup(2030, DataMessage(99));
        for (const DataItem& item : capture.Wait())
            heard = heard || item.m_sender == 99;
        if (!heard)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(heard);
    reader.StopThread(); // the batch that held the last datagram is counted once the thread has ended
    const long lost = MulticastReader::m_bufferLosses.load();
    EXPECT_GT(lost, 0);
    EXPECT_GE(static_cast<long>(MulticastReader::m_receivedMsgs.load()) + lost, 20000);
    EXPECT_TRUE(log.Contains("Multicast Reader lost ")) << log.NewText();
    EXPECT_TRUE(log.Contains("on port 2030: its receive buffer was full")) << log.NewText();
}
