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
    virtual void Subscribe(eSenderId sender, IDataItemObserver* observer) = 0;
    virtual void Subscribe(eFieldId field, IDataItemObserver* observer) = 0;
    virtual void Subscribe(eLinkId link, IDataItemObserver* observer) = 0;
    virtual void Unsubscribe(IDataItemObserver* observer) = 0;

protected:
    ~MessageQueue() = default;
};
