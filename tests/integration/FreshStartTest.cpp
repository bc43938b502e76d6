// A fresh install: the daemon starts on a copy of the shipped home (what
// scripts/run.sh seeds) on a machine without the maker's hardware.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "nmea0183/NmeaParse.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace
{
class FreshStartTest : public DaemonFixture
{
};
} // namespace

TEST_F(FreshStartTest, WithTheShippedHomeLogsNoErrorAndChangesNothingOnTheMachine)
{
    fs::copy(fs::path(__FILE__).parent_path() / "../../dist/home", m_home, fs::copy_options::recursive);
    // Anything that reached sudo would leave its arguments here.
    SeedFile("bin/sudo", "#!/bin/sh\necho \"$@\" >> \"$HOME/sudo-ran\"\n");
    fs::permissions(m_home + "/bin/sudo", fs::perms::owner_all);

    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", 10000));
    // The first pass of the maintenance loop writes what start-up queued, the
    // migrations' markers among it.
    const std::string database = m_home + "/OZProcessor.db";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SqliteTool::Query(database, "SELECT value FROM tblConfig WHERE key='MultiLinearAnaloguePatched';") !=
           "true")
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
