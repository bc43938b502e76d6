#pragma once

#include "core/FieldIds.h"
#include "core/LinkId.h"
#include "core/SenderIds.h"

#include <cstddef>
#include <utility>

class IDataItemObserver;

// The bus interface: publish items from any thread, subscribe observers by
// sender, field or link. Only the DataItem instance exists.
template <typename T>
class MessageQueue
{
public:
    virtual void PublishData(T&& item) = 0;
    // Publishes count items in their order, as PublishData would one by one; the items
    // are left moved-from.
    virtual void PublishBatch(T* items, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            PublishData(std::move(items[i]));
    }
    // Between the two calls, items published on the calling thread are queued without
    // waking the bus thread; EndGroup wakes it once for all of them. A producer that
    // publishes a few items in a row (a slot of the calculation cycle) so costs one
    // wake-up, not one per item. Another thread's item wakes the bus as ever, and
    // delivers what the group queued so far. Groups do not nest.
    virtual void BeginGroup() {}
    virtual void EndGroup() {}
    // A group for the lifetime of the object (none with a null bus).
    class Group
    {
    public:
        explicit Group(MessageQueue* bus) : m_bus(bus)
        {
            if (m_bus != nullptr)
                m_bus->BeginGroup();
        }
        ~Group()
        {
            if (m_bus != nullptr)
                m_bus->EndGroup();
        }
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

    private:
        MessageQueue* m_bus;
    };

    virtual void Subscribe(eSenderId sender, IDataItemObserver* observer) = 0;
    virtual void Subscribe(eFieldId field, IDataItemObserver* observer) = 0;
    virtual void Subscribe(eLinkId link, IDataItemObserver* observer) = 0;
    virtual void Unsubscribe(IDataItemObserver* observer) = 0;

protected:
    ~MessageQueue() = default;
};
