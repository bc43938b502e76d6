// The SQL layer of the configuration database: connection, reads, immediate writes
// and transactions.
#include "config/DatabaseAccessImplementation.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/SecretSettings.h"
#include "core/EventLogger.h"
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
#include <sys/statvfs.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>

namespace
{
// A busy or locked database: each step waits up to the busy time-out inside SQLite,
// and is then tried again a few times after a pause.
constexpr int cBusyTimeoutMs = 1000;
constexpr int cBusyRetries = 3;
constexpr std::chrono::milliseconds cBusyPause{100};

// Database writes are reported at this consecutive failure.
constexpr uint32_t cReportedFailure = 5;

// The reads take rows in id order: where a section and key has more than one row (one
// added by hand beside one that exists), the row of highest id is the value read.
const char* const cSelectAll = "SELECT * from tblConfig ORDER BY rowid;";
const char* const cSelectValue =
    "SELECT value FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE ORDER BY rowid;";
// A write replaces every row of the section and key (each keeps its id), or inserts one
// when there is none, with the id ?4 (BindNewRowId): whichever row a read takes, it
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
// The parameter of the system's own inserts that takes the new row's id.
constexpr int cNewRowIdParameter = 4;
// SQLite's last id; once a row holds it, SQLite gives a table with AUTOINCREMENT no
// further id.
constexpr sqlite3_int64 cLastRowId = 9223372036854775807LL;
const char* const cLargestId = "SELECT max(id) FROM tblConfig;";
// Only a table with AUTOINCREMENT has a row here (a table made by hand may not).
const char* const cLargestIdGiven = "SELECT seq FROM sqlite_sequence WHERE name = 'tblConfig' COLLATE NOCASE;";
const char* const cLowestFreeId =
    "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM tblConfig WHERE id = 1) THEN 1 ELSE "
    "(SELECT min(id) + 1 FROM tblConfig AS t WHERE id >= 1 AND id < 9223372036854775807 AND NOT EXISTS "
    "(SELECT 1 FROM tblConfig AS u WHERE u.id = t.id + 1)) END;";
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

bool BindTexts(sqlite3_stmt* statement, const std::vector<const std::string*>& texts)
{
    for (size_t i = 0; i < texts.size(); ++i)
    {
        if (sqlite3_bind_text64(statement, static_cast<int>(i + 1), texts[i]->data(), texts[i]->size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            return false;
    }
    return true;
}

// Every row the system inserts binds its section, key and value first.
bool WritesSecret(const DatabaseAccessImplementation::SqlStatement& statement)
{
    return statement.parameters.size() >= 3 && statement.sql.size() >= 6 &&
           string_compare(statement.sql.substr(0, 6), "INSERT") &&
           SecretSettings::IsSecret(statement.parameters[0], statement.parameters[1]);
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

// The statement inserts a row of the system's own, whose id it takes as a parameter.
bool InsertsNewRow(const std::string& sql)
{
    return sql == cInsertOrReplace || sql == cInsertIfAbsent;
}

// The statement that writes a start-up default and its texts.
const char* DefaultSql(const _databaseUpdate& row)
{
    return row.expectedPresent ? cUpdateIfUnchanged : cInsertIfAbsent;
}

std::vector<const std::string*> DefaultTexts(const _databaseUpdate& row)
{
    if (row.expectedPresent)
        return {&row.section, &row.key, &row.value, &row.expected};
    return {&row.section, &row.key, &row.value};
}
} // namespace

const char* const DatabaseAccessImplementation::cCreateConfigTableSql =
    "CREATE TABLE IF NOT EXISTS \"tblConfig\" ("
    "         `id`\tINTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,"
    "         `section`\tTEXT NOT NULL,"
    "        `key`\tTEXT NOT NULL,"
    "        `value`\tTEXT NOT NULL"
    "        );";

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
        std::lock_guard<std::mutex> lock(m_databaseMutex);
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
        sqlite3_busy_timeout(m_database, cBusyTimeoutMs);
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
    // mount) read-only without an error, and the journal beside it needs its folder.
    const std::string folder = Folder();
    if (::access(m_databasePath.c_str(), W_OK) != 0)
        m_checkFailure = std::string("the file cannot be written: ") + std::strerror(errno);
    else if (sqlite3_db_readonly(m_database, "main") != 0)
        m_checkFailure = "the file cannot be written: SQLite opened it read-only";
    else if (::access(folder.c_str(), W_OK | X_OK) != 0)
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
        if (retry >= cBusyRetries)
        {
            EventLogger::Error("Database busy: %s abandoned after %d retries", operation, retry);
            return result;
        }
        EventLogger::LogEvent("Database busy: %s retry %d", operation, retry + 1);
        std::this_thread::sleep_for(cBusyPause);
    }
}

int DatabaseAccessImplementation::Step(sqlite3_stmt* statement, const char* operation)
{
    for (int retry = 0;; ++retry)
    {
        int result = sqlite3_step(statement);
        if (!IsBusy(result))
            return result;
        if (retry >= cBusyRetries)
        {
            EventLogger::Error("Database busy: %s abandoned after %d retries", operation, retry);
            return result;
        }
        EventLogger::LogEvent("Database busy: %s retry %d", operation, retry + 1);
        std::this_thread::sleep_for(cBusyPause);
    }
}

bool DatabaseAccessImplementation::ReadConfigurationData()
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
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
        {
            std::lock_guard<std::mutex> held(m_heldMutex);
            m_heldRows.clear();
            m_heldUnknown = false;
        }
        m_readRows.clear();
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
        {
            // What the table holds now (no write runs meanwhile); a write in flight is
            // noted when it lands.
            std::lock_guard<std::mutex> held(m_heldMutex);
            m_heldRows.clear();
            for (const auto& row : rows)
            {
                const size_t separator = row.first.find('\0');
                m_heldRows[row.first.substr(0, separator)].insert(row.first.substr(separator + 1));
            }
            m_heldUnknown = false;
        }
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
    std::lock_guard<std::mutex> lock(m_databaseMutex);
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
        const _databaseUpdate& update = entry.update;
        if (update.operation == _databaseUpdate::Operation::Write)
            settings.InsertValue(update.section, update.key, update.value);
        else if (update.operation == _databaseUpdate::Operation::DeleteKey)
            settings.DeleteKey(update.section, update.key);
        else if (update.operation == _databaseUpdate::Operation::DeleteSection)
            settings.DeleteSection(update.section);
    }
}

std::string DatabaseAccessImplementation::ReadFailure()
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    return m_readFailure;
}

bool DatabaseAccessImplementation::WriteRefused()
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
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

_databaseUpdate DatabaseAccessImplementation::DefaultUpdate(const std::string& section, const std::string& key,
                                                            const std::string& value)
{
    _databaseUpdate update{section, key, value, _databaseUpdate::Operation::WriteDefault};
    std::lock_guard<std::mutex> lock(m_queueMutex);
    update.expectedPresent = ReadValue(section, key, update.expected);
    return update;
}

bool DatabaseAccessImplementation::WriteDefault(const std::string& section, const std::string& key,
                                                const std::string& value)
{
    if (SecretSettings::IsSecret(section, key))
        return false;
    const _databaseUpdate update = DefaultUpdate(section, key, value);
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    NoteHeld(section, key);
    if (!RunWrite(DefaultSql(update), DefaultTexts(update), "UpdateSectionAndKey: Sql insert Failed Error: %d %s") ||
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
    std::lock_guard<std::mutex> lock(m_databaseMutex);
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

bool DatabaseAccessImplementation::RunWrite(const char* sql, const std::vector<const std::string*>& texts,
                                            const char* failureFormat)
{
    if (!ReadyToWrite())
        return false;

    sqlite3_stmt* statement = nullptr;
    int result = Prepare(sql, &statement, "write");
    if (result == SQLITE_OK)
    {
        if (BindTexts(statement, texts) && (!InsertsNewRow(sql) || BindNewRowId(statement, cNewRowIdParameter, LastIdTaken())))
            result = Step(statement, "write");
        else
            result = sqlite3_errcode(m_database);
    }
    if (result == SQLITE_DONE)
    {
        sqlite3_finalize(statement);
        // A write that changed no row (a default over a row changed since) proves no space.
        if (sqlite3_changes(m_database) > 0)
            NoteWriteLanded();
        else
            m_failureCount = 0;
        return true;
    }
    std::string message = sqlite3_errmsg(m_database);
    sqlite3_finalize(statement);
    CountFailure(failureFormat, result, message);
    return false;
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
        return !LastIdTaken() || (::statvfs(Folder().c_str(), &space) == 0 && space.f_bavail == 0);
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

bool DatabaseAccessImplementation::ReadInteger(const char* sql, long long& value)
{
    sqlite3_stmt* statement = nullptr;
    int result = Prepare(sql, &statement, "write");
    if (result == SQLITE_OK)
        result = Step(statement, "write");
    const bool read = result == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER;
    if (read)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return read;
}

bool DatabaseAccessImplementation::LastIdTaken()
{
    // A row holds the last id (set by hand, or kept by a repair), or held it once: SQLite
    // gives no id past the largest it ever gave.
    long long id = 0;
    return (ReadInteger(cLargestId, id) && id == cLastRowId) || (ReadInteger(cLargestIdGiven, id) && id == cLastRowId);
}

bool DatabaseAccessImplementation::BindNewRowId(sqlite3_stmt* statement, int parameter, bool lastIdTaken)
{
    long long id = 0;
    if (!lastIdTaken || !ReadInteger(cLowestFreeId, id))
        return sqlite3_bind_null(statement, parameter) == SQLITE_OK;
    // Ids order only rows of the same section and key, which a new row has none of.
    return sqlite3_bind_int64(statement, parameter, id) == SQLITE_OK;
}

std::string DatabaseAccessImplementation::Folder() const
{
    // SQLite follows a symbolic link to the file it names and keeps the journal beside
    // that file: so is the folder found, link by link (a relative link from the folder
    // of the link).
    constexpr int cMostLinks = 40;
    std::string path = m_databasePath;
    for (int link = 0; link < cMostLinks; ++link)
    {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(target))
            break;
        const std::string named(target, static_cast<size_t>(length));
        path = named[0] == '/' ? named : path.substr(0, path.find_last_of('/') + 1) + named;
    }
    return path.substr(0, path.find_last_of('/') + 1) + ".";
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

size_t DatabaseAccessImplementation::WriteRows(const std::vector<_databaseUpdate>& rows,
                                              std::vector<RowOutcome>& outcomes)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    outcomes.assign(rows.size(), RowOutcome());
    if (!ReadyToWrite())
    {
        for (RowOutcome& outcome : outcomes)
            outcome = {false, m_lastFailureWantedSpace, "the write failed (" + m_lastFailure + ")"};
        return 0;
    }
    // A run that a failed row ended (SQLite undoes the whole transaction for some
    // failures) is made again without that row: at most one run more per row.
    std::vector<bool> skip(rows.size(), false);
    for (size_t run = 0; run <= rows.size() && WriteRun(rows, outcomes, skip) == SQLITE_ABORT; ++run)
    {
    }
    return static_cast<size_t>(
        std::count_if(outcomes.begin(), outcomes.end(), [](const RowOutcome& outcome) { return outcome.written; }));
}

int DatabaseAccessImplementation::WriteRun(const std::vector<_databaseUpdate>& rows, std::vector<RowOutcome>& outcomes,
                                           std::vector<bool>& skip)
{
    static const char* const cInsertFailed = "UpdateSectionAndKey: Sql insert Failed Error: %d %s";
    const auto failed = [&](size_t from, const RowOutcome& outcome) {
        for (size_t i = from; i < rows.size(); ++i)
            if (!skip[i])
                outcomes[i] = outcome;
    };

    // One commit (one wait for the disk) for the whole pass.
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_database);
    sqlite3_stmt* statement = nullptr;
    int result = Prepare("BEGIN IMMEDIATE;", &statement, "write");
    if (result == SQLITE_OK)
        result = Step(statement, "write");
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
    {
        CountFailure(cInsertFailed, result, sqlite3_errmsg(m_database));
        failed(0, {false, m_lastFailureWantedSpace, "the write failed (" + m_lastFailure + ")"});
        return result;
    }
    const bool lastIdTaken = LastIdTaken();

    // One prepared statement per kind of update; a start-up default has two, for a row
    // the read found and for one it did not.
    const char* const sqlOf[] = {cInsertOrReplace, cDeleteKey, cDeleteSection, cUpdateIfUnchanged, cInsertIfAbsent};
    sqlite3_stmt* statements[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // A row not written holds back the later updates of the same row (of the same
    // section, for a section's delete, and the other way round), so that they land in the
    // order they were queued; every other row is written.
    std::unordered_set<std::string> heldSections, heldRows, sectionsWithHeldRows;
    std::vector<bool> ran(rows.size(), false);
    bool rowFailed = false;
    bool ended = false;
    bool stopped = false;
    RowOutcome stop;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const _databaseUpdate& row = rows[i];
        using Operation = _databaseUpdate::Operation;
        const bool sectionDelete = row.operation == Operation::DeleteSection;
        const std::string section = string_tolower(row.section);
        const std::string rowKey = RowKey(row.section, row.key);
        const bool heldBack = heldSections.count(section) != 0 ||
                              (sectionDelete ? sectionsWithHeldRows.count(section) != 0 : heldRows.count(rowKey) != 0);
        if (skip[i] || heldBack)
        {
            if (!skip[i])
                outcomes[i] = {false, false, "it waits behind an earlier update of its row that was not written"};
            skip[i] = true;
            (sectionDelete ? heldSections : heldRows).insert(sectionDelete ? section : rowKey);
            sectionsWithHeldRows.insert(section);
            continue;
        }
        size_t kind = static_cast<size_t>(row.operation);
        if (row.operation == Operation::WriteDefault && !row.expectedPresent)
            ++kind;
        result = statements[kind] == nullptr ? Prepare(sqlOf[kind], &statements[kind], "write") : SQLITE_OK;
        sqlite3_stmt* write = statements[kind];
        if (result == SQLITE_OK)
        {
            const bool bound =
                (row.operation == Operation::Write        ? BindTexts(write, {&row.section, &row.key, &row.value})
                 : row.operation == Operation::WriteDefault ? BindTexts(write, DefaultTexts(row))
                 : row.operation == Operation::DeleteKey    ? BindTexts(write, {&row.section, &row.key})
                                                            : BindTexts(write, {&row.section})) &&
                (!InsertsNewRow(sqlOf[kind]) || BindNewRowId(write, cNewRowIdParameter, lastIdTaken));
            result = bound ? Step(write, "write") : sqlite3_errcode(m_database);
            sqlite3_reset(write);
        }
        if (result == SQLITE_DONE)
        {
            ran[i] = true;
            continue;
        }
        // The failure's message before anything else replaces it.
        const std::string message = sqlite3_errmsg(m_database);
        ended = sqlite3_get_autocommit(m_database) != 0;
        CountFailure(cInsertFailed, result, message);
        rowFailed = true;
        const RowOutcome outcome{false, m_lastFailureWantedSpace, "the write failed (" + m_lastFailure + ")"};
        if (outcome.wantedSpace)
        {
            // Nothing more lands until space is freed.
            failed(i, outcome);
            stop = outcome;
            stopped = true;
            break;
        }
        outcomes[i] = outcome;
        skip[i] = true;
        (sectionDelete ? heldSections : heldRows).insert(sectionDelete ? section : rowKey);
        sectionsWithHeldRows.insert(section);
        if (ended)
            break;
    }
    for (sqlite3_stmt* prepared : statements)
        sqlite3_finalize(prepared);

    // A failed row leaves the transaction open with the rows before it (a statement
    // failure undoes that statement only); a failure that ended the transaction undid
    // them: they are written by a run of their own, unless the disk is full.
    if (ended)
    {
        if (!stopped)
            return SQLITE_ABORT;
        for (size_t i = 0; i < rows.size(); ++i)
            if (ran[i])
                outcomes[i] = stop;
        return result;
    }
    statement = nullptr;
    int commit = Prepare("COMMIT;", &statement, "write");
    if (commit == SQLITE_OK)
        commit = Step(statement, "write");
    sqlite3_finalize(statement);
    if (commit != SQLITE_DONE)
    {
        std::string message = sqlite3_errmsg(m_database);
        sqlite3_exec(m_database, "ROLLBACK;", nullptr, nullptr, nullptr);
        CountFailure(cInsertFailed, commit, message);
        const RowOutcome outcome{false, m_lastFailureWantedSpace, "the write failed (" + m_lastFailure + ")"};
        for (size_t i = 0; i < rows.size(); ++i)
            if (ran[i])
                outcomes[i] = outcome;
        return commit;
    }
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (!ran[i])
            continue;
        outcomes[i].written = true;
        NoteLanded(rows[i]);
    }
    // A row that fails pass after pass is reported at its fifth failure, however many
    // others land beside it.
    const uint32_t failures = m_failureCount;
    if (!stopped && sqlite3_total_changes64(m_database) > changesBefore)
        NoteWriteLanded();
    else if (!rowFailed)
        m_failureCount = 0;
    if (rowFailed)
        m_failureCount = failures;
    return SQLITE_DONE;
}

bool DatabaseAccessImplementation::UpdateSectionAndKey(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    if (SecretSettings::IsSecret(section, key))
        return false;
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    // Noted before the write, as a row the table may hold: a queued delete of it is never
    // left out while it lands.
    NoteHeld(section, key);
    return RunWrite(cInsertOrReplace, {&section, &key, &value}, "UpdateSectionAndKey: Sql insert Failed Error: %d %s");
}

bool DatabaseAccessImplementation::DeleteSectionAndKey(const std::string& section, const std::string& key)
{
    // No drain pass is writing while the queued updates are dropped and the row deleted.
    std::lock_guard<std::mutex> drain(m_drainMutex);
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        DropQueued(section, &key);
    }
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!RunWrite(cDeleteKey, {&section, &key}, "Sql delete Failed Error: %d %s"))
        return false;
    NoteDeleted(section, &key);
    return true;
}

bool DatabaseAccessImplementation::DeleteSection(const std::string& section)
{
    std::lock_guard<std::mutex> drain(m_drainMutex);
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        DropQueued(section, nullptr);
    }
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!RunWrite(cDeleteSection, {&section}, "Sql delete Failed Error: %d %s"))
        return false;
    NoteDeleted(section, nullptr);
    return true;
}

bool DatabaseAccessImplementation::ExecuteSQL(const std::string& sql)
{
    if (sql.empty())
    {
        EventLogger::Error("SQL Statement Empty");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!EnsureConnection())
        return false;
    {
        // Rows of any section may be in the table after it, until the next read.
        std::lock_guard<std::mutex> held(m_heldMutex);
        m_heldUnknown = true;
    }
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
    std::lock_guard<std::mutex> lock(m_databaseMutex);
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
    const bool lastIdTaken = LastIdTaken();

    bool ok = true;
    for (const SqlStatement& statement : statements)
    {
        if (WritesSecret(statement))
            continue;
        // The rows it may put into the table, noted before it runs (the system's own
        // deletes are noted once committed): a statement of the system's own binds a
        // row's section and key first, a delete its section alone; any other may write
        // any row.
        if (statement.sql.compare(0, 6, "DELETE") != 0)
        {
            std::lock_guard<std::mutex> held(m_heldMutex);
            if (statement.parameters.size() >= 2)
                m_heldRows[string_tolower(statement.parameters[0])].insert(string_tolower(statement.parameters[1]));
            else
                m_heldUnknown = true;
        }
        sqlite3_stmt* prepared = nullptr;
        result = Prepare(statement.sql.c_str(), &prepared, "transaction");
        ok = result == SQLITE_OK && prepared != nullptr;
        for (size_t i = 0; ok && i < statement.parameters.size(); ++i)
        {
            const std::string& text = statement.parameters[i];
            result = sqlite3_bind_text(prepared, static_cast<int>(i + 1), text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
            ok = result == SQLITE_OK;
        }
        if (ok && InsertsNewRow(statement.sql))
        {
            ok = BindNewRowId(prepared, cNewRowIdParameter, lastIdTaken);
            result = ok ? SQLITE_OK : sqlite3_errcode(m_database);
        }
        if (ok)
        {
            result = Step(prepared, "transaction");
            ok = result == SQLITE_DONE || result == SQLITE_ROW;
        }
        sqlite3_finalize(prepared);
        if (!ok)
        {
            EventLogger::Error("Transaction Sql Statement Failed Error: %d %s", result, sqlite3_errmsg(m_database));
            NoteIfSpaceWanted(result, sqlite3_errmsg(m_database));
            break;
        }
    }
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
    {
        if (statement.sql == cDeleteSection && statement.parameters.size() == 1)
            NoteDeleted(statement.parameters[0], nullptr);
        else if (statement.sql == cDeleteKey && statement.parameters.size() == 2)
            NoteDeleted(statement.parameters[0], &statement.parameters[1]);
        else if (statement.sql.compare(0, 6, "DELETE") != 0 && statement.parameters.size() >= 2 &&
                 !WritesSecret(statement))
            NoteHeld(statement.parameters[0], statement.parameters[1]);
    }
    return true;
}

bool DatabaseAccessImplementation::ReplaceSection(const std::string& section, const Rows& rows)
{
    if (!m_useDatabase)
        return true;
    // No drain pass runs meanwhile: it copies the head of the queue and removes it after
    // writing, so the queue must not change under it.
    std::lock_guard<std::mutex> drain(m_drainMutex);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        DropQueued(section, nullptr);
    }
    std::vector<SqlStatement> statements;
    statements.reserve(rows.size() + 1);
    statements.push_back({cDeleteSection, {section}});
    for (const auto& row : rows)
        statements.push_back({cInsertOrReplace, {section, row.first, row.second}});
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
        std::lock_guard<std::mutex> lock(m_databaseMutex);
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
    if (!read && keys.empty())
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
        const _databaseUpdate row = DefaultUpdate(section, keyValue.first, keyValue.second);
        std::vector<std::string> texts;
        for (const std::string* text : DefaultTexts(row))
            texts.push_back(*text);
        statements.push_back({DefaultSql(row), std::move(texts)});
    }
    for (const std::string& key : removed)
        statements.push_back({cDeleteKey, {section, key}});
    return ExecuteTransaction(statements);
}
