#include "integration/BoardLinkPeer.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "link/UdpSocket.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace BoardLinkPeer;
using std::chrono::milliseconds;

// A request (type 'R', no field) of a board or display to the processor.
Bytes Request(unsigned char sender, unsigned char instance, unsigned char bitField)
{
    return {'A', 1, 0, 0, 0, 0, 3, sender, instance, 15, 0, 'R', bitField, 0, 0, 0};
}

// One kind of message a peer can repeat without end, each of which used to write a line.
struct FloodKind
{
    const char* name;
    std::vector<Bytes> messages; // sent in turn
    const char* line;            // a line the kind writes
};

std::string Name(const ::testing::TestParamInfo<FloodKind>& info)
{
    return info.param.name;
}

void PrintTo(const FloodKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class PeerLogFloodTest : public DaemonFixture, public ::testing::WithParamInterface<FloodKind>
{
};
} // namespace

// 20,000 messages of one kind: the daemon takes every one (a ping after each burst is
// answered), the event log grows by a few lines of the kind, and a man-overboard line
// written after the flood is there.
TEST_P(PeerLogFloodTest, AFloodGrowsTheLogByABoundedAmount)
{
    const FloodKind& kind = GetParam();
    SeedFile("OZProc/conf/OZ_Config.cfg", "[WebSocket]\nEnabled=true\n");
    MulticastProbe replies(2050);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    const size_t linesBefore = EventLogLines().size();

    UdpSocket peer;
    ASSERT_TRUE(peer.Open());
    ASSERT_TRUE(peer.SetMulticastLoop(true));
    const sockaddr_in group = UdpSocket::MakeAddress("225.0.0.37", 2030);
    constexpr int cMessages = 20000;
    constexpr int cBurst = 200;
    for (int sent = 0; sent < cMessages;)
    {
        for (int i = 0; i < cBurst; ++i, ++sent)
        {
            const Bytes& message = kind.messages[static_cast<size_t>(sent) % kind.messages.size()];
            ASSERT_TRUE(peer.SendTo(message.data(), message.size(), group));
        }
        // The answer to a ping sent after the burst shows the burst was taken (a ping lost
        // with a full receive buffer is sent again).
        Bytes ping = Ping(32, 9);
        ping[19] = static_cast<unsigned char>(sent / cBurst);
        bool answered = false;
        for (int attempt = 0; attempt < 10 && !answered; ++attempt)
        {
            ASSERT_TRUE(peer.SendTo(ping.data(), ping.size(), group));
            Bytes answer;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!answered && std::chrono::steady_clock::now() < deadline &&
                   NextMessageTo(replies, 32, 9, answer, milliseconds(2000)))
                answered = answer.size() == 23 && answer[11] == 'P' && answer[19] == ping[19];
        }
        ASSERT_TRUE(answered) << "after " << sent << " messages";
    }
    EXPECT_TRUE(WaitForLogLine(kind.line, 1000, linesBefore)) << "the kind's line is written, a few times";
    const size_t linesAfter = EventLogLines().size();
    // A kind writes at most ten lines of each of its texts a minute, and the count of those left out.
    EXPECT_LT(linesAfter - linesBefore, 100U) << "lines the flood wrote";

    int status = -1;
    CurlClient::Get("mob=start", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(WaitForLogLine("MOB Triggered", 10000, linesAfter));
    ASSERT_TRUE(IsRunning());
    StopCleanly();
}

// Each kind comes from two devices in turn: the log leaves out a line only when it
// repeats the line before.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PeerLogFloodTest,
    ::testing::Values(
        // Amplifier boards whose registrations are refused: the serial number is no key.
        FloodKind{"RefusedAmplifierRegistrations",
                  {TextMessage(17, 1, 'S', 0, "{RG~AB=C,172.16.0.50}"),
                   TextMessage(17, 2, 'S', 0, "{RG~AB=D,172.16.0.51}")},
                  "registration dropped: serial number or IP address not valid"},
        // VXR displays nobody registered send their page configurations and ask for them.
        FloodKind{"VXRConfigurationMessages",
                  {TextMessage(22, 5, 'S', 18, "[1]"), Request(22, 5, 18), TextMessage(22, 6, 'S', 18, "[1]"),
                   Request(22, 6, 18)},
                  "Could not find serial number for VXR instance 5"},
        // Main interface boards ask for their configuration, and are answered each time.
        FloodKind{"ConfigurationReplies",
                  {Request(14, 0, 0), Request(14, 1, 0)},
                  "Sent Config Reply to Main Interface Board:0"}),
    Name);
