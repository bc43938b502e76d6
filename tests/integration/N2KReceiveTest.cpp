// The NMEA 2000 side of the whole process. The test plays the main interface board: every
// CAN frame of a peer goes to the processor as one link 'C' data message to 225.0.0.37
// port 2030, and the processor's own frames come back as link 'C' messages on port 2060,
// which the canboat analyzer decodes from candump lines.
#include "core/DataItem.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/N2kPeer.h"
#include "integration/SqliteTool.h"
#include "link/COZLinkHandler.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZ_Protocol_Header.h"
#include "n2k/BAndGMessages.h"
#include "n2k/N2KMsg.h"
#include "n2k/N2kMessages.h"
#include "support/BoardCanFrame.h"
#include "support/CanFrameCapture.h"
#include "support/CanboatDecoder.h"
#include "support/CapturedNavigationData.h"
#include "support/MipPacket.h"
#include "support/MulticastProbe.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Frame = CanFrameCapture::Frame;
using std::chrono::milliseconds;

const char* const cSerialNumber = "12345678901";
const uint64_t cPeerName = 0x8123456789ABCDEFULL;
const uint8_t cPeerAddress = 40;

// The frame of one link 'C' message from the processor; false for anything else.
bool FrameOf(const Bytes& datagram, Frame& frame)
{
    OZ_Protocol_Header header{};
    if (datagram.size() < sizeof(header))
        return false;
    std::memcpy(&header, datagram.data(), sizeof(header));
    if (header.linkId != 'C' || sizeof(header) + header.GetLength() > datagram.size())
        return false;
    DataItem item;
    if (COZLinkHandler::ParseFieldList(header.fieldCount, header.GetLength(), datagram.data() + sizeof(header), item) !=
        COZLinkHandler::eFieldList::Parsed)
        return false;
    uint32_t words[4] = {};
    for (const auto& element : item.m_elements)
    {
        const int field = static_cast<int>(element->m_fieldId);
        const int slot = field == 0x6001 ? 0 : field == 0x6002 ? 1 : field == 0x6010 ? 2 : field == 0x6011 ? 3 : -1;
        if (slot >= 0)
            words[slot] = static_cast<uint32_t>(element->m_raw);
    }
    frame.id = words[0];
    const size_t length = std::min<uint32_t>(words[1], 8);
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i)
    {
        bytes[i] = static_cast<uint8_t>(words[2] >> (24 - 8 * i));
        bytes[4 + i] = static_cast<uint8_t>(words[3] >> (24 - 8 * i));
    }
    frame.data.assign(bytes, bytes + length);
    return true;
}

uint32_t PgnOf(uint32_t id)
{
    const uint32_t pf = (id >> 16) & 0xFF;
    const uint32_t pgn = (id >> 8) & 0x3FFFF;
    return pf < 240 ? (pgn & 0x3FF00) : pgn;
}

// The analyzer's JSON for each message it assembles from the frames.
std::vector<std::string> Decode(const std::vector<Frame>& frames)
{
    std::vector<std::string> lines;
    for (const Frame& frame : frames)
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
    return CanboatDecoder::Decode(lines);
}

// The decoded message of that PGN from that source; false when there is none.
bool FindDecoded(const std::vector<std::string>& lines, uint32_t pgn, int source, rapidjson::Document& found)
{
    for (const std::string& line : lines)
    {
        rapidjson::Document json;
        json.Parse(line.c_str());
        if (json.HasParseError() || !json.IsObject() || !json.HasMember("pgn") || !json.HasMember("src") ||
            !json.HasMember("fields"))
            continue;
        if (json["pgn"].GetUint() == pgn && json["src"].GetInt() == source)
        {
            found.Swap(json);
            return true;
        }
    }
    return false;
}

// Whether a decoded message is the processor's own (source 15) of that PGN; of the wind
// (130306) only the apparent wind (reference 2), as the transducer measured it: the true wind
// follows from it.
bool IsOwn(const rapidjson::Document& json, uint32_t pgn)
{
    if (json.HasParseError() || !json.IsObject() || !json.HasMember("pgn") || !json.HasMember("src") ||
        !json.HasMember("fields") || json["pgn"].GetUint() != pgn || json["src"].GetInt() != 15)
        return false;
    const rapidjson::Value& fields = json["fields"];
    return pgn != 130306 ||
           (fields.HasMember("Reference") && fields["Reference"].IsNumber() && fields["Reference"].GetInt() == 2);
}

std::string Text(const rapidjson::Document& json, const char* field)
{
    const auto& fields = json["fields"];
    return fields.HasMember(field) && fields[field].IsString() ? fields[field].GetString() : std::string();
}

class N2KReceiveTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // The configuration table with the rows given, before the start.
    void SeedConfiguration(const std::vector<std::array<std::string, 3>>& rows)
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(Database(), rows));
    }

    std::string Value(const std::string& section, const std::string& key) const
    {
        return SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='" + section + "' AND key='" +
                                                 key + "' ORDER BY id DESC LIMIT 1;");
    }

    void StartAndWait()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    }

    // Started with the peer configured (by its unique id) as the position source, then
    // announced until its device section is written.
    void StartWithThePeerAsPositionSource()
    {
        SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                           {"GPS", "Default", "GPSSource0"},
                           {"GPSSource0", "Source", "CanBus"},
                           {"GPSSource0", "uniqueid", std::to_string(cPeerName)}});
        StartAndWait();
        AnnouncePeer();
        EXPECT_TRUE(RepeatUntil([] {}, [&] { return Value(PeerSection(), "Model") == "GPS 24xd"; },
                                std::chrono::seconds(10)));
    }

    static std::string PeerSection() { return "CanDevices:" + std::to_string(cPeerName); }

    // A GNSS position (PGN 129029) from the peer.
    static void SendGnssPosition(double latitude, double longitude)
    {
        N2KMsg msg;
        SetN2kPGN129029(msg, 1, 19675, 43200.0, latitude, longitude, 12.0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9,
                        1.4, 47.0, 0, N2kGNSSt_GPS, 0, N2kDoubleNA);
        N2kPeer::Send(msg, cPeerAddress);
    }

    // The peer's address claim and product information.
    static void AnnouncePeer() { N2kPeer::Announce(cPeerName, cPeerAddress, "GPS 24xd"); }

    // Every frame on the board's port, added to frames until one answers the condition or the
    // wait ends.
    static bool ReceiveFrames(MulticastProbe& board, std::vector<Frame>& frames,
                              const std::function<bool(const Frame&)>& until, milliseconds wait)
    {
        Bytes datagram;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline)
        {
            Frame frame;
            if (board.Receive(datagram, milliseconds(100)) && FrameOf(datagram, frame))
            {
                frames.push_back(frame);
                if (until(frame))
                    return true;
            }
        }
        return false;
    }

    // Runs send every 300 ms and keeps every frame on the board's port, until the analyzer's
    // reading of all the frames kept answers done (read again whenever frames came) or the
    // wait ends.
    static bool ReceiveUntilDecoded(MulticastProbe& board, std::vector<Frame>& frames, const std::function<void()>& send,
                                    const std::function<bool(const std::vector<std::string>&)>& done,
                                    milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        size_t read = 0;
        while (std::chrono::steady_clock::now() < deadline)
        {
            send();
            ReceiveFrames(board, frames, [](const Frame&) { return false; }, milliseconds(300));
            if (frames.size() == read)
                continue;
            read = frames.size();
            if (done(Decode(frames)))
                return true;
        }
        return false;
    }
};
} // namespace

TEST_F(N2KReceiveTest, TheProcessorClaimsItsAddressAndAnswersForItsProductInformation)
{
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber}});
    MulticastProbe board(2060);
    StartAndWait();

    std::vector<Frame> frames;
    const auto receive = [&](const std::function<bool(const Frame&)>& until, milliseconds wait) {
        return ReceiveFrames(board, frames, until, wait);
    };
    ASSERT_TRUE(receive([](const Frame& f) { return PgnOf(f.id) == 60928 && (f.id & 0xFF) == 15; },
                        std::chrono::seconds(10)));

    // The node answers nothing while it holds its claim (250 ms): the peer asks again until
    // the answer comes, as a peer on the bus does. 134 bytes of product information are
    // 20 fast-packet frames.
    int productFrames = 0;
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt)
    {
        N2KMsg request;
        SetN2kPGN59904(request, 15, 126996);
        N2kPeer::Send(request, cPeerAddress);
        answered = receive(
            [&](const Frame& f) { return PgnOf(f.id) == 126996 && (f.id & 0xFF) == 15 && ++productFrames == 20; },
            milliseconds(1000));
    }
    ASSERT_TRUE(answered);

    const std::vector<std::string> decoded = Decode(frames);
    rapidjson::Document claim;
    ASSERT_TRUE(FindDecoded(decoded, 60928, 15, claim));
    EXPECT_EQ(claim["fields"]["Unique Number"].GetUint(), 0x183901u);
    EXPECT_EQ(claim["fields"]["Device Function"].GetUint(), 190u);
    EXPECT_EQ(claim["fields"]["Device Class"].GetUint(), 60u);
    rapidjson::Document product;
    ASSERT_TRUE(FindDecoded(decoded, 126996, 15, product));
    EXPECT_EQ(Text(product, "Model ID"), "O+Z Processor");
    EXPECT_EQ(Text(product, "Software Version Code"), "V2_14_4");
    EXPECT_EQ(Text(product, "Model Version"), "OZP 1");
    EXPECT_EQ(Text(product, "Model Serial Code"), cSerialNumber);
    StopCleanly();
}

TEST_F(N2KReceiveTest, APeerGnssIsRegisteredListedAsPositionSourceAndGivesTheLastKnownPosition)
{
    const std::string id = std::to_string(cPeerName);
    StartWithThePeerAsPositionSource();
    EXPECT_EQ(Value(PeerSection(), "Address"), std::to_string(cPeerAddress));
    EXPECT_EQ(Value(PeerSection(), "SerialNumber"), "GP-7001");

    const auto position = [] { SendGnssPosition(50.5, -1.25); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RepeatUntil(position, [&] { return Value("CanSource", "Position") == id; }, std::chrono::seconds(10)));
    // The position rows are written every ten seconds.
    EXPECT_TRUE(RepeatUntil(position,
                            [&] {
                                return Value("Last Known Position", "Latitude") == "50.500000" &&
                                       Value("Last Known Position", "Longitude") == "-1.250000";
                            },
                            std::chrono::seconds(15)));
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(Value("Last Known Position", "Longitude"), "-1.250000");
    StopCleanly();
}

// Positions off the earth from the position source, each sent after a good one, never
// become the last known position: the good one does.
TEST_F(N2KReceiveTest, PositionsOffTheEarthNeverBecomeTheLastKnownPosition)
{
    StartWithThePeerAsPositionSource();

    const auto positions = [] {
        SendGnssPosition(50.5, -1.25);
        SendGnssPosition(95.0, -1.25);
        N2KMsg rapid;
        SetN2kPGN129025(rapid, 50.5, -190.0);
        N2kPeer::Send(rapid, cPeerAddress);
    };
    // The position rows are written every ten seconds.
    EXPECT_TRUE(RepeatUntil(positions, [&] { return !Value("Last Known Position", "UpdateTimeStamp").empty(); },
                            std::chrono::seconds(15)));
    EXPECT_EQ(Value("Last Known Position", "Latitude"), "50.500000");
    EXPECT_EQ(Value("Last Known Position", "Longitude"), "-1.250000");
    StopCleanly();
}

TEST_F(N2KReceiveTest, AnInertialSensorPositionFromTheBoardGivesTheLastKnownPosition)
{
    SeedConfiguration({{"GPS", "Default", "GPSSource0"}, {"GPSSource0", "Source", "Main Interface Board"}});
    StartAndWait();

    const Bytes packet = MipPacket::Packet(
        0x81, {MipPacket::Field(0x03, MipPacket::Data().F64(-33.75).F64(151.25).F64(20.0).F64(5.0).F32(1.0F).F32(
                                          2.0F).U16(1))});
    OZProtocolCompiler compiler;
    compiler.BuildHeader('M', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    compiler.AddRawData(packet.data(), packet.size());
    Bytes message;
    compiler.GetBuffer(message);

    EXPECT_TRUE(RepeatUntil([&] { MulticastProbe::SendToGroup(2030, message); },
                            [&] {
                                return Value("Last Known Position", "Latitude") == "-33.750000" &&
                                       Value("Last Known Position", "Longitude") == "151.250000";
                            },
                            std::chrono::seconds(15)));
    EXPECT_EQ(Value("Last Known Position", "Longitude"), "151.250000");
    StopCleanly();
}

TEST_F(N2KReceiveTest, SpeedFromAPeerConfiguredByUniqueIdAdvancesTheTripLog)
{
    const std::string id = std::to_string(cPeerName);
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"Settings", "TripLog", "100.0"},
                       {"SpeedSource0", "Source", "CanBus"},
                       {"SpeedSource0", "uniqueid", id}});
    StartAndWait();
    AnnouncePeer();
    ASSERT_TRUE(RepeatUntil([] {}, [&] { return Value("CanDevices:" + id, "Model") == "GPS 24xd"; },
                            std::chrono::seconds(10)));

    const auto speed = [] {
        N2KMsg msg;
        SetN2kPGN128259(msg, 1, 5.0, N2kDoubleNA, N2kSWRT_Paddle_wheel);
        N2kPeer::Send(msg, cPeerAddress);
    };
    // The trip log is persisted every ten seconds.
    EXPECT_TRUE(RepeatUntil(
        speed, [&] { return std::strtod(Value("Settings", "TripLog").c_str(), nullptr) > 100.0; },
        std::chrono::seconds(25)));
    // Sailing on for two seconds of the ten until the next such write, then stopped: the
    // stop writes the log as it is then, not as that write left it.
    const double written = std::strtod(Value("Settings", "TripLog").c_str(), nullptr);
    const auto onward = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    RepeatUntil(speed, [&] { return std::chrono::steady_clock::now() >= onward; }, std::chrono::seconds(5));
    StopCleanly();
    EXPECT_GT(std::strtod(Value("Settings", "TripLog").c_str(), nullptr), written);
}

// After a GNSS fix from the position source, a man-overboard command (B&G PGN 130850,
// command 107) from a display on the bus triggers the MOB: it is logged, the MOB contact
// closure goes to the interface board and the MOB is stored as active.
TEST_F(N2KReceiveTest, AManOverboardFromTheBusTriggersTheMOBAtTheFix)
{
    MulticastProbe board(2050);
    StartWithThePeerAsPositionSource();
    const auto position = [] { SendGnssPosition(50.5, -1.25); };
    ASSERT_TRUE(RepeatUntil(position, [&] { return !Value("CanSource", "Position").empty(); },
                            std::chrono::seconds(10)));

    N2KMsg mob;
    BAndGMessages::SetN2kPGN130850(mob, 255, 255, 18, 107, 0, 0, 0xFFFF, 255);
    position();
    N2kPeer::Send(mob, cPeerAddress);
    ASSERT_TRUE(WaitForLogLine("MOB Triggered by CANbus", 10000));

    bool closed = false;
    Bytes datagram;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < deadline)
    {
        if (!board.Receive(datagram, milliseconds(100)) || datagram.size() < 23 || datagram[9] != 14 ||
            datagram[11] != 'D')
            continue;
        // The MOB closure (0x0951 for a board of unknown version, 0x0991 else), on.
        const unsigned field = datagram[16] | (datagram[17] << 8);
        closed = (field == 0x0951 || field == 0x0991) && datagram[19] == 1;
    }
    EXPECT_TRUE(closed) << "the MOB closure never reached the board";
    EXPECT_TRUE(RepeatUntil([] {},
                            [&] {
                                return Value("MOB", "Enabled") == "true" && Value("MOB", "Latitude") == "50.500000" &&
                                       Value("MOB", "Longitude") == "-1.250000" &&
                                       Value("MOB History", "MOBSource") == "CANbus";
                            },
                            std::chrono::seconds(15)));
    EXPECT_EQ(Value("MOB", "Latitude"), "50.500000");
    EXPECT_EQ(Value("MOB", "Longitude"), "-1.250000");
    EXPECT_EQ(Value("MOB History", "MOBSource"), "CANbus");
    StopCleanly();
}

// A waypoint's closing velocity from the navigation source (PGN 129284, m/s) is held in knots,
// as the other inputs fill it and the outputs read it: the processor's own 129284 sends the
// peer's 10.28 m/s (20 knots) on as 10.28 m/s, as canboat's analyzer reads both.
TEST_F(N2KReceiveTest, AWaypointClosingVelocityFromTheBusGoesOnUnchanged)
{
    MulticastProbe board(2060);
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"Navigation", "Source", "CanBus"},
                       {"Navigation", "uniqueid", std::to_string(cPeerName)},
                       {"CanBusTransmit", "Navigation", "true"}});
    StartAndWait();
    AnnouncePeer();
    ASSERT_TRUE(RepeatUntil([] {}, [&] { return Value(PeerSection(), "Model") == "GPS 24xd"; },
                            std::chrono::seconds(10)));

    N2KMsg navigation;
    SetN2kPGN129284(navigation, 1, 3704.0, N2khr_true, false, false, N2kdct_GreatCircle, N2kDoubleNA,
                    static_cast<int16_t>(N2kUInt16NA), 0.5, 0.5, 1, 2, 50.1, -1.1, 10.28);
    navigation.Source = cPeerAddress;
    CanFrameCapture peerFrames;
    peerFrames.SendMsgFrames(navigation);
    rapidjson::Document peer;
    ASSERT_TRUE(FindDecoded(Decode(peerFrames.Frames()), 129284, cPeerAddress, peer));
    EXPECT_NEAR(peer["fields"]["Waypoint Closing Velocity"].GetDouble(), 10.28, 1e-9);

    // The peer sends until the processor's own 129284 is whole (its five frames) twice over.
    std::vector<Frame> frames;
    int heard = 0;
    const auto own = [&](const Frame& f) { return PgnOf(f.id) == 129284 && (f.id & 0xFF) == 15 && ++heard == 10; };
    bool whole = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!whole && std::chrono::steady_clock::now() < deadline)
    {
        N2kPeer::Send(navigation, cPeerAddress);
        whole = ReceiveFrames(board, frames, own, milliseconds(300));
    }
    ASSERT_TRUE(whole) << "the processor sent no navigation data";
    rapidjson::Document forwarded;
    ASSERT_TRUE(FindDecoded(Decode(frames), 129284, 15, forwarded));
    CanboatDecoder::CheckFields(forwarded["fields"], {CanboatDecoder::Num("Waypoint Closing Velocity", 10.28, 0.011),
                                                      CanboatDecoder::Num("Distance to Waypoint", 3704.0, 0.01),
                                                      CanboatDecoder::Num("Destination Latitude", 50.1, 1e-6)});
    StopCleanly();
}

// A plotter's navigation data (PGN 129284) gives the time to the waypoint as the distance over
// the closing velocity, never the message's ETA, a time of day: the field query shows the
// captured message's 3 s to go, not its ETA of 19:09:21.
TEST_F(N2KReceiveTest, APlottersTimeToTheWaypointIsItsTimeToGo)
{
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"Navigation", "Source", "CanBus"},
                       {"Navigation", "uniqueid", std::to_string(cPeerName)},
                       {"WebSocket", "Enabled", "true"},
                       {"WebSocket", "Port", "8080"}});
    StartAndWait();
    AnnouncePeer();
    ASSERT_TRUE(RepeatUntil([] {}, [&] { return Value(PeerSection(), "Model") == "GPS 24xd"; },
                            std::chrono::seconds(10)));

    const std::string query = "fieldid=0x0127&senderid=CanBus&senderinstance=" + std::to_string(cPeerAddress);
    std::string reply;
    EXPECT_TRUE(RepeatUntil([] { N2kPeer::Send(CapturedNavigationData(), cPeerAddress); },
                            [&] {
                                reply = CurlClient::Body(query);
                                return reply != "0x0127=n/a\r\n";
                            },
                            std::chrono::seconds(10)));
    EXPECT_EQ(reply, "0x0127=00:00:03\r\n");
    StopCleanly();
}

// Speed, wind and depth configured by the unique id of a transducer whose product
// information comes before its address claim, as a replayed capture or a device that was
// on before the processor brings them: the claim binds the sources, and the processor
// sends its own 128259, 130306 and 128267 with the transducer's values.
TEST_F(N2KReceiveTest, ATransducerWhoseClaimComesLastIsBoundAndItsValuesSentOn)
{
    MulticastProbe board(2060);
    const std::string id = std::to_string(cPeerName);
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"SpeedSource0", "Source", "CanBus"},
                       {"SpeedSource0", "uniqueid", id},
                       {"WindSource0", "Source", "CanBus"},
                       {"WindSource0", "uniqueid", id},
                       {"DepthSource0", "Source", "CanBus"},
                       {"DepthSource0", "uniqueid", id},
                       {"CanBusTransmit", "Speed", "true"},
                       {"CanBusTransmit", "Wind", "true"},
                       {"CanBusTransmit", "Depth", "true"}});
    StartAndWait();

    N2KMsg product;
    SetN2kPGN126996(product, 2100, 4321, "Triducer", "1.0", "1.0", "TD-115", 1, 1);
    N2kPeer::Send(product, cPeerAddress);
    N2KMsg claim;
    SetN2kPGN60928(claim, 255, cPeerName);
    N2kPeer::Send(claim, cPeerAddress);

    const auto data = [] {
        N2KMsg speed;
        SetN2kPGN128259(speed, 1, 3.1, N2kDoubleNA, N2kSWRT_Paddle_wheel);
        N2kPeer::Send(speed, cPeerAddress);
        N2KMsg wind;
        SetN2kPGN130306(wind, 1, 5.2, 0.7854, N2kWind_Apparent);
        N2kPeer::Send(wind, cPeerAddress);
        N2KMsg depth;
        SetN2kPGN128267(depth, 1, 12.3, 0.0);
        N2kPeer::Send(depth, cPeerAddress);
    };
    // Our own frames (source 15) of each of the three PGNs, until all three have come.
    std::vector<Frame> frames;
    std::set<uint32_t> heard;
    const auto own = [&](const Frame& f) {
        const uint32_t pgn = PgnOf(f.id);
        if ((f.id & 0xFF) == 15 && (pgn == 128259 || pgn == 130306 || pgn == 128267))
            heard.insert(pgn);
        return heard.size() == 3;
    };
    bool all = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!all && std::chrono::steady_clock::now() < deadline)
    {
        data();
        all = ReceiveFrames(board, frames, own, milliseconds(100));
    }
    ASSERT_TRUE(all) << "the processor sent " << heard.size() << " of speed, wind and depth";
    // Sent on a little longer, so that each PGN's latest message is from the bound source:
    // until the processor's speed, depth and apparent wind have all come since.
    std::vector<Frame> later;
    std::vector<std::string> decoded;
    const auto sentOn = [&](const std::vector<std::string>& lines) {
        decoded = lines;
        rapidjson::Document found;
        bool apparent = false;
        for (const std::string& line : lines)
        {
            found.Parse(line.c_str());
            apparent = apparent || IsOwn(found, 130306);
        }
        return apparent && FindDecoded(lines, 128259, 15, found) && FindDecoded(lines, 128267, 15, found);
    };
    ASSERT_TRUE(ReceiveUntilDecoded(board, later, data, sentOn, std::chrono::seconds(20)))
        << "no speed, depth or apparent wind from the processor after the first of each";

    rapidjson::Document speed;
    ASSERT_TRUE(FindDecoded(decoded, 128259, 15, speed));
    CanboatDecoder::CheckFields(speed["fields"], {CanboatDecoder::Num("Speed Water Referenced", 3.1, 0.05)});
    rapidjson::Document depth;
    ASSERT_TRUE(FindDecoded(decoded, 128267, 15, depth));
    CanboatDecoder::CheckFields(depth["fields"], {CanboatDecoder::Num("Depth", 12.3, 0.01)});
    // The apparent wind as the transducer measured it; the true wind follows.
    bool apparent = false;
    for (const std::string& line : decoded)
    {
        rapidjson::Document json;
        json.Parse(line.c_str());
        if (!IsOwn(json, 130306))
            continue;
        apparent = true;
        CanboatDecoder::CheckFields(json["fields"], {CanboatDecoder::Num("Wind Speed", 5.2, 0.05),
                                                     CanboatDecoder::Num("Wind Angle", 0.7854, 0.002)});
    }
    EXPECT_TRUE(apparent) << "no apparent wind sent";
    StopCleanly();
}

// Heading, speed, depth and wind sources name the peer's NAME. Another transducer (another
// NAME) that claims the peer's address and sends from there is never taken for the peer:
// the processor's heading becomes unknown, with a line, and comes back with the peer's own
// once the peer claims another address. canboat's analyzer reads the processor's own
// 127250, 128259, 128267 and 130306 throughout: none carries the other transducer's values.
TEST_F(N2KReceiveTest, AnotherDeviceAtTheSourcesAddressIsNotTakenForIt)
{
    MulticastProbe board(2060);
    const uint64_t otherName = cPeerName + 1;
    const uint8_t movedTo = cPeerAddress + 1;
    const std::string id = std::to_string(cPeerName);
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"Heading", "Default", "HeadingSource0"},
                       {"HeadingSource0", "Source", "CanBus"},
                       {"HeadingSource0", "uniqueid", id},
                       {"SpeedSource0", "Source", "CanBus"},
                       {"SpeedSource0", "uniqueid", id},
                       {"DepthSource0", "Source", "CanBus"},
                       {"DepthSource0", "uniqueid", id},
                       {"WindSource0", "Source", "CanBus"},
                       {"WindSource0", "uniqueid", id},
                       {"CanBusTransmit", "Heading", "true"},
                       {"CanBusTransmit", "Speed", "true"},
                       {"CanBusTransmit", "Depth", "true"},
                       {"CanBusTransmit", "Wind", "true"},
                       {"WebSocket", "Enabled", "true"},
                       {"WebSocket", "Port", "8080"}});
    StartAndWait();
    AnnouncePeer();

    // What one transducer sends: the peer's values stay below the other one's.
    struct Values
    {
        double heading;  // degrees
        double speed;    // m/s
        double depth;    // m
        double wind;     // m/s, apparent
    };
    const Values peer = {100.0, 3.1, 12.3, 5.2};
    const Values peerMoved = {150.0, 4.2, 20.5, 8.8};
    const Values other = {200.0, 7.7, 44.4, 15.5};
    const auto send = [](const Values& values, uint8_t source) {
        N2KMsg heading;
        SetN2kPGN127250(heading, 1, values.heading * M_PI / 180.0, N2kDoubleNA, N2kDoubleNA, N2khr_true);
        N2kPeer::Send(heading, source);
        N2KMsg speed;
        SetN2kPGN128259(speed, 1, values.speed, N2kDoubleNA, N2kSWRT_Paddle_wheel);
        N2kPeer::Send(speed, source);
        N2KMsg depth;
        SetN2kPGN128267(depth, 1, values.depth, 0.0);
        N2kPeer::Send(depth, source);
        N2KMsg wind;
        SetN2kPGN130306(wind, 1, values.wind, 0.7854, N2kWind_Apparent);
        N2kPeer::Send(wind, source);
    };
    std::string field;
    const auto heading = [&] {
        field = CurlClient::Body("fieldid=0x1500&senderid=processor");
        const size_t equals = field.find('=');
        return equals == std::string::npos || field.compare(equals + 1, 3, "n/a") == 0
                   ? -1.0
                   : std::strtod(field.c_str() + equals + 1, nullptr);
    };
    ASSERT_TRUE(RepeatUntil([&] { send(peer, cPeerAddress); }, [&] { return std::fabs(heading() - 100.0) < 0.5; },
                            std::chrono::seconds(15)))
        << field;

    // The other transducer takes the address; every frame of the processor from now on is kept.
    std::vector<Frame> frames;
    const auto collect = [&] { ReceiveFrames(board, frames, [](const Frame&) { return false; }, milliseconds(50)); };
    N2kPeer::Announce(otherName, cPeerAddress, "Transducer B");
    double highest = 0.0;
    EXPECT_TRUE(RepeatUntil(
        [&] {
            send(other, cPeerAddress);
            collect();
        },
        [&] {
            const double now = heading();
            highest = std::max(highest, now);
            return now < 0.0;
        },
        std::chrono::seconds(15)))
        << field;
    EXPECT_LT(highest, 100.5) << "the other transducer's heading was taken";
    EXPECT_TRUE(WaitForLogLine("NMEA 2000 source HeadingSource0: another device claimed address 40", 1000));

    // The peer claims another address: its heading is the processor's again.
    N2kPeer::Announce(cPeerName, movedTo, "GPS 24xd");
    EXPECT_TRUE(RepeatUntil(
        [&] {
            send(other, cPeerAddress);
            send(peerMoved, movedTo);
            collect();
        },
        [&] {
            const double now = heading();
            highest = std::max(highest, now);
            return std::fabs(now - 150.0) < 0.5;
        },
        std::chrono::seconds(15)))
        << field;
    EXPECT_LT(highest, 150.5);

    // None of the processor's own values since the other transducer came is nearer to its
    // value than to the peer's (the damped and corrected values move between the peer's).
    struct Limit
    {
        uint32_t pgn;
        const char* field;
        double highest;
    };
    const auto between = [](double mine, double theirs) { return (mine + theirs) / 2.0; };
    const Limit limits[] = {{127250, "Heading", between(peerMoved.heading, other.heading) * M_PI / 180.0},
                            {128259, "Speed Water Referenced", between(peerMoved.speed, other.speed)},
                            {128267, "Depth", between(peerMoved.depth, other.depth)},
                            {130306, "Wind Speed", between(peerMoved.wind, other.wind)}};
    // Each of the four values the processor sent, with the message it came in.
    struct Sent
    {
        const Limit* limit;
        double value;
        std::string line;
    };
    std::vector<Sent> sent;
    const auto came = [&](const Limit& limit) {
        return std::any_of(sent.begin(), sent.end(), [&](const Sent& value) { return value.limit == &limit; });
    };
    const auto read = [&](const std::vector<std::string>& lines) {
        sent.clear();
        for (const std::string& line : lines)
        {
            rapidjson::Document json;
            json.Parse(line.c_str());
            for (const Limit& limit : limits)
                if (IsOwn(json, limit.pgn) && json["fields"].HasMember(limit.field) &&
                    json["fields"][limit.field].IsNumber())
                    sent.push_back({&limit, json["fields"][limit.field].GetDouble(), line});
        }
        return std::all_of(std::begin(limits), std::end(limits), came);
    };
    // Until each of the four has come from the processor since (each checked below).
    ReceiveUntilDecoded(
        board, frames,
        [&] {
            send(other, cPeerAddress);
            send(peerMoved, movedTo);
        },
        read, std::chrono::seconds(30));
    for (const Sent& value : sent)
        EXPECT_LT(value.value, value.limit->highest) << value.line;
    for (const Limit& limit : limits)
        EXPECT_TRUE(came(limit)) << "no " << limit.field << " sent by the processor";
    StopCleanly();
}

namespace
{
// The processor's value of a field as the field query gives it; -1 when not available.
double ProcessorValue(const char* field, std::string& reply)
{
    reply = CurlClient::Body(std::string("fieldid=") + field + "&senderid=processor");
    const size_t equals = reply.find('=');
    return equals == std::string::npos || reply.compare(equals + 1, 3, "n/a") == 0
               ? -1.0
               : std::strtod(reply.c_str() + equals + 1, nullptr);
}

// A heading (degrees, true) and a speed through the water (m/s) from a source address.
void SendHeadingAndSpeed(double heading, double speed, uint8_t source)
{
    N2KMsg headingMsg;
    SetN2kPGN127250(headingMsg, 1, heading * M_PI / 180.0, N2kDoubleNA, N2kDoubleNA, N2khr_true);
    N2kPeer::Send(headingMsg, source);
    N2KMsg speedMsg;
    SetN2kPGN128259(speedMsg, 1, speed, N2kDoubleNA, N2kSWRT_Paddle_wheel);
    N2kPeer::Send(speedMsg, source);
}

// The heading and the boat speed name the peer. Another NAME claims the peer's address and
// sends its own heading and speed from there: both are unknown from that claim on (the
// speed too, not when the peer's last one ages). The peer claims its address back before
// the other's values there have aged: until the peer sends again, neither is known (the
// other's values from there are not the peer's), and then they are the peer's.
TEST_F(N2KReceiveTest, ABoundSourceTakesNothingFromItsAddressSentBeforeItsDevicesClaim)
{
    const uint64_t otherName = cPeerName + 1;
    const std::string id = std::to_string(cPeerName);
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"Heading", "Default", "HeadingSource0"},
                       {"HeadingSource0", "Source", "CanBus"},
                       {"HeadingSource0", "uniqueid", id},
                       {"SpeedSource0", "Source", "CanBus"},
                       {"SpeedSource0", "uniqueid", id},
                       {"Damping", "0x1200;0x0f00", "0"},
                       {"WebSocket", "Enabled", "true"},
                       {"WebSocket", "Port", "8080"}});
    StartAndWait();
    AnnouncePeer();
    std::string reply;
    const auto heading = [&] { return ProcessorValue("0x1500", reply); };
    const auto speed = [&] { return ProcessorValue("0x1200", reply); };
    ASSERT_TRUE(RepeatUntil([] { SendHeadingAndSpeed(86.5, 3.1, cPeerAddress); },
                            [&] { return std::fabs(heading() - 86.5) < 0.5 && speed() > 0.0; },
                            std::chrono::seconds(15)))
        << reply;

    // Another NAME at the address, sending from there: unknown at once, both.
    N2kPeer::Announce(otherName, cPeerAddress, "Transducer B");
    double highest = 0.0;
    EXPECT_TRUE(RepeatUntil([] { SendHeadingAndSpeed(200.0, 7.7, cPeerAddress); },
                            [&] {
                                const double now = heading();
                                highest = std::max(highest, now);
                                return now < 0.0 && speed() < 0.0;
                            },
                            std::chrono::seconds(3)))
        << "known after the claim: " << reply;
    EXPECT_LT(highest, 88.5) << "the other device's heading was taken";

    // The peer claims the address back while the other's values there are fresh: nothing of
    // them is taken while the peer sends nothing.
    SendHeadingAndSpeed(200.0, 7.7, cPeerAddress);
    N2kPeer::Announce(cPeerName, cPeerAddress, "GPS 24xd");
    EXPECT_FALSE(RepeatUntil([] {}, [&] { return heading() >= 0.0 || speed() >= 0.0; },
                             std::chrono::seconds(2)))
        << "the other device's value was taken for the peer's: " << reply;

    // The peer's own values are taken again, and none of the other's.
    EXPECT_TRUE(RepeatUntil([] { SendHeadingAndSpeed(86.5, 3.1, cPeerAddress); },
                            [&] {
                                const double now = heading();
                                highest = std::max(highest, now);
                                return std::fabs(now - 86.5) < 0.5 && std::fabs(speed() - 3.1 / 0.514444) < 0.1;
                            },
                            std::chrono::seconds(10)))
        << reply;
    EXPECT_LT(highest, 88.5);
    StopCleanly();
}

// The heading source names the peer by its full id; a second device sends another heading.
// The operator writes the second device's partial id in hexadecimal into the table and
// reloads the source's section by its name: answered "Ok", the source follows the second
// device, and the row then holds that device's whole NAME.
TEST_F(N2KReceiveTest, AReloadOfASourcesSectionBindsTheDeviceItsTableRowNamesNow)
{
    const uint64_t secondName = 0x8123456722D4E5F6ULL;
    const uint8_t secondAddress = cPeerAddress + 2;
    SeedConfiguration({{"Settings", "SerialNumber", cSerialNumber},
                       {"Heading", "Default", "HeadingSource0"},
                       {"HeadingSource0", "Source", "CanBus"},
                       {"HeadingSource0", "uniqueid", std::to_string(cPeerName)},
                       {"WebSocket", "Enabled", "true"},
                       {"WebSocket", "Port", "8080"}});
    StartAndWait();
    AnnouncePeer();
    N2kPeer::Announce(secondName, secondAddress, "Compass B");
    std::string reply;
    const auto heading = [&] { return ProcessorValue("0x1500", reply); };
    const auto send = [&] {
        SendHeadingAndSpeed(100.0, 3.0, cPeerAddress);
        SendHeadingAndSpeed(150.0, 3.0, secondAddress);
    };
    ASSERT_TRUE(RepeatUntil(send, [&] { return std::fabs(heading() - 100.0) < 0.5; }, std::chrono::seconds(15)))
        << reply;

    ASSERT_TRUE(SqliteTool::Run(Database(), "UPDATE tblConfig SET value='0xFFFFFFFF22D4E5F6' WHERE "
                                            "section='HeadingSource0' AND key='uniqueid';"));
    EXPECT_EQ(CurlClient::Body("databaseupdated=HeadingSource0"), "Ok");
    EXPECT_TRUE(RepeatUntil(send, [&] { return std::fabs(heading() - 150.0) < 0.5; }, std::chrono::seconds(15)))
        << reply;
    EXPECT_TRUE(RepeatUntil(send, [&] { return Value("HeadingSource0", "uniqueid") == std::to_string(secondName); },
                            std::chrono::seconds(15)))
        << Value("HeadingSource0", "uniqueid");
    StopCleanly();
}
} // namespace
