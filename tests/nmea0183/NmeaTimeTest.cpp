/*
 * Checks the conversion between clock times and NMEA text in both directions. Seconds since 1970
 * go out as hhmmss.00 and ddmmyy strings, and received fields come back through NmeaParse into a
 * _nmeaTIME whose year counts from 1900 and whose month counts from 0. The parse tests run tables
 * of tokens over a pre-filled struct, so that a refused field can be seen to leave it alone. Two
 * pieces of state outlive a single call: the clock replaced for testing, which has to be put back,
 * and the log's rate limiting, which is cleared before a message is looked for.
 */
#include "core/TimeUtility.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaTime.h"
#include "support/EventLogWatch.h"
#include "support/UtcMs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A plain function, so that its address can stand in as the clock; it returns milliseconds, which
// callers divide by 1000 where seconds are needed.
int64_t NewYearsEve2026()
{
    return UtcMs(2026, 12, 31, 23, 59, 59);
}

TEST(NmeaTimeTest, TimeAndDateTexts)
{
    const long newCentury = static_cast<long>(UtcMs(2001, 1, 1, 0, 0, 0) / 1000);
    EXPECT_EQ(NmeaTime::GetNMEADateString(newCentury), "010101");
    EXPECT_EQ(NmeaTime::GetNMEATimeString(newCentury), "000000.00");
    const long lastSecond = static_cast<long>(NewYearsEve2026() / 1000);
    EXPECT_EQ(NmeaTime::GetNMEADateString(lastSecond), "311226");
    EXPECT_EQ(NmeaTime::GetNMEATimeString(lastSecond), "235959.00");

    // The overload without an argument and NmeaTimeNow take the current time themselves, so the
    // clock is pinned for both calls.
    TimeUtility::SetClockForTesting(&NewYearsEve2026);
    EXPECT_EQ(NmeaTime::GetNMEATimeString(), "235959.00");
    _nmeaTIME now{};
    NmeaTime::NmeaTimeNow(&now);
    // Put back before the checks, so that later tests do not run with the time stuck at the end of
    // 2026.
    TimeUtility::SetClockForTesting(nullptr);
    // 2026 - 1900 = 126, and December is 11 because months count from 0.
    EXPECT_EQ(now.year, 126);
    EXPECT_EQ(now.month, 11);
    EXPECT_EQ(now.day, 31);
    EXPECT_EQ(now.hour, 23);
    EXPECT_EQ(now.second, 59);
    EXPECT_EQ(now.hundredths, 0);
    NmeaTime::NmeaZeroTime(&now);
    EXPECT_EQ(now.year, 0);
    EXPECT_EQ(now.day, 0);
}

TEST(NmeaTimeTest, BreakDownsOfTwoThreadsStayApart)
{
    // The receiving and the sending threads format times at once.
    const long morning = static_cast<long>(UtcMs(2026, 6, 1, 6, 30, 0) / 1000);
    const long evening = static_cast<long>(UtcMs(2026, 6, 2, 21, 15, 45) / 1000);
    // Both threads count into this one, hence atomic; the result is checked once, after both
    // joins.
    std::atomic<int> wrong{0};
    auto run = [&wrong](long seconds, const std::string& time, const std::string& date) {
        for (int n = 0; n < 2000; ++n)
        {
            // Each thread expects only its own texts, so a break-down shared between them would
            // show up as, say, 211545.00 in the morning thread.
            if (NmeaTime::GetNMEATimeString(seconds) != time || NmeaTime::GetNMEADateString(seconds) != date)
                ++wrong;
        }
    };
    std::thread first(run, morning, "063000.00", "010626");
    std::thread second(run, evening, "211545.00", "020626");
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
}

TEST(NmeaTimeTest, TimeFieldsOfSixOrEightToTenCharacters)
{
    struct Case
    {
        const char* token;
        int result;
        int hour;
        int minute;
        int second;
        int hundredths;
    };
    // The hundredths are the digits after the point read as a whole number: .7 gives 7, .50 gives
    // 50 and .123 gives 123. Without a point the preset -1 stays.
    const Case cases[] = {
        {"123456", 0, 12, 34, 56, -1},     {"123456.7", 0, 12, 34, 56, 7},  {"123456.50", 0, 12, 34, 56, 50},
        {"123456.123", 0, 12, 34, 56, 123}, {"1234", -1, -1, -1, -1, -1},   {"1234567", -1, -1, -1, -1, -1},
        {"123456.1234", -1, -1, -1, -1, -1}, {"12345678", -1, -1, -1, -1, -1}, {"", -1, -1, -1, -1, -1},
        // Digits in their places, within the day; a leap second only with a date that ends a
        // month (this time holds none, below one that does).
        {"235960", -1, -1, -1, -1, -1},     {"235959.99", 0, 23, 59, 59, 99}, {"000000", 0, 0, 0, 0, -1},
        {"240000", -1, -1, -1, -1, -1},     {"246060.00", -1, -1, -1, -1, -1}, {"126000", -1, -1, -1, -1, -1},
        {"120060", -1, -1, -1, -1, -1},     {"995999", -1, -1, -1, -1, -1},    {"12 456", -1, -1, -1, -1, -1},
        {"+23456", -1, -1, -1, -1, -1},     {"123456.-5", -1, -1, -1, -1, -1}, {"123456x5", -1, -1, -1, -1, -1},
        {"123456.5a", -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        // Preset to -1 because 0 is a valid hour, minute and second, and would hide a write.
        _nmeaTIME time{-1, -1, -1, -1, -1, -1, -1};
        const EventLogWatch log;
        EXPECT_EQ(NmeaParse::ParseTime(c.token, static_cast<int>(std::string(c.token).size()), &time), c.result)
            << c.token;
        if (c.result == 0)
        {
            EXPECT_EQ(time.hour, c.hour) << c.token;
            EXPECT_EQ(time.minute, c.minute) << c.token;
            EXPECT_EQ(time.second, c.second) << c.token;
            EXPECT_EQ(time.hundredths, c.hundredths) << c.token;
        }
        else
        {
            EXPECT_EQ(time.hour, -1) << c.token; // untouched: no part of a time that is none
            EXPECT_EQ(time.minute, -1) << c.token;
        }
        EXPECT_EQ(time.year, -1); // the date is never touched
        EXPECT_EQ(time.day, -1);
    }
    // The table has already caused refusals of this kind, so the limit is cleared to let the next
    // message through. The watch starts before the parse whose text it looks for.
    EventLogger::ClearRateLimited();
    const EventLogWatch log;
    _nmeaTIME time{};
    EXPECT_EQ(NmeaParse::ParseTime("246060", 6, &time), -1);
    EXPECT_TRUE(log.Contains("NMEA time field not a time of day (hhmmss), time unknown: 246060")) << log.NewText();

    // The date the time holds decides a leap second: 31 December 2016 ends a month, 15 March
    // 2026 does not.
    _nmeaTIME endOfYear{116, 11, 31, 0, 0, 0, 0};
    EXPECT_EQ(NmeaParse::ParseTime("235960", 6, &endOfYear), 0);
    EXPECT_EQ(endOfYear.second, 60);
    _nmeaTIME midMonth{126, 2, 15, 1, 2, 3, 0};
    EXPECT_EQ(NmeaParse::ParseTime("235960", 6, &midMonth), -1);
    // Still the hour set above, not 23: the refusal comes before anything is stored.
    EXPECT_EQ(midMonth.hour, 1);
    EXPECT_TRUE(log.Contains("NMEA time field 23:59:60 not on the last day of a month, time unknown: 235960"))
        << log.NewText();
}

TEST(NmeaTimeTest, DateFieldsOfSixDigitsWithinTheCalendar)
{
    const struct
    {
        const char* token;
        int result;
        int day;
        int month; // 0-11
        // Two-digit years from 90 up belong to the 1900s and those up to 89 to the 2000s: 90 gives
        // 90, while 89 gives 189, which is 2089. Hence 290200 is valid, as 2000 was a leap year,
        // and 290225 is not.
        int year;  // since 1900
    } cases[] = {
        {"230394", 0, 23, 2, 94},   {"010126", 0, 1, 0, 126},    {"311299", 0, 31, 11, 99},  {"010190", 0, 1, 0, 90},
        {"290224", 0, 29, 1, 124},  {"290200", 0, 29, 1, 100},   {"310589", 0, 31, 4, 189},  {"290225", -1, 0, 0, 0},
        {"310294", -1, 0, 0, 0},    {"000000", -1, 0, 0, 0},     {"321394", -1, 0, 0, 0},    {"311326", -1, 0, 0, 0},
        {"310426", -1, 0, 0, 0},    {"2208-1", -1, 0, 0, 0},     {"23O394", -1, 0, 0, 0},    {"2303", -1, 0, 0, 0},
        {"2303945", -1, 0, 0, 0},   {"+10126", -1, 0, 0, 0},     {"", -1, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        _nmeaTIME time{-1, -1, -1, 12, 34, 56, 7};
        const EventLogWatch log;
        EXPECT_EQ(NmeaParse::ParseDate(c.token, static_cast<int>(std::string(c.token).size()), &time), c.result)
            << c.token;
        if (c.result == 0)
        {
            EXPECT_EQ(time.day, c.day) << c.token;
            EXPECT_EQ(time.month, c.month) << c.token;
            EXPECT_EQ(time.year, c.year) << c.token;
        }
        else
        {
            EXPECT_EQ(time.day, -1) << c.token; // untouched
            EXPECT_EQ(time.year, -1) << c.token;
        }
        EXPECT_EQ(time.hour, 12) << c.token; // the time is never touched
    }
    EventLogger::ClearRateLimited();
    const EventLogWatch log;
    _nmeaTIME time{};
    EXPECT_EQ(NmeaParse::ParseDate("2208-1", 6, &time), -1);
    EXPECT_TRUE(log.Contains("NMEA date field not a calendar date (ddmmyy), date unknown: 2208-1")) << log.NewText();
}
} // namespace
