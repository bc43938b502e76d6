#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "link/UdpSocket.h"
#include "support/MulticastProbe.h"
#include "support/SimulatedBootloader.h"
#include "support/TestInterface.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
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

// Uploaded image archives unpacked by the "firmware" command, with Debian's zip and unzip.
class FirmwareArchiveRequestTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/uploads/AB_1.cry", "old board image");
        SeedFile("www/uploads/AN_1.cry", "old display image");
    }
    void StartAndWaitUntilUp()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }
    // An archive in the uploads folder, made with zip from (name, size) files of zeros.
    void Zip(const std::string& archive, const std::vector<std::pair<std::string, uintmax_t>>& files)
    {
        namespace fs = std::filesystem;
        const std::string work = m_home + "/zip-work";
        std::string names;
        fs::create_directories(work);
        for (const auto& file : files)
        {
            std::ofstream(work + "/" + file.first).close();
            fs::resize_file(work + "/" + file.first, file.second);
            names += " '" + file.first + "'";
        }
        const std::string command = "cd '" + work + "' && zip -q '" + m_home + "/www/uploads/" + archive + "'" + names;
        ASSERT_EQ(std::system(command.c_str()), 0);
        fs::remove_all(work);
    }
    bool OldImagesInPlace() const
    {
        return ReadFile("www/uploads/AB_1.cry") == "old board image" &&
               ReadFile("www/uploads/AN_1.cry") == "old display image";
    }
    std::vector<std::string> UnpackFolders() const
    {
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(m_home + "/www/uploads"))
            if (entry.path().filename().string().rfind(".unzip-", 0) == 0)
                folders.push_back(entry.path().string());
        return folders;
    }
};

// Archives that would install nothing answer "Failed to unzip firmware" and leave the old
// images: one that unpacks to more than 64 MiB is refused by its listing, before anything
// is unpacked (no unpack folder is made for it).
TEST_F(FirmwareArchiveRequestTest, RefusedArchivesAnswerFailedAndKeepTheOldImages)
{
    Zip("BD_total.zip", {{"AB_2.cry", 16U << 20}, {"KV_2.cry", 16U << 20}, {"IF_2.cry", 16U << 20},
                         {"SB_2.cry", 16U << 20}, {"notes.bin", 1}});
    Zip("BD_text.zip", {{"readme.txt", 10}, {"ab_2.cry", 10}});
    Zip("DS_empty.zip", {{"AN_2.txt", 10}});
    StartAndWaitUntilUp();
    const std::pair<const char*, const char*> cases[] = {
        {"bd_total.zip", "Firmware archive BD_total.zip refused: it unpacks to more than 67108864 bytes"},
        {"bd_text.zip", "Firmware archive BD_text.zip refused: it holds 0 firmware images"},
        {"ds_empty.zip", "Firmware archive DS_empty.zip refused: it holds 0 firmware images"},
        {"bd_missing.zip", "Unable to unzip firmware files BD_missing.zip"},
    };
    for (const auto& test : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CurlClient::Body(std::string("firmware=") + test.first), "Failed to unzip firmware") << test.first;
        EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10)) << test.first;
        EXPECT_TRUE(OldImagesInPlace()) << test.first;
        EXPECT_TRUE(UnpackFolders().empty()) << test.first;
    }
    // Each of the three refusals is an error line of its own kind.
    EXPECT_TRUE(WaitForLogLine(cases[0].second, 5000));
    EXPECT_TRUE(WaitForLogLine(cases[1].second, 5000));
    EXPECT_TRUE(WaitForLogLine(cases[3].second, 5000));
    for (const char* left : {"AB_2.cry", "KV_2.cry", "readme.txt", "ab_2.cry"})
        EXPECT_FALSE(std::filesystem::exists(m_home + "/www/uploads/" + left)) << left;

    // An archive that holds images replaces the old ones of its kind.
    Zip("BD_good.zip", {{"AB_2.cry", 100}, {"readme.txt", 10}});
    EXPECT_EQ(CurlClient::Body("firmware=bd_good.zip"), "OK");
    EXPECT_FALSE(std::filesystem::exists(m_home + "/www/uploads/AB_1.cry"));
    EXPECT_EQ(ReadFile("www/uploads/AB_2.cry").size(), 100U);
    EXPECT_EQ(ReadFile("www/uploads/AN_1.cry"), "old display image");
    StopCleanly();
}

// An unzip that runs when the daemon is killed ends with it, and the next start removes
// the unpack folder it left.
TEST_F(FirmwareArchiveRequestTest, AKilledDaemonsUnzipEndsAndItsFolderGoesAtTheNextStart)
{
    // A stand-in unzip lists as Debian's does, then, unpacking, notes its process and waits.
    const std::string unzip = m_home + "/bin/unzip";
    std::ofstream(unzip) << "#!/bin/sh\nif [ \"$1\" = -Zl ]; then exec /usr/bin/unzip \"$@\"; fi\n"
                            "for a; do last=$a; done\necho partial > \"$last/AB_2.cry\"\n"
                            "echo $$ > \"$HOME/unzip.pid\"\nexec sleep 120\n";
    std::filesystem::permissions(unzip, std::filesystem::perms::owner_all);
    Zip("BD_slow.zip", {{"AB_2.cry", 100}});
    StartAndWaitUntilUp();
    std::thread request([] {
        int status = 0;
        CurlClient::Get("firmware=bd_slow.zip", status);
    });
    std::string pid;
    const bool unpacking = RepeatUntil([&] { pid = ReadFile("unzip.pid"); }, [&] { return !pid.empty(); }, seconds(30));
    Signal(SIGKILL);
    int status = 0;
    EXPECT_TRUE(WaitForExit(10000, status));
    request.join();
    ASSERT_TRUE(unpacking);
    ASSERT_EQ(UnpackFolders().size(), 1U);

    // Gone, or a zombie waiting for the namespace's first process to collect it.
    const std::string stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
    const auto ended = [&] {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return text.empty() || (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z');
    };
    EXPECT_TRUE(RepeatUntil([] {}, ended, seconds(10))) << "the unzip outlived the daemon";

    const size_t earlier = EventLogLines().size();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, earlier));
    EXPECT_TRUE(UnpackFolders().empty());
    EXPECT_TRUE(WaitForLogLine("left by an earlier run", 5000, earlier));
    EXPECT_TRUE(OldImagesInPlace());
    EXPECT_FALSE(std::filesystem::exists(m_home + "/www/uploads/AB_2.cry"));
    StopCleanly();
}
} // namespace
