// A configuration file repaired by scripts/repair_database.sh: the daemon starts on it
// and reads its rows, and while the daemon runs the script refuses to touch the file, also
// through another home's link to it, or given the daemon's home by a path with ".." after a
// link, and with the file in another folder of the home, whichever folder it is given.
#include "app/InstanceLock.h"
#include "config/RepairScript.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path cShippedHome = fs::path(OZP_SOURCE_DIR) / "dist/home";
const char* const cStartedLine = "- Start up completed OK -";

class RepairedDatabaseTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // Every row of the test's own sections (which the start leaves alone) as
    // "id|section|key|value", names in lower case (they compare case-blind).
    std::set<std::string> Rows() const
    {
        std::set<std::string> rows;
        std::istringstream text(SqliteTool::Query(
            Database(), "SELECT id, lower(section), lower(key), value FROM tblConfig WHERE section LIKE 'UserRows%';"));
        for (std::string line; std::getline(text, line);)
            rows.insert(line);
        return rows;
    }

    size_t FilesNamed(const std::string& prefix) const
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_home))
            count += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
};
} // namespace

// A table of several pages with its second leaf page overwritten, repaired: the script
// lists by section and key each row it could not keep (ending with status 3), the daemon
// starts on the new file and keeps every row the repair kept. While it runs, the script
// refuses and leaves the files as they are, also on another home whose database is a link
// to the daemon's file, and on the daemon's home given with ".." after a link into it (the
// folder the kernel reaches, not the one a lexical ".." names).
TEST_F(RepairedDatabaseTest, TheDaemonStartsOnTheRepairedFileAndKeepsTheScriptAway)
{
    fs::copy(cShippedHome, m_home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string sql = "BEGIN;";
    for (int i = 0; i < 300; ++i)
        sql += "INSERT INTO tblConfig (section, key, value) VALUES ('UserRows" + std::to_string(i % 7) +
               "', 'Key" + std::to_string(i) + "', 'a value of the user''s, number " + std::to_string(i) + "');";
    ASSERT_TRUE(SqliteTool::Run(Database(), sql + "COMMIT;"));
    const int pageSize = std::stoi(SqliteTool::Query(Database(), "PRAGMA page_size;"));
    const std::string leaves = SqliteTool::Query(
        Database(), "SELECT pageno FROM dbstat WHERE name = 'tblConfig' AND pagetype = 'leaf' ORDER BY path;");
    std::istringstream pages(leaves);
    int page = 0;
    ASSERT_TRUE(pages >> page >> page) << leaves;
    ASSERT_TRUE(RepairScript::OverwritePage(Database(), page, pageSize));
    std::string output;
    ASSERT_EQ(RepairScript::Run(m_home, output), 3) << output;
    const std::set<std::string> repaired = Rows();
    ASSERT_GT(repaired.size(), 150u);
    ASSERT_LT(repaired.size(), 300u);
    size_t listed = 0;
    for (size_t at = output.find("\n  [UserRows"); at != std::string::npos; at = output.find("\n  [UserRows", at + 1))
        ++listed;
    EXPECT_EQ(repaired.size() + listed, 300u) << output;

    const std::string dotted = m_home + "-dotted";
    fs::create_directory(dotted);
    fs::create_symlink(m_home + "/www", dotted + "/a");
    fs::copy_file(Database(), dotted + "/OZProcessor.db");
    const std::string copy = SqliteTool::Query(dotted + "/OZProcessor.db", "SELECT count(*) FROM tblConfig;");

    ASSERT_TRUE(StartCapturing());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs)) << StandardError();
    // Also on another home whose database is a link to this daemon's file, and on the
    // daemon's home given with ".." after a link into it (where a lexical ".." would lead
    // lies a copy of the file, made before the start).
    const std::string linked = m_home + "-linked";
    fs::create_directory(linked);
    fs::create_symlink(Database(), linked + "/OZProcessor.db");
    for (const std::string& home : {m_home, linked, dotted + "/a/.."})
    {
        SCOPED_TRACE(home);
        EXPECT_EQ(RepairScript::Run(home, output), 2) << output;
        EXPECT_NE(output.find("the daemon or another repair is running on " + m_home + " (it holds the lock on " +
                              m_home + "/OZProcessor.lock): stop the daemon, or let the other repair end, first"),
                  std::string::npos)
            << output;
        EXPECT_EQ(FilesNamed(".OZProcessor.db.repair"), 0u) << "the script made a work file";
        EXPECT_EQ(FilesNamed("OZProcessor.db.damaged-"), 1u) << "the script kept a second file aside";
    }
    EXPECT_EQ(SqliteTool::Query(dotted + "/OZProcessor.db", "SELECT count(*) FROM tblConfig;"), copy);
    EXPECT_EQ(std::distance(fs::directory_iterator(dotted), fs::directory_iterator()), 2) << "a file was made";
    fs::remove_all(linked);
    fs::remove_all(dotted);
    StopCleanly();
    EXPECT_EQ(Rows(), repaired);
    EXPECT_EQ(StandardError().find("Cannot"), std::string::npos) << StandardError();
}

namespace
{
// The database in card/ of the home: by a link in the home (true), or by [Database]
// DatabasePath (false).
class RepairBesideTheDaemonTest : public RepairedDatabaseTest, public ::testing::WithParamInterface<bool>
{
};
} // namespace

// The database in card/ of the home (a link to it in the home, or DatabasePath): a start
// while card/'s lock is held (as a repair of card/ holds it) ends at once, naming the
// folder. While the daemon runs, the script refuses with status 2 whichever way it is given
// the file's folder (the home, card/, a link to either), also after the home's lock file
// was moved aside: the file is not replaced, no lock file the script made is left, and the
// daemon stores a setting afterwards and stops with no row unwritten.
TEST_P(RepairBesideTheDaemonTest, NoRepairReplacesTheFileOfARunningDaemonWhateverItIsGiven)
{
    const bool byLink = GetParam();
    fs::copy(cShippedHome, m_home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::string card = m_home + "/card";
    const std::string file = card + "/OZProcessor.db";
    fs::create_directory(card);
    fs::rename(Database(), file);
    if (byLink)
    {
        fs::create_symlink("card/OZProcessor.db", Database());
    }
    else
    {
        const std::string defaults = ReadFile("OZProc/conf/OZ_Config.cfg");
        const std::string line = "DatabasePath=OZProcessor.db\n";
        const size_t at = defaults.find(line);
        ASSERT_NE(at, std::string::npos);
        std::ofstream(m_home + "/OZProc/conf/OZ_Config.cfg", std::ios::binary | std::ios::trunc)
            << defaults.substr(0, at) << "DatabasePath=card/OZProcessor.db\n" << defaults.substr(at + line.size());
    }
    struct stat began{};
    ASSERT_EQ(::stat(file.c_str(), &began), 0);

    {
        // The lock a repair of card/ takes.
        InstanceLock repair;
        ASSERT_EQ(repair.Acquire(card), InstanceLock::Result::Acquired) << repair.Failure();
        ASSERT_TRUE(StartCapturing());
        int status = -1;
        ASSERT_TRUE(WaitForExit(cStartUpTimeoutMs, status));
        EXPECT_EQ(status, 1);
        EXPECT_NE(StandardError().find("OZProcessor: OZProcessor Already Running - Terminating: another process "
                                       "holds the lock on the folder " + card + "\n"),
                  std::string::npos)
            << StandardError();
    }
    fs::remove(card + "/OZProcessor.lock");
    std::remove((m_home + ".stderr").c_str());

    ASSERT_TRUE(StartCapturing());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs)) << StandardError();
    const std::string toHome = m_home + "-to-home";
    const std::string toCard = m_home + "-to-card";
    fs::create_symlink(m_home, toHome);
    fs::create_symlink(card, toCard);
    const std::string lock = m_home + "/OZProcessor.lock";
    struct Case
    {
        const char* name;
        std::string given;
        bool lockMoved;
    };
    const Case cases[] = {
        {"the home", m_home, false},
        {"card/", card, false},
        {"a link to the home", toHome, false},
        {"a link to card/", toCard, false},
        {"the home, its lock file moved aside", m_home, true},
        {"card/, the home's lock file moved aside", card, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.lockMoved)
        {
            ASSERT_EQ(::rename(lock.c_str(), (lock + ".aside").c_str()), 0);
        }
        std::string output;
        EXPECT_EQ(RepairScript::Run(c.given, output), 2) << output;
        // (With DatabasePath, given the home, the repair finds the file the daemon opens.)
        EXPECT_NE(output.find("the daemon or another repair is running on "), std::string::npos) << output;
        struct stat now{};
        EXPECT_EQ(::stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, began.st_ino) << "the file was replaced";
        for (const std::string& folder : {m_home, card})
            for (const auto& entry : fs::directory_iterator(folder))
            {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(name.rfind("OZProcessor.db.damaged-", 0) != 0 && name.rfind(".OZProcessor.db.repair", 0) != 0)
                    << entry.path();
            }
        EXPECT_FALSE(fs::exists(card + "/OZProcessor.lock")) << "the script left a lock file it made";
        if (c.lockMoved)
        {
            EXPECT_FALSE(fs::exists(lock)) << "the script left a lock file it made";
            ASSERT_EQ(::rename((lock + ".aside").c_str(), lock.c_str()), 0);
        }
    }
    fs::remove(toHome);
    fs::remove(toCard);

    int status = -1;
    std::string reply;
    ASSERT_TRUE(RepeatUntil([&] { reply = HttpGet("setstoredlog=42", status); }, [&] { return status == 0; },
                            std::chrono::seconds(30)));
    EXPECT_NE(reply.find("<HTML><BODY>Nautical miles set</BODY>"), std::string::npos) << reply;
    StopCleanly();
    // 42 nautical miles in metres.
    EXPECT_EQ(SqliteTool::Query(file, "SELECT value FROM tblConfig WHERE lower(section) = 'settings' AND "
                                      "lower(key) = 'storedlog';"),
              "77784.000000");
    for (const char* said : {"NOT stored", "not written", "Cannot"})
        EXPECT_EQ(StandardError().find(said), std::string::npos) << StandardError();
}

INSTANTIATE_TEST_SUITE_P(CardFolder, RepairBesideTheDaemonTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "ByALink" : "ByDatabasePath"; });
