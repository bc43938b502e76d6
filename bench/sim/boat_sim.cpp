// The whole boat next to the daemon, for the load and soak measurements: every input link
// at the rate a boat gives it, every output read by a peer of its own. Runs only inside
// the private network namespace of tests/integration/netns_run.sh (it refuses to run where
// any interface but lo exists) and stops by itself.
//
//   boat_sim config
//     Prints the settings a home needs for the simulated boat (INI text to append to the
//     home's OZ_Config.cfg): the LAN inputs and outputs, the sources, every output on.
//   boat_sim run <seconds> [boat|e2e]
//     boat (default): the boards (speed and speed-depth board at 10 and 2 Hz, wind board at
//     10 Hz, the main interface board's inertial sensor (MIP) at 100 Hz), NMEA 2000 from
//     the interface board's CAN port at about 1,800 frames/s in an ordinary boat's PGN mix
//     (link 'C' datagrams, bursts every 10 ms), NMEA 0183 on two board serial ports and
//     the LAN UDP input at 4800 baud (480 bytes/s each), Fastnet frames from the bus (20/s),
//     Expedition packets (1/s), and an HTTP client asking for values and the value page
//     each second.
//     e2e: the end-to-end load: heading, boat speed, apparent wind and a GNSS fix as board
//     (speed and wind board) and NMEA 0183 input (board port and LAN), no other input.
//     In both, every output is read: the displays' broadcast (port 2030), Fastnet frames
//     and time stamps (2040), the requests to boards (2050, acknowledged as a board does),
//     NMEA 2000 frames and board-port sentences (2060), the LAN NMEA 0183 UDP output and
//     TCP server, the Expedition UDP output and TCP server, the GoFree announcements.
//     At the end it prints what was sent and received per link and output, and exits 1
//     when an output received nothing (a dead output).
#include "../FrameNode.h"
#include "core/SenderIds.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionUtility.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZ_Protocol_Header.h"
#include "link/UdpSocket.h"
#include "n2k/N2kMessages.h"
#include "nmea0183/NmeaUtility.h"
#include "support/BoardCanFrame.h"
#include "support/MipPacket.h"
#include "support/SpeedBoardPulses.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

const char* const cGroup = "225.0.0.37";
constexpr uint16_t cBoardPort = 2030;
constexpr uint16_t cNmeaInPort = 10190;
constexpr uint16_t cNmeaOutPort = 10191;
constexpr uint16_t cNmeaTcpPort = 10192;
constexpr uint16_t cExpInPort = 10193;
constexpr uint16_t cExpOutPort = 10194;
constexpr uint16_t cExpTcpPort = 10195;
constexpr uint16_t cHttpPort = 8080;
constexpr int cCanFramesPerSecond = 1800;
constexpr int cNmeaBytesPerSecond = 480; // 4800 baud, ten bits a character

// The settings of the simulated boat's home.
void PrintConfig()
{
    std::printf("\n[WebSocket]\nEnabled=true\nPort=%u\n", cHttpPort);
    std::printf("\n[Distribution]\nNetworkConnections=nmeain,nmeaout,nmeatcp,expin,expout,exptcp\nOutputFrequency=1\n");
    const struct
    {
        const char* name;
        const char* type;
        const char* format;
        uint16_t port;
    } connections[] = {{"nmeain", "UDP Input", "NMEA0183", cNmeaInPort},
                       {"nmeaout", "UDP Output", "NMEA0183", cNmeaOutPort},
                       {"nmeatcp", "TCP Server", "NMEA0183", cNmeaTcpPort},
                       {"expin", "UDP Input", "Expedition", cExpInPort},
                       {"expout", "UDP Output", "Expedition", cExpOutPort},
                       {"exptcp", "TCP Server", "Expedition", cExpTcpPort}};
    for (const auto& c : connections)
        std::printf("\n[NetworkConnection:%s]\nEnabled=1\nConnectionType=%s\nFormat=%s\nAdaptorAddress=127.0.0.1\n"
                    "UDPAddress=127.0.0.1\nPort=%u\n",
                    c.name, c.type, c.format, c.port);
    // The LAN output and both board ports carry the usual sentence set; the inputs take
    // what the simulator sends.
    const char* const tx = "HDT,HDG,VHW,MWV,RMC,GGA,GLL,VTG,DPT,DBT,MTW,VLW,XDR,ZDA,MDA,RSA,XTE,RMB,APB,BWC";
    const char* const rx = "HDT,HDG,VHW,MWV,GGA,RMC,VTG,DPT,MTW,ZDA";
    std::printf("\n[NMEA]\nNmeaTxFilter0=%s\nNmeaTxFilter1=%s\nNmeaTxFilter2=%s\nNmeaRxFilter0=%s\nNmeaRxFilter1=%s\n"
                "NmeaRxFilter2=%s\n",
                tx, tx, tx, rx, rx, rx);
    std::printf("\n[CanBusTransmit]\nSpeed=true\nPosition=true\nNavigation=true\nHeading=true\nDepth=true\nWind=true\n"
                "Sensor=true\nEnvironment=true\nRudder=true\nAnalogue=true\nTripLogs=true\nTides=true\n"
                "System Time=true\nUser=true\n");
    std::printf("\n[SpeedSource0]\nSource=Speed Board\nInstance=0\nPulseFreq=5.0\n");
    std::printf("\n[WindSource0]\nSource=Wind Board\nInstance=1\nPulseFreq=1.04\n");
    std::printf("\n[DepthSource0]\nSource=Speed Depth Board\nInstance=0\n");
    std::printf("\n[Heading]\nDefault=HeadingSource0\n\n[HeadingSource0]\nSource=NMEA0183\nInstance=20\n");
    std::printf("\n[GPS]\nDefault=GPSSource0\n\n[GPSSource0]\nSource=NMEA0183\nInstance=20\n");
    std::printf("\n[Expedition]\nremote0=91\n");
}

// True when lo is the only network interface: the private namespace of netns_run.sh.
bool OnlyLoopback()
{
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr)
        return false;
    bool only = true;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
        only = only && std::strcmp(n->if_name, "lo") == 0;
    ::if_freenameindex(names);
    return only;
}

std::atomic<bool> g_running{true};

// ---- inputs

Bytes FieldList(char link, eSenderId sender, eSenderInstance instance,
                const std::vector<std::pair<eFieldId, std::pair<int, unsigned char>>>& fields)
{
    OZProtocolCompiler compiler;
    compiler.BuildHeader(link, sender, instance, eMessageData, eBitFieldNone);
    compiler.SetRecipient(eSenderOZProcessor, eInstanceInternal);
    for (const auto& [field, value] : fields)
        compiler.AddField(field, value.first, value.second);
    Bytes message;
    compiler.GetBuffer(message);
    return message;
}

// Raw bytes of a board link (NMEA 0183 port text, MIP packets) from the main interface board.
Bytes BoardRaw(char link, eSenderInstance instance, const std::string& text)
{
    OZProtocolCompiler compiler;
    compiler.BuildHeader(link, eSenderMainInterfaceBoard, instance, eMessageData, eBitFieldNone);
    compiler.AddRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    Bytes message;
    compiler.GetBuffer(message);
    return message;
}

// One second of an ordinary boat's NMEA 2000 traffic in time order: the link 'C' datagrams
// of each message at its usual rate from its own device.
std::vector<Bytes> CanSecond()
{
    struct Entry
    {
        int hz;
        std::vector<Frame> frames;
    };
    std::vector<Entry> entries;
    // Each message at its rate (Hz) from its device's address.
    const auto add = [&](int hz, uint8_t source, const auto& set) {
        N2KMsg msg(source);
        set(msg);
        entries.push_back({hz, FramesOf(msg)});
    };
    const uint8_t compass = 0x10, log = 0x20, masthead = 0x30, gps = 0x40, pilot = 0x50, engine = 0x60,
                  power = 0x70, ais = 0x80;
    add(10, compass, [](N2KMsg& m) { SetN2kPGN127250(m, 1, 2.147, 0.0, 0.0, N2khr_magnetic); });
    add(10, compass, [](N2KMsg& m) { SetN2kPGN127251(m, 1, 0.01); });
    add(10, compass, [](N2KMsg& m) { SetN2kPGN127257(m, 1, 2.147, 0.02, 0.15); });
    add(2, log, [](N2KMsg& m) { SetN2kPGN128259(m, 1, 3.34, 3.5, N2kSWRT_Paddle_wheel); });
    add(2, log, [](N2KMsg& m) { SetN2kPGN128267(m, 1, 12.4, 0.5); });
    add(1, log, [](N2KMsg& m) { SetN2kPGN128275(m, 19700, 43200.0, 1852000, 18520); });
    add(1, log, [](N2KMsg& m) { SetN2kPGN130310(m, 1, 288.15, 291.15, 101320.0); });
    add(10, masthead, [](N2KMsg& m) { SetN2kPGN130306(m, 1, 7.7, 0.5236, N2kWind_Apparent); });
    add(10, gps, [](N2KMsg& m) { SetN2kPGN129025(m, 50.5, -1.25); });
    add(4, gps, [](N2KMsg& m) { SetN2kPGN129026(m, 1, N2khr_true, 2.14, 3.4); });
    add(1, gps, [](N2KMsg& m) {
        SetN2kPGN129029(m, 1, 19700, 43200.0, 50.5, -1.25, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9, 1.6, 47.2,
                        0, N2kGNSSt_GPS, 0, 0);
    });
    add(1, gps, [](N2KMsg& m) { SetN2kPGN126992(m, 1, 19700, 43200.0); });
    add(1, gps, [](N2KMsg& m) { SetN2kPGN129539(m, 1, N2kGNSSdm_3D, N2kGNSSdm_3D, 0.9, 1.2, 1.0); });
    add(10, pilot, [](N2KMsg& m) { SetN2kPGN127245(m, 0.05, 0, N2kRDO_NoDirectionOrder, 0.0); });
    add(10, engine, [](N2KMsg& m) { SetN2kPGN127488(m, 0, 1800.0, 0.0, 0); });
    add(2, engine,
        [](N2KMsg& m) { SetN2kPGN127489(m, 0, 350000.0, 363.0, 353.0, 14.2, 2.5, 360000.0, 0.0, 0.0, 40, 30); });
    add(1, power, [](N2KMsg& m) { SetN2kPGN127508(m, 0, 12.8, -3.5, 293.0, 1); });
    for (uint32_t target = 0; target < 4; ++target)
        add(1, ais, [target](N2KMsg& m) {
            SetN2kPGN129038(m, 1, N2kaisr_Initial, 235000000 + target, 50.5 + 0.01 * target, -1.25, true, false, 10,
                            1.0, 3.0, 1.0, 0.0, N2kaisns_Under_Way_Motoring);
        });

    std::vector<Bytes> second;
    for (int slot = 0; slot < 100; ++slot)
        for (const Entry& entry : entries)
            if (slot * entry.hz / 100 != (slot + 1) * entry.hz / 100 || (slot == 0 && entry.hz >= 100))
                for (const Frame& frame : entry.frames)
                    second.push_back(BoardCanFrame(frame.id, frame.len, frame.data));
    return second;
}

// Address claims of the simulated devices, sent at the start.
std::vector<Bytes> AddressClaims()
{
    std::vector<Bytes> claims;
    const uint8_t sources[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    for (uint8_t source : sources)
    {
        N2KMsg msg(source);
        SetN2kPGN60928(msg, 255, 100000u + source, 229, 140, 60, 0, 0, 4);
        for (const Frame& frame : FramesOf(msg))
            claims.push_back(BoardCanFrame(frame.id, frame.len, frame.data));
    }
    return claims;
}

std::string Sentence(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Sentence(const char* format, ...)
{
    char body[120];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof(body), format, args);
    va_end(args);
    char sentence[128];
    const int length = NmeaUtility::nmea_printf(sentence, sizeof(sentence), "%s", body);
    return std::string(sentence, static_cast<size_t>(length));
}

// The sentences a talker repeats, sent as the line's baud rate lets them out.
class NmeaTalker
{
public:
    explicit NmeaTalker(std::vector<std::string> (*make)()) : m_make(make) {}

    // The sentences due in a tick of the given length.
    std::vector<std::string> Due(double seconds)
    {
        std::vector<std::string> due;
        m_budget += cNmeaBytesPerSecond * seconds;
        for (;;)
        {
            if (m_at >= m_pending.size())
            {
                m_pending = m_make();
                m_at = 0;
            }
            const std::string& next = m_pending[m_at];
            if (m_budget < static_cast<double>(next.size()))
                return due;
            m_budget -= static_cast<double>(next.size());
            due.push_back(next);
            ++m_at;
        }
    }

private:
    std::vector<std::string> (*m_make)();
    std::vector<std::string> m_pending;
    size_t m_at = 0;
    double m_budget = 0.0;
};

std::string UtcText()
{
    const int64_t ms = TimeUtility::CurrentTimestampMilliseconds() % 86400000;
    char text[16];
    std::snprintf(text, sizeof(text), "%02d%02d%02d.%02d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms / 10 % 100));
    return text;
}

// The instruments on board port 2: heading, speed, wind, depth, water temperature.
std::vector<std::string> InstrumentSentences()
{
    return {Sentence("$IIHDT,123.0,T"), Sentence("$IIVHW,123.0,T,,M,6.50,N,12.04,K"),
            Sentence("$WIMWV,30.0,R,15.00,N,A"), Sentence("$SDDPT,12.40,0.50"), Sentence("$YXMTW,15.0,C")};
}

// The GNSS receiver on board port 1 and on the LAN: fix, course and time.
std::vector<std::string> GnssSentences()
{
    const std::string t = UtcText();
    return {Sentence("$GPGGA,%s,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", t.c_str()),
            Sentence("$GPRMC,%s,A,5030.000,N,00115.000,W,6.5,123.0,010126,,", t.c_str()),
            Sentence("$GPVTG,123.0,T,,M,6.5,N,12.0,K"), Sentence("$GPZDA,%s,01,01,2026,00,00", t.c_str())};
}

// The end-to-end set: heading, speed, apparent wind and a fix on one line.
std::vector<std::string> EndToEndSentences()
{
    const std::string t = UtcText();
    return {Sentence("$IIHDT,123.0,T"), Sentence("$IIVHW,123.0,T,,M,6.50,N,12.04,K"),
            Sentence("$WIMWV,30.0,R,15.00,N,A"),
            Sentence("$GPGGA,%s,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", t.c_str()),
            Sentence("$GPRMC,%s,A,5030.000,N,00115.000,W,0.0,0.0,010126,,", t.c_str())};
}

std::string ExpeditionPacket(const std::string& body)
{
    const std::vector<uint8_t> bytes(body.begin(), body.end());
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", ExpeditionUtility::CalcCrc(bytes));
    return body + tail;
}

// A Fastnet frame as the interface board relays it from the bus: link 'F', type 'D' from
// 14/0; channel 0x44 and boat speed (0x43) from node 2.
Bytes FastnetFrame()
{
    const Bytes frame{0xFF, 0x02, 0x08, 0x01, 0xF6, 0x44, 0x61, 0x00, 0x41, 0x43, 0x61, 0x00, 0x41};
    Bytes message{'F', 1, 0, 0, 0, 0, 1, 14, 0, 0xFF, 0xFF, 'D', 0, 0, static_cast<unsigned char>(frame.size()), 0};
    message.insert(message.end(), frame.begin(), frame.end());
    return message;
}

// A TCP client socket connected to 127.0.0.1:port, or -1.
int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in server = UdpSocket::MakeAddress("127.0.0.1", port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// One HTTP/1.0 GET of the query on the daemon's port; true for a 200 reply.
bool HttpGet(const std::string& query, size_t& bytes)
{
    const int fd = Connect(cHttpPort);
    if (fd < 0)
        return false;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string reply;
    const std::string request = "GET /?" + query + " HTTP/1.0\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        char buffer[8192];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    bytes += reply.size();
    return reply.rfind("HTTP/1.0 200", 0) == 0;
}

struct Sent
{
    std::map<std::string, long> counts;
    void Add(const char* what, long n = 1) { counts[what] += n; }
};

class Inputs
{
public:
    explicit Inputs(bool wholeBoat) : m_wholeBoat(wholeBoat)
    {
        m_group.Open();
        m_group.SetMulticastLoop(true);
        m_group.SetMulticastInterface(htonl(INADDR_LOOPBACK));
        m_lan.Open();
        m_lan.Bind("127.0.0.2", 0); // the daemon's UDP inputs drop their own adaptor's datagrams
    }

    void Run(int seconds, Sent& sent)
    {
        const std::vector<Bytes> canSecond = CanSecond();
        size_t canAt = 0;
        NmeaTalker port1(GnssSentences), port2(InstrumentSentences), lan(GnssSentences), e2e(EndToEndSentences);
        NmeaTalker e2eLan(EndToEndSentences);
        const auto group = UdpSocket::MakeAddress(cGroup, cBoardPort);
        const auto expIn = UdpSocket::MakeAddress("127.0.0.1", cExpInPort);
        const auto nmeaIn = UdpSocket::MakeAddress("127.0.0.1", cNmeaInPort);
        const auto toGroup = [&](const Bytes& message, const char* what) {
            if (m_group.SendTo(message.data(), message.size(), group))
                sent.Add(what);
        };
        const auto toLan = [&](const std::string& text, const sockaddr_in& to, const char* what) {
            if (m_lan.SendTo(reinterpret_cast<const unsigned char*>(text.data()), text.size(), to))
                sent.Add(what);
        };
        if (m_wholeBoat)
            for (const Bytes& claim : AddressClaims())
                toGroup(claim, "NMEA 2000 frames");

        uint32_t speedCount = 0, windCount = 0;
        const Bytes fastnet = FastnetFrame();
        const auto start = Clock::now();
        for (long tick = 0; tick < seconds * 100L && g_running; ++tick)
        {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
            const auto now = static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
            if (tick % 10 == 0)
            {
                speedCount += 5;
                toGroup(SpeedBoardPulses(static_cast<uint8_t>(tick / 10), now, speedCount), "speed board");
                windCount += 8;
                toGroup(FieldList('A', eSenderWindBoard, static_cast<eSenderInstance>(1),
                                  {{eFieldWindPulseTimeMs, {static_cast<int>(now), 0}},
                                   {eFieldWindPulseCount, {static_cast<int>(windCount & 0xFFFF), 0}},
                                   {eFieldRawMAWADeg, {300, 1}}}),
                        "wind board");
            }
            if (m_wholeBoat)
            {
                if (tick % 50 == 0)
                    toGroup(FieldList('A', eSenderSpeedDepthBoard, eInstanceInternal,
                                      {{eFieldDepthTimestamp, {static_cast<int>(now), 0}},
                                       {eFieldDepthMetres, {1240, 2}}}),
                            "speed-depth board");
                toGroup(BoardRaw('M', eInstanceInternal, MipText()), "MIP (main interface board)");
                for (int i = 0; i < cCanFramesPerSecond / 100; ++i)
                {
                    toGroup(canSecond[canAt], "NMEA 2000 frames");
                    canAt = (canAt + 1) % canSecond.size();
                }
                if (tick % 5 == 0)
                    toGroup(fastnet, "Fastnet frames");
                for (const std::string& s : port1.Due(0.01))
                    toGroup(BoardRaw('3', static_cast<eSenderInstance>(1), s), "NMEA 0183 board port 1");
                for (const std::string& s : port2.Due(0.01))
                    toGroup(BoardRaw('3', static_cast<eSenderInstance>(2), s), "NMEA 0183 board port 2");
                for (const std::string& s : lan.Due(0.01))
                    toLan(s, nmeaIn, "NMEA 0183 LAN UDP input");
                if (tick % 100 == 50)
                {
                    toLan(ExpeditionPacket("#0,1,6.5,13,245.0"), expIn, "Expedition UDP input");
                    toLan(ExpeditionPacket("#0,91,0.1"), expIn, "Expedition UDP input");
                }
            }
            else
            {
                for (const std::string& s : e2e.Due(0.01))
                    toGroup(BoardRaw('3', static_cast<eSenderInstance>(2), s), "NMEA 0183 board port 2");
                for (const std::string& s : e2eLan.Due(0.01))
                    toLan(s, nmeaIn, "NMEA 0183 LAN UDP input");
            }
        }
    }

private:
    // An attitude packet of the inertial sensor (estimated Euler angles), as bytes.
    std::string MipText()
    {
        m_roll = std::fmod(m_roll + 0.001, 0.3);
        const MipPacket::Bytes packet = MipPacket::Packet(
            0x82, {MipPacket::Field(0x05, MipPacket::Data().F32(static_cast<float>(m_roll)).F32(0.02F).F32(2.147F).U16(1))});
        return std::string(packet.begin(), packet.end());
    }

    bool m_wholeBoat;
    double m_roll = 0.0;
    UdpSocket m_group;
    UdpSocket m_lan;
};

// ---- outputs

class Outputs
{
public:
    Outputs()
    {
        for (uint16_t port : {uint16_t(2030), uint16_t(2040), uint16_t(2050), uint16_t(2060)})
            Join(cGroup, port);
        Join("239.2.1.1", 2052);
        BindLan(cNmeaOutPort);
        BindLan(cExpOutPort);
        m_ack.Open();
        m_ack.SetMulticastLoop(true);
        m_ack.SetMulticastInterface(htonl(INADDR_LOOPBACK));
    }
    ~Outputs()
    {
        for (int fd : m_tcp)
            if (fd >= 0)
                ::close(fd);
    }

    void Run()
    {
        std::vector<unsigned char> buffer(65536);
        auto nextConnect = Clock::now();
        while (g_running)
        {
            if (Clock::now() >= nextConnect)
            {
                for (size_t i = 0; i < 2; ++i)
                    if (m_tcp[i] < 0)
                        m_tcp[i] = Connect(i == 0 ? cNmeaTcpPort : cExpTcpPort);
                nextConnect = Clock::now() + std::chrono::seconds(1);
            }
            std::vector<pollfd> fds;
            for (const Socket& s : m_sockets)
                fds.push_back({s.socket.Descriptor(), POLLIN, 0});
            for (int fd : m_tcp)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (size_t i = 0; i < m_sockets.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    for (ssize_t n; (n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
                        Count(m_sockets[i].port, buffer.data(), static_cast<size_t>(n));
            for (size_t i = 0; i < 2; ++i)
                if (m_tcp[i] >= 0 && (fds[m_sockets.size() + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                {
                    const ssize_t n = ::recv(m_tcp[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0)
                        m_received[i == 0 ? "NMEA 0183 TCP server (bytes)" : "Expedition TCP server (bytes)"] += n;
                    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    {
                        ::close(m_tcp[i]);
                        m_tcp[i] = -1;
                    }
                }
        }
    }

    std::map<std::string, long> Received() const { return m_received; }

    // Datagrams the simulator's own receive buffers lost (the counts above are short by them).
    long Lost() const
    {
        long lost = 0;
        for (const Socket& s : m_sockets)
        {
            uint32_t n = 0;
            if (s.socket.ReadLossCount(n))
                lost += n;
        }
        return lost;
    }

private:
    struct Socket
    {
        UdpSocket socket;
        uint16_t port;
    };

    void Join(const char* group, uint16_t port)
    {
        Socket s{UdpSocket(), port};
        if (!s.socket.Open() || !s.socket.SetReuseAddress() || !s.socket.Bind(group, port) ||
            !s.socket.JoinGroup(group, htonl(INADDR_LOOPBACK)))
            std::fprintf(stderr, "boat_sim: cannot listen on %s:%u\n", group, port);
        // The board-link port brings the simulator's own 2,000 datagrams a second back
        // too: room for a second of them while this thread waits for a CPU.
        const int room = 4 << 20;
        ::setsockopt(s.socket.Descriptor(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
        m_sockets.push_back(std::move(s));
    }

    void BindLan(uint16_t port)
    {
        Socket s{UdpSocket(), port};
        if (!s.socket.Open() || !s.socket.Bind("127.0.0.1", port))
            std::fprintf(stderr, "boat_sim: cannot listen on 127.0.0.1:%u\n", port);
        m_sockets.push_back(std::move(s));
    }

    void Count(uint16_t port, const unsigned char* data, size_t size)
    {
        if (port == cNmeaOutPort)
        {
            m_received["NMEA 0183 LAN UDP output"] += 1;
            return;
        }
        if (port == cExpOutPort)
        {
            m_received["Expedition UDP output"] += 1;
            return;
        }
        if (port == 2052)
        {
            m_received["GoFree announcements"] += 1;
            return;
        }
        // Board link: only the processor's own messages (sender 15); the simulator's
        // inputs come back on 2030 too.
        OZ_Protocol_Header header{};
        if (size < sizeof(header))
            return;
        std::memcpy(&header, data, sizeof(header));
        if (header.sender != eSenderOZProcessor)
            return;
        switch (port)
        {
        case 2030:
            m_received["displays' broadcast (2030)"] += 1;
            break;
        case 2040:
            m_received[header.linkId == 'F' ? "Fastnet frames (2040)" : "time stamps and others (2040)"] += 1;
            break;
        case 2050:
            m_received["requests to boards (2050)"] += 1;
            if (header.messageType != 'A')
                Acknowledge(header);
            break;
        case 2060:
            m_received[header.linkId == 'C' ? "NMEA 2000 frames (2060)"
                        : header.linkId == '3' ? "NMEA 0183 board ports (2060)"
                                               : "others (2060)"] += 1;
            break;
        default:
            break;
        }
    }

    // As the main interface board acknowledges a message on the request port.
    void Acknowledge(const OZ_Protocol_Header& received)
    {
        OZ_Protocol_Header ack{};
        ack.linkId = 'A';
        ack.protocolVersion = OZ_Protocol_Header::cBaseVersion;
        ack.sequence = received.sequence;
        ack.sender = eSenderMainInterfaceBoard;
        ack.senderInstance = 0;
        ack.recipient = received.sender;
        ack.recipientInstance = received.senderInstance;
        ack.messageType = 'A';
        m_ack.SendTo(reinterpret_cast<const unsigned char*>(&ack), sizeof(ack), UdpSocket::MakeAddress(cGroup, 2031));
    }

    std::vector<Socket> m_sockets;
    int m_tcp[2] = {-1, -1};
    UdpSocket m_ack;
    std::map<std::string, long> m_received;
};

int Run(int seconds, bool wholeBoat)
{
    Outputs outputs;
    std::thread reader([&] { outputs.Run(); });
    Sent sent;
    long httpOk = 0, httpFailed = 0;
    size_t httpBytes = 0;
    std::thread http;
    if (wholeBoat)
        http = std::thread([&] {
            const auto start = Clock::now();
            for (int second = 0; second < seconds && g_running; ++second)
            {
                std::this_thread::sleep_until(start + std::chrono::seconds(second));
                for (const char* query : {"fieldid=0x0202,0x0500,0x0307,0x1100,0x0401,0x0102,0x0103", "fieldid=all"})
                    (HttpGet(query, httpBytes) ? httpOk : httpFailed) += 1;
            }
        });
    Inputs(wholeBoat).Run(seconds, sent);
    if (http.joinable())
        http.join();
    // The outputs' last cycle (the slowest output runs once a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    g_running = false;
    reader.join();

    std::printf("boat_sim (%s) over %d s\n  sent:\n", wholeBoat ? "whole boat" : "end-to-end inputs", seconds);
    for (const auto& [what, n] : sent.counts)
        std::printf("    %-34s %9ld  (%.1f/s)\n", what.c_str(), n, static_cast<double>(n) / seconds);
    if (wholeBoat)
        std::printf("    %-34s %9ld  (%ld failed, %zu bytes)\n", "HTTP requests answered 200", httpOk, httpFailed,
                    httpBytes);
    std::printf("  received per output:\n");
    const std::map<std::string, long> received = outputs.Received();
    int dead = 0;
    for (const char* output :
         {"displays' broadcast (2030)", "Fastnet frames (2040)", "time stamps and others (2040)",
          "NMEA 2000 frames (2060)", "NMEA 0183 board ports (2060)", "NMEA 0183 LAN UDP output",
          "NMEA 0183 TCP server (bytes)", "Expedition UDP output", "Expedition TCP server (bytes)",
          "requests to boards (2050)", "GoFree announcements"})
    {
        const auto found = received.find(output);
        const long n = found == received.end() ? 0 : found->second;
        // Requests to boards come only when a board asks: not a dead output when none came.
        const bool optional = std::strcmp(output, "requests to boards (2050)") == 0;
        if (n == 0 && !optional)
            ++dead;
        std::printf("    %-34s %9ld  (%.1f/s)%s\n", output, n, static_cast<double>(n) / seconds,
                    n == 0 && !optional ? "  DEAD" : "");
    }
    std::printf("    %-34s %9ld\n", "lost in the simulator's buffers", outputs.Lost());
    if (wholeBoat && (httpOk == 0 || httpFailed > 0))
        ++dead;
    if (dead > 0)
        std::printf("  %d output(s) dead or failing\n", dead);
    return dead > 0 ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "config") == 0)
    {
        PrintConfig();
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0)
    {
        if (!OnlyLoopback())
        {
            std::fprintf(stderr, "boat_sim: interfaces other than lo exist; run it inside the test network namespace "
                                 "(tests/integration/netns_run.sh)\n");
            return 2;
        }
        const bool wholeBoat = argc == 3 || std::strcmp(argv[3], "e2e") != 0;
        return Run(std::atoi(argv[2]), wholeBoat);
    }
    std::fprintf(stderr, "usage: boat_sim config | boat_sim run <seconds> [boat|e2e]\n");
    return 2;
}
