// The daemon's Expedition link: a fresh start writes the channel list for the web front
// end, and the configured Expedition TCP server takes the fake Expedition peer.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <cstdio>
#include <string>

namespace
{
constexpr unsigned short cTcpPort = 10150;

class ExpeditionOutputTest : public DaemonFixture
{
protected:
    // Has to run before Start(), so that the daemon finds its configuration file and database in
    // place when it comes up.
    void SeedConfiguration()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        // The name "exp" in the connection list is the suffix of the section
        // "NetworkConnection:exp", so the two must change together. No row for the Expedition
        // channels is seeded, so the value Channels() reads later was written during the run.
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db",
                                                  {{"Distribution", "NetworkConnections", "exp"},
                                                   {"NetworkConnection:exp", "Enabled", "1"},
                                                   {"NetworkConnection:exp", "ConnectionType", "TCP Server"},
                                                   {"NetworkConnection:exp", "Format", "Expedition"},
                                                   {"NetworkConnection:exp", "AdaptorAddress", "127.0.0.1"},
                                                   {"NetworkConnection:exp", "Port", std::to_string(cTcpPort)}}));
    }

    std::string Channels()
    {
        return SqliteTool::Query(m_home + "/OZProcessor.db",
                                 "SELECT value FROM tblConfig WHERE section='Expedition' AND key='channels';");
    }
};
} // namespace

TEST_F(ExpeditionOutputTest, ChannelListIsWrittenAndThePeerConnects)
{
    SeedConfiguration();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    // The peer is started only once the port is listening; an earlier connect could be refused.
    ASSERT_TRUE(WaitForLogLine("TCPServer accepting connections on port " + std::to_string(cTcpPort), 20000));

    // The fake peer connects and waits for no packet.
    const std::string command = std::string("/usr/bin/python3 ") + OZP_SOURCE_DIR +
                                "/tests/integration/expedition_peer.py --tcp " + std::to_string(cTcpPort) +
                                " --count 0 --timeout 20";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = {};
    // Blocks until the peer prints its first line or ends; a peer that ends without output gives
    // nullptr and fails here.
    ASSERT_NE(std::fgets(line, sizeof(line), peer), nullptr);
    EXPECT_EQ(std::string(line), "connected\n");
    // Reads to the end of the output, so the peer can't block on a full pipe or write to a closed
    // one before pclose() collects its exit status.
    while (std::fgets(line, sizeof(line), peer) != nullptr)
    {
    }
    EXPECT_EQ(::pclose(peer), 0);

    StopCleanly();
    const std::string channels = Channels();
    // rfind() with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(channels.rfind("1,Bsp,2,Awa,", 0), 0u) << channels;
    const std::string tail = "303,Start time to starboard simple";
    // Without this check a shorter list would make the subtraction below wrap round and substr()
    // throw.
    ASSERT_GE(channels.size(), tail.size());
    EXPECT_EQ(channels.substr(channels.size() - tail.size()), tail);
}
