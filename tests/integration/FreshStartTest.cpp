// A fresh install: the daemon starts on a copy of the shipped home (what
// scripts/run.sh seeds) on a machine without the maker's hardware.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "nmea0183/NmeaParse.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The checkout's dist/home (named by the build: a compiler cache may make __FILE__ relative).
const fs::path cShippedHome = fs::path(OZP_SOURCE_DIR) / "dist/home";

class FreshStartTest : public DaemonFixture
{
protected:
    // The home holds the shipped files and nothing else but the stand-in commands.
    void SeedShippedHome()
    {
        for (const auto& entry : fs::directory_iterator(m_home))
            if (entry.path().filename() != "bin")
                fs::remove_all(entry.path());
        fs::copy(cShippedHome, m_home, fs::copy_options::recursive);
    }

    // Starts the daemon, waits for its start-up and stops it (which writes what it queued).
    void StartAndStop()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
        StopCleanly();
    }

    // The rows of the configuration table as "section|key|value", names in lower case
    // (they compare case-blind), sorted; the time stamp of the start left out.
    std::vector<std::string> TableRows() const
    {
        std::istringstream out(SqliteTool::Query(
            m_home + "/OZProcessor.db", "SELECT lower(section) || '|' || lower(key) || '|' || value FROM tblConfig "
                                        "WHERE key <> 'UpdateTimeStamp' COLLATE NOCASE ORDER BY 1;"));
        std::vector<std::string> rows;
        for (std::string row; std::getline(out, row);)
            rows.push_back(row);
        return rows;
    }

    // The event lines the migrations of older layouts write when they change something.
    std::vector<std::string> MigrationLines() const
    {
        std::vector<std::string> found;
        for (const std::string& line : EventLogLines())
        {
            std::string body = Body(line);
            std::transform(body.begin(), body.end(), body.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (body.find("old-style") != std::string::npos || body.find("patch") != std::string::npos)
                found.push_back(Body(line));
        }
        return found;
    }
};
} // namespace

TEST_F(FreshStartTest, WithTheShippedHomeLogsNoErrorAndChangesNothingOnTheMachine)
{
    fs::copy(cShippedHome, m_home, fs::copy_options::recursive);
    // Anything that reached sudo would leave its arguments here.
    SeedFile("bin/sudo", "#!/bin/sh\necho \"$@\" >> \"$HOME/sudo-ran\"\n");
    fs::permissions(m_home + "/bin/sudo", fs::perms::owner_all);

    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    // The first pass of the maintenance loop writes what start-up queued, the alarm
    // list among it.
    const std::string database = m_home + "/OZProcessor.db";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SqliteTool::Query(database, "SELECT count(*) FROM tblConfig WHERE section='Alarms' AND key='AlarmList';") !=
           "1")
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the queue was never written";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(10000, status));
    EXPECT_EQ(status, 0);

    bool commandsLogged = false;
    for (const std::string& line : EventLogLines())
    {
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
        commandsLogged |= Body(line) == " would run: sudo -S systemctl stop systemd-timesyncd.service";
        EXPECT_EQ(line.find("m4tev"), std::string::npos) << line;
    }
    EXPECT_TRUE(commandsLogged);
    EXPECT_FALSE(fs::exists(m_home + "/sudo-ran"));
    EXPECT_EQ(SqliteTool::Query(database, "SELECT count(*) FROM tblConfig WHERE key LIKE 'sudopassword';"), "0");
    // The start-up defaults hold the sentence-type lists of the NMEA 0183 codec.
    EXPECT_EQ(SqliteTool::Query(database, "SELECT value FROM tblConfig WHERE key LIKE 'SentenceTypes';"),
              NmeaParse::GetSentenceTypes(false));
    EXPECT_EQ(SqliteTool::Query(database, "SELECT value FROM tblConfig WHERE key LIKE 'ProprietarySentenceTypes';"),
              NmeaParse::GetSentenceTypes(true));
}

// The shipped home starts current: its configuration table already holds what the
// migrations of older layouts write, so its first start writes none of their lines, and
// ends with the table that a first start on the shipped files without that table ends
// with. There, as on any old home, the migrations still run.
TEST_F(FreshStartTest, ShippedHomeStartsCurrentWithTheTableTheMigrationsWrite)
{
    SeedShippedHome();
    fs::remove(m_home + "/OZProcessor.db");
    ASSERT_NO_FATAL_FAILURE(StartAndStop());
    const std::vector<std::string> migrated = TableRows();
    EXPECT_EQ(MigrationLines(), (std::vector<std::string>{" Found old-style Depth configuration. Updating.",
                                                          " Patched multilinear analogue configurations"}));

    SeedShippedHome();
    ASSERT_NO_FATAL_FAILURE(StartAndStop());
    EXPECT_EQ(MigrationLines(), std::vector<std::string>());
    EXPECT_EQ(TableRows(), migrated);
    EXPECT_GT(migrated.size(), 10u);
}
