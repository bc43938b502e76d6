#pragma once

#include "core/MessageQueue.h"

class DataItem;

// Bus callback interface. Update runs on the bus thread. The destructor leaves
// the bus, and once it has returned the bus never calls this observer again.
class IDataItemObserver
{
public:
    explicit IDataItemObserver(MessageQueue<DataItem>* messageQueue = nullptr) : m_messageQueue(messageQueue) {}
    IDataItemObserver(const IDataItemObserver&) = delete;
    IDataItemObserver& operator=(const IDataItemObserver&) = delete;
    virtual ~IDataItemObserver();

    virtual void Update(const DataItem& item) = 0;

protected:
    MessageQueue<DataItem>* m_messageQueue;
};
