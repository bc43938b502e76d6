// The write-behind queue of the configuration database: components queue their
// writes, the maintenance loop drains them.
#include "config/DatabaseAccessImplementation.h"

#include "config/SecretSettings.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace
{
// The shut-down drain gives up after this long.
constexpr std::chrono::seconds cStopDrainLimit{5};
} // namespace

void DatabaseAccessImplementation::QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                                       const std::string& value)
{
    // Without the database nothing could ever write the update; a secret is never
    // written.
    if (!m_useDatabase || SecretSettings::IsSecret(section, key))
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
    // The queue lock is held only to copy and to remove the head rows, never while
    // SQL runs, so queueing never waits for the disk. Only the drain removes entries,
    // and one drain runs at a time, so the head stays put while it is written.
    std::lock_guard<std::mutex> drain(m_drainMutex);
    std::vector<_databaseUpdate> rows;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        const size_t count = std::min(m_updateQueue.size(), cRowsPerPass);
        rows.assign(m_updateQueue.begin(), m_updateQueue.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (rows.empty())
        return true;
    written = WriteRows(rows);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_updateQueue.erase(m_updateQueue.begin(), m_updateQueue.begin() + static_cast<std::ptrdiff_t>(written));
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
