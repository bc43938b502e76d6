// A source that falls silent: the values it gave, and those made from them, leave the
// NMEA 0183 LAN outputs (the UDP output and the TCP server) once they are older than the
// store's age limit of 5 s, and come back when the source resumes. The set-up is the
// README's LAN example with every kind of value the LAN input takes from one sender.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "nmea0183/NmeaUtility.h"
#include "support/LanPeer.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr unsigned short cInputPort = 10240;
constexpr unsigned short cOutputPort = 10241;
constexpr unsigned short cTcpPort = 10242;
// The age limit and what may pass before a value that reached it has left the outputs:
// a calculation pass (200 ms), a distribution pass (325 ms) and the slower tasks' turn,
// with room for a loaded sanitizer build.
constexpr auto cAgeLimit = std::chrono::milliseconds(5000);
constexpr auto cCycleAllowance = std::chrono::milliseconds(2000);

std::string Sentence(const std::string& body)
{
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", NmeaUtility::CalcCrc(body.c_str(), static_cast<int>(body.size())));
    return "$" + body + tail;
}

// Heading, apparent wind, boat speed, depth, and a fix of now: position with course and
// speed over ground.
std::string Input()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char fix[96];
    std::snprintf(fix, sizeof(fix), "GPRMC,%02d%02d%02d.00,A,5030.000,N,00115.000,W,5.2,45.0,%02d%02d%02d,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return Sentence("IIHDT,123.0,T") + Sentence("WIMWV,30.0,R,15.0,N,A") + Sentence("VWVHW,,T,,M,6.50,N,12.04,K") +
           Sentence("SDDPT,12.3,0.0") + Sentence(fix);
}

// A value kind: an output sentence carries it when it starts with the prefix and a digit
// follows (an empty field is no value); the course and speed over ground are RMC's (VTG
// needs a magnetic variation, which this home has no model for).
struct Kind
{
    const char* name;
    const char* prefix;
};
const Kind cKinds[] = {
    {"heading", "$IIHDT,"},
    {"apparent wind", "$IIMWV,30.0,R,"},
    {"true wind", "$IIMWV,"}, // with a digit and then ",T,"
    {"boat speed", "$IIVBW,"},
    {"depth", "$IIDPT,"},
    {"position", "$IIGLL,"},
    {"course and speed over ground", "$IIRMC,"}, // speed and course fields filled
};
constexpr size_t cKindCount = sizeof(cKinds) / sizeof(cKinds[0]);

bool Carries(const std::string& line, size_t kind)
{
    const std::string prefix = cKinds[kind].prefix;
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() <= prefix.size() ||
        !std::isdigit(static_cast<unsigned char>(line[prefix.size()])))
        return false;
    const std::string name = cKinds[kind].name;
    if (name == "true wind")
        return line.find(",T,") != std::string::npos;
    if (name == "course and speed over ground")
    {
        // $IIRMC,time,A,lat,N,lon,W,speed,course,...: fields 7 and 8.
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        return fields.size() > 8 && !fields[7].empty() && !fields[8].empty();
    }
    return true;
}

// One output's lines as they come, and when each kind was last seen on it.
struct Output
{
    const char* name;
    std::string pending;
    std::array<Clock::time_point, cKindCount> lastSeen{};

    void Take(const char* data, size_t length, Clock::time_point now)
    {
        pending.append(data, length);
        size_t end = 0;
        while ((end = pending.find("\r\n")) != std::string::npos)
        {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            for (size_t kind = 0; kind < cKindCount; ++kind)
                if (Carries(line, kind))
                    lastSeen[kind] = now;
        }
    }
};

class SilentSourceTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "NetworkConnections", "in,out,tcp"},
            {"NMEA", "NmeaRxFilter0", "HDT,MWV,VHW,DPT,RMC"},
            {"NMEA", "NmeaTxFilter0", "HDT,MWV,VBW,DPT,GLL,RMC"},
            {"SpeedSource0", "Source", "NMEA0183"},
            {"SpeedSource0", "Instance", "20"},
        };
        for (const char* kind : {"Heading", "Wind", "Depth", "GPS"})
            SqliteTool::AddLanNmeaSource(rows, kind);
        SqliteTool::AddLoopbackConnection(rows, "in", "UDP Input", "NMEA0183", cInputPort);
        SqliteTool::AddLoopbackConnection(rows, "out", "UDP Output", "NMEA0183", cOutputPort);
        SqliteTool::AddLoopbackConnection(rows, "tcp", "TCP Server", "NMEA0183", cTcpPort);
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
        ASSERT_TRUE(m_udp.Open());
        ASSERT_TRUE(m_udp.Bind("127.0.0.1", cOutputPort));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cInputPort), 20000));
        ASSERT_TRUE(WaitForLogLine("TCPServer accepting connections on port " + std::to_string(cTcpPort), 20000));
        m_tcp = LanPeer::ConnectTcp(cTcpPort);
        ASSERT_GE(m_tcp, 0);
    }

    void TearDown() override
    {
        if (m_tcp >= 0)
            ::close(m_tcp);
        DaemonFixture::TearDown();
    }

    // Reads both outputs until done() holds or the deadline passes, sending the input every
    // 200 ms while sending is set; false at the deadline.
    template <typename Done>
    bool ReadUntil(bool sending, Clock::time_point deadline, Done done)
    {
        auto nextInput = Clock::now();
        char buffer[4096];
        while (Clock::now() < deadline)
        {
            if (sending && Clock::now() >= nextInput)
            {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(Input()));
                m_lastInput = Clock::now();
                nextInput += std::chrono::milliseconds(200);
            }
            pollfd fds[2] = {{m_udp.Descriptor(), POLLIN, 0}, {m_tcp, POLLIN, 0}};
            const int ready = ::poll(fds, 2, 20);
            const auto now = Clock::now();
            if (ready <= 0)
            {
                // Outputs that have gone quiet are what some waits wait for.
                if (done(now))
                    return true;
                continue;
            }
            if (fds[0].revents & POLLIN)
            {
                sockaddr_in from{};
                const long n = m_udp.ReceiveFrom(reinterpret_cast<unsigned char*>(buffer), sizeof(buffer), from);
                if (n > 0)
                    m_outputs[0].Take(buffer, static_cast<size_t>(n), now);
            }
            if (fds[1].revents & (POLLIN | POLLHUP))
            {
                const ssize_t n = ::recv(m_tcp, buffer, sizeof(buffer), 0);
                if (n <= 0)
                {
                    ADD_FAILURE() << "the TCP server closed the connection";
                    return false;
                }
                m_outputs[1].Take(buffer, static_cast<size_t>(n), now);
            }
            if (done(now))
                return true;
        }
        return false;
    }

    // Every kind seen on both outputs since the time.
    bool AllSeenSince(Clock::time_point since) const
    {
        for (const Output& output : m_outputs)
            for (const Clock::time_point& seen : output.lastSeen)
                if (seen <= since)
                    return false;
        return true;
    }

    // The kinds not seen on an output since the time, for a failure's message.
    std::string NotSeenSince(Clock::time_point since) const
    {
        std::string text;
        for (const Output& output : m_outputs)
            for (size_t kind = 0; kind < cKindCount; ++kind)
                if (output.lastSeen[kind] <= since)
                    text += std::string(output.name) + ": " + cKinds[kind].name + "; ";
        return text;
    }

    UdpSocket m_udp;
    int m_tcp = -1;
    Output m_outputs[2] = {{"UDP output", {}, {}}, {"TCP server", {}, {}}};
    Clock::time_point m_lastInput{};
};
} // namespace

TEST_F(SilentSourceTest, ValuesOfASilentSourceLeaveTheLanOutputsAndComeBackWithIt)
{
    StartDaemon();
    const auto start = Clock::now();
    ASSERT_TRUE(ReadUntil(true, start + std::chrono::seconds(60), [&](Clock::time_point) { return AllSeenSince(start); }))
        << "every kind reaches both outputs while the source sends; missing: " << NotSeenSince(start);

    // The source stops. Every kind leaves both outputs: wait until none has been seen on
    // either for a second, at most until the age limit and the allowance have passed twice.
    const auto stopped = m_lastInput;
    const auto quiet = std::chrono::milliseconds(1000);
    const bool silent = ReadUntil(false, stopped + 2 * (cAgeLimit + cCycleAllowance),
                                  [&](Clock::time_point now)
                                  {
                                      for (const Output& output : m_outputs)
                                          for (const Clock::time_point& seen : output.lastSeen)
                                              if (now - seen < quiet)
                                                  return false;
                                      return true;
                                  });
    for (const Output& output : m_outputs)
        for (size_t kind = 0; kind < cKindCount; ++kind)
        {
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(output.lastSeen[kind] - stopped);
            EXPECT_LE(after.count(), std::chrono::milliseconds(cAgeLimit + cCycleAllowance).count())
                << output.name << ": " << cKinds[kind].name << " still sent " << after.count()
                << " ms after the source fell silent";
        }
    ASSERT_TRUE(silent) << "the outputs kept sending the silent source's values";

    // The source resumes: every kind comes back on both outputs.
    const auto resumed = Clock::now();
    EXPECT_TRUE(ReadUntil(true, resumed + std::chrono::seconds(30),
                          [&](Clock::time_point) { return AllSeenSince(resumed); }))
        << "the values come back with the source; missing: " << NotSeenSince(resumed);
    for (const Output& output : m_outputs)
        for (size_t kind = 0; kind < cKindCount; ++kind)
            EXPECT_GT(output.lastSeen[kind], resumed) << output.name << ": " << cKinds[kind].name << " did not come back";
    StopCleanly();
}
