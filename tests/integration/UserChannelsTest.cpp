/*
 * Checks that labels given in the Fastnet output rows reach the display channel names, both at
 * start-up and after the table is edited under a running daemon. The test and the daemon meet in
 * one database file: the test writes output rows, the daemon writes names, and the test polls for
 * them. The table is filled before the start, and later edits are followed by a web request that
 * names the section to reload.
 */
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
class UserChannelsProcessTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // Each row is a section, a key and a value.
    void StartWith(const std::vector<std::array<std::string, 3>>& rows)
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(Database(), rows));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }

    // The value the database holds last for a display channel name.
    std::string ChannelName(const std::string& key) const
    {
        // A key may have several rows, and the one with the highest id counts. The section is
        // compared in lower case, so either spelling is found.
        return SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE lower(section)='mfdchannelnames' "
                                             "AND key='" + key + "' ORDER BY id DESC LIMIT 1;");
    }

    // Polls until the database holds the value for the key, up to timeoutMs.
    bool WaitForChannelName(const std::string& key, const std::string& value, int timeoutMs) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The value is read before the clock is looked at, so even a time-out of 0 gets one look.
        while (ChannelName(key) != value)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void SetOutput(const std::string& key, const std::string& value)
    {
        // Deleting first leaves a single row for the key, whether or not it had one before. The
        // key and value are pasted into the SQL text, so neither may contain a single quote.
        ASSERT_TRUE(SqliteTool::Run(Database(), "DELETE FROM tblConfig WHERE section='FastnetOutput' AND key='" + key +
                                                    "'; INSERT INTO tblConfig(section, key, value) VALUES("
                                                    "'FastnetOutput', '" + key + "', '" + value + "');"));
    }

    // The web front end names what it wrote.
    static bool AnnounceFastnet()
    {
        // Without --fail, curl also exits with 0 on an HTTP error status, so true means that a
        // reply came. Whether the reload took effect has to be polled for.
        return std::system("curl -s -o /dev/null --max-time 20 'http://127.0.0.1:8080/?databaseupdated=Fastnet'") ==
               0;
    }
};
} // namespace

TEST_F(UserChannelsProcessTest, OutputLabelsReachTheDisplayNamesAndReloadsFollowTheTable)
{
    StartWith({{"FastnetOutput", "GPS", "5,POS,true,2"},
               {"FastnetOutput", "analogue board:1:ch3", "56,MAST,true,1"},
               {"MFDChannelNames", "256", "0x00,,"},
               {"MFDChannelNames", "56", "0x00,,"},
               {"MFDChannelNames", "11", "0x0104,Course Over Ground,COG"}});
    // The label fills both empty name fields: "0x00,," becomes "0x00,POS,POS".
    EXPECT_TRUE(WaitForChannelName("256", "0x00,POS,POS", 20000)) << ChannelName("256");
    EXPECT_TRUE(WaitForChannelName("56", "0x00,MAST,MAST", 20000)) << ChannelName("56");

    SetOutput("GPS", "5,GNSS,true");
    SetOutput("Rudder", "5,RUDDER,true");
    // The first field is not a number, so this row must be reported while the good rows of the
    // same reload still take effect.
    SetOutput("Heading", "x,,true");
    // Counted before the announcement, so that only lines logged after this point can match.
    const size_t before = EventLogLines().size();
    ASSERT_TRUE(AnnounceFastnet());
    EXPECT_TRUE(WaitForLogLine("Exception thrown processing fastnet output config \"x\" is not a whole number from 0 to 255",
                               20000, before));
    EXPECT_TRUE(WaitForChannelName("256", "0x00,GNSS,GNSS", 20000)) << ChannelName("256");
    // Read after the new GPS label has arrived, when the reload has already written names.
    EXPECT_EQ(ChannelName("11"), "0x0104,Course Over Ground,COG") << "a display channel of a field keeps it";
    StopCleanly();
}
