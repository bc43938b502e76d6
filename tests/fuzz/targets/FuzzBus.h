#pragma once

#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"

#include <atomic>

// A running bus that counts what it delivers (of any sender) without keeping it, so
// that millions of inputs use no more memory than one.
class FuzzBus
{
public:
    FuzzBus() : m_observer(&m_bus)
    {
        m_bus.StartThread();
        for (int sender = 1; sender < 255; ++sender)
            m_bus.Subscribe(static_cast<eSenderId>(sender), &m_observer);
    }
    ~FuzzBus() { m_bus.Unsubscribe(&m_observer); }

    MessageQueueImplementation<DataItem>* Bus() { return &m_bus; }

    // Items delivered so far, once everything published before the call is delivered.
    long Delivered()
    {
        m_bus.WaitUntilIdle();
        return m_observer.count.load();
    }

private:
    struct Counter : public IDataItemObserver
    {
        explicit Counter(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
        ~Counter() override { LeaveBus(); }
        void Update(const DataItem&) override { ++count; }
        std::atomic<long> count{0};
    };

    MessageQueueImplementation<DataItem> m_bus;
    Counter m_observer;
};
