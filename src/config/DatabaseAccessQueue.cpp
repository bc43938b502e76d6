// The write-behind queue of the configuration database: components queue their
// writes, the maintenance loop drains them.
#include "config/DatabaseAccessImplementation.h"

#include "config/SecretSettings.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <vector>

namespace
{
// The shut-down drain gives up after this long.
constexpr std::chrono::seconds cStopDrainLimit{5};
// Outside the range of the settings' own lines (ConfigManager::cCheckedSettingLogIdBase).
constexpr int cQueueFullLogId = 0xB907;
} // namespace

std::string DatabaseAccessImplementation::QueueKey(const _databaseUpdate& update)
{
    // Sections and keys match case-blind, as the table's rows do.
    using Operation = _databaseUpdate::Operation;
    const char kind = update.operation == Operation::Write          ? 'W'
                      : update.operation == Operation::WriteDefault ? 'D'
                      : update.operation == Operation::DeleteKey    ? 'K'
                                                                    : 'S';
    std::string key(1, kind);
    key += '\0';
    key += string_tolower(update.section);
    if (update.operation != Operation::DeleteSection)
    {
        key += '\0';
        key += string_tolower(update.key);
    }
    return key;
}

void DatabaseAccessImplementation::Enqueue(_databaseUpdate update, bool peer)
{
    std::string key = QueueKey(update);
    auto queued = m_queuedKeys.find(key);
    if (queued != m_queuedKeys.end())
    {
        // A delete queued already stays as it is; a write takes the newest value (a
        // default also what the newest read found).
        QueuedUpdate& entry = *queued->second;
        entry.update.value = std::move(update.value);
        entry.update.expectedPresent = update.expectedPresent;
        entry.update.expected = std::move(update.expected);
        // A setting of the system's own is one, whoever queued the row before.
        if (!peer && entry.peer)
        {
            entry.peer = false;
            --m_peerQueued;
        }
        return;
    }
    // The peers' rows leave the reserve to the system's own settings and commands.
    const size_t bound = peer ? cMaxQueuedPeerUpdates : cMaxQueuedUpdates;
    if (m_updateQueue.size() >= cMaxQueuedUpdates || (peer && m_peerQueued >= cMaxQueuedPeerUpdates))
    {
        EventLogger::ErrorRateLimit(cQueueFullLogId,
                                    peer ? "Configuration write queue full (%d updates of peers): update of %s/%s dropped"
                                         : "Configuration write queue full (%d updates): update of %s/%s dropped",
                                    static_cast<int>(bound), update.section.c_str(), update.key.c_str());
        // What peers announce they announce again; a setting is named at the stop, and
        // answered as not stored, until it is queued again.
        using Operation = _databaseUpdate::Operation;
        if (peer)
            ++m_peerRowsDropped;
        else if (m_droppedRows.size() < cMaxQueuedUpdates || m_droppedRows.count(key) != 0)
            m_droppedRows[key] = {update.section, update.operation == Operation::DeleteSection
                                                      ? std::string("(the section's delete)")
                                                  : update.operation == Operation::DeleteKey
                                                      ? update.key + " (its delete)"
                                                      : update.key,
                                  ++m_droppedCount};
        return;
    }
    m_droppedRows.erase(key);
    const std::string& name = update.section; // the text itself keeps its case
    std::string section = string_tolower(name);
    ++m_sectionCounts[section];
    m_peerQueued += peer ? 1 : 0;
    m_updateQueue.push_back({std::move(update), key, std::move(section), false, peer});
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
        for (const auto operation : {_databaseUpdate::Operation::Write, _databaseUpdate::Operation::WriteDefault})
        {
            auto queued = m_queuedKeys.find(QueueKey({section, *key, std::string(), operation}));
            if (queued == m_queuedKeys.end())
                continue;
            Erase(queued->second);
        }
        // A write the full queue could not take is overtaken as well.
        for (const auto operation : {_databaseUpdate::Operation::Write, _databaseUpdate::Operation::WriteDefault})
            m_droppedRows.erase(QueueKey({section, *key, std::string(), operation}));
        return;
    }
    const std::string lower = string_tolower(section);
    for (auto dropped = m_droppedRows.begin(); dropped != m_droppedRows.end();)
        dropped = string_tolower(dropped->second.section) == lower ? m_droppedRows.erase(dropped) : std::next(dropped);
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
    using Operation = _databaseUpdate::Operation;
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
    if (!MayHold(lower, nullptr) && !InFlight(lower, nullptr))
        return;
    Enqueue({section, std::string(), std::string(), _databaseUpdate::Operation::DeleteSection}, peer);
}

void DatabaseAccessImplementation::EnqueueKeyDelete(const std::string& section, const std::string& key, bool peer)
{
    DropQueued(section, &key);
    const std::string lowerSection = string_tolower(section);
    const std::string lowerKey = string_tolower(key);
    if (!MayHold(lowerSection, &lowerKey) && !InFlight(lowerSection, &lowerKey))
        return;
    Enqueue({section, key, std::string(), _databaseUpdate::Operation::DeleteKey}, peer);
}

bool DatabaseAccessImplementation::MayHold(const std::string& lowerSection, const std::string* lowerKey) const
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    if (m_heldUnknown)
        return true;
    const auto held = m_heldRows.find(lowerSection);
    return held != m_heldRows.end() && (lowerKey == nullptr || held->second.count(*lowerKey) != 0);
}

void DatabaseAccessImplementation::NoteHeld(const std::string& section, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    m_heldRows[string_tolower(section)].insert(string_tolower(key));
}

void DatabaseAccessImplementation::NoteDeleted(const std::string& section, const std::string* key)
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    const auto held = m_heldRows.find(string_tolower(section));
    if (held == m_heldRows.end())
        return;
    if (key != nullptr)
        held->second.erase(string_tolower(*key));
    if (key == nullptr || held->second.empty())
        m_heldRows.erase(held);
}

void DatabaseAccessImplementation::NoteLanded(const _databaseUpdate& update)
{
    using Operation = _databaseUpdate::Operation;
    if (update.operation == Operation::DeleteSection)
        NoteDeleted(update.section, nullptr);
    else if (update.operation == Operation::DeleteKey)
        NoteDeleted(update.section, &update.key);
    else
        NoteHeld(update.section, update.key);
}

void DatabaseAccessImplementation::QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    // Without the database nothing could ever write the update; a secret is never
    // written.
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue({section, key, value, _databaseUpdate::Operation::Write});
}

void DatabaseAccessImplementation::QueueDefaultUpdate(const std::string& section, const std::string& key,
                                                      const std::string& value)
{
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    _databaseUpdate update = DefaultUpdate(section, key, value);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue(std::move(update));
}

void DatabaseAccessImplementation::QueuePeerUpdate(const std::string& section, const std::string& key,
                                                   const std::string& value)
{
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    Enqueue({section, key, value, _databaseUpdate::Operation::Write}, true);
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
    if (!m_useDatabase)
        return RowStore::Stored;
    // With the drain held no entry is in flight: every write queued is found by its key.
    std::lock_guard<std::mutex> drain(m_drainMutex);
    size_t passes = 0;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        passes = m_updateQueue.size() / cRowsPerPass + 1;
    }
    const std::string rowKey = QueueKey({section, key, std::string(), _databaseUpdate::Operation::Write});
    for (size_t pass = 0;; ++pass)
    {
        {
            std::lock_guard<std::mutex> queue(m_queueMutex);
            if (!WriteQueued(section, key))
            {
                if (m_droppedRows.count(rowKey) == 0)
                    return RowStore::Stored;
                failure = "the write queue was full (" + std::to_string(cMaxQueuedUpdates) +
                          " updates): it was not queued, set it again";
                return RowStore::Dropped;
            }
        }
        if (pass == passes)
        {
            failure = "it waits behind other settings still queued";
            return RowStore::Failed;
        }
        size_t written = 0;
        size_t setAside = 0;
        DrainPassLocked(written, &setAside);
        {
            // The pass took the row and did not write it: it says why.
            std::lock_guard<std::mutex> queue(m_queueMutex);
            const auto outcome = m_passFailures.find(rowKey);
            if (outcome != m_passFailures.end() && WriteQueued(section, key))
            {
                failure = outcome->second.failure;
                return outcome->second.wantedSpace ? RowStore::AwaitsSpace : RowStore::Failed;
            }
        }
        // A pass that wrote nothing, and set no failed row aside, failed before the row.
        if (written == 0 && setAside == 0)
            break;
    }
    std::lock_guard<std::mutex> database(m_databaseMutex);
    failure = "the write failed (" + m_lastFailure + ")";
    return m_lastFailureWantedSpace ? RowStore::AwaitsSpace : RowStore::Failed;
}

bool DatabaseAccessImplementation::WriteQueued(const std::string& section, const std::string& key) const
{
    return m_queuedKeys.count(QueueKey({section, key, std::string(), _databaseUpdate::Operation::Write})) != 0;
}

bool DatabaseAccessImplementation::DrainPass(size_t& written, size_t* setAside)
{
    std::lock_guard<std::mutex> drain(m_drainMutex);
    return DrainPassLocked(written, setAside);
}

bool DatabaseAccessImplementation::DrainPassLocked(size_t& written, size_t* setAside)
{
    // The queue lock is held only to copy and to remove the head rows, never while
    // SQL runs, so queueing never waits for the disk. Only the drain removes entries
    // in flight, and one drain runs at a time, so the head stays put while it is written.
    std::vector<_databaseUpdate> rows;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end() && rows.size() < cRowsPerPass; ++entry)
        {
            // A later update of the key is queued anew behind this one.
            Unmap(*entry);
            entry->inFlight = true;
            rows.push_back(entry->update);
        }
    }
    std::vector<RowOutcome> outcomes;
    if (!rows.empty())
        written = WriteRows(rows, outcomes);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_passFailures.clear();
    // Those written go; those not written stay at the head, in order, for the next pass,
    // each found by its key again (one whose key was queued anew meanwhile is out of
    // date and goes), with what became of it for StoreRow.
    size_t index = 0;
    std::unordered_set<std::string> failedSections;
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end() && entry->inFlight; ++index)
    {
        entry->inFlight = false;
        if (outcomes[index].written || !m_queuedKeys.emplace(entry->key, entry).second)
        {
            entry = Erase(entry);
            continue;
        }
        ++m_sectionCounts[entry->section];
        if (!outcomes[index].wantedSpace)
            failedSections.insert(entry->section);
        m_passFailures[entry->key] = std::move(outcomes[index]);
        ++entry;
    }
    // A row that failed (not for want of space) goes to the tail with every later update
    // of its section, in order, so that the next pass takes other rows: however many rows
    // fail, they hold back no other.
    std::vector<Queue::iterator> moved;
    std::unordered_set<std::string> moving;
    for (auto entry = m_updateQueue.begin(); !failedSections.empty() && entry != m_updateQueue.end(); ++entry)
    {
        const auto failure = m_passFailures.find(entry->key);
        if (failedSections.count(entry->section) != 0 && failure != m_passFailures.end() &&
            !failure->second.wantedSpace)
            moving.insert(entry->section);
        if (moving.count(entry->section) != 0)
            moved.push_back(entry);
    }
    for (const Queue::iterator& entry : moved)
        m_updateQueue.splice(m_updateQueue.end(), m_updateQueue, entry);
    if (setAside != nullptr)
        *setAside = moved.size();
    return m_updateQueue.empty();
}

bool DatabaseAccessImplementation::DrainQueue()
{
    const auto deadline = std::chrono::steady_clock::now() + cStopDrainLimit;
    // The rows set aside since a pass last wrote one: once every queued row was, the rest
    // cannot be written now.
    size_t setAsideSince = 0;
    for (;;)
    {
        size_t written = 0;
        size_t setAside = 0;
        if (DrainPass(written, &setAside))
            return true;
        setAsideSince = written > 0 ? 0 : setAsideSince + setAside;
        if ((written == 0 && (setAside == 0 || setAsideSince >= QueuedUpdateCount())) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

bool DatabaseAccessImplementation::DrainQueueBeforeStop()
{
    return DrainQueue();
}

bool DatabaseAccessImplementation::TakesWritesNow()
{
    // Without the database nothing is ever stored.
    if (!m_useDatabase)
        return true;
    if (!DrainQueue())
        return false;
    // An empty queue proves nothing of the disk: a write that changes no setting is
    // committed, with its journal, as every write is.
    std::lock_guard<std::mutex> lock(m_databaseMutex);
    if (!EnsureConnection())
        return false;
    std::string message;
    const int result = ProbeWrite(message, true);
    if (result == SQLITE_OK)
    {
        NoteWriteLanded();
        return true;
    }
    CountFailure("Write check: Sql Failed Error: %d %s", result, message);
    return false;
}

void DatabaseAccessImplementation::NoteSectionWritten(const std::string& section, const Rows& rows, bool written)
{
    std::vector<std::string> keys;
    if (!written)
        keys = RowsNotHeld(section, rows);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (keys.empty())
        m_unwrittenSections.erase(string_tolower(section));
    else
        m_unwrittenSections[string_tolower(section)] = {section, std::move(keys)};
}

std::string DatabaseAccessImplementation::UnwrittenLine()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Section by section in the order of the queue, each key as the update named it.
    std::vector<std::pair<std::string, std::string>> sections;
    std::unordered_map<std::string, size_t> index;
    const auto add = [&](const std::string& section, const std::string& name, const std::string& item) {
        auto found = index.emplace(section, sections.size());
        if (found.second)
            sections.push_back({"[" + name + "]", std::string()});
        std::string& items = sections[found.first->second].second;
        items += (items.empty() ? " " : ", ") + item;
    };
    using Operation = _databaseUpdate::Operation;
    for (const QueuedUpdate& entry : m_updateQueue)
    {
        const _databaseUpdate& update = entry.update;
        add(entry.section, update.section,
            update.operation == Operation::DeleteSection ? std::string("(the section's delete)")
            : update.operation == Operation::DeleteKey   ? update.key + " (its delete)"
                                                         : update.key);
    }
    for (const auto& section : m_unwrittenSections)
    {
        // The section was to be replaced whole: the rows the table does not hold as given.
        add(section.first, section.second.name, "(the whole section)");
        for (const std::string& key : section.second.keys)
            add(section.first, section.second.name, key);
    }
    std::vector<const DroppedRow*> dropped;
    for (const auto& row : m_droppedRows)
        dropped.push_back(&row.second);
    std::sort(dropped.begin(), dropped.end(), [](const DroppedRow* a, const DroppedRow* b) { return a->order < b->order; });
    // Never queued: the full queue had no room for it.
    for (const DroppedRow* row : dropped)
        add(string_tolower(row->section), row->section, row->item + " (not queued)");
    // What peers announce is not to be set again: they announce it again.
    const std::string peers =
        m_peerRowsDropped == 0 ? std::string()
                               : std::to_string(m_peerRowsDropped) +
                                     " updates of the devices peers announced were not queued (stored when heard again)";
    if (sections.empty())
        return peers.empty() ? std::string() : "Configuration database closed: " + peers;
    std::string line = "Configuration database closed with " + std::to_string(m_updateQueue.size()) +
                       " queued updates not written";
    if (!m_unwrittenSections.empty())
        line += " and " + std::to_string(m_unwrittenSections.size()) + " sections not replaced";
    if (!m_droppedRows.empty())
        line += " and " + std::to_string(m_droppedRows.size()) + " updates the full queue did not take";
    line += " (set them again):";
    for (const auto& section : sections)
        line += (&section == &sections.front() ? " " : "; ") + section.first + section.second;
    if (!peers.empty())
        line += "; " + peers;
    return line;
}
