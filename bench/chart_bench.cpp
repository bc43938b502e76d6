// The barometer chart on the maintenance thread: one UpdateData (every second; every 60th
// call adds a point to a full chart and drops the oldest) and one WriteChartData of a
// full chart (every minute: the chart as text for the database, and the changes).
#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "sensors/ChartData.h"
#include "store/DataStoreImplementation.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
constexpr int cFullChart = 20160;

// Takes the queued updates and drops them: the cost measured is the chart's own.
class DiscardingDatabase : public DatabaseAccess
{
public:
    bool DeleteSection(const std::string&) override { return true; }
    bool DeleteSectionAndKey(const std::string&, const std::string&) override { return true; }
    void QueueDatabaseUpdate(const std::string&, const std::string&, const std::string& value) override
    {
        benchmark::DoNotOptimize(value.data());
    }
    bool ReplaceSection(const std::string&, const Rows&) override { return true; }
};

// A full chart written a second ago, and a barometer value that stays fresh.
struct FullChart
{
    FullChart() : store(config, nullptr, &bus)
    {
        bus.StartThread();
        std::string points;
        for (int i = 0; i < cFullChart; ++i)
            points += i ? ",1013.25" : "1013.25";
        config.InsertValue("ChartData", "0x1720", points);
        config.InsertValue("ChartData", "LastUpdate:0x1720", std::to_string(TimeUtility::CurrentTimestampSeconds()));
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        item.AddFloatDataElement(eFieldBarometerMbar, 1012.5, false);
        bus.PublishData(std::move(item));
        bus.WaitUntilIdle();
        chart = std::make_unique<ChartData>(config, &database, store, &bus);
    }
    ~FullChart()
    {
        chart.reset();
        bus.WaitUntilIdle();
    }

    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DiscardingDatabase database;
    DataStoreImplementation store;
    std::unique_ptr<ChartData> chart;
};

void BM_ChartUpdateData(benchmark::State& state)
{
    FullChart full;
    for (auto _ : state)
        full.chart->UpdateData();
    full.bus.WaitUntilIdle();
}
BENCHMARK(BM_ChartUpdateData);

void BM_ChartWriteChartData(benchmark::State& state)
{
    FullChart full;
    // A full moving-average window, as after five minutes of readings.
    for (int i = 0; i < 300; ++i)
        full.chart->UpdateData();
    for (auto _ : state)
    {
        full.chart->WriteChartData();
        // The changes are published on the bus: delivered before the next minute.
        full.bus.WaitUntilIdle();
    }
}
BENCHMARK(BM_ChartWriteChartData)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
