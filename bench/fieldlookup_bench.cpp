// Field-name and sender-name lookups per second, on one thread and on several at once (the
// status pages, loggers, bus and reader threads all name fields and senders).
#include "model/FieldLookup.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// Times the lookups of FieldLookup and Sender one call per pass, walking round a small fixed set
// of inputs. Each benchmark prepares its inputs before the loop, keeps the result alive with
// DoNotOptimize and reports its iterations as items, so the rates are lookups per second. Three of
// them run a second time on several threads, which then share the lookup tables while each thread
// keeps its own index.
const std::vector<eFieldId> cFields = {eFieldGNSSLatitude, eFieldBoatSpeedKts_1200, eFieldTrueWindDirDegT,
                                       eFieldAnalogueBoard2Ch5, eFieldBarometerMbar, eFieldWindSource4AWS,
                                       static_cast<eFieldId>(0x7005), static_cast<eFieldId>(0x0107)};

void FieldName(benchmark::State& state)
{
    // Called ahead of the loop so that whatever the first call sets up stays out of the timing.
    FieldLookup::GetInstance();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FieldLookup::GetStringForField(cFields[i]));
        // Wraps round the eight ids, so index 7 is followed by 8 % 8 = 0 and no single id decides
        // the result.
        i = (i + 1) % cFields.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FieldName);
// Runs with 2, 4 and 8 threads. The rate is taken over wall time, since CPU time would leave out
// the time threads spend waiting for one another.
BENCHMARK(FieldName)->ThreadRange(2, 8)->UseRealTime();

void FieldFormat(benchmark::State& state)
{
    FieldLookup::GetInstance();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FieldLookup::GetFormatForField(cFields[i]));
        i = (i + 1) % cFields.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FieldFormat);

// A known transducer name among 32 registered ones (the NMEA 0183 receiver's case).
void DynamicFieldOfName(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < 32; ++i)
    {
        names.push_back("Transducer " + std::to_string(i));
        // The returned id is dropped: the call is there to have the name registered before the
        // timing starts. In the threaded runs each thread goes through the same 32 names.
        FieldLookup::GetFieldIdForString(names.back());
    }
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FieldLookup::GetFieldIdForString(names[i]));
        // 7 shares no factor with 32, so the walk 0, 7, 14, 21, 28, 3 and so on reaches all 32
        // names before it repeats.
        i = (i + 7) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DynamicFieldOfName);
BENCHMARK(DynamicFieldOfName)->ThreadRange(2, 8)->UseRealTime();

const std::vector<eSenderId> cSenders = {eSenderSpeedBoard, eSenderNMEA0183, eSenderCanBus,
                                         eSenderOZProcessor, eSenderLoadcell, eSenderConfig};

void SenderName(benchmark::State& state)
{
    FieldLookup::GetInstance();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FieldLookup::GetStringForSenderId(cSenders[i]));
        i = (i + 1) % cSenders.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SenderName);
BENCHMARK(SenderName)->ThreadRange(2, 8)->UseRealTime();

void SenderOfTableName(benchmark::State& state)
{
    // This lookup is called on the instance, so the pointer is fetched once, outside the timed
    // loop.
    FieldLookup* lookup = FieldLookup::GetInstance();
    const std::vector<std::string> names = {"Speed Board", "analogue board", "NMEA Interface", "Dummy Id",
                                            "Unknown Board"};
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(lookup->getSenderidForString(names[i]));
        i = (i + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SenderOfTableName);

void SenderOfSourceName(benchmark::State& state)
{
    const std::vector<std::string> names = {"Speed Board", "NMEA0183", "Heading Source", "Wind Board",
                                            "OZP2 MFD"};
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Sender::GetSenderIdFromString(names[i]));
        i = (i + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SenderOfSourceName);

void InstanceText(benchmark::State& state)
{
    const std::vector<uint16_t> pairs = {0x0C45, 0x0A03, 0x2301, 0x0F00};
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FieldLookup::GetInstanceStringForSenderPair(pairs[i]));
        i = (i + 1) % pairs.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InstanceText);

void ReloadIdOfHint(benchmark::State& state)
{
    // Held as ready strings so that the loop times the lookup and not the building of its
    // argument.
    const std::vector<std::string> hints = {"Heading", "MastMotion", "windcorrections", "ReloadAll"};
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FieldLookup::GetConfigIdFromString(hints[i]));
        i = (i + 1) % hints.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReloadIdOfHint);
} // namespace

BENCHMARK_MAIN();
