#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/GroupTrafficCapture.h"
#include "support/MulticastProbe.h"
#include "support/TestInterface.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// A speed board's data message: link 'A', sender 1 instance 0 to everyone, field
// 0x0201 (4 bytes) = 1234.
const Bytes cGoodData = {'A', 1, 0x10, 0x27, 0, 0, 5, 1, 0, 0xFF, 0xFF, 'D', 0, 1, 7, 0,
                         0x01, 0x02, 0x40, 0xD2, 0x04, 0x00, 0x00};
// A display's ping to the processor: field 0xFE08 = 0x5A.
const Bytes cPing = {'A', 1, 0, 0, 0, 0, 6, 22, 1, 15, 0, 'P', 0, 1, 7, 0, 0x08, 0xFE, 0x40, 0x5A, 0, 0, 0};

class BoardLinkTest : public DaemonFixture
{
protected:
    // The records of the traffic log, once the daemon has ended and closed it.
    std::vector<Bytes> TrafficLogRecords()
    {
        std::vector<Bytes> records;
        for (const auto& entry : std::filesystem::directory_iterator(m_home + "/www/logs/DataLogs"))
        {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (size_t p = 0; p + 6 <= file.size();)
            {
                const size_t n = file[p + 1] | (file[p + 2] << 8) | (file[p + 3] << 16) | (size_t(file[p + 4]) << 24);
                if (file[p] != '!' || p + 6 + n > file.size())
                    break;
                records.emplace_back(file.begin() + static_cast<long>(p) + 5,
                                     file.begin() + static_cast<long>(p + 5 + n));
                p += n + 6;
            }
        }
        return records;
    }
};
} // namespace

TEST_F(BoardLinkTest, BadDatagramsAreLoggedAndDroppedGoodOnesAreHandled)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Logging]\nReceivedData=true\n");
    MulticastProbe replies(2050);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));

    // A cut-off header, a length word beyond the datagram, a damaged version-2 trailer.
    const Bytes truncated(cGoodData.begin(), cGoodData.begin() + 10);
    Bytes overlong = cGoodData;
    overlong[14] = 200;
    Bytes damaged = cGoodData;
    damaged[1] = 2;
    damaged.push_back(0x12);
    damaged.push_back(0x34);
    MulticastProbe::SendToGroup(2030, truncated);
    EXPECT_TRUE(WaitForLogLine("Error: OZProtocol message refused: 10 bytes, shorter than a header", 5000));
    MulticastProbe::SendToGroup(2031, overlong);
    EXPECT_TRUE(WaitForLogLine("Error: OZProtocol message refused: length 200 but 7 payload bytes received", 5000));
    MulticastProbe::SendToGroup(2041, damaged);
    EXPECT_TRUE(WaitForLogLine("Error: OZProtocol Checksum Failure", 5000));
    ASSERT_TRUE(IsRunning());

    // Good messages are still handled: the data goes to the bus, the ping is answered.
    MulticastProbe::SendToGroup(2030, cGoodData);
    MulticastProbe::SendToGroup(2030, cPing);
    // The interface board's display pages go to the same port: skip them.
    Bytes answer;
    do
    {
        ASSERT_TRUE(replies.Receive(answer, milliseconds(5000)));
    } while (answer.size() > 11 && answer[11] != 'P');
    ASSERT_EQ(answer.size(), 23U);
    EXPECT_EQ(answer[7], 15);   // from the processor
    EXPECT_EQ(answer[9], 22);   // to the pinging display
    EXPECT_EQ(answer[10], 1);
    EXPECT_EQ(answer[11], 'P');
    EXPECT_EQ(answer[16], 0x08);
    EXPECT_EQ(answer[17], 0xFE);
    EXPECT_EQ(answer[19], 0x5A); // the echoed byte
    ASSERT_TRUE(IsRunning());

    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(5000, status));
    EXPECT_EQ(status, 0);

    // Every datagram reached the reader in order, and was recorded as received. The
    // processor's own messages on port 2030 (its status among them) come back to it over the
    // namespace's loopback interface, whatever the loop-back switch says: they are not ours.
    std::vector<Bytes> records;
    for (Bytes& record : TrafficLogRecords())
        if (record.size() < 8 || record[7] != 15)
            records.push_back(std::move(record));
    ASSERT_EQ(records.size(), 5U);
    EXPECT_EQ(records[0], truncated);
    EXPECT_EQ(records[1], overlong);
    EXPECT_EQ(records[2], damaged);
    EXPECT_EQ(records[3], cGoodData);
    EXPECT_EQ(records[4], cPing);
}

// A speed board's data message carrying a value and its software version reaches the
// data store: the board shows up in the "Boards" records that the store publishes to
// the configuration database every ten seconds.
TEST_F(BoardLinkTest, BoardValuesReachTheDataStore)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));

    // Header: link 'A', version 1, sender 1 (speed board) instance 0, to everyone,
    // type 'D', 2 fields, 13 payload bytes; field 0x0201 = 1234 (4 bytes), then the
    // text field 0xFF00 + 4 = "V1_2" (the software version).
    const Bytes message = {'A', 1, 0x10, 0x27, 0, 0, 9, 1, 0, 0xFF, 0xFF, 'D', 0, 2, 13, 0,
                           0x01, 0x02, 0x40, 0xD2, 0x04, 0x00, 0x00, 0x04, 0xFF, 'V', '1', '_', '2'};
    const std::string database = m_home + "/OZProcessor.db";
    const std::string query = "SELECT value FROM tblConfig WHERE section='Boards' AND key='Speed Board:0';";
    std::string heard;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard.empty() && std::chrono::steady_clock::now() < deadline)
    {
        MulticastProbe::SendToGroup(2030, message);
        std::this_thread::sleep_for(milliseconds(500));
        heard = SqliteTool::Query(database, query);
    }
    ASSERT_FALSE(heard.empty()) << "the speed board never reached the board records";
    // The value is the time the board was last heard, in milliseconds since the epoch.
    const long long lastHeard = std::stoll(heard);
    const long long now = std::chrono::duration_cast<milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(std::llabs(now - lastHeard), 60000LL);

    ASSERT_TRUE(IsRunning());
    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(5000, status));
    EXPECT_EQ(status, 0);
}

// The internal segment is the trust boundary: with an internal adaptor (172.16.x.x) and a
// LAN adaptor on which another program listens to the board-link group, a board's request
// that arrives on the LAN is dropped, counted and reported, and never handled nor recorded;
// the same request on the internal adaptor is handled and recorded.
TEST_F(BoardLinkTest, DatagramsArrivingOnAnotherInterfaceThanTheInternalOneAreDropped)
{
    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    ASSERT_TRUE(TestInterface::AddVeth("lan0", "10.9.0.1/24"));
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Logging]\nReceivedData=true\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    EXPECT_TRUE(WaitForLogLine("Multicast Reader: board link on int0", 1000));

    // A speed board's configuration request: link 'A', sender 1 instance 0, to the processor.
    const Bytes request = {'A', 1, 0, 0, 0, 0, 3, 1, 0, 15, 0, 'R', 0, 0, 0, 0};
    InterfaceSender lan("10.9.0.1");
    lan.Send(2030, request);
    EXPECT_TRUE(WaitForLogLine("Error: Multicast Reader dropped a datagram that arrived on lan0, not on the internal "
                               "interface int0 (1 dropped so far)",
                               5000));
    InterfaceSender board("172.16.0.1");
    board.Send(2030, request);
    ASSERT_TRUE(WaitForLogLine("Handling Config Request from", 5000));
    ASSERT_TRUE(IsRunning());

    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(5000, status));
    EXPECT_EQ(status, 0);
    int handled = 0;
    for (const std::string& line : EventLogLines())
        handled += Body(line).find("Handling Config Request from") != std::string::npos ? 1 : 0;
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(TrafficLogRecords(), std::vector<Bytes>{request});
}

// The board link is sent on the internal segment only. With a LAN adaptor that carries the
// default route and no internal adaptor, the daemon's board-link datagrams go out on
// loopback and none leaves on the LAN; once an internal adaptor comes up they leave there.
TEST_F(BoardLinkTest, BoardLinkDatagramsNeverLeaveOnTheLan)
{
    ASSERT_TRUE(TestInterface::AddVeth("eth0", "192.168.77.2/24"));
    ASSERT_TRUE(TestInterface::RouteEverythingTo("eth0", "192.168.77.1"));
    GroupTrafficCapture capture;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    EXPECT_TRUE(capture.WaitForSent("lo", 1, milliseconds(10000), 2040)); // a time stamp
    // A datagram sent out of the LAN now arrives behind anything the daemon put there.
    InterfaceSender lan("192.168.77.2");
    lan.Send(2099, {'M'});
    ASSERT_TRUE(capture.WaitForSent("eth0", 1, milliseconds(5000), 2099));
    EXPECT_EQ(capture.SentOn("eth0"), 1);

    ASSERT_TRUE(TestInterface::AddVeth("int0", "172.16.0.1/16"));
    EXPECT_TRUE(WaitForLogLine("Multicast Reader: board link on int0", 10000));
    EXPECT_TRUE(capture.WaitForSent("int0", 1, milliseconds(10000), 2040)); // time stamps every 4 s
    lan.Send(2099, {'M'});
    ASSERT_TRUE(capture.WaitForSent("eth0", 2, milliseconds(5000), 2099));
    EXPECT_EQ(capture.SentOn("eth0"), 2);
    StopCleanly();
}
