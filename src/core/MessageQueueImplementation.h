#pragma once

#include "core/IThread.h"
#include "core/MessageQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

class DataItem;

// The bus: one dispatch thread delivers every published item, in publication order,
// to the observers of its sender, then its link, then its fields; never to the
// item's originator, and to each field observer at most once per item.
template <typename T>
class MessageQueueImplementation : public IThread, public MessageQueue<T>
{
public:
    // The queue holds at most this many items. A publisher on another thread that finds
    // it full waits up to cFullWaitMs for room (so a burst slows its producer down); an
    // item that still finds no room, or comes from the bus thread itself, is dropped and
    // counted, with a rate-limited error line.
    static constexpr size_t cHighWaterMark = 5000;
    static constexpr int cFullWaitMs = 100;
    static constexpr int cQueueFullErrorId = 0x10003;

    MessageQueueImplementation() = default;
    ~MessageQueueImplementation() override;

    bool StartThread() override;
    // Wakes the dispatch thread, which may be waiting for an item, and joins it after
    // the delivery under way; items still queued are not delivered.
    void StopThread() override;
    void PublishData(T&& item) override;
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override;
    void Subscribe(eFieldId field, IDataItemObserver* observer) override;
    void Subscribe(eLinkId link, IDataItemObserver* observer) override;
    // Once this returns, no delivery to the observer is in progress or will start
    // (unless called from inside a delivery on the bus thread itself).
    void Unsubscribe(IDataItemObserver* observer) override;

    // Waits until every item published so far has been delivered (tests, shut-down).
    void WaitUntilIdle();

    // Items dropped at the high-water mark since the bus was made.
    uint64_t DroppedCount() const { return m_dropped.load(); }

private:
    struct Request
    {
        eSenderId sender;
        eLinkId link;
        eFieldId field;
        IDataItemObserver* observer;
        bool unsubscribe;
    };
    using Registrations = std::map<IDataItemObserver*, std::atomic<bool>>;

    void Run();
    void ApplyRequests();
    void Deliver(const T& item);
    template <typename Key>
    static void Register(std::map<Key, Registrations>& map, Key key, IDataItemObserver* observer);
    template <typename Key>
    static void Deactivate(std::map<Key, Registrations>& map, IDataItemObserver* observer);
    template <typename Key>
    static void Remove(std::map<Key, Registrations>& map, IDataItemObserver* observer);
    void Call(std::atomic<bool>& active, IDataItemObserver* observer, const T& item);

    std::condition_variable m_wakeUp;
    std::condition_variable m_roomFree;
    std::mutex m_queueMutex;
    std::deque<T> m_queue;
    std::map<eFieldId, Registrations> m_fieldRegistrations;
    std::map<eLinkId, Registrations> m_linkRegistrations;
    std::map<eSenderId, Registrations> m_senderRegistrations;
    std::list<Request> m_pendingRequests;
    std::mutex m_requestMutex;

    // The observer being called right now, so Unsubscribe can wait for it.
    std::mutex m_deliveryMutex;
    std::condition_variable m_deliveryDone;
    IDataItemObserver* m_inDelivery = nullptr;
    std::atomic<std::thread::id> m_busThreadId{};
    bool m_busy = false; // guarded by m_queueMutex: an item is being delivered
    std::atomic<uint64_t> m_dropped{0};
};
