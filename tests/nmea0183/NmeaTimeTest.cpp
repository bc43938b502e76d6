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

    TimeUtility::SetClockForTesting(&NewYearsEve2026);
    EXPECT_EQ(NmeaTime::GetNMEATimeString(), "235959.00");
    _nmeaTIME now{};
    NmeaTime::NmeaTimeNow(&now);
    TimeUtility::SetClockForTesting(nullptr);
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
    std::atomic<int> wrong{0};
    auto run = [&wrong](long seconds, const std::string& time, const std::string& date) {
        for (int n = 0; n < 2000; ++n)
        {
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
    const Case cases[] = {
        {"123456", 0, 12, 34, 56, -1},     {"123456.7", 0, 12, 34, 56, 7},  {"123456.50", 0, 12, 34, 56, 50},
        {"123456.123", 0, 12, 34, 56, 123}, {"1234", -1, -1, -1, -1, -1},   {"1234567", -1, -1, -1, -1, -1},
        {"123456.1234", -1, -1, -1, -1, -1}, {"12345678", -1, -1, -1, -1, -1}, {"", -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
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
        EXPECT_EQ(time.year, -1); // the date is never touched
        EXPECT_EQ(time.day, -1);
    }
    EventLogger::ClearRateLimited();
    const EventLogWatch log;
    _nmeaTIME time{};
    EXPECT_EQ(NmeaParse::ParseTime("1234", 4, &time), -1);
    EXPECT_TRUE(log.Contains("Nmea: Parse time error (format error)!")) << log.NewText();
}
} // namespace
