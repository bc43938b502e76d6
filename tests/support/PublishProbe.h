#pragma once

#include "core/DataItem.h"
#include "core/MessageQueue.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

// A bus that keeps what is published and, inside every PublishData, runs a probe on
// another thread (typically a query of the publisher) and waits for it a while. A
// publisher that holds its own lock while it publishes keeps the probe waiting: the
// probe is then counted as blocked. (A full bus makes PublishData wait; every reader of
// such a publisher would wait with it.) Blocked probes finish once the publisher lets go;
// the probe is left to finish before the bus goes.
class PublishProbe : public MessageQueue<DataItem>
{
public:
    ~PublishProbe()
    {
        for (auto& pending : m_pending)
            pending.wait();
    }

    void SetProbe(std::function<void()> probe)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_probe = std::move(probe);
    }

    void PublishData(DataItem&& item) override
    {
        std::function<void()> probe;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
            probe = m_probe;
        }
        if (!probe)
            return;
        std::future<void> done = std::async(std::launch::async, probe);
        const bool through = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_probes;
        if (!through)
        {
            ++m_blocked;
            m_pending.push_back(std::move(done));
        }
    }
    void Subscribe(eSenderId, IDataItemObserver*) override {}
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver*) override {}

    int Probes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probes;
    }
    int Blocked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocked;
    }
    std::vector<DataItem> Items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::function<void()> m_probe;
    std::vector<DataItem> m_items;
    std::vector<std::future<void>> m_pending;
    int m_probes = 0;
    int m_blocked = 0;
};
