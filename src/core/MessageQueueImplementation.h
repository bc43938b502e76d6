#pragma once

#include "core/DataElementList.h"
#include "core/IThread.h"
#include "core/MessageQueue.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class DataItem;

// The bus: every published item is delivered, in publication order, to the observers of
// its sender, then its link, then its fields; never to the item's originator, and to each
// field observer at most once per item. One thread at a time delivers (it holds the
// delivery role), so observers are never called concurrently. Normally that is the bus's
// own thread, which takes everything queued at once and sleeps only when nothing is
// queued; publishers wake it only then. A batch published while the bus is idle is
// delivered on the publisher's thread instead (see PublishBatch), saving the wake-up.
// Delivered items hand their value storage back to publishers.
template <typename T>
class MessageQueueImplementation : public IThread, public MessageQueue<T>
{
public:
    // The queue holds at most this many items not yet delivered. A publisher on another thread that finds
    // it full waits up to cFullWaitMs for room (so a burst slows its producer down); an
    // item that still finds no room, or comes from the delivering thread itself, is dropped and
    // counted, with a rate-limited error line.
    static constexpr size_t cHighWaterMark = 5000;
    static constexpr int cFullWaitMs = 100;
    static constexpr int cQueueFullErrorId = 0x10003;
    // An exception out of an observer's Update is caught, logged (rate-limited) and the
    // delivery goes on with the next observer.
    static constexpr int cObserverErrorId = 0x10004;
    static constexpr int cUnknownObserverErrorId = 0x10005;

    MessageQueueImplementation() = default;
    ~MessageQueueImplementation() override;

    bool StartThread() override;
    // Wakes the dispatch thread, which may be waiting for an item, and joins it after
    // the delivery under way; items still queued are not delivered.
    void StopThread() override;
    void PublishData(T&& item) override;
    // When nothing is queued or being delivered, the caller's thread delivers the batch
    // itself, then whatever its observers (or others) published meanwhile, up to
    // cInlineRounds takings of the queue, and hands the rest to the bus thread. So the
    // caller must hold no lock an observer may take, and no observer may wait for the
    // caller's thread (the board-link reader calls it). Otherwise the items are queued
    // under one lock, each finding room or dropped as with PublishData. Either way the
    // items are left without values, keeping their storage.
    void PublishBatch(T* items, size_t count) override;
    // While the calling thread holds a group, its items leave the bus thread asleep
    // (m_waiting stays set, so any other publisher still wakes it); the end of the group
    // wakes it when it still sleeps with items queued.
    void BeginGroup() override;
    void EndGroup() override;
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override;
    void Subscribe(eFieldId field, IDataItemObserver* observer) override;
    void Subscribe(eLinkId link, IDataItemObserver* observer) override;
    // Once this returns, no delivery to the observer is in progress or will start
    // (unless called from inside a delivery, on the delivering thread itself).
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

    // Queues the item (under m_queueMutex, held by lock) if it finds room; true when the
    // bus thread waits and must be woken.
    bool Enqueue(std::unique_lock<std::mutex>& lock, T& item);
    // m_queueMutex, taken after up to cLockSpins tries.
    std::unique_lock<std::mutex> LockQueue();
    static constexpr int cLockSpins = 200;
    void Run();
    // Takes the delivery role; the caller holds m_queueMutex and found nobody delivering.
    void TakeRole();
    // The role holder delivers the items in the caller's array, leaving them empty.
    void DeliverOwn(T* items, size_t count);
    // The role holder delivers everything queued, at most rounds takings of the queue
    // (0: until the queue stays empty), then gives the role up, waking the bus thread for
    // what is left.
    void DeliverQueued(size_t rounds);
    // Moves the queued items to m_batch; the role holder holds m_queueMutex.
    void TakeQueue();
    void ReleaseRole();
    // Who must be woken after a change under m_queueMutex; notified after unlocking.
    struct Wakes
    {
        bool bus = false;
        bool room = false;
        bool idle = false;
        void Notify(MessageQueueImplementation& bus) const;
    };
    // Gives the role up; the caller holds m_queueMutex.
    Wakes ReleaseRoleLocked();
    void DeliverOne(const T& item);
    void ApplyRequests();
    void NotifyUnsubscribers();
    // Moves the recycled storage to the spare (bounded); the caller holds m_queueMutex.
    void Recycle();
    void Deliver(const T& item);
    template <typename Key>
    static void Register(std::map<Key, Registrations>& map, Key key, IDataItemObserver* observer);
    template <typename Key>
    static void Deactivate(std::map<Key, Registrations>& map, IDataItemObserver* observer);
    template <typename Key>
    static void Remove(std::map<Key, Registrations>& map, IDataItemObserver* observer);
    void Call(std::atomic<bool>& active, IDataItemObserver* observer, const T& item);

    using Storage = DataElementList;
    static constexpr size_t cMaxSpare = 1024;
    static constexpr size_t cRecycleGroup = 32;
    static constexpr size_t cInlineRounds = 8;
    // The bus thread counts as busy after cShortSleepRun sleeps in a row shorter than
    // cBusyGapUs; then it looks for new items for up to cSpinUs before sleeping again,
    // until a look finds none.
    static constexpr int cBusyGapUs = 200;
    static constexpr int cShortSleepRun = 16;
    static constexpr int cSpinUs = 50;
    // True when items were found within cSpinUs (or the bus stops).
    bool SpinForItems() const;

    std::condition_variable m_wakeUp;   // the bus thread, waiting for items
    std::condition_variable m_roomFree; // publishers waiting at the high-water mark
    std::condition_variable m_idle;     // WaitUntilIdle
    std::mutex m_queueMutex;
    // Guarded by m_queueMutex: items not yet taken, whether the bus thread sleeps,
    // whether a thread holds the delivery role, how many wait for room or for idle,
    // element storage of delivered items.
    std::vector<T> m_queue;
    bool m_waiting = false;
    bool m_delivering = false;
    std::atomic<size_t> m_queued{0}; // items in m_queue (read without the lock)
    int m_roomWaiters = 0;
    int m_idleWaiters = 0;
    std::vector<Storage> m_spare;
    // Taken by the delivering thread and not yet delivered.
    std::atomic<size_t> m_inFlight{0};
    // Used only by the holder of the delivery role:
    std::vector<T> m_batch;              // the items being delivered
    std::vector<IDataItemObserver*> m_called; // field observers of the item
    std::vector<Storage> m_recycled;

    std::map<eFieldId, Registrations> m_fieldRegistrations;
    // The registrations as flat lists for delivery, rebuilt when they change: by sender,
    // by link, and by field, where m_fieldIndex[field] is 0 for none, else 1 + the list's
    // index (fields below cIndexedFields; others are looked up in the map).
    struct Target
    {
        IDataItemObserver* observer;
        std::atomic<bool>* active;
    };
    static constexpr int32_t cIndexedFields = 0x10000;
    void IndexRegistrations();
    // The observers of a field (count of them), or null for none.
    const Target* FieldTargets(eFieldId field, size_t& count);
    std::array<std::vector<Target>, 256> m_senderObservers;
    std::vector<std::pair<eLinkId, std::vector<Target>>> m_linkObservers;
    std::vector<uint32_t> m_fieldIndex;
    std::vector<uint64_t> m_observedFields; // one bit a field below cIndexedFields: has observers
    std::vector<eFieldId> m_indexedFields; // the fields m_fieldIndex has an entry for
    std::vector<std::vector<Target>> m_fieldObservers;
    std::vector<Target> m_unindexed; // scratch for a field above the index
    std::map<eLinkId, Registrations> m_linkRegistrations;
    std::map<eSenderId, Registrations> m_senderRegistrations;
    std::list<Request> m_pendingRequests;
    std::mutex m_requestMutex;
    std::atomic<bool> m_requestsPending{false};

    // The observer being called right now, so Unsubscribe can wait for it; Unsubscribe
    // waits on m_deliveryDone only when it finds its observer being called, and the bus
    // thread takes m_deliveryMutex only when someone waits.
    std::mutex m_deliveryMutex;
    std::condition_variable m_deliveryDone;
    std::atomic<IDataItemObserver*> m_inDelivery{nullptr};
    std::atomic<int> m_unsubscribeWaiters{0};
    std::atomic<std::thread::id> m_deliveringThread{}; // holder of the delivery role
    std::atomic<uint64_t> m_dropped{0};
};
