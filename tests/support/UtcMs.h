#pragma once

#include <cstdint>
#include <ctime>

// Milliseconds since the epoch of a UTC date and time, for test clocks.
inline int64_t UtcMs(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) * 1000;
}
