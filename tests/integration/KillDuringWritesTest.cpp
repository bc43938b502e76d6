// Configuration writes killed at random moments: the daemon is started, a client keeps
// it writing (backups, reload hints over rows the front end wrote, the trip log through
// the write queue) and SIGKILL comes at a moment drawn from a seed, again and again.
// After every kill the table passes SQLite's integrity check, every row written before
// the kill is there, every backup file is whole (or absent), and the next start logs no
// error line that a clean start does not.
//
// OZP_KILL_ROUNDS sets the number of kills (3 by default), OZP_KILL_SEED the seed (a
// random one by default); the seed is printed, so that a failing run can be repeated.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
class KillDuringWritesTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    static unsigned long Setting(const char* name, unsigned long fallback)
    {
        const char* text = std::getenv(name);
        return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
    }

    // The error lines of the run whose lines start at skip.
    std::set<std::string> ErrorLines(size_t skip) const
    {
        std::set<std::string> errors;
        const std::vector<std::string> lines = EventLogLines();
        for (size_t i = skip; i < lines.size(); ++i)
            if (lines[i].find(" Error:") != std::string::npos)
                errors.insert(Body(lines[i]));
        return errors;
    }

    // Starts the daemon and waits for its start-up line; the error lines of the start.
    std::set<std::string> StartUp()
    {
        const size_t before = EventLogLines().size();
        EXPECT_TRUE(Start());
        EXPECT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, before));
        return ErrorLines(before);
    }

    // A backup file is whole: CR LF ended lines, each a section header or a key line,
    // the web server's section among them, and the last line ended.
    static bool Whole(const std::string& text)
    {
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0 ||
            text.find("\r\n[websocket]\r\n") == std::string::npos)
            return false;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
        {
            if (line.empty() || line.back() != '\r')
                return false;
            line.pop_back();
            if (!line.empty() && line.front() != '[' && line.find('=') == std::string::npos)
                return false;
        }
        return true;
    }

    std::vector<std::string> BackupFiles() const
    {
        std::vector<std::string> names;
        DIR* folder = ::opendir((m_home + "/database").c_str());
        if (folder == nullptr)
            return names;
        while (dirent* entry = ::readdir(folder))
        {
            const std::string name = entry->d_name;
            if (name.size() > 9 && name.compare(name.size() - 9, 9, ".dbbackup") == 0)
                names.push_back(name);
        }
        ::closedir(folder);
        return names;
    }
};
} // namespace

TEST_F(KillDuringWritesTest, NothingCommittedIsLostAndNothingIsHalfWritten)
{
    const unsigned long rounds = Setting("OZP_KILL_ROUNDS", 3);
    const unsigned long seed = Setting("OZP_KILL_SEED", std::random_device{}());
    std::cout << "kill test seed " << seed << " (OZP_KILL_SEED), " << rounds << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));

    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n[Settings]\nRunSystemCommands=false\n");
    SeedFile("www/logs/DataLogs/.keep", "");

    // A clean start and stop: its error lines are the ones a start may have.
    const std::set<std::string> cleanErrors = StartUp();
    StopCleanly();

    // Rows the front end wrote (committed by the sqlite3 tool before the hint named them).
    std::vector<std::string> committedRows;
    // Backups the daemon reported written.
    std::set<std::string> committedBackups;
    for (unsigned long round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE("kill " + std::to_string(round) + " of seed " + std::to_string(seed));
        const std::set<std::string> errors = StartUp();
        for (const std::string& error : errors)
            EXPECT_EQ(cleanErrors.count(error), 1u) << "start after a kill logged: " << error;

        std::atomic<bool> stop{false};
        std::vector<std::string> rowsWritten;
        std::set<std::string> backupsWritten;
        std::thread writer([&, round] {
            for (int i = 0; !stop.load(); ++i)
            {
                int status = -1;
                const std::string name = "k" + std::to_string(round) + "n" + std::to_string(i);
                switch (i % 3)
                {
                case 0:
                    if (CurlClient::Get("databaseupdated=backup&backupname=" + name, status).find("Backup Ok") !=
                        std::string::npos)
                        backupsWritten.insert(name);
                    break;
                case 1:
                    if (SqliteTool::Run(Database(), "INSERT INTO tblConfig(section, key, value) VALUES('KillTest', '" +
                                                        name + "', '" + name + "');"))
                    {
                        rowsWritten.push_back(name);
                        CurlClient::Get("databaseupdated=KillTest", status);
                    }
                    break;
                default:
                    CurlClient::Get("settriplog=" + std::to_string(i % 100) + ".5", status);
                    break;
                }
            }
        });
        // The kill comes at a seeded moment within the first two seconds of writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        Signal(SIGKILL);
        int status = 0;
        const bool exited = WaitForExit(10000, status);
        stop = true;
        writer.join();
        ASSERT_TRUE(exited);
        EXPECT_EQ(status, 128 + SIGKILL);
        committedRows.insert(committedRows.end(), rowsWritten.begin(), rowsWritten.end());

        EXPECT_EQ(SqliteTool::Query(Database(), "PRAGMA integrity_check;"), "ok");
        for (const std::string& row : committedRows)
            EXPECT_EQ(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='KillTest' AND key='" +
                                                        row + "';"),
                      row)
                << "row lost";
        for (const std::string& file : BackupFiles())
            EXPECT_TRUE(Whole(ReadFile("database/" + file))) << file << " is half-written";
        for (const std::string& name : backupsWritten)
            committedBackups.insert(name);
        for (const std::string& name : committedBackups)
        {
            bool found = false;
            for (const std::string& file : BackupFiles())
                found = found || file.rfind(name + "_", 0) == 0;
            EXPECT_TRUE(found) << "backup " << name << " lost";
        }
    }

    const std::set<std::string> errors = StartUp();
    for (const std::string& error : errors)
        EXPECT_EQ(cleanErrors.count(error), 1u) << "start after the last kill logged: " << error;
    StopCleanly();
}
