#include "core/MessageQueueImplementation.h"

#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
const char* const cThreadName = "OZPX/MsgQ";
}

template <typename T>
MessageQueueImplementation<T>::~MessageQueueImplementation()
{
    StopThread();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
}

template <typename T>
bool MessageQueueImplementation<T>::StartThread()
{
    return StartThreadWith([this] { Run(); }, "Unable to start Message Queue thread");
}

template <typename T>
void MessageQueueImplementation<T>::StopThread()
{
    {
        // Under the queue lock: the dispatch thread either sees the flag before it waits
        // or is waiting and gets the wake-up.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_running = false;
    }
    m_wakeUp.notify_all();
    m_roomFree.notify_all();
    JoinThread();
}

template <typename T>
void MessageQueueImplementation<T>::PublishData(T&& item)
{
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        if (m_queue.size() >= cHighWaterMark && m_running.load() &&
            std::this_thread::get_id() != m_busThreadId.load())
            m_roomFree.wait_for(lock, std::chrono::milliseconds(cFullWaitMs),
                                [&] { return m_queue.size() < cHighWaterMark || !m_running.load(); });
        if (m_queue.size() >= cHighWaterMark)
        {
            const uint64_t dropped = ++m_dropped;
            EventLogger::ErrorRateLimit(
                cQueueFullErrorId,
                EventLogger::FormatLogString("Message queue full - %llu items dropped",
                                             static_cast<unsigned long long>(dropped))
                    .c_str());
            return;
        }
        m_queue.push_back(std::move(item));
    }
    m_wakeUp.notify_all();
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eSenderId sender, IDataItemObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingRequests.push_back({sender, eLinkNone, eFieldNotConfigured, observer, false});
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eFieldId field, IDataItemObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingRequests.push_back({eSenderNone, eLinkNone, field, observer, false});
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eLinkId link, IDataItemObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingRequests.push_back({eSenderNone, link, eFieldNotConfigured, observer, false});
}

template <typename T>
void MessageQueueImplementation<T>::Unsubscribe(IDataItemObserver* observer)
{
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_pendingRequests.push_back({eSenderNone, eLinkNone, eFieldNotConfigured, observer, true});
        Deactivate(m_senderRegistrations, observer);
        Deactivate(m_linkRegistrations, observer);
        Deactivate(m_fieldRegistrations, observer);
    }
    // A call already under way finishes before we return, so the caller may destroy
    // the observer. From inside a delivery on the bus thread there is nothing to wait for.
    if (std::this_thread::get_id() == m_busThreadId.load())
        return;
    std::unique_lock<std::mutex> lock(m_deliveryMutex);
    m_deliveryDone.wait(lock, [&] { return m_inDelivery != observer; });
}

template <typename T>
void MessageQueueImplementation<T>::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_wakeUp.wait(lock, [&] { return (m_queue.empty() && !m_busy) || !m_running.load(); });
}

template <typename T>
template <typename Key>
void MessageQueueImplementation<T>::Register(std::map<Key, Registrations>& map, Key key,
                                             IDataItemObserver* observer)
{
    auto result = map[key].try_emplace(observer, true);
    if (!result.second)
        result.first->second.store(true);
}

template <typename T>
template <typename Key>
void MessageQueueImplementation<T>::Deactivate(std::map<Key, Registrations>& map, IDataItemObserver* observer)
{
    for (auto& entry : map)
    {
        auto it = entry.second.find(observer);
        if (it != entry.second.end())
            it->second.store(false);
    }
}

template <typename T>
template <typename Key>
void MessageQueueImplementation<T>::Remove(std::map<Key, Registrations>& map, IDataItemObserver* observer)
{
    for (auto& entry : map)
        entry.second.erase(observer);
}

template <typename T>
void MessageQueueImplementation<T>::ApplyRequests()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    for (const Request& r : m_pendingRequests)
    {
        if (r.unsubscribe)
        {
            Remove(m_fieldRegistrations, r.observer);
            Remove(m_linkRegistrations, r.observer);
            Remove(m_senderRegistrations, r.observer);
        }
        else if (r.sender != eSenderNone)
            Register(m_senderRegistrations, r.sender, r.observer);
        else if (r.link != eLinkNone)
            Register(m_linkRegistrations, r.link, r.observer);
        else if (r.field != eFieldNotConfigured)
            Register(m_fieldRegistrations, r.field, r.observer);
    }
    m_pendingRequests.clear();
}

template <typename T>
void MessageQueueImplementation<T>::Call(std::atomic<bool>& active, IDataItemObserver* observer, const T& item)
{
    if (observer == item.m_originator)
        return;
    {
        std::lock_guard<std::mutex> lock(m_deliveryMutex);
        if (!active.load())
            return;
        m_inDelivery = observer;
    }
    observer->Update(item);
    {
        std::lock_guard<std::mutex> lock(m_deliveryMutex);
        m_inDelivery = nullptr;
    }
    m_deliveryDone.notify_all();
}

template <typename T>
void MessageQueueImplementation<T>::Deliver(const T& item)
{
    auto sender = m_senderRegistrations.find(item.m_sender);
    if (sender != m_senderRegistrations.end())
        for (auto& reg : sender->second)
            Call(reg.second, reg.first, item);

    auto link = m_linkRegistrations.find(item.m_linkId);
    if (link != m_linkRegistrations.end())
        for (auto& reg : link->second)
            Call(reg.second, reg.first, item);

    if (m_fieldRegistrations.empty())
        return;
    std::vector<IDataItemObserver*> called;
    for (const auto& element : item.m_elements)
    {
        auto field = m_fieldRegistrations.find(element->m_fieldId);
        if (field == m_fieldRegistrations.end())
            continue;
        for (auto& reg : field->second)
        {
            if (std::find(called.begin(), called.end(), reg.first) != called.end())
                continue;
            called.push_back(reg.first);
            Call(reg.second, reg.first, item);
        }
    }
}

template <typename T>
void MessageQueueImplementation<T>::Run()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    m_busThreadId = std::this_thread::get_id();
    while (m_running.load())
    {
        T* item = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_wakeUp.wait(lock, [&] { return !m_queue.empty() || !m_running.load(); });
            if (!m_running.load())
                break;
            item = &m_queue.front();
            m_busy = true;
        }
        ApplyRequests();
        Deliver(*item);
        bool empty;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_queue.pop_front();
            m_busy = false;
            empty = m_queue.empty();
            if (m_queue.size() == cHighWaterMark - 1)
                m_roomFree.notify_all();
        }
        if (empty)
            m_wakeUp.notify_all();
    }
    m_busThreadId = std::thread::id();
    m_wakeUp.notify_all();
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

template class MessageQueueImplementation<DataItem>;
