#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "support/BusGate.h"
#include "support/EventLogWatch.h"
#include "support/ThreadState.h"
#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const eSenderId cSender = static_cast<eSenderId>(15);
const eFieldId cField1 = static_cast<eFieldId>(0x0201);
const eFieldId cField2 = static_cast<eFieldId>(0x0202);

struct Recorder : IDataItemObserver
{
    explicit Recorder(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~Recorder() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sequences.push_back(item.m_sequence);
    }
    std::vector<int> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sequences;
    }
    std::mutex mutex;
    std::vector<int> sequences;
};

DataItem MakeItem(int sequence, std::initializer_list<eFieldId> fields = {cField1},
                  IDataItemObserver* originator = nullptr, unsigned char link = 'A')
{
    DataItem item(cSender, static_cast<eSenderInstance>(0), originator, link);
    item.m_sequence = static_cast<uint8_t>(sequence);
    for (eFieldId f : fields)
        item.AddFloatDataElement(f, 1.0, true);
    return item;
}

class MessageQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(bus.StartThread()); }
    void Publish(DataItem item) { bus.PublishData(std::move(item)); }
    MessageQueueImplementation<DataItem> bus;
};
} // namespace

TEST_F(MessageQueueTest, DeliversInPublicationOrder)
{
    Recorder r(&bus);
    bus.Subscribe(cSender, &r);
    for (int i = 0; i < 200; ++i)
        Publish(MakeItem(i % 256));
    bus.WaitUntilIdle();
    auto seen = r.Seen();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i % 256);
}

TEST_F(MessageQueueTest, CountsOfDeliveryPerRegistration)
{
    Recorder fieldsOnly(&bus), senderAndField(&bus), all(&bus);
    bus.Subscribe(cField1, &fieldsOnly);
    bus.Subscribe(cField2, &fieldsOnly);
    bus.Subscribe(cSender, &senderAndField);
    bus.Subscribe(cField2, &senderAndField);
    bus.Subscribe(cSender, &all);
    bus.Subscribe(eLinkA, &all);
    bus.Subscribe(cField1, &all);
    bus.Subscribe(cField1, &all); // a second identical subscription adds nothing
    Publish(MakeItem(1, {cField1, cField2}));
    bus.WaitUntilIdle();
    EXPECT_EQ(fieldsOnly.Seen().size(), 1u);
    EXPECT_EQ(senderAndField.Seen().size(), 2u);
    EXPECT_EQ(all.Seen().size(), 3u);
}

TEST_F(MessageQueueTest, NeverBackToThePublisher)
{
    Recorder origin(&bus), other(&bus);
    bus.Subscribe(cSender, &origin);
    bus.Subscribe(cField1, &origin);
    bus.Subscribe(cSender, &other);
    Publish(MakeItem(1, {cField1}, &origin));
    bus.WaitUntilIdle();
    EXPECT_TRUE(origin.Seen().empty());
    EXPECT_EQ(other.Seen().size(), 1u);
}

TEST_F(MessageQueueTest, EmptyKeysRegisterNothing)
{
    Recorder r(&bus);
    bus.Subscribe(static_cast<eSenderId>(0), &r);
    bus.Subscribe(eLinkNone, &r);
    bus.Subscribe(static_cast<eFieldId>(0), &r);
    DataItem item;
    item.AddFloatDataElement(static_cast<eFieldId>(0), 1.0, true);
    Publish(std::move(item));
    Publish(MakeItem(2, {cField1}, nullptr, 'Z'));
    bus.WaitUntilIdle();
    EXPECT_TRUE(r.Seen().empty());
}

TEST_F(MessageQueueTest, UnsubscribeStopsDeliveryAndResubscribeWorks)
{
    Recorder r(&bus);
    bus.Subscribe(cSender, &r);
    bus.Subscribe(cField1, &r);
    bus.Subscribe(eLinkA, &r);
    Publish(MakeItem(1));
    bus.WaitUntilIdle();
    EXPECT_EQ(r.Seen().size(), 3u);
    bus.Unsubscribe(&r);
    Publish(MakeItem(2));
    bus.WaitUntilIdle();
    EXPECT_EQ(r.Seen().size(), 3u);
    bus.Subscribe(cField1, &r);
    Publish(MakeItem(3));
    bus.WaitUntilIdle();
    EXPECT_EQ(r.Seen().size(), 4u);
}

// An observer that blocks inside Update until released.
struct Blocker : IDataItemObserver
{
    explicit Blocker(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    void Update(const DataItem&) override
    {
        entered.set_value();
        release.get_future().wait();
        finished = true;
    }
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
};

// Runs call on a thread of its own while b holds a delivery: the thread is seen asleep in
// the kernel, not come back, while b is held, and comes back once b is released and has
// finished.
void ExpectBlockedUntilReleased(Blocker& b, const std::function<void()>& call)
{
    std::atomic<pid_t> caller{0};
    std::atomic<bool> returned{false};
    std::thread t([&] {
        caller = ThreadState::CurrentId();
        call();
        returned = true;
        EXPECT_TRUE(b.finished.load());
    });
    while (caller.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(ThreadState::WaitUntilBlocked(caller.load(), [&] { return returned.load(); }));
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(b.finished.load());
    b.release.set_value();
    t.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(MessageQueueTest, UnsubscribeWaitsForADeliveryInProgress)
{
    Blocker b(&bus);
    bus.Subscribe(cSender, &b);
    Publish(MakeItem(1));
    b.entered.get_future().wait();

    // The unsubscribing thread blocks until the delivery ends.
    ExpectBlockedUntilReleased(b, [&] { bus.Unsubscribe(&b); });
}

// Subscribing, publishing and unsubscribing from inside Update must not deadlock.
struct Reentrant : IDataItemObserver
{
    explicit Reentrant(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    void Update(const DataItem& item) override
    {
        ++calls;
        if (item.m_sequence == 1)
        {
            m_messageQueue->Subscribe(cField2, this);
            m_messageQueue->PublishData(MakeItem(2, {cField2}));
        }
        else
            m_messageQueue->Unsubscribe(this);
    }
    std::atomic<int> calls{0};
};

TEST_F(MessageQueueTest, ObserverMayUseTheBusFromUpdate)
{
    Reentrant r(&bus);
    bus.Subscribe(cField1, &r);
    Publish(MakeItem(1, {cField1}));
    bus.WaitUntilIdle();
    EXPECT_EQ(r.calls.load(), 2);
    Publish(MakeItem(3, {cField1, cField2}));
    bus.WaitUntilIdle();
    EXPECT_EQ(r.calls.load(), 2);
}

TEST_F(MessageQueueTest, ObserverDestroyedOnAnotherThreadIsNeverCalledAgain)
{
    // Observers come and go while items flow; ASan catches any call on a dead one.
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        while (!stop.load())
            Publish(MakeItem(1));
    });
    for (int i = 0; i < 200; ++i)
    {
        auto r = std::make_unique<Recorder>(&bus);
        bus.Subscribe(cSender, r.get());
        bus.Subscribe(cField1, r.get());
        std::this_thread::yield();
    }
    stop = true;
    publisher.join();
    bus.WaitUntilIdle();
}

TEST(MessageQueueLifetimeTest, QueuedItemsAreDroppedAtDestruction)
{
    Recorder* r = nullptr;
    {
        MessageQueueImplementation<DataItem> bus; // never started: nothing is delivered
        r = new Recorder(nullptr);
        bus.Subscribe(cSender, r);
        for (int i = 0; i < 10; ++i)
            bus.PublishData(MakeItem(i));
    }
    EXPECT_TRUE(r->Seen().empty());
    delete r;

    MessageQueueImplementation<DataItem> running;
    ASSERT_TRUE(running.StartThread());
    EXPECT_TRUE(running.StartThread()); // a second start is harmless
}

// Destroyed while running, with items queued behind a delivery under way: the delivery
// finishes, the queued items are dropped, and the destruction does not hang.
TEST(MessageQueueLifetimeTest, RunningBusDestroyedWithItemsQueuedDropsThem)
{
    auto bus = std::make_unique<MessageQueueImplementation<DataItem>>();
    MessageQueueImplementation<DataItem>* raw = bus.get();
    ASSERT_TRUE(raw->StartThread());
    BusGate gate;
    raw->Subscribe(cSender, &gate);
    for (int i = 1; i <= 10; ++i)
        raw->PublishData(MakeItem(i));
    gate.WaitUntilHeld();

    std::thread destroyer([&] { bus.reset(); });
    // The destruction has begun once the bus says it no longer runs; it then waits for the gate.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (raw->IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    gate.Open();
    destroyer.join();
    EXPECT_EQ(gate.Seen(), std::vector<int>{1});
}

// The stop every thread owner has: the bus thread sleeps until an item comes, so its
// stop must wake it. A stopped bus can be started again.
TEST(MessageQueueLifetimeTest, StopThreadWakesAnIdleBusAndItStartsAgain)
{
    MessageQueueImplementation<DataItem> bus;
    Recorder r(&bus);
    bus.Subscribe(cSender, &r);
    ASSERT_TRUE(bus.StartThread());
    bus.PublishData(MakeItem(1));
    bus.WaitUntilIdle();
    bus.StopThread();
    EXPECT_FALSE(bus.IsRunning());
    IThread& owner = bus;
    owner.StopThread(); // through the base as well, and a second time

    ASSERT_TRUE(bus.StartThread());
    bus.PublishData(MakeItem(2));
    bus.WaitUntilIdle();
    EXPECT_EQ(r.Seen(), (std::vector<int>{1, 2}));
}

// Nothing drains a bus that never started: beyond the high-water mark items are
// dropped, counted and reported once.
TEST(MessageQueueLifetimeTest, QueueStopsGrowingAtTheHighWaterMark)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    MessageQueueImplementation<DataItem> bus;
    const size_t mark = MessageQueueImplementation<DataItem>::cHighWaterMark;
    for (size_t i = 0; i < mark + 25; ++i)
        bus.PublishData(MakeItem(1));
    EXPECT_EQ(bus.DroppedCount(), 25u);
    EXPECT_EQ(log.Count("Message queue full - 1 items dropped"), 1);
    EXPECT_EQ(log.Count("Message queue full"), 1);
}

// A running bus that cannot deliver (its thread is held): a publisher waits a moment
// for room, then its item is dropped and counted.
TEST(MessageQueueLifetimeTest, AFullRunningBusDropsWhatFindsNoRoom)
{
    MessageQueueImplementation<DataItem> bus;
    ASSERT_TRUE(bus.StartThread());
    BusGate gate;
    bus.Subscribe(cSender, &gate);
    bus.PublishData(MakeItem(1));
    gate.WaitUntilHeld();
    const size_t mark = MessageQueueImplementation<DataItem>::cHighWaterMark;
    for (size_t i = 0; i < mark + 2; ++i)
        bus.PublishData(MakeItem(2));
    EXPECT_EQ(bus.DroppedCount(), 3u);  // the held item still counts as queued
    gate.Open();
    bus.WaitUntilIdle();
    EXPECT_EQ(gate.Seen().size(), mark);
    bus.Unsubscribe(&gate);
}

// A batch is delivered in its order after what was published before it; the items a
// publisher hands over come back empty, ready to be filled again, and what is delivered
// is what was filled each time.
TEST_F(MessageQueueTest, BatchesKeepTheOrderAndPublishersReuseTheirItems)
{
    struct Values : IDataItemObserver
    {
        explicit Values(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
        ~Values() override { LeaveBus(); }
        void Update(const DataItem& item) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& element : item.m_elements)
                seen.push_back(static_cast<int>(element->m_raw));
        }
        std::mutex mutex;
        std::vector<int> seen;
    } values(&bus);
    bus.Subscribe(cSender, &values);

    DataItem reused(cSender, static_cast<eSenderInstance>(0), nullptr, 'A');
    std::vector<int> expected;
    int next = 0;
    for (int round = 0; round < 50; ++round)
    {
        for (int i = 0; i < 3; ++i)
        {
            reused.AddIntegerDataElement(cField1, next, true);
            expected.push_back(next++);
        }
        bus.PublishData(std::move(reused));
        EXPECT_TRUE(reused.m_elements.empty());
        DataItem batch[3];
        for (DataItem& item : batch)
        {
            item = MakeItem(0, {});
            for (int i = 0; i < 2; ++i)
            {
                item.AddIntegerDataElement(cField2, next, true);
                expected.push_back(next++);
            }
        }
        bus.PublishBatch(batch, 3);
        for (const DataItem& item : batch)
            EXPECT_TRUE(item.m_elements.empty());
    }
    bus.WaitUntilIdle();
    std::lock_guard<std::mutex> lock(values.mutex);
    EXPECT_EQ(values.seen, expected);
}

namespace
{
// Keeps the thread of every delivery and, for the item with sequence 1, publishes a
// follow-up item (sequence 2) from inside Update, as a decoder does.
struct ThreadRecorder : IDataItemObserver
{
    explicit ThreadRecorder(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~ThreadRecorder() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(item.m_sequence, std::this_thread::get_id());
        }
        if (item.m_sequence == 1)
            m_messageQueue->PublishData(MakeItem(2, {cField2}));
        if (item.m_sequence == 99)
            throw std::runtime_error("observer failed");
    }
    std::vector<std::pair<int, std::thread::id>> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> seen;
};
} // namespace

TEST_F(MessageQueueTest, ABatchOnAnIdleBusIsDeliveredOnThePublishersThread)
{
    ThreadRecorder r(&bus);
    bus.Subscribe(cSender, &r);
    DataItem batch[2] = {MakeItem(1), MakeItem(3)};
    bus.PublishBatch(batch, 2);
    // Delivered before PublishBatch returned, together with what the observer published
    // meanwhile, in publication order; the items are left empty for reuse.
    const auto seen = r.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[1].first, 3);
    EXPECT_EQ(seen[2].first, 2);
    for (const auto& delivery : seen)
        EXPECT_EQ(delivery.second, std::this_thread::get_id());
    EXPECT_TRUE(batch[0].m_elements.empty());
    EXPECT_TRUE(batch[1].m_elements.empty());
}

TEST_F(MessageQueueTest, ABatchBehindQueuedItemsWaitsForThemOnTheBusThread)
{
    BusGate gate;
    ThreadRecorder r(&bus);
    bus.Subscribe(cSender, &gate);
    bus.Subscribe(cSender, &r);
    Publish(MakeItem(5));
    gate.WaitUntilHeld();
    Publish(MakeItem(6));
    DataItem batch[1] = {MakeItem(7)};
    bus.PublishBatch(batch, 1);
    EXPECT_TRUE(batch[0].m_elements.empty());
    gate.Open();
    bus.WaitUntilIdle();
    bus.Unsubscribe(&gate);
    const auto seen = r.Seen();
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ(seen[i].first, 5 + static_cast<int>(i));
        EXPECT_NE(seen[i].second, std::this_thread::get_id());
    }
}

// An observer that throws misses that item only, on either delivering thread: the other
// observers and the later items are delivered, and the failure is logged.
TEST_F(MessageQueueTest, AnObserversExceptionCostsItThatItemOnly)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    ThreadRecorder failing(&bus);
    Recorder other(&bus);
    bus.Subscribe(cSender, &failing);
    bus.Subscribe(cSender, &other);
    DataItem batch[2] = {MakeItem(99), MakeItem(4)};
    EXPECT_NO_THROW(bus.PublishBatch(batch, 2));
    Publish(MakeItem(99)); // on the bus thread
    Publish(MakeItem(8));
    bus.WaitUntilIdle();
    std::vector<int> seen;
    for (const auto& delivery : failing.Seen())
        seen.push_back(delivery.first);
    EXPECT_EQ(seen, (std::vector<int>{99, 4, 99, 8}));
    EXPECT_EQ(other.Seen(), (std::vector<int>{99, 4, 99, 8}));
    EXPECT_TRUE(log.Contains("Bus observer failed on an item of sender 15: observer failed"));
}

TEST_F(MessageQueueTest, UnsubscribeAndStopWaitForADeliveryOnThePublishersThread)
{
    Blocker b(&bus);
    bus.Subscribe(cSender, &b);
    std::thread publisher([&] {
        DataItem batch[1] = {MakeItem(1)};
        bus.PublishBatch(batch, 1);
    });
    b.entered.get_future().wait();
    ExpectBlockedUntilReleased(b, [&] {
        bus.Unsubscribe(&b);
        bus.StopThread();
    });
    publisher.join();
}

// A producer's group of items (a calculation slot) wakes the bus once, at its end: until
// then the bus thread sleeps on, then it delivers them in their order.
TEST_F(MessageQueueTest, AGroupWakesTheBusOnceAtItsEnd)
{
    Recorder r(&bus);
    bus.Subscribe(cSender, &r);
    Publish(MakeItem(0)); // the subscription is applied
    bus.WaitUntilIdle();
    const pid_t busThread = ThreadState::FindByName("OZPX/MsgQ");
    ASSERT_NE(busThread, 0);
    // Asleep: a bus thread still awake would take the items without being woken.
    ASSERT_TRUE(ThreadState::WaitUntilBlocked(busThread, [] { return false; }));
    {
        MessageQueue<DataItem>::Group group(&bus);
        for (int i = 1; i <= 3; ++i)
            Publish(MakeItem(i));
        // Had an item woken it, the bus thread would run, deliver and only then sleep.
        ASSERT_TRUE(ThreadState::WaitUntilBlocked(busThread, [] { return false; }));
        EXPECT_EQ(r.Seen(), std::vector<int>{0});
    }
    bus.WaitUntilIdle();
    EXPECT_EQ(r.Seen(), (std::vector<int>{0, 1, 2, 3}));
}

// Another thread's item wakes the bus as ever and takes the group's items along, in their
// order; a publisher in a group that finds the queue full wakes the bus to make room
// rather than dropping its item.
TEST_F(MessageQueueTest, AGroupHoldsNobodyElseBack)
{
    Recorder r(&bus);
    bus.Subscribe(cSender, &r);
    Publish(MakeItem(0));
    bus.WaitUntilIdle();
    {
        MessageQueue<DataItem>::Group group(&bus);
        Publish(MakeItem(1));
        Publish(MakeItem(2));
        std::thread([this] { Publish(MakeItem(3)); }).join();
        bus.WaitUntilIdle();
        EXPECT_EQ(r.Seen(), (std::vector<int>{0, 1, 2, 3}));
    }
    bus.Unsubscribe(&r);

    const size_t mark = MessageQueueImplementation<DataItem>::cHighWaterMark;
    {
        MessageQueue<DataItem>::Group group(&bus);
        for (size_t i = 0; i <= mark; ++i)
            Publish(MakeItem(4));
    }
    bus.WaitUntilIdle();
    EXPECT_EQ(bus.DroppedCount(), 0u);
}
