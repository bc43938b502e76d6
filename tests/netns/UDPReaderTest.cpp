/*
 * Sends real datagrams to a UDPReader and checks what comes out on the captured bus. A reader is
 * built first, InitSocket() then opens and binds its socket and gets its thread going, and each
 * datagram it accepts passes through the protocol handler and is counted. The tests cover both
 * message formats, datagrams that are ignored or cut, failed and repeated opening, broadcast
 * addresses and the recording of received data. The counter, the data logger and the adaptors
 * reach beyond a single reader, and adaptors added here stay, so each test needs its own network
 * namespace.
 */
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "link/OZProtocolHandler.h"
#include "link/UDPReader.h"
#include "logging/DataLogger.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/LanPeer.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace LanPeer;

namespace
{
constexpr unsigned short cPort = 10110;
const std::string cSentence = "$WIMWV,045.0,R,10.0,N,A*13\r\n";

class UDPReaderTest : public ::testing::Test
{
protected:
    // The counter is static and shared by all readers in the process, so it has to start from zero
    // for each test.
    UDPReaderTest() : handler(capture.Bus(), nullptr) { UDPReader::m_receivedMsgs = 0; }

    // Only builds the reader; nothing is opened until InitSocket(). The configuration is the
    // fixture's, so settings a reader should use are inserted before this call.
    std::unique_ptr<UDPReader> Reader(const std::string& format, const std::string& adaptor, bool broadcast = false)
    {
        return std::make_unique<UDPReader>(&handler, config, format, cPort, adaptor, "", broadcast);
    }

    BusCapture capture;
    OZProtocolHandler handler;
    ConfigManagerImplementation config;
};

std::string Dotted(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return text;
}
} // namespace

TEST_F(UDPReaderTest, ADatagramReachesTheDispatcherAsNmeaTextOfTheNetworkInstance)
{
    auto reader = Reader("NMEA0183", "127.0.0.1");
    ASSERT_TRUE(reader->InitSocket());
    ASSERT_TRUE(reader->StartThread());
    EXPECT_TRUE(reader->IsRunning());

    SendFrom("127.0.0.2", "127.0.0.1", cPort, Bytes(cSentence));
    ExpectOneItem(capture, eLinkNmea0183, eSenderNMEA0183, cSentence);
    EXPECT_TRUE(WaitFor([] { return UDPReader::m_receivedMsgs.load() == 1; }));
}

// Between datagrams the thread sleeps until one comes, not waking to look at its flag; a
// stop still ends it, and a datagram after a quiet spell is still read.
TEST_F(UDPReaderTest, TheThreadSleepsUntilADatagramOrAStopComes)
{
    auto reader = Reader("NMEA0183", "127.0.0.1");
    ASSERT_TRUE(reader->InitSocket());
    ASSERT_TRUE(reader->StartThread());
    const pid_t thread = ThreadState::WaitForName("OZP/UDPRx");
    ASSERT_NE(thread, 0);
    // An untimed wait is one without a timeout, so the thread is not polling. StopThread()
    // therefore has to wake it, which the lines below confirm.
    EXPECT_EQ(ThreadState::RestingWait(ThreadState::TaskFolder(thread)), ThreadState::Wait::Untimed);

    SendFrom("127.0.0.2", "127.0.0.1", cPort, Bytes(cSentence));
    ExpectOneItem(capture, eLinkNmea0183, eSenderNMEA0183, cSentence);
    reader->StopThread();
    EXPECT_FALSE(reader->IsRunning());
    EXPECT_TRUE(ThreadState::WaitUntilGone("OZP/UDPRx"));
}

TEST_F(UDPReaderTest, ExpeditionFormatInAnyCaseArrivesOnTheExpeditionLink)
{
    // StartThread() is not called here: a successful InitSocket() is enough to have datagrams
    // read.
    auto reader = Reader("eXpEdItIoN", "127.0.0.1");
    ASSERT_TRUE(reader->InitSocket());
    SendFrom("127.0.0.2", "127.0.0.1", cPort, Bytes("#0,1,2*00\r\n"));
    ExpectOneItem(capture, eLinkExpedition, eSenderExpedition, "#0,1,2*00\r\n");
}

TEST_F(UDPReaderTest, OwnEmptyAndOversizedDatagrams)
{
    auto reader = Reader("NMEA0183", "127.0.0.1");
    ASSERT_TRUE(reader->InitSocket());
    SendFrom("127.0.0.1", "127.0.0.1", cPort, Bytes("$own*00\r\n")); // from the adaptor itself
    SendFrom("127.0.0.2", "127.0.0.1", cPort, {});                    // empty
    // The 1700 bytes are a running alphabet without a line end, so missing or repeated bytes would
    // show in the comparison. The last 200 are cut off and must not turn up in front of the next
    // sentence.
    std::vector<unsigned char> big(1700);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>('A' + i % 26);
    SendFrom("127.0.0.2", "127.0.0.1", cPort, big);
    SendFrom("127.0.0.2", "127.0.0.1", cPort, Bytes(cSentence));

    // Only the 1500 bytes kept of the big datagram (as 1023 + 477) and the sentence arrive.
    const std::vector<DataItem> items = WaitForItems(capture, 3);
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].m_messageLength, 1023);
    EXPECT_EQ(items[1].m_messageLength, 477);
    EXPECT_EQ(Body(items[0]) + Body(items[1]), std::string(big.begin(), big.begin() + 1500));
    EXPECT_EQ(Body(items[2]), cSentence);
    // One per datagram delivered; the own and the empty one are not counted.
    EXPECT_TRUE(WaitFor([] { return UDPReader::m_receivedMsgs.load() == 2; }));
}

TEST_F(UDPReaderTest, AnAdaptorAddressNobodyHasUsesUpTheAttemptsAndLogsTheLimitOnce)
{
    EventLogWatch log;
    auto reader = Reader("NMEA0183", "10.9.8.7");
    // Each of the six attempts logs its own error. The seventh call is the first to be refused,
    // and it logs the limit; the eighth is refused without another line.
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_FALSE(reader->InitSocket()) << attempt;
    EXPECT_EQ(log.Count("*Error* UDPReader() adaptor address is not valid"), 6);
    EXPECT_EQ(log.Count("Maximum connection attempts reached"), 0);
    EXPECT_FALSE(reader->InitSocket());
    EXPECT_FALSE(reader->InitSocket());
    EXPECT_EQ(log.Count("UDPReader() Failed to open socket on 10.9.8.7:10110. Maximum connection attempts reached"), 1);
    // Six and not eight: calls past the limit return before they try to start anything.
    EXPECT_EQ(log.Count("(Re)starting UDP Reader"), 6);
    EXPECT_FALSE(reader->IsRunning());
}

TEST_F(UDPReaderTest, AReaderThatOpensOnARetryGetsItsThread)
{
    auto reader = Reader("NMEA0183", "10.9.8.7");
    ASSERT_FALSE(reader->InitSocket());
    // The owner starts no thread after a failure; the adaptor appears later.
    ASSERT_EQ(std::system("ip addr add 10.9.8.7/32 dev lo"), 0);
    // The earlier failure used up one attempt but leaves the reader usable, and the address is
    // looked up anew on each attempt.
    ASSERT_TRUE(reader->InitSocket());
    SendFrom("127.0.0.2", "10.9.8.7", cPort, Bytes(cSentence));
    const std::vector<DataItem> items = WaitForItems(capture, 1);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(Body(items[0]), cSentence);
    EXPECT_TRUE(reader->StartThread()) << "the owner's later call finds it running";
}

TEST_F(UDPReaderTest, BroadcastListensOnTheConfiguredOrTheAdaptorsBroadcastAddress)
{
    // Loopback's broadcast address is the one its netmask gives.
    {
        // The block destroys its reader at the end, so its thread and socket are gone before the
        // next one is made.
        auto reader = Reader("NMEA0183", "127.0.0.1", true);
        ASSERT_TRUE(reader->InitSocket());
        EXPECT_EQ(Dotted(reader->BoundAddress()), "127.255.255.255");
    }
    // A LAN adaptor: a veth pair, the peer stands for another computer.
    ASSERT_EQ(std::system("ip link add eth0 type veth peer name eth1 && ip addr add 192.168.7.1/24 dev eth0 &&"
                          " ip addr add 192.168.7.2/24 dev eth1 && ip link set eth0 up && ip link set eth1 up"),
              0);
    {
        auto reader = Reader("NMEA0183", "192.168.7.1", true);
        ASSERT_TRUE(reader->InitSocket());
        EXPECT_EQ(Dotted(reader->BoundAddress()), "192.168.7.255");
        // The pair needs a moment before it carries traffic: send until one arrives.
        ASSERT_TRUE(WaitFor([this] {
            SendFrom("192.168.7.2", "192.168.7.255", cPort, Bytes(cSentence), true);
            return !capture.Wait().empty();
        }));
        // Several copies may have arrived by now because of the repeated sending, so only the
        // first item is compared.
        EXPECT_EQ(Body(capture.Wait()[0]), cSentence);
    }
    // The configured broadcast address wins over the adaptor's.
    config.InsertValue(Section::cExpedition, Key::cBroadcastAddr, "192.168.7.255");
    auto reader = Reader("NMEA0183", "127.0.0.1", true);
    ASSERT_TRUE(reader->InitSocket());
    EXPECT_EQ(Dotted(reader->BoundAddress()), "192.168.7.255");
}

TEST_F(UDPReaderTest, ReceivedDataSwitchRecordsTheDatagramItselfNotTheWrapping)
{
    config.InsertValue(Section::cLogging, Key::cLogReceivedData, "true");
    {
        auto reader = Reader("NMEA0183", "127.0.0.1");
        ASSERT_TRUE(reader->InitSocket());
        SendFrom("127.0.0.2", "127.0.0.1", cPort, Bytes("$a*00\r\n"));
        // The wait ensures that the datagram was handled, and the end of the block then removes
        // the reader, so nothing is received while the logger is being deleted.
        ASSERT_TRUE(WaitFor([] { return UDPReader::m_receivedMsgs.load() == 1; }));
    }
    ASSERT_NE(DataLogger::GetInstance(), nullptr);
    // The path has to be fetched while the logger exists; the file is read only after the logger
    // is gone.
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance();
    std::ifstream in(path, std::ios::binary);
    const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The record is a '!', the length in four bytes with the lowest first, the datagram and
    // another '!'. "$a*00" with its line end has 7 bytes, so the whole is 1 + 4 + 7 + 1 = 13. The
    // length is passed explicitly because the text contains zero bytes.
    EXPECT_EQ(recorded, std::string("!\x07\0\0\0$a*00\r\n!", 13));
}
