/*
 * Drives an NMEA 2000 node over a simulated bus and a test clock, and checks address claiming, ISO
 * requests, NAME fields, threaded sending and group functions (PGN 126208). A test usually calls
 * Start, which puts the node at address 15, then Settle, which lets the claim run out and forgets
 * its frames. Receive turns a peer's message into frames, queues them on the node and has them
 * parsed in the same call, so the answers can be read as soon as it returns. Replies joins the
 * sent frames into messages again and OfPGN picks out the kind under test. Sent frames pile up
 * until ClearSent, so a test with several steps clears them between steps to count the answers of
 * one step.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "logging/N2kLogger.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KUtils.h"
#include "n2k/N2kGroupFunctionHandler.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000.h"
#include "support/CanFrameCapture.h"
#include "support/EventLogWatch.h"
#include "support/N2kTestBus.h"
#include "support/N2kTestNode.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Counts the messages handed to it and keeps none of them. The counter is atomic because the node
// also sends from several threads at once in one of the tests.
class CountingLogger : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override { ++count; }
    std::atomic<int> count{0};
};

using N2kTestBus::Frame;
using N2kTestBus::Messages;

using TestNode = N2kTestNode;

// Copies the matches in the order they were sent, so callers can rely on positions, as the two PGN
// list replies do. With no match the result is empty, which is how tests check that nothing was
// sent.
std::vector<N2KMsg> OfPGN(const std::vector<N2KMsg>& messages, uint32_t pgn)
{
    std::vector<N2KMsg> found;
    for (const N2KMsg& msg : messages)
        if (msg.PGN == pgn)
            found.push_back(msg);
    return found;
}

// An address claim's payload is the 64-bit NAME alone, so it is read from byte 0.
uint64_t NameOf(const N2KMsg& claim)
{
    int index = 0;
    return claim.GetUInt64(index, 0);
}

class NMEA2000NodeTest : public ::testing::Test
{
protected:
    // A failed ASSERT_TRUE returns from the function it stands in, which must be void. Here that
    // ends Start, not the test that called it.
    void Start() { ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(m_node, "12345678901")); }

    // Past the 250 ms of the claim, with the sent frames forgotten.
    void Settle()
    {
        N2kTestBus::Clock::Advance(300);
        // The result is ignored: the call lets the node notice that its claim time has passed. It
        // comes before ClearSent so that anything sent at that point is forgotten too.
        m_node.IsAddressClaimStarted(0);
        m_node.ClearSent();
    }

    // A message from a peer, as the frames the peer would send, then handled.
    void Receive(const N2KMsg& msg)
    {
        for (const Frame& frame : N2kTestBus::PeerFrames(msg))
            m_node.received.push_back(frame);
        m_node.ParseMessages();
    }

    // Covers all frames since the last ClearSent, not just those caused by the latest Receive.
    std::vector<N2KMsg> Replies() { return Messages(m_node.Sent()); }

    N2kTestBus::Clock m_clock;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    CountingLogger m_logger;
    // Declared last because members are built in order of declaration and destroyed in reverse.
    // The config, database and logger passed in here exist before the node and outlive it.
    TestNode m_node{m_config, &m_database, m_logger};
};

const uint64_t cPeerName = 0x0123456789ABCDEFULL;
} // namespace

TEST_F(NMEA2000NodeTest, OpenClaimsTheAddressWithTheNameFromTheSerialNumber)
{
    Start();
    EXPECT_EQ(N2KHandler::UniqueNumberFromSerialNumber("12345678901"), 0x67383901u);
    EXPECT_EQ(N2KHandler::UniqueNumberFromSerialNumber("1234567890"), 1234u);
    const std::vector<Frame> sent = m_node.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // The claim, then requests for product information and address claims of all.
    EXPECT_EQ(sent[0].id, 0x18EEFF0Fu);
    const uint64_t name = m_node.GetDeviceName();
    // The NAME has 21 bits for the unique number, so 0x67383901 is cut to 0x183901.
    EXPECT_EQ(name & 0x1FFFFF, 0x183901u);
    EXPECT_EQ((name >> 21) & 0x7FF, 0x7FFu) << "manufacturer 65535 sets every bit";
    EXPECT_EQ((name >> 40) & 0xFF, 190u);
    EXPECT_EQ((name >> 49) & 0x7F, 60u);
    // The top byte holds the capability bit (0x80), three bits of industry group (4 << 4 = 0x40)
    // and four bits of system instance (0), which gives 0xC0.
    EXPECT_EQ(name >> 56, 0xC0u) << "industry group 4, arbitrary-address capable, system instance 0";
    EXPECT_EQ(NameOf(Messages({sent[0]})[0]), name);
    EXPECT_EQ(sent[1].id, 0x18EAFF0Fu);
    // PGNs travel low byte first: 0x14 0xF0 0x01 is 0x1F014, or 126996, and 0x00 0xEE 0x00 below
    // is 60928.
    EXPECT_EQ(sent[1].data, (Bytes{0x14, 0xF0, 0x01}));
    EXPECT_EQ(sent[2].id, 0x18EAFF0Fu);
    EXPECT_EQ(sent[2].data, (Bytes{0x00, 0xEE, 0x00}));
}

TEST_F(NMEA2000NodeTest, SendsWaitForTheClaimAndThenTellTheRegistry)
{
    Start();
    N2KMsg msg(15);
    SetN2kPGN130306(msg, 0, 5, 1, N2kWind_Apparent);
    // 200 ms is still within the 250 ms of the claim, so the send is refused and the registry does
    // not know address 15 yet. The next 100 ms bring the total to 300 and the same message goes
    // out.
    N2kTestBus::Clock::Advance(200);
    EXPECT_FALSE(m_node.SendMsg(msg, 0));
    unsigned long uniqueId = 0;
    EXPECT_FALSE(ProductInfo::GetUniqueIdFromAddress(15, uniqueId));
    N2kTestBus::Clock::Advance(100);
    EXPECT_TRUE(m_node.SendMsg(msg, 0));
    ASSERT_TRUE(ProductInfo::GetUniqueIdFromAddress(15, uniqueId));
    EXPECT_EQ(uniqueId, m_node.GetDeviceName());

    // Mode 0 and PGN 0 are refused.
    N2KMsg none(15);
    EXPECT_FALSE(m_node.SendMsg(none, 0));
    // The same message was accepted above, so the refusal that follows comes from the mode and not
    // from the message.
    m_node.SetMode(N2km_ListenOnly, 15);
    EXPECT_FALSE(m_node.SendMsg(msg, 0));
}

TEST_F(NMEA2000NodeTest, APeerWithASmallerNameMovesUsToTheNextAddress)
{
    Start();
    Settle();
    const uint64_t ours = m_node.GetDeviceName();
    N2KMsg claim(15);
    // The lower NAME wins an address. Subtracting one changes just the unique number, 0x183901 to
    // 0x183900, and that is enough to lose address 15.
    SetN2kPGN60928(claim, 255, ours - 1);
    Receive(claim);
    EXPECT_EQ(m_node.GetN2kSource(), 16);
    EXPECT_TRUE(m_node.ReadResetAddressChanged());
    auto claims = OfPGN(Replies(), 60928);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].Source, 16);
    EXPECT_EQ(NameOf(claims[0]), ours);
    unsigned long peer = 0;
    ASSERT_TRUE(ProductInfo::GetUniqueIdFromAddress(15, peer));
    EXPECT_EQ(peer, ours - 1) << "the peer's claim goes to the registry";

    // A greater NAME: we keep 16 and claim it again.
    Settle();
    // The claim is refilled and its source moved to 16, where the node now sits. A claim from any
    // other address would be no conflict and would prove nothing.
    SetN2kPGN60928(claim, 255, ours + 1);
    claim.Source = 16;
    Receive(claim);
    EXPECT_EQ(m_node.GetN2kSource(), 16);
    claims = OfPGN(Replies(), 60928);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].Source, 16);

    // A claim without a whole NAME moves nobody.
    Settle();
    N2KMsg shortClaim(16);
    shortClaim.SetPGN(60928);
    shortClaim.AddByte(1);
    Receive(shortClaim);
    EXPECT_EQ(m_node.GetN2kSource(), 16);
    EXPECT_TRUE(OfPGN(Replies(), 60928).empty());

    // The same NAME: the instance goes up by one, then the next address.
    Settle();
    // The source is still 16 from the step above, so this is a conflict at our own address. Equal
    // NAMEs cannot settle who wins, hence the change of instance along with the move.
    SetN2kPGN60928(claim, 255, ours);
    Receive(claim);
    EXPECT_EQ(m_node.GetN2kSource(), 17);
    EXPECT_EQ((m_node.GetDeviceName() >> 32) & 0xFF, ((ours >> 32) & 0xFF) + 1);
}

TEST_F(NMEA2000NodeTest, ACommandedAddressNeedsNineBytesAndOurName)
{
    Start();
    Settle();
    const uint64_t ours = m_node.GetDeviceName();
    // The valid length is nine bytes, eight of NAME and one of address. Length 8 leaves the
    // address out and length 10 adds a second byte of 30; both carry our NAME, so the length alone
    // is what gets them refused.
    for (int length : {8, 10})
    {
        N2KMsg command(40);
        command.SetPGN(65240);
        command.AddUInt64(ours);
        for (int i = 8; i < length; ++i)
            command.AddByte(30);
        Receive(command);
        EXPECT_EQ(m_node.GetN2kSource(), 15) << length;
    }
    N2KMsg command(40);
    command.SetPGN(65240);
    command.AddUInt64(ours + 1);
    command.AddByte(30);
    Receive(command);
    EXPECT_EQ(m_node.GetN2kSource(), 15);

    // 254 and 255 are no source addresses: taking one would leave the node mute.
    for (uint8_t address : {254, 255})
    {
        // Reusing the message relies on SetPGN starting an empty payload. Otherwise these nine
        // bytes would be added to the nine already there, and the length would be the reason for
        // the refusal.
        command.SetPGN(65240);
        command.AddUInt64(ours);
        command.AddByte(address);
        Receive(command);
        EXPECT_EQ(m_node.GetN2kSource(), 15) << static_cast<int>(address);
    }
    // Nothing has been cleared since Settle, so this covers all the refused commands above, and
    // the single claim expected at the end belongs to the accepted one.
    EXPECT_TRUE(OfPGN(Replies(), 60928).empty());

    command.SetPGN(65240);
    command.AddUInt64(ours);
    command.AddByte(30);
    Receive(command);
    EXPECT_EQ(m_node.GetN2kSource(), 30);
    EXPECT_EQ(OfPGN(Replies(), 60928).size(), 1u);
}

// However often other nodes take our address, send broken claims or command an address
// no source can have, each line they cause is written a few times a period at most.
TEST_F(NMEA2000NodeTest, LinesOtherNodesCauseAreRateLimited)
{
    Start();
    Settle();
    // The logger is shared by the whole process, so counts left by earlier tests would use up the
    // allowance for these lines.
    EventLogger::ClearRateLimited();
    EventLogger::GetInstance().SetLogLevel(2); // debug lines
    const EventLogWatch log;
    const uint64_t ours = m_node.GetDeviceName();
    // The clock is not advanced in the loop, so the 30 rounds fall into one rate-limit period.
    for (int i = 0; i < 30; ++i)
    {
        N2KMsg claim;
        SetN2kPGN60928(claim, 255, ours - 1);
        // Follows the node to its current address. With a fixed source, the claims after the first
        // would no longer conflict and the node would stop at 16.
        claim.Source = m_node.GetN2kSource();
        Receive(claim);
        N2KMsg shortClaim(60);
        shortClaim.SetPGN(60928);
        shortClaim.AddByte(1);
        Receive(shortClaim);
        N2KMsg command(40);
        command.SetPGN(65240);
        command.AddUInt64(ours);
        command.AddByte(254);
        Receive(command);
    }
    EventLogger::GetInstance().SetLogLevel(1);
    EXPECT_EQ(m_node.GetN2kSource(), 15 + 30) << "every claim moved us on";
    for (const char* line : {"Start Can Address claim for device", "address claim of 1 bytes from 60 dropped",
                             "commanded address 254 from 40 refused"})
    {
        // The lower bound matters as much as the upper one: limiting the rate must not silence the
        // line altogether.
        EXPECT_GE(log.Count(line), 1) << line;
        EXPECT_LE(log.Count(line), static_cast<int>(EventLogger::cRateLimitedEventLines)) << line;
    }
}

TEST_F(NMEA2000NodeTest, IsoRequestsAreAnsweredAndUnservedOnesToUsNaked)
{
    Start();
    Settle();
    N2KMsg request(40);
    SetN2kPGN59904(request, 15, 126464);
    Receive(request);
    auto lists = OfPGN(Replies(), 126464);
    // Two lists answer one request. Each has a leading byte and three bytes per PGN, so 25 bytes
    // hold 8 PGNs and 16 bytes hold 5.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].DataLen, 25);
    EXPECT_EQ(lists[0].Destination, 40);
    EXPECT_EQ(lists[1].DataLen, 16);
    int listFrames = 0;
    for (const Frame& frame : m_node.Sent())
    {
        uint8_t priority, source, destination;
        uint32_t pgn;
        N2KUtils::CanIdToN2k(frame.id, priority, pgn, source, destination);
        listFrames += pgn == 126464 ? 1 : 0;
    }
    // A fast packet carries 6 bytes in its first frame and 7 in the others: 25 = 6 + 7 + 7 + 5
    // takes four frames, 16 = 6 + 7 + 3 takes three. Raw frames are counted because joined
    // messages would hide the split.
    EXPECT_EQ(listFrames, 4 + 3) << "each as a fast packet";

    m_node.ClearSent();
    SetN2kPGN59904(request, 15, 126996);
    Receive(request);
    auto info = OfPGN(Replies(), 126996);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].DataLen, 134);

    // To all: product information is answered as to us.
    m_node.ClearSent();
    SetN2kPGN59904(request, 255, 126996);
    Receive(request);
    EXPECT_EQ(OfPGN(Replies(), 126996).size(), 1u);

    m_node.ClearSent();
    SetN2kPGN59904(request, 15, 129025);
    Receive(request);
    auto naks = OfPGN(Replies(), 59392);
    ASSERT_EQ(naks.size(), 1u);
    EXPECT_EQ(naks[0].Destination, 40);
    // Control byte 1 is the NAK, and the last three bytes repeat the refused PGN: 0x1F801 is
    // 129025.
    EXPECT_EQ(Bytes(naks[0].Data, naks[0].Data + 8), (Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xF8, 0x01}));

    // To all for a PGN we do not serve: no NAK. To another device or 254: nothing.
    for (uint8_t destination : {255, 77, 254})
    {
        m_node.ClearSent();
        SetN2kPGN59904(request, destination, 129025);
        Receive(request);
        EXPECT_TRUE(m_node.Sent().empty()) << int(destination);
    }
    EXPECT_GT(m_logger.count.load(), 0);
}

TEST_F(NMEA2000NodeTest, DeviceInformationFields)
{
    // Start is not called: the NAME can be set and read without claiming an address.
    m_node.SetDeviceInformation(0x1FFFFF, 190, 60, 65535, 4, 0);
    const uint64_t name = m_node.GetDeviceName();
    EXPECT_EQ((name >> 21) & 0x7FF, 0x7FFu);
    EXPECT_EQ(name >> 56, 0xC0u);
    m_node.SetDeviceInformationInstances(5, 9, 3, 0);
    // The instance byte has its lower part in bits 0 to 2 and its upper part in bits 3 to 7: 5 + 9
    // * 8 = 77. Changing the lower part to 2 gives 74, then the upper part to 1 gives 10.
    EXPECT_EQ((m_node.GetDeviceName() >> 32) & 0xFF, 5u | (9u << 3));
    EXPECT_EQ((m_node.GetDeviceName() >> 56) & 0xF, 3u);
    // 255 leaves that part of the instance alone.
    m_node.SetDeviceInformationInstances(255, 255, 255, 0);
    EXPECT_EQ((m_node.GetDeviceName() >> 32) & 0xFF, 5u | (9u << 3));
    m_node.SetDeviceInformationInstances(2, 255, 255, 0);
    EXPECT_EQ((m_node.GetDeviceName() >> 32) & 0xFF, 2u | (9u << 3));
    m_node.SetDeviceInformationInstances(255, 1, 255, 0);
    EXPECT_EQ((m_node.GetDeviceName() >> 32) & 0xFF, 2u | (1u << 3));
    EXPECT_TRUE(m_node.ReadResetDeviceInformationChanged());
    // Reading the flag clears it, so a second read without a change in between gives false.
    EXPECT_FALSE(m_node.ReadResetDeviceInformationChanged());
}

TEST_F(NMEA2000NodeTest, NoHeartbeatInModeFour)
{
    Start();
    Settle();
    // Both ways to a heartbeat are tried: five intervals pass, and SendHeartbeat is called with
    // true as well.
    m_node.SetHeartbeatInterval(1000, true);
    N2kTestBus::Clock::Advance(5000);
    m_node.SendHeartbeat(true);
    m_node.ParseMessages();
    EXPECT_TRUE(OfPGN(Replies(), 126993).empty());
}

TEST_F(NMEA2000NodeTest, SendsFromSeveralThreadsNeverInterleaveTheirFrames)
{
    Start();
    Settle();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
            {
                N2KMsg msg(15);
                SetN2kPGN126996(msg, 2100, static_cast<uint16_t>(t), "model", "sw", "v", "s", 1, 1);
                // The result is not checked here, but a refused send would show up in the frame
                // count below.
                m_node.SendMsg(msg, 0);
            }
        });
    for (auto& thread : threads)
        thread.join();
    const auto sent = m_node.Sent();
    // Product information is 134 bytes: 6 in the first frame and 128 more at 7 a frame make 20
    // frames. Four threads sending 50 messages each give 4000.
    ASSERT_EQ(sent.size(), 4u * 50 * 20);
    // The low five bits of a fast packet's first byte number its frames from 0. A frame from
    // another thread in the middle of a message would break the run of 0 to 19.
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].data[0] & 0x1F, static_cast<int>(i % 20)) << "frame " << i;
    EXPECT_EQ(Messages(sent).size(), 200u);
}

// --- Group functions ---

namespace
{
// Builds the message as sent by device 40, so acknowledgements are expected at 40. The bytes are
// the raw payload: function code (0 request, 1 command, 2 acknowledge, 3 read), three bytes of PGN
// low byte first, then what that function needs.
N2KMsg GroupFunction(uint8_t destination, const Bytes& bytes)
{
    N2KMsg msg(40);
    msg.SetPGN(126208);
    msg.Destination = destination;
    for (uint8_t byte : bytes)
        msg.AddByte(byte);
    return msg;
}
} // namespace

TEST_F(NMEA2000NodeTest, UnsupportedRequestsAndCommandsAreAcknowledgedAsSuch)
{
    Start();
    Settle();
    // Request for 129025, no pairs.
    Receive(GroupFunction(15, {0, 0x01, 0xF8, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    auto acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].Priority, 7);
    EXPECT_EQ(acks[0].Destination, 40);
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen), (Bytes{2, 0x01, 0xF8, 0x01, 0x14, 0}));

    // Command for 130306 with three pairs.
    m_node.ClearSent();
    Receive(GroupFunction(15, {1, 0x02, 0xFD, 0x01, 8, 3, 1, 1, 2, 2, 3, 3}));
    acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    // Parameter codes take four bits per pair, low half first. Three pairs give 5, 5, 5, and the
    // unused half of the last byte is filled with F, hence 0x55 0xF5.
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen),
              (Bytes{2, 0x02, 0xFD, 0x01, 0x14, 3, 0x55, 0xF5}));

    // Read fields gets nothing; neither does a function for another device.
    m_node.ClearSent();
    Receive(GroupFunction(15, {3, 0x02, 0xFD, 0x01, 0, 0, 0, 0}));
    Receive(GroupFunction(77, {0, 0x01, 0xF8, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    EXPECT_TRUE(m_node.Sent().empty());
}

TEST_F(NMEA2000NodeTest, NameQueriesAnswerWithTheClaimOrTheMismatch)
{
    Start();
    Settle();
    // Field 5 (device function 190) matches: a claim, to us or to all.
    for (uint8_t destination : {15, 255})
    {
        m_node.ClearSent();
        Receive(GroupFunction(destination, {0, 0x00, 0xEE, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 5, 190}));
        auto replies = Replies();
        EXPECT_EQ(OfPGN(replies, 60928).size(), 1u) << int(destination);
        EXPECT_TRUE(OfPGN(replies, 126208).empty());
    }
    // Field 5 matches, field 8 does not, field 3 is not read: 0, 3, 2.
    const Bytes query = {0, 0x00, 0xEE, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 5, 190, 8, 9, 3, 0};
    m_node.ClearSent();
    Receive(GroupFunction(15, query));
    auto acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    // The codes 0, 3, 2 pack into 0x30 (0 low, 3 high) and 0xF2 (2 low, F as filler).
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen),
              (Bytes{2, 0x00, 0xEE, 0x00, 0x00, 3, 0x30, 0xF2}));
    m_node.ClearSent();
    Receive(GroupFunction(255, query));
    // The same query sent to all gets no answer on a mismatch, so devices that do not match stay
    // quiet on the bus.
    EXPECT_TRUE(m_node.Sent().empty());
}

TEST_F(NMEA2000NodeTest, NameCommandsSetTheInstancesAndLeave255Alone)
{
    Start();
    // Sets a known upper part of 3 first, so the command below can be seen to leave it alone while
    // the lower part goes from 2 to 1.
    m_node.SetDeviceInformationInstances(2, 3, 255, 0);
    Settle();
    // System instance 3 and device instance lower 1; the upper part stays.
    Receive(GroupFunction(15, {1, 0x00, 0xEE, 0x00, 8, 2, 8, 3, 3, 1}));
    const uint64_t name = m_node.GetDeviceName();
    EXPECT_EQ((name >> 56) & 0xF, 3u);
    EXPECT_EQ((name >> 32) & 0x7, 1u);
    EXPECT_EQ((name >> 35) & 0x1F, 3u);
    auto replies = Replies();
    auto acks = OfPGN(replies, 126208);
    ASSERT_EQ(acks.size(), 1u);
    // The acknowledgement of a NAME command goes to all devices, unlike the ones above that go
    // back to 40.
    EXPECT_EQ(acks[0].Destination, 255);
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen), (Bytes{2, 0x00, 0xEE, 0x00, 0x00, 0}));
    EXPECT_EQ(OfPGN(replies, 60928).size(), 1u) << "the new NAME is claimed";

    // A command without pairs changes no instance.
    Settle();
    Receive(GroupFunction(15, {1, 0x00, 0xEE, 0x00, 8, 0}));
    EXPECT_EQ(m_node.GetDeviceName(), name);

    // An unsupported field: one parameter code per pair.
    Settle();
    Receive(GroupFunction(15, {1, 0x00, 0xEE, 0x00, 2, 2, 5, 3, 4}));
    acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    // The command asks for priority 2 where the earlier ones had 8, and the high half of the error
    // byte becomes 1. Both pairs are counted, with their codes sharing one byte: 1 for the first,
    // 0 for the second.
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen), (Bytes{2, 0x00, 0xEE, 0x00, 0x10, 2, 0x01, }));
}

TEST_F(NMEA2000NodeTest, AHeartbeatHandlerAheadOfTheChainSetsTheInterval)
{
    // Registered before Start so that it is asked ahead of the catch-all, which would answer 0x14
    // for a PGN it does not know.
    m_node.AddGroupFunctionHandler(new tN2kGroupFunctionHandlerForPGN126993(&m_node));
    // A null handler must not break the chain; the last request of this test still has to reach
    // the catch-all.
    m_node.AddGroupFunctionHandler(nullptr);
    Start();
    Settle();
    // Request for 126993 every 5 s, no pairs: acknowledged.
    Receive(GroupFunction(15, {0, 0x11, 0xF0, 0x01, 0x88, 0x13, 0x00, 0x00, 0xFF, 0xFF, 0}));
    // The interval bytes 0x88 0x13 0x00 0x00 are 0x1388, or 5000 ms, low byte first.
    auto acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen), (Bytes{2, 0x11, 0xF0, 0x01, 0x00, 0}));
    // With a pair: interval error and "not supported" for the pair.
    m_node.ClearSent();
    Receive(GroupFunction(15, {0, 0x11, 0xF0, 0x01, 0x88, 0x13, 0x00, 0x00, 0xFF, 0xFF, 1, 1, 5}));
    acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    // The interval is the one accepted above, so it is the added pair that brings the error: 1 in
    // the high half of 0x10, and 5 for the pair with F as filler.
    EXPECT_EQ(Bytes(acks[0].Data, acks[0].Data + acks[0].DataLen), (Bytes{2, 0x11, 0xF0, 0x01, 0x10, 1, 0xF5}));
    // The PGN 60928 handler and the catch-all still follow.
    m_node.ClearSent();
    Receive(GroupFunction(15, {0, 0x01, 0xF8, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    acks = OfPGN(Replies(), 126208);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].Data[4], 0x14);
}
