// A network connection's "Port" must be a whole number from 1 to 65535: a connection with
// another text is not opened (it used to open on port 0, or on the low 16 bits of a larger
// number), and one error line names it; the other connections open as configured.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <array>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cGoodPort = 10170;

class NetworkConnectionPortTest : public DaemonFixture
{
protected:
    int Count(const std::string& fragment) const
    {
        int count = 0;
        for (const std::string& line : EventLogLines())
            if (line.find(fragment) != std::string::npos)
                ++count;
        return count;
    }
};

TEST_F(NetworkConnectionPortTest, AConnectionWhosePortIsNotAWholeNumberIsNotOpened)
{
    struct Connection
    {
        const char* name;
        const char* type;
        const char* port;
    };
    const Connection connections[] = {
        {"good", "UDP Input", "10170"},       {"words", "UDP Input", "ten-one-ten"}, {"zero", "UDP Input", "0"},
        {"big", "TCP Server", "70000"},       {"part", "TCP Server", "10171 tcp"},   {"none", "UDP Input", ""},
    };
    std::vector<std::array<std::string, 3>> rows = {
        {"Distribution", "NetworkConnections", "good,words,zero,big,part,none"}};
    for (const Connection& c : connections)
    {
        const std::string section = std::string("NetworkConnection:") + c.name;
        rows.push_back({section, "Enabled", "1"});
        rows.push_back({section, "ConnectionType", c.type});
        rows.push_back({section, "Format", "NMEA0183"});
        rows.push_back({section, "AdaptorAddress", "127.0.0.1"});
        rows.push_back({section, "Port", c.port});
    }
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
    SeedFile("www/logs/DataLogs/.keep", "");
    ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cGoodPort), 20000));

    // Each line comes where the connection would have been opened: once it is there, that
    // connection is settled.
    for (const Connection& c : connections)
    {
        if (std::string(c.name) == "good")
            continue;
        SCOPED_TRACE(c.name);
        const std::string line = std::string("Setting NetworkConnection:") + c.name + " / Port: \"" + c.port +
                                 "\" is not a whole number from 1 to 65535: the connection is not opened";
        EXPECT_TRUE(WaitForLogLine(line, 20000));
        EXPECT_EQ(Count(line), 1);
    }
    EXPECT_EQ(Count("Opened Reader on 127.0.0.1:0"), 0);
    EXPECT_EQ(Count("Opened Reader on"), 1);
    EXPECT_EQ(Count("TCPServer accepting connections on port"), 0);
    EXPECT_EQ(Count("Setting NetworkConnection:good"), 0);
    EXPECT_TRUE(IsRunning());
}
} // namespace
