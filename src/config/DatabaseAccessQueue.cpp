// The write-behind queue of the configuration database: components queue their
// writes, the maintenance loop drains them.
#include "config/DatabaseAccessImplementation.h"

#include <chrono>

namespace
{
// The shut-down drain gives up after this long.
constexpr std::chrono::seconds cStopDrainLimit{5};
} // namespace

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
