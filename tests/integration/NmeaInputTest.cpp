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
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"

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

const char* const cFilter = "HDG,MWV,GGA,RMC,VTG,XDR,MTW";

class NmeaInputTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(
            m_home + "/OZProcessor.db",
            {{"Distribution", "NetworkConnections", "in,tcp"},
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
             {"NMEA", "NmeaRxFilter" + std::to_string(cBoardPort), cFilter}}));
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

    // The value the data store holds for the field from a sender ("NMEA0183" instance 20:
    // the LAN inputs), or NaN when it has none.
    static double Stored(const std::string& field, const std::string& sender, int instance)
    {
        const std::string reply = CurlClient::Body("fieldid=" + field + "&senderid=" + sender +
                                                   "&senderinstance=" + std::to_string(instance));
        const size_t equals = reply.find('=');
        if (equals == std::string::npos || reply.compare(equals + 1, 3, "n/a") == 0)
            return std::nan("");
        return std::strtod(reply.c_str() + equals + 1, nullptr);
    }

    static bool Near(double value, double expected) { return std::fabs(value - expected) < 1e-3; }

    // Polls the store (no sending) until the field holds the value.
    static bool WaitForStored(const std::string& field, const std::string& sender, int instance, double expected)
    {
        return RepeatUntil([] {}, [&] { return Near(Stored(field, sender, instance), expected); },
                           std::chrono::seconds(20));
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

    // UDP input: HDG 101 and its companions in one datagram.
    const std::vector<std::string> udp = Sentences(101.0);
    ASSERT_EQ(udp.size(), 6u);
    EXPECT_TRUE(RepeatUntil([&] { SendUdp(Joined(udp)); },
                            [&] { return Near(Stored("0x0501", lan, 20), 101.0); }, std::chrono::seconds(30)));
    EXPECT_TRUE(Near(Stored("0x0303", lan, 20), 101.0 - 70)) << "MWV relative angle";
    EXPECT_TRUE(Near(Stored("0x0306", lan, 20), 12.5)) << "MWV speed";
    EXPECT_TRUE(Near(Stored("0x0146", lan, 20), 8.0)) << "GGA satellites";
    EXPECT_TRUE(Near(Stored("0x0103", lan, 20), 6.5)) << "VTG speed over ground";
    EXPECT_TRUE(Near(Stored("0x0700", lan, 20), 10.1)) << "XDR air temperature";

    // Board serial port: a sentence cut over two messages of the port is joined.
    const std::vector<std::string> serial = Sentences(103.0);
    const std::string hdg = serial[0];
    const std::vector<unsigned char> first = BoardText(Joined({serial.begin() + 1, serial.end()}) +
                                                       hdg.substr(0, 10));
    const std::vector<unsigned char> second = BoardText(hdg.substr(10));
    EXPECT_TRUE(RepeatUntil(
        [&] {
            MulticastProbe::SendToGroup(2030, first);
            MulticastProbe::SendToGroup(2030, second);
        },
        [&] { return Near(Stored("0x0501", board, cBoardPort), 103.0); }, std::chrono::seconds(30)));
    EXPECT_TRUE(Near(Stored("0x0303", board, cBoardPort), 103.0 - 70));
    EXPECT_TRUE(Near(Stored("0x0700", board, cBoardPort), 10.3));

    // TCP: with the monitor's log on, a sentence written in two halves, with a second client
    // writing a whole sentence between them, is taken once.
    ASSERT_NE(CurlClient::Body("lognmeadata=start").find("Started NMEA Logging"), std::string::npos);
    const std::string split = Sentences(102.0)[0];
    const std::string between = Sentences(104.0)[1]; // MWV 34.0
    const int writer = Connect();
    const int other = Connect();
    ASSERT_GE(writer, 0);
    ASSERT_GE(other, 0);
    Write(writer, split.substr(0, 12));
    Write(other, between);
    ASSERT_TRUE(WaitForStored("0x0303", lan, 20, 34.0)) << "the second client's sentence";
    Write(writer, split.substr(12));
    ASSERT_TRUE(WaitForStored("0x0501", lan, 20, 102.0)) << "the sentence written in halves";
    ::close(writer);
    ::close(other);
    ASSERT_NE(CurlClient::Body("lognmeadata=stop").find("Stopped NMEA Logging"), std::string::npos);
    const std::string log = NmeaLog();
    EXPECT_EQ(Count(log, WithoutLineEnd(split)), 1) << log;
    EXPECT_EQ(Count(log, WithoutLineEnd(between)), 1) << log;
    StopCleanly();
}

TEST_F(NmeaInputTest, RefusedTextPublishesNothingAndTheDaemonKeepsRunning)
{
    StartDaemon();
    const std::string lan = "NMEA0183";
    const std::string board = "Main%20Interface%20Board";
    // MTW (sea temperature) comes only in refused forms here.
    const std::string mtw = "$IIMTW,15.0,C*17\r\n";
    const std::vector<std::string> refused = {
        "$IIMTW,15.0,C*18\r\n",                                                                  // bad checksum
        "$IIMTW,15.0,C\r\n",                                                                     // no checksum
        std::string("\x01\xff\xfe garbage ") + mtw,                                            // garbage before it
        std::string(100, 'x') + mtw,                                                            // over-long line
        std::string(300, '\x80') + "\r\n",                                                     // binary noise
    };
    const int client = Connect();
    ASSERT_GE(client, 0);
    for (const std::string& text : refused)
    {
        SendUdp(text);
        Write(client, text);
        MulticastProbe::SendToGroup(2030, BoardText(text));
    }
    // Good sentences after the refused text prove it all went through.
    const std::vector<std::string> good = Sentences(105.0);
    EXPECT_TRUE(RepeatUntil(
        [&] {
            SendUdp(good[0]);
            Write(client, good[1]);
            MulticastProbe::SendToGroup(2030, BoardText(good[0]));
        },
        [&] {
            return Near(Stored("0x0501", lan, 20), 105.0) && Near(Stored("0x0303", lan, 20), 105.0 - 70) &&
                   Near(Stored("0x0501", board, cBoardPort), 105.0);
        },
        std::chrono::seconds(30)));
    ::close(client);
    EXPECT_TRUE(std::isnan(Stored("0x0702", lan, 20)));
    EXPECT_TRUE(std::isnan(Stored("0x0702", board, cBoardPort)));
    // The same sentence whole and checked is taken.
    EXPECT_TRUE(RepeatUntil([&] { SendUdp(mtw); }, [&] { return Near(Stored("0x0702", lan, 20), 15.0); },
                            std::chrono::seconds(30)));
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}
