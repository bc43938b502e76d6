// The daemon's Expedition input and output scheduler: a packet from the Expedition UDP
// input and the same packet from a client of the Expedition TCP server (written in two
// halves) each reach the data store once; the fake Expedition peer on the UDP output gets
// about one packet a second with "OutputFrequency" 1; removing the connections and
// reloading stops "OZP/UDPTx". A mark position whose longitude is refused leaves the mark
// as it was: the NMEA 2000 navigation data (PGN 129284) never carries the refused packet's
// latitude with the last longitude.
#include "integration/DaemonFixture.h"
#include "distribution/ExpeditionUtility.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "n2k/N2kMessages.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"
#include "support/N2kTestBus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned short cUdpInputPort = 10170;
constexpr unsigned short cTcpPort = 10171;
constexpr unsigned short cUdpOutputPort = 10172;
const std::string cPacket = "#0,1,6.5,13,245.0*20\r\n";
constexpr unsigned short cNmeaInputPort = 10173;

// The body with its checksum tail.
std::string ExpeditionPacket(const std::string& body)
{
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n",
                  static_cast<unsigned>(ExpeditionUtility::CalcCrc(std::vector<uint8_t>(body.begin(), body.end()))));
    return body + tail;
}

// What a navigation data message (PGN 129284) says of the mark.
struct NavigationData
{
    double distance = 0.0; // metres
    double latitude = 0.0;
    double longitude = 0.0;
};

class ExpeditionInputTest : public DaemonFixture
{
protected:
    void SeedConfiguration()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        std::vector<std::array<std::string, 3>> rows = {{"Distribution", "NetworkConnections", "in,tcp,out"},
                                                         {"Distribution", "OutputFrequency", "1"}};
        const struct
        {
            const char* name;
            const char* type;
            unsigned short port;
        } connections[] = {{"in", "UDP Input", cUdpInputPort},
                           {"tcp", "TCP Server", cTcpPort},
                           {"out", "UDP Output", cUdpOutputPort}};
        for (const auto& c : connections)
        {
            const std::string section = std::string("NetworkConnection:") + c.name;
            rows.push_back({section, "Enabled", "1"});
            rows.push_back({section, "ConnectionType", c.type});
            rows.push_back({section, "Format", "Expedition"});
            rows.push_back({section, "AdaptorAddress", "127.0.0.1"});
            rows.push_back({section, "UDPAddress", "127.0.0.1"});
            rows.push_back({section, "Port", std::to_string(c.port)});
        }
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
    }

    bool HasThread(const std::string& name) const
    {
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task"))
            if (ThreadNameOf(task.path()) == name)
                return true;
        return false;
    }

    // Polls (at most 20 s) until done holds.
    static bool WaitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static std::string Query(const std::string& query)
    {
        int status = 0;
        return HttpGet(query, status);
    }

    // How often the packet shows in the Expedition monitor.
    static int Received(const std::string& text)
    {
        const std::string page = Query("fieldid=expedition");
        int count = 0;
        for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1))
            ++count;
        return count;
    }
};
} // namespace

TEST_F(ExpeditionInputTest, PacketsFromUdpAndTcpReachTheStoreAndTheSchedulerFollowsTheConnections)
{
    SeedConfiguration();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    ASSERT_TRUE(WaitForLogLine("TCPServer accepting connections on port " + std::to_string(cTcpPort), 20000));
    ASSERT_TRUE(WaitUntil([&] { return HasThread("OZP/UDPTx"); }));

    // The fake peer on the UDP output: about one packet a second.
    const std::string command = std::string("/usr/bin/python3 ") + OZP_SOURCE_DIR +
                                "/tests/integration/expedition_peer.py --udp " + std::to_string(cUdpOutputPort) +
                                " --count 4 --timeout 30";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[1024] = {};
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    while (std::fgets(line, sizeof(line), peer) != nullptr)
    {
        const std::string text(line);
        if (text.rfind("ok ", 0) == 0)
            arrivals.push_back(std::chrono::steady_clock::now());
        EXPECT_NE(text.rfind("bad ", 0), 0u) << text;
    }
    EXPECT_EQ(::pclose(peer), 0);
    ASSERT_EQ(arrivals.size(), 4u);
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals.back() - arrivals.front());
    // Three cycles of 14 slots of 71 ms, plus the time the tasks take.
    EXPECT_GE(span.count(), 2700) << "packets came faster than one a second";
    EXPECT_LE(span.count(), 6000) << "packets came slower than one a second";

    // A datagram to the UDP input (from another address than the adaptor's own).
    {
        UdpSocket socket;
        ASSERT_TRUE(socket.Open());
        ASSERT_TRUE(socket.Bind("127.0.0.2", 0));
        ASSERT_TRUE(socket.SendTo(reinterpret_cast<const unsigned char*>(cPacket.data()), cPacket.size(),
                                  UdpSocket::MakeAddress("127.0.0.1", cUdpInputPort)));
    }
    ASSERT_TRUE(WaitUntil([&] { return Received("#0,1,6.5,13,245.0*20") == 1; }))
        << Query("fieldid=expedition").substr(0, 3000);
    // The monitor has the packet before the store has its values (they follow on the bus).
    const std::string channel13 = "fieldid=0x680D&senderid=expedition&senderinstance=20";
    EXPECT_TRUE(WaitUntil([&] { return Query(channel13).find("245") != std::string::npos; })) << Query(channel13);

    // Values out of the range of their kind (a mark latitude of 95, a mark bearing of 1e9)
    // are dropped with a line; the air temperature of the same packet is stored.
    LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cUdpInputPort,
                      LanPeer::Bytes(ExpeditionPacket("#0,161,95,106,1e9,14,21.5")));
    ASSERT_TRUE(WaitUntil([&] {
        return Query("fieldid=0x680E&senderid=expedition&senderinstance=20").find("21.5") != std::string::npos;
    }));
    EXPECT_TRUE(WaitForLogLine("Expedition latitude out of range", 5000));
    EXPECT_TRUE(WaitForLogLine("Expedition direction out of range", 5000));
    for (const char* field : {"0x68A1", "0x686A"})
    {
        const std::string refused = Query(std::string("fieldid=") + field + "&senderid=expedition&senderinstance=20");
        EXPECT_NE(refused.find("=n/a"), std::string::npos) << field << ": " << refused;
    }

    // The mark time (channel 88, in days) is the time to go, shown as RMB's: 754 s.
    LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cUdpInputPort,
                      LanPeer::Bytes(ExpeditionPacket("#0,88,0.008726852")));
    const std::string timeToGo = "fieldid=0x0127&senderid=expedition&senderinstance=20";
    EXPECT_TRUE(WaitUntil([&] { return Query(timeToGo).find("00:12:34") != std::string::npos; }))
        << Query(timeToGo);

    // The same packet from a TCP client, in two writes.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(cTcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string first = cPacket.substr(0, 12);
    const std::string second = cPacket.substr(12);
    ASSERT_EQ(::send(client, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    // Gives the server the chance to read the first half on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::send(client, second.data(), second.size(), MSG_NOSIGNAL), static_cast<ssize_t>(second.size()));
    ASSERT_TRUE(WaitUntil([&] { return Received("#0,1,6.5,13,245.0*20") == 2; }));
    // Once each: neither half was taken as a packet of its own.
    EXPECT_EQ(Received(first), 2);
    ::close(client);

    // Without an Expedition output or server a reload stops the scheduler.
    ASSERT_TRUE(SqliteTool::Run(m_home + "/OZProcessor.db",
                                "UPDATE tblConfig SET value='0' WHERE key='Enabled' AND section IN "
                                "('NetworkConnection:tcp','NetworkConnection:out');"));
    int status = 0;
    HttpGet("databaseupdated=Networking", status);
    EXPECT_TRUE(WaitUntil([&] { return !HasThread("OZP/UDPTx"); })) << "OZP/UDPTx still runs";
    StopCleanly();
}

TEST_F(ExpeditionInputTest, AMarkWithARefusedOrRepeatedHalfStaysAsItWasInTheStoreAndOnNmea2000)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n");
    SeedFile("www/logs/DataLogs/.keep", "");
    // A fix gives the magnetic variation that makes the mark's magnetic bearing true.
    SeedMagneticModels();
    std::vector<std::array<std::string, 3>> rows = {{"Distribution", "NetworkConnections", "in,nmea"},
                                                     {"NMEA", "NmeaRxFilter0", "RMC"},
                                                     {"Navigation", "Source", "Expedition"},
                                                     {"CanBusTransmit", "Navigation", "true"}};
    SqliteTool::AddLanNmeaSource(rows, "GPS");
    SqliteTool::AddLoopbackConnection(rows, "in", "UDP Input", "Expedition", cUdpInputPort);
    SqliteTool::AddLoopbackConnection(rows, "nmea", "UDP Input", "NMEA0183", cNmeaInputPort);
    ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
    FakeInterfaceBoard board;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cUdpInputPort), 20000));
    ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cNmeaInputPort), 20000));

    // The navigation data messages the board has taken for its NMEA 2000 port since the given count.
    size_t heard = 0;
    const auto navigationData = [&](size_t from)
    {
        std::vector<N2kTestBus::Frame> frames;
        const auto messages = board.Heard(2060, [](const FakeInterfaceBoard::Message& m) { return m.header.linkId == 'C'; });
        heard = messages.size();
        for (size_t i = from; i < messages.size(); ++i)
        {
            const FakeInterfaceBoard::Message& m = messages[i];
            std::vector<unsigned char> datagram(reinterpret_cast<const unsigned char*>(&m.header),
                                                reinterpret_cast<const unsigned char*>(&m.header) + sizeof(m.header));
            datagram.insert(datagram.end(), m.frame.begin(), m.frame.end());
            frames.push_back(N2kTestBus::FrameOf(datagram));
        }
        std::vector<NavigationData> found;
        for (const N2KMsg& msg : N2kTestBus::Messages(frames))
        {
            NavigationData data;
            uint8_t sid = 0, origin = 0, destination = 0;
            tN2kHeadingReference reference{};
            tN2kDistanceCalculationType calculation{};
            bool perpendicular = false, arrival = false;
            double eta = 0.0, bearingFromOrigin = 0.0, bearing = 0.0, closing = 0.0;
            int16_t etaDate = 0;
            if (ParseN2kPGN129284(msg, sid, data.distance, reference, perpendicular, arrival, calculation, eta, etaDate,
                                  bearingFromOrigin, bearing, origin, destination, data.latitude, data.longitude,
                                  closing))
                found.push_back(data);
        }
        return found;
    };
    // Sends the fix and the Expedition packet every 300 ms until done holds (at most 30 s).
    const auto sendUntil = [&](const std::string& body, const std::function<bool()>& done)
    {
        return RepeatUntil(
            [&]
            {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cNmeaInputPort, LanPeer::Bytes(LanPeer::FixNow()));
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cUdpInputPort, LanPeer::Bytes(ExpeditionPacket(body)));
            },
            done, std::chrono::seconds(30));
    };
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };

    // The mark at 50.0, -1.0, 2 miles away.
    bool markSent = false;
    ASSERT_TRUE(sendUntil("#0,105,2,106,350,161,50.0,162,-1.0",
                          [&]
                          {
                              for (const NavigationData& data : navigationData(0))
                                  markSent = markSent || (near(data.distance, 3704.0) && near(data.latitude, 50.0) &&
                                                          near(data.longitude, -1.0));
                              return markSent;
                          }));

    // Sends the packet until the processor's navigation data shows its mark range (metres), then
    // checks that every message since kept the mark at 50.0, -1.0.
    const auto markKept = [&](const std::string& body, double range)
    {
        const size_t before = heard;
        std::vector<NavigationData> after;
        bool rangeSeen = false;
        ASSERT_TRUE(sendUntil(body,
                              [&]
                              {
                                  after = navigationData(before);
                                  for (const NavigationData& data : after)
                                      rangeSeen = rangeSeen || near(data.distance, range);
                                  return rangeSeen;
                              }));
        for (const NavigationData& data : after)
        {
            EXPECT_TRUE(near(data.latitude, 50.0)) << body << ": " << data.latitude;
            EXPECT_TRUE(near(data.longitude, -1.0)) << body << ": " << data.longitude;
        }
    };

    // The longitude of the next packet is refused: the latitude 45.5 of that packet is not
    // taken. The mark range of the same packet, 3 miles, shows that the packet was read.
    markKept("#0,105,3,106,350,161,45.5,162,200", 5556.0);
    EXPECT_TRUE(WaitForLogLine("Expedition longitude out of range", 5000));
    EXPECT_TRUE(WaitForLogLine("Expedition boat data 161,45.5 dropped: the other half of the mark position", 5000));
    const std::string mark = Query("fieldid=0x012D&senderid=expedition&senderinstance=20");
    EXPECT_NE(mark.find("=50"), std::string::npos) << mark;
    for (const char* field : {"0x68A1", "0x68A2"})
    {
        const std::string channel = Query(std::string("fieldid=") + field + "&senderid=expedition&senderinstance=20");
        EXPECT_EQ(channel.find("45.5"), std::string::npos) << field << ": " << channel;
    }

    // A packet that gives the latitude twice is no mark either: never 52.0 with -2.0.
    markKept("#0,105,4,106,350,161,51.0,162,-2.0,161,52.0", 7408.0);
    EXPECT_TRUE(WaitForLogLine("Expedition boat data 161,51.0 dropped: a half of the mark position comes twice", 5000));
    const std::string markLatitude = Query("fieldid=0x012D&senderid=expedition&senderinstance=20");
    EXPECT_NE(markLatitude.find("=50"), std::string::npos) << markLatitude;
    // The latitude channel was last given 50.0 by the first packet: a query answers it for
    // 5 s, then nothing (on a loaded machine the steps above can take longer); never 51 or 52.
    const std::string channel = Query("fieldid=0x68A1&senderid=expedition&senderinstance=20");
    EXPECT_TRUE(channel.find("=50") != std::string::npos || channel.find("=n/a") != std::string::npos) << channel;

    // A second longitude too long to read is refused as well: no mark of 51.0, -2.0.
    markKept("#0,105,5,106,350,161,51.0,162,-2.0,162,1234567890123", 9260.0);
    // So is a longitude given again with an empty value, or named by a channel text too long
    // to read (13 characters), as a half that is no number is.
    markKept("#0,105,6,106,350,161,51.0,162,-2.0,162,", 11112.0);
    markKept("#0,105,7,106,350,161,51.0,162,-2.0,0000000000162,-2.0", 12964.0);
    StopCleanly();
}
