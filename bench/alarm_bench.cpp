// One pass of the alarm table as the maintenance loop makes it every second, with every
// alarm enabled and the anchor watch running: seven data-store reads, the default depth
// source, the geodesic to the anchor and the anchor item published on the bus. No value
// is beyond its threshold (the usual tick), so no alarm is raised.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "navigation/GPSData.h"
#include "sensors/Alarm.h"
#include "store/DataStoreImplementation.h"
#include "support/RecordingDatabase.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int64_t cNow = 1782907200000LL; // a fixed clock: every value stays fresh
int64_t FixedClock() { return cNow; }

struct AlarmTable
{
    AlarmTable()
    {
        TimeUtility::SetClockForTesting(&FixedClock);
        bus.StartThread();
        config.InsertValue("GPS", "Default", "gpssource0");
        config.InsertValue("GPSSource0", "Source", "NMEA0183");
        config.InsertValue("GPSSource0", "Instance", "3");
        config.InsertValue("Alarms", "Shallow Water", "3.0,true,true");
        config.InsertValue("Alarms", "Deep Water", "50,true,true");
        config.InsertValue("Alarms", "Low True Wind Speed", "2,true,false");
        config.InsertValue("Alarms", "High True Wind Speed", "30,true,false");
        config.InsertValue("Alarms", "1Hr Pressure Change", "2,true,false");
        config.InsertValue("Alarms", "Anchor Alarm", "50,true,true");
        config.InsertValue("Alarms", "Fastnet Alarm", "0,true,true");
        gps = std::make_unique<GPSData>(config, &database, store, &bus);
        GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, static_cast<eSenderInstance>(3), 100);
        alarm = std::make_unique<Alarm>(config, &database, store, &bus);
        alarm->LoadConfig();
        // The boat swings 11 m north of the anchor.
        GPSData::StoreGPSPosition(50.0001, -1.0, eSenderNMEA0183, static_cast<eSenderInstance>(3), 101);
        DataItem values(eSenderNMEA0183, static_cast<eSenderInstance>(1), nullptr, 'A');
        values.AddFloatDataElement(eFieldDepthWithDatumM, 10.0, true);
        values.AddFloatDataElement(eFieldTrueWindSpeedKts, 12.0, true);
        values.AddFloatDataElement(eFieldBaro1hrChangeMbar, -0.5, true);
        values.AddIntegerDataElement(eFieldFastnetSystemAlarm, 0L, true);
        bus.PublishData(std::move(values));
        alarm->ProcessAlarms();
        bus.WaitUntilIdle();
    }
    ~AlarmTable()
    {
        alarm.reset();
        gps.reset();
        bus.WaitUntilIdle();
        TimeUtility::SetClockForTesting(nullptr);
    }

    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    RecordingDatabase database;
    DataStoreImplementation store{config, &database, &bus};
    std::unique_ptr<GPSData> gps;
    std::unique_ptr<Alarm> alarm;
};

void BM_ProcessAlarmsEveryRowAndAnchorWatch(benchmark::State& state)
{
    AlarmTable table;
    for (auto _ : state)
        table.alarm->ProcessAlarms();
    table.bus.WaitUntilIdle();
    int raised = 0;
    for (int row = 0; row < Alarm::cAlarmCount; ++row)
        raised += table.alarm->GetRow(row).state != eAlarmIdle ? 1 : 0;
    state.counters["raised"] = raised;
}
BENCHMARK(BM_ProcessAlarmsEveryRowAndAnchorWatch);
} // namespace

BENCHMARK_MAIN();
