#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "support/TestInterface.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

namespace fs = std::filesystem;

namespace
{
// The daemon with the privileged commands switched on, on a board whose product name
// ("NUC5CPYB") gives the internal adaptor "enp2s0". The stand-in sudo records its
// arguments, answers the baseboard query and keeps a copy of the file it is to install.
class NetworkSetupTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        SeedFile("OZProc/conf/OZ_Config.cfg",
                 "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                 "[WebSocket]\nEnabled=true\nPort=8080\n"
                 "[Settings]\nSudoPassword=pw\nRunSystemCommands=true\nUseDHCP=false\nIPAddress=10.0.0.5\n"
                 "Netmask=255.255.255.0\nGateway=10.0.0.1\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        SeedFile("www/uploads/.keep", "");
        const std::string sudo = m_home + "/bin/sudo";
        std::ofstream(sudo) << "#!/bin/sh\necho \"$@\" >> \"$HOME/sudo.args\"\ncat > /dev/null\n"
                               "case \"$2\" in\n"
                               "  dmidecode) echo NUC5CPYB ;;\n"
                               "  install) cp \"$5\" \"$HOME/installed.interfaces\" ;;\n"
                               "esac\nexit 0\n";
        fs::permissions(sudo, fs::perms::owner_all);
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }

    std::vector<std::string> Lines(const std::string& relativePath) const
    {
        std::istringstream text(ReadFile(relativePath));
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(text, line))
            lines.push_back(line);
        return lines;
    }

    // Polls until the file holds the line, up to 20 s.
    bool WaitForFileLine(const std::string& relativePath, const std::string& wanted) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do
        {
            for (const std::string& line : Lines(relativePath))
                if (line == wanted)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
};
} // namespace

TEST_F(NetworkSetupTest, TheIPAddressReloadInstallsTheStaticFileAndReboots)
{
    EXPECT_EQ(CurlClient::Body("databaseupdated=IPAddress"), "Ok");
    ASSERT_TRUE(WaitForFileLine("sudo.args", "-S reboot -f"));
    EXPECT_TRUE(WaitForLogLine("Written new static interfaces file with address 10.0.0.5", 1000));

    const std::vector<std::string> commands = Lines("sudo.args");
    const std::string install = "-S install -m 0644 " + m_home + "/netconfig/interfaces /etc/network/interfaces";
    ASSERT_GE(commands.size(), 2U);
    EXPECT_EQ(commands[commands.size() - 2], install);
    EXPECT_EQ(commands.back(), "-S reboot -f");
    EXPECT_EQ(ReadFile("installed.interfaces"),
              "#Interface file written by OZProcessor (Do Not Edit)\nsource /etc/network/interfaces.d\n\n"
              "# The loopback network interface\nauto lo\niface lo inet loopback\n\n"
              "#The Primary network interface\nauto enp2s0\niface enp2s0 inet static\n"
              "\taddress 172.16.15.1\n\tnetmask 255.255.0.0\n\tpost-up ip route add 225.0.0.0/16 via 172.16.15.1\n\n"
              "allow-hotplug eth0\nauto eth0\niface eth0 inet static\n\taddress 10.0.0.5\n"
              "\tnetmask 255.255.255.0\n\tgateway 10.0.0.1\n");
    // The baseboard was asked once, at start-up.
    int queries = 0;
    for (const std::string& command : commands)
        queries += command == "-S dmidecode -s baseboard-product-name" ? 1 : 0;
    EXPECT_EQ(queries, 1);
    StopCleanly();
}

// An "IPAddress" reload is answered "Ok" when it is queued. While another program holds
// the table (an operator's sqlite3 left in a transaction) the read is abandoned, the reload
// has only the address the daemon held before, and that one is not installed either: the
// reboot would lose what is queued. Sent again once the table is free, it installs the new
// address.
TEST_F(NetworkSetupTest, AnIPAddressReloadOnAHeldTableInstallsNothingUntilSentAgain)
{
    const std::string database = m_home + "/OZProcessor.db";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    // The daemon's own writes are waited for, as an operator's sqlite3 waits with .timeout.
    sqlite3_busy_timeout(other, 5000);
    ASSERT_EQ(sqlite3_exec(other,
                           "DELETE FROM tblConfig WHERE section = 'Settings' AND key = 'IPAddress';"
                           "INSERT INTO tblConfig (section, key, value) VALUES ('Settings', 'IPAddress', '10.0.0.9');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const size_t before = EventLogLines().size();
    EXPECT_EQ(CurlClient::Body("databaseupdated=IPAddress"), "Ok");
    EXPECT_TRUE(WaitForLogLine("Database busy: ReadConfig abandoned after 3 retries", 20000, before));
    EXPECT_TRUE(WaitForLogLine("New interfaces file not installed: the configuration database takes no writes, "
                               "and the reboot would lose the settings not yet stored",
                               20000, before));
    EXPECT_EQ(ReadFile("sudo.args").find("install"), std::string::npos);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_EQ(CurlClient::Body("databaseupdated=IPAddress"), "Ok");
    ASSERT_TRUE(WaitForFileLine("sudo.args", "-S reboot -f"));
    EXPECT_TRUE(WaitForLogLine("Written new static interfaces file with address 10.0.0.9", 1000, before));
    EXPECT_NE(ReadFile("installed.interfaces").find("\taddress 10.0.0.9\n"), std::string::npos);
    StopCleanly();
}

TEST_F(NetworkSetupTest, PingAnswersForAnAddressAndRunsNothingElse)
{
    // A stand-in ping that records its arguments and runs the real one.
    const std::string ping = m_home + "/bin/ping";
    std::ofstream(ping) << "#!/bin/sh\necho \"$@\" >> \"$HOME/ping.args\"\nexec /usr/bin/ping \"$@\"\n";
    fs::permissions(ping, fs::perms::owner_all);
    const std::string id = m_home + "/bin/id";
    std::ofstream(id) << "#!/bin/sh\ntouch \"$HOME/id.ran\"\n";
    fs::permissions(id, fs::perms::owner_all);

    EXPECT_EQ(CurlClient::Body("pingrequest=127.0.0.1"), "Ping OK");
    EXPECT_EQ(CurlClient::Body("pingrequest=127.0.0.1;id"), "Failed to ping Address");
    EXPECT_EQ(CurlClient::Body("pingrequest=$(id)"), "Failed to ping Address");
    EXPECT_EQ(Lines("ping.args"), std::vector<std::string>{"-s 0 -c 4 -w 6 -- 127.0.0.1"});
    EXPECT_FALSE(fs::exists(m_home + "/id.ran"));
    // As the daemon's own user: sudo was not asked.
    EXPECT_EQ(ReadFile("sudo.args").find("ping"), std::string::npos);
    StopCleanly();
}

TEST_F(NetworkSetupTest, TheInternalInterfaceComingUpIsAnnounced)
{
    ASSERT_TRUE(TestInterface::AddVeth("enp2s0", "192.0.2.1/24"));
    EXPECT_TRUE(WaitForLogLine("Interface enp2s0: LOWER_UP, MULTICAST, RUNNING, UP", 20000));
    EXPECT_TRUE(WaitForLogLine("Restarting Internal Interface", 1000));
    EXPECT_TRUE(WaitForLogLine("Address 192.0.2.1 added to interface enp2s0", 1000));
    // The Fastnet output takes the notice.
    EXPECT_TRUE(WaitForLogLine("Interface_Up received - reset Fastnet send counts", 20000));
    StopCleanly();
}
