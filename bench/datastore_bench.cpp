// Data-store retrievals with 500 fields held from each of 20 sender pairs (10,000 values),
// and position-history window queries over one hour with three hours of history held.
#include "config/ConfigManagerImplementation.h"
#include "core/Angle.h"
#include "store/DataArray.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int cFields = 500;
// Pair() can name 5 senders * 4 instances = 20 pairs; a larger count here would index past the end
// of its sender array.
constexpr int cPairs = 20;
// Long enough that the values stay fresh for the whole run; every retrieval still
// reads the clock for its age test.
constexpr int cMaxAgeMs = 3600000;

// 20 pairs of stored senders: instances 0 to 3 of five board and processor senders.
unsigned short Pair(int i)
{
    // The index must be from 0 to 19. The sender goes in the high byte and the instance in the low
    // byte: i = 6 gives 6 / 4 = 1, the wind board, and 6 % 4 = 2, instance 2.
    static const eSenderId cSenders[] = {eSenderSpeedBoard, eSenderWindBoard, eSenderNMEA0183,
                                         eSenderMainInterfaceBoard, eSenderOZProcessor};
    return static_cast<unsigned short>((cSenders[i / 4] << 8) | (i % 4));
}

// With 500 fields the ids run from 0x1000 to 0x11F3.
eFieldId Field(int i)
{
    return static_cast<eFieldId>(0x1000 + i);
}

// One store, filled once through the bus, shared by every retrieval benchmark.
struct FilledStore
{
    // The store is built from config and bus, which works because both are declared above it:
    // members are constructed in order of declaration, not in the order of this list. They are
    // also destroyed in reverse, so the store goes before the bus it points to.
    FilledStore() : store(config, nullptr, &bus)
    {
        bus.StartThread();
        for (int p = 0; p < cPairs; ++p)
        {
            // Takes apart what Pair() put together: high byte sender, low byte instance.
            const unsigned short pair = Pair(p);
            DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
            // The value is different for each field and pair because p stays below 100: field 3 of
            // pair 7 gets 307.
            for (int f = 0; f < cFields; ++f)
                item.AddIntegerDataElement(Field(f), static_cast<unsigned char>(2), static_cast<long>(f * 100 + p),
                                           true);
            bus.PublishData(std::move(item));
        }
        // The items are delivered on the bus thread. Without this wait the first retrievals could
        // run before the values are stored and end the benchmark with an error.
        bus.WaitUntilIdle();
        // The fixed seed gives the same lookups in each run, so results can be compared. They are
        // drawn here so that the timed loop does not pay for random numbers.
        std::mt19937 random(42);
        for (int i = 0; i < 4096; ++i)
            lookups.push_back({Field(static_cast<int>(random() % cFields)), Pair(static_cast<int>(random() % cPairs))});
    }

    struct Lookup
    {
        eFieldId field;
        unsigned short pair;
    };

    // Keep bus and config above store: the order of these members decides the order of
    // construction and destruction.
    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store;
    std::vector<Lookup> lookups;
};

FilledStore& Store()
{
    static FilledStore filled;
    return filled;
}

// Runs one retrieval per iteration and counts the successes, so that a fast result caused by
// values not being found cannot pass as a good one. The callable is a template parameter, which
// lets the compiler inline it.
template <typename Retrieve>
void RunRetrievals(benchmark::State& state, Retrieve retrieve)
{
    FilledStore& filled = Store();
    // Starts each thread at another place in the list: thread 1 at 977, thread 3 at 2931.
    // Otherwise the threads would ask for the same values in step.
    size_t i = static_cast<size_t>(state.thread_index()) * 977;
    long found = 0;
    for (auto _ : state)
    {
        // The mask wraps the index, 4096 becoming 0 again. It holds only while the list has
        // exactly 4096 entries, a power of two.
        const FilledStore::Lookup& lookup = filled.lookups[i++ & 4095];
        found += retrieve(filled.store, lookup.field, lookup.pair) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
    // Each iteration adds one when its value is found, so a single miss makes the counts differ
    // and marks the run as failed.
    if (found != static_cast<long>(state.iterations()))
        state.SkipWithError("a value was not found");
    state.SetItemsProcessed(state.iterations());
}

void BM_RetrieveFloatExactPair(benchmark::State& state)
{
    RunRetrievals(state, [](DataStoreImplementation& store, eFieldId field, unsigned short pair) {
        double value = 0.0;
        return store.RetrieveFloatData(field, pair, value, cMaxAgeMs);
    });
}
BENCHMARK(BM_RetrieveFloatExactPair);
BENCHMARK(BM_RetrieveFloatExactPair)->Threads(4)->UseRealTime();

void BM_RetrieveFloatAnySource(benchmark::State& state)
{
    RunRetrievals(state, [](DataStoreImplementation& store, eFieldId field, unsigned short) {
        double value = 0.0;
        // Passes 0 in place of the lookup's pair, so the request names no sender; the field is
        // held from all 20 pairs.
        return store.RetrieveFloatData(field, 0, value, cMaxAgeMs);
    });
}
BENCHMARK(BM_RetrieveFloatAnySource);

void BM_RetrieveAngleAnyInstance(benchmark::State& state)
{
    RunRetrievals(state, [](DataStoreImplementation& store, eFieldId field, unsigned short pair) {
        Angle angle;
        // Keeps the sender byte and replaces the instance byte with eInstanceAny, so the instance
        // drawn for the lookup plays no part.
        return store.RetrieveAngleData(field, static_cast<unsigned short>((pair & 0xFF00) | eInstanceAny), angle,
                                       cMaxAgeMs);
    });
}
BENCHMARK(BM_RetrieveAngleAnyInstance);

void BM_RetrieveIntData(benchmark::State& state)
{
    RunRetrievals(state, [](DataStoreImplementation& store, eFieldId field, unsigned short pair) {
        int value = 0;
        return store.RetrieveIntData(field, pair, value, cMaxAgeMs);
    });
}
BENCHMARK(BM_RetrieveIntData);

// Three hours of history: an integrated step every 200 ms and a fix every second,
// heading north-east from 50N 1W, the clock held at the newest record.
constexpr int64_t cNow = 1710072000000;
int64_t FixedClock()
{
    return cNow;
}

void BM_PositionDeltasOneHourWindow(benchmark::State& state)
{
    // The clock is replaced before the bus, store and history exist. The inner block destroys them
    // again before the clock is handed back below, so none of them sees the time jump.
    TimeUtility::SetClockForTesting(&FixedClock);
    {
        MessageQueueImplementation<DataItem> bus;
        bus.StartThread();
        ConfigManagerImplementation config;
        DataStoreImplementation store(config, nullptr, &bus);
        DataItem course(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        // The course is published and waited for before the history is created, so the store has
        // received it by then. It agrees with the track of the fixes below.
        course.AddAngleDataElement(eFieldCourseDegT, Angle(45.0), false);
        bus.PublishData(std::move(course));
        bus.WaitUntilIdle();

        DataArray history(nullptr, config, store, &bus);
        // The history's own thread is stopped before the records are added by hand from this one.
        history.StopThread();
        // The oldest record lies one second inside the history length. With three hours that gives
        // 10,799,000 / 200 + 1 = 53,996 records, 10,800 of them fixes, the last exactly at cNow.
        const int64_t start = cNow - DataArray::cHistoryLengthMs + 1000;
        double latitude = 50.0, longitude = -1.0;
        for (int64_t t = start; t <= cNow; t += 200)
        {
            // Offsets 0, 1000, 2000 get a fix; 200, 400, 600 and 800 get a step. A time never gets
            // both.
            if ((t - start) % 1000 == 0)
            {
                history.AddPositionDataRecord(static_cast<long>(t), latitude, longitude);
                // At 50N a degree of longitude is about 0.64 of a degree of latitude, so 0.00003
                // east is about 0.000019, close to the 0.00002 north: a course near 45 degrees.
                latitude += 0.00002;
                longitude += 0.00003;
            }
            else
            {
                history.AddPulseDataRecord(static_cast<long>(t), 1.0);
            }
        }
        state.counters["records"] = static_cast<double>(history.CleanRecordData(0));

        for (auto _ : state)
        {
            DataArrayResult result;
            const int code = history.GetPositionDeltasOverTime(3600000, result);
            if (code != DataArray::cResultOk)
            {
                // SkipWithError does not leave the loop by itself, so the break is needed.
                state.SkipWithError("the query did not cover the window");
                break;
            }
            benchmark::DoNotOptimize(result);
        }
        state.SetItemsProcessed(state.iterations());
    }
    // The function pointer is global to the process; left set, it would hold the time still for
    // whatever runs next.
    TimeUtility::SetClockForTesting(nullptr);
}
BENCHMARK(BM_PositionDeltasOneHourWindow)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
