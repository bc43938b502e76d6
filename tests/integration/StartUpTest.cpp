// Starts that cannot run end with their reason on standard error and write nothing; a
// configuration table that is busy or written during the start keeps its rows, and a
// damaged configuration file is not written.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/DamagedPage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path cShippedHome = fs::path(OZP_SOURCE_DIR) / "dist/home";
const char* const cStartedLine = "- Start up completed OK -";

// A connection of the test's own that holds the whole database file locked.
class ExclusiveLock
{
public:
    explicit ExclusiveLock(const std::string& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        m_held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ExclusiveLock()
    {
        Release();
        sqlite3_close(m_db);
    }
    bool Held() const { return m_held; }
    void Release()
    {
        if (m_held)
            sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        m_held = false;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

class StartUpTest : public DaemonFixture
{
protected:
    // The shipped home, as run.sh seeds it, in the folder (the fixture's home by default).
    void SeedShippedHome(const std::string& folder)
    {
        fs::create_directories(folder);
        fs::copy(cShippedHome, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    std::string Database() const { return m_home + "/OZProcessor.db"; }

    std::string Stored(const std::string& section, const std::string& key) const
    {
        return SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section = '" + section +
                                                 "' COLLATE NOCASE AND key = '" + key + "' COLLATE NOCASE;");
    }

    // Every row as the table holds it, in id order.
    std::string Table() const
    {
        return SqliteTool::Query(Database(), "SELECT id, section, key, value FROM tblConfig ORDER BY id;");
    }

    // Every path under the folder.
    static std::set<std::string> Files(const std::string& folder)
    {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files.insert(entry.path().string());
        return files;
    }

    // Every path under the fixture's home but those inside the folder.
    std::set<std::string> FilesOutside(const std::string& folder) const
    {
        std::set<std::string> files;
        for (const std::string& path : Files(m_home))
            if (path != folder && path.rfind(folder + "/", 0) != 0)
                files.insert(path);
        return files;
    }

    // Starts a daemon that must refuse to run: its status and what it wrote on
    // standard error.
    int RunRefused(const std::function<bool()>& childSetUp, std::string& errors)
    {
        EXPECT_TRUE(StartCapturing(childSetUp));
        int status = -1;
        EXPECT_TRUE(WaitForExit(cStartUpTimeoutMs, status));
        errors = StandardError();
        return status;
    }

    // The user's settings a start must never write over.
    void AddUserRows()
    {
        ASSERT_TRUE(SqliteTool::Run(Database(),
                                    "INSERT INTO tblConfig (section, key, value) VALUES "
                                    "('Settings', 'Gateway', '10.1.1.1'), "
                                    "('Distribution', 'NetworkConnections', 'nmea-in'), "
                                    "('MFDChannelNames', 'ChannelList', '1,My Speed');"));
    }
};
} // namespace

// HOME that names no usable folder: the start ends at once, says why on standard error
// and writes no file, neither where HOME points nor in the folder it runs in nor at the
// root of the file system.
TEST_F(StartUpTest, AHomeThatCannotBeUsedEndsTheStartBeforeAnyFileIsWritten)
{
    const std::string file = m_home + "/a-file";
    std::ofstream(file) << "x";
    const std::string readOnly = m_home + "/read-only";
    SeedShippedHome(readOnly);
    std::ofstream(readOnly + "/OZProcessor.lock").flush();

    struct Case
    {
        const char* name;
        std::function<bool()> setUp;
        const char* reason;
    };
    const Case cases[] = {
        {"unset", [] { return ::unsetenv("HOME") == 0; }, "HOME is not set"},
        {"empty", [] { return ::setenv("HOME", "", 1) == 0; }, "HOME is empty"},
        {"a file", [&] { return ::setenv("HOME", file.c_str(), 1) == 0; }, "is not a folder"},
        {"missing", [&] { return ::setenv("HOME", (m_home + "/none").c_str(), 1) == 0; },
         "cannot be used: No such file or directory"},
        // A read-only mount, which stops root as well: the lock file is there, and the
        // reason is the home, not another processor.
        {"read-only",
         [&] {
             return ::setenv("HOME", readOnly.c_str(), 1) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
         },
         "cannot be written: Read-only file system"},
    };
    const std::set<std::string> before = Files(m_home);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string errors;
        EXPECT_EQ(RunRefused(c.setUp, errors), 1);
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Already Running"), std::string::npos) << errors;
        EXPECT_EQ(Files(m_home), before);
        EXPECT_FALSE(fs::exists("/www/logs/EventLogs"));
        fs::remove(m_home + ".stderr");
    }
}

// Homes longer than any fixed path buffer: the real database, channel definitions and
// event log are used, and nothing is made beside the home.
TEST_F(StartUpTest, LongHomesUseTheirOwnFiles)
{
    for (const size_t length : {130u, 300u})
    {
        SCOPED_TRACE(length);
        std::string home = m_home + "/";
        while (home.size() < length)
            home += std::string(std::min<size_t>(length - home.size(), 60), 'h') + "/";
        home.pop_back();
        if (home.back() == '/')
            home.pop_back();
        SeedShippedHome(home);
        ASSERT_TRUE(SqliteTool::Run(home + "/OZProcessor.db",
                                    "INSERT INTO tblConfig (section, key, value) VALUES "
                                    "('Settings', 'SerialNumber', 'OZP-LONG-" + std::to_string(length) + "');"));
        const std::set<std::string> outside = FilesOutside(home);

        ASSERT_TRUE(StartCapturing([&] { return ::setenv("HOME", home.c_str(), 1) == 0; }));
        const std::string log = home + "/www/logs/EventLogs";
        auto logText = [&] {
            std::string text;
            if (fs::is_directory(log))
                for (const auto& entry : fs::directory_iterator(log))
                {
                    std::ifstream in(entry.path());
                    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
            return text;
        };
        ASSERT_TRUE(RepeatUntil([] {}, [&] { return logText().find(cStartedLine) != std::string::npos; },
                                std::chrono::seconds(cStartUpTimeoutMs / 1000)))
            << StandardError();
        StopCleanly();
        const std::string text = logText();
        EXPECT_NE(text.find("Starting OZProcessor Serial Number OZP-LONG-" + std::to_string(length)),
                  std::string::npos);
        EXPECT_EQ(text.find("Unable to Locate Channel Definitions File"), std::string::npos);
        EXPECT_EQ(FilesOutside(home), outside);
    }
}

// A second start on a running home says why on standard error and writes nothing into
// the running processor's event log, not even a start banner.
TEST_F(StartUpTest, ASecondStartSaysWhyOnStandardErrorAndLeavesTheLogAlone)
{
    SeedShippedHome(m_home);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs));
    const pid_t first = m_pid;
    const size_t before = EventLogLines().size();

    std::string errors;
    EXPECT_EQ(RunRefused({}, errors), 1);
    m_pid = first;
    EXPECT_NE(errors.find("OZProcessor Already Running - Terminating: another process holds the lock on " + m_home +
                          "/OZProcessor.lock"),
              std::string::npos)
        << errors;
    // The running processor goes on logging; the refused one adds no line of its own.
    EXPECT_FALSE(WaitForLogLine("Starting O+Z Processor", 0, before));
    EXPECT_FALSE(WaitForLogLine("Already Running", 0, before));
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}

// The table held busy by another process while the processor starts: the start waits
// for it and goes on with the rows the table holds, writing over none of them.
TEST_F(StartUpTest, ATableBusyAtTheStartIsWaitedForAndKeepsItsRows)
{
    SeedShippedHome(m_home);
    AddUserRows();
    {
        ExclusiveLock lock(Database());
        ASSERT_TRUE(lock.Held());
        ASSERT_TRUE(StartCapturing());
        // The lock goes once the processor is seen waiting for it.
        ASSERT_TRUE(WaitForLogLine("Database busy: file check retry 1", cStartUpTimeoutMs)) << StandardError();
    }
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs)) << StandardError();
    EXPECT_FALSE(WaitForLogLine("Cannot read SQL Database", 0));
    StopCleanly();
    EXPECT_EQ(Stored("Settings", "Gateway"), "10.1.1.1");
    EXPECT_EQ(Stored("Distribution", "NetworkConnections"), "nmea-in");
    EXPECT_EQ(Stored("MFDChannelNames", "ChannelList"), "1,My Speed");
}

// A table that stays busy through the whole wait: the start ends, says so plainly and
// writes nothing into the table.
TEST_F(StartUpTest, ATableThatStaysBusyEndsTheStartUnwritten)
{
    SeedShippedHome(m_home);
    AddUserRows();
    const std::string table = Table();
    std::string errors;
    {
        ExclusiveLock lock(Database());
        ASSERT_TRUE(lock.Held());
        EXPECT_EQ(RunRefused({}, errors), 1);
    }
    EXPECT_NE(errors.find("Cannot read the configuration database " + Database() +
                          " (Error:5 database is locked): nothing written into it - Terminating"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(WaitForLogLine("Cannot read the configuration database", 0));
    EXPECT_FALSE(WaitForLogLine(cStartedLine, 0));
    EXPECT_EQ(Table(), table);
}

// A configuration table that cannot be opened at all (its folder is missing) ends the start
// as a busy one does: no start on the defaults, which would later be written over it.
TEST_F(StartUpTest, ATableThatCannotBeOpenedEndsTheStart)
{
    SeedFile("OZProc/conf/OZ_Config.cfg",
             "[Connections]\nUseDb=true\n[Database]\nDatabasePath=missing/OZProcessor.db\n");
    std::string errors;
    EXPECT_EQ(RunRefused({}, errors), 1);
    EXPECT_NE(errors.find("Cannot read the configuration database " + m_home +
                          "/missing/OZProcessor.db (the file cannot be opened): nothing written into it - Terminating"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(WaitForLogLine(cStartedLine, 0));
    EXPECT_FALSE(fs::exists(m_home + "/missing"));
}

// Half of the section/key index's root page overwritten: the read of the whole table
// never touches the index, but every write would fail on it, each answered first and
// then lost. The file check ends the start instead, and the file is left as it is. A
// file cut short (SQLite then refuses the check itself) gives the same reason.
TEST_F(StartUpTest, ADamagedDatabaseEndsTheStartUnwritten)
{
    SeedShippedHome(m_home);
    AddUserRows();
    const std::string sound = ReadFile("OZProcessor.db");
    struct Case
    {
        const char* name;
        std::function<bool()> damage;
    };
    const Case cases[] = {
        {"index page overwritten", [&] { return DamageRootPage(Database(), "tblConfigSectionKey", false); }},
        {"cut short", [&] { return ::truncate(Database().c_str(), static_cast<off_t>(sound.size() / 2)) == 0; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(Database(), std::ios::binary | std::ios::trunc) << sound;
        ASSERT_TRUE(c.damage());
        const std::string damaged = ReadFile("OZProcessor.db");
        const size_t before = EventLogLines().size();
        std::string errors;
        EXPECT_EQ(RunRefused({}, errors), 1);
        const std::string line = "Cannot read the configuration database " + Database() + " (the file is damaged: ";
        const size_t at = errors.find(line);
        ASSERT_NE(at, std::string::npos) << errors;
        const std::string rest = errors.substr(at + line.size());
        EXPECT_NE(rest.find("): nothing written into it - Terminating"), std::string::npos) << errors;
        EXPECT_LT(rest.find("): nothing written into it - Terminating"), rest.find('\n')) << "one line: " << errors;
        EXPECT_TRUE(WaitForLogLine(line, 0, before));
        EXPECT_FALSE(WaitForLogLine(cStartedLine, 0));
        EXPECT_TRUE(ReadFile("OZProcessor.db") == damaged) << "the damaged file was written";
        fs::remove(m_home + ".stderr");
    }
}

// A file the daemon can read but not write: SQLite opens it read-only without an error,
// and every setting would be answered and then lost. The start ends as for a damaged
// file, says why, and leaves the file as it was. As root a file's mode is no bar: the
// file is seen through a read-only mount. (Another account's file, which these tests'
// user namespace cannot make, is a case of DatabaseAccessTest.)
TEST_F(StartUpTest, ADatabaseThatCannotBeWrittenEndsTheStartUnwritten)
{
    SeedShippedHome(m_home);
    AddUserRows();
    const std::string table = Table();
    const std::string file = ReadFile("OZProcessor.db");
    const std::string database = Database();
    std::string errors;
    EXPECT_EQ(RunRefused(
                  [&] {
                      return ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             ::mount(database.c_str(), database.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                             ::mount(nullptr, database.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                     nullptr) == 0;
                  },
                  errors),
              1);
    const std::string line = "Cannot write the configuration database " + database +
                             " (the file cannot be written: Read-only file system): nothing written into it - "
                             "Terminating";
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_TRUE(WaitForLogLine(line, 0));
    EXPECT_FALSE(WaitForLogLine(cStartedLine, 0));
    EXPECT_TRUE(ReadFile("OZProcessor.db") == file) << "the file was written";
    EXPECT_FALSE(fs::exists(database + "-journal"));
    EXPECT_EQ(Table(), table);
}

// The README's example applied with sqlite3 as soon as the start is complete: the
// start's own conversion of the (absent) connection list does not land over it, and
// the next start opens the connections.
TEST_F(StartUpTest, SettingsWrittenRightAfterTheStartSurviveIt)
{
    SeedShippedHome(m_home);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs));
    std::ifstream example(std::string(OZP_SOURCE_DIR) + "/dist/examples/lan_nmea0183.sql");
    const std::string sql((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(SqliteTool::Run(Database(), sql));
    // The stop writes whatever the start queued.
    StopCleanly();
    EXPECT_EQ(Stored("Distribution", "NetworkConnections"), "nmea-in,nmea-out,nmea-tcp");

    const size_t before = EventLogLines().size();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:10110", cStartUpTimeoutMs, before));
    StopCleanly();
}

// A table that holds no display names has the whole configuration written into it by the
// start: a row another program writes in the first seconds (sqlite3, or the web front end,
// which writes the row and then asks for a reload) is kept, whatever the start read for
// it. The table refuses every write until the changes are made, so the start's writes are
// all still queued when they land.
TEST_F(StartUpTest, RowsChangedRightAfterTheReadKeepTheirChange)
{
    SeedShippedHome(m_home);
    SeedFile("OZProc/conf/OZ_Config.cfg",
             ReadFile("OZProc/conf/OZ_Config.cfg") + "\n[Damping]\n0x1300;0x0f00=2\n");
    ASSERT_TRUE(SqliteTool::Run(Database(),
                                "INSERT INTO tblConfig (section, key, value) VALUES "
                                "('Damping', '0x1200;0x0f00', '3'), ('Damping', '0x1400;0x0f00', '4'), "
                                "('HeadingSource1', 'uniqueid', '11');"
                                "CREATE TRIGGER hold_insert BEFORE INSERT ON tblConfig "
                                "BEGIN SELECT RAISE(ABORT, 'held'); END;"
                                "CREATE TRIGGER hold_update BEFORE UPDATE ON tblConfig "
                                "BEGIN SELECT RAISE(ABORT, 'held'); END;"));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs));
    ASSERT_TRUE(SqliteTool::Run(Database(), "BEGIN; DROP TRIGGER hold_insert; DROP TRIGGER hold_update;"
                                            "UPDATE tblConfig SET value = '7' WHERE key = '0x1200;0x0f00';"
                                            "DELETE FROM tblConfig WHERE key = '0x1400;0x0f00';"
                                            "UPDATE tblConfig SET value = '12' WHERE section = 'HeadingSource1';"
                                            "INSERT INTO tblConfig (section, key, value) "
                                            "VALUES ('Damping', '0x1300;0x0f00', '9'); COMMIT;"));
    int status = 0;
    EXPECT_NE(HttpGet("databaseupdated=Damping", status).find("<BODY>Ok</BODY>"), std::string::npos);
    // The stop writes whatever the start queued.
    StopCleanly();

    struct Row
    {
        const char* what;
        const char* section;
        const char* key;
        const char* kept;
    };
    for (const Row& row : {Row{"a changed value", "Damping", "0x1200;0x0f00", "7"},
                           Row{"a deleted row", "Damping", "0x1400;0x0f00", ""},
                           Row{"a changed id", "HeadingSource1", "uniqueid", "12"},
                           Row{"a row added", "Damping", "0x1300;0x0f00", "9"},
                           Row{"a default nobody wrote", "WebSocket", "Port", "8080"}})
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Stored(row.section, row.key), row.kept);
    }
}
