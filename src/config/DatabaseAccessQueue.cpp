// The write-behind queue of the configuration database: components queue their
// writes, the maintenance loop drains them.
#include "config/DatabaseAccessImplementation.h"

#include "config/ConfigRowIds.h"
#include "config/ConfigWritePass.h"
#include "config/ForgottenDrops.h"
#include "config/SecretSettings.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <vector>

namespace
{
// The shut-down drain gives up after this long.
constexpr std::chrono::seconds cStopDrainLimit{5};
// Outside the range of the settings' own lines (ConfigManager::cCheckedSettingLogIdBase).
constexpr int cQueueFullLogId = 0xB907;
} // namespace

void DatabaseAccessImplementation::Enqueue(ConfigWrite update, bool peer)
{
    std::string key = update.QueueKey();
    auto queued = m_queuedKeys.find(key);
    // The peers' rows leave the reserve to the system's own settings and commands.
    const size_t bound = peer ? cMaxQueuedPeerUpdates : cMaxQueuedUpdates;
    if (queued == m_queuedKeys.end() &&
        (m_updateQueue.size() >= cMaxQueuedUpdates || (peer && m_peerQueued >= cMaxQueuedPeerUpdates)))
    {
        EventLogger::ErrorRateLimit(cQueueFullLogId,
                                    peer ? "Configuration write queue full (%d updates of peers): update of %s/%s dropped"
                                         : "Configuration write queue full (%d updates): update of %s/%s dropped",
                                    static_cast<int>(bound), update.section.c_str(), update.key.c_str());
        // What peers announce they announce again; a setting is named at the stop, and
        // answered as not stored, until it is queued again.
        if (peer)
            m_stopReport.NotePeerDropped();
        else
            m_stopReport.NoteDropped(update);
        return;
    }
    // Queued again, in an entry of its own or laid over one: it is not lost.
    m_stopReport.NoteQueued(update);
    if (queued != m_queuedKeys.end())
    {
        // A delete queued already stays as it is; a write takes the newest value (a
        // default also what the newest read found).
        QueuedUpdate& entry = *queued->second;
        entry.outcome = ConfigWrite::Outcome();
        // A default for a row still absent, followed by a value written only over that
        // default's text (a full id adopted for a partial one): the value, where the row is
        // still absent.
        const bool overAbsent = update.expectedPresent && !entry.update.expectedPresent &&
                                entry.update.operation == ConfigWrite::Operation::WriteDefault &&
                                entry.update.value == update.expected;
        entry.update.value = std::move(update.value);
        if (!overAbsent)
        {
            entry.update.expectedPresent = update.expectedPresent;
            entry.update.expected = std::move(update.expected);
        }
        // A setting of the system's own is one, whoever queued the row before.
        if (!peer && entry.peer)
        {
            entry.peer = false;
            --m_peerQueued;
        }
        return;
    }
    const std::string& name = update.section; // the text itself keeps its case
    std::string section = string_tolower(name);
    ++m_sectionCounts[section];
    m_peerQueued += peer ? 1 : 0;
    m_updateQueue.push_back({std::move(update), key, std::move(section), false, peer, ConfigWrite::Outcome()});
    m_queuedKeys.emplace(std::move(key), std::prev(m_updateQueue.end()));
}

DatabaseAccessImplementation::Queue::iterator DatabaseAccessImplementation::Erase(Queue::iterator entry)
{
    Unmap(*entry);
    if (entry->peer)
        --m_peerQueued;
    return m_updateQueue.erase(entry);
}

void DatabaseAccessImplementation::Unmap(const QueuedUpdate& entry)
{
    auto mapped = m_queuedKeys.find(entry.key);
    if (mapped == m_queuedKeys.end() || &*mapped->second != &entry)
        return;
    m_queuedKeys.erase(mapped);
    auto count = m_sectionCounts.find(entry.section);
    if (count != m_sectionCounts.end() && --count->second == 0)
        m_sectionCounts.erase(count);
}

void DatabaseAccessImplementation::DropQueued(const std::string& section, const std::string* key)
{
    if (key != nullptr)
    {
        // Only the writes of the key: a queued delete of it (or of its section) stays.
        for (const auto operation : {ConfigWrite::Operation::Write, ConfigWrite::Operation::WriteDefault})
        {
            auto queued = m_queuedKeys.find(ConfigWrite(section, *key, std::string(), operation).QueueKey());
            if (queued == m_queuedKeys.end())
                continue;
            Erase(queued->second);
        }
        // A write the full queue could not take is overtaken as well.
        for (const auto operation : {ConfigWrite::Operation::Write, ConfigWrite::Operation::WriteDefault})
            m_stopReport.Forget(ConfigWrite(section, *key, std::string(), operation));
        return;
    }
    const std::string lower = string_tolower(section);
    m_stopReport.ForgetSection(section);
    if (m_sectionCounts.count(lower) == 0)
        return;
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end();)
    {
        if (entry->inFlight || entry->section != lower)
        {
            ++entry;
            continue;
        }
        entry = Erase(entry);
    }
}

bool DatabaseAccessImplementation::InFlight(const std::string& lowerSection, const std::string* lowerKey) const
{
    // Only a write in flight may put a row into the table; the entries in flight are the
    // head of the queue.
    using Operation = ConfigWrite::Operation;
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end() && entry->inFlight; ++entry)
    {
        const Operation operation = entry->update.operation;
        if (entry->section == lowerSection && (operation == Operation::Write || operation == Operation::WriteDefault) &&
            (lowerKey == nullptr || string_tolower(entry->update.key) == *lowerKey))
            return true;
    }
    return false;
}

void DatabaseAccessImplementation::EnqueueSectionDelete(const std::string& section, bool peer)
{
    DropQueued(section, nullptr);
    // A section none of whose rows the table can hold has nothing to delete: a device
    // heard and gone while the disk is full leaves nothing in the queue.
    const std::string lower = string_tolower(section);
    if (!m_rowIndex.MayHold(section, nullptr) && !InFlight(lower, nullptr))
        return;
    Enqueue({section, std::string(), std::string(), ConfigWrite::Operation::DeleteSection}, peer);
}

void DatabaseAccessImplementation::EnqueueKeyDelete(const std::string& section, const std::string& key, bool peer)
{
    DropQueued(section, &key);
    const std::string lowerSection = string_tolower(section);
    const std::string lowerKey = string_tolower(key);
    if (!m_rowIndex.MayHold(section, &key) && !InFlight(lowerSection, &lowerKey))
        return;
    Enqueue({section, key, std::string(), ConfigWrite::Operation::DeleteKey}, peer);
}

void DatabaseAccessImplementation::QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    // Without the database nothing could ever write the update; a secret is never
    // written.
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue({section, key, value, ConfigWrite::Operation::Write});
}

void DatabaseAccessImplementation::QueueDefaultUpdate(const std::string& section, const std::string& key,
                                                      const std::string& value)
{
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    ConfigWrite update = DefaultUpdate(section, key, value);
    // The row held it at the read: there is nothing to write, and a default queued for the
    // row before (a conversion written into the table only) keeps its place.
    if (update.expectedPresent && update.expected == value)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue(std::move(update));
}

void DatabaseAccessImplementation::QueuePeerUpdate(const std::string& section, const std::string& key,
                                                   const std::string& value)
{
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue({section, key, value, ConfigWrite::Operation::Write}, true);
}

void DatabaseAccessImplementation::QueueKeyDelete(const std::string& section, const std::string& key)
{
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    EnqueueKeyDelete(section, key, false);
}

void DatabaseAccessImplementation::QueuePeerKeyDelete(const std::string& section, const std::string& key)
{
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    EnqueueKeyDelete(section, key, true);
}

void DatabaseAccessImplementation::QueueSectionDelete(const std::string& section)
{
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    EnqueueSectionDelete(section, false);
}

void DatabaseAccessImplementation::QueuePeerSectionDelete(const std::string& section)
{
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    EnqueueSectionDelete(section, true);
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

bool DatabaseAccessImplementation::StoreQueued()
{
    // Without the database nothing is ever stored, and nothing is queued.
    if (!m_useDatabase)
        return true;
    size_t written = 0;
    return DrainPass(written) || !WantsSpace();
}

DatabaseAccess::RowStore DatabaseAccessImplementation::StoreRow(const std::string& section, const std::string& key,
                                                                std::string& failure)
{
    const std::vector<RowAnswer> answers = StoreRows({{section, key}});
    failure = answers.front().second;
    return answers.front().first;
}

std::vector<DatabaseAccess::RowAnswer> DatabaseAccessImplementation::StoreRows(const std::vector<RowName>& rows)
{
    std::vector<RowAnswer> answers(rows.size(), {RowStore::Stored, std::string()});
    if (!m_useDatabase)
        return answers;
    // A drain that holds the lock past the command's wait (on a table another program
    // holds, a slow card) leaves the rows queued or in flight, as a busy table does.
    const auto deadline = std::chrono::steady_clock::now() + cCommandWait;
    const BusyDeadline busy(deadline);
    std::unique_lock<std::timed_mutex> drain = LockWithin(m_drainMutex, deadline);
    std::vector<bool> waits(rows.size(), true);
    // The rows the queue cannot tell of, stored where the table holds the value they were
    // queued with last (ReadBack).
    std::vector<std::optional<uint64_t>> unlessHeld(rows.size());
    size_t passes = 0;    // those left: as many as the queue held rows for
    bool stalled = false; // the last pass neither wrote nor set aside a row
    bool cut = false;     // the stop ended the last pass's waits
    for (bool tried = false;; tried = true)
    {
        {
            std::lock_guard<std::mutex> queue(m_queueMutex);
            for (size_t i = 0; i < rows.size(); ++i)
            {
                const bool waited = waits[i];
                waits[i] = waits[i] && RowWaits(rows[i], tried, answers[i], unlessHeld[i]);
                // A pass the stop cut short failed the row for want of its wait.
                if (cut && waited && !waits[i] && answers[i].first == RowStore::Failed)
                    answers[i].second = cStoppingFailure;
            }
            passes = tried ? passes : m_updateQueue.size() / cRowsPerPass + 1;
        }
        if (std::find(waits.begin(), waits.end(), true) == waits.end())
            break;
        // Rows left at the deadline stay queued, as on a busy table, however many fail ahead;
        // so do those left at the stop, for the stop's own write.
        std::string failure;
        if (WaitsEnded())
            failure = cStoppingFailure;
        else if (!drain.owns_lock() || std::chrono::steady_clock::now() >= deadline)
            failure = cBusyReason;
        else if (passes == 0)
            failure = "it waits behind other settings still queued";
        else if (!stalled)
        {
            // Rows refused at their last try are left to the maintenance loop. A pass that
            // set failed rows aside put them behind the command's rows: it is not counted.
            size_t written = 0;
            size_t setAside = 0;
            DrainPassLocked(written, &setAside, true);
            passes -= setAside == 0 ? 1 : 0;
            stalled = written == 0 && setAside == 0;
            cut = WaitsEnded();
            continue;
        }
        else
        {
            const std::unique_lock<std::timed_mutex> database = LockDatabase();
            failure = database.owns_lock() ? "the write failed (" + m_lastFailure + ")"
                      : WaitsEnded()       ? cStoppingFailure
                                           : cBusyReason;
        }
        for (size_t i = 0; i < rows.size(); ++i)
            if (waits[i])
                answers[i] = {WantsSpace() ? RowStore::AwaitsSpace : RowStore::Failed, failure};
        break;
    }
    // Read with the queue's lock let go (the database's is taken first), and only by a
    // command that holds the drain: another pass may hold the database past the wait.
    if (drain.owns_lock())
        ReadBack(rows, unlessHeld, deadline, answers);
    return answers;
}

void DatabaseAccessImplementation::ReadBack(const std::vector<RowName>& rows,
                                            const std::vector<std::optional<uint64_t>>& unlessHeld,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::vector<RowAnswer>& answers)
{
    // Each read waits for a busy table until the deadline at most (BusyDeadline), and so
    // does the wait for another holder of the database.
    const BusyDeadline busy(deadline);
    std::unique_lock<std::timed_mutex> database;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (!unlessHeld[i])
            continue;
        if (std::chrono::steady_clock::now() >= deadline || (!database.owns_lock() && !(database = LockDatabase())))
            return;
        std::string value;
        if (ReadRow(rows[i].first, rows[i].second, value) > 0 && ForgottenDrops::TextHash(value) == *unlessHeld[i])
            answers[i] = {RowStore::Stored, std::string()};
    }
}

bool DatabaseAccessImplementation::RowWaits(const RowName& row, bool tried, RowAnswer& answer,
                                            std::optional<uint64_t>& unlessHeld)
{
    // The write of the row that waits: the one queued (the newest), else one in flight.
    const std::string key = ConfigWrite(row.first, row.second, std::string()).QueueKey();
    const auto queued = m_queuedKeys.find(key);
    QueuedUpdate* entry = queued != m_queuedKeys.end() ? &*queued->second : nullptr;
    for (auto head = m_updateQueue.begin(); entry == nullptr && head != m_updateQueue.end() && head->inFlight; ++head)
        entry = head->key == key ? &*head : nullptr;
    if (entry == nullptr)
    {
        // Written, or none was queued; or the full queue had no room for it (or may not
        // have: unless the table holds what it was queued with since, ConfigStopReport).
        using Loss = ConfigStopReport::Loss;
        uint64_t value = 0;
        const Loss loss = m_stopReport.Lost(key, value);
        if (loss == Loss::None)
            answer = {RowStore::Stored, std::string()};
        else
            answer = {RowStore::Dropped, "the write queue was full (" + std::to_string(cMaxQueuedUpdates) +
                                             " updates): it " +
                                             (loss == Loss::Dropped ? "was not queued, set it again"
                                                                    : "may not have been queued, set it again")};
        if (loss == Loss::UnlessHeld)
            unlessHeld = value;
        return false;
    }
    unlessHeld.reset();
    // The command's passes take its rows afresh, whatever their last try; one that took the
    // row and did not write it says why.
    if (!tried && !entry->inFlight)
        entry->outcome = ConfigWrite::Outcome();
    if (!tried || entry->inFlight || entry->outcome.state == ConfigWrite::Outcome::State::Untried)
        return true;
    answer = {entry->outcome.wantedSpace ? RowStore::AwaitsSpace : RowStore::Failed, entry->outcome.failure};
    return false;
}

bool DatabaseAccessImplementation::DrainPass(size_t& written, size_t* setAside, bool skipRefused)
{
    // Another pass is waited for however long it takes, but by a command only until the stop.
    const std::unique_lock<std::timed_mutex> drain =
        LockWithin(m_drainMutex, std::chrono::steady_clock::time_point::max());
    if (drain.owns_lock())
        return DrainPassLocked(written, setAside, skipRefused);
    written = 0;
    if (setAside != nullptr)
        *setAside = 0;
    std::lock_guard<std::mutex> queue(m_queueMutex);
    return m_updateQueue.empty();
}

bool DatabaseAccessImplementation::DeletedSince(const QueuedUpdate& entry) const
{
    // The entries of the same pass are still in flight: those queued since are not.
    const ConfigWrite& update = entry.update;
    const auto queuedSince = [this](const ConfigWrite& write) {
        const auto queued = m_queuedKeys.find(write.QueueKey());
        return queued != m_queuedKeys.end() && !queued->second->inFlight;
    };
    return !update.Deletes() && (queuedSince(ConfigWrite::KeyDelete(update.section, update.key)) ||
                                 queuedSince(ConfigWrite::SectionDelete(update.section)));
}

bool DatabaseAccessImplementation::DrainPassLocked(size_t& written, size_t* setAside, bool skipRefused)
{
    using State = ConfigWrite::Outcome::State;
    // The queue lock is held only to copy and to remove the head rows, never while
    // SQL runs, so queueing never waits for the disk. Only the drain removes entries
    // in flight, and one drain runs at a time, so the head stays put while it is written.
    std::vector<ConfigWrite> rows;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (skipRefused)
            SetAside([](const QueuedUpdate& entry) { return entry.Refused(); });
        for (auto entry = m_updateQueue.begin();
             entry != m_updateQueue.end() && rows.size() < cRowsPerPass && !(skipRefused && entry->Refused()); ++entry)
        {
            // A later update of the key is queued anew behind this one.
            Unmap(*entry);
            entry->inFlight = true;
            rows.push_back(entry->update);
        }
    }
    std::vector<ConfigWrite::Outcome> outcomes;
    if (!rows.empty())
        written = WriteRows(rows, outcomes);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Those written go; those not written stay at the head, in order, for the next pass,
    // each found by its key again, with what became of it. One overtaken meanwhile goes:
    // its key was queued anew, or a delete of its row or section was queued behind it
    // (laid over, the next value of the row would be written and then deleted).
    size_t index = 0;
    std::unordered_set<const QueuedUpdate*> failedNow;
    std::vector<Queue::iterator> kept;
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end() && entry->inFlight; ++index)
    {
        // One the pass did not reach keeps what became of it at its last try.
        if (outcomes[index].state != State::Untried)
            entry->outcome = std::move(outcomes[index]);
        if (entry->outcome.state == State::Written || DeletedSince(*entry) ||
            !m_queuedKeys.emplace(entry->key, entry).second)
        {
            entry = Erase(entry);
            continue;
        }
        ++m_sectionCounts[entry->section];
        if (outcomes[index].state == State::Refused || outcomes[index].state == State::HeldBack)
            failedNow.insert(&*entry);
        kept.push_back(entry++);
    }
    // Still in flight above, so that a delete of this pass is not taken for a later one.
    for (const Queue::iterator& entry : kept)
        entry->inFlight = false;
    // A row that failed (not for want of space) goes to the tail with every later update
    // it holds back, so that the next pass takes other rows: however many rows fail, they
    // hold back no other.
    const size_t moved =
        failedNow.empty() ? 0 : SetAside([&](const QueuedUpdate& entry) { return failedNow.count(&entry) != 0; });
    if (setAside != nullptr)
        *setAside = moved;
    return m_updateQueue.empty();
}

size_t DatabaseAccessImplementation::SetAside(const std::function<bool(const QueuedUpdate&)>& chosen)
{
    // In order, with the later updates they hold back (of their row, their section's delete
    // and what follows that), which wait behind them as a pass would have them.
    std::vector<Queue::iterator> moved;
    ConfigWritePass::Holds held;
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end(); ++entry)
    {
        const bool chosenNow = chosen(*entry);
        if (!chosenNow && !held.Back(entry->update))
            continue;
        if (!chosenNow && !entry->Refused())
            entry->outcome = ConfigWritePass::HeldBack();
        held.Hold(entry->update);
        moved.push_back(entry);
    }
    for (const Queue::iterator& entry : moved)
        m_updateQueue.splice(m_updateQueue.end(), m_updateQueue, entry);
    return moved.size();
}

class DatabaseAccessImplementation::PassWriter : public ConfigWritePass::Writer
{
public:
    explicit PassWriter(DatabaseAccessImplementation& database) : m_owner(database), m_ids(database.m_database) {}
    ~PassWriter() override { FinalizeWrites(m_prepared); }
    PassWriter(const PassWriter&) = delete;
    PassWriter& operator=(const PassWriter&) = delete;

    int Begin() override
    {
        m_ids.Forget();
        return m_owner.RunStatement("BEGIN IMMEDIATE;");
    }
    int Write(const ConfigWrite& row) override { return m_owner.RunOwn(row, m_ids, m_prepared); }
    int Commit() override { return m_owner.RunStatement("COMMIT;"); }
    bool InTransaction() override { return sqlite3_get_autocommit(m_owner.m_database) == 0; }
    void Rollback() override { sqlite3_exec(m_owner.m_database, "ROLLBACK;", nullptr, nullptr, nullptr); }
    ConfigWrite::Outcome Failed(int result) override
    {
        m_owner.CountFailure("UpdateSectionAndKey: Sql insert Failed Error: %d %s", result, m_owner.WriteMessage(result));
        return m_owner.LastFailure();
    }

private:
    DatabaseAccessImplementation& m_owner;
    ConfigRowIds m_ids;
    PreparedWrites m_prepared{};
};

size_t DatabaseAccessImplementation::WriteRows(const std::vector<ConfigWrite>& rows,
                                              std::vector<ConfigWrite::Outcome>& outcomes)
{
    using State = ConfigWrite::Outcome::State;
    // A command's pass that another holder of the database keeps waiting past its wait
    // leaves its rows untried, in their places.
    const std::unique_lock<std::timed_mutex> lock = LockDatabase();
    if (!lock.owns_lock())
    {
        outcomes.assign(rows.size(), ConfigWrite::Outcome());
        return 0;
    }
    if (!ReadyToWrite())
    {
        outcomes.assign(rows.size(), LastFailure());
        return 0;
    }
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_database);
    size_t written = 0;
    {
        PassWriter writer(*this);
        written = ConfigWritePass::Run(writer, rows, outcomes);
    }
    bool failed = false;
    bool wantedSpace = false;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const ConfigWrite::Outcome& outcome = outcomes[i];
        if (outcome.state == State::Written)
            m_rowIndex.NoteLanded(rows[i]);
        failed = failed || outcome.state == State::Refused || outcome.state == State::NotWritten;
        wantedSpace = wantedSpace || outcome.wantedSpace;
    }
    // A row that fails pass after pass is reported at its fifth failure, however many
    // others land beside it.
    const uint32_t failures = m_failureCount;
    if (!wantedSpace && written > 0 && sqlite3_total_changes64(m_database) > changesBefore)
        NoteWriteLanded();
    else if (!failed)
        m_failureCount = 0;
    if (failed)
        m_failureCount = failures;
    return written;
}

ConfigWrite::Outcome DatabaseAccessImplementation::LastFailure() const
{
    return {ConfigWrite::Outcome::State::NotWritten, m_lastFailureWantedSpace, "the write failed (" + m_lastFailure + ")"};
}

bool DatabaseAccessImplementation::DrainQueue(bool leaveRefused)
{
    return DrainPasses(leaveRefused, std::chrono::steady_clock::now() + cStopDrainLimit, false) == DrainEnd::Drained;
}

DatabaseAccessImplementation::DrainEnd DatabaseAccessImplementation::DrainPasses(
    bool leaveRefused, std::chrono::steady_clock::time_point deadline, bool drainHeld)
{
    // The rows set aside since a pass last wrote one: once every queued row was, the rest
    // cannot be written now.
    size_t setAsideSince = 0;
    for (;;)
    {
        size_t written = 0;
        size_t setAside = 0;
        // Rows refused at their last try are not tried again (leaveRefused).
        if (drainHeld ? DrainPassLocked(written, &setAside, leaveRefused) : DrainPass(written, &setAside, leaveRefused))
            return DrainEnd::Drained;
        if (leaveRefused)
        {
            // Every row left is one the table refuses, or waits behind one of its row.
            std::lock_guard<std::mutex> queue(m_queueMutex);
            if (std::all_of(m_updateQueue.begin(), m_updateQueue.end(), std::mem_fn(&QueuedUpdate::Refused)))
                return DrainEnd::Drained;
        }
        setAsideSince = written > 0 ? 0 : setAsideSince + setAside;
        if (written == 0 && (setAside == 0 || setAsideSince >= QueuedUpdateCount()))
            return DrainEnd::Stalled;
        if (std::chrono::steady_clock::now() >= deadline)
            return DrainEnd::OutOfTime;
    }
}

bool DatabaseAccessImplementation::DrainQueueBeforeStop()
{
    return DrainQueue();
}

DatabaseAccess::WriteCheck DatabaseAccessImplementation::TakesWritesNow()
{
    // Without the database nothing is ever stored.
    if (!m_useDatabase)
        return WriteCheck::Takes;
    // A row the table refuses (not for want of space) waits for no command: it stays
    // queued, is tried again, and is named at the stop. A drain under way (the maintenance
    // loop's pass on a slow card), and any other holder of the database, is waited for as
    // long as a command waits: one that keeps the check waiting past that, or a queue
    // still being written when the drain's time is up, makes the database busy, not one
    // that takes no write. A table another program holds is waited for as long, and then
    // takes no write. The stop ends every one of these waits (BeginStop): the database then
    // takes no write for the command.
    const auto start = std::chrono::steady_clock::now();
    const BusyDeadline busy(start + cCommandWait);
    const std::unique_lock<std::timed_mutex> drain = LockWithin(m_drainMutex, start + cCommandWait);
    if (WaitsEnded())
        return WriteCheck::Fails;
    if (!drain.owns_lock())
        return WriteCheck::Busy;
    const DrainEnd drained = DrainPasses(true, start + cStopDrainLimit, true);
    if (WaitsEnded())
        return WriteCheck::Fails;
    if (drained == DrainEnd::OutOfTime)
        return WriteCheck::Busy;
    // A pass that got no further was kept from the database by its other holder while that
    // still holds it.
    const std::unique_lock<std::timed_mutex> lock = LockDatabase();
    if (WaitsEnded())
        return WriteCheck::Fails;
    if (!lock.owns_lock())
        return WriteCheck::Busy;
    if (drained == DrainEnd::Stalled || !EnsureConnection())
        return WantsSpace() ? WriteCheck::NoSpace : WriteCheck::Fails;
    // An empty queue proves nothing of the disk: a write that changes no setting is
    // committed, with its journal, as every write is.
    std::string message;
    const int result = ProbeWrite(message, true);
    if (result == SQLITE_OK)
    {
        NoteWriteLanded();
        return WriteCheck::Takes;
    }
    CountFailure("Write check: Sql Failed Error: %d %s", result, message);
    return WantsSpace() ? WriteCheck::NoSpace : WriteCheck::Fails;
}

bool DatabaseAccessImplementation::LeaveOutRefused(std::string& names)
{
    using State = ConfigWrite::Outcome::State;
    names.clear();
    const std::unique_lock<std::timed_mutex> drain =
        LockWithin(m_drainMutex, std::chrono::steady_clock::time_point::max());
    if (!drain.owns_lock())
        return false;
    std::lock_guard<std::mutex> queue(m_queueMutex);
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end();)
    {
        const State state = entry->outcome.state;
        if (state != State::Refused && state != State::HeldBack)
        {
            ++entry;
            continue;
        }
        names += (names.empty() ? "[" : ", [") + entry->update.section + "] " + entry->update.Item();
        entry = Erase(entry);
    }
    return true;
}

void DatabaseAccessImplementation::NoteSectionWritten(const std::string& section, const Rows& rows, bool written)
{
    std::vector<std::string> keys;
    if (!written)
        keys = RowsNotHeld(section, rows);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // The rows written overtake the writes of them the full queue did not take.
    if (written)
        for (const auto& row : rows)
            m_stopReport.NoteQueued({section, row.first, row.second});
    m_stopReport.NoteSection(section, std::move(keys));
}

std::string DatabaseAccessImplementation::UnwrittenLine()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // What peers announce is not to be set again (they announce it again): counted only.
    std::vector<const ConfigWrite*> queued;
    size_t peers = 0;
    for (const QueuedUpdate& entry : m_updateQueue)
    {
        if (entry.peer)
            ++peers;
        else
            queued.push_back(&entry.update);
    }
    return m_stopReport.Line(queued, peers);
}
