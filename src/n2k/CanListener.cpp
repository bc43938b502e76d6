/*
 * Keeps the observer list and passes each address notice on to it, with one mutex around every
 * access. The list holds plain pointers it does not own, so an observer must unsubscribe before it
 * is destroyed.
 */
#include "n2k/CanListener.h"

#include "n2k/ICanObserver.h"

#include <algorithm>

std::vector<ICanObserver*> CanListener::m_observers;
std::mutex CanListener::m_observerMutex;

void CanListener::Subscribe(ICanObserver* observer)
{
    if (observer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_observerMutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CanListener::Unsubscribe(ICanObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end())
        m_observers.erase(it);
}

void CanListener::Notify(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    // Held during the callbacks: an observer that calls back into this class from CanDeviceUpdated
    // would deadlock.
    std::lock_guard<std::mutex> lock(m_observerMutex);
    for (ICanObserver* observer : m_observers)
        observer->CanDeviceUpdated(type, uniqueId, address);
}
