/*
 * Collects time differences in a sliding window and applies their mean as the system time offset,
 * at most once per UTC day. Callers feed AddDelta, then call UpdateDeltaTimes, which averages,
 * tests the window and, if it passes, sets the offset, queues it for the database, publishes it
 * and empties the window. The loaded flag and the day are static, so instances share them; m_mutex
 * guards the samples.
 */
#include "system/TimeDelta.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <cmath>

namespace
{
// Samples older than this before the newest are dropped.
constexpr double cSampleWindowSeconds = 61.0;
// The oldest kept sample must be this old before a mean is applied.
constexpr double cSteadySeconds = 60.0;
// The newest difference must be this close to the mean.
constexpr double cAgreementSeconds = 1.0;
} // namespace

std::atomic<bool> TimeDelta::m_timeOffsetLoaded{false};
std::atomic<int32_t> TimeDelta::m_dayOfTimeSet{0};

TimeDelta::TimeDelta(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : m_config(config), m_database(database), m_messageQueue(messageQueue)
{
    // The exchange lets only the first instance in the process load and publish the stored offset.
    if (m_timeOffsetLoaded.exchange(true))
        return;
    double stored = m_config.GetDoubleValue(Section::cTimeSource, Key::cSystemTimeOffset);
    if (!std::isfinite(stored))
    {
        EventLogger::Error("Invalid stored UT to System Time delta - using 0");
        stored = 0.0;
    }
    double offset = TimeUtility::SetSystemTimeOffset(stored);
    UpdateSystemTimeDataStore(offset);
    EventLogger::LogEvent("UT to System Time delta loaded %.3f secs", stored);
}

void TimeDelta::AddDelta(double delta)
{
    // A reading that CompareTimes dropped gives no difference (NaN); as a sample it
    // would spoil the mean for a whole window.
    if (!std::isfinite(delta))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back({delta, TimeUtility::CurrentTimestampDecimalSeconds()});
}

double TimeDelta::GetAverageDelta()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_samples.empty())
        return 0.0;
    double sum = 0.0;
    for (const Sample& sample : m_samples)
        sum += sample.delta;
    double average = sum / static_cast<double>(m_samples.size());
    // The limit counts back from the newest sample, so that one always stays: with the newest at
    // 100 s, a sample at 39 s is kept and one at 38.9 s goes. The mean above still includes the
    // samples dropped here.
    const double limit = m_samples.back().time - cSampleWindowSeconds;
    while (!m_samples.empty() && limit > m_samples.front().time)
        m_samples.pop_front();
    return average;
}

bool TimeDelta::IsValidTimeDelta(double delta, double average)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_samples.empty())
        return false;
    bool steady = TimeUtility::CurrentTimestampDecimalSeconds() - m_samples.front().time >= cSteadySeconds;
    // A NaN difference fails this comparison, as does one exactly 1.0 s from the mean.
    return steady && std::fabs(delta - average) < cAgreementSeconds;
}

void TimeDelta::ClearData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.clear();
}

// Takes no lock itself, because the methods it calls each lock m_mutex, which is not recursive.
double TimeDelta::UpdateDeltaTimes(double delta)
{
    double average = GetAverageDelta();
    if (IsValidTimeDelta(delta, average))
    {
        int32_t today = TimeUtility::GetCurrentUTCDay();
        // Marking the day in the same step as testing it stops a second caller from applying the
        // offset again.
        if (m_dayOfTimeSet.exchange(today) != today)
            UpdateSystemTimeOffset(TimeUtility::SetSystemTimeOffset(average));
    }
    return average;
}

void TimeDelta::UpdateSystemTimeOffset(double offset)
{
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cTimeSource, Key::cSystemTimeOffset,
                                        EventLogger::FormatLogString("%f", offset));
    EventLogger::LogEvent("UT to System Time delta reset to %.3f secs", offset);
    UpdateSystemTimeDataStore(offset);
    // Starts a new window, so another 60 seconds must pass before a mean counts as steady.
    ClearData();
}

void TimeDelta::UpdateSystemTimeDataStore(double offset)
{
    if (m_messageQueue == nullptr)
        return;
    DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    item.AddFloatDataElement(eFieldSTUTTimeDelta, offset, false);
    m_messageQueue->PublishData(std::move(item));
}
