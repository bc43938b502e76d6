#pragma once

#include "core/DataItem.h"
#include "core/IDataItemObserver.h"

#include <condition_variable>
#include <mutex>
#include <vector>

// An observer that holds the bus thread inside the first delivery it gets until the
// test opens it, so that a test knows for certain what is queued behind it. It keeps
// the sequence numbers of all items it was given. It never leaves the bus itself: the
// test unsubscribes it (or destroys the bus) first.
class BusGate : public IDataItemObserver
{
public:
    BusGate() : IDataItemObserver(nullptr) {}

    void Update(const DataItem& item) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_seen.push_back(item.m_sequence);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }

    // Waits until the bus thread is held inside the first delivery.
    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_seen.empty(); });
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    std::vector<int> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<int> m_seen;
};
