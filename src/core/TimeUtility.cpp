/*
 * Reads the system's clocks and turns times into calendar fields and texts. Each clock asks a
 * replacement function first, if one is set, and otherwise the system. Calendar fields come from
 * gmtime_r, so the process's own time zone plays no part. The UT functions add a shared offset to
 * the system clock; CompareTimes measures an external reading against both and, when a setting is
 * armed, has the registered setter set the clock and then clears the offset. The shared state is
 * held in atomics, each read or changed on its own.
 */
#include "core/TimeUtility.h"

#include "core/EventLogger.h"
#include "core/FieldIds.h"
#include "core/SystemClockSetter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

// Seconds to add to the system clock to get UT, so it is positive when the system clock is behind.
std::atomic<double> TimeUtility::m_systemTimetoUTOffset_s{0.0};
// In hours: CurrentLocalTimeOfDay multiplies it by 3600.
std::atomic<int32_t> TimeUtility::m_timeZoneOffset{0};
// Arms one attempt to set the clock; CompareTimes clears it after the attempt, whether or not that
// succeeded.
std::atomic<bool> TimeUtility::m_setSystemTime{false};
// Valid readings CompareTimes still has to see, while armed, before it makes the attempt.
std::atomic<int32_t> TimeUtility::m_setSystemTimeCounter{0};
std::atomic<TimeUtility::ClockFunction> TimeUtility::s_clock{nullptr};
std::atomic<TimeUtility::ClockFunction> TimeUtility::s_steadyClock{nullptr};
std::atomic<TimeUtility::ClockFunction> TimeUtility::s_coarseSteadyClock{nullptr};
std::atomic<TimeUtility::ClockFunction> TimeUtility::s_awakeClock{nullptr};
// Not owned and never deleted here, so the setter must outlive its registration. Null means the
// clock is left alone.
std::atomic<SystemClockSetter*> TimeUtility::s_clockSetter{nullptr};

namespace
{
// Uses gmtime_r because gmtime returns a buffer shared by all threads.
tm BreakDown(time_t seconds)
{
    tm result{};
    gmtime_r(&seconds, &result);
    return result;
}

// Texts are cut as a 32-byte buffer would cut them.
std::string Cut31(const char* text)
{
    return std::string(text).substr(0, 31);
}

std::string DateText(const tm& t)
{
    char buffer[64];
    // tm counts months from 0 and years from 1900, so 5 March 2024 is held as 2 and 124 and prints
    // as "05_03_2024".
    std::snprintf(buffer, sizeof(buffer), "%02d_%02d_%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return Cut31(buffer);
}

std::string ClockText(long h, long m, long s)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%02ld:%02ld:%02ld", h, m, s);
    return buffer;
}

std::string ClockTextMs(long h, long m, long s, long ms)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%02ld:%02ld:%02ld.%03ld", h, m, s, ms);
    return buffer;
}

// Truncates toward zero; values that are not finite or beyond 64 bits give 0.
long Whole(double v)
{
    // Phrased as a negation so that NaN, which fails every comparison, also ends here. Casting
    // such values to an integer would be undefined.
    if (!(v > -9.0e18 && v < 9.0e18))
        return 0;
    return static_cast<long>(v);
}

time_t UTWholeSeconds()
{
    // The offset is added before truncating so that the two fractions can carry: 100.7 plus 0.5
    // gives 101, not 100.
    return static_cast<time_t>(Whole(TimeUtility::CurrentTimestampDecimalSeconds() +
                                     TimeUtility::m_systemTimetoUTOffset_s.load()));
}
} // namespace

namespace
{
template <typename Clock>
int64_t ChronoMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The clock's milliseconds, or the replacement's while one is set.
template <typename Clock>
int64_t ReadMilliseconds(const std::atomic<TimeUtility::ClockFunction>& replacement)
{
    // Loaded once and then called through the copy, so a replacement removed by another thread in
    // between cannot turn into a call through null.
    if (TimeUtility::ClockFunction clock = replacement.load())
        return clock();
    return ChronoMilliseconds<Clock>();
}

// The kernel clock's milliseconds; the monotonic clock's where the kernel has no such clock.
int64_t ReadKernelClock(clockid_t id)
{
    timespec now{};
    if (clock_gettime(id, &now) != 0)
        return ChronoMilliseconds<std::chrono::steady_clock>();
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace

// Passing null returns to the system's clock. CoarseTimestampSeconds follows this replacement too.
void TimeUtility::SetClockForTesting(ClockFunction clock)
{
    s_clock = clock;
}

int64_t TimeUtility::CurrentTimestampMilliseconds()
{
    return ReadMilliseconds<std::chrono::system_clock>(s_clock);
}

// Also drives CoarseSteadyMilliseconds and AwakeMilliseconds while they have no replacement of
// their own, so one function can move all three together.
void TimeUtility::SetSteadyClockForTesting(ClockFunction clock)
{
    s_steadyClock = clock;
}

void TimeUtility::SetCoarseSteadyClockForTesting(ClockFunction clock)
{
    s_coarseSteadyClock = clock;
}

void TimeUtility::SetAwakeClockForTesting(ClockFunction clock)
{
    s_awakeClock = clock;
}

int64_t TimeUtility::SteadyMilliseconds()
{
    if (ClockFunction clock = s_steadyClock.load())
        return clock();
    // CLOCK_BOOTTIME keeps counting while the machine is suspended and does not jump when the wall
    // clock is set.
    return ReadKernelClock(CLOCK_BOOTTIME);
}

int64_t TimeUtility::CoarseSteadyMilliseconds()
{
    if (ClockFunction clock = s_coarseSteadyClock.load())
        return clock();
    if (ClockFunction clock = s_steadyClock.load())
        return clock();
    // Cheaper to read than the other clocks but advances only with the kernel's tick. It leaves
    // out suspended time, so its values must not be subtracted from those of SteadyMilliseconds.
    return ReadKernelClock(CLOCK_MONOTONIC_COARSE);
}

int64_t TimeUtility::AwakeMilliseconds()
{
    if (ClockFunction clock = s_awakeClock.load())
        return clock();
    if (ClockFunction clock = s_steadyClock.load())
        return clock();
    // CLOCK_MONOTONIC stands still during suspend, so differences count only the time the machine
    // was awake.
    return ReadKernelClock(CLOCK_MONOTONIC);
}

int64_t TimeUtility::CurrentTimestampSeconds()
{
    return CurrentTimestampMilliseconds() / 1000;
}

int64_t TimeUtility::CoarseTimestampSeconds()
{
    if (ClockFunction clock = s_clock.load())
        return clock() / 1000;
    timespec now{};
    // The coarse clock can lag by a tick, so just after a second begins it may still report the
    // previous one. If it cannot be read, the precise clock answers.
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return CurrentTimestampSeconds();
    return static_cast<int64_t>(now.tv_sec);
}

double TimeUtility::CurrentTimestampDecimalSeconds()
{
    return static_cast<double>(CurrentTimestampMilliseconds()) / 1000.0;
}

// Midnight here is that of the system clock in UTC; neither the UT offset nor the time zone is
// applied.
int64_t TimeUtility::CurrentTimestampSinceMidnightMilliseconds()
{
    return CurrentTimestampMilliseconds() % cMillisecondsPerDay;
}

int64_t TimeUtility::CurrentTimestampSinceMidnightSeconds()
{
    return CurrentTimestampSeconds() % cSecondsPerDay;
}

long TimeUtility::GetDaysSinceEpoch()
{
    return static_cast<long>(CurrentTimestampSeconds() / cSecondsPerDay);
}

long TimeUtility::GetDaysSinceEpoch(long seconds)
{
    return seconds / static_cast<long>(cSecondsPerDay);
}

int TimeUtility::GetCurrentUTCDay()
{
    return BreakDown(static_cast<time_t>(CurrentTimestampSeconds())).tm_mday;
}

double TimeUtility::CurrentDecimalYearMonth()
{
    tm t = BreakDown(static_cast<time_t>(CurrentTimestampSeconds()));
    // Dividing by 12.0 keeps the fraction: June 2024 gives 2024 + 6 / 12.0 = 2024.5.
    return (t.tm_year + 1900) + (t.tm_mon + 1) / 12.0;
}

// The result points at storage that belongs to the calling thread: the next call on that thread
// overwrites it, and the caller must not free it. The overload that takes a tm reference avoids
// this.
void TimeUtility::ConvertDaysSinceEpoch(unsigned short days, unsigned int milliseconds, tm** result)
{
    // Computed in 32 unsigned bits as the interfaces deliver it; day counts from
    // 49,711 on wrap (65,535 is the NMEA 2000 "not available" date).
    static thread_local tm breakdown;
    ConvertDaysSinceEpoch(days, milliseconds, breakdown);
    *result = &breakdown;
}

void TimeUtility::ConvertDaysSinceEpoch(unsigned short days, unsigned int milliseconds, tm& result)
{
    // Day 49,711 shows the wrap: 4,295,030,400 seconds less 2^32 leaves 63,104, which is 17:31:44
    // on 1 January 1970.
    unsigned int seconds = static_cast<unsigned int>(days) * 86400u + milliseconds / 1000u;
    result = BreakDown(static_cast<time_t>(seconds));
}

bool TimeUtility::IsCalendarDate(int year, int month, int day)
{
    static constexpr int cDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    // Century years are leap years only when divisible by 400: 2000 was one, 1900 was not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= cDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool TimeUtility::IsTimeOfDay(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Accepts second 60, a leap second, only at 23:59 on the last day of a month, such as 30 June. For
// any other second the date is not looked at, so a caller that needs it checked must also call
// IsCalendarDate.
bool TimeUtility::IsTimeOfDay(int year, int month, int day, int hour, int minute, int second)
{
    if (second != 60)
        return IsTimeOfDay(hour, minute, second);
    // The last day of its month: the next day is none of that month.
    return hour == 23 && minute == 59 && IsCalendarDate(year, month, day) && !IsCalendarDate(year, month, day + 1);
}

void TimeUtility::SetSystemClockSetter(SystemClockSetter* setter)
{
    s_clockSetter = setter;
}

// Adds to the stored offset instead of replacing it: 0.5 followed by a call with 0.25 gives 0.75.
// The return value is the sum this call stored.
double TimeUtility::SetSystemTimeOffset(double seconds)
{
    double current = m_systemTimetoUTOffset_s.load();
    // A failed exchange loads the present value into current, so the sum is formed again and an
    // addition made by another thread is not lost.
    while (!m_systemTimetoUTOffset_s.compare_exchange_weak(current, current + seconds))
    {
    }
    return current + seconds;
}

double TimeUtility::GetSystemTimeOffset()
{
    return m_systemTimetoUTOffset_s.load();
}

// Zero, a negative value or NaN stands for the present moment. The result is not reduced to one
// day: given seconds since the epoch, it returns seconds since the epoch.
double TimeUtility::CurrentUTTimeOfDay(double seconds)
{
    double base = seconds > 0.0 ? seconds : CurrentTimestampDecimalSeconds();
    return base + m_systemTimetoUTOffset_s.load();
}

double TimeUtility::CurrentLocalTimeOfDay(double seconds)
{
    return CurrentUTTimeOfDay(seconds) + m_timeZoneOffset.load() * 3600.0;
}

void TimeUtility::GetUTCDate(int& day, int& month, int& year)
{
    tm t = BreakDown(UTWholeSeconds());
    day = t.tm_mday;
    month = t.tm_mon + 1;
    year = t.tm_year + 1900;
}

// Takes a UT reading in seconds since the epoch. NaN fails the range test as well, and a refused
// reading sets both outputs to NaN, so callers must be ready for that.
void TimeUtility::CompareTimes(DatabaseAccess* database, double reading, double& delta, double& correctedDelta)
{
    // A reading that is no time at all is dropped; it neither counts toward nor sets the clock.
    if (!(reading > 0.0 && reading < 1.0e12))
    {
        EventLogger::ErrorRateLimit(eFieldExternalTime, "Invalid external time reading dropped");
        delta = std::numeric_limits<double>::quiet_NaN();
        correctedDelta = delta;
        return;
    }

    // fetch_sub returns the old count, hence the further - 1. A count of 3 becomes 2, then 1, and
    // the third reading makes the attempt. The flag is tested first, so readings are not counted
    // while nothing is armed.
    if (m_setSystemTime.load() && m_setSystemTimeCounter.fetch_sub(1) - 1 < 1)
    {
        // A clock that could not be set keeps its learnt offset and is not recorded as
        // updated, so the next day change arms the setting again.
        SystemClockSetter* setter = s_clockSetter.load();
        // The offset is cleared only after a successful setting, because the system clock then
        // shows UT itself and the old offset would be applied twice.
        if (setter == nullptr)
            EventLogger::Error("Unable to Set system time %s", "no clock setter");
        else if (setter->SetSystemClock(database, reading))
            m_systemTimetoUTOffset_s = 0.0;
        m_setSystemTime = false;
    }

    // Read after the possible setting, so delta refers to the clock as it now stands.
    // correctedDelta is what the offset does not explain: reading 1005, clock 1000 and offset 4
    // give 5 and 1.
    delta = reading - CurrentTimestampDecimalSeconds();
    correctedDelta = delta - m_systemTimetoUTOffset_s.load();
}

std::string TimeUtility::GetFileDateString()
{
    return DateText(BreakDown(static_cast<time_t>(CurrentTimestampSeconds())));
}

std::string TimeUtility::GetFileDateTimeString()
{
    tm t = BreakDown(static_cast<time_t>(CurrentTimestampSeconds()));
    char buffer[64];
    // Has no seconds, so two calls within the same minute return the same text.
    std::snprintf(buffer, sizeof(buffer), "%02d_%02d_%04d_%02d_%02d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min);
    return Cut31(buffer);
}

std::string TimeUtility::GetFileUTDateString()
{
    return DateText(BreakDown(UTWholeSeconds()));
}

std::string TimeUtility::GetTimeDateString()
{
    return GetTimeDateString(static_cast<long>(CurrentTimestampSeconds()));
}

std::string TimeUtility::GetTimeDateString(long seconds)
{
    tm t = BreakDown(static_cast<time_t>(seconds));
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return Cut31(buffer);
}

std::string TimeUtility::GetDateString(const char* format)
{
    tm t = BreakDown(static_cast<time_t>(CurrentTimestampSeconds()));
    char buffer[32];
    // strftime returns 0 when the text does not fit and leaves the buffer undefined. Building the
    // string from n then gives an empty text.
    size_t n = strftime(buffer, sizeof(buffer), format, &t);
    return std::string(buffer, n);
}

// Takes seconds or milliseconds and tells them apart by size: 1700000000 is used as it is, and
// 1700000000000 is divided down to the same moment.
std::string TimeUtility::GetDateString(long time, const char* format)
{
    // Values above this are milliseconds since the epoch.
    if (time > 17502480000L)
        time /= 1000;
    tm t = BreakDown(static_cast<time_t>(time));
    char buffer[64];
    size_t n = strftime(buffer, sizeof(buffer), format, &t);
    return std::string(buffer, n);
}

std::string TimeUtility::GetEventLogTimeString()
{
    long s = static_cast<long>(UTWholeSeconds());
    return ClockText((s / 3600) % 24, (s / 60) % 60, s % 60);
}

std::string TimeUtility::GetTimeString()
{
    // Only the whole seconds of the offset are added, so the milliseconds shown are those of the
    // system clock.
    int64_t ms = CurrentTimestampSinceMidnightMilliseconds() +
                 static_cast<int64_t>(Whole(m_systemTimetoUTOffset_s.load())) * 1000;
    ms %= cMillisecondsPerDay;
    // A negative offset can reach back past midnight: 00:00:05 with an offset of -10 gives -5000,
    // which becomes 86,395,000 and prints as 23:59:55.
    if (ms < 0)
        ms += cMillisecondsPerDay;
    return GetTimeString_ms(static_cast<long>(ms));
}

std::string TimeUtility::GetTimeString(double seconds)
{
    // Each part is truncated separately and hours wrap at 24: 3725.9 gives 01:02:05. A value that
    // is not finite prints as 00:00:00.
    return ClockText(Whole(seconds / 3600.0) % 24, Whole(seconds / 60.0) % 60, Whole(seconds) % 60);
}

std::string TimeUtility::GetTimeString_ms(long ms)
{
    // For 3,725,042 the parts are 1, 62 % 60 = 2, 3725 % 60 = 5 and 42, printed as 01:02:05.042.
    return ClockTextMs((ms / 3600000) % 24, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
}

std::string TimeUtility::GetDurationString(int64_t seconds)
{
    // The magnitude in unsigned 64 bits: the most negative count has no signed one.
    const uint64_t magnitude =
        seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    char buffer[64];
    // Hours are not wrapped at 24, since this is a length of time: 90,061 seconds print as
    // 25:01:01. The sign is written separately, so -90 gives "-00:01:30".
    std::snprintf(buffer, sizeof(buffer), "%s%02llu:%02llu:%02llu", seconds < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 3600),
                  static_cast<unsigned long long>((magnitude / 60) % 60),
                  static_cast<unsigned long long>(magnitude % 60));
    return buffer;
}

// The argument's type sets the unit: a double is seconds, while the long overload takes
// milliseconds. Here 3725.5 gives 01:02:05.500.
std::string TimeUtility::GetTimeString_ms(double seconds)
{
    return ClockTextMs(Whole(seconds / 3600.0) % 24, Whole(seconds / 60.0) % 60, Whole(seconds) % 60,
                       Whole(seconds * 1000.0) % 1000);
}
