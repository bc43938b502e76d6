#include "nmea0183/NmeaTime.h"

#include "core/TimeUtility.h"

#include <cstdio>
#include <ctime>

namespace
{
tm BreakDown(long seconds)
{
    tm parts{};
    const time_t value = static_cast<time_t>(seconds);
    if (gmtime_r(&value, &parts) == nullptr)
        parts = tm{};
    return parts;
}
} // namespace

void NmeaTime::NmeaTimeNow(_nmeaTIME* time)
{
    // Taken for every sentence parsed: the per-tick clock is enough for whole seconds.
    const tm parts = BreakDown(static_cast<long>(TimeUtility::CoarseTimestampSeconds()));
    time->year = parts.tm_year;
    time->month = parts.tm_mon;
    time->day = parts.tm_mday;
    time->hour = parts.tm_hour;
    time->minute = parts.tm_min;
    time->second = parts.tm_sec;
    time->hundredths = 0;
}

void NmeaTime::NmeaZeroTime(_nmeaTIME* time)
{
    *time = _nmeaTIME{};
}

std::string NmeaTime::GetNMEATimeString()
{
    return GetNMEATimeString(static_cast<long>(TimeUtility::CurrentTimestampSeconds()));
}

std::string NmeaTime::GetNMEATimeString(long seconds)
{
    const tm parts = BreakDown(seconds);
    char text[40];
    std::snprintf(text, sizeof(text), "%02d%02d%02d.%02d", parts.tm_hour, parts.tm_min, parts.tm_sec, 0);
    return text;
}

std::string NmeaTime::GetNMEADateString(long seconds)
{
    const tm parts = BreakDown(seconds);
    char text[40];
    // Two digits of the year whatever the century, so the field keeps its width.
    std::snprintf(text, sizeof(text), "%02d%02d%02d", parts.tm_mday, parts.tm_mon + 1, (parts.tm_year + 1900) % 100);
    return text;
}
