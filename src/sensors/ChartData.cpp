/*
 * Samples the barometer from the data store, averages it and turns the average into a
 * minute-by-minute series whose gaps are NaN. Construction queues the list of charted fields, then
 * reloads the stored series; from then on UpdateData extends it, and WriteChartData turns it into
 * text for the database and goes on to publish the pressure changes. m_mutex covers the series,
 * the sample window and the tick count, and is not held while the data store is asked or an item
 * is published. It is not recursive, so FilterValue, FilterAverage and TrimChart leave the locking
 * to their callers.
 */
#include "sensors/ChartData.h"

#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "config/ConfigManager.h"
#include "core/DataItem.h"
#include "store/DataStore.h"
#include "model/FieldLookup.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace
{
// The key of a stored time is this word, a ':' and the field key, as in "LastUpdate:0x1720";
// LoadConfig finds the stored series through it.
const char* const cLastUpdate = "LastUpdate";
// A value counts for five seconds, so a sensor that reports more slowly than the one-second tick
// is sampled again instead of leaving gaps.
constexpr int cMaxSampleAgeMs = 5000;
// Stored points outside this range are taken as damaged and replaced by the point before.
constexpr double cLowestPlausibleMbar = 900.0;
constexpr double cHighestPlausibleMbar = 1070.0;
// Stands in for the first stored point when that one is implausible, as it has no point before it.
constexpr double cStandardPressureMbar = 1013.25;
// These counts equal minutes only while a point is made every 60 ticks; another ticksPerPoint
// would change the time they span.
constexpr size_t cOneHourPoints = 60;
constexpr size_t cThreeHourPoints = 180;

// The result names the database row and is parsed back on loading, so another format would leave
// charts already stored under the old name.
std::string FieldKey(eFieldId field)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04x", static_cast<unsigned>(field));
    return text;
}

// The first finite point from index start towards the newest; false when there is none.
bool ReferencePoint(const std::deque<double>& chart, size_t start, double& point)
{
    // A gap at the wanted age lets a younger point stand in, so the change then spans less time:
    // with 100 points, start 40 and gaps at 40 to 49, point 50 is taken.
    for (size_t i = start; i < chart.size(); ++i)
        if (std::isfinite(chart[i]))
        {
            point = chart[i];
            return true;
        }
    return false;
}

// Between 1.5 and 3.5 mbar only the direction is given. The sign picks the first word and the size
// the second: -4.2 gives "Falling Quickly", +0.8 "Rising Slowly", +0.1 "Steady".
std::string TrendText(double change)
{
    const double size = std::fabs(change);
    if (size <= 0.1)
        return "Steady";
    std::string text = change > 0 ? "Rising " : "Falling ";
    if (size <= 1.5)
        text += "Slowly";
    else if (size >= 3.5 && size <= 6.0)
        text += "Quickly";
    else if (size > 6.0)
        text += "Rapidly";
    return text;
}
} // namespace

// The single row keeps 14 x 24 x 60 = 20160 points and averages over 60 x 5 = 300 samples. Other
// methods use row 0 without a check, so the list must not be empty.
ChartData::ChartData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                     MessageQueue<DataItem>* messageQueue)
    : m_config(config), m_database(database), m_dataStore(dataStore), m_messageQueue(messageQueue),
      m_configData{{eFieldBarometerMbar, 60, 5, 20160, 1.0, {}}}
{
    WriteChartingItems();
    LoadConfig();
}

ChartData::~ChartData()
{
    try
    {
        // An exception that leaves a destructor ends the program, so a failed last store is logged
        // instead.
        WriteChartData();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception thrown storing chart data %s", e.what());
    }
}

void ChartData::UpdateData()
{
    const ChartConfig& row = m_configData[0];
    double value = 0.0;
    // Asked before the lock is taken, so waiting for the store does not hold up a reader of the
    // chart.
    const bool found = m_dataStore.RetrieveFloatData(row.fieldId, 0, value, cMaxSampleAgeMs);

    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_tickCount;
    // Only a fresh reading enters the window, so an outage does not pull the mean; the window just
    // reaches further back. The NaN counts only on the tick that closes a minute: that tick
    // decides whether the point is a gap.
    const double mean = found ? FilterValue(0, row.scale * value) : std::nan("");
    if (m_tickCount % row.ticksPerPoint != 0)
        return;
    // A minute without a fresh value is an empty point: the chart keeps one point a
    // minute, so the point 60 back is always an hour back. A chart without any point
    // (a boat without a barometer) stays empty and is never written.
    std::deque<double>& chart = m_chartData[row.fieldId];
    if (!found && chart.empty())
        return;
    chart.push_back(mean);
    TrimChart(chart);
}

void ChartData::TrimChart(std::deque<double>& chart) const
{
    const size_t maxPoints = static_cast<size_t>(m_configData[0].maxPoints);
    // Dropping from the front leaves the distance to the newest point unchanged, and the hourly
    // changes are looked up by that distance.
    if (chart.size() > maxPoints)
        chart.erase(chart.begin(), chart.begin() + static_cast<std::ptrdiff_t>(chart.size() - maxPoints));
}

void ChartData::WriteChartData()
{
    const eFieldId field = m_configData[0].fieldId;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char point[32];
        for (double value : m_chartData[field])
        {
            if (std::isfinite(value))
                std::snprintf(point, sizeof(point), "%.2f,", value);
            else
                std::snprintf(point, sizeof(point), "NAN,");
            text += point;
        }
    }
    // An empty chart queues nothing, so it does not overwrite a stored series with empty text.
    if (!text.empty())
    {
        text.pop_back();
        if (m_database != nullptr)
        {
            const std::string key = FieldKey(field);
            m_database->QueueDatabaseUpdate(Section::cChartData, key, text);
            // On loading, the empty points are counted from this time. Without this row LoadConfig
            // would not look at the series at all.
            m_database->QueueDatabaseUpdate(Section::cChartData, std::string(cLastUpdate) + ":" + key,
                                            std::to_string(TimeUtility::CurrentTimestampSeconds()));
        }
    }
    // Called after the lock is released, because it takes the same mutex itself.
    StoreBarometerChange();
}

void ChartData::StoreBarometerChange()
{
    std::deque<double> chart;
    double current = -1.0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy and the average are taken under one lock, so they belong to the same moment,
        // and the search can run unlocked.
        chart = m_chartData[m_configData[0].fieldId];
        // -1.0 marks an empty sample window, as after a start: no change is published until the
        // first sample, however long the loaded chart is.
        current = FilterAverage(0, -1.0);
    }
    const size_t points = chart.size();
    DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    double reference = 0.0;
    // Needs at least 61 points, with which the search starts at index 1. An average of 1015.2
    // against a reference of 1013.9 gives +1.3.
    if (current > -1.0 && points > cOneHourPoints && ReferencePoint(chart, points - cOneHourPoints, reference))
        item.AddFloatDataElement(eFieldBaro1hrChangeMbar, current - reference, false);
    if (current > -1.0 && points > cThreeHourPoints && ReferencePoint(chart, points - cThreeHourPoints, reference))
    {
        const double change = current - reference;
        item.AddFloatDataElement(eFieldBaro3hrChangeMbar, change, false);
        item.AddMetaDataElement(eFieldBarChange, TrendText(change), false);
    }
    // With 60 points or fewer neither change was added, and an item without elements is not sent.
    if (!item.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

int ChartData::GetChartData(eFieldId field, std::string& text)
{
    if (field != m_configData[0].fieldId)
        return static_cast<int>(text.size());
    std::lock_guard<std::mutex> lock(m_mutex);
    char point[32];
    // The text may hold a reply already: only a comma of the series itself is taken off.
    const size_t start = text.size();
    for (double value : m_chartData[field])
    {
        // A gap comes out as the C library prints a NaN, while WriteChartData stores it as "NAN".
        std::snprintf(point, sizeof(point), "%.2f,", value);
        text += point;
    }
    if (text.size() > start)
        text.pop_back();
    return static_cast<int>(text.size());
}

void ChartData::WriteChartingItems()
{
    std::string text;
    for (const ChartConfig& row : m_configData)
    {
        if (!text.empty())
            text += ",";
        text += FieldLookup::GetStringForField(row.fieldId) + "," + FieldKey(row.fieldId);
    }
    if (!text.empty() && m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cChartData, Key::cChartItems, text);
}

void ChartData::LoadConfig()
{
    try
    {
        // The try block surrounds the whole loop, so an exception at one key also ends the loading
        // of the keys after it.
        for (const std::string& key : m_config.GetKeys(Section::cChartData))
        {
            if (!string_find(key, cLastUpdate))
                continue;
            const std::vector<std::string> parts = string_split(key, ':');
            if (parts.size() != 2)
                continue;
            // Seconds since the epoch pass 32 bits in 2038: read as a 64-bit number.
            const int64_t lastUpdate = static_cast<int64_t>(m_config.GetValue_uint64(Section::cChartData, key));
            LoadChartData(parts[1], lastUpdate);
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception thrown loading chart data %s", e.what());
    }
}

void ChartData::LoadChartData(const std::string& fieldText, int64_t lastUpdate)
{
    const ChartConfig& row = m_configData[0];
    const int64_t now = TimeUtility::CurrentTimestampSeconds();
    // Beyond 20160 x 60 = 1209600 seconds the padding alone would fill the chart, so the stored
    // text is emptied instead of read.
    if (lastUpdate < 0 || now - lastUpdate > static_cast<int64_t>(row.maxPoints) * 60)
    {
        if (m_database != nullptr)
            m_database->QueueDatabaseUpdate(Section::cChartData, fieldText, "");
        return;
    }
    const std::string chartText = m_config.GetStringValue(Section::cChartData, fieldText);
    // The field id as the key writes it ("0x1720"), the whole key.
    int fieldNumber = 0;
    // Checked before m_chartData is touched, so a malformed key creates no chart.
    if (!read_stored_id(fieldText, fieldNumber))
        throw std::invalid_argument("the key " + EscapeForLog(fieldText) + " is no field id");
    const eFieldId field = static_cast<eFieldId>(fieldNumber);

    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<double>& chart = m_chartData[field];
    // A tick is a second, so ticksPerPoint also serves as seconds per point: 150 seconds off give
    // 150 / 60 = 2 empty points. A stored time ahead of the clock gives none.
    const int64_t missing = now > lastUpdate ? (now - lastUpdate) / row.ticksPerPoint : 0;
    // The points read before a damaged one stay, with the gap after them.
    auto addGap = [&]
    {
        // The minutes the system was off are empty points, even when the chart was full:
        // the oldest points make room, and no change is taken across the gap.
        if (missing >= 1)
            chart.insert(chart.end(), static_cast<size_t>(missing), std::nan(""));
        TrimChart(chart);
    };
    try
    {
        if (!chartText.empty())
        {
            double previous = cStandardPressureMbar;
            for (const std::string& part : string_split(chartText, ','))
            {
                // Each point a decimal number, or "NAN" as an empty point is written.
                double value = std::nan("");
                float number = 0.0F;
                if (read_whole_float(part, number))
                    value = static_cast<double>(number);
                else if (!string_compare(trim(part), "nan"))
                    throw std::invalid_argument(EscapeForLog(fieldText) + ": the point \"" + EscapeForLog(part) +
                                                "\" is not a decimal number");
                // Both comparisons are false for NaN, so a gap stays a gap and becomes the
                // previous point: "1012.00,5.00,NAN,5.00" loads as 1012, 1012, NaN, NaN.
                if (value > cHighestPlausibleMbar || value < cLowestPlausibleMbar)
                    value = previous;
                chart.push_back(value);
                previous = value;
            }
        }
    }
    catch (...)
    {
        // Without the gap, the points already read would sit right before the new ones and look
        // more recent than they are. The error then goes on to LoadConfig, which logs it.
        addGap();
        throw;
    }
    addGap();
}

// The caller holds m_mutex. The window counts samples, not time, and holds at least the new one,
// so the fallback of 0.0 is not used here.
double ChartData::FilterValue(int row, double sample)
{
    ChartConfig& config = m_configData[static_cast<size_t>(row)];
    config.samples.push_back(sample);
    while (config.samples.size() > static_cast<size_t>(config.ticksPerPoint * config.averagePoints))
        config.samples.pop_front();
    return FilterAverage(row, 0.0);
}

double ChartData::FilterAverage(int row, double fallback) const
{
    const ChartConfig& config = m_configData[static_cast<size_t>(row)];
    if (config.samples.empty())
        return fallback;
    // Summed afresh on each call, so no rounding error builds up as samples come and go.
    double sum = 0.0;
    for (double sample : config.samples)
        sum += sample;
    return sum / static_cast<double>(config.samples.size());
}
