// The system's NMEA 2000 node with its real driver: every frame leaves as a link 'C'
// message to the main interface board on multicast port 2060, which a probe in the
// test namespace receives; frames from the bus are pushed in as the receive dispatcher
// pushes them. The canboat decoder checks what we put on the bus.
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "logging/N2kLogger.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KUtils.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000_OZProcessor.h"
#include "support/CanFrameCapture.h"
#include "support/CanboatDecoder.h"
#include "support/MulticastProbe.h"
#include "support/N2kTestBus.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// The node takes its logger by reference, so the fixture must supply one. This one drops every
// sentence it is given.
class NullLogger : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override {}
};

using N2kTestBus::Frame;
using N2kTestBus::Messages;

using N2kTestBus::FieldWord;
using N2kTestBus::FrameOf;

class NMEA2000DriverTest : public ::testing::Test
{
protected:
    // The node answers on address 15 after this, which the frame ids below end in as 0F. The
    // ASSERT leaves only this helper when the node does not open; the calling test runs on.
    void Start() { ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(m_node, "12345678901")); }

    // Every frame that arrives within the wait (which ends early after count frames).
    std::vector<Frame> Frames(size_t count, milliseconds wait = milliseconds(2000))
    {
        // The wait starts anew for each datagram, so a trickle of frames can hold this longer than
        // one wait. A shortfall is no error here: the caller checks the size of what it gets.
        std::vector<Frame> frames;
        std::vector<unsigned char> datagram;
        while (frames.size() < count && m_probe.Receive(datagram, wait))
            frames.push_back(FrameOf(datagram));
        return frames;
    }

    // A peer's message pushed in frame by frame, then the receive loop.
    void Receive(const N2KMsg& msg)
    {
        // Pushing only queues the frames; nothing acts on them until ParseMessages runs. A message
        // longer than one frame therefore has all its parts in the queue before the loop starts.
        for (const Frame& frame : N2kTestBus::PeerFrames(msg))
            m_node.CANPushFrame(frame.id, static_cast<uint8_t>(frame.data.size()), frame.data.data());
        m_node.ParseMessages();
    }

    // Declaration order matters from here on. The clock and the probe exist before the node, so
    // its first frames find a listener, and the node comes last because it holds the config,
    // database and logger: members are destroyed in reverse, so it goes first.
    N2kTestBus::Clock m_clock;
    MulticastProbe m_probe{2060};
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    NullLogger m_logger;
    NMEA2000_OZProcessor m_node{m_config, &m_database, nullptr, m_logger};
};
} // namespace

TEST_F(NMEA2000DriverTest, OpenClaimsOurAddressOverTheBoardLink)
{
    // The fixture has already constructed the node here, so construction alone must not publish
    // the instance.
    EXPECT_EQ(NMEA2000_OZProcessor::GetInstance(), nullptr) << "handed to senders before it is open";
    Start();
    EXPECT_EQ(NMEA2000_OZProcessor::GetInstance(), &m_node);
    const auto frames = Frames(3);
    ASSERT_EQ(frames.size(), 3u);
    // Priority 6, PGN 0xEE00 (60928, address claim), destination FF for everyone, source 0F: our
    // address 15.
    EXPECT_EQ(frames[0].id, 0x18EEFF0Fu);
    const auto claim = Messages({frames[0]});
    ASSERT_EQ(claim.size(), 1u);
    int index = 0;
    const uint64_t name = claim[0].GetUInt64(index, 0);
    // The unique number is the low 21 bits of the NAME. It is not the serial number cut to 21
    // bits, which would give 0x1C1C35; the node derives it in its own way, and a change there
    // changes our identity on the bus.
    EXPECT_EQ(name & 0x1FFFFF, 0x183901u) << "from the serial number 12345678901";
    EXPECT_EQ(name, m_node.GetDeviceName());
    // The two frames after the claim carry a PGN, low byte first: 14 F0 01 is 0x1F014 = 126996,
    // product information, and 00 EE 00 is 0xEE00 = 60928, the address claim.
    EXPECT_EQ(frames[1].data, (Bytes{0x14, 0xF0, 0x01}));
    EXPECT_EQ(frames[2].data, (Bytes{0x00, 0xEE, 0x00}));
}

TEST_F(NMEA2000DriverTest, APeerWithASmallerNameMovesUsOn)
{
    Start();
    Frames(3);
    // A claim may be contested for 250 ms before its owner sends other traffic. The test clock is
    // moved past that instead of sleeping.
    N2kTestBus::Clock::Advance(300);
    N2KMsg claim(15);
    // Of two nodes claiming one address the smaller NAME keeps it. One less than ours is the
    // narrowest win, and the peer claims from 15, the address we hold.
    SetN2kPGN60928(claim, 255, m_node.GetDeviceName() - 1);
    Receive(claim);
    bool claimed = false;
    // Other frames may come with the new claim, so it is looked for among up to three rather than
    // expected first. Address 16 is the next one after 15.
    for (const N2KMsg& msg : Messages(Frames(3, milliseconds(1000))))
        if (msg.PGN == 60928 && msg.Source == 16)
            claimed = true;
    EXPECT_TRUE(claimed);
    EXPECT_EQ(m_node.GetN2kSource(), 16);
}

TEST_F(NMEA2000DriverTest, ProductInformationGoesOutAsFastPacketFrames)
{
    Start();
    Frames(3);
    N2kTestBus::Clock::Advance(300);
    N2KMsg request(40);
    SetN2kPGN59904(request, 15, 126996);
    Receive(request);
    // The address-claim request to the new address 40, then 20 frames of product information.
    const auto frames = Frames(21);
    std::vector<Frame> info;
    for (const Frame& frame : frames)
        if ((frame.id & 0x03FFFF00u) == 0x01F01400u)
            info.push_back(frame);
    // A fast packet carries 6 data bytes in its first frame and 7 in each later one: 134 bytes are
    // 6 + 128, and 128 bytes need 19 more frames, so 20.
    ASSERT_EQ(info.size(), 20u);
    const auto messages = Messages(info);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].DataLen, 134);
    EXPECT_EQ(messages[0].Source, 15);
}

TEST_F(NMEA2000DriverTest, ANewAddressIsAskedForItsClaimAndLaterForItsProductInformation)
{
    Start();
    Frames(3);
    N2kTestBus::Clock::Advance(300);
    N2KMsg wind(40);
    // The content does not matter: the node has not heard from address 40 before, and any message
    // from it shows that a device is there.
    SetN2kPGN130306(wind, 0, 5, 1, N2kWind_Apparent);
    Receive(wind);
    auto frames = Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    // PGN 0xEA00 (59904, ISO request) to 0x28 = 40 from 0F = 15. The data asks for 60928, the
    // claim.
    EXPECT_EQ(frames[0].id, 0x18EA280Fu);
    EXPECT_EQ(frames[0].data, (Bytes{0x00, 0xEE, 0x00}));

    Receive(wind);
    // The test clock has not moved since the first request, so the same message again brings no
    // second one. The 300 ms here are real time, just long enough to notice a stray frame.
    EXPECT_EQ(Frames(1, milliseconds(300)).size(), 0u);
    // After 11 s on the test clock the next message from 40 brings one more request. It is now for
    // the product information, although the claim was never answered.
    N2kTestBus::Clock::Advance(11000);
    Receive(wind);
    frames = Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x18EA280Fu);
    EXPECT_EQ(frames[0].data, (Bytes{0x14, 0xF0, 0x01}));

    // Its claim, then its product information: the device gets its section.
    const uint64_t peerName = 0x80A0B40000001234ULL;
    N2KMsg claim(40);
    SetN2kPGN60928(claim, 255, peerName);
    Receive(claim);
    N2KMsg info(40);
    SetN2kPGN126996(info, 2100, 5, "Wind Unit", "2.0", "A", "W-77", 1, 1);
    Receive(info);
    // The section is keyed by the NAME in decimal, not by the address. Product information carries
    // no NAME, so the claim has to come first to tie address 40 to this device.
    const std::string section = "CanDevices:" + std::to_string(peerName);
    EXPECT_EQ(m_database.Value(section, "Address"), "40");
    EXPECT_EQ(m_database.Value(section, "Model"), "Wind Unit");
    EXPECT_EQ(m_database.Value(section, "SerialNumber"), "W-77");
}

TEST_F(NMEA2000DriverTest, TheDecoderReadsOurClaimProductInformationListsAndAcknowledgements)
{
    Start();
    // The opening frames are kept, not just drained as in the other tests, because our claim is
    // among them and is decoded below.
    std::vector<Frame> frames = Frames(3);
    N2kTestBus::Clock::Advance(300);
    N2KMsg request(40);
    SetN2kPGN59904(request, 15, 126996);
    Receive(request);
    SetN2kPGN59904(request, 15, 126464);
    Receive(request);
    // This is a PGN we do not answer with data on request; the reply expected is the NAK checked
    // below under 59392.
    SetN2kPGN59904(request, 15, 129025);
    Receive(request);
    N2KMsg groupFunction(40);
    groupFunction.SetPGN(126208);
    groupFunction.Destination = 15;
    // The PGN in the request is 01 F8 01, low byte first: 0x1F801 = 129025. With 11 bytes it does
    // not fit one frame, so it also goes in as a fast packet.
    for (uint8_t byte : Bytes{0, 0x01, 0xF8, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})
        groupFunction.AddByte(byte);
    Receive(groupFunction);
    // Claim request to 40, product information (20), lists (4 + 3), NAK, acknowledge (2).
    for (const Frame& frame : Frames(1 + 20 + 7 + 1 + 2))
        frames.push_back(frame);

    std::vector<std::string> lines;
    for (const Frame& frame : frames)
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
    std::vector<rapidjson::Document> decoded;
    for (const std::string& line : CanboatDecoder::Decode(lines))
    {
        // The document is built in place and parsed there, since a rapidjson document can be moved
        // but not copied.
        decoded.emplace_back();
        decoded.back().Parse(line.c_str());
        ASSERT_FALSE(decoded.back().HasParseError()) << line;
    }
    // A field that is absent or not a number reads as -1, which no check below expects, so a
    // renamed field fails its check instead of crashing the test. The text reader gives an empty
    // string in the same way.
    auto number = [](const rapidjson::Document& doc, const char* path) {
        const rapidjson::Value* value = CanboatDecoder::Find(doc["fields"], path);
        return value != nullptr && value->IsNumber() ? value->GetDouble() : -1.0;
    };
    auto text = [](const rapidjson::Document& doc, const char* path) {
        const rapidjson::Value* value = CanboatDecoder::Find(doc["fields"], path);
        return value != nullptr && value->IsString() ? std::string(value->GetString()) : std::string();
    };
    const uint64_t name = m_node.GetDeviceName();
    int seen = 0;
    int lists = 0;
    for (const rapidjson::Document& doc : decoded)
    {
        const int pgn = doc["pgn"].GetInt();
        if (doc["src"].GetInt() != 15)
            continue;
        if (pgn == 60928)
        {
            EXPECT_EQ(number(doc, "Unique Number"), static_cast<double>(name & 0x1FFFFF));
            EXPECT_EQ(number(doc, "Device Function"), 190);
            EXPECT_EQ(number(doc, "Device Class"), 60);
            EXPECT_EQ(number(doc, "Industry Group"), 4);
            ++seen;
        }
        else if (pgn == 126996)
        {
            EXPECT_EQ(text(doc, "Model ID"), "O+Z Processor");
            EXPECT_EQ(text(doc, "Software Version Code"), "V2_14_4");
            EXPECT_EQ(text(doc, "Model Version"), "OZP 1");
            EXPECT_EQ(text(doc, "Model Serial Code"), "12345678901");
            EXPECT_EQ(number(doc, "NMEA 2000 Version"), 1.3);
            EXPECT_EQ(number(doc, "Certification Level"), 1);
            ++seen;
        }
        else if (pgn == 126464)
        {
            // Function code 0 is the list of PGNs we send, the other one the list of those we
            // receive. The indexes in the path count from 0, so list>7 is the eighth entry.
            if (number(doc, "Function Code") == 0)
            {
                EXPECT_EQ(number(doc, "list>0>PGN"), 59392);
                EXPECT_EQ(number(doc, "list>7>PGN"), 126998);
            }
            else
                EXPECT_EQ(number(doc, "list>4>PGN"), 126208);
            ++lists;
        }
        else if (pgn == 59392)
        {
            EXPECT_EQ(number(doc, "Control"), 1);
            EXPECT_EQ(number(doc, "PGN"), 129025);
            // The NAK goes to the node that asked, not to everyone.
            EXPECT_EQ(doc["dst"].GetInt(), 40);
            ++seen;
        }
        else if (pgn == 126208)
        {
            EXPECT_EQ(text(doc, "Function Code"), "Acknowledge");
            EXPECT_EQ(number(doc, "PGN"), 129025);
            EXPECT_EQ(number(doc, "PGN error code"), 4);
            EXPECT_EQ(number(doc, "Transmission interval/Priority error code"), 1);
            ++seen;
        }
    }
    // The counts are exact, so a message that is missing, sent twice or not decoded fails here
    // even though the checks inside the loop were never reached for it.
    EXPECT_EQ(seen, 4) << "claim, product information, NAK and acknowledge";
    EXPECT_EQ(lists, 2);
}

TEST_F(NMEA2000DriverTest, ClosingStopsTheQueue)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t buf[8];
    uint32_t id = 0;
    uint8_t len = 0;
    // The node is not started in this test; the queue takes and hands back frames without the
    // link. The array holds 8 bytes, so a length of 9 has to be refused before anything is copied.
    m_node.CANPushFrame(0x09FD0228, 9, data);
    EXPECT_FALSE(m_node.CANGetFrame(id, len, buf)) << "more than 8 bytes is not queued";
    m_node.CANPushFrame(0x09FD0228, 8, data);
    ASSERT_TRUE(m_node.CANGetFrame(id, len, buf));
    EXPECT_EQ(id, 0x09FD0228u);
    EXPECT_EQ(len, 8);
    EXPECT_FALSE(m_node.CANSendFrame(0x09FD020F, 9, data, true));
}

TEST_F(NMEA2000DriverTest, OneFrameIsOneLinkMessageWithTheDataBigEndianInTwoWords)
{
    Start();
    Frames(3);
    N2kTestBus::Clock::Advance(300);
    N2KMsg speed(15);
    SetN2kPGN128259(speed, 0, 5.0, N2kDoubleNA, N2kSWRT_Paddle_wheel);
    ASSERT_TRUE(m_node.SendMsg(speed));
    std::vector<unsigned char> datagram;
    ASSERT_TRUE(m_probe.Receive(datagram));
    // Four fields of 7 bytes start at 16, 23, 30 and 37, the last ending at 44: the frame id, the
    // data length and the two data words.
    ASSERT_EQ(datagram.size(), 44u);
    // Priority 2, PGN 0x1F503 = 128259 (water speed), source 15.
    EXPECT_EQ(FieldWord(datagram, 16), 0x09F5030Fu);
    EXPECT_EQ(FieldWord(datagram, 23), 8u);
    // Bytes 00 F4 01 FF in bus order: sequence 0, then 5.00 m/s as 500 = 0x01F4, low byte first,
    // then the first byte of the ground speed that is not available. The word is big-endian only
    // as a container; the bytes inside keep their order.
    EXPECT_EQ(FieldWord(datagram, 30), 0x00F401FFu);
    EXPECT_EQ(datagram[30 + 2], 0x40);
    EXPECT_EQ(FieldWord(datagram, 37), 0xFF00FFFFu);
    // The third byte of a field holds its flags: 0x40 for the first word, whose top bit is clear,
    // and 0x40 + 0x08 here, since 0xFF00FFFF is negative as a signed number.
    EXPECT_EQ(datagram[37 + 2], 0x48) << "the negative flag of a word with its top bit set";

    // A frame without data sends both words as 0.
    ASSERT_TRUE(m_node.CANSendFrame(0x18EA280F, 0, nullptr, true));
    ASSERT_TRUE(m_probe.Receive(datagram));
    EXPECT_EQ(FieldWord(datagram, 23), 0u);
    EXPECT_EQ(FieldWord(datagram, 30), 0u);
    EXPECT_EQ(FieldWord(datagram, 37), 0u);
}

// A peer that contests every address we take (its NAME is smaller) walks us through the
// whole range, past 253 round to 0, and not up to the null address for good: with no
// address left we send the cannot-claim claim from 254 and nothing else from there (no
// ISO requests, no answers), and a minute later we claim again. The decoder reads what
// we put on the bus.
TEST_F(NMEA2000DriverTest, APeerContestingEveryAddressWalksUsRoundTheRangeToTheNullAddressAndBack)
{
    Start();
    // Every frame we send is gathered in this list, in order, for the decoder at the end.
    std::vector<Frame> sent = Frames(3);
    ASSERT_EQ(sent.size(), 3u);
    N2kTestBus::Clock::Advance(300);
    const uint64_t ours = m_node.GetDeviceName();
    auto isClaim = [](const Frame& frame) { return (frame.id & 0x03FFFF00u) == 0x00EEFF00u; };
    // Our frames up to and including our next claim; its source address.
    auto nextClaim = [&]() -> int {
        // Frames that are not claims are kept and passed over. Two seconds of silence give -1,
        // which ends the loop below and then fails its count.
        for (;;)
        {
            const auto frames = Frames(1);
            if (frames.empty())
                return -1;
            sent.push_back(frames[0]);
            if (isClaim(frames[0]))
                return static_cast<int>(frames[0].id & 0xFF);
        }
    };
    std::vector<int> claims;
    int address = 15;
    // The bound of 300 lies above the 254 claims expected, so a node that never gives up fails the
    // count instead of looping for ever.
    while (address >= 0 && address < 254 && claims.size() < 300)
    {
        N2KMsg contest(static_cast<uint8_t>(address));
        SetN2kPGN60928(contest, 255, ours - 1);
        Receive(contest);
        address = nextClaim();
        claims.push_back(address);
    }
    // From 15 the claims run 16 to 253 (238 of them), then 0 to 14 (15), then 254 once: 254 in
    // all. Address 15 was the first one lost and is not tried again.
    ASSERT_EQ(claims.size(), 254u);
    for (size_t i = 0; i + 1 < claims.size(); ++i)
        ASSERT_EQ(claims[i], static_cast<int>((16 + i) % 254)) << i;
    EXPECT_EQ(claims.back(), 254) << "every address lost: the cannot-claim claim";
    EXPECT_EQ(m_node.GetN2kSource(), 254);

    // On the null address: a new device's traffic, requests for our product information
    // and PGN lists and a NAK-worthy one bring nothing from us; a request for claims
    // brings the cannot-claim claim again, the last frame we send here.
    N2kTestBus::Clock::Advance(12000); // past the registry's pause between requests
    N2KMsg wind(40);
    SetN2kPGN130306(wind, 0, 5, 1, N2kWind_Apparent);
    Receive(wind);
    N2KMsg request(40);
    for (uint32_t pgn : {126996u, 126464u, 129025u})
    {
        // The requests go to everyone, because a node on the null address cannot be addressed by
        // itself.
        SetN2kPGN59904(request, 255, pgn);
        Receive(request);
    }
    N2KMsg speed(15);
    SetN2kPGN128259(speed, 0, 5.0, N2kDoubleNA, N2kSWRT_Paddle_wheel);
    EXPECT_FALSE(m_node.SendMsg(speed, 0));
    SetN2kPGN59904(request, 255, 60928);
    Receive(request);
    // Taken after the silent requests on purpose: nextClaim reads the probe in order, so a frame
    // wrongly sent for any of them would come out before the claim and make the count too high.
    const size_t before = sent.size();
    ASSERT_EQ(nextClaim(), 254);
    EXPECT_EQ(sent.size(), before + 1) << "nothing but the claim from the null address";

    // A minute after giving up: the claim from the address we started from.
    N2kTestBus::Clock::Advance(NMEA2000::cClaimRetryMs - 12000);
    // The wind message is only a reason to run the receive loop, where the node notices that the
    // time has come.
    Receive(wind);
    EXPECT_EQ(nextClaim(), 15);
    EXPECT_EQ(m_node.GetN2kSource(), 15);

    std::vector<std::string> lines;
    for (const Frame& frame : sent)
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
    int fromNull = 0;
    int claimsDecoded = 0;
    for (const std::string& line : CanboatDecoder::Decode(lines))
    {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        ASSERT_FALSE(doc.HasParseError()) << line;
        const int pgn = doc["pgn"].GetInt();
        if (pgn == 60928)
        {
            ++claimsDecoded;
            const rapidjson::Value* unique = CanboatDecoder::Find(doc["fields"], "Unique Number");
            ASSERT_TRUE(unique != nullptr && unique->IsNumber()) << line;
            // The address changed with each claim, but the NAME in it must stay the same.
            EXPECT_EQ(unique->GetDouble(), static_cast<double>(ours & 0x1FFFFF)) << line;
            EXPECT_EQ(doc["dst"].GetInt(), 255) << line;
        }
        if (doc["src"].GetInt() == 254)
        {
            ++fromNull;
            EXPECT_EQ(pgn, 60928) << "only the cannot-claim claim comes from 254: " << line;
        }
    }
    // The claim sent on giving up, and the one that answered the request for claims.
    EXPECT_EQ(fromNull, 2);
    // The opening claim, the 254 of the contest, the answer from the null address and the new
    // claim from 15.
    EXPECT_EQ(claimsDecoded, 1 + 254 + 1 + 1);
}
