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

void DatabaseAccessImplementation::Enqueue(_databaseUpdate update)
{
    std::string key = QueueKey(update);
    auto queued = m_queuedKeys.find(key);
    if (queued != m_queuedKeys.end())
    {
        // A delete queued already stays as it is; a write takes the newest value (a
        // default also what the newest read found).
        _databaseUpdate& entry = queued->second->update;
        entry.value = std::move(update.value);
        entry.expectedPresent = update.expectedPresent;
        entry.expected = std::move(update.expected);
        return;
    }
    if (m_updateQueue.size() >= cMaxQueuedUpdates)
    {
        EventLogger::ErrorRateLimit(cQueueFullLogId,
                                    "Configuration write queue full (%d updates): update of %s/%s dropped",
                                    static_cast<int>(cMaxQueuedUpdates), update.section.c_str(), update.key.c_str());
        return;
    }
    const std::string& name = update.section; // the text itself keeps its case
    std::string section = string_tolower(name);
    ++m_sectionCounts[section];
    m_updateQueue.push_back({std::move(update), key, std::move(section), false});
    m_queuedKeys.emplace(std::move(key), std::prev(m_updateQueue.end()));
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
            const Queue::iterator entry = queued->second;
            Unmap(*entry);
            m_updateQueue.erase(entry);
        }
        return;
    }
    const std::string lower = string_tolower(section);
    if (m_sectionCounts.count(lower) == 0)
        return;
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end();)
    {
        if (entry->inFlight || entry->section != lower)
        {
            ++entry;
            continue;
        }
        Unmap(*entry);
        entry = m_updateQueue.erase(entry);
    }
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

void DatabaseAccessImplementation::QueueKeyDelete(const std::string& section, const std::string& key)
{
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    DropQueued(section, &key);
    Enqueue({section, key, std::string(), _databaseUpdate::Operation::DeleteKey});
}

void DatabaseAccessImplementation::QueueSectionDelete(const std::string& section)
{
    if (!m_useDatabase)
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    DropQueued(section, nullptr);
    Enqueue({section, std::string(), std::string(), _databaseUpdate::Operation::DeleteSection});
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
    for (size_t pass = 0;; ++pass)
    {
        {
            std::lock_guard<std::mutex> queue(m_queueMutex);
            if (!WriteQueued(section, key))
                return RowStore::Stored;
        }
        if (pass == passes)
        {
            failure = "it waits behind other settings still queued";
            return RowStore::Failed;
        }
        size_t written = 0;
        DrainPassLocked(written);
        // A pass that wrote nothing failed at the head of the queue, before the row.
        if (written == 0)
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

bool DatabaseAccessImplementation::DrainPass(size_t& written)
{
    std::lock_guard<std::mutex> drain(m_drainMutex);
    return DrainPassLocked(written);
}

bool DatabaseAccessImplementation::DrainPassLocked(size_t& written)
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
    if (rows.empty())
        return true;
    written = WriteRows(rows);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_updateQueue.erase(m_updateQueue.begin(), std::next(m_updateQueue.begin(), static_cast<std::ptrdiff_t>(written)));
    // Those not written stay at the head for the next pass, each found by its key again;
    // one whose key was queued anew meanwhile is out of date and goes.
    for (auto entry = m_updateQueue.begin(); entry != m_updateQueue.end() && entry->inFlight;)
    {
        entry->inFlight = false;
        if (!m_queuedKeys.emplace(entry->key, entry).second)
        {
            entry = m_updateQueue.erase(entry);
            continue;
        }
        ++m_sectionCounts[entry->section];
        ++entry;
    }
    return m_updateQueue.empty();
}

bool DatabaseAccessImplementation::DrainQueue()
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
    if (sections.empty())
        return std::string();
    std::string line = "Configuration database closed with " + std::to_string(m_updateQueue.size()) +
                       " queued updates not written";
    if (!m_unwrittenSections.empty())
        line += " and " + std::to_string(m_unwrittenSections.size()) + " sections not replaced";
    line += " (set them again):";
    for (const auto& section : sections)
        line += (&section == &sections.front() ? " " : "; ") + section.first + section.second;
    return line;
}
