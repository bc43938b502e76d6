// Tidal set and drift over a full three-hour history: the time of one calculation, and
// how long it holds the history's lock (the history query runs entirely under it, so
// the bus thread, which adds fixes and log steps, waits that long at most).
//
// The history is what a boat gives in three hours without a paddle wheel: a GNSS fix
// every second and a dead-reckoning step every 200 ms (64,800 records).
#include "config/ConfigManagerImplementation.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "navigation/Tides.h"
#include "store/DataArray.h"
#include "store/DataArrayResult.h"
#include "store/DataStoreImplementation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
constexpr int64_t cNow = 1782907200000LL;  // a fixed clock: the newest fix stays fresh
int64_t FixedClock() { return cNow; }

struct ThreeHourHistory
{
    ThreeHourHistory()
    {
        TimeUtility::SetClockForTesting(&FixedClock);
        TimeUtility::SetSteadyClockForTesting(&FixedClock);
        // The longest window a three-hour history answers: records older than three hours
        // are dropped, so a window of the full 10800 s is never covered.
        config.InsertValue("LogCal", "CurrentCalcTime", "10790");
        DataItem heading;
        heading.AddAngleDataElement(eFieldHeadingDegT_1500, Angle(30.0), false);
        store.StoreData(heading.m_elements.front());
        history = std::make_unique<DataArray>(nullptr, config, store, nullptr);
        double latitude = 50.0, longitude = -1.0;
        // Records from three hours back to now; the oldest ones are dropped as they age out.
        for (int64_t t = cNow - 10800000 - 1000; t <= cNow; t += 200)
        {
            if ((t - cNow) % 1000 == 0)
            {
                // The fixes run north-east away from the steps along 30 degrees: a current
                // of about 1.1 knots.
                latitude += 0.00002;
                longitude += 0.00001;
                history->AddPositionDataRecord(static_cast<long>(t), latitude, longitude);
            }
            else
                history->AddPulseDataRecord(static_cast<long>(t), 0.5);
        }
        tides = std::make_unique<Tides>(nullptr, config, history.get(), nullptr);
    }
    ~ThreeHourHistory()
    {
        tides.reset();
        history.reset();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }

    ConfigManagerImplementation config;
    DataStoreImplementation store{config, nullptr, nullptr};
    std::unique_ptr<DataArray> history;
    std::unique_ptr<Tides> tides;
};

void BM_TidesOverThreeHours(benchmark::State& state)
{
    ThreeHourHistory fixture;
    double drift = 0.0;
    Angle set;
    bool valid = false;
    for (auto _ : state)
    {
        valid = fixture.tides->GetCalculatedTideData(drift, set, true);
        benchmark::DoNotOptimize(drift);
    }
    state.counters["valid"] = valid ? 1 : 0;
    state.counters["drift_kn"] = drift;
}
BENCHMARK(BM_TidesOverThreeHours)->Unit(benchmark::kMillisecond);

// The history query alone: the time the history's lock is held per calculation.
void BM_HistoryLockHeldPerCalculation(benchmark::State& state)
{
    ThreeHourHistory fixture;
    double longest = 0.0;
    for (auto _ : state)
    {
        DataArrayResult result;
        const auto start = std::chrono::steady_clock::now();
        const int code = fixture.history->GetPositionDeltasOverTime(10790000, result);
        const std::chrono::duration<double, std::micro> held = std::chrono::steady_clock::now() - start;
        if (held.count() > longest)
            longest = held.count();
        benchmark::DoNotOptimize(code);
    }
    state.counters["longest_us"] = longest;
}
BENCHMARK(BM_HistoryLockHeldPerCalculation)->Unit(benchmark::kMillisecond);

// One log step added to the full history on the real clocks (the bus thread's cost per
// record): the course read, the step worked out, the record placed and the oldest dropped.
void BM_HistoryAddRecord(benchmark::State& state)
{
    ThreeHourHistory fixture;
    TimeUtility::SetClockForTesting(nullptr);
    TimeUtility::SetSteadyClockForTesting(nullptr);
    fixture.history->EmptyRecordData();
    for (auto _ : state)
        fixture.history->AddPulseDataRecord(static_cast<long>(TimeUtility::CurrentTimestampMilliseconds()), 0.5);
    state.counters["records"] = static_cast<double>(fixture.history->CleanRecordData(0));
}
BENCHMARK(BM_HistoryAddRecord);
} // namespace

BENCHMARK_MAIN();
