// Bus throughput (one publisher, ten field observers) and publish-to-callback latency.
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Times a running message queue from the publishing side. The benchmark thread fills an item and
// moves it into the bus, whose observers either count the delivery or subtract the time stamp
// carried in the item from the current time. Observers subscribe before the first publish and
// leave the bus in their destructors, so each benchmark declares the bus ahead of them. Results
// are read once the deliveries they cover are over.
const eSenderId cSender = static_cast<eSenderId>(15);

struct Counter : IDataItemObserver
{
    explicit Counter(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    // Leaving here, while the object is still a Counter, ends deliveries before count and the
    // Update override are gone.
    ~Counter() override { LeaveBus(); }
    // Relaxed order is enough because the count guards no other data.
    void Update(const DataItem&) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> count{0};
};

// reuse: the publisher fills one item again after each publish (as the board-link
// receive path does) instead of making a new one.
void TenFieldObservers(benchmark::State& state, bool reuse)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    std::vector<std::unique_ptr<Counter>> observers;
    for (int i = 0; i < 10; ++i)
    {
        observers.push_back(std::make_unique<Counter>(&bus));
        bus.Subscribe(static_cast<eFieldId>(0x1200 + i), observers.back().get());
    }
    // Each iteration publishes a batch and waits until all of it has been delivered.
    const int cBatch = 1000;
    long items = 0;
    DataItem reused(cSender, static_cast<eSenderInstance>(0), nullptr, 'A');
    for (auto _ : state)
    {
        for (int n = 0; n < cBatch; ++n)
        {
            // Constructed in both variants, so the reuse run pays for it too; the runs differ in
            // which item is filled.
            DataItem fresh(cSender, static_cast<eSenderInstance>(0), nullptr, 'A');
            DataItem& item = reuse ? reused : fresh;
            // The reused item was moved from by the last publish, so its contents can't be relied
            // on until cleared.
            item.m_elements.clear();
            for (int i = 0; i < 10; ++i)
                item.AddFloatDataElement(static_cast<eFieldId>(0x1200 + i), 1.0 * i, true);
            bus.PublishData(std::move(item));
        }
        // Puts delivery inside the timed region and keeps the backlog to at most one batch of 1000
        // items.
        bus.WaitUntilIdle();
        items += cBatch;
    }
    state.SetItemsProcessed(items);
    // Only the first observer is read: 1000 items counted there are reported as 10000 deliveries.
    state.counters["deliveries"] = static_cast<double>(observers[0]->count.load() * 10);
}

void BM_BusTenFieldObservers(benchmark::State& state)
{
    TenFieldObservers(state, false);
}
// Real time is used because CPU time of the publishing thread would leave out work done on the bus
// thread.
BENCHMARK(BM_BusTenFieldObservers)->UseRealTime();

void BM_BusTenFieldObserversReusedItem(benchmark::State& state)
{
    TenFieldObservers(state, true);
}
BENCHMARK(BM_BusTenFieldObserversReusedItem)->UseRealTime();

struct LatencyProbe : IDataItemObserver
{
    explicit LatencyProbe(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~LatencyProbe() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        // Read before taking the lock, so that waiting for the mutex isn't counted as latency.
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::lock_guard<std::mutex> lock(mutex);
        // The publisher must add its time stamp as the first element, in steady_clock ticks.
        samples.push_back(now - static_cast<long>(item.m_elements[0]->m_raw));
        // Set after the sample is stored, so a publisher that sees it can count on the sample
        // being there.
        done = true;
    }
    std::mutex mutex;
    std::vector<long> samples;
    std::atomic<bool> done{false};
};

void BM_BusPublishToCallbackLatency(benchmark::State& state)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    LatencyProbe probe(&bus);
    bus.Subscribe(static_cast<eFieldId>(0x1200), &probe);
    for (auto _ : state)
    {
        // Must come before the publish: a reset afterwards could wipe out a quick delivery and
        // leave the loop below spinning for ever.
        probe.done = false;
        DataItem item(cSender, static_cast<eSenderInstance>(0), nullptr, 'A');
        item.AddIntegerDataElement(static_cast<eFieldId>(0x1200),
                                   static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count()),
                                   true);
        bus.PublishData(std::move(item));
        // Spins until the callback has run, so one item is in flight at a time and no queueing
        // delay enters the samples.
        while (!probe.done.load())
        {
        }
    }
    std::vector<long> s;
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        s = probe.samples;
    }
    // With no samples, size() - 1 would wrap round and the indexing would read past the end.
    if (!s.empty())
    {
        std::sort(s.begin(), s.end());
        // Dividing by 1000 gives microseconds where the clock ticks in nanoseconds.
        state.counters["median_us"] = s[s.size() / 2] / 1000.0;
        state.counters["p99_us"] = s[std::min(s.size() - 1, s.size() * 99 / 100)] / 1000.0;
    }
}
BENCHMARK(BM_BusPublishToCallbackLatency)->UseRealTime();

// A steady 100,000 items a second from one publisher to ten field observers, paced by
// the clock: publish-to-callback latency measured at the last observer of each item.
void BM_BusSteadyRateLatency(benchmark::State& state)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    std::vector<std::unique_ptr<Counter>> observers;
    for (int i = 0; i < 9; ++i)
    {
        observers.push_back(std::make_unique<Counter>(&bus));
        bus.Subscribe(static_cast<eFieldId>(0x1200 + i), observers.back().get());
    }
    LatencyProbe probe(&bus);
    bus.Subscribe(static_cast<eFieldId>(0x1209), &probe);
    const long cRate = 100000;
    // 1000000000 / 100000 gives one item every 10000 ns.
    const auto period = std::chrono::nanoseconds(1000000000L / cRate);
    long items = 0;
    for (auto _ : state)
    {
        // 100 ms of traffic per iteration.
        const auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < cRate / 10; ++n)
        {
            // Counted from the start and not from the previous item, so a late item doesn't shift
            // the rest: item 250 is due at 2.5 ms whatever happened before it.
            const auto due = start + n * period;
            while (std::chrono::steady_clock::now() < due)
            {
            }
            DataItem item(cSender, static_cast<eSenderInstance>(0), nullptr, 'A');
            // Added first because the probe reads element 0; the latency therefore includes adding
            // the nine other elements.
            item.AddIntegerDataElement(static_cast<eFieldId>(0x1209),
                                       static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count()),
                                       true);
            for (int i = 0; i < 9; ++i)
                item.AddFloatDataElement(static_cast<eFieldId>(0x1200 + i), 1.0 * i, true);
            bus.PublishData(std::move(item));
        }
        items += cRate / 10;
    }
    // The last iteration may leave items queued; their samples must be in before the copy below.
    bus.WaitUntilIdle();
    std::vector<long> s;
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        s = probe.samples;
    }
    state.SetItemsProcessed(items);
    if (!s.empty())
    {
        std::sort(s.begin(), s.end());
        state.counters["median_us"] = s[s.size() / 2] / 1000.0;
        state.counters["p99_us"] = s[std::min(s.size() - 1, s.size() * 99 / 100)] / 1000.0;
        state.counters["max_us"] = s.back() / 1000.0;
    }
    // Comparable with the items published: 20 iterations of 10000 make 200000.
    state.counters["delivered"] = static_cast<double>(s.size());
    state.counters["dropped"] = static_cast<double>(bus.DroppedCount());
}
// The fixed count holds the run to about two seconds of paced traffic, 20 times 100 ms.
BENCHMARK(BM_BusSteadyRateLatency)->UseRealTime()->Iterations(20);
} // namespace

BENCHMARK_MAIN();
