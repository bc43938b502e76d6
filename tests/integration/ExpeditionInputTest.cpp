// The daemon's Expedition input and output scheduler: a packet from the Expedition UDP
// input and the same packet from a client of the Expedition TCP server (written in two
// halves) each reach the data store once; the fake Expedition peer on the UDP output gets
// about one packet a second with "OutputFrequency" 1; removing the connections and
// reloading stops "OZP/UDPTx".
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"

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
    const std::string stored = Query("fieldid=0x680D&senderid=expedition&senderinstance=20");
    EXPECT_NE(stored.find("245"), std::string::npos) << stored;

    // Values out of the range of their kind (a mark latitude of 95, a mark bearing of 1e9)
    // are dropped with a line; the air temperature of the same packet is stored.
    {
        const std::string body = "#0,161,95,106,1e9,14,21.5";
        unsigned checksum = 0;
        for (char c : body)
            checksum ^= static_cast<unsigned char>(c);
        char packet[64];
        std::snprintf(packet, sizeof(packet), "%s*%02X\r\n", body.c_str(), checksum);
        UdpSocket socket;
        ASSERT_TRUE(socket.Open());
        ASSERT_TRUE(socket.Bind("127.0.0.2", 0));
        ASSERT_TRUE(socket.SendTo(reinterpret_cast<const unsigned char*>(packet), std::strlen(packet),
                                  UdpSocket::MakeAddress("127.0.0.1", cUdpInputPort)));
    }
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
