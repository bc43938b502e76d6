#pragma once

#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"

#include <mutex>
#include <vector>

// A running bus with one observer that keeps a copy of every item of any sender
// (1 to 254) it delivers. Wait() returns once everything published so far is delivered.
class BusCapture
{
public:
    BusCapture() : m_observer(&m_bus)
    {
        m_bus.StartThread();
        for (int sender = 1; sender < 255; ++sender)
            m_bus.Subscribe(static_cast<eSenderId>(sender), &m_observer);
    }
    ~BusCapture() { m_bus.Unsubscribe(&m_observer); }

    MessageQueueImplementation<DataItem>* Bus() { return &m_bus; }

    std::vector<DataItem> Wait()
    {
        m_bus.WaitUntilIdle();
        return m_observer.Items();
    }

private:
    class Observer : public IDataItemObserver
    {
    public:
        explicit Observer(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
        ~Observer() override { LeaveBus(); }
        void Update(const DataItem& item) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(item);
        }
        std::vector<DataItem> Items()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_items;
        }

    private:
        std::mutex m_mutex;
        std::vector<DataItem> m_items;
    };

    MessageQueueImplementation<DataItem> m_bus;
    Observer m_observer;
};
