// The calculation thread's own cost: 1000 passes of its 14 slots with every task active
// (paddle-wheel boat speed, heel with the gyro rates, heading with its offset, wind with
// true wind and course, trip logs, depth source), without the 14 ms sleeps before the
// slots. The time of day stands still for the components, so every input stays fresh
// however slowly the run goes (under callgrind too); the pass time that the damping
// filters see steps 200 ms a pass, as in the daemon, so their windows hold what they hold
// at sea. bench/calc_pass_callgrind.sh counts the instructions of this run.
#include "calc/BoatSpeed.h"
#include "calc/CalcThread.h"
#include "calc/ClockInterface.h"
#include "calc/DampingManager.h"
#include "calc/DepthData.h"
#include "calc/HeadingData.h"
#include "calc/HeelAngle.h"
#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "navigation/WindData.h"
#include "store/DataStoreImplementation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

namespace
{
constexpr int cPasses = 1000;
constexpr int cSlots = 14;
// Ten o'clock UTC on some day.
constexpr int64_t cMorning = 1700000000000LL - (1700000000000LL % 86400000LL) + 36000000LL;

int64_t StillClock()
{
    return cMorning;
}

class PassClock : public ClockInterface
{
public:
    int32_t CurrentMillisecondsSinceMidnight() const override { return 36000000 + 200 * m_passes.fetch_add(1); }
    mutable std::atomic<int32_t> m_passes{0};
};

// Writes go nowhere.
class NoDatabase : public DatabaseAccess
{
public:
    bool DeleteSection(const std::string&) override { return true; }
    bool DeleteSectionAndKey(const std::string&, const std::string&) override { return true; }
    void QueueDatabaseUpdate(const std::string&, const std::string&, const std::string&) override {}
    bool ReplaceSection(const std::string&, const Rows&) override { return true; }
};

void Configure(ConfigManagerImplementation& config)
{
    config.InsertValue("SpeedSource0", "Source", "Speed Board");
    config.InsertValue("SpeedSource0", "PulseFreq", "5.0");
    config.InsertValue("Heel", "Enabled", "true");
    config.InsertValue("Heading", "Default", "HeadingSource0");
    config.InsertValue("HeadingSource0", "Source", "Fastnet");
    config.InsertValue("HeadingSource0", "Offset", "2");
    config.InsertValue("Wind", "Default", "WindSource0");
    config.InsertValue("WindSource0", "Source", "NMEA0183");
    config.InsertValue("Constants", "Leeway", "10");
}

// The boards' and instruments' inputs, not ageing: 30 pulses a second for five seconds,
// heel and trim with rates, a compass heading and a masthead wind.
void Inputs(MessageQueueImplementation<DataItem>& bus)
{
    uint32_t counter = 1000;
    for (int i = 0; i <= 50; ++i)
    {
        DataItem pulses(0x0100, eConfigNone, nullptr);
        pulses.AddIntegerDataElement(eFieldLogPulseTimeMs, 36000000 - 5000 + 100 * i, false);
        pulses.AddIntegerDataElement(eFieldLogPulseCount, counter, false);
        counter += 3;
        bus.PublishData(std::move(pulses));
    }
    DataItem heel(0x0E00, eConfigNone, nullptr);
    heel.AddFloatDataElement(eFieldHeelAngleDeg, 12.0, false);
    heel.AddFloatDataElement(eFieldTrimAngle, 1.0, false);
    heel.AddFloatDataElement(eFieldHeelGyroRate, 0.5, false);
    heel.AddFloatDataElement(eFieldPitchGyroRate, 0.2, false);
    heel.AddFloatDataElement(eFieldYawGyroRate, 1.5, false);
    bus.PublishData(std::move(heel));
    DataItem compass(0x0B00, eConfigNone, nullptr);
    compass.AddFloatDataElement(eFieldHeadingDegT_0500, 100.0, false);
    bus.PublishData(std::move(compass));
    DataItem wind(0x0C00, eConfigNone, nullptr);
    wind.AddFloatDataElement(eFieldRawMAWADeg, 35.0, false);
    wind.AddFloatDataElement(eFieldRawMAWSKts, 14.0, false);
    bus.PublishData(std::move(wind));
    bus.WaitUntilIdle();
}

void BM_CalculationPasses1000(benchmark::State& state)
{
    TimeUtility::SetClockForTesting(&StillClock);
    {
        MessageQueueImplementation<DataItem> bus;
        bus.StartThread();
        ConfigManagerImplementation config;
        Configure(config);
        NoDatabase database;
        DataStoreImplementation store(config, &database, &bus);
        DampingManager damping(config, &database, &bus);
        BoatSpeed boatSpeed(config, database, store, &bus);
        HeelAngle heel(config, nullptr, store, &bus);
        HeadingData heading(config, nullptr, store, &bus);
        DepthData depth(config, nullptr, store, &bus, nullptr);
        WindData windData(config, &damping, nullptr, store, &heel, &bus);
        bus.WaitUntilIdle();
        Inputs(bus);

        for (auto _ : state)
        {
            PassClock clock;
            int slots = 0;
            std::promise<void> done;
            CalcThread* self = nullptr;
            CalcThread thread(&boatSpeed, &damping, store, &depth, nullptr, &heading, &heel, &bus, &windData, clock,
                              [&](int) {
                                  if (++slots == cPasses * cSlots + 1)
                                  {
                                      self->StopThread();
                                      done.set_value();
                                  }
                              });
            self = &thread;
            thread.StartThread();
            done.get_future().wait();
            thread.StopThread();
            state.PauseTiming();
            bus.WaitUntilIdle();
            state.ResumeTiming();
        }
        // Every task was active: its newest result is in the store.
        for (eFieldId field : {eFieldBoatSpeedKts_1200, eFieldHeelGyroRate, eFieldHeadingDegT_1500,
                               eFieldTrueWindSpeedKts, eFieldCourseDegT, eFieldWaterTripLogM, eFieldCurrentDepthSource})
        {
            double value = 0.0;
            if (!store.RetrieveFloatData(field, 0x0F00, value, 0))
                state.SkipWithError("a task published nothing");
        }
        state.SetItemsProcessed(state.iterations() * cPasses);
    }
    TimeUtility::SetClockForTesting(nullptr);
}
BENCHMARK(BM_CalculationPasses1000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
