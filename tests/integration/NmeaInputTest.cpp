// The daemon's NMEA 0183 input in the whole process: sentences made by pynmea2 (Debian's
// python3-nmea2, tests/integration/nmea_sentences.py) reach the data store when sent to the
// configured UDP input, by TCP clients of the configured NMEA 0183 TCP server and as the
// text of a board's serial port (a link '3' board-link message to the group on port 2030);
// garbage, bad checksums and over-long lines publish nothing and the daemon keeps running.
// The values are read back through the web interface's field query.
#include "core/SenderIds.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/OZProtocolCompiler.h"
#include "nmea0183/NmeaUtility.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr unsigned short cUdpPort = 10160;
constexpr unsigned short cTcpPort = 10161;
constexpr int cBoardPort = 2; // the serial port of the main interface board

const char* const cFilter = "HDG,MWV,GGA,RMC,VTG,XDR";

class NmeaInputTest : public DaemonFixture
{
protected:
    // The rows after the inputs' are laid over them (a time source, another filter).
    void StartDaemon(const std::vector<std::array<std::string, 3>>& extra = {})
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        std::vector<std::array<std::string, 3>> rows = {
             {"Distribution", "NetworkConnections", "in,tcp"},
             {"NetworkConnection:in", "Enabled", "1"},
             {"NetworkConnection:in", "ConnectionType", "UDP Input"},
             {"NetworkConnection:in", "Format", "NMEA0183"},
             {"NetworkConnection:in", "AdaptorAddress", "127.0.0.1"},
             {"NetworkConnection:in", "Port", std::to_string(cUdpPort)},
             {"NetworkConnection:tcp", "Enabled", "1"},
             {"NetworkConnection:tcp", "ConnectionType", "TCP Server"},
             {"NetworkConnection:tcp", "Format", "NMEA0183"},
             {"NetworkConnection:tcp", "AdaptorAddress", "127.0.0.1"},
             {"NetworkConnection:tcp", "Port", std::to_string(cTcpPort)},
             {"NMEA", "NmeaRxFilter0", cFilter},
             {"NMEA", "NmeaRxFilter" + std::to_string(cBoardPort), cFilter}};
        for (const auto& row : extra)
        {
            const auto same = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
                return r[0] == row[0] && r[1] == row[1];
            });
            if (same != rows.end())
                *same = row;
            else
                rows.push_back(row);
        }
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cUdpPort), 20000));
        ASSERT_TRUE(WaitForLogLine("TCPServer accepting connections on port " + std::to_string(cTcpPort), 20000));
    }

    // The sentences pynmea2 makes for a heading (see nmea_sentences.py), each ending in CR LF.
    static std::vector<std::string> Sentences(double heading)
    {
        char command[512];
        std::snprintf(command, sizeof(command), "/usr/bin/python3 %s/tests/integration/nmea_sentences.py %.1f",
                      OZP_SOURCE_DIR, heading);
        std::vector<std::string> sentences;
        FILE* maker = ::popen(command, "r");
        if (maker == nullptr)
            return sentences;
        char line[256];
        while (std::fgets(line, sizeof(line), maker) != nullptr)
        {
            std::string sentence(line);
            while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r'))
                sentence.pop_back();
            sentences.push_back(sentence + "\r\n");
        }
        EXPECT_EQ(::pclose(maker), 0) << command;
        return sentences;
    }

    static std::string Joined(const std::vector<std::string>& sentences)
    {
        std::string text;
        for (const std::string& sentence : sentences)
            text += sentence;
        return text;
    }

    // A datagram to the UDP input from 127.0.0.2: the reader drops datagrams from its own
    // adaptor address.
    static void SendUdp(const std::string& text)
    {
        LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cUdpPort, LanPeer::Bytes(text));
    }

    // A connected TCP client of the NMEA 0183 server that sends each write at once.
    static int Connect()
    {
        const int fd = LanPeer::ConnectTcp(cTcpPort);
        const int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        return fd;
    }

    static void Write(int fd, const std::string& text)
    {
        EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    // The text of a board's serial port, as the main interface board sends it.
    static std::vector<unsigned char> BoardText(const std::string& text)
    {
        OZProtocolCompiler compiler;
        compiler.BuildHeader('3', eSenderMainInterfaceBoard, static_cast<eSenderInstance>(cBoardPort), eMessageData,
                             eBitFieldNone);
        EXPECT_TRUE(compiler.AddRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
        std::vector<unsigned char> message;
        compiler.GetBuffer(message);
        return message;
    }

    // The values the data store holds for the fields (ids as "0x0501") from a sender
    // ("NMEA0183" instance 20: the LAN inputs), read in one query so that ageing values
    // are seen together; NaN for a field it has none of.
    static std::vector<double> Stored(const std::vector<std::string>& fields, const std::string& sender, int instance)
    {
        std::string list;
        for (const std::string& field : fields)
            list += (list.empty() ? "" : ",") + field;
        std::istringstream reply(CurlClient::Body("fieldid=" + list + "&senderid=" + sender +
                                                  "&senderinstance=" + std::to_string(instance)));
        std::vector<double> values;
        std::string line;
        while (values.size() < fields.size() && std::getline(reply, line))
        {
            const size_t equals = line.find('=');
            values.push_back(equals == std::string::npos || line.compare(equals + 1, 3, "n/a") == 0
                                 ? std::nan("")
                                 : std::strtod(line.c_str() + equals + 1, nullptr));
        }
        values.resize(fields.size(), std::nan(""));
        return values;
    }

    struct Expected
    {
        const char* field;
        double value;
    };

    // True when the store holds every value (one query); what it holds goes to seen.
    static bool Holds(const std::vector<Expected>& expected, const std::string& sender, int instance,
                      std::string& seen)
    {
        std::vector<std::string> fields;
        for (const Expected& e : expected)
            fields.push_back(e.field);
        const std::vector<double> values = Stored(fields, sender, instance);
        bool all = true;
        seen.clear();
        for (size_t i = 0; i < expected.size(); ++i)
        {
            all = all && std::fabs(values[i] - expected[i].value) < 1e-3;
            seen += std::string(expected[i].field) + "=" + std::to_string(values[i]) + " ";
        }
        return all;
    }

    // The NMEA 0183 monitor's log file, written while logging is on and closed by stopping it.
    std::string NmeaLog() const
    {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_home + "/www/logs/DataLogs", ignored))
            if (entry.path().filename().string().rfind("NMEALog_", 0) == 0)
            {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream buffer;
                buffer << in.rdbuf();
                text += buffer.str();
            }
        return text;
    }

    static int Count(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
};

std::string WithoutLineEnd(const std::string& sentence)
{
    return sentence.substr(0, sentence.size() - 2);
}
} // namespace

TEST_F(NmeaInputTest, SentencesOfEveryInputReachTheDataStore)
{
    StartDaemon();
    const std::string lan = "NMEA0183";
    const std::string board = "Main%20Interface%20Board";
    std::string seen;

    // UDP input: HDG 101 and its companions in one datagram.
    const std::vector<std::string> udp = Sentences(101.0);
    ASSERT_EQ(udp.size(), 6u);
    const std::vector<Expected> fromUdp = {{"0x0501", 101.0}, // HDG
                                           {"0x0303", 31.0},  // MWV angle
                                           {"0x0306", 12.5},  // MWV speed
                                           {"0x0146", 8.0},   // GGA satellites
                                           {"0x0103", 6.5},   // VTG speed over ground
                                           {"0x0700", 10.1}}; // XDR air temperature
    EXPECT_TRUE(RepeatUntil([&] { SendUdp(Joined(udp)); }, [&] { return Holds(fromUdp, lan, 20, seen); },
                            std::chrono::seconds(30)))
        << seen;

    // Board serial port: the end of a message of the port ends its last line, so a
    // sentence without its line end is taken.
    const std::vector<std::string> serial = Sentences(103.0);
    const std::vector<unsigned char> first = BoardText(Joined({serial.begin() + 1, serial.end()}));
    const std::vector<unsigned char> second = BoardText(WithoutLineEnd(serial[0]));
    EXPECT_TRUE(RepeatUntil(
        [&] {
            MulticastProbe::SendToGroup(2030, first);
            MulticastProbe::SendToGroup(2030, second);
        },
        [&] { return Holds({{"0x0501", 103.0}, {"0x0303", 33.0}, {"0x0700", 10.3}}, board, cBoardPort, seen); },
        std::chrono::seconds(30)))
        << seen;

    // TCP, with the monitor's log on: a sentence written in two halves, with a second
    // client writing a whole sentence between them, is taken once per round.
    ASSERT_NE(CurlClient::Body("lognmeadata=start").find("Started NMEA Logging"), std::string::npos);
    const std::string split = Sentences(102.0)[0];
    const std::string between = Sentences(104.0)[1]; // MWV 34.0
    const int writer = Connect();
    const int other = Connect();
    ASSERT_GE(writer, 0);
    ASSERT_GE(other, 0);
    int rounds = 0;
    EXPECT_TRUE(RepeatUntil(
        [&] {
            Write(writer, split.substr(0, 12));
            Write(other, between);
            Write(writer, split.substr(12));
            ++rounds;
        },
        [&] { return Holds({{"0x0501", 102.0}, {"0x0303", 34.0}}, lan, 20, seen); }, std::chrono::seconds(30)))
        << seen;
    // Each client then writes a sentence of its own after all it wrote before: once both
    // are stored, every round has been through.
    const std::vector<std::string> markers = Sentences(106.0);
    EXPECT_TRUE(RepeatUntil(
        [&] {
            Write(writer, markers[1]);
            Write(other, markers[0]);
        },
        [&] { return Holds({{"0x0501", 106.0}, {"0x0303", 36.0}}, lan, 20, seen); }, std::chrono::seconds(30)))
        << seen;
    ::close(writer);
    ::close(other);
    ASSERT_NE(CurlClient::Body("lognmeadata=stop").find("Stopped NMEA Logging"), std::string::npos);
    const std::string log = NmeaLog();
    EXPECT_EQ(Count(log, WithoutLineEnd(split)), rounds) << log;
    EXPECT_EQ(Count(log, WithoutLineEnd(between)), rounds) << log;
    StopCleanly();
}

TEST_F(NmeaInputTest, RefusedTextPublishesNothingAndTheDaemonKeepsRunning)
{
    StartDaemon();
    const std::string lan = "NMEA0183";
    const std::string board = "Main%20Interface%20Board";
    std::string seen;
    // A magnetic variation comes only in refused forms at first: it is published not
    // ageable (0x0502), so a value published by any of them would still be there at the end.
    const std::string variation = "$IIHDG,100.0,,,7.5,E*21\r\n";
    const std::vector<std::string> refused = {
        "$IIHDG,100.0,,,7.5,E*22\r\n",                   // bad checksum
        "$IIHDG,100.0,,,7.5,E\r\n",                      // no checksum
        std::string("\x01\xff\xfe garbage ") + variation, // garbage before it
        std::string(100, 'x') + variation,                // over-long line
        std::string(300, '\x80') + "\r\n",               // binary noise
    };
    const int client = Connect();
    ASSERT_GE(client, 0);
    for (const std::string& text : refused)
    {
        SendUdp(text);
        Write(client, text);
        MulticastProbe::SendToGroup(2030, BoardText(text));
    }
    // Good sentences after the refused text show it has all been through.
    const std::vector<std::string> good = Sentences(105.0);
    EXPECT_TRUE(RepeatUntil(
        [&] {
            SendUdp(good[0]);
            Write(client, good[1]);
            MulticastProbe::SendToGroup(2030, BoardText(good[0]));
        },
        [&] {
            return Holds({{"0x0501", 105.0}, {"0x0303", 35.0}}, lan, 20, seen) &&
                   Holds({{"0x0501", 105.0}}, board, cBoardPort, seen);
        },
        std::chrono::seconds(30)))
        << seen;
    EXPECT_TRUE(std::isnan(Stored({"0x0502"}, lan, 20)[0]));
    EXPECT_TRUE(std::isnan(Stored({"0x0502"}, board, cBoardPort)[0]));
    // The same sentence whole and checked is taken.
    EXPECT_TRUE(RepeatUntil(
        [&] {
            Write(client, variation);
            MulticastProbe::SendToGroup(2030, BoardText(variation));
        },
        [&] {
            return Holds({{"0x0502", 7.5}}, lan, 20, seen) && Holds({{"0x0502", 7.5}}, board, cBoardPort, seen);
        },
        std::chrono::seconds(30)))
        << seen;
    ::close(client);
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}

// A ZDA outside the calendar from the time source is dropped with its line: it never counts
// toward the clock setting nor sets the clock (31 February would be carried into March), while
// ZDAs of the calendar from the same source do. The clock was never set, so the first tick arms
// the setting for the fourth time that comes; the commands are only logged ("would run").
TEST_F(NmeaInputTest, AZdaOutsideTheCalendarNeverSetsTheClock)
{
    StartDaemon({{"NMEA", "NmeaRxFilter0", "ZDA"},
                 {"Time Source", "Source", "NMEA0183"},
                 {"Time Source", "Instance", "20"},
                 {"Time Source", "Auto", "true"},
                 {"Settings", "RunSystemCommands", "false"}});
    const auto zda = [](const char* time, const char* date) {
        char sentence[96];
        const int length = NmeaUtility::nmea_printf(sentence, static_cast<int>(sizeof(sentence)),
                                                    "$GPZDA,%s,%s,00,00", time, date);
        return std::string(sentence, static_cast<size_t>(length));
    };
    const time_t now = ::time(nullptr);
    tm today{};
    gmtime_r(&now, &today);
    char clock[48];
    std::snprintf(clock, sizeof(clock), "%02d%02d%02d.00", today.tm_hour, today.tm_min, today.tm_sec);
    char date[48];
    std::snprintf(date, sizeof(date), "%02d,%02d,%04d", today.tm_mday, today.tm_mon + 1, today.tm_year + 1900);
    char february[48];
    std::snprintf(february, sizeof(february), "31,02,%04d", today.tm_year + 1900);
    // Eight outside the calendar before each one of it.
    std::string batch;
    for (int i = 0; i < 4; ++i)
        batch += zda(clock, february) + zda("246060.00", "32,13,2004");
    batch += zda(clock, date);
    char setting[96];
    std::snprintf(setting, sizeof(setting), "Setting System Date/Time to %04d-%02d-%02d", today.tm_year + 1900,
                  today.tm_mon + 1, today.tm_mday);
    const std::string set = "Setting System Date/Time to ";
    EXPECT_TRUE(RepeatUntil([&] { SendUdp(batch); }, [&] { return WaitForLogLine(set, 0); },
                            std::chrono::seconds(30)));
    StopCleanly();
    int settings = 0;
    for (const std::string& line : EventLogLines())
        if (Body(line).find(set) != std::string::npos)
        {
            ++settings;
            // The date of the calendar's ZDA: never a day carried into March.
            EXPECT_NE(Body(line).find(setting), std::string::npos) << line;
        }
    EXPECT_EQ(settings, 1);
    EXPECT_TRUE(WaitForLogLine("NMEA: ZDA date not a calendar date (day 31, month 2", 0));
    EXPECT_TRUE(WaitForLogLine("NMEA time field not a time of day (hhmmss), time unknown: 246060.00", 0));
}
