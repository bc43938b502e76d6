// Configuration store: typed reads per second. Components read their settings by
// section and key on every reload notice, on the bus thread, while other threads read
// the same store. The store is filled like a configured boat: 80 sections of 25 keys.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// The static local is filled on the first call, and C++ makes other threads wait while that
// happens, so the four-thread run starts on a complete store. The benchmarks in this program share
// the one object, so a row that one of them changes is changed for those that run after it.
ConfigManagerImplementation& Store()
{
    static std::unique_ptr<ConfigManagerImplementation> store = [] {
        auto config = std::make_unique<ConfigManagerImplementation>();
        // Gives 80 * 25 = 2000 rows. The value is the key's own number, so "Section 40", "Key12"
        // holds "12", which later benchmarks read and insert again.
        for (int s = 0; s < 80; ++s)
            for (int k = 0; k < 25; ++k)
                config->InsertValue("Section " + std::to_string(s), "Key" + std::to_string(k), std::to_string(k));
        // Values go in as text whatever type they are read as later; these rows give the integer,
        // floating-point, boolean and string reads something to find.
        config->InsertValue(Section::cWindSection, Key::cWindNumMHU, "2");
        config->InsertValue(Section::cWindSection, Key::cWindMHUOffset, "-1.25");
        config->InsertValue(Section::cWindSection, Key::cWindHeelAngCorEnb, "true");
        config->InsertValue(Section::cSpeedCompEst, Key::cCalibrationFactor, "1.0325");
        config->InsertValue(Section::cSettings, Key::cSerialNumber, "OZP-000123");
        // 1234567890123 does not fit in 32 bits, so this row needs the 64-bit read.
        config->InsertValue(Section::cCan, Key::cCanUniqueId, "1234567890123");
        // Splits at the commas into six pieces, channel numbers and labels in turn; the spaces
        // belong to the labels.
        config->InsertValue(Section::cFastnetOutput, Key::cFastnetOutputChs, "56,Linear 1,57,Linear 2,58,Linear 3");
        return config;
    }();
    return *store;
}

// One reload's worth of mixed reads: the pattern of a component's LoadConfig.
void BM_ConfigMixedTypedReads(benchmark::State& state)
{
    ConfigManager& config = Store();
    for (auto _ : state)
    {
        // DoNotOptimize makes the compiler treat the result as used; without it the read could be
        // dropped from the loop.
        benchmark::DoNotOptimize(config.GetIntValue(Section::cWindSection, Key::cWindNumMHU));
        benchmark::DoNotOptimize(config.GetDoubleValue(Section::cWindSection, Key::cWindMHUOffset));
        benchmark::DoNotOptimize(config.GetBoolValue(Section::cWindSection, Key::cWindHeelAngCorEnb));
        benchmark::DoNotOptimize(config.GetDoubleValue(Section::cSpeedCompEst, Key::cCalibrationFactor));
        benchmark::DoNotOptimize(config.GetStringValue(Section::cSettings, Key::cSerialNumber));
        benchmark::DoNotOptimize(config.GetValue_uint64(Section::cCan, Key::cCanUniqueId));
        // No row is inserted under this key, so this read takes the path of a lookup that finds
        // nothing.
        benchmark::DoNotOptimize(config.GetBoolValue(Section::cWindSection, "Missing"));
        benchmark::DoNotOptimize(config.GetIntValue("Section 40", "Key12"));
    }
    // The 8 is the number of reads in the loop body and has to change with it, or the reported
    // rate is wrong.
    state.SetItemsProcessed(state.iterations() * 8);
}
// Wall-clock time is used because CPU time adds up over threads and would hide how well four
// readers share the store.
BENCHMARK(BM_ConfigMixedTypedReads)->Threads(1)->Threads(4)->UseRealTime();

void BM_ConfigGetIntValue(benchmark::State& state)
{
    ConfigManager& config = Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(config.GetIntValue(Section::cWindSection, Key::cWindNumMHU));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigGetIntValue);

void BM_ConfigGetDoubleValue(benchmark::State& state)
{
    ConfigManager& config = Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(config.GetDoubleValue(Section::cSpeedCompEst, Key::cCalibrationFactor));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigGetDoubleValue);

void BM_ConfigGetBoolValue(benchmark::State& state)
{
    ConfigManager& config = Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(config.GetBoolValue(Section::cWindSection, Key::cWindHeelAngCorEnb));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigGetBoolValue);

void BM_ConfigGetStringList(benchmark::State& state)
{
    ConfigManager& config = Store();
    // Declared outside the loop, so the vector itself is not built and destroyed in each timed
    // iteration.
    std::vector<std::string> items;
    for (auto _ : state)
        benchmark::DoNotOptimize(config.GetStringList(Section::cFastnetOutput, Key::cFastnetOutputChs, items, ','));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigGetStringList);

// A full reload inserts every row of the configuration table again.
void BM_ConfigInsertValue(benchmark::State& state)
{
    // The fill already put "12" under this key, so each call inserts an existing row with the same
    // value, and the reads of that key in the mixed benchmark expect nothing different afterwards.
    ConfigManager& config = Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(config.InsertValue("Section 40", "Key12", "12"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigInsertValue);
} // namespace

BENCHMARK_MAIN();
