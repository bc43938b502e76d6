/*
 * Smooths readings by adding new ones at the end of m_samples, letting Evict drop what has left
 * the window and averaging what remains. DampData averages plain numbers, while DampDataAngle
 * averages sines and cosines separately and turns the two means back into an angle. Both use the
 * same sample list, so one filter object must serve either values or angles, not a mixture.
 */
#include "calc/DampingFilter.h"

#include "core/EventLogger.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int64_t cMillisecondsPerDay = 86400000;
}

int32_t DampingFilter::SecondsToMilliseconds(double seconds)
{
    const double milliseconds = seconds * 1000.0;
    if (std::isnan(milliseconds))
        return 0;
    // The range checks come before the cast because converting a double beyond int32_t is
    // undefined: 3000000 s would be 3000000000 ms and becomes 2147483647.
    if (milliseconds >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (milliseconds <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(milliseconds);
}

DampingFilter::DampingFilter(double seconds) : m_window(0)
{
    SetWindow(SecondsToMilliseconds(seconds));
}

int32_t DampingFilter::WindowOfSetting(double seconds, const std::string& name)
{
    const int32_t window = SecondsToMilliseconds(seconds);
    if (window > cMaxWindowMs)
        EventLogger::Error("Damping window of %s is %.0f s, more than an hour: using %d s", name.c_str(), seconds,
                           static_cast<int>(cMaxWindowMs / 1000));
    return window < cMaxWindowMs ? window : cMaxWindowMs;
}

void DampingFilter::Evict(int time)
{
    int64_t lower = static_cast<int64_t>(time) - m_window;
    const int64_t upper = static_cast<int64_t>(time) + m_window;
    const bool wrapped = lower < 0;
    // Shortly after midnight the lower bound belongs to the previous day: time 1000 with window
    // 5000 gives -4000, then 86396000, and a stamp is inside when it is at least that or at most
    // 6000.
    if (wrapped)
        lower += cMillisecondsPerDay;
    auto inside = [&](int64_t t) { return wrapped ? (t >= lower || t <= upper) : (lower <= t && t <= upper); };
    // Stops at the first sample still inside, so samples must arrive in time order for the old
    // ones to go.
    while (!m_samples.empty() && !inside(m_samples.front().time))
        m_samples.pop_front();
}

double DampingFilter::DampData(double value, int time)
{
    if (m_window <= 0)
        return value;
    m_samples.push_back({value, 0.0, time});
    Evict(time);
    m_firstSum = 0.0;
    for (const Sample& sample : m_samples)
        m_firstSum += sample.first;
    const double count = static_cast<double>(m_samples.size());
    return count > 1.0 ? m_firstSum / count : value;
}

Angle DampingFilter::DampDataAngle(Angle& angle, int time)
{
    Angle result = angle;
    double sine = 0.0;
    double cosine = 0.0;
    angle.GetCartesian(sine, cosine);
    m_samples.push_back({sine, cosine, time});
    Evict(time);
    m_firstSum = 0.0;
    m_secondSum = 0.0;
    for (const Sample& sample : m_samples)
    {
        m_firstSum += sample.first;
        m_secondSum += sample.second;
    }
    const double count = static_cast<double>(m_samples.size());
    if (count > 1.0)
    {
        result = Angle(m_firstSum / count, m_secondSum / count);
        result.ConvertCartesianToPolar();
    }
    return result;
}

void DampingFilter::DumpFilter(const char* name) const
{
    EventLogger::Debug("\r\n%s,", name);
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    for (const Sample& sample : m_samples)
    {
        EventLogger::Debug("%4.2f,", sample.first);
        lowest = std::min(lowest, sample.first);
        highest = std::max(highest, sample.first);
    }
    EventLogger::Debug("%4.2f,%4.2f", lowest, highest);
}
