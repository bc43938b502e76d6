#pragma once

#include "core/MessageQueue.h"

class DataItem;

// Bus callback interface. Update runs on the bus thread, or on the thread of a batch
// publisher (the board-link reader) that found the bus idle; never two calls at once,
// and each call sees what earlier calls did. The destructor leaves
// the bus, and once it has returned the bus never calls this observer again.
// A derived observer that is destroyed while items still flow must leave the bus
// first thing in its own destructor (LeaveBus()): by the time this base destructor
// runs, the derived part is already gone and a delivery could reach it.
class IDataItemObserver
{
public:
    explicit IDataItemObserver(MessageQueue<DataItem>* messageQueue = nullptr) : m_messageQueue(messageQueue) {}
    IDataItemObserver(const IDataItemObserver&) = delete;
    IDataItemObserver& operator=(const IDataItemObserver&) = delete;
    virtual ~IDataItemObserver();

    virtual void Update(const DataItem& item) = 0;

protected:
    // Unsubscribes from the bus, waiting for a delivery in progress; idempotent.
    void LeaveBus();

    MessageQueue<DataItem>* m_messageQueue;
};
