#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "link/UdpSocket.h"
#include "support/MulticastProbe.h"
#include "support/SimulatedBootloader.h"
#include "support/TestInterface.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A board's firmware update started over HTTP, with the board's bootloader played on
// 172.16.1.1 (the speed board of instance 1) in the test's namespace.
class FirmwareUpdateTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_TRUE(TestInterface::AddLoopbackAddress("172.16.1.1"));
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n[Board Update]\nUpdateFile=BD0102.zip\n");
        std::string image;
        for (int i = 0; i < 50; ++i)
            image.push_back(static_cast<char>(i));
        SeedFile("www/uploads/SB0102.cry", image);
    }
    void StartAndWaitUntilUp()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }
    // Polls the progress of the update with that sequence until it reads the value.
    static bool WaitForProgress(int sequence, const std::string& value, seconds timeout)
    {
        const std::string query = "fieldid=0x5130&senderid=loader&senderinstance=" + std::to_string(sequence);
        std::string body;
        return RepeatUntil([&] { body = CurlClient::Body(query); },
                           [&] { return body.rfind("0x5130=" + value, 0) == 0; }, timeout);
    }
    // The next boot request to the board on the board link, other traffic skipped.
    static bool NextBootRequest(MulticastProbe& probe, unsigned char sender, unsigned char instance)
    {
        Bytes message;
        const auto deadline = std::chrono::steady_clock::now() + seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (!probe.Receive(message, milliseconds(1000)))
                continue;
            if (message.size() == 16 && message[9] == sender && message[10] == instance && message[11] == 'C' &&
                message[12] == 2)
                return true;
        }
        return false;
    }
};

TEST_F(FirmwareUpdateTest, TheDaemonUpdatesABoardThatAnswersAtOnce)
{
    SimulatedBootloader board("172.16.1.1");
    MulticastProbe boardLink(2040);
    StartAndWaitUntilUp();
    EXPECT_EQ(CurlClient::Body("loader=speed&mode=start&senderinstance=1&ipaddress=172.16.1.1&sequence=7"), "Ok");
    EXPECT_TRUE(NextBootRequest(boardLink, 1, 1));
    ASSERT_TRUE(board.WaitForPackets(0, seconds(30)));

    std::vector<int> commands;
    std::vector<size_t> sizes;
    for (const Bytes& packet : board.Packets())
    {
        commands.push_back(packet[6]);
        sizes.push_back(packet.size());
    }
    EXPECT_EQ(commands, (std::vector<int>{0, 3, 7, 4, 4, 4, 9}));
    EXPECT_EQ(sizes, (std::vector<size_t>{7, 7, 7, 31, 31, 9, 7}));
    EXPECT_TRUE(WaitForProgress(7, "102", seconds(10)));
    EXPECT_TRUE(WaitForLogLine("Firmware Update Completed for board Speed Board", 10000));
    StopCleanly();
}

// A board that never answers ends the update at 101 with "Load Failed"; replies from
// any other address (here a well-formed "ready" to every command) change nothing.
TEST_F(FirmwareUpdateTest, ASilentBoardEndsInLoadFailedWhateverOthersAnswer)
{
    SimulatedBootloader board("172.16.1.1", true);
    std::atomic<bool> done{false};
    std::thread impostor([&] {
        UdpSocket socket;
        EXPECT_TRUE(socket.Open());
        EXPECT_TRUE(socket.Bind("127.0.0.1", 0));
        size_t answered = 0;
        while (!done)
        {
            if (!board.WaitForPackets(answered + 1, milliseconds(100)))
                continue;
            const std::vector<Bytes> packets = board.Packets();
            answered = packets.size();
            const Bytes& last = packets.back();
            const Bytes reply = SimulatedBootloader::Reply(last[4] | (last[5] << 8), 7);
            socket.SendTo(reply.data(), reply.size(), board.UpdateAddress());
        }
    });
    StartAndWaitUntilUp();
    EXPECT_EQ(CurlClient::Body("loader=speed&mode=start&senderinstance=1&ipaddress=172.16.1.1&sequence=8"), "Ok");
    EXPECT_TRUE(WaitForProgress(8, "101", seconds(30)));
    done = true;
    impostor.join();
    const std::vector<Bytes> packets = board.Packets();
    EXPECT_EQ(packets.size(), 15U);
    for (const Bytes& packet : packets)
        EXPECT_EQ(packet[6], 0); // never past the first command
    EXPECT_TRUE(WaitForLogLine("Firmware Update: Failed to contact remote endpoint", 5000));
    StopCleanly();
}

// Requests that must not reach a board: an address off the board network, an image that
// is a link; and the VXR display, which only gets its update command.
TEST_F(FirmwareUpdateTest, RefusedAddressesAndLinkedImagesSendNothingToTheBoard)
{
    std::filesystem::create_symlink(m_home + "/www/uploads/SB0102.cry", m_home + "/www/uploads/WB0102.cry");
    SimulatedBootloader board("172.16.1.1");
    MulticastProbe requests(2050);
    StartAndWaitUntilUp();

    EXPECT_EQ(CurlClient::Body("loader=speed&mode=start&senderinstance=1&ipaddress=8.8.8.8&sequence=3"),
              "Bad Request");
    EXPECT_EQ(CurlClient::Body("loader=wind&mode=start&senderinstance=1&ipaddress=172.16.5.1&sequence=4"), "Ok");
    EXPECT_TRUE(WaitForProgress(4, "101", seconds(10)));
    EXPECT_TRUE(WaitForLogLine("Firmware Update: Unable to open file WB0102.cry", 5000));

    EXPECT_EQ(CurlClient::Body("loader=vxr&mode=start&senderinstance=3&sequence=5"), "Ok");
    Bytes message;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (!sent && std::chrono::steady_clock::now() < deadline)
    {
        if (!requests.Receive(message, milliseconds(500)))
            continue;
        const std::string text(message.begin() + std::min<size_t>(16, message.size()), message.end());
        sent = message.size() > 16 && message[9] == 22 && message[10] == 3 && message[11] == 'S' &&
               message[12] == 17 && text == "{UA~VXR.zip}";
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(board.Packets().empty());
    StopCleanly();
}
} // namespace
