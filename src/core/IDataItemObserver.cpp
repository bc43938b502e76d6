/*
 * Ends the subscription on destruction; without a bus there is nothing to leave.
 */
#include "core/IDataItemObserver.h"

#include "core/DataItem.h"

IDataItemObserver::~IDataItemObserver()
{
    LeaveBus();
}

void IDataItemObserver::LeaveBus()
{
    if (m_messageQueue != nullptr)
        m_messageQueue->Unsubscribe(this);
}
