// Damping calls per second (40 filters with 5 s windows fed at 20 Hz, each call published
// on a running bus), pulse-rate estimates per second over a full 4096-entry ring, and pulse
// readings recorded per second (each judged a wrap or a restart of the board's counter).
#include "calc/ClockInterface.h"
#include "calc/DampingManager.h"
#include "calc/PulseCounter.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"

#include <benchmark/benchmark.h>

#include <limits>

namespace
{
constexpr int cFilters = 40;
constexpr int cStepMs = 50;  // 20 Hz per filter

void BM_DampingCalls40Filters5sAt20Hz(benchmark::State& state)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    ConfigManagerImplementation config;
    DampingManager damping(config, nullptr, &bus);
    for (int f = 0; f < cFilters; ++f)
        damping.AddDampingField(static_cast<eFieldId>(0x2000 + f), 5, eSenderOZProcessor, eInstanceInternal);

    int time = 36000000;
    auto round = [&] {
        for (int f = 0; f < cFilters; ++f)
        {
            double value = 1.0 + f;
            damping.GetDampedValue(static_cast<eFieldId>(0x2000 + f), value, time, eSenderOZProcessor,
                                   eInstanceInternal);
        }
        time += cStepMs;
    };
    // Fill every window (100 samples each) before measuring.
    for (int i = 0; i < 5000 / cStepMs; ++i)
        round();
    bus.WaitUntilIdle();

    long calls = 0;
    for (auto _ : state)
    {
        round();
        calls += cFilters;
        // Keep the bus queue from growing without bound.
        if ((calls & 0x3FFF) == 0)
            bus.WaitUntilIdle();
    }
    bus.WaitUntilIdle();
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_DampingCalls40Filters5sAt20Hz)->UseRealTime();

class FixedClock : public ClockInterface
{
public:
    int32_t CurrentMillisecondsSinceMidnight() const override { return s_now; }
    static inline int32_t s_now = 0;
};

void BM_PulseEstimateFullRing(benchmark::State& state)
{
    PulseCounter<FixedClock> counter;
    // 4096 readings of one pulse, 1 ms apart: all inside a 10 s window.
    for (int32_t i = 0; i < PulseCounter<FixedClock>::cRingSize; ++i)
    {
        FixedClock::s_now = 40000000 + i;
        counter.AddPulseSample(static_cast<uint32_t>(FixedClock::s_now), static_cast<uint32_t>(i + 1), 5.0,
                               std::numeric_limits<double>::quiet_NaN());
    }
    double frequency = 0.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(counter.CalculateSpeed(10000, 5.0, frequency));
    state.SetItemsProcessed(state.iterations());
    state.counters["frequency"] = frequency;
}
BENCHMARK(BM_PulseEstimateFullRing);

// A reading every 100 ms of a wheel at 30 pulses a second, its counter wrapping on the way.
void BM_PulseReadings(benchmark::State& state)
{
    PulseCounter<FixedClock> counter;
    uint32_t pulses = 60000;
    FixedClock::s_now = 40000000;
    for (auto _ : state)
    {
        FixedClock::s_now += 100;
        pulses += 3;
        benchmark::DoNotOptimize(counter.AddPulseSample(static_cast<uint32_t>(FixedClock::s_now), pulses, 5.0,
                                                        std::numeric_limits<double>::quiet_NaN()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PulseReadings);
} // namespace

BENCHMARK_MAIN();
