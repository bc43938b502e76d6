#include "core/IDataItemObserver.h"

#include "core/DataItem.h"

IDataItemObserver::~IDataItemObserver()
{
    if (m_messageQueue != nullptr)
        m_messageQueue->Unsubscribe(this);
}
