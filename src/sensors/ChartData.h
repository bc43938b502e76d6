#pragma once

#include "core/FieldIds.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DataItem;
class DataStore;
class DatabaseAccess;
template <typename T>
class MessageQueue;

// One charted field: a point every ticksPerPoint maintenance ticks, the moving average
// over ticksPerPoint x averagePoints samples, at most maxPoints points kept.
struct ChartConfig
{
    eFieldId fieldId;
    int32_t ticksPerPoint;
    int32_t averagePoints;
    int32_t maxPoints;
    double scale;
    std::list<double> samples;
};

// The barometer history: a smoothed value a minute over the last fourteen days, kept in
// section "ChartData" so that it survives restarts, and from it the pressure change over
// one and three hours with a trend text. The maintenance loop feeds it once a second and
// stores it once a minute; one mutex keeps the chart whole for every reader.
class ChartData
{
public:
    // Records the charted fields and loads the stored charts that are not too old,
    // padding the time the system was off with empty points.
    ChartData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
              MessageQueue<DataItem>* messageQueue);
    // Stores the chart and publishes the changes one last time.
    ~ChartData();

    ChartData(const ChartData&) = delete;
    ChartData& operator=(const ChartData&) = delete;

    // One maintenance tick: takes a barometer sample, and every minute a chart point.
    void UpdateData();
    // Queues the chart for the database and publishes the barometer changes.
    void WriteChartData();

    // Appends the chart of the charted field to text, oldest point first, as "%.2f" values
    // joined by ","; any other field leaves text alone. Returns the length of text.
    int GetChartData(eFieldId field, std::string& text);

private:
    void StoreBarometerChange();
    void LoadConfig();
    void LoadChartData(const std::string& fieldText, int64_t lastUpdate);
    // Drops the oldest points beyond the chart length.
    void TrimChart(std::deque<double>& chart) const;
    void WriteChartingItems();
    // The moving average of the row after adding the sample.
    double FilterValue(int row, double sample);
    // The moving average of the row; fallback when it has no sample.
    double FilterAverage(int row, double fallback) const;

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;
    MessageQueue<DataItem>* m_messageQueue;
    std::vector<ChartConfig> m_configData;
    std::map<eFieldId, std::deque<double>> m_chartData;
    int m_tickCount = 0;
    std::mutex m_mutex;
};
