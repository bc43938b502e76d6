#include "config/DatabaseAccessImplementation.h"

#include "config/BackwardCompatibilityUtils.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"
#include "nmea0183/NmeaParse.h"
#include "system/SystemUtility.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace
{
// A busy or locked database: each step waits up to the busy time-out inside SQLite,
// and is then tried again a few times after a pause.
constexpr int cBusyTimeoutMs = 1000;
constexpr int cBusyRetries = 3;
constexpr std::chrono::milliseconds cBusyPause{100};

// The shut-down drain gives up after this long.
constexpr std::chrono::seconds cStopDrainLimit{5};

// Database writes are reported at this consecutive failure.
constexpr uint32_t cReportedFailure = 5;

// The file path is kept to this many characters.
constexpr size_t cMaxPathLength = 127;

const char* const cSelectAll = "SELECT * from tblConfig;";
const char* const cSelectValue =
    "SELECT value FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE;";
const char* const cInsertOrReplace =
    "INSERT OR REPLACE INTO tblConfig (id,section,key,value) VALUES("
    "(SELECT id FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE ORDER BY id LIMIT 1),"
    "?1,?2,?3);";
const char* const cDeleteKey = "DELETE FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE;";
const char* const cDeleteSection = "DELETE FROM tblConfig WHERE section = ?1 COLLATE NOCASE;";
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

bool IsBusy(int code)
{
    int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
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
        if (m_databasePath.size() > cMaxPathLength)
            m_databasePath.resize(cMaxPathLength);
    }
}

DatabaseAccessImplementation::~DatabaseAccessImplementation()
{
    try
    {
        if (m_useDatabase)
            DrainQueueBeforeStop();
        size_t dropped = QueuedUpdateCount();
        if (dropped > 0)
            EventLogger::Error("Configuration database closed with %d queued updates not written",
                               static_cast<int>(dropped));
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
        CreateConfigTableIfMissing();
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
    if (m_database != nullptr)
    {
        // A table check that found the file busy at open is tried again.
        if (m_opened && !m_tableChecked)
            CreateConfigTableIfMissing();
        return true;
    }
    if (OpenConnection())
        return true;
    EventLogger::Error("Database is not configured to be used");
    return false;
}

void DatabaseAccessImplementation::CreateConfigTableIfMissing()
{
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_database, cTableExists, -1, &statement, nullptr);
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
        return;
    }
    char* error = nullptr;
    result = sqlite3_exec(m_database, cCreateConfigTableSql, nullptr, nullptr, &error);
    m_tableChecked = !IsBusy(result);
    if (result != SQLITE_OK)
        EventLogger::Error("Execute Sql Statement Failed Error: %d %s", result, error != nullptr ? error : "");
    else
        EventLogger::LogEvent("Created configuration table tblConfig");
    sqlite3_free(error);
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
        return false;

    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_database, cSelectAll, -1, &statement, nullptr);
    if (result != SQLITE_OK)
    {
        sqlite3_finalize(statement);
        EventLogger::Error("ReadConfig: Sql fetch Failed Error: %d", result);
        return false;
    }
    if (sqlite3_column_count(statement) != 4)
    {
        sqlite3_finalize(statement);
        EventLogger::Error("ReadConfig: Sql fetch Failed Error: %d", 0);
        return false;
    }

    while ((result = Step(statement, "ReadConfig")) == SQLITE_ROW)
    {
        if (sqlite3_column_type(statement, 1) == SQLITE_NULL || sqlite3_column_type(statement, 2) == SQLITE_NULL ||
            sqlite3_column_type(statement, 3) == SQLITE_NULL)
            continue;
        m_config.InsertValue(ColumnText(statement, 1), ColumnText(statement, 2), ColumnText(statement, 3));
    }
    sqlite3_finalize(statement);
    if (result == SQLITE_DONE)
        return true;
    if (!IsBusy(result))
        EventLogger::Error("ReadConfig: Sql fetch Failed Error: %d", result);
    return false;
}

int DatabaseAccessImplementation::ReadSectionAndKey(const std::string& section, const std::string& key,
                                                    std::string& value)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!EnsureConnection())
        return 0;

    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_database, cSelectValue, -1, &statement, nullptr);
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

bool DatabaseAccessImplementation::RunWrite(const char* sql, const std::vector<const std::string*>& texts,
                                            const char* failureFormat)
{
    if (!EnsureConnection())
        return false;

    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_database, sql, -1, &statement, nullptr);
    if (result == SQLITE_OK)
    {
        if (BindTexts(statement, texts))
            result = Step(statement, "write");
        else
            result = sqlite3_errcode(m_database);
    }
    if (result == SQLITE_DONE)
    {
        sqlite3_finalize(statement);
        m_failureCount = 0;
        return true;
    }
    std::string message = sqlite3_errmsg(m_database);
    sqlite3_finalize(statement);
    if (++m_failureCount == cReportedFailure)
        EventLogger::Error(failureFormat, result, message.c_str());
    return false;
}

bool DatabaseAccessImplementation::UpdateSectionAndKey(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    return RunWrite(cInsertOrReplace, {&section, &key, &value}, "UpdateSectionAndKey: Sql insert Failed Error: %d %s");
}

bool DatabaseAccessImplementation::DeleteSectionAndKey(const std::string& section, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    return RunWrite(cDeleteKey, {&section, &key}, "Sql delete Failed Error: %d %s");
}

bool DatabaseAccessImplementation::DeleteSection(const std::string& section)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    return RunWrite(cDeleteSection, {&section}, "Sql delete Failed Error: %d %s");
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
    char* message = nullptr;
    int result = sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK)
    {
        EventLogger::Error("Execute Sql Statement Failed Error: %d %s", result, message != nullptr ? message : "");
        sqlite3_free(message);
        return false;
    }
    sqlite3_free(message);
    return true;
}

bool DatabaseAccessImplementation::ExecuteTransaction(const std::vector<SqlStatement>& statements)
{
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!EnsureConnection())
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

    bool ok = true;
    for (const SqlStatement& statement : statements)
    {
        sqlite3_stmt* prepared = nullptr;
        result = sqlite3_prepare_v2(m_database, statement.sql.c_str(), -1, &prepared, nullptr);
        ok = result == SQLITE_OK && prepared != nullptr;
        for (size_t i = 0; ok && i < statement.parameters.size(); ++i)
        {
            const std::string& text = statement.parameters[i];
            result = sqlite3_bind_text(prepared, static_cast<int>(i + 1), text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
            ok = result == SQLITE_OK;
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
            break;
        }
    }
    if (ok)
    {
        // A reader of the file (the web front end) may hold the commit back for a moment.
        sqlite3_stmt* commit = nullptr;
        result = sqlite3_prepare_v2(m_database, "COMMIT;", -1, &commit, nullptr);
        if (result == SQLITE_OK)
            result = Step(commit, "commit");
        sqlite3_finalize(commit);
        ok = result == SQLITE_DONE;
        if (!ok)
            EventLogger::Error("Transaction not committed Error: %d %s", result, sqlite3_errmsg(m_database));
    }
    if (!ok)
        sqlite3_exec(m_database, "ROLLBACK;", nullptr, nullptr, nullptr);
    return ok;
}

void DatabaseAccessImplementation::QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    // Without the database nothing could ever write the update.
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_updateQueue.push_back({section, key, value});
}

size_t DatabaseAccessImplementation::QueuedUpdateCount()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_updateQueue.size();
}

bool DatabaseAccessImplementation::ProcessQueue()
{
    size_t written = 0;
    return DrainPass(written);
}

bool DatabaseAccessImplementation::DrainPass(size_t& written)
{
    // The queue lock is held only to copy and to remove the head, never while SQL
    // runs, so queueing never waits for the disk. Only the drain removes entries,
    // and one drain runs at a time, so the head stays put while it is written.
    std::lock_guard<std::mutex> drain(m_drainMutex);
    for (;;)
    {
        _databaseUpdate head;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_updateQueue.empty())
                return true;
            head = m_updateQueue.front();
        }
        if (!UpdateSectionAndKey(head.section, head.key, head.value))
            return false;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_updateQueue.pop_front();
        }
        ++written;
    }
}

bool DatabaseAccessImplementation::DrainQueueBeforeStop()
{
    const auto deadline = std::chrono::steady_clock::now() + cStopDrainLimit;
    for (;;)
    {
        size_t written = 0;
        if (DrainPass(written))
            return true;
        if (written == 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

// ---------------------------------------------------------------------------
// Start-up defaults

namespace
{
const std::string cDefaultNmeaChannels = "1;2;3";
const std::string cDefaultGateway = "192.168.1.1";

// Fastnet output channels: number and label pairs; blank runs separate the groups as
// the web front end lays them out.
const std::string cFastnetBlankRun(48, ' ');
const std::string cFastnetOutputChannelList =
    "56,Linear 1,57,Linear 2,58,Linear 3,59,Linear 4," + cFastnetBlankRun +
    "11,Rudder,52,Heel Angle,155,Trim Angle,156,Mast Rotation," + cFastnetBlankRun +
    "29,Air Temp,31,Sea Temp," + cFastnetBlankRun +
    "239,Remote 0,240,Remote 1,241,Remote 2,242,Remote 3," + cFastnetBlankRun +
    "243,Remote 4,244,Remote 5,245,Remote 6,246,Remote 7," + cFastnetBlankRun +
    "247,Remote 8,248,Remote 9";

struct TemperatureFileRow
{
    const char* boardName;
    const char* file;
};

// Tested in order; the first board name found in the product name wins.
const TemperatureFileRow cTemperatureFiles[] = {
    {"DE3815TYBE", "/sys/class/hwmon/hwmon0/temp2_input"},
    {"NUC5CPYB", "/sys/class/hwmon/hwmon1/temp2_input"},
    {"NP-FP5V/R-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
    {"BP-FP5-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
    {"BP-FP6-SN", "/sys/class/hwmon/hwmon1/temp1_input"},
};
} // namespace

void DatabaseAccessImplementation::UpdateDefaultValues()
{
    if (m_config.GetStringValue(Section::cNMEA, Key::cChannels).empty())
        UpdateSectionAndKey(Section::cNMEA, Key::cChannels, cDefaultNmeaChannels);

    std::string sentenceTypes = NmeaParse::GetSentenceTypes(false);
    if (!sentenceTypes.empty())
        UpdateSectionAndKey(Section::cNMEA, Key::cSentenceTypes, sentenceTypes);
    std::string proprietaryTypes = NmeaParse::GetSentenceTypes(true);
    if (!proprietaryTypes.empty())
        UpdateSectionAndKey(Section::cNMEA, Key::cProprietarySentenceTypes, proprietaryTypes);

    UpdateSectionAndKey(Section::cFastnetOutput, Key::cFastnetOutputChs, cFastnetOutputChannelList);

    if (m_config.GetStringValue(Section::cSettings, Key::cGateway).empty())
        UpdateSectionAndKey(Section::cSettings, Key::cGateway, cDefaultGateway);

    std::string boardName = SystemUtility::ReadBaseboardName();
    for (const TemperatureFileRow& row : cTemperatureFiles)
    {
        if (boardName.find(row.boardName) != std::string::npos)
        {
            UpdateSectionAndKey(Section::cSettings, Key::cTemperatureFile, row.file);
            break;
        }
    }

    ApplyDatabasePatches();
}

// ---------------------------------------------------------------------------
// Migrations of older configuration layouts

namespace
{
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool Contains(const std::string& text, char c)
{
    return text.find(c) != std::string::npos;
}

std::string Join(const std::vector<std::string>& items, char separator)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            text += separator;
        text += items[i];
    }
    return text;
}

// A whole 32-bit integer in decimal, 0x hexadecimal or 0 octal; leading blanks and a
// sign allowed, nothing after the digits.
bool ParseWholeInt(const std::string& text, int& value)
{
    try
    {
        size_t used = 0;
        value = std::stoi(text, &used, 0);
        return used == text.size();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Board sender id and instance of an Expedition user channel, by its field id.
const char* ExpeditionChannelSuffix(int field)
{
    if (field >= 0x1601 && field <= 0x1604)
        return ",0x0E,0x00";
    if (field >= 0x1611 && field <= 0x1615)
        return ",0x0A,0x01";
    if (field >= 0x1621 && field <= 0x1625)
        return ",0x0A,0x02";
    if (field >= 0x1631 && field <= 0x1635)
        return ",0x0A,0x03";
    if (field >= 0x1641 && field <= 0x1645)
        return ",0x0A,0x04";
    static const char* const cKvr2Suffixes[] = {",0x11,0x00", ",0x11,0x01", ",0x11,0x02", ",0x11,0x03",
                                                ",0x11,0x04", ",0x11,0x05", ",0x11,0x06", ",0x11,0x07",
                                                ",0x11,0x08", ",0x11,0x09"};
    if (field >= 0x1650 && field <= 0x1659)
        return cKvr2Suffixes[field - 0x1650];
    if (field >= 0x1660 && field <= 0x1669)
        return cKvr2Suffixes[field - 0x1660];
    return nullptr;
}

const std::string cPrimary = "Primary";
const std::string cDepthSource0 = Source::cDepthSource + "0";
const std::string cNoFastnetOutput = ",,false";
const std::string cKvr2BoardPrefix = "kvr2 board:";
const std::string cDCellKey = "dcell:0";
const std::string cCanBus = "canbus";
const std::string cSensorKey = "sensor";
const std::string cGarminMarkerSection = "Garmin";
const std::string cGarminMarkerKey = "customchannelpatchapplied";
const std::string cHeelOffsetMarkerKey = "offsetpatchapplied";
const std::string cGarminChannelSuffix = ",0x0f00";
} // namespace

void DatabaseAccessImplementation::WriteBoth(const std::string& section, const std::string& key,
                                             const std::string& value, bool useSetValue)
{
    if (useSetValue)
        m_config.SetValue(section, key, value);
    else
        m_config.InsertValue(section, key, value);
    UpdateSectionAndKey(section, key, value);
}

void DatabaseAccessImplementation::QueueAndSet(const std::string& section, const std::string& key,
                                               const std::string& value)
{
    QueueDatabaseUpdate(section, key, value);
    m_config.SetValue(section, key, value);
}

void DatabaseAccessImplementation::ApplyDatabasePatches()
{
    PatchPrimaryDepthSource();
    PatchLoadcellKeys();
    PatchFastnetOutputKeys();
    PatchWindCorrectionTables();
    PatchCanBusTransmitRudder();
    PatchCanBusSourceIdentities();
    PatchFastnetHeelTrim();
    PatchMastMotionSwitches();
    PatchExpeditionUserChannels();
    PatchMultiLinearAnalogue();
    PatchHeelTrimOffsets();
    PatchGarminUserChannels();
}

// The primary depth source moves to [DepthSource0]; [Depth] "Default" names it and
// [FastnetOutput] "DepthSourcePrimary" takes its Fastnet output setting.
void DatabaseAccessImplementation::PatchPrimaryDepthSource()
{
    if (!m_config.GetStringValue(Section::cFastnetOutput, Key::cPrimaryDepth).empty())
        return;
    EventLogger::LogEvent("Found old-style Depth configuration. Updating.");

    const std::string* const settingKeys[] = {&Key::cName, &Key::cSource, &Key::cInstance, &Key::cDatum};
    std::string channel;
    std::string primarySection;
    std::string primarySettings[4];
    bool primaryAlreadyFirst = false;

    for (const std::string& key : m_config.GetKeys(Section::cFastnetOutput))
    {
        if (!Contains(key, "epth"))
            continue;
        std::vector<std::string> items;
        if (!m_config.GetStringList(Section::cFastnetOutput, key, items, ',') || items.empty() ||
            !Contains(items[0], "rimary"))
            continue;
        if (items.size() > 1)
            channel = items[1];
        if (string_compare(key, cDepthSource0))
        {
            WriteBoth(Section::cFastnetOutput, key, cNoFastnetOutput);
            primaryAlreadyFirst = true;
            break;
        }
        primarySection = key;
        for (int i = 0; i < 4; ++i)
            primarySettings[i] = m_config.GetStringValue(primarySection, *settingKeys[i]);
    }

    // Without a primary elsewhere (no entry, or an entry without its source section)
    // there is nothing to swap: empty values must never overwrite [DepthSource0].
    if (!primaryAlreadyFirst && !primarySection.empty() && m_config.HasSection(primarySection))
    {
        std::string firstSettings[4];
        for (int i = 0; i < 4; ++i)
            firstSettings[i] = m_config.GetStringValue(cDepthSource0, *settingKeys[i]);
        std::string firstOutput = m_config.GetStringValue(Section::cFastnetOutput, cDepthSource0);

        for (int i = 0; i < 4; ++i)
            WriteBoth(cDepthSource0, *settingKeys[i], primarySettings[i]);
        for (int i = 0; i < 4; ++i)
            WriteBoth(primarySection, *settingKeys[i], firstSettings[i]);
        WriteBoth(Section::cFastnetOutput, primarySection, firstOutput);
        WriteBoth(Section::cFastnetOutput, cDepthSource0, cNoFastnetOutput);
    }

    WriteBoth(Section::cDepth, Key::cDefault, string_tolower(cDepthSource0));
    WriteBoth(Section::cFastnetOutput, Key::cPrimaryDepth, cPrimary + "," + channel + ",true");
}

// [Loadcell] keys of an amplifier board gain the board identity from [Display].
void DatabaseAccessImplementation::PatchLoadcellKeys()
{
    for (const std::string& key : m_config.GetKeys(Section::cLoadcell))
    {
        if (!Contains(key, "kvr") || Contains(key, ':'))
            continue;
        std::vector<std::string> display;
        if (!m_config.GetStringList(Section::cDisplay, key, display, ',') || display.size() < 2)
            continue;
        std::string value = m_config.GetStringValue(Section::cLoadcell, key);
        if (value.empty())
            continue;
        WriteBoth(Section::cLoadcell, cKvr2BoardPrefix + display[1], value);
        m_config.DeleteKey(Section::cLoadcell, key);
        DeleteSectionAndKey(Section::cLoadcell, key);
    }
}

// [FastnetOutput] keys of amplifier boards gain their identity; a D-cell key gets instance 0.
void DatabaseAccessImplementation::PatchFastnetOutputKeys()
{
    for (const std::string& key : m_config.GetKeys(Section::cFastnetOutput))
    {
        std::string newKey;
        if (Contains(key, "kvr") && !Contains(key, ':'))
        {
            std::vector<std::string> display;
            if (m_config.GetStringList(Section::cDisplay, key, display, ',') && display.size() >= 2)
                newKey = cKvr2BoardPrefix + display[1];
        }
        else if (Contains(key, "dcell") && !Contains(key, ':'))
        {
            newKey = cDCellKey;
        }
        if (newKey.empty())
            continue;
        std::string value = m_config.GetStringValue(Section::cFastnetOutput, key);
        if (value.empty())
            continue;
        WriteBoth(Section::cFastnetOutput, newKey, value);
        m_config.DeleteKey(Section::cFastnetOutput, key);
        DeleteSectionAndKey(Section::cFastnetOutput, key);
    }
}

// Wind correction rows of 7 fields gain a fifth field "0.0".
void DatabaseAccessImplementation::PatchWindCorrectionTables()
{
    std::vector<std::string> tables;
    for (int table = 0; table < 4; ++table)
    {
        std::string name = Section::cWindCorrectnTable + ":" + std::to_string(table);
        if (!m_config.GetKeys(name).empty())
            tables.push_back(name);
    }
    bool patched = false;
    for (const std::string& table : tables)
    {
        for (const std::string& key : m_config.GetKeys(table))
        {
            std::vector<std::string> items = string_split(m_config.GetStringValue(table, key), ';');
            if (!(items.size() == 7 || (items.size() == 8 && items[7].empty())))
                continue;
            items.insert(items.begin() + 4, "0.0");
            WriteBoth(table, key, Join(items, ';'), true);
            patched = true;
        }
    }
    if (patched)
        EventLogger::LogEvent("Wind Correction Tables have been patched.");
}

// Rudder data on CAN transmit follows the sensor switch.
void DatabaseAccessImplementation::PatchCanBusTransmitRudder()
{
    if (m_config.HasKey(Section::cCanBusTransmit, Key::cRudder))
        return;
    QueueAndSet(Section::cCanBusTransmit, Key::cRudder,
                m_config.GetBoolValue(Section::cCanBusTransmit, cSensorKey) ? "1" : "");
}

// CAN source identities move from [CanBusReceive] into each CAN bus source section.
void DatabaseAccessImplementation::PatchCanBusSourceIdentities()
{
    for (const auto& entry : BackwardCompatibilityUtils::canbusReceiveKeyToSourceSectionName)
    {
        for (const std::string& section : entry.second)
        {
            if (!m_config.HasSection(section))
                continue;
            std::string identity = m_config.GetStringValue(Section::cCanBusReceive, entry.first);
            if (string_compare(section, Section::cEnvironment))
            {
                for (const std::string& key : m_config.GetKeys(section))
                {
                    std::string value = m_config.GetStringValue(section, key);
                    if (!Contains(value, ':') && string_compare(value, cCanBus))
                        QueueAndSet(section, key, cCanBus + ":" + identity);
                }
            }
            else if (string_compare(m_config.GetStringValue(section, Key::cSource), cCanBus) &&
                     !m_config.HasKey(section, Key::cCanUniqueId))
            {
                QueueAndSet(section, Key::cCanUniqueId, identity);
            }
        }
    }
}

void DatabaseAccessImplementation::PatchFastnetHeelTrim()
{
    if (!m_config.HasKey(Section::cFastnetOutput, Key::cHeelTrim))
        QueueAndSet(Section::cFastnetOutput, Key::cHeelTrim, ",,true");
}

// The one mast-motion switch of a wind source becomes two (AWA and AWS).
void DatabaseAccessImplementation::PatchMastMotionSwitches()
{
    int windInputs = m_config.GetIntValue(Section::cSettings, Key::cWindInputs);
    for (int i = 0; i < windInputs; ++i)
    {
        std::string section = Source::cWindSource + std::to_string(i);
        if (m_config.GetBoolValue(section, Key::cMastMotionEnabled))
        {
            QueueAndSet(section, Key::cMastMotionAWAEnabled, "1");
            QueueAndSet(section, Key::cMastMotionAWSEnabled, "1");
        }
        m_config.DeleteKey(section, Key::cMastMotionEnabled);
        DeleteSectionAndKey(section, Key::cMastMotionEnabled);
    }
}

// Each Expedition user channel gains the board (sender id and instance) that carries it.
void DatabaseAccessImplementation::PatchExpeditionUserChannels()
{
    if (m_config.HasKey(Section::cExpedition, Key::cExpeditionUserDataPatched))
        return;
    for (const std::string& key : m_config.GetKeys(Section::cOZPExport))
    {
        if (!Contains(key, Key::cUser))
            continue;
        std::vector<std::string> items = string_split(m_config.GetStringValue(Section::cOZPExport, key), ',');
        int field = 0;
        if (items.size() < 2 || items[0].empty() || !ParseWholeInt(items[0], field))
            continue;
        const char* suffix = ExpeditionChannelSuffix(field);
        if (suffix == nullptr)
            continue;
        QueueAndSet(Section::cOZPExport, key, items[0] + "," + items[1] + suffix);
    }
    QueueAndSet(Section::cExpedition, Key::cExpeditionUserDataPatched, Key::cTrue);
}

// The value and voltage point lists of an analogue channel become one list of pairs.
void DatabaseAccessImplementation::PatchMultiLinearAnalogue()
{
    if (m_config.GetBoolValue(Section::cSettings, Key::cMultiLinearAnaloguePatched))
        return;
    for (const std::string& board : m_config.GetKeys(Section::cBoards))
    {
        std::vector<std::string> parts = string_split(board, ':');
        if (parts.size() != 2)
            continue;
        eSenderId sender = Sender::GetSenderIdFromString(parts[0]);
        if (sender != eSenderAnalogueBoard && sender != eSenderMainInterfaceBoard && sender != eSenderKVR2Board)
            continue;
        int instance = 0;
        try
        {
            instance = std::stoi(parts[1]) & 0xFF;
        }
        catch (const std::exception&)
        {
            EventLogger::Error("Failed to patch multilinear analogue configuration for %s", board.c_str());
            continue;
        }
        int channels = 1;
        if (sender == eSenderMainInterfaceBoard)
            channels = 4;
        else if (sender == eSenderAnalogueBoard)
            channels = instance == 0 ? 4 : 5;

        for (int n = 1; n <= channels; ++n)
        {
            std::string section = board + "Ch" + std::to_string(n);
            std::vector<std::string> values;
            std::vector<std::string> voltages;
            if (!m_config.GetStringList(section, Key::cValuePoints, values, ',') ||
                !m_config.GetStringList(section, Key::cVoltagePoints, voltages, ','))
                continue;
            if (values.size() >= 2 && voltages.size() >= 2)
            {
                std::vector<std::string> pairs;
                for (size_t i = 0; i < values.size() && i < voltages.size(); ++i)
                    pairs.push_back(voltages[i] + "," + values[i]);
                QueueAndSet(section, Key::cMultiLinear, Join(pairs, ';'));
            }
            DeleteSectionAndKey(section, Key::cValuePoints);
            m_config.DeleteKey(section, Key::cValuePoints);
            DeleteSectionAndKey(section, Key::cVoltagePoints);
            m_config.DeleteKey(section, Key::cVoltagePoints);
        }
    }
    QueueAndSet(Section::cSettings, Key::cMultiLinearAnaloguePatched, Key::cTrue);
    EventLogger::LogEvent("Patched multilinear analogue configurations");
}

// Heel and trim offsets are reset when heel is not in use; database only.
void DatabaseAccessImplementation::PatchHeelTrimOffsets()
{
    if (m_config.HasKey(Section::cHeel, cHeelOffsetMarkerKey))
        return;
    if (!m_config.GetBoolValue(Section::cHeel, Key::cEnabled))
    {
        char zero[32];
        std::snprintf(zero, sizeof(zero), "%f", 0.0);
        QueueDatabaseUpdate(Section::cHeel, Key::cHeelOffset, zero);
        QueueDatabaseUpdate(Section::cHeel, Key::cTrimOffset, zero);
    }
    QueueDatabaseUpdate(Section::cHeel, cHeelOffsetMarkerKey, Key::cTrue);
}

// Garmin user channels gain a fifth item; database only.
void DatabaseAccessImplementation::PatchGarminUserChannels()
{
    if (m_config.HasKey(cGarminMarkerSection, cGarminMarkerKey))
        return;
    for (const auto& entry : m_config.GetSection(Section::cGarmin))
    {
        const std::string& key = entry.first;
        if (!Contains(key, Key::cUserData) || key.size() <= 8 || !std::isdigit(static_cast<unsigned char>(key[8])))
            continue;
        if (string_split(entry.second, ',').size() == 4)
            QueueDatabaseUpdate(Section::cGarmin, key, entry.second + cGarminChannelSuffix);
        else
            EventLogger::LogEvent("Unexpected Garmin configuration for %s - Failed to patch", key.c_str());
    }
    QueueDatabaseUpdate(cGarminMarkerSection, cGarminMarkerKey, Key::cTrue);
}
