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
// The bus whose group the calling thread holds, if any, and whether it queued an item.
thread_local const void* t_groupBus = nullptr;
thread_local bool t_groupQueued = false;
} // namespace

template <typename T>
MessageQueueImplementation<T>::~MessageQueueImplementation()
{
    StopThread();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
    m_batch.clear();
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
    m_idle.notify_all();
    JoinThread();
    // A publisher's thread delivering a batch stops after its current item.
    if (std::this_thread::get_id() == m_deliveringThread.load())
        return;
    std::unique_lock<std::mutex> lock(m_queueMutex);
    ++m_idleWaiters;
    m_idle.wait(lock, [&] { return !m_delivering; });
    --m_idleWaiters;
}

template <typename T>
std::unique_lock<std::mutex> MessageQueueImplementation<T>::LockQueue()
{
    // What is done under the queue lock is short: a publisher and the delivering thread
    // that meet there spin a moment rather than sleep in the kernel and wake each other.
    for (int i = 0; i < cLockSpins; ++i)
    {
        if (m_queueMutex.try_lock())
            return std::unique_lock<std::mutex>(m_queueMutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(m_queueMutex);
}

template <typename T>
bool MessageQueueImplementation<T>::Enqueue(std::unique_lock<std::mutex>& lock, T& item)
{
    auto pending = [&] { return m_queue.size() + m_inFlight.load(); };
    const bool grouped = t_groupBus == this;
    if (pending() >= cHighWaterMark && m_running.load() && std::this_thread::get_id() != m_deliveringThread.load())
    {
        // A group's items may have left the bus asleep: it must make the room.
        if (grouped && m_waiting && !m_delivering)
        {
            m_waiting = false;
            m_wakeUp.notify_one();
        }
        ++m_roomWaiters;
        m_roomFree.wait_for(lock, std::chrono::milliseconds(cFullWaitMs),
                            [&] { return pending() < cHighWaterMark || !m_running.load(); });
        --m_roomWaiters;
    }
    if (pending() >= cHighWaterMark)
    {
        const uint64_t dropped = ++m_dropped;
        EventLogger::ErrorRateLimit(cQueueFullErrorId, "Message queue full - %llu items dropped",
                                    static_cast<unsigned long long>(dropped));
        return false;
    }
    m_queue.push_back(std::move(item));
    m_queued.store(m_queue.size(), std::memory_order_relaxed);
    // The publisher's moved-from item gets the storage of a delivered one to fill next.
    if (!m_spare.empty())
    {
        item.m_elements = std::move(m_spare.back());
        m_spare.pop_back();
    }
    if (grouped)
    {
        t_groupQueued = true;
        return false; // woken at the end of the group
    }
    // The role holder takes the queue itself; the bus thread is woken when it gives up.
    const bool wake = m_waiting && !m_delivering;
    if (wake)
        m_waiting = false;
    return wake;
}

template <typename T>
void MessageQueueImplementation<T>::PublishData(T&& item)
{
    auto lock = LockQueue();
    const bool wake = Enqueue(lock, item);
    lock.unlock();
    if (wake)
        m_wakeUp.notify_one();
}

template <typename T>
void MessageQueueImplementation<T>::PublishBatch(T* items, size_t count)
{
    if (count == 0)
        return;
    bool wake = false;
    bool deliverHere = false;
    {
        auto lock = LockQueue();
        // Nothing queued, nobody delivering: the batch is next in order and this thread
        // can deliver it at once. Inside a delivery the role is held, so items queue.
        if (m_running.load() && !m_delivering && m_queue.empty())
        {
            TakeRole();
            deliverHere = true;
        }
        else
        {
            for (size_t i = 0; i < count; ++i)
                wake = Enqueue(lock, items[i]) || wake;
        }
    }
    if (wake)
        m_wakeUp.notify_one();
    if (!deliverHere)
        return;
    try
    {
        DeliverOwn(items, count);
        DeliverQueued(cInlineRounds);
    }
    catch (...)
    {
        // Observers' exceptions are caught in Call; one from the bus's own bookkeeping
        // (out of memory) still leaves it usable: what was being delivered is dropped and
        // the role goes back to the bus thread.
        m_inDelivery.store(nullptr);
        NotifyUnsubscribers();
        m_batch.clear();
        ReleaseRole();
        throw;
    }
}

template <typename T>
void MessageQueueImplementation<T>::BeginGroup()
{
    t_groupBus = this;
    t_groupQueued = false;
}

template <typename T>
void MessageQueueImplementation<T>::EndGroup()
{
    if (t_groupBus != this)
        return;
    t_groupBus = nullptr;
    if (!t_groupQueued)
        return;
    bool wake = false;
    {
        auto lock = LockQueue();
        wake = m_waiting && !m_delivering && !m_queue.empty() && m_running.load();
        if (wake)
            m_waiting = false;
    }
    if (wake)
        m_wakeUp.notify_one();
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eSenderId sender, IDataItemObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingRequests.push_back({sender, eLinkNone, eFieldNotConfigured, observer, false});
    m_requestsPending = true;
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eFieldId field, IDataItemObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingRequests.push_back({eSenderNone, eLinkNone, field, observer, false});
    m_requestsPending = true;
}

template <typename T>
void MessageQueueImplementation<T>::Subscribe(eLinkId link, IDataItemObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingRequests.push_back({eSenderNone, link, eFieldNotConfigured, observer, false});
    m_requestsPending = true;
}

template <typename T>
void MessageQueueImplementation<T>::Unsubscribe(IDataItemObserver* observer)
{
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_pendingRequests.push_back({eSenderNone, eLinkNone, eFieldNotConfigured, observer, true});
        m_requestsPending = true;
        Deactivate(m_senderRegistrations, observer);
        Deactivate(m_linkRegistrations, observer);
        Deactivate(m_fieldRegistrations, observer);
    }
    // A call already under way finishes before we return, so the caller may destroy
    // the observer. From inside a delivery there is nothing to wait for.
    // The registrations are inactive now (sequentially consistent stores): a call that
    // has not yet marked itself in delivery will see that and not start.
    if (std::this_thread::get_id() == m_deliveringThread.load() || m_inDelivery.load() != observer)
        return;
    ++m_unsubscribeWaiters;
    {
        std::unique_lock<std::mutex> lock(m_deliveryMutex);
        while (m_inDelivery.load() == observer)
            m_deliveryDone.wait_for(lock, std::chrono::milliseconds(1));
    }
    --m_unsubscribeWaiters;
}

template <typename T>
void MessageQueueImplementation<T>::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    ++m_idleWaiters;
    m_idle.wait(lock, [&] { return (m_queue.empty() && !m_delivering) || !m_running.load(); });
    --m_idleWaiters;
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
    m_requestsPending = false;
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
    IndexRegistrations();
}

template <typename T>
void MessageQueueImplementation<T>::IndexRegistrations()
{
    if (m_fieldIndex.empty())
    {
        m_fieldIndex.assign(cIndexedFields, 0);
        m_observedFields.assign(cIndexedFields / 64, 0);
    }
    for (eFieldId field : m_indexedFields)
    {
        m_fieldIndex[static_cast<size_t>(field)] = 0;
        m_observedFields[static_cast<size_t>(field) / 64] = 0;
    }
    m_indexedFields.clear();
    m_fieldObservers.clear();
    auto targets = [](Registrations& registrations) {
        std::vector<Target> list;
        list.reserve(registrations.size());
        for (auto& reg : registrations)
            list.push_back({reg.first, &reg.second});
        return list;
    };
    for (std::vector<Target>& list : m_senderObservers)
        list.clear();
    for (auto& entry : m_senderRegistrations)
        m_senderObservers[static_cast<uint8_t>(entry.first)] = targets(entry.second);
    m_linkObservers.clear();
    for (auto& entry : m_linkRegistrations)
        if (!entry.second.empty())
            m_linkObservers.emplace_back(entry.first, targets(entry.second));
    for (auto& entry : m_fieldRegistrations)
    {
        if (entry.first < 0 || entry.first >= cIndexedFields || entry.second.empty())
            continue;
        m_fieldObservers.push_back(targets(entry.second));
        const size_t field = static_cast<size_t>(entry.first);
        m_fieldIndex[field] = static_cast<uint32_t>(m_fieldObservers.size());
        m_observedFields[field / 64] |= uint64_t{1} << (field % 64);
        m_indexedFields.push_back(entry.first);
    }
}

template <typename T>
const typename MessageQueueImplementation<T>::Target*
MessageQueueImplementation<T>::FieldTargets(eFieldId field, size_t& count)
{
    if (field >= 0 && field < cIndexedFields)
    {
        const uint32_t index = m_fieldIndex.empty() ? 0 : m_fieldIndex[static_cast<size_t>(field)];
        if (index == 0)
            return nullptr;
        const std::vector<Target>& list = m_fieldObservers[index - 1];
        count = list.size();
        return list.data();
    }
    auto entry = m_fieldRegistrations.find(field);
    if (entry == m_fieldRegistrations.end() || entry->second.empty())
        return nullptr;
    m_unindexed.clear();
    for (auto& reg : entry->second)
        m_unindexed.push_back({reg.first, &reg.second});
    count = m_unindexed.size();
    return m_unindexed.data();
}

template <typename T>
void MessageQueueImplementation<T>::NotifyUnsubscribers()
{
    // An Unsubscribe that found its observer in delivery counted itself first, then
    // checks under m_deliveryMutex: taking the mutex here means it either sees the
    // cleared mark or is waiting and gets the notification. A count not yet visible
    // here costs the waiter at most its millisecond's look.
    if (m_unsubscribeWaiters.load(std::memory_order_relaxed) == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_deliveryMutex);
    }
    m_deliveryDone.notify_all();
}

template <typename T>
void MessageQueueImplementation<T>::Call(std::atomic<bool>& active, IDataItemObserver* observer, const T& item)
{
    if (observer == item.m_originator)
        return;
    // Marked in delivery before the registration is checked (both sequentially
    // consistent): either Unsubscribe sees the mark and waits, or this sees it inactive.
    m_inDelivery.store(observer);
    if (active.load())
    {
        // An observer that fails on an item misses that item only: the others still get
        // it, and the delivering thread (the bus's or a reader's) goes on.
        try
        {
            observer->Update(item);
        }
        catch (const std::exception& e)
        {
            EventLogger::ErrorRateLimit(cObserverErrorId,
                                        EventLogger::FormatLogString("Bus observer failed on an item of sender %d: %s",
                                                                     static_cast<int>(item.m_sender), e.what())
                                            .c_str());
        }
        catch (...)
        {
            EventLogger::ErrorRateLimit(cUnknownObserverErrorId, "Bus observer failed on an item: unknown exception");
        }
    }
    // The clearing needs no full fence: an Unsubscribe that misses the notification
    // below sees the cleared mark at its next look (it looks every millisecond).
    m_inDelivery.store(nullptr, std::memory_order_release);
    NotifyUnsubscribers();
}

template <typename T>
void MessageQueueImplementation<T>::Deliver(const T& item)
{
    for (const Target& target : m_senderObservers[static_cast<uint8_t>(item.m_sender)])
        Call(*target.active, target.observer, item);
    for (const auto& link : m_linkObservers)
        if (link.first == item.m_linkId)
            for (const Target& target : link.second)
                Call(*target.active, target.observer, item);

    if (m_fieldRegistrations.empty())
        return;
    std::vector<IDataItemObserver*>& called = m_called;
    called.clear();
    for (const auto& element : item.m_elements)
    {
        // Most values have no field observer: a look at one bit (a small table) says so.
        const eFieldId field = element->m_fieldId;
        if (field >= 0 && field < cIndexedFields &&
            (m_observedFields[static_cast<size_t>(field) / 64] & (uint64_t{1} << (field % 64))) == 0)
            continue;
        size_t count = 0;
        const Target* observers = FieldTargets(field, count);
        for (size_t i = 0; i < count; ++i)
        {
            const Target& target = observers[i];
            if (std::find(called.begin(), called.end(), target.observer) != called.end())
                continue;
            called.push_back(target.observer);
            Call(*target.active, target.observer, item);
        }
    }
}

template <typename T>
void MessageQueueImplementation<T>::Recycle()
{
    while (!m_recycled.empty() && m_spare.size() < cMaxSpare)
    {
        m_spare.push_back(std::move(m_recycled.back()));
        m_recycled.pop_back();
    }
    m_recycled.clear();
}

template <typename T>
void MessageQueueImplementation<T>::TakeRole()
{
    m_delivering = true;
    m_deliveringThread = std::this_thread::get_id();
}

template <typename T>
void MessageQueueImplementation<T>::ReleaseRole()
{
    Wakes wakes;
    {
        auto lock = LockQueue();
        wakes = ReleaseRoleLocked();
    }
    wakes.Notify(*this);
}

template <typename T>
typename MessageQueueImplementation<T>::Wakes MessageQueueImplementation<T>::ReleaseRoleLocked()
{
    Wakes wakes;
    m_deliveringThread = std::thread::id();
    m_delivering = false;
    m_inFlight = 0;
    Recycle();
    wakes.bus = m_waiting && !m_queue.empty() && m_running.load();
    if (wakes.bus)
        m_waiting = false;
    wakes.idle = m_idleWaiters > 0;
    wakes.room = m_roomWaiters > 0;
    return wakes;
}

template <typename T>
void MessageQueueImplementation<T>::Wakes::Notify(MessageQueueImplementation& bus) const
{
    if (this->bus)
        bus.m_wakeUp.notify_one();
    if (room)
        bus.m_roomFree.notify_all();
    if (idle)
        bus.m_idle.notify_all();
}

template <typename T>
void MessageQueueImplementation<T>::DeliverOne(const T& item)
{
    if (m_requestsPending.load())
        ApplyRequests();
    Deliver(item);
}

template <typename T>
void MessageQueueImplementation<T>::DeliverOwn(T* items, size_t count)
{
    for (size_t i = 0; i < count && m_running.load(); ++i)
        DeliverOne(items[i]);
    for (size_t i = 0; i < count; ++i)
        items[i].m_elements.clear();
}

template <typename T>
void MessageQueueImplementation<T>::TakeQueue()
{
    // Everything queued at once; the queue goes on in the storage of the last batch.
    m_batch.swap(m_queue);
    m_queued.store(0, std::memory_order_relaxed);
    m_inFlight = m_batch.size();
}

template <typename T>
void MessageQueueImplementation<T>::DeliverQueued(size_t rounds)
{
    // m_batch holds what the role holder took with the role (or nothing). One lock a
    // round: what the round delivered is accounted for and the next one taken, or the
    // role given up, together.
    for (size_t round = 0;; ++round)
    {
        for (T& item : m_batch)
        {
            if (!m_running.load())
                break;
            DeliverOne(item);
            --m_inFlight;
            // The storage goes back to the publishers in small groups, so that a long
            // batch does not leave them without any until its end.
            item.m_elements.clear();
            m_recycled.push_back(std::move(item.m_elements));
            if (m_recycled.size() >= cRecycleGroup)
            {
                auto lock = LockQueue();
                Recycle();
            }
        }
        m_batch.clear();
        Wakes wakes;
        bool done = false;
        {
            auto lock = LockQueue();
            if (m_queue.empty() || !m_running.load() || (rounds != 0 && round == rounds))
            {
                wakes = ReleaseRoleLocked();
                done = true;
            }
            else
            {
                m_inFlight = 0;
                Recycle();
                wakes.room = m_roomWaiters > 0;
                TakeQueue();
            }
        }
        wakes.Notify(*this);
        if (done)
            return;
    }
}

template <typename T>
bool MessageQueueImplementation<T>::SpinForItems() const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(cSpinUs);
    do
    {
        for (int i = 0; i < 64; ++i)
        {
            if (m_queued.load(std::memory_order_relaxed) != 0 || !m_running.load(std::memory_order_relaxed))
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

template <typename T>
void MessageQueueImplementation<T>::Run()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    // Items coming close together for a while (a run of short sleeps): the thread looks
    // for the next one a moment before it sleeps, so that neither it nor the publisher
    // pays for a wake-up at a high rate. Short bursts (a calculation pass) do not count.
    int shortSleeps = 0;
    for (;;)
    {
        if (shortSleeps >= cShortSleepRun && !SpinForItems())
            shortSleeps = 0;
        {
            auto lock = LockQueue();
            if ((m_queue.empty() || m_delivering) && m_running.load())
            {
                const auto asleep = std::chrono::steady_clock::now();
                while ((m_queue.empty() || m_delivering) && m_running.load())
                {
                    m_waiting = true;
                    m_wakeUp.wait(lock);
                }
                if (std::chrono::steady_clock::now() - asleep < std::chrono::microseconds(cBusyGapUs))
                    ++shortSleeps;
                else
                    shortSleeps = 0;
            }
            m_waiting = false;
            if (!m_running.load())
                break;
            TakeRole();
            TakeQueue();
        }
        DeliverQueued(0);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_inFlight = 0;
    }
    m_idle.notify_all();
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

template class MessageQueueImplementation<DataItem>;
