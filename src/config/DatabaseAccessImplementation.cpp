// The SQL layer of the configuration database: connection, reads, immediate writes
// and transactions.
#include "config/DatabaseAccessImplementation.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/ConfigRowIds.h"
#include "config/SecretSettings.h"
#include "core/EventLogger.h"
#include "core/FileNames.h"
#include "core/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>

namespace
{
// A busy or locked database: each step waits up to the busy time-out inside SQLite
// (WaitBusy), and is then tried again a few times after a pause.
constexpr std::chrono::milliseconds cBusyTimeout{1000};
constexpr int cBusyRetries = 3;
constexpr std::chrono::milliseconds cBusyPause{100};
// How often a wait inside SQLite looks whether the database is free.
constexpr std::chrono::milliseconds cBusyPoll{10};
// A command's statements (BusyDeadline) wait for a busy database no longer than this.
thread_local std::chrono::steady_clock::time_point t_busyDeadline = std::chrono::steady_clock::time_point::max();
// The waits of this thread are a command's, which the stop ends (StopEndsWaits).
thread_local bool t_stopEndsWaits = false;
// When SQLite first found the database busy for the statement now waiting.
thread_local std::chrono::steady_clock::time_point t_busySince;

// SQLite's busy handler: the busy time-out, ended by the deadline of a command's statements
// (a statement waits no longer than the command that runs it), and by the stop (stopping:
// the database's flag) for a command's.
int WaitBusy(void* stopping, int tries)
{
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0)
        t_busySince = now;
    const auto end = std::min(t_busySince + cBusyTimeout, t_busyDeadline);
    if (now >= end || (t_stopEndsWaits && static_cast<const std::atomic<bool>*>(stopping)->load()))
        return 0;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(cBusyPoll, end - now));
    return 1;
}

// The pause before a busy statement is tried again, within the deadline of a command's
// statements, and for a command's until the stop (stopping: the database's flag).
void PauseBusy(const std::atomic<bool>& stopping)
{
    const auto end = std::min(std::chrono::steady_clock::now() + cBusyPause, t_busyDeadline);
    for (auto now = std::chrono::steady_clock::now(); now < end && !(t_stopEndsWaits && stopping.load());
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(cBusyPoll, end - now));
}

// Database writes are reported at this consecutive failure.
constexpr uint32_t cReportedFailure = 5;

// The reads take rows in id order: where a section and key has more than one row (one
// added by hand beside one that exists), the row of highest id is the value read.
const char* const cSelectAll = "SELECT * from tblConfig ORDER BY rowid;";
const char* const cSelectValue =
    "SELECT value FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE ORDER BY rowid;";
// A write replaces every row of the section and key (each keeps its id), or inserts one
// when there is none, with the id ?4 (ConfigRowIds): whichever row a read takes, it
// holds the value written.
const char* const cInsertOrReplace =
    "INSERT OR REPLACE INTO tblConfig (id,section,key,value) "
    "SELECT id,?1,?2,?3 FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE "
    "UNION ALL SELECT ?4,?1,?2,?3 WHERE NOT EXISTS "
    "(SELECT 1 FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE);";
// A start-up default: inserted (with the id ?4) only while the row is absent, or written
// only while every row of the key still holds the value read (?4).
const char* const cInsertIfAbsent =
    "INSERT INTO tblConfig (id,section,key,value) SELECT ?4,?1,?2,?3 WHERE NOT EXISTS "
    "(SELECT 1 FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE);";
const char* const cUpdateIfUnchanged =
    "UPDATE tblConfig SET value = ?3 WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE AND NOT EXISTS "
    "(SELECT 1 FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE AND value IS NOT ?4);";
const char* const cDeleteKey = "DELETE FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE;";
const char* const cDeleteSection = "DELETE FROM tblConfig WHERE section = ?1 COLLATE NOCASE;";
const char* const cCreateSectionKeyIndex =
    "CREATE INDEX IF NOT EXISTS tblConfigSectionKey ON tblConfig (section COLLATE NOCASE, key COLLATE NOCASE);";
const char* const cTableExists = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'tblConfig';";

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    int length = sqlite3_column_bytes(statement, column);
    if (text == nullptr || length <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// Binds the texts in order, from the parameter first on.
bool BindTexts(sqlite3_stmt* statement, const std::vector<const std::string*>& texts, int first = 1)
{
    for (size_t i = 0; i < texts.size(); ++i)
    {
        if (sqlite3_bind_text64(statement, first + static_cast<int>(i), texts[i]->data(), texts[i]->size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            return false;
    }
    return true;
}

bool IsBusy(int code)
{
    int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// What SQLite says of a file cut short or overwritten where it reads its layout.
bool IsDamage(int code)
{
    int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The key of a row read: section and key compare case-blind.
std::string RowKey(const std::string& section, const std::string& key)
{
    return string_tolower(section) + '\0' + string_tolower(key);
}

} // namespace

const char* const DatabaseAccessImplementation::cCreateConfigTableSql =
    "CREATE TABLE IF NOT EXISTS \"tblConfig\" ("
    "         `id`\tINTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,"
    "         `section`\tTEXT NOT NULL,"
    "        `key`\tTEXT NOT NULL,"
    "        `value`\tTEXT NOT NULL"
    "        );";

const char* const DatabaseAccessImplementation::cCreateSectionKeyIndexSql = cCreateSectionKeyIndex;

DatabaseAccessImplementation::DatabaseAccessImplementation(ConfigManager& config) : m_config(config)
{
    m_useDatabase = m_config.GetBoolValue(Section::cConnections, Key::cUseDb);
    if (m_useDatabase)
    {
        const char* home = std::getenv("HOME");
        m_databasePath = std::string(home != nullptr ? home : "") + "/" +
                         m_config.GetStringValue(Section::cDatabaseSection, Key::cDatabasePath);
    }
}

DatabaseAccessImplementation::~DatabaseAccessImplementation()
{
    try
    {
        if (m_useDatabase)
            DrainQueueBeforeStop();
        const std::string unwritten = UnwrittenLine();
        if (!unwritten.empty())
            Announce(true, unwritten);
        std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
        if (m_database != nullptr)
        {
            sqlite3_close(m_database);
            m_database = nullptr;
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception closing Database %s", e.what());
    }
}

bool DatabaseAccessImplementation::OpenConnection()
{
    if (!m_useDatabase)
        return false;
    try
    {
        int result = sqlite3_open(m_databasePath.c_str(), &m_database);
        if (result != SQLITE_OK)
        {
            // The handle is kept: the open is tried once, later statements report
            // their own failures.
            EventLogger::Error("Cannot open SQL Database: Error:%d", result);
            return false;
        }
        m_opened = true;
        sqlite3_busy_handler(m_database, &WaitBusy, &m_stopping);
        return true;
    }
    catch (const std::exception& e)
    {
        EventLogger::LogEvent("Exception opening Database %s", e.what());
        return false;
    }
}

bool DatabaseAccessImplementation::EnsureConnection()
{
    if (m_database == nullptr && !OpenConnection())
    {
        EventLogger::Error("Database is not configured to be used");
        return false;
    }
    // A handle whose open failed is kept: its statements report their own failures.
    if (!m_opened)
        return true;
    // The file is checked before the table check, which may write (a fresh install).
    // A check or table check that found the file busy is tried again.
    if (m_fileCheck != FileCheck::Sound && (m_fileCheck != FileCheck::Pending || !CheckFile()))
        return false;
    if (!m_tableChecked)
        CreateConfigTableIfMissing();
    return true;
}

bool DatabaseAccessImplementation::CheckFile()
{
    // The quick check names a damaged page best; a file that passes it is checked whole.
    std::vector<std::string> problems;
    std::string message;
    int result = RunCheck("PRAGMA quick_check;", problems, message);
    if (result == SQLITE_DONE && problems.empty())
        result = RunCheck("PRAGMA integrity_check;", problems, message);
    if (result != SQLITE_DONE)
        m_checkFailure = "Error:" + std::to_string(result) + " " + message;
    if (IsBusy(result))
        return false;
    if (result == SQLITE_DONE)
    {
        if (problems.empty())
            return CheckWritable();
        m_checkFailure = "the file is damaged: " + problems.front();
        if (problems.size() > 1)
            m_checkFailure += ", and " + std::to_string(problems.size() - 1) + " more problems";
    }
    // A file cut short, or one whose header is overwritten, is damaged as well; SQLite
    // then fails the check itself instead of naming a problem.
    else if (IsDamage(result))
    {
        m_checkFailure = "the file is damaged: " + message;
    }
    m_fileCheck = FileCheck::Damaged;
    EventLogger::Error("Configuration database %s cannot be used (%s): nothing is written into it",
                       m_databasePath.c_str(), m_checkFailure.c_str());
    return false;
}

int DatabaseAccessImplementation::RunCheck(const char* pragma, std::vector<std::string>& problems,
                                          std::string& message)
{
    // One row "ok", or one row per problem found (the first one headed by a line
    // naming the database).
    sqlite3_stmt* statement = nullptr;
    int result = Prepare(pragma, &statement, "file check");
    if (result == SQLITE_OK)
    {
        while ((result = Step(statement, "file check")) == SQLITE_ROW)
        {
            for (const std::string& line : string_split(ColumnText(statement, 0), '\n'))
            {
                if (!line.empty() && line != "ok" && line.rfind("*** in database ", 0) != 0)
                    problems.push_back(line);
            }
        }
    }
    message = sqlite3_errmsg(m_database);
    sqlite3_finalize(statement);
    return result;
}

bool DatabaseAccessImplementation::CheckWritable()
{
    // SQLite opens a file it may not write (another account's, one on a read-only
    // mount) read-only without an error, and the journal beside it needs its folder. Both
    // are checked with the process's effective rights, capabilities included, as SQLite's
    // own opens are (access() would check with the real ones, without capabilities).
    const std::string folder = Folder();
    if (::faccessat(AT_FDCWD, m_databasePath.c_str(), W_OK, AT_EACCESS) != 0)
        m_checkFailure = std::string("the file cannot be written: ") + std::strerror(errno);
    else if (sqlite3_db_readonly(m_database, "main") != 0)
        m_checkFailure = "the file cannot be written: SQLite opened it read-only";
    else if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        m_checkFailure = std::string("its folder cannot be written: ") + std::strerror(errno);
    else
    {
        std::string message;
        const int result = ProbeWrite(message);
        if (result == SQLITE_OK)
        {
            m_fileCheck = FileCheck::Sound;
            m_checkFailure.clear();
            return true;
        }
        m_checkFailure = "Error:" + std::to_string(result) + " " + message;
        // A file busy through the wait is checked again at the next use.
        if (IsBusy(result))
            return false;
        // A full disk keeps no instrument from running: the file is used, and what is
        // queued for it waits for space.
        if (NoteIfSpaceWanted(result, message))
        {
            m_fileCheck = FileCheck::Sound;
            m_checkFailure.clear();
            return true;
        }
        m_checkFailure = "the file cannot be written: " + m_checkFailure;
    }
    m_fileCheck = FileCheck::Unwritable;
    EventLogger::Error("Configuration database %s cannot be used (%s): nothing is written into it",
                       m_databasePath.c_str(), m_checkFailure.c_str());
    return false;
}

int DatabaseAccessImplementation::ProbeWrite(std::string& message, bool commit)
{
    // The header's user version set to what it holds, in a transaction that is rolled
    // back (or committed): it takes the write lock and opens the journal as every write
    // does, and leaves the settings as they were.
    sqlite3_stmt* statement = nullptr;
    int result = Prepare("PRAGMA user_version;", &statement, "file check");
    if (result == SQLITE_OK)
        result = Step(statement, "file check");
    const int version = result == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    message = sqlite3_errmsg(m_database);
    if (result != SQLITE_ROW)
        return result;
    statement = nullptr;
    result = Prepare("BEGIN IMMEDIATE;", &statement, "file check");
    if (result == SQLITE_OK)
        result = Step(statement, "file check");
    message = sqlite3_errmsg(m_database);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
        return result;
    const std::string probe = "PRAGMA user_version = " + std::to_string(version) + ";";
    result = sqlite3_exec(m_database, probe.c_str(), nullptr, nullptr, nullptr);
    if (result == SQLITE_OK && commit)
        result = sqlite3_exec(m_database, "COMMIT;", nullptr, nullptr, nullptr);
    // The failure's message is taken before the rollback replaces it.
    message = sqlite3_errmsg(m_database);
    if (sqlite3_get_autocommit(m_database) == 0)
        sqlite3_exec(m_database, "ROLLBACK;", nullptr, nullptr, nullptr);
    return result;
}

void DatabaseAccessImplementation::CreateConfigTableIfMissing()
{
    sqlite3_stmt* statement = nullptr;
    int result = Prepare(cTableExists, &statement, "table check");
    bool exists = false;
    if (result == SQLITE_OK)
    {
        result = Step(statement, "table check");
        exists = result == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    }
    std::string message = sqlite3_errmsg(m_database);
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW)
    {
        EventLogger::Error("Cannot read SQL Database: Error:%d %s", result, message.c_str());
        // Only a busy file is worth another look; the statements report anything else.
        m_tableChecked = !IsBusy(result);
        return;
    }
    if (exists)
    {
        m_tableChecked = true;
        CreateSectionKeyIndex();
        return;
    }
    char* error = nullptr;
    result = sqlite3_exec(m_database, cCreateConfigTableSql, nullptr, nullptr, &error);
    // A table that a full disk cannot take yet is made at a later use, once space is freed.
    const bool wantOfSpace = result != SQLITE_OK && NoteIfSpaceWanted(result, error != nullptr ? error : "");
    m_tableChecked = !IsBusy(result) && !wantOfSpace;
    // The disk being full is said once (NoteIfSpaceWanted); the table is made, and said
    // to be, at the use that finds space for it.
    if (result == SQLITE_OK)
    {
        EventLogger::LogEvent("Created configuration table tblConfig");
        CreateSectionKeyIndex();
    }
    else if (!wantOfSpace)
        EventLogger::Error("Execute Sql Statement Failed Error: %d %s", result, error != nullptr ? error : "");
    sqlite3_free(error);
}

void DatabaseAccessImplementation::CreateSectionKeyIndex()
{
    // Every write finds its row by section and key: without the index each one reads
    // the whole table. A file that cannot take it (read-only, busy) works without.
    sqlite3_exec(m_database, cCreateSectionKeyIndex, nullptr, nullptr, nullptr);
}

int DatabaseAccessImplementation::Prepare(const char* sql, sqlite3_stmt** statement, const char* operation)
{
    for (int retry = 0;; ++retry)
    {
        int result = sqlite3_prepare_v2(m_database, sql, -1, statement, nullptr);
        if (!IsBusy(result))
            return result;
        sqlite3_finalize(*statement);
        *statement = nullptr;
        if (retry >= cBusyRetries || std::chrono::steady_clock::now() >= t_busyDeadline || WaitsEnded())
        {
            EventLogger::Error("Database busy: %s abandoned after %d retries", operation, retry);
            return result;
        }
        EventLogger::LogEvent("Database busy: %s retry %d", operation, retry + 1);
        PauseBusy(m_stopping);
    }
}

int DatabaseAccessImplementation::Step(sqlite3_stmt* statement, const char* operation)
{
    for (int retry = 0;; ++retry)
    {
        int result = sqlite3_step(statement);
        if (!IsBusy(result))
            return result;
        if (retry >= cBusyRetries || std::chrono::steady_clock::now() >= t_busyDeadline || WaitsEnded())
        {
            EventLogger::Error("Database busy: %s abandoned after %d retries", operation, retry);
            return result;
        }
        EventLogger::LogEvent("Database busy: %s retry %d", operation, retry + 1);
        PauseBusy(m_stopping);
    }
}

DatabaseAccessImplementation::BusyDeadline::BusyDeadline(std::chrono::steady_clock::time_point deadline)
    : m_before(t_busyDeadline)
{
    t_busyDeadline = std::min(deadline, m_before);
}

DatabaseAccessImplementation::BusyDeadline::~BusyDeadline()
{
    t_busyDeadline = m_before;
}

DatabaseAccessImplementation::StopEndsWaits::StopEndsWaits() : m_before(t_stopEndsWaits)
{
    t_stopEndsWaits = true;
}

DatabaseAccessImplementation::StopEndsWaits::~StopEndsWaits()
{
    t_stopEndsWaits = m_before;
}

void DatabaseAccessImplementation::BeginStop()
{
    m_stopping = true;
}

bool DatabaseAccessImplementation::WaitsEnded() const
{
    return t_stopEndsWaits && m_stopping.load();
}

std::unique_lock<std::timed_mutex> DatabaseAccessImplementation::LockDatabase()
{
    return LockWithin(m_databaseMutex, t_busyDeadline);
}

std::unique_lock<std::timed_mutex> DatabaseAccessImplementation::LockWithin(std::timed_mutex& mutex,
                                                                            std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::timed_mutex> lock(mutex, std::defer_lock);
    if (!t_stopEndsWaits)
    {
        if (deadline == Clock::time_point::max())
            lock.lock();
        else
            static_cast<void>(lock.try_lock_until(deadline));
        return lock;
    }
    // A timed mutex wakes no waiter at the stop: the wait looks at it as often as SQLite's
    // busy wait looks at the file.
    while (!lock.try_lock_until(std::min(deadline, Clock::now() + cBusyPoll)) && !WaitsEnded() &&
           Clock::now() < deadline)
    {
    }
    return lock;
}

bool DatabaseAccessImplementation::ReadConfigurationData()
{
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    if (!EnsureConnection())
    {
        m_readFailure = !m_useDatabase           ? "the database is not configured to be used"
                        : !m_checkFailure.empty() ? m_checkFailure
                                                  : "the file cannot be opened";
        return false;
    }
    const auto failed = [this](int result) {
        m_readFailure = "Error:" + std::to_string(result) + " " + sqlite3_errmsg(m_database);
        return false;
    };
    // A new file whose table a full disk could not take yet holds no row: the store keeps
    // the defaults.
    if (TableAwaitsSpace())
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_readRows.clear();
        m_rowIndex.Reset(m_readRows);
        m_readFailure.clear();
        LayQueuedOver(m_config);
        return true;
    }

    sqlite3_stmt* statement = nullptr;
    int result = Prepare(cSelectAll, &statement, "ReadConfig");
    if (result != SQLITE_OK)
    {
        sqlite3_finalize(statement);
        EventLogger::Error("ReadConfig: Sql fetch Failed Error: %d", result);
        return failed(result);
    }
    if (sqlite3_column_count(statement) != 4)
    {
        sqlite3_finalize(statement);
        EventLogger::Error("ReadConfig: Sql fetch Failed Error: %d", 0);
        m_readFailure = "tblConfig does not have the columns id, section, key and value";
        return false;
    }

    std::unordered_map<std::string, std::string> rows;
    result = LayRowsOver(statement, m_config, &rows);
    if (result == SQLITE_DONE)
    {
        sqlite3_finalize(statement);
        std::lock_guard<std::mutex> queue(m_queueMutex);
        // What the table holds now (no write runs meanwhile); a write in flight is noted
        // when it lands.
        m_rowIndex.Reset(rows);
        m_readRows = std::move(rows);
        m_readFailure.clear();
        LayQueuedOver(m_config);
        return true;
    }
    failed(result);
    sqlite3_finalize(statement);
    if (!IsBusy(result))
        EventLogger::Error("ReadConfig: Sql fetch Failed Error: %d", result);
    return false;
}

int DatabaseAccessImplementation::LayRowsOver(sqlite3_stmt* statement, ConfigManager& settings,
                                              std::unordered_map<std::string, std::string>* rows)
{
    int result = SQLITE_OK;
    while ((result = Step(statement, "ReadConfig")) == SQLITE_ROW)
    {
        if (sqlite3_column_type(statement, 1) == SQLITE_NULL || sqlite3_column_type(statement, 2) == SQLITE_NULL ||
            sqlite3_column_type(statement, 3) == SQLITE_NULL)
            continue;
        std::string section = ColumnText(statement, 1);
        std::string key = ColumnText(statement, 2);
        std::string value = ColumnText(statement, 3);
        if (rows != nullptr)
            (*rows)[RowKey(section, key)] = value;
        settings.InsertValue(section, key, value);
    }
    return result;
}

bool DatabaseAccessImplementation::LayStoredOver(ConfigManager& settings)
{
    const std::unique_lock<std::timed_mutex> lock = LockDatabase();
    if (!lock.owns_lock())
    {
        EventLogger::Error("The configuration table cannot be read (the daemon is stopping)");
        return false;
    }
    // A new file whose table a full disk could not take yet holds no row.
    if (EnsureConnection() && !TableAwaitsSpace())
    {
        sqlite3_stmt* statement = nullptr;
        int result = Prepare(cSelectAll, &statement, "ReadConfig");
        if (result == SQLITE_OK)
            result = sqlite3_column_count(statement) == 4 ? LayRowsOver(statement, settings, nullptr) : SQLITE_ERROR;
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE)
        {
            EventLogger::Error("The configuration table cannot be read (Error:%d)", result);
            return false;
        }
    }
    else if (m_useDatabase && !WantsSpace())
    {
        EventLogger::Error("The configuration table cannot be read (the file cannot be opened)");
        return false;
    }
    std::lock_guard<std::mutex> queue(m_queueMutex);
    LayQueuedOver(settings);
    return true;
}

void DatabaseAccessImplementation::LayQueuedOver(ConfigManager& settings)
{
    // What is still queued is newer than the table (a full disk holds it back): the store
    // keeps it, as the table will once it is written.
    for (const QueuedUpdate& entry : m_updateQueue)
    {
        const ConfigWrite& update = entry.update;
        if (update.operation == ConfigWrite::Operation::Write)
            settings.InsertValue(update.section, update.key, update.value);
        else if (update.operation == ConfigWrite::Operation::DeleteKey)
            settings.DeleteKey(update.section, update.key);
        else if (update.operation == ConfigWrite::Operation::DeleteSection)
            settings.DeleteSection(update.section);
    }
}

std::string DatabaseAccessImplementation::ReadFailure()
{
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    return m_readFailure;
}

bool DatabaseAccessImplementation::WriteRefused()
{
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    return m_fileCheck == FileCheck::Unwritable;
}

bool DatabaseAccessImplementation::ReadValue(const std::string& section, const std::string& key,
                                             std::string& value) const
{
    const auto row = m_readRows.find(RowKey(section, key));
    if (row == m_readRows.end())
        return false;
    value = row->second;
    return true;
}

ConfigWrite DatabaseAccessImplementation::DefaultUpdate(const std::string& section, const std::string& key,
                                                            const std::string& value)
{
    ConfigWrite update{section, key, value, ConfigWrite::Operation::WriteDefault};
    std::lock_guard<std::mutex> lock(m_queueMutex);
    update.expectedPresent = ReadValue(section, key, update.expected);
    return update;
}

void DatabaseAccessImplementation::QueueUpdateIfUnchanged(const std::string& section, const std::string& key,
                                                          const std::string& value, const std::string& expected)
{
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    ConfigWrite update{section, key, value, ConfigWrite::Operation::WriteDefault};
    update.expectedPresent = true;
    update.expected = expected;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue(std::move(update));
}

bool DatabaseAccessImplementation::WriteDefault(const std::string& section, const std::string& key,
                                                const std::string& value)
{
    if (SecretSettings::IsSecret(section, key))
        return false;
    const ConfigWrite update = DefaultUpdate(section, key, value);
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    m_rowIndex.NoteHeld(section, key);
    if (!RunWrite(update, "UpdateSectionAndKey: Sql insert Failed Error: %d %s") ||
        sqlite3_changes(m_database) == 0)
        return false;
    // What the processor wrote itself is what a later default of the key expects.
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_readRows[RowKey(section, key)] = value;
    return true;
}

int DatabaseAccessImplementation::ReadSectionAndKey(const std::string& section, const std::string& key,
                                                    std::string& value)
{
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    return ReadRow(section, key, value);
}

int DatabaseAccessImplementation::ReadRow(const std::string& section, const std::string& key, std::string& value)
{
    if (!EnsureConnection())
        return 0;

    sqlite3_stmt* statement = nullptr;
    int result = Prepare(cSelectValue, &statement, "Read Section And Key");
    if (result != SQLITE_OK)
    {
        sqlite3_finalize(statement);
        EventLogger::Error("Read Section And Key: Sql fetch Failed Error: %d", result);
        return 0;
    }
    if (sqlite3_column_count(statement) != 1 || !BindTexts(statement, {&section, &key}))
    {
        sqlite3_finalize(statement);
        EventLogger::Error("Read Section And Key: Sql fetch Failed Error: %d", 0);
        return 0;
    }
    int rows = 0;
    while (Step(statement, "Read Section And Key") == SQLITE_ROW)
    {
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
            continue;
        value = ColumnText(statement, 0);
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

bool DatabaseAccessImplementation::ReadyToWrite()
{
    const bool connected = EnsureConnection();
    if (connected && !TableAwaitsSpace())
        return true;
    m_lastFailureWantedSpace = connected;
    m_lastFailure = connected                  ? "the disk is full: the new file has no table yet"
                    : !m_checkFailure.empty() ? m_checkFailure
                                               : "the file cannot be opened";
    return false;
}

bool DatabaseAccessImplementation::RunWrite(const ConfigWrite& write, const char* failureFormat)
{
    if (!ReadyToWrite())
        return false;
    // A new row's free id (ConfigRowIds) is looked up in the transaction that inserts it:
    // no other program takes the id in between.
    int result = RunStatement("BEGIN IMMEDIATE;");
    std::string message = sqlite3_errmsg(m_database);
    int changes = 0;
    if (result == SQLITE_DONE)
    {
        ConfigRowIds ids(m_database);
        PreparedWrites prepared{};
        result = RunOwn(write, ids, prepared);
        changes = sqlite3_changes(m_database);
        message = WriteMessage(result);
        FinalizeWrites(prepared);
        if (result == SQLITE_DONE)
        {
            result = RunStatement("COMMIT;");
            message = sqlite3_errmsg(m_database);
        }
    }
    if (result == SQLITE_DONE)
    {
        // A write that changed no row (a default over a row changed since) proves no space.
        if (changes > 0)
            NoteWriteLanded();
        else
            m_failureCount = 0;
        return true;
    }
    CountFailure(failureFormat, result, message);
    if (sqlite3_get_autocommit(m_database) == 0)
        sqlite3_exec(m_database, "ROLLBACK;", nullptr, nullptr, nullptr);
    return false;
}

int DatabaseAccessImplementation::RunStatement(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int result = Prepare(sql, &statement, "write");
    if (result == SQLITE_OK)
        result = Step(statement, "write");
    sqlite3_finalize(statement);
    return result;
}

int DatabaseAccessImplementation::RunOwn(const ConfigWrite& write, ConfigRowIds& ids, PreparedWrites& prepared)
{
    using Operation = ConfigWrite::Operation;
    // One statement per kind; a start-up default has two, for a row the read found and
    // for one it did not.
    static const char* const sqlOf[] = {cInsertOrReplace, cDeleteKey, cDeleteSection, cUpdateIfUnchanged,
                                        cInsertIfAbsent};
    size_t kind = static_cast<size_t>(write.operation);
    if (write.operation == Operation::WriteDefault && !write.expectedPresent)
        ++kind;
    int result = prepared[kind] == nullptr ? Prepare(sqlOf[kind], &prepared[kind], "write") : SQLITE_OK;
    sqlite3_stmt* statement = prepared[kind];
    if (result != SQLITE_OK)
        return result;
    std::vector<const std::string*> texts = {&write.section};
    if (write.operation != Operation::DeleteSection)
        texts.push_back(&write.key);
    if (!write.Deletes())
        texts.push_back(&write.value);
    if (write.operation == Operation::WriteDefault && write.expectedPresent)
        texts.push_back(&write.expected);
    // A statement that may insert a row takes its id as ?4.
    const bool inserts = write.operation == Operation::Write ||
                         (write.operation == Operation::WriteDefault && !write.expectedPresent);
    const bool bound = BindTexts(statement, texts) && (!inserts || ids.Bind(statement, 4, write.section, write.key));
    result = bound ? Step(statement, "write") : sqlite3_errcode(m_database);
    // A set always changes its row: one that changed none (a trigger of the table ignored
    // it) is not written. A delete of a row not there, or a default over a row changed
    // since the read, rightly changes none.
    if (result == SQLITE_DONE && write.operation == Operation::Write && sqlite3_changes(m_database) == 0)
        result = cChangedNoRow;
    sqlite3_reset(statement);
    return result;
}

std::string DatabaseAccessImplementation::WriteMessage(int result) const
{
    static_assert(cChangedNoRow == SQLITE_IGNORE, "a code no statement returns");
    return result == cChangedNoRow ? "the table changed no row (a trigger of it ignores the write)"
                                   : sqlite3_errmsg(m_database);
}

void DatabaseAccessImplementation::FinalizeWrites(PreparedWrites& prepared)
{
    for (sqlite3_stmt*& statement : prepared)
    {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

void DatabaseAccessImplementation::CountFailure(const char* failureFormat, int result, const std::string& message)
{
    m_lastFailureWantedSpace = NoteIfSpaceWanted(result, message);
    m_lastFailure = "Error:" + std::to_string(result) + " " + message;
    if (++m_failureCount == cReportedFailure)
        EventLogger::Error(failureFormat, result, message.c_str());
}

bool DatabaseAccessImplementation::IsWantOfSpace(int result)
{
    const int primary = result & 0xFF;
    struct statvfs space{};
    if (primary == SQLITE_FULL)
    {
        // SQLITE_FULL says the same of a table whose last id is taken: no want of space
        // while the disk has a block free.
        return !ConfigRowIds(m_database).LastIdTaken() || (::statvfs(Folder().c_str(), &space) == 0 && space.f_bavail == 0);
    }
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN)
        return false;
    const int error = sqlite3_system_errno(m_database);
    if (error == ENOSPC || error == EDQUOT)
        return true;
    // SQLite may have made other system calls since the one that failed: a journal that
    // cannot be made on a file system without a free block or inode is one for want of
    // space as well. A file system that keeps no count of inodes (vfat, btrfs, a tmpfs
    // without a limit) gives 0 for them all: only its blocks tell.
    return ::statvfs(Folder().c_str(), &space) == 0 &&
           (space.f_bavail == 0 || (space.f_files != 0 && space.f_favail == 0));
}

std::string DatabaseAccessImplementation::Folder() const
{
    // SQLite follows a symbolic link to the file it names and keeps the journal beside
    // that file.
    return FileNames::FolderOfFile(m_databasePath);
}

bool DatabaseAccessImplementation::NoteIfSpaceWanted(int result, const std::string& message)
{
    if (!IsWantOfSpace(result))
        return false;
    if (m_spaceWanted.exchange(true))
        return true;
    Announce(true, "Configuration database " + m_databasePath + ": the disk is full (Error:" + std::to_string(result) +
                       " " + message +
                       "): settings cannot be stored until space is freed; what is queued is kept and written then");
    return true;
}

void DatabaseAccessImplementation::NoteWriteLanded()
{
    m_failureCount = 0;
    if (m_spaceWanted.exchange(false))
        Announce(false, "Configuration database " + m_databasePath + " takes writes again: the queued settings are stored");
}

void DatabaseAccessImplementation::Announce(bool error, const std::string& line)
{
    if (error)
        EventLogger::Error("%s", line.c_str());
    else
        EventLogger::LogEvent("%s", line.c_str());
    std::fprintf(stderr, "OZProcessor: %s\n", line.c_str());
    std::fflush(stderr);
}

bool DatabaseAccessImplementation::UpdateSectionAndKey(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    if (SecretSettings::IsSecret(section, key))
        return false;
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    // Noted before the write, as a row the table may hold: a queued delete of it is never
    // left out while it lands.
    m_rowIndex.NoteHeld(section, key);
    if (!RunWrite({section, key, value}, "UpdateSectionAndKey: Sql insert Failed Error: %d %s"))
        return false;
    // A write (or delete) of the row the full queue did not take is overtaken: the table holds a newer value.
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_stopReport.NoteQueued({section, key, value});
    return true;
}

bool DatabaseAccessImplementation::DeleteSectionAndKey(const std::string& section, const std::string& key)
{
    // No drain pass is writing while the queued updates are dropped and the row deleted.
    std::lock_guard<std::timed_mutex> drain(m_drainMutex);
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        DropQueued(section, &key);
    }
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    if (!RunWrite(ConfigWrite::KeyDelete(section, key), "Sql delete Failed Error: %d %s"))
        return false;
    m_rowIndex.NoteDeleted(section, &key);
    return true;
}

bool DatabaseAccessImplementation::DeleteSection(const std::string& section)
{
    std::lock_guard<std::timed_mutex> drain(m_drainMutex);
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        DropQueued(section, nullptr);
    }
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    if (!RunWrite(ConfigWrite::SectionDelete(section), "Sql delete Failed Error: %d %s"))
        return false;
    m_rowIndex.NoteDeleted(section, nullptr);
    return true;
}

bool DatabaseAccessImplementation::ExecuteSQL(const std::string& sql)
{
    if (sql.empty())
    {
        EventLogger::Error("SQL Statement Empty");
        return false;
    }
    std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
    if (!EnsureConnection())
        return false;
    // Rows of any section may be in the table after it, until the next read.
    m_rowIndex.NoteUnknown();
    char* message = nullptr;
    int result = sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK)
    {
        EventLogger::Error("Execute Sql Statement Failed Error: %d %s", result, message != nullptr ? message : "");
        NoteIfSpaceWanted(result, message != nullptr ? message : "");
        sqlite3_free(message);
        return false;
    }
    sqlite3_free(message);
    return true;
}

bool DatabaseAccessImplementation::ExecuteTransaction(const std::vector<SqlStatement>& statements)
{
    const std::unique_lock<std::timed_mutex> lock = LockDatabase();
    if (!lock.owns_lock())
    {
        EventLogger::Error("Transaction not started: the daemon is stopping");
        return false;
    }
    if (!ReadyToWrite())
        return false;
    char* message = nullptr;
    int result = sqlite3_exec(m_database, "BEGIN IMMEDIATE;", nullptr, nullptr, &message);
    if (result != SQLITE_OK)
    {
        EventLogger::Error("Transaction not started Error: %d %s", result, message != nullptr ? message : "");
        sqlite3_free(message);
        return false;
    }
    sqlite3_free(message);
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_database);
    ConfigRowIds ids(m_database);
    PreparedWrites prepared{};

    bool ok = true;
    for (const SqlStatement& statement : statements)
    {
        if (statement.own)
        {
            if (SecretSettings::IsSecret(statement.write.section, statement.write.key) && !statement.write.Deletes())
                continue;
            // A row it writes is noted before it runs (its delete once committed).
            if (!statement.write.Deletes())
                m_rowIndex.NoteHeld(statement.write.section, statement.write.key);
            result = RunOwn(statement.write, ids, prepared);
            ok = result == SQLITE_DONE;
        }
        else
        {
            // Any row may be in the table after it, and the ids are looked up again.
            m_rowIndex.NoteUnknown();
            ids.Forget();
            sqlite3_stmt* fixed = nullptr;
            result = Prepare(statement.sql.c_str(), &fixed, "transaction");
            ok = result == SQLITE_OK && fixed != nullptr;
            for (size_t i = 0; ok && i < statement.parameters.size(); ++i)
            {
                result = BindTexts(fixed, {&statement.parameters[i]}, static_cast<int>(i + 1)) ? SQLITE_OK
                                                                                                : sqlite3_errcode(m_database);
                ok = result == SQLITE_OK;
            }
            if (ok)
            {
                result = Step(fixed, "transaction");
                ok = result == SQLITE_DONE || result == SQLITE_ROW;
            }
            sqlite3_finalize(fixed);
        }
        if (!ok)
        {
            EventLogger::Error("Transaction Sql Statement Failed Error: %d %s", result, WriteMessage(result).c_str());
            NoteIfSpaceWanted(result, WriteMessage(result));
            break;
        }
    }
    FinalizeWrites(prepared);
    if (ok)
    {
        // A reader of the file (the web front end) may hold the commit back for a moment.
        sqlite3_stmt* commit = nullptr;
        result = Prepare("COMMIT;", &commit, "commit");
        if (result == SQLITE_OK)
            result = Step(commit, "commit");
        sqlite3_finalize(commit);
        ok = result == SQLITE_DONE;
        if (!ok)
        {
            EventLogger::Error("Transaction not committed Error: %d %s", result, sqlite3_errmsg(m_database));
            NoteIfSpaceWanted(result, sqlite3_errmsg(m_database));
        }
    }
    if (!ok)
    {
        sqlite3_exec(m_database, "ROLLBACK;", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_total_changes64(m_database) > changesBefore)
        NoteWriteLanded();
    // The rows it wrote and deleted, in order (a section replaced holds its new rows only).
    for (const SqlStatement& statement : statements)
        if (statement.own)
            m_rowIndex.NoteLanded(statement.write);
    return true;
}

bool DatabaseAccessImplementation::ReplaceSection(const std::string& section, const Rows& rows)
{
    if (!m_useDatabase)
        return true;
    // No drain pass runs meanwhile: it copies the head of the queue and removes it after
    // writing, so the queue must not change under it.
    std::lock_guard<std::timed_mutex> drain(m_drainMutex);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        DropQueued(section, nullptr);
    }
    std::vector<SqlStatement> statements;
    statements.reserve(rows.size() + 1);
    statements.emplace_back(ConfigWrite::SectionDelete(section));
    for (const auto& row : rows)
        statements.emplace_back(ConfigWrite{section, row.first, row.second});
    const bool written = ExecuteTransaction(statements);
    NoteSectionWritten(section, rows, written);
    return written;
}

std::vector<std::string> DatabaseAccessImplementation::RowsNotHeld(const std::string& section, const Rows& rows)
{
    // The table's rows of the section by lower-case key: the key as stored and its value.
    std::unordered_map<std::string, std::pair<std::string, std::string>> held;
    int result = SQLITE_ERROR;
    {
        std::lock_guard<std::timed_mutex> lock(m_databaseMutex);
        sqlite3_stmt* statement = nullptr;
        if (EnsureConnection())
            result = Prepare("SELECT key, value FROM tblConfig WHERE section = ?1 COLLATE NOCASE;", &statement,
                             "section check");
        if (result == SQLITE_OK)
            result = sqlite3_bind_text64(statement, 1, section.data(), section.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        while (result == SQLITE_OK || result == SQLITE_ROW)
        {
            result = Step(statement, "section check");
            if (result != SQLITE_ROW)
                break;
            const std::string key = ColumnText(statement, 0);
            held[string_tolower(key)] = {key, ColumnText(statement, 1)};
        }
        sqlite3_finalize(statement);
    }
    // A table that cannot be read holds none of them.
    const bool read = result == SQLITE_DONE;
    std::vector<std::string> keys;
    for (const auto& row : rows)
    {
        const auto found = held.find(string_tolower(row.first));
        if (!read || found == held.end() || found->second.second != row.second)
            keys.push_back(row.first);
        if (found != held.end())
            held.erase(found);
    }
    for (const auto& left : held)
        keys.push_back(left.second.first + " (its delete)");
    // Rows of the section the table cannot hold (none read or written since the last read)
    // need no delete.
    if (!read && keys.empty() && m_rowIndex.MayHold(section, nullptr))
        keys.push_back("(the section's delete)");
    return keys;
}

bool DatabaseAccessImplementation::ReplaceKeys(const std::string& section, const KeyValues& written,
                                               const std::vector<std::string>& removed)
{
    std::vector<SqlStatement> statements;
    for (const auto& keyValue : written)
    {
        if (SecretSettings::IsSecret(section, keyValue.first))
            continue;
        statements.emplace_back(DefaultUpdate(section, keyValue.first, keyValue.second));
    }
    for (const std::string& key : removed)
        statements.emplace_back(ConfigWrite::KeyDelete(section, key));
    return ExecuteTransaction(statements);
}
