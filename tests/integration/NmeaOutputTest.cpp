// The daemon's NMEA 0183 LAN outputs: the configured TCP server takes clients, and a
// "Networking" reload from the web interface replaces it on the same port.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/LanPeer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Drives a running daemon from the outside: over loopback TCP as an NMEA client, and over HTTP to
// ask for the reload. The fixture writes the configuration before Start(), and the test then
// follows one client from connection to being dropped. Event log lines mark when each stage is
// complete, so the second client connects only once the new server has reported its port.
constexpr unsigned short cTcpPort = 10130;

class NmeaOutputTest : public DaemonFixture
{
protected:
    void SeedConfiguration()
    {
        // The port here must match the one in the test's reload URL.
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        // Each name listed in NetworkConnections has its settings under "NetworkConnection:" plus
        // that name, so "tcp" and its section must be renamed together.
        ASSERT_TRUE(SqliteTool::CreateConfigTable(
            m_home + "/OZProcessor.db",
            {{"Distribution", "NetworkConnections", "lan,tcp"},
             {"NetworkConnection:lan", "Enabled", "1"},
             {"NetworkConnection:lan", "ConnectionType", "UDP Output"},
             {"NetworkConnection:lan", "Format", "NMEA0183"},
             {"NetworkConnection:lan", "AdaptorAddress", "127.0.0.1"},
             {"NetworkConnection:lan", "UDPAddress", "127.0.0.1"},
             {"NetworkConnection:lan", "Port", "10131"},
             {"NetworkConnection:tcp", "Enabled", "1"},
             {"NetworkConnection:tcp", "ConnectionType", "TCP Server"},
             {"NetworkConnection:tcp", "Format", "NMEA0183"},
             {"NetworkConnection:tcp", "AdaptorAddress", "127.0.0.1"},
             {"NetworkConnection:tcp", "Port", std::to_string(cTcpPort)},
             {"NMEA", "NmeaTxFilter0", "HDT,VHW,ZDA"}}));
    }

    // A connected client socket, or -1.
    static int Connect() { return LanPeer::ConnectTcp(cTcpPort); }

    // True when the server closes the connection within the time (whatever it sent
    // before is read and dropped).
    static bool ClosedWithin(int fd, int timeoutMs)
    {
        // The timeout starts afresh after each read: with 200, data arriving at 150 ms extends the
        // wait to 350 ms.
        for (;;)
        {
            pollfd entry{fd, POLLIN, 0};
            // Zero (timed out) and -1 (poll failed) both count as not closed.
            if (::poll(&entry, 1, timeoutMs) != 1)
                return false;
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            // Zero is an orderly close and -1 an error such as a reset; either one counts as
            // closed.
            if (n <= 0)
                return true;
        }
    }
};
} // namespace

TEST_F(NmeaOutputTest, ANetworkingReloadClosesTheClientsAndANewServerTakesThePort)
{
    SeedConfiguration();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    const int first = Connect();
    ASSERT_GE(first, 0) << "the configured NMEA 0183 TCP server listens";
    EXPECT_FALSE(ClosedWithin(first, 200)) << "the client is kept";

    // Counted before the request, so that the same lines from the first start-up cannot satisfy
    // the waits below.
    const size_t before = EventLogLines().size();
    // Without --fail, curl exits 0 for any HTTP status, so this shows only that the request was
    // answered in time.
    ASSERT_EQ(std::system("curl -s --max-time 20 'http://127.0.0.1:8080/?databaseupdated=Networking' >/dev/null"), 0);
    EXPECT_TRUE(ClosedWithin(first, 20000)) << "the old server closed its client";
    ::close(first);
    ASSERT_TRUE(WaitForLogLine("Loading configuration for NMEA Sender Module", 20000, before));
    ASSERT_TRUE(WaitForLogLine("TCPServer accepting connections on port " + std::to_string(cTcpPort), 20000, before));

    const int second = Connect();
    ASSERT_GE(second, 0) << "the new server listens on the same port";
    EXPECT_FALSE(ClosedWithin(second, 200));
    ::close(second);
    for (const std::string& line : EventLogLines())
        EXPECT_EQ(line.find("Failed to start TCP Server"), std::string::npos) << line;
    StopCleanly();
}
