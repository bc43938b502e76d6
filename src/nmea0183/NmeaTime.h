#pragma once

#include <cstdint>
#include <string>

// A UTC time as sentences carry it. year: years since 1900; month: 0-11 (after a ZDA parse
// the full year and 1-12); day: 1-31; hundredths: the integer after the point of the seconds.
struct _nmeaTIME
{
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t hundredths;
};

// Time records and the time and date texts of outgoing sentences. Every break-down is the
// caller's own (gmtime_r), so the receiving and the sending threads can use them together.
class NmeaTime
{
public:
    // The current UTC time; hundredths 0.
    static void NmeaTimeNow(_nmeaTIME* time);
    static void NmeaZeroTime(_nmeaTIME* time);

    // hhmmss.00 of now, or of the given seconds since the epoch.
    static std::string GetNMEATimeString();
    static std::string GetNMEATimeString(long seconds);
    // ddmmyy of the given seconds since the epoch.
    static std::string GetNMEADateString(long seconds);
};
