// One man-overboard position request as the distribution thread and the Expedition output
// make it, an hour after the trigger: the walk back over the hour's dead-reckoning history
// (a log step every 200 ms and a fix every second), the geodesic for the dead-reckoned and
// the GNSS range, and the item published on the bus.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionSender.h"
#include "distribution/MOBWaypointDataInfo.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "navigation/GPSData.h"
#include "sensors/ManOverboard.h"
#include "store/DataArray.h"
#include "store/DataStoreImplementation.h"
#include "support/RecordingDatabase.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace
{
// Builds an hour of simulated sailing after a man-overboard trigger, then times GetMOBPosition on
// the finished history. HourInTheWater drives a fake clock through g_now, sets up the GPS source,
// triggers the alarm and feeds the history step by step. The clock then stays at one hour past the
// trigger, so every timed request looks back over the same span. The order matters throughout:
// configuration before GPSData, a first position before the trigger, and the bus idle before the
// next stage.
constexpr int64_t cTrigger = 1782907200000LL;
constexpr int64_t cHourMs = 3600000;
// Global because the clock hook takes a plain function, and atomic because the bus thread may read
// the time while the constructor moves it.
std::atomic<int64_t> g_now{cTrigger};
int64_t Clock() { return g_now.load(); }

struct HourInTheWater
{
    HourInTheWater()
    {
        // A repeated run would otherwise start from the hour-later time the last one left behind.
        g_now = cTrigger;
        TimeUtility::SetClockForTesting(&Clock);
        TimeUtility::SetSteadyClockForTesting(&Clock);
        bus.StartThread();
        // These entries name the sender and instance that the StoreGPSPosition calls below use,
        // and are in place before GPSData is built.
        config.InsertValue("GPS", "Default", "gpssource0");
        config.InsertValue("GPSSource0", "Source", "NMEA0183");
        config.InsertValue("GPSSource0", "Instance", "3");
        gps = std::make_unique<GPSData>(config, &database, store, &bus);
        history = std::make_unique<DataArray>(nullptr, config, store, &bus);
        GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, static_cast<eSenderInstance>(3), 100);
        bus.WaitUntilIdle();
        mob = std::make_unique<ManOverboard>(config, history.get(), &database, expedition, &bus, nullptr);
        mob->TriggerMOB(eMOBSourceWebServer);
        // The boat sails on at 6 knots, course 135, for an hour.
        for (int64_t t = cTrigger - 10000; t <= cTrigger + cHourMs; t += 200)
        {
            g_now = t;
            if (t % 1000 == 0)
            {
                DataItem course(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
                course.AddAngleDataElement(eFieldCourseDegT, Angle(135.0), true);
                bus.PublishData(std::move(course));
                // Lets the course arrive before the records of this step are added and the clock
                // moves on.
                bus.WaitUntilIdle();
                history->AddPositionDataRecord(static_cast<long>(t), 50.0, -1.0);
            }
            // 6 knots is about 3.087 m/s, which makes some 0.617 m in 200 ms.
            history->AddPulseDataRecord(static_cast<long>(t), 0.6174);
        }
        GPSData::StoreGPSPosition(49.95, -0.93, eSenderNMEA0183, static_cast<eSenderInstance>(3), 101);
        bus.WaitUntilIdle();
    }
    ~HourInTheWater()
    {
        // ManOverboard was given the raw history pointer, so it goes first. The real clocks come
        // back only once the bus is idle.
        mob.reset();
        history.reset();
        gps.reset();
        bus.WaitUntilIdle();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }

    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    RecordingDatabase database;
    DataStoreImplementation store{config, &database, &bus};
    ExpeditionLoggerImplementation expeditionLogger{bus};
    ExpeditionSender expedition{nullptr, config, &database, expeditionLogger};
    std::unique_ptr<GPSData> gps;
    std::unique_ptr<DataArray> history;
    std::unique_ptr<ManOverboard> mob;
};

void BM_GetMOBPositionAfterAnHour(benchmark::State& state)
{
    HourInTheWater water;
    MOBWaypointDataInfo record;
    for (auto _ : state)
        benchmark::DoNotOptimize(water.mob->GetMOBPosition(record));
    water.bus.WaitUntilIdle();
    // Taken from the last request, to show which case was measured; 3600 s in the water reads as
    // 60 minutes.
    state.counters["kind"] = record.positionKind;
    state.counters["range_m"] = record.range;
    state.counters["minutes"] = record.timeInWater / 60.0;
}
BENCHMARK(BM_GetMOBPositionAfterAnHour);
} // namespace

BENCHMARK_MAIN();
