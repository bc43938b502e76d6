#pragma once

#include "config/ConfigRowIndex.h"
#include "config/ConfigStopReport.h"
#include "config/ConfigWrite.h"
#include "config/DatabaseAccess.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ConfigManager;
class ConfigRowIds;
struct sqlite3;
struct sqlite3_stmt;

// The configuration database: one SQLite file ($HOME/ and [Database] "DatabasePath",
// used when [Connections] "UseDb" is true) with the table tblConfig of section, key
// and value texts. Every row is laid over the configuration store at start-up and on
// each reload. Section and key names match case-blind and exactly; every text goes
// into its statement as a bound parameter. Also owns the start-up defaults and the
// one-time migrations of older configuration layouts.
//
// The members are defined by concern: DatabaseAccessImplementation.cpp the SQL layer
// (connection, reads, immediate writes, transactions), DatabaseAccessQueue.cpp the
// write-behind queue, DatabaseAccessDefaults.cpp the start-up defaults and
// DatabaseAccessMigrations.cpp the migrations.
class DatabaseAccessImplementation : public DatabaseAccess
{
public:
    // The statement that creates tblConfig (also used by restore and factory reset).
    static const char* const cCreateConfigTableSql;
    // The statement that adds the index on section and key the writes look rows up by.
    static const char* const cCreateSectionKeyIndexSql;

    explicit DatabaseAccessImplementation(ConfigManager& config);
    // Writes what is still queued (see DrainQueueBeforeStop) and closes the database.
    ~DatabaseAccessImplementation() override;

    DatabaseAccessImplementation(const DatabaseAccessImplementation&) = delete;
    DatabaseAccessImplementation& operator=(const DatabaseAccessImplementation&) = delete;

    // Lays every row of the table over the store and keeps what it read, for the
    // start-up defaults (QueueDefaultUpdate, WriteDefault). A busy file is waited for
    // as every statement is (Step). The updates still queued (a full disk holds them
    // back) are laid over the store again; a new file whose table a full disk could not
    // take yet reads as empty. False when the database cannot be used or read, or is
    // damaged (see EnsureConnection); ReadFailure then says why.
    bool ReadConfigurationData();
    // Lays what is stored over settings (a copy of the store, say): every row of the table,
    // then the updates still queued, so that settings hold what the next start reads,
    // whatever was written since the store was read. False, with an error line, when the
    // table cannot be read.
    bool LayStoredOver(ConfigManager& settings);
    std::string ReadFailure();
    // The file check found a file that can be read but not written (see CheckWritable).
    bool WriteRefused();
    // The configuration database is configured ([Connections] "UseDb").
    bool UsesDatabase() const { return m_useDatabase; }
    // The file the database is kept in.
    const std::string& DatabasePath() const { return m_databasePath; }
    // The last write found no space for it (a full disk), or the start's write check did:
    // queued updates stay queued and are retried until they land. Cleared by the first
    // write that lands.
    bool WantsSpace() const override { return m_spaceWanted.load(); }
    // Reads one value; returns the number of rows read (0 on failure).
    int ReadSectionAndKey(const std::string& section, const std::string& key, std::string& value);
    // Writes one value at once, replacing the row of the same section and key. A
    // secret (SecretSettings) is never written: false.
    bool UpdateSectionAndKey(const std::string& section, const std::string& key, const std::string& value);

    // Updates written by one pass of the drain, in one transaction.
    static constexpr size_t cRowsPerPass = 500;
    // Most updates the queue holds. Updates of a key already queued take its place in
    // the queue (the newest value is written), so the queue holds one update per key;
    // an update of a further key is dropped with a rate-limited error line, answered as
    // not stored (StoreRow: Dropped) and named at the stop.
    static constexpr size_t cMaxQueuedUpdates = 10000;
    // The places of the queue kept for the system's own settings and the operator's
    // commands: the rows of what peers announce (QueuePeerUpdate) take no more than the
    // rest, however many devices come and go while the disk is full.
    static constexpr size_t cSettingsReserve = 2000;
    static constexpr size_t cMaxQueuedPeerUpdates = cMaxQueuedUpdates - cSettingsReserve;

    // Queues one write; a secret (SecretSettings) is never queued.
    void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value) override;
    // The same for the rows of what peers announce, within cMaxQueuedPeerUpdates; what
    // does not fit is counted, and the count said at the stop (the peers announce it again).
    void QueuePeerUpdate(const std::string& section, const std::string& key, const std::string& value) override;
    void QueuePeerSectionDelete(const std::string& section) override;
    void QueuePeerKeyDelete(const std::string& section, const std::string& key) override;
    // Queues a start-up default: written only where the row still holds what the last
    // read found, or is still absent when the read found none; otherwise dropped. Not
    // queued where the read found the row holding the value already. The store is not
    // changed.
    void QueueDefaultUpdate(const std::string& section, const std::string& key, const std::string& value) override;
    // Queued as a start-up default that expects the text given (WriteDefault's statement for
    // a row the read found).
    void QueueUpdateIfUnchanged(const std::string& section, const std::string& key, const std::string& value,
                                const std::string& expected) override;
    // The same at once: true when the row was written, false when it had changed since
    // the read (or the write failed).
    bool WriteDefault(const std::string& section, const std::string& key, const std::string& value);
    // Queued deletes: the updates of the key (section) still queued are dropped, and the
    // delete is written in its turn, before any update queued after it. A delete of a row
    // (section) the table cannot hold, none of it having been read or written since the
    // last read, is not queued: there is nothing to delete.
    void QueueSectionDelete(const std::string& section) override;
    void QueueKeyDelete(const std::string& section, const std::string& key) override;
    // One pass of the drain (the maintenance loop runs one per tick): writes up to
    // cRowsPerPass updates from the head, in order (ConfigWritePass). True when the queue
    // is empty at the end. An update that fails (not for want of space) stays queued, at
    // the tail with the later updates it holds back (of its row, its section's delete),
    // and is tried again; every other update is written, or (after a failure that ended
    // the transaction) left in its place for the next pass. A failure for want of space
    // ends the pass and keeps the head as it is.
    bool ProcessQueue();
    // Repeats ProcessQueue until the queue is empty, a pass writes nothing (every row
    // left failed since the last that wrote), or a few seconds have passed. True when
    // the queue is empty, or (leaveRefused) holds only rows the table refuses (not for
    // want of space) and those queued behind them in their rows; the passes then leave
    // untried the rows refused at their last try (DrainPass: skipRefused).
    bool DrainQueue(bool leaveRefused = false);
    // The drain at shut-down (DrainQueue).
    bool DrainQueueBeforeStop();
    size_t QueuedUpdateCount();
    // One pass of the drain; false while the database wants space (WantsSpace).
    bool StoreQueued() override;
    // Passes of the drain (no other pass runs meanwhile) until no write of the rows is
    // queued, a pass fails a row itself (its failure is said), a pass neither writes nor
    // sets aside a row, as many passes as the queue held rows for have run (updates
    // queued meanwhile are not waited for without end; a pass that set rows aside put
    // them behind the command's and is not counted), or cCommandWait has passed, however
    // many rows ahead fail. The passes leave untried the rows refused at their last try
    // (but the command's own). A drain under way, or a busy table (another program holds
    // it), is waited for cCommandWait at most: the rows stay queued (or in flight), not
    // stored. A row the full queue did not take, and that was not queued since, is Dropped
    // (RowWaits); so is one whose drop the record forgot (ConfigStopReport), unless it was
    // queued since and the table holds the value it was queued with last (read back, once the
    // command holds the drain, within what is left of cCommandWait: ReadBack). The stop
    // (BeginStop) ends the wait at once: the rows it leaves are answered Failed with
    // cStoppingFailure (or the failure of a pass the stop cut short), still queued.
    RowStore StoreRow(const std::string& section, const std::string& key, std::string& failure) override;
    std::vector<RowAnswer> StoreRows(const std::vector<RowName>& rows) override;
    // How long a command waits for its rows to be written.
    static constexpr std::chrono::seconds cCommandWait{3};
    // Why a command's rows are not stored once the daemon is stopping (BeginStop).
    static constexpr const char* cStoppingFailure =
        "the daemon is stopping (its stop writes what is queued, or names it as not written)";
    // Ends the waits of commands at once (DatabaseAccess::BeginStop): those of threads
    // within a StopEndsWaits (a BusyDeadline is one). The stop's own drains and close wait as
    // before.
    void BeginStop() override;
    bool Stopping() const { return m_stopping.load(); }
    // For as long as it lives, this thread's waits for the database (SQLite's busy wait, the
    // pause before a busy statement is tried again, the waits for the database's and the
    // drain's other holders) are a command's: BeginStop ends them at once, each within
    // a poll of a few milliseconds. For a backup or a restore, which wait without a deadline.
    class StopEndsWaits
    {
    public:
        StopEndsWaits();
        ~StopEndsWaits();
        StopEndsWaits(const StopEndsWaits&) = delete;
        StopEndsWaits& operator=(const StopEndsWaits&) = delete;

    private:
        bool m_before;
    };
    // Drains the queue (DrainQueue, holding the drain: one under way is waited for
    // cCommandWait at most), then commits a rewrite of the file header's user version
    // with the value it holds (ProbeWrite: a real write of the file and its journal). A
    // row the table refused at its last try (not for want of space) is left queued,
    // untried, and holds back nothing; a row not tried yet is tried (one whose failure
    // ends the transaction costs a pass of its own). Busy when a drain under way or
    // another holder of the database keeps it past cCommandWait, or the queue is still
    // being written when the drain's time is up. A wait the stop ends (BeginStop) leaves it
    // Fails.
    WriteCheck TakesWritesNow() override;
    // Takes the rows the table refuses (and those queued behind them in their rows) out
    // of the queue, for a restore that replaces them: their names ("[section] key, ..."),
    // empty when none. False, with nothing taken, when the stop ended the wait for the
    // drain (StopEndsWaits).
    bool LeaveOutRefused(std::string& names);

    // Immediate deletes; the updates of the key (section) still queued are dropped
    // first, so that none of them brings a deleted row back.
    bool DeleteSectionAndKey(const std::string& section, const std::string& key) override;
    bool DeleteSection(const std::string& section) override;
    // Without the database (UseDb off) nothing is written and the answer is true, as
    // queued updates are dropped.
    bool ReplaceSection(const std::string& section, const Rows& rows) override;

    // Runs one fixed statement of the system's own (restore and factory reset).
    bool ExecuteSQL(const std::string& sql);

    // One statement of a transaction: a write of the system's own (a row written or
    // deleted, a section deleted: it says which rows it touches, and a new row takes its
    // id as every insert of the system's own does), or a fixed statement of rows it does
    // not say (restore's table rebuild), with texts bound to its parameters in order.
    struct SqlStatement
    {
        SqlStatement(ConfigWrite write) : own(true), write(std::move(write)) {}
        SqlStatement(std::string text, std::vector<std::string> texts = {})
            : sql(std::move(text)), parameters(std::move(texts))
        {
        }
        bool own = false;
        ConfigWrite write;
        std::string sql;
        std::vector<std::string> parameters;
    };
    // Runs the statements in one transaction: every one of them takes effect, or none
    // (the first failure rolls the transaction back, with an error line). Restore,
    // factory reset and the display channel names replace rows this way, so that a
    // failure or a power cut never leaves the table half written. A write of a secret is
    // left out.
    bool ExecuteTransaction(const std::vector<SqlStatement>& statements);

    // Writes the keys of one section and deletes others from it in one transaction:
    // the table holds either the old keys or the new ones, never neither. The keys are
    // written as start-up defaults (WriteDefault): a row changed since the read is
    // left as it is. False, with an error line, when nothing was changed.
    using KeyValues = std::vector<std::pair<std::string, std::string>>;
    bool ReplaceKeys(const std::string& section, const KeyValues& written, const std::vector<std::string>& removed);

    // What the start-up defaults take from outside the configuration, gathered by the
    // application: the sentence-type lists the NMEA 0183 codec offers (plain and
    // proprietary) and the product name of the board the system runs on.
    struct StartUpFacts
    {
        std::string sentenceTypes;
        std::string proprietarySentenceTypes;
        std::string baseboardName;
    };
    // Start-up defaults, then ApplyDatabasePatches.
    void UpdateDefaultValues(const StartUpFacts& facts);
    // Brings older configuration layouts up to date; harmless on a current one.
    void ApplyDatabasePatches();

private:
    bool OpenConnection();
    // Opens the database on first use and checks the file (CheckFile) before anything
    // is written into it; logs and returns false when it cannot be used. A damaged file,
    // or one that cannot be written, is never used: every read and write through this
    // object fails. Called with m_databaseMutex held.
    bool EnsureConnection();
    // SQLite's quick check of the whole file (every page, the indexes against their
    // tables), then, when it passes, the integrity check (every index against its table
    // row by row: a row a torn write left out of the section/key index is found, which
    // the quick check misses; the table is small). A file busy through the wait is
    // checked again at the next use; a damaged one (a file cut short too: "the
    // file is damaged: ..."), or one that cannot be checked, is kept from use with the
    // reason in m_checkFailure (one line). A sound one is then checked for writes
    // (CheckWritable).
    bool CheckFile();
    // Runs one check pragma, adding the problems it names; the last step's result and
    // SQLite's message.
    int RunCheck(const char* pragma, std::vector<std::string>& problems, std::string& message);
    // After a sound integrity check: the file must take writes, or every write would be
    // answered and then lost. A file this process may not write (the file's mode or
    // owner, a read-only mount), one SQLite opened read-only, a folder that cannot take
    // the journal beside the file, or a write probe that fails (ProbeWrite) keeps the
    // file from use with the reason in m_checkFailure; a file busy through the wait is
    // checked again at the next use. A probe that fails only for want of space (a full
    // disk) keeps the file in use: the processor runs on what it reads, and what it
    // queues waits for space (NoteIfSpaceWanted).
    bool CheckWritable();
    // A write that changes no setting, never committed unless commit is set (a real write
    // of the file then); the SQLite result (SQLITE_OK when it could be made) and its
    // message.
    int ProbeWrite(std::string& message, bool commit = false);
    // Creates tblConfig when the file has none (a fresh install).
    void CreateConfigTableIfMissing();
    // Adds the index on section and key (case-blind) that the writes look rows up by.
    void CreateSectionKeyIndex();
    // Steps a statement, waiting out a busy or locked database a bounded number of
    // times with a log line.
    int Step(sqlite3_stmt* statement, const char* operation);
    // For as long as it lives, the statements of this thread wait out a busy database
    // until the deadline at most, SQLite's own wait included (the writes and reads of a
    // command), and so does the wait for m_databaseMutex (LockDatabase). The waits are a
    // command's: the stop ends them (StopEndsWaits).
    class BusyDeadline
    {
    public:
        explicit BusyDeadline(std::chrono::steady_clock::time_point deadline);
        ~BusyDeadline();
        BusyDeadline(const BusyDeadline&) = delete;
        BusyDeadline& operator=(const BusyDeadline&) = delete;

    private:
        std::chrono::steady_clock::time_point m_before;
        StopEndsWaits m_command;
    };
    // Takes m_databaseMutex; within the deadline of this thread's statements
    // (BusyDeadline), when one is set: another holder may wait on a busy table meanwhile.
    // A command's wait ends at the stop (StopEndsWaits): the lock is then not taken.
    std::unique_lock<std::timed_mutex> LockDatabase();
    // Takes the mutex by the deadline (time_point::max(): however long it takes); a
    // command's wait (StopEndsWaits) looks every few milliseconds whether the stop ended it.
    std::unique_lock<std::timed_mutex> LockWithin(std::timed_mutex& mutex,
                                                  std::chrono::steady_clock::time_point deadline);
    // The stop has ended this thread's waits: it is a command's (StopEndsWaits), and the
    // daemon is stopping (BeginStop).
    bool WaitsEnded() const;
    // Prepares a statement, waiting out a busy or locked database (the schema is read
    // at the first statement) as Step does.
    int Prepare(const char* sql, sqlite3_stmt** statement, const char* operation);
    // The row's value as the last read found it; false when the read found no row.
    // m_queueMutex held.
    bool ReadValue(const std::string& section, const std::string& key, std::string& value) const;
    // Lays the updates still queued over settings (the store, after a read of the table);
    // m_queueMutex held.
    void LayQueuedOver(ConfigManager& settings);
    // Steps through the rows of statement (cSelectAll) and lays each over settings, and into
    // rows when given; the last step's result (SQLITE_DONE when every row was read).
    int LayRowsOver(sqlite3_stmt* statement, ConfigManager& settings,
                    std::unordered_map<std::string, std::string>* rows);
    // A start-up default with what the last read found in the row.
    ConfigWrite DefaultUpdate(const std::string& section, const std::string& key, const std::string& value);
    // One pass of the drain: writes up to cRowsPerPass rows from the head and removes
    // those written (counted in written); true when the queue is then empty. A row that
    // failed (not for want of space) is set aside to the tail with the later updates it
    // holds back (counted in setAside). What became of each row stays on its entry.
    // With skipRefused (the drains of commands), the rows refused at their last try (and
    // those they hold back) are set aside first and left untried: the maintenance loop's
    // passes try them again.
    bool DrainPass(size_t& written, size_t* setAside = nullptr, bool skipRefused = false);
    // The same with m_drainMutex held.
    bool DrainPassLocked(size_t& written, size_t* setAside = nullptr, bool skipRefused = false);
    // How DrainPasses ended: the queue drained (or, leaveRefused, holds only refused rows
    // and those behind them), a pass got no further, or the deadline passed while the
    // passes still wrote rows.
    enum class DrainEnd
    {
        Drained,
        Stalled,
        OutOfTime
    };
    // DrainQueue's passes until the deadline; each pass takes m_drainMutex, unless the
    // caller holds it (drainHeld).
    DrainEnd DrainPasses(bool leaveRefused, std::chrono::steady_clock::time_point deadline, bool drainHeld);
    // What became of a command's write of the row (StoreRow): true while it waits, queued
    // or in flight, and not yet failed in a pass of the command (tried: one has run; before
    // one has, a queued row's last try is forgotten, so that the command's passes take it);
    // otherwise its answer: Stored (none of it waits), Dropped (the full queue did not take
    // it, or may not have), or the failure of its last try. A row whose drop the record may
    // have forgotten, queued again since, is Stored only where the table holds the value it
    // was queued with last: unlessHeld then holds its hash, for the caller to read the row
    // back. m_queueMutex held.
    bool RowWaits(const RowName& row, bool tried, RowAnswer& answer, std::optional<uint64_t>& unlessHeld);
    // Reads back the rows whose value RowWaits gave (unlessHeld): Stored where the table
    // holds that value. Each read takes only what is left of the command's wait (its
    // deadline); a row not read by then keeps its answer (it may not have been queued).
    // m_drainMutex held.
    void ReadBack(const std::vector<RowName>& rows, const std::vector<std::optional<uint64_t>>& unlessHeld,
                  std::chrono::steady_clock::time_point deadline, std::vector<RowAnswer>& answers);
    // ReadSectionAndKey with m_databaseMutex held.
    int ReadRow(const std::string& section, const std::string& key, std::string& value);
    // Writes the rows (ConfigWritePass) and returns how many of them were committed, each
    // row's outcome in outcomes. Failures count as the writes share.
    size_t WriteRows(const std::vector<ConfigWrite>& rows, std::vector<ConfigWrite::Outcome>& outcomes);
    // The statements of a pass on this database (ConfigWritePass::Writer).
    class PassWriter;
    // The prepared statements of the system's own writes, one per kind (a start-up default
    // has two: for a row the read found and for one it did not); FinalizeWrites ends them.
    using PreparedWrites = std::array<sqlite3_stmt*, 5>;
    static void FinalizeWrites(PreparedWrites& prepared);
    // Runs one write of the system's own with its texts (and a new row its id) bound; the
    // SQLite result, SQLITE_DONE when written, cChangedNoRow for a set that changed no row.
    // m_databaseMutex held.
    int RunOwn(const ConfigWrite& write, ConfigRowIds& ids, PreparedWrites& prepared);
    // A set that changed no row (a code no statement returns: SQLITE_IGNORE), and what a
    // failed write's result says.
    static constexpr int cChangedNoRow = 2;
    std::string WriteMessage(int result) const;
    // Counts a failed write; the fifth in a row is logged with the format. A failure for
    // want of space is noted (NoteIfSpaceWanted). The failure is kept for StoreRow.
    void CountFailure(const char* failureFormat, int result, const std::string& message);
    // The last failure as a row's outcome.
    ConfigWrite::Outcome LastFailure() const;
    // EnsureConnection, and a table to write into. A new file whose table a full disk
    // could not take yet takes no write: that failure is one for want of space, not of
    // the table. Otherwise false with the reason kept for StoreRow.
    bool ReadyToWrite();
    // The SQLite result of a failed write says that the disk (or the account's quota)
    // has no space for it: SQLITE_FULL, or a journal or write refused with ENOSPC or
    // EDQUOT. SQLITE_FULL also says that the table's last id is taken (ConfigRowIds): no
    // want of space then. m_databaseMutex held, right after the failure.
    bool IsWantOfSpace(int result);
    // The folder of the file ("<folder>/."), which holds its journal: that of the file a
    // symbolic link names, when the database path is one.
    std::string Folder() const;
    // A write failed for want of space (IsWantOfSpace; true then), or one landed: the change
    // of state is said in the event log and on standard error (the event log may be on the
    // full disk).
    bool NoteIfSpaceWanted(int result, const std::string& message);
    void NoteWriteLanded();
    // A new file whose table a full disk could not take yet: it holds no row.
    bool TableAwaitsSpace() const { return !m_tableChecked && WantsSpace(); }
    // An error or event line in the event log and on standard error.
    static void Announce(bool error, const std::string& line);
    // Runs one write of the system's own at once (RunOwn), in a transaction of its own (a
    // new row's free id is looked up in it); counts failures as the writes share.
    bool RunWrite(const ConfigWrite& write, const char* failureFormat);
    // Runs one fixed statement without parameters (BEGIN, COMMIT) as Step does: its result.
    int RunStatement(const char* sql);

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
    // Queue for the database, then set in the store (when the store has the section;
    // otherwise the store takes the value at the next full read).
    void QueueAndSet(const std::string& section, const std::string& key, const std::string& value);
    // Replaces keys of one section in the database in one transaction (ReplaceKeys)
    // and then in the store. When the transaction fails, the new keys are queued and
    // the old ones stay in the table, so that the migration runs again at the next
    // start; false then.
    bool ReplaceBoth(const std::string& section, const KeyValues& written, const std::vector<std::string>& removed);

    // Every row of the last full read (lower-case section, '\0', lower-case key), for
    // the start-up defaults; m_queueMutex guards it.
    std::unordered_map<std::string, std::string> m_readRows;
    std::string m_readFailure;

    sqlite3* m_database = nullptr;
    // The open succeeded; the check for tblConfig is done (not cut short by a busy file).
    bool m_opened = false;
    bool m_tableChecked = false;
    // The file check (CheckFile): not yet done (or cut short by a busy file), passed,
    // or failed (damaged, or read but not written), with its reason.
    enum class FileCheck
    {
        Pending,
        Sound,
        Damaged,
        Unwritable
    };
    FileCheck m_fileCheck = FileCheck::Pending;
    std::string m_checkFailure;
    std::string m_databasePath;
    bool m_useDatabase = false;
    uint32_t m_failureCount = 0;
    // The last failed write (m_databaseMutex): its reason, and whether it was one for want
    // of space.
    std::string m_lastFailure;
    bool m_lastFailureWantedSpace = false;
    std::atomic<bool> m_spaceWanted{false};
    // BeginStop was called; SQLite's busy handler reads it too.
    std::atomic<bool> m_stopping{false};
    std::timed_mutex m_databaseMutex;
    ConfigManager& m_config;
    // The queue in order. The entries at its head that a drain pass is writing are "in
    // flight": nothing but that pass changes or removes them. Every other entry is found
    // by its key in m_queuedKeys (ConfigWrite::QueueKey), so that a repeated update or delete takes
    // its place; m_sectionCounts counts them per section (lower case). Each keeps what
    // became of it at its last try (reset when a newer value is laid over it).
    struct QueuedUpdate
    {
        ConfigWrite update;
        std::string key;
        std::string section;
        bool inFlight = false;
        // Queued for a peer's announcement (QueuePeerUpdate): counted in m_peerQueued.
        bool peer = false;
        ConfigWrite::Outcome outcome;
        // The table refused it at its last try, or it waits behind one refused.
        bool Refused() const
        {
            return outcome.state == ConfigWrite::Outcome::State::Refused ||
                   outcome.state == ConfigWrite::Outcome::State::HeldBack;
        }
    };
    using Queue = std::list<QueuedUpdate>;
    Queue m_updateQueue;
    std::unordered_map<std::string, Queue::iterator> m_queuedKeys;
    std::unordered_map<std::string, size_t> m_sectionCounts;
    size_t m_peerQueued = 0;
    // Queues the update, or lays it over the queued one of the same key; m_queueMutex held.
    void Enqueue(ConfigWrite update, bool peer = false);
    // Takes an entry out of the queue; m_queueMutex held.
    Queue::iterator Erase(Queue::iterator entry);
    // Drops the queued entries (not in flight) of the section, or the update of its key
    // when key is given; m_queueMutex held.
    void DropQueued(const std::string& section, const std::string* key);
    // The queued deletes (DropQueued, then Enqueue unless the table cannot hold the row);
    // m_queueMutex held.
    void EnqueueSectionDelete(const std::string& section, bool peer);
    void EnqueueKeyDelete(const std::string& section, const std::string& key, bool peer);
    // An entry of the section (of its key, when given) is in flight; m_queueMutex held.
    bool InFlight(const std::string& lowerSection, const std::string* lowerKey) const;
    // A delete of the entry's row or section was queued after it (the entry in flight
    // meanwhile): the entry is out of date. m_queueMutex held.
    bool DeletedSince(const QueuedUpdate& entry) const;
    // Takes an entry out of m_queuedKeys (it goes, or a drain pass takes it).
    void Unmap(const QueuedUpdate& entry);
    // Moves the entries chosen to the tail, in order, with the later ones they hold back
    // (noted as held back); how many moved. m_queueMutex held.
    size_t SetAside(const std::function<bool(const QueuedUpdate&)>& chosen);

    // What the stop names as not written, and the writes the full queue did not take;
    // m_queueMutex guards it.
    ConfigStopReport m_stopReport;
    // The rows the table may hold: a delete of a row it cannot hold is not queued.
    ConfigRowIndex m_rowIndex;
    std::mutex m_queueMutex;
    // One drain at a time, so the head of the queue stays put while it is written; a
    // command waits for it a bounded time (cCommandWait).
    std::timed_mutex m_drainMutex;

    // Notes whether the section's replacement landed; one that failed over rows the table
    // holds already (a save of unchanged waypoints) loses nothing.
    void NoteSectionWritten(const std::string& section, const Rows& rows, bool written);
    // The keys of the rows the table does not hold with the values given, and "<key> (its
    // delete)" for each row of the section the table holds beyond them; every key when
    // the table cannot be read.
    std::vector<std::string> RowsNotHeld(const std::string& section, const Rows& rows);
    // The line at the close while anything is not written (empty when all is).
    std::string UnwrittenLine();
};
