#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Message = FakeInterfaceBoard::Message;

class FastnetOutputTest : public DaemonFixture
{
};

bool IsAnnounce(const Message& message)
{
    return message.frame.size() == 7 && message.frame[3] == 0x0A;
}

// An Expedition boat-data packet of one channel and value, with its checksum.
std::string ExpeditionPacket(int channel, const std::string& value)
{
    const std::string body = "#0," + std::to_string(channel) + "," + value;
    unsigned checksum = 0;
    for (char c : body)
        checksum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
    return body + tail;
}

// The values of a user channel from a node in the frames heard on port 2040 from index from.
std::vector<FakeInterfaceBoard::ChannelValue> ChannelFrom(const std::vector<Message>& heard, size_t from,
                                                          unsigned char node, unsigned char channel)
{
    std::vector<FakeInterfaceBoard::ChannelValue> values;
    for (size_t i = from; i < heard.size(); ++i)
        if (heard[i].port == 2040 && heard[i].header.linkId == 'F')
            for (const FakeInterfaceBoard::ChannelValue& v : FakeInterfaceBoard::ChannelValues(heard[i].frame))
                if (v.node == node && v.channel == channel)
                    values.push_back(v);
    return values;
}
} // namespace

TEST_F(FastnetOutputTest, TheBoardHearsTheProcessorsThreeNodesAnnouncedAtStart)
{
    FakeInterfaceBoard board;
    ASSERT_TRUE(Start());
    // The announces go out while the daemon starts, a start many seconds long on a loaded machine.
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    ASSERT_TRUE(LanPeer::WaitFor([&] { return board.Heard(2040, IsAnnounce).size() >= 3; }))
        << "announces heard: " << board.Heard(2040, IsAnnounce).size();
    const std::vector<Message> announces = board.Heard(2040, IsAnnounce);
    ASSERT_EQ(announces.size(), 3U);
    for (const Message& message : announces)
    {
        EXPECT_TRUE(message.wellFormed);
        EXPECT_EQ(message.header.sender, 15);
        EXPECT_EQ(message.header.recipient, 14);
    }
    EXPECT_EQ(announces[0].frame, (Bytes{0xFF, 0x01, 0x02, 0x0A, 0xF4, 0x00, 0x00}));
    EXPECT_EQ(announces[1].frame, (Bytes{0xFF, 0x05, 0x02, 0x0A, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(announces[2].frame, (Bytes{0xFF, 0x09, 0x02, 0x0A, 0xEC, 0x00, 0x00}));
    ASSERT_TRUE(WaitForLogLine("Loading Fastnet Output Configuration", DaemonFixture::cStartUpTimeoutMs));
    StopCleanly();
}

// The sailing software's mark time (channel 88, in days) imported as remote channel 0 in
// the time format goes out as user channel 239 of node 9. A time beyond the 255:59:59 the
// time format carries switches the channel off; every time after it goes out as a time
// again (never as a number), and the web shows the value heard back as a time, whole, with
// a minus sign for a time past.
TEST_F(FastnetOutputTest, ARemoteChannelShownAsATimeGoesOutAsATimeAfterItsOffFrame)
{
    constexpr unsigned short cExpeditionInputPort = 10184;
    FakeInterfaceBoard board;
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n");
    std::vector<std::array<std::string, 3>> rows = {{"Distribution", "NetworkConnections", "expin"},
                                                    {"Expedition", "remote0", "88"},
                                                    {"Expedition", "formats", "88,6,MARK TIME"}};
    SqliteTool::AddLoopbackConnection(rows, "expin", "UDP Input", "Expedition", cExpeditionInputPort);
    ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    ASSERT_TRUE(
        WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cExpeditionInputPort), 20000));

    constexpr int32_t cOff = 0x00BEE8E8;
    const struct
    {
        const char* days;
        unsigned char format;
        int32_t value;
        const char* web; // the raw value heard back, as the field query shows it
    } steps[] = {
        {"0.5", 0x05, 0x010C0000, "12:00:00"},         // 12 h
        {"11", 0x06, cOff, " 0FF"},                    // 264 h: off
        {"0.5", 0x05, 0x010C0000, "12:00:00"},
        {"0.1", 0x05, 0x01021800, "02:24:00"},         // 2 h 24 min
        {"0.0002", 0x05, 0x01000011, "00:00:17"},      // 17.28 s
        {"0.008333333", 0x05, 0x01000C00, "00:12:00"}, // 12 min, not 12 h
        {"2.083333333", 0x05, 0x01320000, "50:00:00"}, // 50 h, not 50 min
        {"-0.5", 0x05, 0x000C0000, "-12:00:00"},       // 12 h past
    };
    const size_t first = board.Messages().size();
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.days);
        const size_t from = board.Messages().size();
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::seconds(30);
        bool heard = false;
        while (!heard && std::chrono::steady_clock::now() < end)
        {
            if (std::chrono::steady_clock::now() >= next)
            {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cExpeditionInputPort,
                                  LanPeer::Bytes(ExpeditionPacket(88, step.days)));
                next += std::chrono::milliseconds(200);
            }
            for (const auto& v : ChannelFrom(board.Messages(), from, 9, 239))
                heard = heard || (v.format == step.format && v.value == step.value);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(heard) << "channel 239 never carried format 0x" << std::hex << int(step.format) << " value 0x"
                           << step.value;
        if (step.web == nullptr)
            continue;
        std::string shown;
        EXPECT_TRUE(LanPeer::WaitFor(
            [&]
            {
                shown = CurlClient::Body("fieldid=0x70ef&senderid=processor&senderinstance=9");
                return shown.find(std::string("=") + step.web + "\r\n") != std::string::npos;
            }))
            << shown;
    }
    // Every frame of the channel carried a time (ahead or past) or the off frame.
    for (const auto& v : ChannelFrom(board.Messages(), first, 9, 239))
        EXPECT_TRUE((v.format == 0x05 && (v.value & 0xFE000000) == 0) || (v.format == 0x06 && v.value == cOff))
            << "format 0x" << std::hex << int(v.format) << " value 0x" << v.value;
    StopCleanly();
}
