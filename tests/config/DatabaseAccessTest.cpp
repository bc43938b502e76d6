#include "DatabaseFixture.h"
#include "config/ConfigStopReport.h"
#include "core/StringUtils.h"
#include "support/ConfigTestHome.h"
#include "support/DamagedPage.h"
#include "support/EventLogWatch.h"
#include "support/InChild.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// SQL functions a trigger of the table can call in every connection this process opens
// while the object lives: ozp_io_error() fails its statement with SQLITE_IOERR, as a
// failing card does (SQLite rolls the transaction back), ozp_slow_io_error(ms) does so
// after that many milliseconds, as a slow failing card does, ozp_sleep(ms) holds its
// statement that many milliseconds and lets it go on, as a slow card does, and ozp_gate()
// holds its statement until Open.
class TestFunctions
{
public:
    TestFunctions()
    {
        s_gate = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&Register));
    }
    ~TestFunctions()
    {
        Open();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&Register));
        s_gate = nullptr;
    }
    TestFunctions(const TestFunctions&) = delete;
    TestFunctions& operator=(const TestFunctions&) = delete;

    // A statement waits at the gate (thirty seconds at most).
    bool Entered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    static int Register(sqlite3* database, char**, const sqlite3_api_routines*)
    {
        sqlite3_create_function(database, "ozp_io_error", 0, SQLITE_UTF8, nullptr, &IoError, nullptr, nullptr);
        sqlite3_create_function(database, "ozp_gate", 0, SQLITE_UTF8, nullptr, &Gate, nullptr, nullptr);
        sqlite3_create_function(database, "ozp_slow_io_error", 1, SQLITE_UTF8, nullptr, &SlowIoError, nullptr, nullptr);
        sqlite3_create_function(database, "ozp_sleep", 1, SQLITE_UTF8, nullptr, &Sleep, nullptr, nullptr);
        return SQLITE_OK;
    }
    static void IoError(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_error_code(context, SQLITE_IOERR); }
    static void Sleep(sqlite3_context* context, int, sqlite3_value** values)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(values[0])));
        sqlite3_result_null(context);
    }
    static void SlowIoError(sqlite3_context* context, int count, sqlite3_value** values)
    {
        Sleep(context, count, values);
        IoError(context, count, values);
    }
    static void Gate(sqlite3_context* context, int, sqlite3_value**)
    {
        TestFunctions& gate = *s_gate;
        std::unique_lock<std::mutex> lock(gate.m_mutex);
        gate.m_entered = true;
        gate.m_changed.notify_all();
        gate.m_changed.wait(lock, [&gate] { return gate.m_open; });
        sqlite3_result_null(context);
    }

    static TestFunctions* s_gate;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};
TestFunctions* TestFunctions::s_gate = nullptr;

// The write check's finding as the lines a test writes name it.
const char* Named(DatabaseAccess::WriteCheck check)
{
    switch (check)
    {
    case DatabaseAccess::WriteCheck::Takes:
        return "takes";
    case DatabaseAccess::WriteCheck::Busy:
        return "busy";
    case DatabaseAccess::WriteCheck::NoSpace:
        return "no space";
    case DatabaseAccess::WriteCheck::Fails:
        return "fails";
    }
    return "?";
}

class DatabaseAccessTest : public DatabaseFixture
{
protected:
    // A store of its own on the test's file, to see what a fresh start reads.
    void UseTheFile(ConfigManagerImplementation& config) const
    {
        config.InsertValue("Connections", "UseDb", "true");
        config.InsertValue("Database", "DatabasePath", m_fileName);
    }


    // Waits (ten seconds at most) for the line in the event log: a drain under way that
    // waits on a busy table, say.
    static bool WaitForLine(EventLogWatch& log, const std::string& line)
    {
        for (int i = 0; i < 1000 && !log.Contains(line); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return log.Contains(line);
    }

    // Drains the whole queue: each drain gives up after a few seconds, and a queue of tens of
    // thousands of rows takes longer on a slow machine. False when rows are still queued.
    static bool DrainAll(DatabaseAccessImplementation& database)
    {
        for (int i = 0; i < 20 && !database.DrainQueue(); ++i)
        {
        }
        return database.QueuedUpdateCount() == 0;
    }

    // A private mount of a small file system at the folder, for this process only.
    static bool MountPrivate(const std::string& folder, const std::string& options)
    {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
};
} // namespace

TEST_F(DatabaseAccessTest, FreshFileGetsTheConfigurationTable)
{
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        EXPECT_TRUE(database.ReadConfigurationData());
        EXPECT_TRUE(database.UpdateSectionAndKey("Settings", "SerialNumber", "OZP-1234"));
    }
    EXPECT_TRUE(log.Contains("Created configuration table tblConfig"));
    RawDatabase raw(Path());
    EXPECT_EQ(raw.Columns(), (std::vector<std::string>{"id", "section", "key", "value"}));
    EXPECT_EQ(ReadBack("settings", "serialnumber"), "OZP-1234");
    // The statement is the one restore runs: 204 characters on one line.
    EXPECT_EQ(std::string(DatabaseAccessImplementation::cCreateConfigTableSql).size(), 204u);
}

TEST_F(DatabaseAccessTest, TextsAreStoredByteForByte)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Quote", "O'Brien's \"boat\""},
        {"Injection", "x'); DROP TABLE tblConfig; --"},
        {"Percent", "100%"},
        {"Blanks", "  padded value \t"},
        {"Lines", "first\nsecond\r\n"},
        {"Utf8", "Temp \xC2\xB0" "C &deg;"},
        {"Empty", ""},
    };
    {
        DatabaseAccessImplementation database(m_config);
        for (const auto& c : cases)
        {
            // Hostile text in every position: section, key and value.
            EXPECT_TRUE(database.UpdateSectionAndKey("Sec'tion", c.first + "'", c.second)) << c.first;
            database.QueueDatabaseUpdate("Queued", c.first, c.second);
        }
        EXPECT_TRUE(database.ProcessQueue());
        for (const auto& c : cases)
        {
            std::string value = "unset";
            EXPECT_EQ(database.ReadSectionAndKey("sec'tion", c.first + "'", value), 1) << c.first;
            EXPECT_EQ(value, c.second) << c.first;
        }
    }
    ConfigManagerImplementation fresh;
    UseTheFile(fresh);
    DatabaseAccessImplementation database(fresh);
    ASSERT_TRUE(database.ReadConfigurationData());
    for (const auto& c : cases)
    {
        EXPECT_EQ(fresh.GetStringValue("Sec'tion", c.first + "'"), c.second) << c.first;
        EXPECT_EQ(fresh.GetStringValue("Queued", c.first), c.second) << c.first;
        EXPECT_TRUE(fresh.HasKey("Queued", c.first)) << c.first;
    }
}

TEST_F(DatabaseAccessTest, NamesMatchExactlyAndCaseBlind)
{
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.UpdateSectionAndKey("Wild", "a_c", "underscore"));
    ASSERT_TRUE(database.UpdateSectionAndKey("Wild", "abc", "plain"));
    ASSERT_TRUE(database.UpdateSectionAndKey("Wild", "a%", "percent"));
    ASSERT_TRUE(database.UpdateSectionAndKey("Wildcard", "abc", "other section"));

    // '_' and '%' are ordinary characters: each write and delete touches one row.
    ASSERT_TRUE(database.UpdateSectionAndKey("WILD", "A_C", "changed"));
    ASSERT_TRUE(database.DeleteSectionAndKey("wild", "a%"));
    ASSERT_TRUE(database.DeleteSection("Wild%"));
    std::string value;
    EXPECT_EQ(database.ReadSectionAndKey("wild", "ABC", value), 1);
    EXPECT_EQ(value, "plain");
    EXPECT_EQ(database.ReadSectionAndKey("wild", "a_c", value), 1);
    EXPECT_EQ(value, "changed");
    EXPECT_EQ(database.ReadSectionAndKey("wild", "a%", value), 0);
    EXPECT_EQ(database.ReadSectionAndKey("wild", "a_", value), 0);

    // A key written again in other letter case keeps its row and id; the stored
    // names follow the last writer.
    RawDatabase raw(Path());
    auto before = raw.Rows();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0], (std::vector<std::string>{before[0][0], "WILD", "A_C", "changed"}));

    ASSERT_TRUE(database.DeleteSection("WILD"));
    auto after = raw.Rows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0][1], "Wildcard");
}

TEST_F(DatabaseAccessTest, DuplicateRowsAndNullValues)
{
    // A table as an outside editor may leave it: no NOT NULL constraints, duplicates.
    CreateTable("CREATE TABLE tblConfig (id INTEGER PRIMARY KEY AUTOINCREMENT, section TEXT, key TEXT, value TEXT);");
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES "
                             "('Dup', 'Key', 'first'), ('Dup', 'Key', 'second'), "
                             "('Null', 'Value', NULL), (NULL, 'k', 'v'), ('Empty', 'Value', '');"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    EXPECT_FALSE(m_config.HasKey("Null", "Value"));
    EXPECT_TRUE(m_config.HasKey("Empty", "Value"));
    EXPECT_EQ(m_config.GetStringValue("Empty", "Value"), "");

    // Of duplicates the row of highest id is read; a write replaces both, each keeping its id.
    EXPECT_EQ(m_config.GetStringValue("Dup", "Key"), "second");
    ASSERT_TRUE(database.UpdateSectionAndKey("dup", "key", "new"));
    RawDatabase raw(Path());
    auto rows = raw.Rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "dup", "key", "new"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "dup", "key", "new"}));
}

// A section and key with more than one row (a row brought back by hand beside one that
// still exists, names in another letter case): whichever way the processor writes it,
// every row takes the value, so that the next start reads the value written, not an
// older row's. The rows keep their ids; a key without a row gets one.
TEST_F(DatabaseAccessTest, AWriteReachesEveryRowOfItsSectionAndKey)
{
    using Write = std::function<void(DatabaseAccessImplementation&, const std::string&)>;
    struct Case
    {
        const char* name;
        Write write;
    };
    const Case cases[] = {
        {"at once",
         [](DatabaseAccessImplementation& database, const std::string& value) {
             EXPECT_TRUE(database.UpdateSectionAndKey("Settings", "StoredLog", value));
         }},
        {"queued",
         [](DatabaseAccessImplementation& database, const std::string& value) {
             database.QueueDatabaseUpdate("Settings", "StoredLog", value);
             EXPECT_TRUE(database.ProcessQueue());
         }},
        {"queued by a command",
         [](DatabaseAccessImplementation& database, const std::string& value) {
             database.QueueDatabaseUpdate("Settings", "StoredLog", value);
             std::string failure;
             EXPECT_EQ(database.StoreRow("settings", "storedlog", failure), DatabaseAccess::RowStore::Stored);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES "
                                 "('Settings', 'StoredLog', '1000'), ('Other', 'Key', 'x'), "
                                 "('settings', 'STOREDLOG', '2000'), ('SETTINGS', 'storedlog', '2500');"));
        }
        ConfigManagerImplementation config;
        UseTheFile(config);
        DatabaseAccessImplementation database(config);
        ASSERT_TRUE(database.ReadConfigurationData());
        EXPECT_EQ(config.GetStringValue("Settings", "StoredLog"), "2500");
        c.write(database, "3000");
        std::string value;
        EXPECT_EQ(database.ReadSectionAndKey("SETTINGS", "storedlog", value), 3);
        EXPECT_EQ(value, "3000");
        EXPECT_EQ(ReadBack("Settings", "StoredLog"), "3000");
        const auto rows = RawDatabase(Path()).Rows();
        ASSERT_EQ(rows.size(), 4u);
        for (const size_t row : {0, 2, 3})
            EXPECT_EQ(rows[row], (std::vector<std::string>{std::to_string(row + 1), "Settings", "StoredLog", "3000"}));
        EXPECT_EQ(rows[1][3], "x");
        c.write(database, "3100");
        EXPECT_EQ(ReadBack("Settings", "StoredLog"), "3100");
    }
}

// A torn write can leave a row out of the section/key index while every page reads
// well: SQLite's quick check passes such a file, and a write, which finds its rows
// through the index, would miss the row that the next start reads. The start's check
// finds it and keeps the file from use.
TEST_F(DatabaseAccessTest, ARowMissingFromTheIndexIsDamage)
{
    Seed({{"Settings", "StoredLog", "1000"}, {"Settings", "TripLog", "5"}});
    const std::string index = "CREATE INDEX tblConfigSectionKey ON tblConfig (section COLLATE NOCASE, key "
                              "COLLATE NOCASE)";
    const auto defineIndex = [&](const std::string& sql) {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '" + sql +
                             "' WHERE name = 'tblConfigSectionKey';"));
    };
    // The index made partial for one insert: the row it leaves out is then missing from it.
    defineIndex(index + " WHERE id < 3");
    ASSERT_TRUE(RawDatabase(Path()).Exec("INSERT INTO tblConfig (section, key, value) VALUES ('Settings', "
                                         "'StoredLog', '3000');"));
    defineIndex(index);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        std::string quick;
        sqlite3_exec(
            db, "PRAGMA quick_check;",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0];
                return 0;
            },
            &quick, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(quick, "ok") << "the quick check passes the file";
    }
    const std::string before = ConfigTestHome::ReadFile(Path());

    ConfigManagerImplementation config;
    UseTheFile(config);
    DatabaseAccessImplementation database(config);
    EXPECT_FALSE(database.ReadConfigurationData());
    EXPECT_EQ(database.ReadFailure(), "the file is damaged: row 3 missing from index tblConfigSectionKey, and 1 "
                                      "more problems");
    EXPECT_FALSE(database.UpdateSectionAndKey("Settings", "StoredLog", "4000"));
    EXPECT_TRUE(ConfigTestHome::ReadFile(Path()) == before) << "the damaged file was written";
}

// A failed update stays queued and is tried again; it holds back no other row, only the
// later updates of its own row (a delete refused, then a new value: the value waits, or
// the delete written after it would take it away).
TEST_F(DatabaseAccessTest, QueueKeepsOrderAndAFailedUpdateHoldsBackOnlyItsOwnRow)
{
    CreateTable();
    AddRefusingTrigger();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('R', 'kept', 'old');"));
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER keep BEFORE DELETE ON tblConfig WHEN OLD.key = 'kept' "
                             "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    database.QueueDatabaseUpdate("Q", "first", "1");
    database.QueueDatabaseUpdate("Q", "bad", "2");
    database.QueueDatabaseUpdate("Q", "bad", "3");
    database.QueueKeyDelete("R", "kept");
    database.QueueDatabaseUpdate("R", "kept", "new");
    database.QueueDatabaseUpdate("Q", "last", "4");

    // The key queued twice is one update, with the newest value.
    EXPECT_FALSE(database.ProcessQueue());
    EXPECT_EQ(database.QueuedUpdateCount(), 3u);
    EXPECT_FALSE(database.ProcessQueue());
    EXPECT_EQ(database.QueuedUpdateCount(), 3u);
    EXPECT_EQ(ReadBack("Q", "last"), "4");
    EXPECT_EQ(ReadBack("R", "kept"), "old");

    DropRefusingTrigger();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("DROP TRIGGER keep;"));
    }
    EXPECT_TRUE(database.ProcessQueue());
    EXPECT_EQ(database.QueuedUpdateCount(), 0u);
    RawDatabase raw(Path());
    auto rows = raw.Rows();
    ASSERT_EQ(rows.size(), 4u);
    // Written in queue order, the failed ones once they could be; the key queued twice
    // holds its last value, the row deleted and set again its new one.
    EXPECT_EQ(rows[0][2], "first");
    EXPECT_EQ(rows[1][2], "last");
    EXPECT_EQ(rows[2][2], "bad");
    EXPECT_EQ(rows[2][3], "3");
    EXPECT_EQ(rows[3][2], "kept");
    EXPECT_EQ(rows[3][3], "new");
}

// Updates of a key already queued take its place (case-blind, as the rows match); the
// queue holds a bounded number of keys and refuses a further one with one line, while
// the keys it holds still take their newest values.
TEST_F(DatabaseAccessTest, QueueMergesUpdatesOfAKeyAndIsBounded)
{
    CreateTable();
    DatabaseAccessImplementation database(m_config);
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    for (int i = 0; i < 1000; ++i)
        database.QueueDatabaseUpdate(i % 2 ? "Flood" : "FLOOD", i % 3 ? "Key" : "key", std::to_string(i));
    EXPECT_EQ(database.QueuedUpdateCount(), 1u);

    const size_t bound = DatabaseAccessImplementation::cMaxQueuedUpdates;
    for (size_t i = 1; i < bound + 100; ++i)
        database.QueueDatabaseUpdate("Many", "k" + std::to_string(i), "v");
    EXPECT_EQ(database.QueuedUpdateCount(), bound);
    EXPECT_EQ(log.Count("Configuration write queue full (10000 updates): update of Many/k10000 dropped"), 1);
    database.QueueDatabaseUpdate("flood", "KEY", "newest");

    // Pass by pass (the stop's drain gives up after a few seconds on a loaded machine).
    for (int pass = 0; pass <= 20 && !database.ProcessQueue(); ++pass)
    {
    }
    EXPECT_EQ(database.QueuedUpdateCount(), 0u);
    auto rows = RawDatabase(Path()).Rows();
    ASSERT_EQ(rows.size(), bound);
    // The row keeps the texts of its first update as they were given.
    EXPECT_EQ(rows[0][1], "FLOOD");
    EXPECT_EQ(rows[0][2], "key");
    EXPECT_EQ(rows[0][3], "newest");
    EXPECT_EQ(ReadBack("Many", "k9999"), "v");
    EXPECT_EQ(ReadBack("Many", "k10000"), "");
}

// A delete, at once or queued, is never undone by an update queued before it; a queued
// delete is written in its turn, before the updates queued after it.
TEST_F(DatabaseAccessTest, DeletesAreNotUndoneByQueuedUpdates)
{
    Seed({{"Gone", "a", "1"}, {"Key", "gone", "1"}, {"Key", "kept", "1"}, {"Later", "a", "1"}, {"Later", "b", "1"}});
    DatabaseAccessImplementation database(m_config);
    database.QueueDatabaseUpdate("Gone", "b", "2");
    database.QueueDatabaseUpdate("Key", "GONE", "2");
    ASSERT_TRUE(database.DeleteSection("gone"));
    ASSERT_TRUE(database.DeleteSectionAndKey("key", "gone"));

    database.QueueDatabaseUpdate("Later", "a", "2");
    database.QueueSectionDelete("Later");
    database.QueueDatabaseUpdate("Later", "c", "3");
    database.QueueKeyDelete("Key", "kept");
    database.QueueDatabaseUpdate("Key", "kept", "again");
    EXPECT_EQ(RawDatabase(Path()).Rows().size(), 3u) << "queued deletes wait for the drain";

    EXPECT_TRUE(database.DrainQueue());
    const auto stored = Stored();
    EXPECT_EQ(stored.count("gone"), 0u);
    EXPECT_EQ(stored.at("key"), (std::map<std::string, std::string>{{"kept", "again"}}));
    EXPECT_EQ(stored.at("later"), (std::map<std::string, std::string>{{"c", "3"}}));
}

TEST_F(DatabaseAccessTest, FailedWritesAreReportedAtTheFifthInARow)
{
    CreateTable();
    AddRefusingTrigger();
    DatabaseAccessImplementation database(m_config);
    const std::string line = "UpdateSectionAndKey: Sql insert Failed Error: 19 refused";
    EventLogWatch log;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(database.UpdateSectionAndKey("S", "bad", "v"));
    EXPECT_EQ(log.Count(line), 0);
    EXPECT_FALSE(database.UpdateSectionAndKey("S", "bad", "v"));
    EXPECT_EQ(log.Count(line), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(database.UpdateSectionAndKey("S", "bad", "v"));
    EXPECT_EQ(log.Count(line), 1) << "nothing more until a write succeeds";

    // A success resets the count; deletes share it.
    EXPECT_TRUE(database.UpdateSectionAndKey("S", "good", "v"));
    EventLogger::LogEvent("marker between two equal lines");
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(database.UpdateSectionAndKey("S", "bad", "v"));
    EXPECT_EQ(log.Count(line), 2);
}

TEST_F(DatabaseAccessTest, DeletesShareTheFailureCount)
{
    CreateTable();
    AddRefusingTrigger();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('S', 'keep', 'v');"));
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER keep BEFORE DELETE ON tblConfig WHEN OLD.key = 'keep' "
                             "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    }
    DatabaseAccessImplementation database(m_config);
    EventLogWatch log;
    // Four failed inserts, then a failed delete: the fifth in a row is reported, once,
    // with the delete's own text.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(database.UpdateSectionAndKey("S", "bad", "v"));
    EXPECT_FALSE(database.DeleteSectionAndKey("S", "keep"));
    EXPECT_EQ(log.Count("Sql delete Failed Error: 19 kept"), 1);
    EXPECT_FALSE(log.Contains("Sql insert Failed"));
    EXPECT_FALSE(database.DeleteSection("S"));
    EXPECT_EQ(log.Count("Sql delete Failed Error: 19 kept"), 1);

    // A delete that succeeds (a key that is not there) resets the count.
    EXPECT_TRUE(database.DeleteSectionAndKey("S", "absent"));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(database.DeleteSectionAndKey("S", "keep"));
    EXPECT_EQ(log.Count("Sql delete Failed Error: 19 kept"), 1);
    EXPECT_FALSE(database.UpdateSectionAndKey("S", "bad", "v"));
    EXPECT_EQ(log.Count("UpdateSectionAndKey: Sql insert Failed Error: 19 refused"), 1);
}

TEST_F(DatabaseAccessTest, APassWritesABoundedRunOfRowsFromTheHead)
{
    CreateTable();
    DatabaseAccessImplementation database(m_config);
    const size_t queued = DatabaseAccessImplementation::cRowsPerPass + 3;
    for (size_t i = 0; i < queued; ++i)
        database.QueueDatabaseUpdate("Pass", "k" + std::to_string(i), std::to_string(i));

    EXPECT_FALSE(database.ProcessQueue());
    EXPECT_EQ(database.QueuedUpdateCount(), 3u);
    EXPECT_EQ(RawDatabase(Path()).Rows().size(), DatabaseAccessImplementation::cRowsPerPass);

    EXPECT_TRUE(database.ProcessQueue());
    auto rows = RawDatabase(Path()).Rows();
    ASSERT_EQ(rows.size(), queued);
    EXPECT_EQ(rows.back()[3], std::to_string(queued - 1));
}

TEST_F(DatabaseAccessTest, BusyDatabaseIsWaitedOutBoundedAndQueueingNeverWaits)
{
    CreateTable();
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    database.QueueDatabaseUpdate("Busy", "one", "1");

    EventLogWatch log;
    RawDatabase other(Path());
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));

    auto drain = std::async(std::launch::async, [&] { return database.ProcessQueue(); });
    // While the drain waits on the lock, a publisher can still queue at once.
    ASSERT_TRUE(WaitForLine(log, "Database busy: write retry 1")) << log.NewText();
    auto publish = std::async(std::launch::async, [&] { database.QueueDatabaseUpdate("Busy", "two", "2"); });
    EXPECT_EQ(publish.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    // The drain gives up after its bounded retries instead of spinning.
    ASSERT_EQ(drain.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(drain.get());
    EXPECT_TRUE(log.Contains("Database busy: write retry 1"));
    EXPECT_TRUE(log.Contains("Database busy: write abandoned after 3 retries"));
    EXPECT_FALSE(database.ReadConfigurationData());

    ASSERT_TRUE(other.Exec("COMMIT;"));
    EXPECT_TRUE(database.ProcessQueue());
    auto rows = other.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "one");
    EXPECT_EQ(rows[1][2], "two");
}

TEST_F(DatabaseAccessTest, TableIsCreatedOnceAFileBusyAtOpenIsFree)
{
    RawDatabase other(Path());
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
    DatabaseAccessImplementation database(m_config);
    EXPECT_FALSE(database.ReadConfigurationData());
    ASSERT_TRUE(other.Exec("COMMIT;"));
    EventLogWatch log;
    EXPECT_TRUE(database.ReadConfigurationData());
    EXPECT_TRUE(log.Contains("Created configuration table tblConfig"));
    EXPECT_TRUE(database.UpdateSectionAndKey("S", "k", "v"));
}

TEST_F(DatabaseAccessTest, StopDrainsTheQueueAndEndsWhenItCannotProgress)
{
    CreateTable();
    {
        DatabaseAccessImplementation database(m_config);
        database.QueueDatabaseUpdate("Stop", "a", "1");
        database.QueueDatabaseUpdate("Stop", "b", "2");
    }
    EXPECT_EQ(ReadBack("stop", "b"), "2");

    AddRefusingTrigger();
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        database.QueueDatabaseUpdate("Stop", "c", "3");
        database.QueueDatabaseUpdate("Stop", "bad", "4");
        database.QueueDatabaseUpdate("Stop", "d", "5");
    }
    // The row that cannot be written keeps no other from the file.
    EXPECT_TRUE(log.Contains("Configuration database closed with 1 queued updates not written (set them again): "
                             "[Stop] bad"))
        << log.NewText();
    EXPECT_EQ(ReadBack("stop", "c"), "3");
    EXPECT_EQ(ReadBack("stop", "d"), "5");
}

TEST_F(DatabaseAccessTest, WithoutTheDatabaseNothingIsQueued)
{
    m_config.InsertValue("Connections", "UseDb", "false");
    EventLogWatch log;
    DatabaseAccessImplementation database(m_config);
    EXPECT_FALSE(database.ReadConfigurationData());
    EXPECT_TRUE(log.Contains("Error: Database is not configured to be used"));
    database.QueueDatabaseUpdate("S", "k", "v");
    EXPECT_EQ(database.QueuedUpdateCount(), 0u);
    EXPECT_TRUE(database.ProcessQueue());
    EXPECT_FALSE(database.UpdateSectionAndKey("S", "k", "v"));
    EXPECT_FALSE(database.DeleteSection("S"));
    struct stat info;
    EXPECT_NE(::stat(Path().c_str(), &info), 0) << "no file is created";
}

TEST_F(DatabaseAccessTest, UnopenableFileFailsCleanly)
{
    UseFile("no/such/folder/OZProcessor.db");
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        EXPECT_FALSE(database.ReadConfigurationData());
        EXPECT_TRUE(log.Contains("Error: Cannot open SQL Database: Error:14"));
        EXPECT_FALSE(database.ReadConfigurationData());
        EXPECT_FALSE(database.UpdateSectionAndKey("S", "k", "v"));
        database.QueueDatabaseUpdate("S", "k", "v");
        EXPECT_FALSE(database.ProcessQueue());
        EXPECT_EQ(database.QueuedUpdateCount(), 1u);
    }
    EXPECT_EQ(log.Count("Cannot open SQL Database"), 1) << "the open is tried once";
    EXPECT_TRUE(log.Contains("Configuration database closed with 1 queued updates not written"));
}

// The file is checked before anything is written into it. A damaged page, even one of
// the section/key index that the read of the whole table never touches, keeps the file
// from use: the read fails with the check's finding and every write fails at once,
// instead of being answered and lost later. The file stays byte for byte as it was.
TEST_F(DatabaseAccessTest, ADamagedFileIsReadAndWrittenByNothing)
{
    struct Case
    {
        const char* object;
        bool secondHalf;
        const char* finding;
    };
    const Case cases[] = {
        {"tblConfigSectionKey", false, "btreeInitPage() returns error code 11"},
        {"tblConfigSectionKey", true, "Extends off end of page, and "},
        {"tblConfig", true, "On tree page 2 cell "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.object) + (c.secondHalf ? " second half" : " first half"));
        std::remove(Path().c_str());
        std::vector<Row> rows;
        for (int i = 0; i < 20; ++i)
            rows.push_back({"Section" + std::to_string(i % 4), "Key" + std::to_string(i), std::to_string(i * 7)});
        Seed(rows);
        ASSERT_TRUE(DamageRootPage(Path(), c.object, c.secondHalf));
        const std::string damaged = ConfigTestHome::ReadFile(Path());

        EventLogWatch log;
        {
            ConfigManagerImplementation config;
            UseTheFile(config);
            DatabaseAccessImplementation database(config);
            EXPECT_FALSE(database.ReadConfigurationData());
            const std::string failure = database.ReadFailure();
            EXPECT_EQ(failure.rfind("the file is damaged: ", 0), 0u) << failure;
            EXPECT_NE(failure.find(c.finding), std::string::npos) << failure;
            EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
            EXPECT_FALSE(config.HasKey("Section1", "Key1")) << "nothing is read from a damaged file";
            EXPECT_TRUE(log.Contains("Configuration database " + Path() + " cannot be used (" + failure +
                                     "): nothing is written into it"))
                << log.NewText();

            EXPECT_FALSE(database.UpdateSectionAndKey("Settings", "StoredLog", "1234"));
            EXPECT_FALSE(database.DeleteSectionAndKey("Section1", "Key1"));
            EXPECT_FALSE(database.ReplaceSection("Section2", {{"k", "v"}}));
            EXPECT_FALSE(database.ExecuteSQL("DELETE FROM tblConfig;"));
            database.QueueDatabaseUpdate("Settings", "StoredLog", "1234");
            EXPECT_FALSE(database.ProcessQueue());
            EXPECT_EQ(database.QueuedUpdateCount(), 1u);
            std::string value;
            EXPECT_EQ(database.ReadSectionAndKey("Section1", "Key1", value), 0);
            EXPECT_FALSE(database.ReadConfigurationData());
            EXPECT_EQ(database.ReadFailure(), failure);
        }
        EXPECT_TRUE(log.Contains("Configuration database closed with 1 queued updates not written"));
        EXPECT_EQ(log.Count("cannot be used ("), 1) << "the file is checked once";
        EXPECT_TRUE(ConfigTestHome::ReadFile(Path()) == damaged) << "the damaged file was written";
    }
}

// A sound file passes the check untouched, its rows read and its writes taken.
TEST_F(DatabaseAccessTest, ASoundFilePassesTheCheckUntouched)
{
    Seed({{"Settings", "StoredLog", "77"}, {"Section", "Key", "v"}});
    const std::string sound = ConfigTestHome::ReadFile(Path());
    EventLogWatch log;
    ConfigManagerImplementation config;
    UseTheFile(config);
    DatabaseAccessImplementation database(config);
    ASSERT_TRUE(database.ReadConfigurationData());
    EXPECT_EQ(config.GetStringValue("Settings", "StoredLog"), "77");
    EXPECT_TRUE(ConfigTestHome::ReadFile(Path()) == sound) << "the check or the read wrote into the file";
    EXPECT_FALSE(log.Contains("cannot be used"));
    EXPECT_TRUE(database.UpdateSectionAndKey("Settings", "StoredLog", "1234"));
    EXPECT_EQ(ReadBack("Settings", "StoredLog"), "1234");
}

// A file cut short (a copy or a write that never ended) is damaged as an overwritten page
// is: SQLite fails the check itself, and the reason says so in the same words.
TEST_F(DatabaseAccessTest, AFileCutShortIsDamaged)
{
    CreateTable();
    {
        RawDatabase raw(Path());
        std::string sql = "BEGIN;";
        for (int i = 0; i < 200; ++i)
            sql += "INSERT INTO tblConfig (section, key, value) VALUES ('Section" + std::to_string(i % 4) + "', 'Key" +
                   std::to_string(i) + "', '" + std::string(40, 'v') + "');";
        ASSERT_TRUE(raw.Exec(sql + "COMMIT;"));
    }
    const std::string whole = ConfigTestHome::ReadFile(Path());
    ASSERT_GT(whole.size(), 4u * 4096u);
    // Within the first page, at a page boundary, within a page, and the last page cut.
    for (const size_t length : {size_t{100}, size_t{4096}, size_t{6000}, whole.size() - 1000})
    {
        SCOPED_TRACE(length);
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << whole.substr(0, length);
        EventLogWatch log;
        ConfigManagerImplementation config;
        UseTheFile(config);
        {
            DatabaseAccessImplementation database(config);
            EXPECT_FALSE(database.ReadConfigurationData());
            EXPECT_EQ(database.ReadFailure().rfind("the file is damaged: ", 0), 0u) << database.ReadFailure();
            EXPECT_FALSE(database.WriteRefused());
            EXPECT_FALSE(database.UpdateSectionAndKey("Settings", "StoredLog", "1234"));
        }
        EXPECT_EQ(ConfigTestHome::ReadFile(Path()).size(), length) << "the file cut short was written";
    }
}

// A file the process may not write: SQLite opens it read-only without an error, and the
// quick check only reads. The check finds it and keeps the file from use, so that no
// setting is answered and then lost; the file is left as it was. As root a file's mode
// is no bar: each case runs in a child that sees the file through a read-only mount or
// has given up root (one keeping a capability, which writes the file: it is used).
TEST_F(DatabaseAccessTest, AFileThatCannotBeWrittenIsNotUsed)
{
    const std::string home = Home();
    const std::string folder = home + "/locked";
    ASSERT_TRUE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    // The home is made by mkdtemp (0700): the account without rights must reach into it.
    struct stat homeInfo;
    ASSERT_EQ(::stat(home.c_str(), &homeInfo), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    struct Case
    {
        const char* name;
        const char* file;
        mode_t mode;
        std::function<bool(const std::string&)> setUp;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only mount", "mounted.db", 0644,
         [](const std::string& path) {
             return ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
         },
         "the file cannot be written: Read-only file system"},
        {"another account's file", "owned.db", 0644, [](const std::string&) { return AsNobody(); },
         "the file cannot be written: Permission denied"},
        {"a folder that takes no journal", "locked/open.db", 0666, [](const std::string&) { return AsNobody(); },
         "its folder cannot be written: Permission denied"},
        // An account that writes the file and its folder only through a capability (one its
        // service unit gives it) is let write them by the system, so the check lets it too.
        {"written through a capability", "locked/capable.db", 0644,
         [](const std::string&) { return AsNobodyKeeping({CAP_DAC_OVERRIDE}); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_fileName = c.file;
        UseFile(m_fileName);
        std::remove(Path().c_str());
        Seed({{"Settings", "StoredLog", "77"}});
        ASSERT_EQ(::chmod(Path().c_str(), c.mode), 0);
        const std::string before = ConfigTestHome::ReadFile(Path());

        // The child writes what it found, one line each: the failure, whether it is a
        // refused write, whether the read, a write and a queued write failed.
        const std::string found = InChild([&] {
            if (!c.setUp(Path()))
                return std::string("set-up failed");
            ConfigManagerImplementation config;
            UseTheFile(config);
            DatabaseAccessImplementation database(config);
            const bool read = database.ReadConfigurationData();
            std::string lines = database.ReadFailure() + "\n" + (database.WriteRefused() ? "refused" : "taken") +
                                "\n" + (read ? "read" : "unread") + "\n" +
                                (database.UpdateSectionAndKey("Settings", "StoredLog", "2468") ? "written" : "unwritten");
            database.QueueDatabaseUpdate("Settings", "StoredLog", "2468");
            return lines + "\n" + (database.ProcessQueue() ? "drained" : "kept");
        });
        if (*c.reason == '\0')
        {
            EXPECT_EQ(found, "\ntaken\nread\nwritten\ndrained");
            continue;
        }
        EXPECT_EQ(found, std::string(c.reason) + "\nrefused\nunread\nunwritten\nkept");
        EXPECT_TRUE(ConfigTestHome::ReadFile(Path()) == before) << "the file was written";
        struct stat journal;
        EXPECT_NE(::stat((Path() + "-journal").c_str(), &journal), 0) << "a journal was left";
    }
    ASSERT_EQ(::chmod(home.c_str(), homeInfo.st_mode & 07777), 0);
}

// A disk with no room left (a card filled by logs) is no reason to refuse the file: it
// is read and used, the processor says once (in the event log and on standard error)
// that settings cannot be stored until space is freed, keeps what it queues (a read of
// the table lays it over the store again) and writes it once space is freed. A stop
// before then says what it could not write. The start's write check finds a disk without
// a byte and one without an inode for the journal alike; a disk that fills while the
// file is in use is found by the writes; a new file that cannot take its table yet reads
// as empty and gets the table once space is freed. Each case runs in a child with a small
// file system of its own.
TEST_F(DatabaseAccessTest, AFullDiskKeepsTheFileInUseAndWritesTheQueueOnceSpaceIsFreed)
{
    const std::string folder = Home() + "/full";
    ASSERT_TRUE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string path = folder + "/config.db";
    struct Case
    {
        const char* name;
        const char* options;
        bool inodes;
        bool fullAtStart;
        bool seeded;
    };
    const Case cases[] = {
        {"no byte free at the start", "size=256k", false, true, true},
        {"no inode free at the start", "nr_inodes=16", true, true, true},
        {"the disk fills while in use", "size=256k", false, false, true},
        {"a new file on a full disk", "size=256k", false, true, false},
    };
    // Fills the file system: one file of every byte left, or empty files for every inode.
    const auto fill = [&](bool inodes) {
        const std::string block(4096, 'x');
        for (int i = 0;; ++i)
        {
            const std::string filler = folder + "/filler" + std::to_string(i);
            const int file = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
            if (file < 0)
                return;
            while (!inodes && ::write(file, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
            {
            }
            ::close(file);
            if (!inodes)
                return;
        }
    };
    const auto free = [&] {
        for (int i = 0; ::unlink((folder + "/filler" + std::to_string(i)).c_str()) == 0; ++i)
        {
        }
    };
    const auto stored = [&] {
        RawDatabase raw(path);
        const auto rows = raw.Rows();
        return rows.size() == 1 ? rows[0][3] : std::to_string(rows.size()) + " rows";
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string errors = Home() + "/full-stderr";
        std::remove(errors.c_str());
        const std::string found = InChild([&] {
            const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (!MountPrivate(folder, c.options) || errorFile < 0 || ::dup2(errorFile, 2) < 0)
                return std::string("set-up failed");
            if (c.seeded)
            {
                RawDatabase raw(path);
                if (!raw.Exec(std::string(DatabaseAccessImplementation::cCreateConfigTableSql) +
                              "INSERT INTO tblConfig (section, key, value) VALUES ('Settings', 'StoredLog', '77');"))
                    return std::string("no table");
            }
            EventLogWatch log;
            ConfigManagerImplementation config;
            config.InsertValue("Connections", "UseDb", "true");
            config.InsertValue("Database", "DatabasePath", "full/config.db");
            if (c.fullAtStart)
                fill(c.inodes);
            std::string lines;
            {
                DatabaseAccessImplementation database(config);
                lines += database.ReadConfigurationData() ? "read " : "unread ";
                lines += config.GetStringValue("Settings", "StoredLog") + "\n";
                if (!c.fullAtStart)
                    fill(c.inodes);
                database.QueueDatabaseUpdate("Settings", "StoredLog", "2468");
                lines += database.StoreQueued() ? "stored\n" : "not stored\n";
                for (int pass = 0; pass < 3; ++pass)
                    database.ProcessQueue();
                lines += "queued " + std::to_string(database.QueuedUpdateCount());
                lines += std::string(database.WantsSpace() ? " full" : "") + (database.WriteRefused() ? " refused" : "");
                // The table still holds the old value; a read of it keeps the queued one.
                database.ReadConfigurationData();
                lines += "\ntable " + stored();
                lines += ", store " + config.GetStringValue("Settings", "StoredLog") + "\n";
                free();
                lines += database.StoreQueued() ? "stored" : "not stored";
                lines += ", queued " + std::to_string(database.QueuedUpdateCount());
                lines += database.WantsSpace() ? " full" : "";
                lines += ", table " + stored() + "\n";
                // Full again, and stopped before space returns.
                fill(c.inodes);
                database.QueueDatabaseUpdate("Settings", "StoredLog", "1357");
                lines += database.StoreQueued() ? "stored\n" : "not stored\n";
            }
            free();
            lines += "table " + stored() + "\n";
            for (const char* line : {"the disk is full (Error:", "settings cannot be stored until space is freed",
                                     "takes writes again: the queued settings are stored",
                                     "closed with 1 queued updates not written"})
            {
                std::ifstream in(errors);
                const std::string standardError((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const bool said = standardError.find("OZProcessor: Configuration database ") != std::string::npos &&
                                  standardError.find(line) != std::string::npos;
                lines += std::to_string(log.Count(line)) + (said ? " 1\n" : " 0\n");
            }
            return lines;
        });
        // The disk found full twice: once at the first failure, once when it filled again.
        const std::string before = c.seeded ? "77" : "";
        const std::string table = c.seeded ? "77" : "0 rows";
        EXPECT_EQ(found, "read " + before + "\nnot stored\nqueued 1 full\ntable " + table +
                             ", store 2468\nstored, queued 0, table 2468\nnot stored\ntable 2468\n2 1\n2 1\n1 1\n1 1\n");
    }
    std::remove((Home() + "/full-stderr").c_str());
}

// A command that ends the process or sets the clock asks first whether the database
// takes a write: found by a write committed to the file, also when nothing is queued and
// no write has failed yet (the disk filled since the last one). A stop with rows not
// written names each section and key, a section replaced apart from the queue (the
// waypoints) too. In a child with a small file system of its own.
TEST_F(DatabaseAccessTest, AWriteCheckWritesAndAStopNamesEveryRowNotWritten)
{
    const std::string folder = Home() + "/checked";
    ASSERT_TRUE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string path = folder + "/config.db";
    const std::string errors = Home() + "/checked-stderr";
    // The file change counter of the header, which every committed write moves on.
    const auto changes = [&] {
        std::ifstream file(path, std::ios::binary);
        char counter[4] = {};
        file.seekg(24);
        file.read(counter, sizeof(counter));
        return std::string(counter, sizeof(counter));
    };
    const std::string found = InChild([&] {
        const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!MountPrivate(folder, "size=256k") || errorFile < 0 || ::dup2(errorFile, 2) < 0)
            return std::string("set-up failed");
        {
            RawDatabase raw(path);
            if (!raw.Exec(std::string(DatabaseAccessImplementation::cCreateConfigTableSql) +
                          "INSERT INTO tblConfig (section, key, value) VALUES ('Settings', 'StoredLog', '77'), "
                          "('Settings', 'Old', '1'), ('WayPoints', 'M3', 'M3,50.3,-1.4,OZP,0'), "
                          "('Routes', 'R1', 'R1,M3,OZP,0');"))
                return std::string("no table");
        }
        ConfigManagerImplementation config;
        config.InsertValue("Connections", "UseDb", "true");
        config.InsertValue("Database", "DatabasePath", "checked/config.db");
        std::string lines;
        {
            DatabaseAccessImplementation database(config);
            database.ReadConfigurationData();
            const std::string before = changes();
            lines += Named(database.TakesWritesNow());
            lines += changes() != before ? " written\n" : " unwritten\n";
            const std::string filler = folder + "/filler";
            const int file = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
            const std::string block(4096, 'x');
            while (::write(file, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
            {
            }
            ::close(file);
            lines += database.WantsSpace() ? "known full, " : "not known full, ";
            lines += Named(database.TakesWritesNow());
            lines += database.WantsSpace() ? " full\n" : "\n";
            database.QueueDatabaseUpdate("Settings", "StoredLog", "2468");
            database.QueueKeyDelete("Settings", "Old");
            database.QueueDatabaseUpdate("Time Source", "SystemTimeOffset", "0.000000");
            lines += database.ReplaceSection("WayPoints", {{"M1", "M1,50.1,-1.2,OZP,0"}, {"M2", "M2,50.2,-1.3,OZP,0"}})
                         ? "replaced"
                         : "not replaced";
            // A save of what the table holds already loses nothing when it fails.
            lines += database.ReplaceSection("Routes", {{"r1", "R1,M3,OZP,0"}}) ? " replaced\n" : " not replaced\n";
            lines += Named(database.TakesWritesNow()) + std::string("\n");
        }
        std::ifstream in(errors);
        const std::string standardError((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t line = standardError.find("OZProcessor: Configuration database closed with");
        return lines + (line == std::string::npos ? "no line" : standardError.substr(line, standardError.find('\n', line) - line));
    });
    EXPECT_EQ(found, "takes written\nnot known full, no space full\nnot replaced not replaced\nno space\n"
                     "OZProcessor: Configuration database closed with 3 queued updates not written and 1 sections "
                     "not replaced (set them again): [Settings] StoredLog, Old (its delete); [Time Source] "
                     "SystemTimeOffset; [WayPoints] (the whole section), M1, M2, M3 (its delete)");
    std::remove(errors.c_str());
}

// The stop names a section replaced apart from the queue only for rows of it that were lost:
// a save of no waypoints and no routes that fails on a home that never held any (a new file
// on a full disk, a table another program holds) loses nothing. One that held rows still
// names the section's delete. In a child with a small file system of its own.
TEST_F(DatabaseAccessTest, AFailedSaveOfSectionsTheHomeNeverHeldIsNotNamed)
{
    const std::string folder = Home() + "/empty";
    ASSERT_TRUE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string path = folder + "/config.db";
    const std::string errors = Home() + "/empty-stderr";
    struct Case
    {
        const char* name;
        const char* rows; // held in the table before the start; null: a new file
        bool full;        // the disk is full from the start; otherwise another program holds the table
        std::string line; // after "closed with " (the setting is written once the table is free)
    };
    const Case cases[] = {
        {"a new file on a full disk", nullptr, true,
         "1 queued updates not written (set them again): [Settings] StoredLog"},
        {"a table without waypoints and routes that another program holds", "('Settings', 'StoredLog', '77')", false,
         ""},
        {"a table with waypoints that another program holds",
         "('Settings', 'StoredLog', '77'), ('WayPoints', 'M3', 'M3,50.3,-1.4,OZP,0')", false,
         "0 queued updates not written and 1 sections not replaced (set them again): [WayPoints] (the whole "
         "section), (the section's delete)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string found = InChild([&] {
            const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (!MountPrivate(folder, "size=256k") || errorFile < 0 || ::dup2(errorFile, 2) < 0)
                return std::string("set-up failed");
            if (c.rows != nullptr)
            {
                RawDatabase raw(path);
                if (!raw.Exec(std::string(DatabaseAccessImplementation::cCreateConfigTableSql) +
                              "INSERT INTO tblConfig (section, key, value) VALUES " + c.rows + ";"))
                    return std::string("no table");
            }
            if (c.full)
            {
                const int file = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
                const std::string block(4096, 'x');
                while (::write(file, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
                {
                }
                ::close(file);
            }
            ConfigManagerImplementation config;
            config.InsertValue("Connections", "UseDb", "true");
            config.InsertValue("Database", "DatabasePath", "empty/config.db");
            std::string lines;
            {
                DatabaseAccessImplementation database(config);
                lines += database.ReadConfigurationData() ? "read\n" : "unread\n";
                RawDatabase other(path);
                if (!c.full && !other.Exec("BEGIN EXCLUSIVE;"))
                    return std::string("not held");
                database.QueueDatabaseUpdate("Settings", "StoredLog", "2468");
                // The stop's save of what the navigation holds: no route, no waypoint.
                lines += database.ReplaceSection("Routes", {}) ? "replaced" : "not replaced";
                lines += database.ReplaceSection("WayPoints", {}) ? " replaced\n" : " not replaced\n";
            }
            std::ifstream in(errors);
            const std::string standardError((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string said = "OZProcessor: Configuration database closed with ";
            const size_t line = standardError.find(said);
            return lines + (line == std::string::npos ? ""
                                                      : standardError.substr(line + said.size(),
                                                                             standardError.find('\n', line) - line -
                                                                                 said.size()));
        });
        EXPECT_EQ(found, "read\nnot replaced not replaced\n" + c.line);
    }
    std::remove(errors.c_str());
}

// A command's row is written with everything queued before it, in as many passes as that
// takes within its wait; a row the passes cannot reach is said with what stopped them, and
// stays queued.
TEST_F(DatabaseAccessTest, StoreRowSaysWhatBecameOfTheRow)
{
    CreateTable();
    AddRefusingTrigger();
    DatabaseAccessImplementation database(m_config);
    using RowStore = DatabaseAccess::RowStore;
    std::string failure;
    EXPECT_EQ(database.StoreRow("Settings", "StoredLog", failure), RowStore::Stored) << "nothing queued";

    // The file is opened and checked before: the command's wait is the passes' alone.
    ASSERT_TRUE(database.ReadConfigurationData());
    for (size_t i = 0; i < DatabaseAccessImplementation::cRowsPerPass + 10; ++i)
        database.QueueDatabaseUpdate("Many", "k" + std::to_string(i), "v");
    database.QueueDatabaseUpdate("Settings", "StoredLog", "3000");
    EXPECT_EQ(database.StoreRow("settings", "STOREDLOG", failure), RowStore::Stored) << failure;
    EXPECT_EQ(database.QueuedUpdateCount(), 0u);
    EXPECT_EQ(ReadBack("Settings", "StoredLog"), "3000");

    // A row refused at the head of the queue (not for want of space) holds back no row
    // behind it, and is said with its failure itself.
    database.QueueDatabaseUpdate("Q", "bad", "1");
    database.QueueDatabaseUpdate("Settings", "StoredLog", "3100");
    EXPECT_EQ(database.StoreRow("Settings", "StoredLog", failure), RowStore::Stored);
    EXPECT_EQ(ReadBack("Settings", "StoredLog"), "3100");
    EXPECT_EQ(database.StoreRow("Q", "bad", failure), RowStore::Failed);
    EXPECT_EQ(failure.rfind("the write failed (Error:19 refused", 0), 0u) << failure;
    EXPECT_TRUE(database.StoreQueued()) << "the disk is not full";
    EXPECT_EQ(database.QueuedUpdateCount(), 1u);

    DropRefusingTrigger();
    EXPECT_EQ(database.StoreRow("Q", "bad", failure), RowStore::Stored);
    EXPECT_EQ(ReadBack("Q", "bad"), "1");
}

// Lines and answers on a full disk say what happened: a new file whose table a full disk
// cannot take is not said to have one (until it has), a file system that keeps no count of
// inodes does not make every failure one for want of space (a journal that cannot be made
// is a file that cannot be written), and a linked database's space is that of the file
// the link names. Each case runs in a child with a small file system of its own.
TEST_F(DatabaseAccessTest, FullDiskLinesSayWhatHappened)
{
    const std::string folder = Home() + "/small";
    ASSERT_TRUE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string link = Home() + "/linked.db";
    enum class Fill
    {
        None,
        Bytes,
        Inodes
    };
    struct Case
    {
        const char* name;
        const char* options;
        const char* path;      // the database path in the home
        bool seeded;          // the file holds a table
        Fill fill;
        bool journalBlocked;  // the journal's name is a link into a folder that does not exist
        const char* expected; // what the child reports
    };
    const Case cases[] = {
        {"a new file on a full disk", "size=256k", "small/config.db", false, Fill::Bytes, false,
         "read, full, created 0, stored once freed, created 1"},
        {"no inode count, the journal cannot be made", "size=256k,nr_inodes=0", "small/config.db", true, Fill::None,
         true, "unread, refused: the file cannot be written: Error:"},
        {"no inode count, no byte free", "size=256k,nr_inodes=0", "small/config.db", true, Fill::Bytes, false,
         "read, full, created 0, stored once freed, created 0"},
        {"a linked file on a disk without an inode free", "nr_inodes=16", "linked.db", true, Fill::Inodes, false,
         "read, full, created 0, stored once freed, created 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(link.c_str());
        ASSERT_EQ(::symlink((folder + "/config.db").c_str(), link.c_str()), 0);
        const std::string found = InChild([&] {
            const std::string path = folder + "/config.db";
            if (!MountPrivate(folder, c.options))
                return std::string("set-up failed");
            if (c.seeded && !RawDatabase(path).Exec(DatabaseAccessImplementation::cCreateConfigTableSql))
                return std::string("no table");
            if (c.journalBlocked && ::symlink((folder + "/missing/journal").c_str(), (path + "-journal").c_str()) != 0)
                return std::string("no journal link");
            // Every byte, or every inode, taken.
            const std::string block(4096, 'x');
            for (int i = 0; c.fill != Fill::None; ++i)
            {
                const int file = ::open((folder + "/filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
                if (file < 0)
                    break;
                while (c.fill == Fill::Bytes && ::write(file, block.data(), block.size()) > 0)
                {
                }
                ::close(file);
                if (c.fill == Fill::Bytes)
                    break;
            }
            EventLogWatch log;
            ConfigManagerImplementation config;
            config.InsertValue("Connections", "UseDb", "true");
            config.InsertValue("Database", "DatabasePath", c.path);
            DatabaseAccessImplementation database(config);
            std::string lines = database.ReadConfigurationData() ? "read" : "unread";
            if (database.WriteRefused())
                return lines + ", refused: " + database.ReadFailure().substr(0, 34);
            database.QueueDatabaseUpdate("Settings", "StoredLog", "2468");
            for (int pass = 0; pass < 3; ++pass)
                database.ProcessQueue();
            database.ReadConfigurationData();
            lines += database.WantsSpace() ? ", full" : ", not full";
            lines += ", created " + std::to_string(log.Count("Created configuration table tblConfig"));
            for (int i = 0; ::unlink((folder + "/filler" + std::to_string(i)).c_str()) == 0; ++i)
            {
            }
            std::string failure;
            lines += database.StoreRow("Settings", "StoredLog", failure) == DatabaseAccess::RowStore::Stored
                         ? ", stored once freed"
                         : ", " + failure;
            return lines + ", created " + std::to_string(log.Count("Created configuration table tblConfig"));
        });
        EXPECT_EQ(found, c.expected);
    }
    std::remove(link.c_str());
}

TEST_F(DatabaseAccessTest, LongPathsAreUsedWhole)
{
    // Folder names of 100 characters each: the path is longer than any fixed buffer.
    const std::string folder = std::string(100, 'f') + "/" + std::string(100, 'g');
    ASSERT_EQ(::mkdir((Home() + "/" + folder.substr(0, 100)).c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(::mkdir((Home() + "/" + folder).c_str(), 0755) == 0 || errno == EEXIST, true);
    const std::string name = folder + "/" + std::string(120, 'p') + ".db";
    const std::string full = Home() + "/" + name;
    ASSERT_GT(full.size(), 330u);
    std::remove(full.c_str());
    {
        RawDatabase raw(full);
        ASSERT_TRUE(raw.Exec(std::string(DatabaseAccessImplementation::cCreateConfigTableSql) +
                             "INSERT INTO tblConfig (section, key, value) VALUES ('Settings', 'Gateway', '10.0.0.9');"));
    }
    UseFile(name);
    DatabaseAccessImplementation database(m_config);
    EXPECT_EQ(database.DatabasePath(), full);
    ASSERT_TRUE(database.ReadConfigurationData());
    EXPECT_EQ(m_config.GetStringValue("Settings", "Gateway"), "10.0.0.9");
    std::remove(full.c_str());
}

// A start-up default is worked out from what the start read; whatever was written into
// the row since (by the web front end) stays, however the default reaches the table.
TEST_F(DatabaseAccessTest, DefaultsAreWrittenOnlyOverTheRowAsItWasRead)
{
    struct Case
    {
        const char* key;
        const char* atRead;   // nullptr: no row
        const char* meanwhile; // nullptr: untouched; "-": deleted
        const char* stored;   // nullptr: no row
    };
    const Case cases[] = {
        {"AbsentUntouched", nullptr, nullptr, "default"},
        {"AbsentWrittenSince", nullptr, "user", "user"},
        {"AbsentWrittenEmptySince", nullptr, "", ""},
        {"ReadUntouched", "old", nullptr, "default"},
        {"ReadRewrittenSince", "old", "user", "user"},
        {"ReadEmptiedSince", "old", "", ""},
        {"ReadDeletedSince", "old", "-", nullptr},
        {"EmptyReadUntouched", "", nullptr, "default"},
    };
    for (const bool queued : {true, false})
    {
        SCOPED_TRACE(queued ? "queued" : "at once");
        const std::string section = queued ? "Queued" : "AtOnce";
        CreateTable();
        RawDatabase other(Path());
        for (const Case& c : cases)
        {
            if (c.atRead != nullptr)
            {
                ASSERT_TRUE(other.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('" + section + "', '" +
                                       c.key + "', '" + c.atRead + "');"));
            }
        }
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        for (const Case& c : cases)
        {
            if (c.meanwhile == nullptr)
                continue;
            const std::string where = " WHERE section = '" + section + "' AND key = '" + c.key + "';";
            ASSERT_TRUE(other.Exec(std::string(c.meanwhile) == "-"
                                       ? "DELETE FROM tblConfig" + where
                                   : c.atRead != nullptr
                                       ? "UPDATE tblConfig SET value = '" + std::string(c.meanwhile) + "'" + where
                                       : "INSERT INTO tblConfig (section, key, value) VALUES ('" + section + "', '" +
                                             c.key + "', '" + c.meanwhile + "');"));
        }
        for (const Case& c : cases)
        {
            // Names in another letter case are the same row.
            const std::string key = string_tolower(c.key);
            if (queued)
            {
                database.QueueDefaultUpdate(string_tolower(section), key, "default");
                continue;
            }
            EXPECT_EQ(database.WriteDefault(string_tolower(section), key, "default"),
                      std::string(c.stored != nullptr ? c.stored : "") == "default")
                << c.key;
        }
        EXPECT_TRUE(database.ProcessQueue());
        for (const Case& c : cases)
        {
            std::string value;
            EXPECT_EQ(database.ReadSectionAndKey(section, c.key, value), c.stored != nullptr ? 1 : 0) << c.key;
            EXPECT_EQ(value, c.stored != nullptr ? c.stored : "") << c.key;
        }
    }
}

// A value worked out from a row's text is written only while the row holds exactly that
// text: not over a value written since (in another form of the same number neither), not
// where the row is gone, and never as a new row.
TEST_F(DatabaseAccessTest, AnUpdateIfUnchangedLandsOnlyOnTheTextItExpects)
{
    struct Case
    {
        const char* key;
        const char* row;      // nullptr: no row
        const char* expected;
        const char* stored;   // nullptr: no row
    };
    const Case cases[] = {
        {"Holds", "0xFFFFFFFF00ABCDEF", "0xFFFFFFFF00ABCDEF", "full"},
        {"WrittenSince", "1234567", "0xFFFFFFFF00ABCDEF", "1234567"},
        {"OtherForm", "18446744069425843695", "0xFFFFFFFF00ABCDEF", "18446744069425843695"},
        {"Gone", nullptr, "0xFFFFFFFF00ABCDEF", nullptr},
    };
    CreateTable();
    RawDatabase other(Path());
    for (const Case& c : cases)
    {
        if (c.row != nullptr)
        {
            ASSERT_TRUE(other.Exec(std::string("INSERT INTO tblConfig (section, key, value) VALUES ('Source', '") +
                                   c.key + "', '" + c.row + "');"));
        }
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    for (const Case& c : cases)
        database.QueueUpdateIfUnchanged("source", string_tolower(c.key), "full", c.expected);
    EXPECT_TRUE(database.ProcessQueue());
    for (const Case& c : cases)
    {
        std::string value;
        EXPECT_EQ(database.ReadSectionAndKey("Source", c.key, value), c.stored != nullptr ? 1 : 0) << c.key;
        EXPECT_EQ(value, c.stored != nullptr ? c.stored : "") << c.key;
    }
}

// A default written once is what a later default of the key expects; an update queued
// by the processor itself after a default is written in its turn.
TEST_F(DatabaseAccessTest, DefaultsKeepTheirPlaceAmongTheProcessorsOwnWrites)
{
    CreateTable();
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    EXPECT_TRUE(database.WriteDefault("S", "twice", "1"));
    EXPECT_TRUE(database.WriteDefault("S", "twice", "2"));
    database.QueueDefaultUpdate("S", "then", "default");
    database.QueueDatabaseUpdate("S", "then", "own");
    database.QueueDefaultUpdate("S", "dropped", "default");
    database.QueueKeyDelete("S", "dropped");
    EXPECT_TRUE(database.ProcessQueue());
    EXPECT_EQ(ReadBack("S", "twice"), "2");
    EXPECT_EQ(ReadBack("S", "then"), "own");
    std::string value;
    EXPECT_EQ(database.ReadSectionAndKey("S", "dropped", value), 0);
}

// A file busy while the start reads it is waited for, also when the first statement
// (which reads the schema) meets the lock.
TEST_F(DatabaseAccessTest, AReadWaitsForAFileBusyAtItsFirstStatement)
{
    CreateTable();
    RawDatabase other(Path());
    ASSERT_TRUE(other.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('Settings', 'Gateway', '10.0.0.9');"));
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
    EventLogWatch log;
    DatabaseAccessImplementation database(m_config);
    auto read = std::async(std::launch::async, [&] { return database.ReadConfigurationData(); });
    for (int i = 0; i < 1000 && !log.Contains("Database busy: file check retry 1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(log.Contains("Database busy: file check retry 1")) << log.NewText();
    ASSERT_TRUE(other.Exec("COMMIT;"));
    EXPECT_TRUE(read.get());
    EXPECT_EQ(m_config.GetStringValue("Settings", "Gateway"), "10.0.0.9");
    EXPECT_EQ(database.ReadFailure(), "");
}

TEST_F(DatabaseAccessTest, ExecuteSQL)
{
    DatabaseAccessImplementation database(m_config);
    EventLogWatch log;
    EXPECT_FALSE(database.ExecuteSQL(""));
    EXPECT_TRUE(log.Contains("Error: SQL Statement Empty"));
    EXPECT_TRUE(database.ExecuteSQL("DROP TABLE IF EXISTS tblConfig;"));
    EXPECT_TRUE(database.ExecuteSQL(DatabaseAccessImplementation::cCreateConfigTableSql));
    EXPECT_FALSE(database.ExecuteSQL("NOT SQL AT ALL;"));
    EXPECT_TRUE(log.Contains("Error: Execute Sql Statement Failed Error: 1"));
    EXPECT_TRUE(database.UpdateSectionAndKey("S", "k", "v"));
}

// Saving waypoints used to delete the section at once and queue its rows: a power cut
// before the next drain lost every waypoint.
TEST_F(DatabaseAccessTest, ASectionIsReplacedWholeInOneTransaction)
{
    CreateTable();
    Seed({{"Waypoints", "A", "1"}, {"Waypoints", "B", "2"}, {"Other", "K", "v"}});
    DatabaseAccessImplementation database(m_config);
    database.QueueDatabaseUpdate("waypoints", "STALE", "0");  // older than the replacement
    database.QueueDatabaseUpdate("Other", "L", "w");

    ASSERT_TRUE(database.ReplaceSection("Waypoints", {{"C", "3"}, {"D", "4"}}));
    // Before any drain, the table already holds the new section and nothing of the old.
    auto stored = Stored();
    EXPECT_EQ(stored["waypoints"], (std::map<std::string, std::string>{{"c", "3"}, {"d", "4"}}));
    EXPECT_EQ(database.QueuedUpdateCount(), 1u);
    EXPECT_TRUE(database.ProcessQueue());
    stored = Stored();
    EXPECT_EQ(stored["waypoints"].size(), 2u);
    EXPECT_EQ(stored["other"], (std::map<std::string, std::string>{{"k", "v"}, {"l", "w"}}));

    // A row that cannot be written leaves the old section as it was.
    AddRefusingTrigger();
    EXPECT_FALSE(database.ReplaceSection("Waypoints", {{"E", "5"}, {"bad", "6"}}));
    EXPECT_EQ(Stored()["waypoints"], (std::map<std::string, std::string>{{"c", "3"}, {"d", "4"}}));
}

// Devices coming and going on a bus while nothing can be deleted (a full disk) queue a
// delete of each departed device's section. A command's rows (the man overboard's) after
// them are kept in the room the queue keeps for the settings, or, where the queue had no
// room, answered as not stored and named at the stop; the registry's own rows, which it
// writes again when the devices are heard, are only counted there; a section never written
// queues no delete at all.
TEST_F(DatabaseAccessTest, AQueueFullOfSectionDeletesKeepsOrNamesACommandsRows)
{
    constexpr size_t cSections = DatabaseAccessImplementation::cMaxQueuedUpdates + 10;
    enum class Churn
    {
        SettingsDeletes,    // deletes queued as settings: the whole queue
        PeerDeletes,        // the device registry's deletes: all but the reserve
        SectionsNeverWritten // devices heard and gone while nothing was written
    };
    struct Case
    {
        const char* name;
        Churn churn;
        size_t queued; // after the churn
        const char* stores;
        std::vector<std::string> stopLine; // fragments; empty: no line
        std::vector<std::string> notInStopLine;
    };
    const std::string dropped = "the write queue was full (10000 updates): it was not queued, set it again";
    const std::string busy = "the configuration database is busy (a write of it takes longer than a command waits)";
    const Case cases[] = {
        // The stop's drain sets each refused delete aside in turn: where its few seconds end
        // decides which queued row is named first.
        {"settings' deletes fill the queue", Churn::SettingsDeletes, DatabaseAccessImplementation::cMaxQueuedUpdates,
         "dropped dropped",
         {"closed with 10000 queued updates not written and 12 updates the full queue did not take (set them "
          "again): [CanDevices:",
          "[CanDevices:1] (the section's delete); ", "[CanDevices:10000] (the section's delete); ",
          "[CanDevices:10010] (the section's delete) (not queued); [MOB] Latitude (not queued); [MOB History] "
          "Latitude (not queued)"},
         {}},
        {"peers' deletes fill their part", Churn::PeerDeletes, DatabaseAccessImplementation::cMaxQueuedPeerUpdates,
         "stored stored",
         {"Configuration database closed: 2010 updates of the devices peers announced were not queued (stored "
          "when heard again); 8000 updates of the devices peers announced were not written (stored when heard "
          "again)"},
         {"[MOB", "[CanDevices", "set them again"}},
        {"sections never written", Churn::SectionsNeverWritten, 0, "stored stored", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        {
            // One section per device heard, as the registry writes them; none can be deleted.
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(cSections) +
                                 ") INSERT INTO tblConfig (section, key, value) "
                                 "SELECT 'CanDevices:' || i, 'CanAddress', '20' FROM n;"));
            ASSERT_TRUE(raw.Exec("CREATE TRIGGER held BEFORE DELETE ON tblConfig BEGIN SELECT RAISE(ABORT, 'held'); "
                                 "END;"));
        }
        EventLogWatch log;
        std::string stores;
        {
            DatabaseAccessImplementation database(m_config);
            ASSERT_TRUE(database.ReadConfigurationData());
            for (size_t i = 1; i <= cSections; ++i)
            {
                const std::string section = "CanDevices:" + std::to_string(i);
                if (c.churn == Churn::SettingsDeletes)
                    database.QueueSectionDelete(section);
                else if (c.churn == Churn::PeerDeletes)
                    database.QueuePeerSectionDelete(section);
                else
                {
                    const std::string gone = "CanDevices:" + std::to_string(cSections + i);
                    database.QueuePeerUpdate(gone, "CanAddress", "21");
                    database.QueuePeerUpdate("CanDevices", std::to_string(cSections + i), "heard");
                    database.QueuePeerKeyDelete("CanDevices", std::to_string(cSections + i));
                    database.QueuePeerSectionDelete(gone);
                }
            }
            EXPECT_EQ(database.QueuedUpdateCount(), c.queued);

            database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
            database.QueueDatabaseUpdate("MOB History", "Latitude", "50.1");
            for (const char* section : {"MOB", "MOB History"})
            {
                // The command's passes go through the rows ahead of its own, each refused and set
                // aside; on a slow machine that takes longer than its wait, and it answers that
                // the database is busy. Given again it goes on from there (a row refused is not
                // tried again), until its row is answered otherwise.
                std::string failure;
                DatabaseAccess::RowStore stored = database.StoreRow(section, "Latitude", failure);
                for (int again = 0; again < 30 && stored == DatabaseAccess::RowStore::Failed && failure == busy;
                     ++again)
                    stored = database.StoreRow(section, "Latitude", failure);
                stores += stores.empty() ? "" : " ";
                stores += stored == DatabaseAccess::RowStore::Stored    ? "stored"
                          : stored == DatabaseAccess::RowStore::Dropped ? (failure == dropped ? "dropped" : failure)
                                                                        : "not stored: " + failure;
            }
        }
        EXPECT_EQ(stores, c.stores);
        EXPECT_EQ(ReadBack("MOB", "Latitude"), c.stores[0] == 's' ? "50.1" : "");
        EXPECT_EQ(ReadBack("MOB History", "Latitude"), c.stores[0] == 's' ? "50.1" : "");
        const std::string text = log.NewText();
        const size_t start = text.find("Configuration database closed");
        const std::string line = start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
        EXPECT_EQ(line.empty(), c.stopLine.empty()) << line.substr(0, 300);
        for (const std::string& fragment : c.stopLine)
            EXPECT_NE(line.find(fragment), std::string::npos) << fragment << "\n" << line.substr(0, 300);
        for (const std::string& fragment : c.notInStopLine)
            EXPECT_EQ(line.find(fragment), std::string::npos) << fragment;
    }
}

// A row whose id is SQLite's last (set by hand, or kept by a repair) leaves SQLite no id
// for a new row: SQLITE_FULL, as a full disk gives. New rows take the lowest free id
// instead, on every path that writes one, and a failure of that kind is no full disk: no
// "the disk is full" line, and the queue goes on to the rows behind.
TEST_F(DatabaseAccessTest, ATableWhoseLastIdIsTakenTakesNewRowsAndIsNoFullDisk)
{
    struct Case
    {
        const char* name;
        const char* seed;
    };
    const Case cases[] = {
        {"a row holds the last id",
         "INSERT INTO tblConfig (id, section, key, value) VALUES (9223372036854775807, 'Hand', 'Made', 'x');"},
        {"the row that held it is gone",
         "INSERT INTO tblConfig (id, section, key, value) VALUES (9223372036854775807, 'Hand', 'Made', 'x');"
         "DELETE FROM tblConfig WHERE section = 'Hand';"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('Settings', 'TripLog', '1');"));
            ASSERT_TRUE(raw.Exec(c.seed));
        }
        EventLogWatch log;
        {
            DatabaseAccessImplementation database(m_config);
            ASSERT_TRUE(database.ReadConfigurationData());
            // A row that cannot be written at all (another failure) holds back none of these.
            database.ExecuteSQL("CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.key = 'bad' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
            database.QueueDatabaseUpdate("Q", "bad", "0");
            database.QueueDatabaseUpdate("Settings", "TripLog", "2");
            database.QueueDatabaseUpdate("Time Source", "SystemTimeOffset", "0.000000");
            database.QueueDefaultUpdate("Defaults", "New", "d");
            std::string failure;
            EXPECT_EQ(database.StoreRow("Time Source", "SystemTimeOffset", failure), DatabaseAccess::RowStore::Stored)
                << failure;
            EXPECT_EQ(database.StoreRow("Settings", "TripLog", failure), DatabaseAccess::RowStore::Stored) << failure;
            EXPECT_TRUE(database.UpdateSectionAndKey("Direct", "Row", "r"));
            EXPECT_TRUE(database.WriteDefault("Direct", "Default", "w"));
            EXPECT_TRUE(database.ReplaceSection("WayPoints", {{"M1", "M1,50.1,-1.2,OZP,0"}, {"M2", "M2,50.2,-1.3,OZP,0"}}));
            // The display channel names' transaction inserts as every write of the system's own.
            EXPECT_TRUE(database.ExecuteTransaction({ConfigWrite::SectionDelete("MFDChannelNames"),
                                                     ConfigWrite{"MFDChannelNames", "Ch1", "Boat Speed"}}));
            // A statement not of the system's own still fails, but for what it is.
            EXPECT_FALSE(database.ExecuteTransaction(
                {{"INSERT INTO tblConfig (section,key,value) VALUES (?,?,?);", {"Plain", "Insert", "v"}}}));
            EXPECT_FALSE(database.WantsSpace());
            EXPECT_FALSE(database.DrainQueue());
            EXPECT_EQ(database.QueuedUpdateCount(), 1u) << "the refused row alone";
        }
        for (const auto& row : std::vector<std::array<const char*, 3>>{{"Settings", "TripLog", "2"},
                                                                       {"Time Source", "SystemTimeOffset", "0.000000"},
                                                                       {"Defaults", "New", "d"},
                                                                       {"Direct", "Row", "r"},
                                                                       {"Direct", "Default", "w"},
                                                                       {"WayPoints", "M2", "M2,50.2,-1.3,OZP,0"},
                                                                       {"MFDChannelNames", "Ch1", "Boat Speed"}})
            EXPECT_EQ(ReadBack(row[0], row[1]), row[2]) << row[0] << " " << row[1];
        EXPECT_FALSE(log.Contains("the disk is full")) << log.NewText();
        EXPECT_TRUE(log.Contains("closed with 1 queued updates not written (set them again): [Q] bad"))
            << log.NewText();
    }
}

// With the table's last id taken, a row written at once (a value, a start-up default) looks
// its free id up in the transaction that inserts it: a row another program writes
// meanwhile, with the id that was free before, is kept, and the new row takes the next.
TEST_F(DatabaseAccessTest, ADirectWriteLooksItsFreeIdUpInItsOwnTransaction)
{
    struct Case
    {
        const char* name;
        std::function<bool(DatabaseAccessImplementation&)> write;
        const char* key; // of [Direct], written "w"
    };
    const Case cases[] = {
        {"a value", [](DatabaseAccessImplementation& d) { return d.UpdateSectionAndKey("Direct", "Row", "w"); }, "Row"},
        {"a start-up default", [](DatabaseAccessImplementation& d) { return d.WriteDefault("Direct", "Default", "w"); },
         "Default"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (id, section, key, value) VALUES (1, 'Settings', 'TripLog', '1'), "
                                 "(9223372036854775807, 'Hand', 'Made', 'x');"));
        }
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        RawDatabase other(Path());
        ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE;"));
        ASSERT_TRUE(other.Exec("INSERT INTO tblConfig (id, section, key, value) VALUES (2, 'Operator', 'Row', 'o');"));
        EventLogWatch log;
        auto write = std::async(std::launch::async, [&] { return c.write(database); });
        EXPECT_TRUE(WaitForLine(log, "Database busy: write retry 1"));
        ASSERT_TRUE(other.Exec("COMMIT;"));
        EXPECT_TRUE(write.get());
        EXPECT_EQ(ReadBack("Operator", "Row"), "o");
        EXPECT_EQ(ReadBack("Direct", c.key), "w");
    }
}

// A queued delete is left out only where the table cannot hold the row: none of it was
// read, written since (by the queue, at once, or by a section's replacement), or the
// last write of it was a delete. Before any read, every delete is queued.
TEST_F(DatabaseAccessTest, ADeleteIsQueuedOnlyWhereTheTableMayHoldTheRow)
{
    struct Case
    {
        const char* name;
        std::function<void(DatabaseAccessImplementation&)> before;
        bool read;
        size_t queued; // the key's delete, then the section's
    };
    const Case cases[] = {
        {"read from the table", [](DatabaseAccessImplementation&) {}, true, 2},
        {"never read", [](DatabaseAccessImplementation&) {}, false, 2},
        {"queued and written",
         [](DatabaseAccessImplementation& d) {
             d.QueueDatabaseUpdate("New", "k", "v");
             d.ProcessQueue();
         },
         true, 2},
        {"written at once", [](DatabaseAccessImplementation& d) { d.UpdateSectionAndKey("New", "K", "v"); }, true, 2},
        {"written by a replacement", [](DatabaseAccessImplementation& d) { d.ReplaceSection("new", {{"k", "v"}}); },
         true, 2},
        {"queued, never written", [](DatabaseAccessImplementation& d) { d.QueueDatabaseUpdate("New", "k", "v"); }, true,
         0},
        {"deleted already",
         [](DatabaseAccessImplementation& d) {
             d.UpdateSectionAndKey("New", "k", "v");
             d.DeleteSection("NEW");
         },
         true, 0},
        {"replaced by other rows",
         [](DatabaseAccessImplementation& d) {
             d.UpdateSectionAndKey("New", "k", "v");
             d.ReplaceSection("New", {{"other", "w"}});
         },
         true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        Seed({{"Old", "k", "v"}});
        DatabaseAccessImplementation database(m_config);
        if (c.read)
        {
            ASSERT_TRUE(database.ReadConfigurationData());
        }
        c.before(database);
        const std::string section = std::string(c.name) == "read from the table" ? "old" : "new";
        database.QueueKeyDelete(section, "K");
        const size_t afterKey = database.QueuedUpdateCount();
        database.QueueSectionDelete(section);
        EXPECT_EQ(afterKey + database.QueuedUpdateCount(), c.queued) << afterKey;
    }
}

// A write in flight that fails (here: the table is busy) while a delete of its row or
// section is queued behind it is overtaken by that delete: the next value set for the row
// is queued behind the delete, and is what the table holds once it takes writes.
TEST_F(DatabaseAccessTest, ADeleteQueuedBehindAFailedWriteNeverRemovesALaterValue)
{
    struct Case
    {
        const char* name;
        std::function<void(DatabaseAccessImplementation&)> remove;
    };
    const Case cases[] = {
        {"the key's delete", [](DatabaseAccessImplementation& d) { d.QueueKeyDelete("MFDChannelNames", "Ch1"); }},
        {"the section's delete", [](DatabaseAccessImplementation& d) { d.QueueSectionDelete("mfdchannelnames"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        Seed({{"MFDChannelNames", "Ch1", "Old"}});
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        database.QueueDatabaseUpdate("MFDChannelNames", "Ch1", "First");

        EventLogWatch log;
        RawDatabase other(Path());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
        auto pass = std::async(std::launch::async, [&] { return database.ProcessQueue(); });
        // The write is in flight (the pass waits on the table) when the delete is queued.
        ASSERT_TRUE(WaitForLine(log, "Database busy: write retry 1"));
        c.remove(database);
        ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(pass.get());
        ASSERT_TRUE(other.Exec("COMMIT;"));

        database.QueueDatabaseUpdate("MFDChannelNames", "Ch1", "Second");
        std::string failure;
        EXPECT_EQ(database.StoreRow("MFDChannelNames", "Ch1", failure), DatabaseAccess::RowStore::Stored) << failure;
        EXPECT_EQ(database.QueuedUpdateCount(), 0u);
        EXPECT_EQ(ReadBack("MFDChannelNames", "Ch1"), "Second");
    }
}

// A failure that ends the transaction (SQLite rolls it back) costs the rows before it one
// more run and ends the pass: each pass writes the good rows before its first such
// failure once and sets that row aside, so the queue drains pass by pass, every good row
// landing in order and every failed one kept.
TEST_F(DatabaseAccessTest, RowsThatEndTheTransactionEndThePassOnly)
{
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER rollback BEFORE INSERT ON tblConfig WHEN NEW.value = 'bad' "
                             "BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END;"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    constexpr size_t cRows = 8;
    for (size_t i = 0; i < cRows; ++i)
        database.QueueDatabaseUpdate("Pass", "k" + std::to_string(i), i % 2 ? "bad" : std::to_string(i));
    EXPECT_FALSE(database.ProcessQueue());
    EXPECT_EQ(database.QueuedUpdateCount(), cRows - 1);
    EXPECT_EQ(RawDatabase(Path()).Rows().size(), 1u);
    std::string failure;
    EXPECT_EQ(database.StoreRow("Pass", "k1", failure), DatabaseAccess::RowStore::Failed);
    EXPECT_NE(failure.find("rolled back"), std::string::npos) << failure;
    for (size_t pass = 0; pass < cRows; ++pass)
        database.ProcessQueue();
    EXPECT_EQ(database.QueuedUpdateCount(), cRows / 2);
    const auto rows = RawDatabase(Path()).Rows();
    ASSERT_EQ(rows.size(), cRows / 2);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][3], std::to_string(2 * i));
}

// A delete queued before a row whose failure ends the transaction (a trigger that rolls it
// back, a failing card's I/O error) lands with the other rows before that row: the failed
// row holds back only the writes after it of its row or section. The next start reads the
// rows as deleted, and the stop names the failed row alone.
TEST_F(DatabaseAccessTest, ADeleteBeforeARowThatEndsTheTransactionLands)
{
    using Section = std::map<std::string, std::string>;
    struct Case
    {
        const char* name;
        const char* fails; // the body of the trigger on a write of [Dev] c
        std::function<void(DatabaseAccessImplementation&)> remove;
        Section dev; // what the table then holds of [Dev]
    };
    const char* const rollback = "SELECT RAISE(ROLLBACK, 'rolled back');";
    const char* const ioError = "SELECT ozp_io_error();";
    const auto sectionDelete = [](DatabaseAccessImplementation& d) { d.QueueSectionDelete("DEV"); };
    const auto keyDelete = [](DatabaseAccessImplementation& d) { d.QueueKeyDelete("Dev", "C"); };
    const Case cases[] = {
        {"the section's delete, a trigger rolls back", rollback, sectionDelete, {}},
        {"the section's delete, an I/O error", ioError, sectionDelete, {}},
        {"the key's delete, a trigger rolls back", rollback, keyDelete, {{"a", "1"}, {"b", "2"}}},
        {"the key's delete, an I/O error", ioError, keyDelete, {{"a", "1"}, {"b", "2"}}},
    };
    TestFunctions functions;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        Seed({{"Dev", "a", "1"}, {"Dev", "b", "2"}, {"Dev", "c", "old"}});
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec(std::string("CREATE TRIGGER fail BEFORE INSERT ON tblConfig WHEN NEW.key = 'c' BEGIN ") +
                                 c.fails + " END;"));
        }
        EventLogWatch log;
        {
            DatabaseAccessImplementation database(m_config);
            ASSERT_TRUE(database.ReadConfigurationData());
            c.remove(database);
            database.QueueDatabaseUpdate("Dev", "c", "new");
            database.QueueDatabaseUpdate("Other", "k", "v");
            EXPECT_FALSE(database.ProcessQueue());
            EXPECT_FALSE(database.ProcessQueue());
            EXPECT_EQ(database.QueuedUpdateCount(), 1u) << "the failed row alone";
        }
        auto stored = Stored();
        EXPECT_EQ(stored["dev"], c.dev);
        EXPECT_EQ(stored["other"], (Section{{"k", "v"}}));
        EXPECT_TRUE(log.Contains("Configuration database closed with 1 queued updates not written (set them again): "
                                 "[Dev] c\n"))
            << log.NewText();
    }
}

// A command's row that a pass of the maintenance loop holds in flight past the command's
// wait (a slow card) is not stored yet: the command answers it kept queued, and why, within
// a few seconds; it is stored once the pass ends.
TEST_F(DatabaseAccessTest, ARowInFlightIsNotAnsweredStored)
{
    TestFunctions functions;
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER slow BEFORE INSERT ON tblConfig WHEN NEW.section = 'MOB' "
                             "BEGIN SELECT ozp_gate(); END;"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
    auto pass = std::async(std::launch::async, [&] { return database.ProcessQueue(); });
    const bool entered = functions.Entered();
    EXPECT_TRUE(entered) << "the pass never wrote the row";
    const auto start = std::chrono::steady_clock::now();
    const auto answers = entered ? database.StoreRows({{"MOB", "Latitude"}, {"MOB", "Enabled"}})
                                 : std::vector<DatabaseAccess::RowAnswer>(2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * DatabaseAccessImplementation::cCommandWait);
    functions.Open();
    EXPECT_EQ(answers[0], (DatabaseAccess::RowAnswer{DatabaseAccess::RowStore::Failed,
                                                     "the configuration database is busy (a write of it takes longer "
                                                     "than a command waits)"}));
    EXPECT_EQ(answers[1].first, DatabaseAccess::RowStore::Stored) << "a row the command did not queue";
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(database.StoreRows({{"MOB", "Latitude"}})[0].first, DatabaseAccess::RowStore::Stored);
    EXPECT_EQ(ReadBack("MOB", "Latitude"), "50.1");
}

// A write check (before a command that ends the process or sets the clock) behind a holder
// that is merely slow finds the database busy, not one that takes no write, within a
// command's wait (or the drain's time, for a queue still being written): a pass of the
// maintenance loop on a slow card that holds the drain, an immediate write that holds the
// database (with rows queued for the check's own pass, or none), a queue whose first pass
// outlasts the drain's time. Once the holder is done the check takes writes, everything
// queued written.
TEST_F(DatabaseAccessTest, AWriteCheckBehindASlowHolderFindsTheDatabaseBusy)
{
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER gate BEFORE INSERT ON tblConfig WHEN NEW.section = 'Gate' "
                             "BEGIN SELECT ozp_gate(); END;"
                             "CREATE TRIGGER slow BEFORE INSERT ON tblConfig WHEN NEW.section = 'Slow' "
                             "BEGIN SELECT ozp_sleep(5500); END;"));
    }
    struct Case
    {
        const char* name;
        // Queues what the case needs and starts its holder (none: an invalid future).
        std::function<std::future<bool>(DatabaseAccessImplementation&)> start;
        std::chrono::seconds bound;
    };
    const auto wait = DatabaseAccessImplementation::cCommandWait + std::chrono::seconds(2);
    const Case cases[] = {
        {"a pass of the maintenance loop",
         [](DatabaseAccessImplementation& d) {
             d.QueueDatabaseUpdate("Gate", "pass", "1");
             d.QueueDatabaseUpdate("Settings", "TripLog", "5");
             return std::async(std::launch::async, [&d] { return d.ProcessQueue(); });
         },
         wait},
        {"an immediate write, rows queued",
         [](DatabaseAccessImplementation& d) {
             d.QueueDatabaseUpdate("Settings", "TripLog", "6");
             return std::async(std::launch::async, [&d] { return d.UpdateSectionAndKey("Gate", "now", "1"); });
         },
         wait},
        {"an immediate write, nothing queued",
         [](DatabaseAccessImplementation& d) {
             return std::async(std::launch::async, [&d] { return d.UpdateSectionAndKey("Gate", "empty", "1"); });
         },
         wait},
        {"a first pass that outlasts the drain's time",
         [](DatabaseAccessImplementation& d) {
             d.QueueDatabaseUpdate("Slow", "row", "1");
             for (size_t i = 0; i < DatabaseAccessImplementation::cRowsPerPass; ++i)
                 d.QueueDatabaseUpdate("Fill", std::to_string(i), "v");
             return std::future<bool>();
         },
         std::chrono::seconds(10)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestFunctions functions;
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        std::future<bool> holder = c.start(database);
        if (holder.valid())
        {
            ASSERT_TRUE(functions.Entered()) << "the holder never reached the file";
        }
        const auto start = std::chrono::steady_clock::now();
        const DatabaseAccess::WriteCheck check = database.TakesWritesNow();
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.bound);
        functions.Open();
        if (holder.valid())
        {
            ASSERT_EQ(holder.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_TRUE(holder.get());
        }
        EXPECT_STREQ(Named(check), "busy");
        EXPECT_STREQ(Named(database.TakesWritesNow()), "takes");
        EXPECT_EQ(database.QueuedUpdateCount(), 0u);
    }
    EXPECT_EQ(ReadBack("Settings", "TripLog"), "6");
    EXPECT_EQ(ReadBack("Gate", "empty"), "1");
    EXPECT_EQ(ReadBack("Fill", "499"), "v");
}

// A row the full queue dropped is answered not stored, and counted at the stop, until it is
// queued again, however many drops came after it (the stop names the newest only); a key
// dropped again is one update lost, named as the newest.
TEST_F(DatabaseAccessTest, ADroppedRowStaysNotStoredAndIsCountedOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(DatabaseAccessImplementation&)> then;
        DatabaseAccess::RowStore answer;
        std::vector<std::string> inLine;
        std::vector<std::string> notInLine;
    };
    const Case cases[] = {
        {"ten thousand drops since", [](DatabaseAccessImplementation&) {}, DatabaseAccess::RowStore::Dropped,
         {" and 10000 updates the full queue did not take (set them again): ", "; [Dropped] k0 (not queued), k1 ",
          "; and 1 earlier updates the full queue did not take, not named"},
         {"[MOB]"}},
        {"dropped again since",
         [](DatabaseAccessImplementation& d) { d.QueueDatabaseUpdate("MOB", "Latitude", "50.2"); },
         DatabaseAccess::RowStore::Dropped,
         {" and 10000 updates the full queue did not take (set them again): ", "; [Dropped] k1 (not queued), k2 ",
          "k9999 (not queued); [MOB] Latitude (not queued); and 1 earlier updates the full queue did not take, not "
          "named"},
         {}},
        {"queued since",
         [](DatabaseAccessImplementation& d) {
             d.DeleteSection("Fill"); // takes its queued rows out, though nothing is written
             d.QueueDatabaseUpdate("MOB", "Latitude", "50.2");
         },
         DatabaseAccess::RowStore::Failed,
         {"closed with 1 queued updates not written and 10000 updates the full queue did not take (set them "
          "again): [MOB] Latitude; [Dropped] k0 (not queued), "},
         {"not named"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // No write lands: the queue stays full.
            std::ofstream file(Path());
            file << "this is no database, and nothing is written into it";
        }
        EventLogWatch log;
        {
            DatabaseAccessImplementation database(m_config);
            for (size_t i = 0; i < DatabaseAccessImplementation::cMaxQueuedUpdates; ++i)
                database.QueueDatabaseUpdate("Fill", "k" + std::to_string(i), "v");
            database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
            for (size_t i = 0; i < ConfigStopReport::cMostNamed; ++i)
                database.QueueDatabaseUpdate("Dropped", "k" + std::to_string(i), "v");
            c.then(database);
            std::string failure;
            EXPECT_EQ(database.StoreRow("MOB", "Latitude", failure), c.answer) << failure;
        }
        const std::string text = log.NewText();
        const size_t start = text.find("Configuration database closed");
        const std::string line = start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
        for (const std::string& fragment : c.inLine)
            EXPECT_NE(line.find(fragment), std::string::npos) << fragment << "\n" << line.substr(0, 300);
        for (const std::string& fragment : c.notInLine)
            EXPECT_EQ(line.find(fragment), std::string::npos) << fragment;
    }
}

// A row the table refuses, however it refuses it (its statement, a rollback of the
// transaction, an I/O error), costs a command behind it no answer: the command's row is
// written within the command, and the refused rows stay queued.
TEST_F(DatabaseAccessTest, ARefusedRowCostsACommandBehindItNoAnswer)
{
    struct Case
    {
        const char* name;
        const char* refuses; // the body of the trigger on a write of a key "bad..."
        std::vector<std::string> ahead; // the keys queued before the command's row
    };
    const char* const rollback = "SELECT RAISE(ROLLBACK, 'rolled back');";
    const Case cases[] = {
        {"a trigger aborts the statement", "SELECT RAISE(ABORT, 'refused');", {"bad"}},
        {"a trigger rolls the transaction back", rollback, {"bad"}},
        {"rolled back after a row written", rollback, {"good", "bad"}},
        {"several rolled back", rollback, {"bad1", "good", "bad2", "bad3"}},
        {"an I/O error", "SELECT ozp_io_error();", {"good", "bad"}},
    };
    TestFunctions functions;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        CreateTable();
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.key LIKE 'bad%' "
                                             "BEGIN ") +
                                 c.refuses + " END;"));
        }
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        size_t refused = 0;
        for (const std::string& key : c.ahead)
        {
            database.QueueDatabaseUpdate("Q", key, "1");
            refused += key.rfind("bad", 0) == 0 ? 1 : 0;
        }
        database.QueueDatabaseUpdate("Settings", "StoredLog", "3100");
        std::string failure;
        EXPECT_EQ(database.StoreRow("Settings", "StoredLog", failure), DatabaseAccess::RowStore::Stored) << failure;
        EXPECT_EQ(database.QueuedUpdateCount(), refused);
        EXPECT_EQ(ReadBack("Settings", "StoredLog"), "3100");
    }
}

// Past the record of dropped writes the newest drop is still recorded: the command whose
// row the full queue did not take is answered NOT stored, and the stop names it and counts
// the drops it no longer names.
TEST_F(DatabaseAccessTest, ARowDroppedPastTheRecordIsAnsweredNotStoredAndCounted)
{
    {
        // No write lands: the queue stays full.
        std::ofstream file(Path());
        file << "this is no database, and nothing is written into it";
    }
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        const size_t bound = DatabaseAccessImplementation::cMaxQueuedUpdates;
        for (size_t i = 0; i < bound; ++i)
            database.QueueDatabaseUpdate("Fill", "k" + std::to_string(i), "v");
        for (size_t i = 0; i < ConfigStopReport::cMostNamed; ++i)
            database.QueueDatabaseUpdate("Dropped", "k" + std::to_string(i), "v");
        database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
        std::string failure;
        EXPECT_EQ(database.StoreRow("MOB", "Latitude", failure), DatabaseAccess::RowStore::Dropped);
        EXPECT_EQ(failure, "the write queue was full (10000 updates): it was not queued, set it again");
    }
    const std::string text = log.NewText();
    EXPECT_NE(text.find("and 10000 updates the full queue did not take (set them again)"), std::string::npos);
    EXPECT_NE(text.find("[MOB] Latitude (not queued); and 1 earlier updates the full queue did not take, not named"),
              std::string::npos);
}

// A command's rows are answered within a few seconds whatever holds the table: another
// program's transaction, or a drain of the maintenance loop that waits on it. They stay
// queued and are written once the table is free.
TEST_F(DatabaseAccessTest, ACommandAnswersWhileAnotherProgramHoldsTheTable)
{
    CreateTable();
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    RawDatabase other(Path());
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
    EventLogWatch log;
    database.QueueDatabaseUpdate("Settings", "TripLog", "0");
    // The maintenance loop's pass waits on the table with the drain held.
    auto pass = std::async(std::launch::async, [&] { return database.ProcessQueue(); });
    ASSERT_TRUE(WaitForLine(log, "Database busy: write retry 1"));
    database.QueueDatabaseUpdate("MOB", "Enabled", "true");
    database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
    // A few seconds: the command's wait, and a busy statement's last wait at most (a
    // bound well above both, not a speed goal).
    const auto fewSeconds = 3 * DatabaseAccessImplementation::cCommandWait;
    auto start = std::chrono::steady_clock::now();
    const auto answers = database.StoreRows({{"MOB", "Enabled"}, {"MOB", "Latitude"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, fewSeconds);
    // Answered while the table is still held: the answers cannot have waited it out.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers)
    {
        EXPECT_EQ(answer.first, DatabaseAccess::RowStore::Failed);
        EXPECT_FALSE(answer.second.empty());
    }
    // Once the other pass has given up, a command's own pass gives up as soon.
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    start = std::chrono::steady_clock::now();
    const auto again = database.StoreRows({{"MOB", "Latitude"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, fewSeconds);
    EXPECT_EQ(again[0].first, DatabaseAccess::RowStore::Failed);
    EXPECT_EQ(again[0].second.rfind("the write failed (Error:5", 0), 0u) << again[0].second;
    EXPECT_EQ(database.QueuedUpdateCount(), 3u);
    ASSERT_TRUE(other.Exec("COMMIT;"));
    EXPECT_EQ(database.StoreRows({{"MOB", "Latitude"}})[0].first, DatabaseAccess::RowStore::Stored);
    EXPECT_EQ(database.QueuedUpdateCount(), 0u);
}

// A row the table refuses (not for want of space) holds back no command that asks whether
// the database takes writes: it stays queued and is named at the stop. What the table
// would take, and cannot yet, still holds them back.
TEST_F(DatabaseAccessTest, ARefusedRowHoldsBackNoCommand)
{
    CreateTable();
    AddRefusingTrigger();
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        database.QueueDatabaseUpdate("Q", "bad", "1");
        database.QueueDatabaseUpdate("Time Source", "SystemTimeOffset", "0.000000");
        EXPECT_EQ(database.TakesWritesNow(), DatabaseAccess::WriteCheck::Takes);
        EXPECT_EQ(database.QueuedUpdateCount(), 1u);
        EXPECT_EQ(ReadBack("Time Source", "SystemTimeOffset"), "0.000000");

        RawDatabase other(Path());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
        database.QueueDatabaseUpdate("Settings", "TripLog", "5");
        EXPECT_EQ(database.TakesWritesNow(), DatabaseAccess::WriteCheck::Fails)
            << "a table another program holds takes no write";
        ASSERT_TRUE(other.Exec("COMMIT;"));
    }
    EXPECT_TRUE(log.Contains("Configuration database closed with 1 queued updates not written (set them again): "
                             "[Q] bad"))
        << log.NewText();
    EXPECT_EQ(ReadBack("Settings", "TripLog"), "5");
}

// However many rows ahead of a command fail, each ending the transaction (a slow failing
// card), the command is answered within its wait: the rows its passes did not reach stay
// queued, as on a busy table. Once refused, such rows hold back no command: the next
// command's row is written at once, and a command that asks whether the database takes
// writes goes on, the refused rows left queued.
TEST_F(DatabaseAccessTest, RowsThatEndTheTransactionAheadCostACommandNoMoreThanItsWait)
{
    constexpr size_t cAhead = 60; // 100 ms each: six seconds to try them all
    TestFunctions functions;
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER slow BEFORE INSERT ON tblConfig WHEN NEW.section = 'Display' "
                             "BEGIN SELECT ozp_slow_io_error(100); END;"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    for (size_t i = 0; i < cAhead; ++i)
        database.QueueDatabaseUpdate("Display", "serial" + std::to_string(i), "1");
    database.QueueDatabaseUpdate("Settings", "StoredLog", "3100");
    // The wait, and a pass begun just before its end (a bound, not a speed goal).
    const auto bound = DatabaseAccessImplementation::cCommandWait + std::chrono::seconds(2);
    auto start = std::chrono::steady_clock::now();
    const auto answers = database.StoreRows({{"Settings", "StoredLog"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(answers[0], (DatabaseAccess::RowAnswer{DatabaseAccess::RowStore::Failed,
                                                     "the configuration database is busy (a write of it takes longer "
                                                     "than a command waits)"}));
    // The maintenance loop tries each row left in turn, then the command's row.
    for (size_t pass = 0; pass <= cAhead && database.QueuedUpdateCount() > cAhead; ++pass)
        database.ProcessQueue();
    EXPECT_EQ(database.QueuedUpdateCount(), cAhead);
    EXPECT_EQ(ReadBack("Settings", "StoredLog"), "3100");

    database.QueueDatabaseUpdate("Time Source", "SystemTimeOffset", "1.500000");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(database.TakesWritesNow(), DatabaseAccess::WriteCheck::Takes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(ReadBack("Time Source", "SystemTimeOffset"), "1.500000");
    database.QueueDatabaseUpdate("Settings", "StoredLog", "3200");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(database.StoreRows({{"Settings", "StoredLog"}})[0].first, DatabaseAccess::RowStore::Stored);
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(database.QueuedUpdateCount(), cAhead);
    // The stop then writes them at once.
    EXPECT_TRUE(RawDatabase(Path()).Exec("DROP TRIGGER slow;"));
}

// A set the table ignores (a trigger's RAISE(IGNORE)) is not written: it is answered as a
// refused row, stays queued and is named at the stop; a direct write of it fails. A delete
// of a row no longer there, and a start-up default over a row changed since the read,
// rightly change no row: they are no failure.
TEST_F(DatabaseAccessTest, ASetTheTableIgnoresIsNotStored)
{
    CreateTable();
    Seed({{"Settings", "StoredLog", "100"}, {"Settings", "Gone", "x"}, {"Settings", "Changed", "read"}});
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec("CREATE TRIGGER ignore BEFORE INSERT ON tblConfig WHEN NEW.key = 'StoredLog' "
                                 "BEGIN SELECT RAISE(IGNORE); END;"));
            ASSERT_TRUE(raw.Exec("DELETE FROM tblConfig WHERE key = 'Gone';"));
            ASSERT_TRUE(raw.Exec("UPDATE tblConfig SET value = 'other' WHERE key = 'Changed';"));
        }
        database.QueueDatabaseUpdate("Settings", "StoredLog", "1234");
        database.QueueKeyDelete("Settings", "Gone");
        database.QueueDefaultUpdate("Settings", "Changed", "default");
        database.QueueDatabaseUpdate("Settings", "TripLog", "5");
        const auto answers = database.StoreRows({{"Settings", "StoredLog"}, {"Settings", "TripLog"}});
        EXPECT_EQ(answers[0].first, DatabaseAccess::RowStore::Failed);
        EXPECT_NE(answers[0].second.find("changed no row"), std::string::npos) << answers[0].second;
        EXPECT_EQ(answers[1].first, DatabaseAccess::RowStore::Stored);
        EXPECT_EQ(database.QueuedUpdateCount(), 1u) << "the delete and the default are done";
        EXPECT_FALSE(database.UpdateSectionAndKey("Settings", "StoredLog", "99"));
    }
    EXPECT_TRUE(log.Contains("Configuration database closed with 1 queued updates not written (set them again): "
                             "[Settings] StoredLog\n"))
        << log.NewText();
    using Section = std::map<std::string, std::string>;
    EXPECT_EQ(Stored()["settings"], (Section{{"changed", "other"}, {"storedlog", "100"}, {"triplog", "5"}}));
}

// A key the full queue dropped while its write was in flight, set again into that write
// once the pass left it queued, is stored with it: neither answered NOT stored nor named
// at the stop.
TEST_F(DatabaseAccessTest, ARowQueuedAgainIntoItsWriteForgetsItsDrop)
{
    TestFunctions functions;
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER slow BEFORE INSERT ON tblConfig WHEN NEW.section = 'MOB' "
                             "BEGIN SELECT ozp_gate(); SELECT ozp_io_error(); END;"));
    }
    EventLogWatch log;
    {
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
        for (size_t i = 1; i < DatabaseAccessImplementation::cMaxQueuedUpdates; ++i)
            database.QueueDatabaseUpdate("Fill", "k" + std::to_string(i), "v");
        auto pass = std::async(std::launch::async, [&] { return database.ProcessQueue(); });
        ASSERT_TRUE(functions.Entered()) << "the pass never wrote the row";
        database.QueueDatabaseUpdate("MOB", "Latitude", "50.2"); // the full queue drops it
        functions.Open();
        ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        {
            RawDatabase raw(Path());
            ASSERT_TRUE(raw.Exec("DROP TRIGGER slow;"));
        }
        EXPECT_TRUE(database.DeleteSection("Fill")); // takes its queued rows out
        database.QueueDatabaseUpdate("MOB", "Latitude", "50.3"); // into the queued write
        EXPECT_TRUE(database.DrainQueue());
        std::string failure;
        EXPECT_EQ(database.StoreRow("MOB", "Latitude", failure), DatabaseAccess::RowStore::Stored) << failure;
    }
    EXPECT_EQ(ReadBack("MOB", "Latitude"), "50.3");
    EXPECT_FALSE(log.Contains("Configuration database closed")) << log.NewText();
}

// Past the drops it keeps in mind the queue forgets the earliest: a row not queued since
// is answered as one that may not be stored, never as stored.
TEST_F(DatabaseAccessTest, ARowWhoseDropWasForgottenIsAnsweredMaybeNotStored)
{
    {
        // No write lands: the queue stays full.
        std::ofstream file(Path());
        file << "this is no database, and nothing is written into it";
    }
    DatabaseAccessImplementation database(m_config);
    for (size_t i = 0; i < DatabaseAccessImplementation::cMaxQueuedUpdates; ++i)
        database.QueueDatabaseUpdate("Fill", "k" + std::to_string(i), "v");
    database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
    for (size_t i = 0; i < ConfigStopReport::cMostKept; ++i)
        database.QueueDatabaseUpdate("Display", std::to_string(i), "v");
    std::string failure;
    EXPECT_EQ(database.StoreRow("MOB", "Latitude", failure), DatabaseAccess::RowStore::Dropped);
    EXPECT_EQ(failure, "the write queue was full (10000 updates): it may not have been queued, set it again");
    EXPECT_EQ(database.StoreRow("Display", "19999", failure), DatabaseAccess::RowStore::Dropped);
    EXPECT_EQ(failure, "the write queue was full (10000 updates): it was not queued, set it again");
}

// However many rows were dropped or queued since, a command's row is answered by what became
// of it: a row never dropped (set and stored before, or never queued in this run and held
// in the table) is stored; one dropped and queued again is stored once written, however
// many rows are queued after it; one whose drop the queue forgot is answered that it may
// not have been queued (never stored), so is one queued again whose value the table lost
// since (its section deleted).
TEST_F(DatabaseAccessTest, PastTheRecordOfDropsARowIsAnsweredByWhatBecameOfIt)
{
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('MOB', 'Latitude', '50.0'), "
                             "('MOB', 'Enabled', 'false'), ('Chart', 'forgotten', '1');"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    const size_t bound = DatabaseAccessImplementation::cMaxQueuedUpdates;
    const auto queueAndDrain = [&](const std::string& section, size_t count) {
        for (size_t i = 0; i < count; ++i)
            database.QueueDatabaseUpdate(section, std::to_string(i), "v");
        EXPECT_TRUE(DrainAll(database));
    };
    std::string failure;
    database.QueueDatabaseUpdate("Settings", "StoredLog", "1000");
    ASSERT_EQ(database.StoreRow("Settings", "StoredLog", failure), DatabaseAccess::RowStore::Stored) << failure;

    // Nothing is drained while the queue is full: the rows after it are dropped, the
    // earliest of them forgotten past the record.
    for (size_t i = 0; i < bound; ++i)
        database.QueueDatabaseUpdate("Fill", std::to_string(i), "v");
    for (const char* section : {"Chart", "Queued again", "Gone"})
        database.QueueDatabaseUpdate(section, "forgotten", "2");
    for (size_t i = 0; i < ConfigStopReport::cMostKept + 1; ++i)
        database.QueueDatabaseUpdate("Display", std::to_string(i), "v");
    EXPECT_TRUE(DrainAll(database));

    database.QueueDatabaseUpdate("Queued again", "forgotten", "3");
    database.QueueDatabaseUpdate("Gone", "forgotten", "3");
    EXPECT_TRUE(DrainAll(database));
    // As many rows queued and written since as the record keeps.
    queueAndDrain("Later", bound);
    queueAndDrain("Later too", ConfigStopReport::cMostKept - bound + 1);
    EXPECT_TRUE(database.DeleteSection("Gone"));

    const std::string mayNot = "the write queue was full (10000 updates): it may not have been queued, set it again";
    struct Case
    {
        DatabaseAccess::RowName row;
        std::string failure; // empty: stored
        std::string held;    // in the table; empty: no row
    };
    const Case cases[] = {
        {{"Settings", "StoredLog"}, "", "1000"},
        {{"MOB", "Latitude"}, "", "50.0"},
        {{"mob", "ENABLED"}, "", "false"},
        {{"Queued again", "forgotten"}, "", "3"},
        {{"Fill", "0"}, "", "v"},
        {{"Chart", "forgotten"}, mayNot, "1"},
        {{"Gone", "forgotten"}, mayNot, ""},
        {{"Display", "20000"}, "the write queue was full (10000 updates): it was not queued, set it again", ""},
    };
    std::vector<DatabaseAccess::RowName> rows;
    for (const Case& c : cases)
        rows.push_back(c.row);
    const std::vector<DatabaseAccess::RowAnswer> answers = database.StoreRows(rows);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE("[" + c.row.first + "] " + c.row.second);
        EXPECT_EQ(answers[i].first,
                  c.failure.empty() ? DatabaseAccess::RowStore::Stored : DatabaseAccess::RowStore::Dropped);
        EXPECT_EQ(answers[i].second, c.failure);
        EXPECT_EQ(ReadBack(c.row.first, c.row.second), c.held);
    }
}

// A row whose drop was forgotten and that was queued again is read back from the table,
// but only by a command that holds the drain: while another pass holds the database (a slow
// card) past the command's wait, the command is answered within its wait, the row as one
// that may not have been queued (never stored unread).
TEST_F(DatabaseAccessTest, TheReadBackOfARowWhoseDropWasForgottenKeepsTheCommandsWait)
{
    TestFunctions functions;
    CreateTable();
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER slow BEFORE INSERT ON tblConfig WHEN NEW.section = 'Slow' "
                             "BEGIN SELECT ozp_gate(); END;"));
    }
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    for (size_t i = 0; i < DatabaseAccessImplementation::cMaxQueuedUpdates; ++i)
        database.QueueDatabaseUpdate("Fill", std::to_string(i), "v");
    database.QueueDatabaseUpdate("Queued again", "forgotten", "2");
    for (size_t i = 0; i < ConfigStopReport::cMostKept + 1; ++i)
        database.QueueDatabaseUpdate("Display", std::to_string(i), "v");
    ASSERT_TRUE(DrainAll(database));
    database.QueueDatabaseUpdate("Queued again", "forgotten", "3");
    ASSERT_TRUE(DrainAll(database));
    std::string failure;
    ASSERT_EQ(database.StoreRow("Queued again", "forgotten", failure), DatabaseAccess::RowStore::Stored) << failure;

    database.QueueDatabaseUpdate("Slow", "row", "1");
    std::thread pass([&database] { database.ProcessQueue(); });
    ASSERT_TRUE(functions.Entered());
    auto answer = std::async(std::launch::async,
                             [&database]
                             {
                                 std::string why;
                                 const DatabaseAccess::RowStore stored =
                                     database.StoreRow("Queued again", "forgotten", why);
                                 return DatabaseAccess::RowAnswer{stored, why};
                             });
    const bool inTime = answer.wait_for(DatabaseAccessImplementation::cCommandWait + std::chrono::seconds(2)) ==
                        std::future_status::ready;
    functions.Open();
    pass.join();
    EXPECT_TRUE(inTime) << "the command waited for the other pass to end";
    EXPECT_EQ(answer.get(),
              (DatabaseAccess::RowAnswer{DatabaseAccess::RowStore::Dropped,
                                         "the write queue was full (10000 updates): it may not have been queued, set "
                                         "it again"}));
}

// Rows whose drop the record forgot, queued again and written since, are read back from the
// table; behind a table another program holds, or behind another holder of the database
// that waits on it, the command is answered within its wait however many such rows it asks
// (each read takes what is left of the wait), each row not read as one that may not have
// been queued, and a row still queued as not written. Asked alone, the rows are read back
// at once, and the reads wait on the held table; asked with the queued row, the passes that
// try to write it take the whole wait first.
TEST_F(DatabaseAccessTest, TheReadBackOfRowsBehindAHeldTableKeepsTheCommandsWait)
{
    CreateTable();
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    const std::vector<size_t> counts = {1, 3, 9};
    for (size_t i = 0; i < DatabaseAccessImplementation::cMaxQueuedUpdates; ++i)
        database.QueueDatabaseUpdate("Fill", std::to_string(i), "v");
    for (size_t i = 0; i < counts.back(); ++i)
        database.QueueDatabaseUpdate("MOB History", "k" + std::to_string(i), "1");
    for (size_t i = 0; i < ConfigStopReport::cMostKept + 1; ++i)
        database.QueueDatabaseUpdate("Display", std::to_string(i), "v");
    ASSERT_TRUE(DrainAll(database));
    std::vector<DatabaseAccess::RowName> rows;
    for (size_t i = 0; i < counts.back(); ++i)
    {
        database.QueueDatabaseUpdate("MOB History", "k" + std::to_string(i), "2");
        rows.push_back({"MOB History", "k" + std::to_string(i)});
    }
    ASSERT_TRUE(DrainAll(database));
    for (const DatabaseAccess::RowAnswer& answer : database.StoreRows(rows))
        ASSERT_EQ(answer.first, DatabaseAccess::RowStore::Stored) << answer.second;

    RawDatabase other(Path());
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
    database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
    const DatabaseAccess::RowAnswer mayNot{
        DatabaseAccess::RowStore::Dropped,
        "the write queue was full (10000 updates): it may not have been queued, set it again"};
    // Past the wait: the time a busy statement ends after its deadline, and the answer's own,
    // on a loaded machine (a read that waits out SQLite's busy time-out from just before the
    // deadline ends a second after it).
    const auto margin = std::chrono::milliseconds(900);
    for (const bool otherHolder : {false, true})
    {
        for (const bool alone : {false, true})
        {
            for (const size_t count : counts)
            {
                SCOPED_TRACE(std::to_string(count) + (alone ? " rows alone" : " rows and the queued one") +
                             (otherHolder ? ", behind a read" : ""));
                // A read of the whole table (a reload) holds the database while it waits on the table.
                EventLogWatch log;
                std::future<bool> read;
                if (otherHolder)
                {
                    read = std::async(std::launch::async, [&database] { return database.ReadConfigurationData(); });
                    ASSERT_TRUE(WaitForLine(log, "Database busy: ReadConfig retry 1")) << log.NewText();
                }
                std::vector<DatabaseAccess::RowName> asked(rows.begin(),
                                                           rows.begin() + static_cast<std::ptrdiff_t>(count));
                if (!alone)
                    asked.push_back({"MOB", "Latitude"});
                const auto start = std::chrono::steady_clock::now();
                const std::vector<DatabaseAccess::RowAnswer> answers = database.StoreRows(asked);
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_LE(took, DatabaseAccessImplementation::cCommandWait + margin)
                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
                ASSERT_EQ(answers.size(), asked.size());
                for (size_t i = 0; i < count; ++i)
                    EXPECT_EQ(answers[i], mayNot) << asked[i].second;
                if (!alone)
                {
                    EXPECT_EQ(answers.back().first, DatabaseAccess::RowStore::Failed) << answers.back().second;
                }
                else if (!otherHolder)
                {
                    EXPECT_TRUE(log.Contains("Database busy: Read Section And Key"))
                        << "the read-back never read the held table: " << log.NewText();
                }
                if (otherHolder)
                {
                    EXPECT_FALSE(read.get());
                }
            }
        }
    }
    ASSERT_TRUE(other.Exec("COMMIT;"));
    rows.push_back({"MOB", "Latitude"});
    for (const DatabaseAccess::RowAnswer& answer : database.StoreRows(rows))
        EXPECT_EQ(answer.first, DatabaseAccess::RowStore::Stored) << answer.second;
    EXPECT_EQ(ReadBack("MOB", "Latitude"), "50.1");
}

// The stop ends at once every wait of a command behind a table another program holds: in
// its own pass, behind the maintenance loop's pass, in the write check. A command that comes
// after it waits for nothing. The rows stay queued, answered as such, and the stop's own
// write still waits for the table: it writes them once the table is free.
TEST_F(DatabaseAccessTest, TheStopEndsACommandsWaitAtOnceAndLeavesItsRowsToTheStopsWrite)
{
    using Answers = std::vector<DatabaseAccess::RowAnswer>;
    const Answers stopping{{DatabaseAccess::RowStore::Failed, DatabaseAccessImplementation::cStoppingFailure}};
    const Answers refused{{DatabaseAccess::RowStore::Failed, "write check refused"}};
    struct Case
    {
        const char* name;
        // The maintenance loop's pass waits on the table with the drain held.
        bool behindAPass;
        // The command begins once the daemon is stopping.
        bool afterTheStop;
        std::function<Answers(DatabaseAccessImplementation&)> command;
        Answers expected;
    };
    const auto storeRows = [](DatabaseAccessImplementation& database) {
        return database.StoreRows({{"Settings", "StoredLog"}});
    };
    const auto writeCheck = [&refused](DatabaseAccessImplementation& database) {
        return database.TakesWritesNow() == DatabaseAccess::WriteCheck::Fails ? refused : Answers{};
    };
    const std::vector<Case> cases = {
        {"a command in its own pass", false, false, storeRows, stopping},
        {"a command behind the maintenance loop's pass", true, false, storeRows, stopping},
        {"the write check in its pass", false, false, writeCheck, refused},
        {"the write check behind the maintenance loop's pass", true, false, writeCheck, refused},
        {"a command after the stop", false, true, storeRows, stopping},
        {"a command after the stop, behind the maintenance loop's pass", true, true, storeRows, stopping},
    };
    // Well inside the wait the stop cuts short: a busy statement looks at the stop every few
    // milliseconds, a pause between its tries lasts a tenth of a second.
    const auto atOnce = DatabaseAccessImplementation::cCommandWait / 3;
    CreateTable();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        RawDatabase other(Path());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
        database.QueueDatabaseUpdate("Settings", "StoredLog", "1852");
        EventLogWatch log;
        std::future<bool> pass;
        if (c.behindAPass)
        {
            pass = std::async(std::launch::async, [&database] { return database.ProcessQueue(); });
            ASSERT_TRUE(WaitForLine(log, "Database busy: write retry 1")) << log.NewText();
        }
        if (c.afterTheStop)
            database.BeginStop();
        auto command = std::async(std::launch::async, [&] { return c.command(database); });
        // Under way: waiting in its own pass, or for the maintenance loop's.
        if (!c.behindAPass && !c.afterTheStop)
        {
            ASSERT_TRUE(WaitForLine(log, "Database busy: write retry 1")) << log.NewText();
        }
        const auto stopped = std::chrono::steady_clock::now();
        database.BeginStop();
        ASSERT_EQ(command.wait_for(atOnce), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, atOnce);
        EXPECT_EQ(command.get(), c.expected);
        EXPECT_EQ(database.QueuedUpdateCount(), 1u);
        if (c.behindAPass)
        {
            // The maintenance loop's pass is none of a command's: it waits as before.
            EXPECT_FALSE(pass.get());
        }
        // The stop's own write waits for the table, and writes the row once it is free.
        EventLogWatch stopsLog;
        auto stopsWrite = std::async(std::launch::async, [&database] { return database.DrainQueueBeforeStop(); });
        ASSERT_TRUE(WaitForLine(stopsLog, "Database busy: write retry 1")) << stopsLog.NewText();
        ASSERT_TRUE(other.Exec("COMMIT;"));
        EXPECT_TRUE(stopsWrite.get());
        EXPECT_EQ(ReadBack("Settings", "StoredLog"), "1852");
    }
}
