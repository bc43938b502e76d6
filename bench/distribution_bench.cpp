// The distribution thread's own cost and its cycle. BM_DistributionPasses1000: 1000 passes
// of its 13 slots with four counting sinks and without the slots' sleeps (the steady clock
// moves on by the sleep it would have had), every reload and maintenance call included;
// bench/dist_pass_callgrind.sh counts its instructions. BM_DistributionPassLength: 100
// passes on the real clocks and sleeps, reporting the mean and the worst pass length.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "distribution/DistributionThread.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "support/CountingSink.h"
#include "support/FakeDataStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace
{
constexpr int cPasses = 1000;
constexpr int cTimedPasses = 100;

// The last of the four sinks: ends the run after the given number of passes and notes when
// each pass ended.
class EndingSink : public CountingSink
{
public:
    void Maintenance() override
    {
        CountingSink::Maintenance();
        m_ends.push_back(std::chrono::steady_clock::now());
        if (static_cast<int>(m_ends.size()) == m_passes)
        {
            m_thread->StopThread(); // on its own thread: only clears the running flag
            m_done.set_value();
        }
    }

    int m_passes = 0;
    DistributionThread* m_thread = nullptr;
    std::vector<std::chrono::steady_clock::time_point> m_ends;
    std::promise<void> m_done;
};

struct Setting
{
    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    FakeDataStore store;
    ExpeditionLoggerImplementation logger{bus};
    ExpeditionSender expedition{nullptr, config, nullptr, logger};
    CountingSink sinks[3];
};

void BM_DistributionPasses1000(benchmark::State& state)
{
    Setting setting;
    for (auto _ : state)
    {
        EndingSink last;
        last.m_passes = cPasses;
        last.m_ends.reserve(cPasses);
        std::atomic<std::chrono::steady_clock::duration::rep> now{0};
        int64_t second = 0;
        DistributionThread::Timing timing;
        timing.steadyNow = [&] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now.load())); };
        timing.sleepFor = [&](std::chrono::steady_clock::duration duration) { now += duration.count(); };
        timing.utSeconds = [&] { return ++second / 40; }; // a new second every 40 slots, about as at sea
        timing.passTime = [] { return int32_t{36000000}; };
        DistributionThread thread(setting.config, setting.store, setting.expedition,
                                  {&setting.sinks[0], &setting.sinks[1], &setting.sinks[2], &last}, nullptr,
                                  timing);
        last.m_thread = &thread;
        thread.StartThread();
        last.m_done.get_future().wait();
        thread.StopThread();
    }
    state.SetItemsProcessed(state.iterations() * cPasses);
}
BENCHMARK(BM_DistributionPasses1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistributionPassLength(benchmark::State& state)
{
    Setting setting;
    double meanMs = 0.0, worstMs = 0.0;
    for (auto _ : state)
    {
        EndingSink last;
        last.m_passes = cTimedPasses + 1; // the first end only starts the measurement
        DistributionThread thread(setting.config, setting.store, setting.expedition,
                                  {&setting.sinks[0], &setting.sinks[1], &setting.sinks[2], &last}, nullptr,
                                  DistributionThread::Timing::System());
        last.m_thread = &thread;
        thread.StartThread();
        last.m_done.get_future().wait();
        thread.StopThread();
        double sum = 0.0;
        worstMs = 0.0;
        for (size_t i = 1; i < last.m_ends.size(); ++i)
        {
            const double ms =
                std::chrono::duration<double, std::milli>(last.m_ends[i] - last.m_ends[i - 1]).count();
            sum += ms;
            worstMs = std::max(worstMs, ms);
        }
        meanMs = sum / cTimedPasses;
    }
    state.counters["pass_mean_ms"] = meanMs;
    state.counters["pass_worst_ms"] = worstMs;
}
BENCHMARK(BM_DistributionPassLength)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
