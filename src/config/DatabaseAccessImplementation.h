#pragma once

#include "config/DatabaseAccess.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
struct sqlite3;
struct sqlite3_stmt;

// One queued configuration write.
struct _databaseUpdate
{
    std::string section;
    std::string key;
    std::string value;
};

// The configuration database: one SQLite file ($HOME/ and [Database] "DatabasePath",
// used when [Connections] "UseDb" is true) with the table tblConfig of section, key
// and value texts. Every row is laid over the configuration store at start-up and on
// each reload. Section and key names match case-blind and exactly; every text goes
// into its statement as a bound parameter. Also owns the start-up defaults and the
// one-time migrations of older configuration layouts.
class DatabaseAccessImplementation : public DatabaseAccess
{
public:
    // The statement that creates tblConfig (also used by restore and factory reset).
    static const char* const cCreateConfigTableSql;

    explicit DatabaseAccessImplementation(ConfigManager& config);
    // Writes what is still queued (see DrainQueueBeforeStop) and closes the database.
    ~DatabaseAccessImplementation() override;

    DatabaseAccessImplementation(const DatabaseAccessImplementation&) = delete;
    DatabaseAccessImplementation& operator=(const DatabaseAccessImplementation&) = delete;

    // Lays every row of the table over the store. False when the database cannot be
    // used or read.
    bool ReadConfigurationData();
    // Reads one value; returns the number of rows read (0 on failure).
    int ReadSectionAndKey(const std::string& section, const std::string& key, std::string& value);
    // Writes one value at once, replacing the row of the same section and key.
    bool UpdateSectionAndKey(const std::string& section, const std::string& key, const std::string& value);

    void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value) override;
    // Writes the queued updates in order; true when the queue is empty at the end. A
    // failed update stays at the head for the next drain.
    bool ProcessQueue();
    // Drains at shut-down: repeats ProcessQueue until the queue is empty, a pass
    // writes nothing, or a few seconds have passed. True when the queue is empty.
    bool DrainQueueBeforeStop();
    size_t QueuedUpdateCount();

    bool DeleteSectionAndKey(const std::string& section, const std::string& key) override;
    bool DeleteSection(const std::string& section) override;

    // Runs one fixed statement of the system's own (restore and factory reset).
    bool ExecuteSQL(const std::string& sql);

    // One statement of a transaction, with texts bound to its parameters in order.
    struct SqlStatement
    {
        std::string sql;
        std::vector<std::string> parameters;
    };
    // Runs the statements in one transaction: every one of them takes effect, or none
    // (the first failure rolls the transaction back, with an error line). Restore,
    // factory reset and the display channel names replace rows this way, so that a
    // failure or a power cut never leaves the table half written.
    bool ExecuteTransaction(const std::vector<SqlStatement>& statements);

    // Start-up defaults, then ApplyDatabasePatches.
    void UpdateDefaultValues();
    // Brings older configuration layouts up to date; harmless on a current one.
    void ApplyDatabasePatches();

private:
    bool OpenConnection();
    // Opens the database on first use; logs and returns false when it cannot be used.
    // Called with m_databaseMutex held.
    bool EnsureConnection();
    // Creates tblConfig when the file has none (a fresh install).
    void CreateConfigTableIfMissing();
    // Steps a statement, waiting out a busy or locked database a bounded number of
    // times with a log line.
    int Step(sqlite3_stmt* statement, const char* operation);
    // Runs a prepared write with its texts bound; counts failures as the writes share.
    // One drain: writes from the head until the queue is empty (true) or a write
    // fails (false); counts the updates written.
    bool DrainPass(size_t& written);
    bool RunWrite(const char* sql, const std::vector<const std::string*>& texts, const char* failureFormat);

    // Migrations 1 to 4 write the store and the database at once; 5 to 12 through the queue.
    void PatchPrimaryDepthSource();
    void PatchLoadcellKeys();
    void PatchFastnetOutputKeys();
    void PatchWindCorrectionTables();
    void PatchCanBusTransmitRudder();
    void PatchCanBusSourceIdentities();
    void PatchFastnetHeelTrim();
    void PatchMastMotionSwitches();
    void PatchExpeditionUserChannels();
    void PatchMultiLinearAnalogue();
    void PatchHeelTrimOffsets();
    void PatchGarminUserChannels();

    // Store then database at once; useSetValue chooses SetValue over InsertValue.
    void WriteBoth(const std::string& section, const std::string& key, const std::string& value,
                   bool useSetValue = false);
    // Queue for the database, then set in the store.
    void QueueAndSet(const std::string& section, const std::string& key, const std::string& value);

    sqlite3* m_database = nullptr;
    // The open succeeded; the check for tblConfig is done (not cut short by a busy file).
    bool m_opened = false;
    bool m_tableChecked = false;
    std::string m_databasePath;
    bool m_useDatabase = false;
    uint32_t m_failureCount = 0;
    std::mutex m_databaseMutex;
    ConfigManager& m_config;
    std::deque<_databaseUpdate> m_updateQueue;
    std::mutex m_queueMutex;
    // One drain at a time, so the head of the queue stays put while it is written.
    std::mutex m_drainMutex;
};
