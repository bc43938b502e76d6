#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

class DatabaseAccess;
class SystemClockSetter;

// The system's clocks: the system clock (UTC), universal time (system clock plus a
// learnt offset) and local time (UT plus whole hours), and the time texts.
class TimeUtility
{
public:
    static constexpr int64_t cMillisecondsPerDay = 86400000;
    static constexpr int64_t cSecondsPerDay = 86400;

    // System clock, no offset.
    static int64_t CurrentTimestampSeconds();
    // The system clock in whole seconds from the clock the kernel keeps per tick: a few
    // milliseconds behind at most, and far cheaper to read where a second's resolution is
    // all that is needed on a path taken per message.
    static int64_t CoarseTimestampSeconds();
    static int64_t CurrentTimestampMilliseconds();
    static double CurrentTimestampDecimalSeconds();
    static int64_t CurrentTimestampSinceMidnightMilliseconds();
    static int64_t CurrentTimestampSinceMidnightSeconds();
    static long GetDaysSinceEpoch();
    static long GetDaysSinceEpoch(long seconds);
    static int GetCurrentUTCDay();
    static double CurrentDecimalYearMonth();
    // Breaks a day count and milliseconds into a UTC date and time. The pointer form hands
    // out a breakdown of the calling thread's own; the reference form fills the caller's.
    static void ConvertDaysSinceEpoch(unsigned short days, unsigned int milliseconds, tm** result);
    static void ConvertDaysSinceEpoch(unsigned short days, unsigned int milliseconds, tm& result);

    // The calendar check of every date and time read from outside (sentences, packets, the
    // web): a date is a day within its month (29 February in leap years only), a month 1 to
    // 12 and a year from 1 on; a time of day is hours below 24, minutes below 60 and seconds
    // below 60. Second 60 (a leap second) is a time only on the date given with it, at 23:59
    // of the last day of a month (leap seconds are inserted at the end of a month): the date
    // decides nothing else, and a time without one has no leap second. Anything else is no
    // date or time: C's conversions would carry it into the next day or month.
    static bool IsCalendarDate(int year, int month, int day);
    static bool IsTimeOfDay(int hour, int minute, int second);
    static bool IsTimeOfDay(int year, int month, int day, int hour, int minute, int second);

    // UT and local time.
    static double SetSystemTimeOffset(double seconds);
    static double GetSystemTimeOffset();
    static double CurrentUTTimeOfDay(double seconds);
    static double CurrentLocalTimeOfDay(double seconds);
    static void GetUTCDate(int& day, int& month, int& year);

    // Takes an outside UT reading (seconds since the epoch) and gives its difference from
    // the system clock and from corrected time (system clock plus offset). Carries out a
    // pending setting of the operating-system clock on the fourth reading after arming,
    // through the clock setter handed in; a clock that was set has no offset any more.
    static void CompareTimes(DatabaseAccess* database, double reading, double& delta, double& correctedDelta);
    // The clock setter of CompareTimes (null: none). The caller keeps it alive while set.
    static void SetSystemClockSetter(SystemClockSetter* setter);

    // Texts.
    static std::string GetFileDateString();
    static std::string GetFileDateTimeString();
    static std::string GetFileUTDateString();
    static std::string GetTimeDateString();
    static std::string GetTimeDateString(long seconds);
    static std::string GetDateString(const char* format);
    static std::string GetDateString(long time, const char* format);
    static std::string GetEventLogTimeString();
    // Times of day: hours taken modulo 24.
    static std::string GetTimeString();
    static std::string GetTimeString(double seconds);
    static std::string GetTimeString_ms(long milliseconds);
    static std::string GetTimeString_ms(double seconds);
    // A duration (a time to go, a time in the water) whole: "HH:MM:SS" with as many hours
    // as it holds (50 h shows 50:00:00), a negative one with a leading '-' ("-00:00:05").
    static std::string GetDurationString(int64_t seconds);

    // Time stamps (of values, claims, last-heard times) are whole milliseconds of the system
    // clock: a stamp made before the clock is read again is not later than that reading by
    // more than this.
    static constexpr int64_t cStampGranularityMs = 1;
    // Whether a value stamped at stampMs is current at nowMs (both on the system clock) for
    // a reader that takes values at most maxAgeMs old. A stamp later than nowMs by more than
    // the granularity was made before the clock was set back: its age is unknown and the
    // value is not current (a source still sending is current again with its next value).
    static bool IsStampCurrent(int64_t stampMs, int64_t nowMs, int64_t maxAgeMs)
    {
        return nowMs - stampMs <= maxAgeMs && !IsStampAhead(stampMs, nowMs);
    }
    // Whether stampMs is later than nowMs by more than the granularity.
    static bool IsStampAhead(int64_t stampMs, int64_t nowMs) { return stampMs - nowMs > cStampGranularityMs; }
    // The same for a value also kept since keptSteadyMs on a steady clock (read as
    // steadyNowMs is, from the same clock: SteadyMilliseconds or CoarseSteadyMilliseconds):
    // it is never younger than the time since, so a value kept before the clock was set back
    // ages out as if the clock had not moved, and does not come back when the clock reaches
    // its stamp again. The stamp counts the time the machine was suspended.
    static bool IsKeptValueCurrent(int64_t stampMs, int64_t keptSteadyMs, int64_t nowMs, int64_t steadyNowMs,
                                   int64_t maxAgeMs)
    {
        return IsStampCurrent(stampMs, nowMs, maxAgeMs) && steadyNowMs - keptSteadyMs <= maxAgeMs;
    }
    // The system-clock time, as the clock is set at nowMs, of the moment the steady clock
    // read keptSteadyMs (steadyNowMs read with nowMs, both from SteadyMilliseconds): a time
    // kept from before a step of the clock, moved with the step. A suspend is no step: the
    // steady clock counts the time asleep, as the system clock does.
    static int64_t PlaceOnClock(int64_t keptSteadyMs, int64_t nowMs, int64_t steadyNowMs)
    {
        return nowMs - (steadyNowMs - keptSteadyMs);
    }
    // The same, on the clocks as they read now.
    static int64_t PlaceOnClockNow(int64_t keptSteadyMs)
    {
        return PlaceOnClock(keptSteadyMs, CurrentTimestampMilliseconds(), SteadyMilliseconds());
    }
    // The stamp to hand on for a value stamped at stampMs and kept since keptSteadyMs: as
    // long ago as the steady clock says it was kept when that is longer ago than its stamp
    // says (the clock set back since), so that a copy ages as IsKeptValueCurrent takes it.
    // A stamp ahead of the clock stays as it is: of unknown age, it is not current. Like
    // IsKeptValueCurrent it only ever makes a value older than its stamp says, so both steady
    // readings may come from either steady clock, as long as they come from the same one.
    static int64_t KeptValueStamp(int64_t stampMs, int64_t keptSteadyMs, int64_t nowMs, int64_t steadyNowMs)
    {
        const int64_t aged = nowMs - (steadyNowMs - keptSteadyMs);
        return aged < stampMs - cStampGranularityMs && !IsStampAhead(stampMs, nowMs) ? aged : stampMs;
    }

    // Clock source for tests: returns milliseconds since the epoch. Null means the
    // real system clock.
    using ClockFunction = int64_t (*)();
    static void SetClockForTesting(ClockFunction clock);

    // Milliseconds on a clock that only runs forward, from an arbitrary start, and runs on
    // while the machine is suspended (CLOCK_BOOTTIME): for elapsed times, and the clock a time
    // is placed on the system clock by. Setting the system clock (by hand, from GNSS time)
    // does not move it, so a step of the system clock is no time that passed; a suspend moves
    // both alike, so it is time that passed and no step. Time stamps stay on the system clock.
    static int64_t SteadyMilliseconds();
    // A cheaper clock that only runs forward (CLOCK_MONOTONIC_COARSE: as the kernel last
    // ticked, a few milliseconds behind at most, at a quarter of the cost) for the data store's
    // values and claims, read on every value. It stands still while the machine is suspended,
    // so it only bounds an age beside a system-clock stamp (which counts the time asleep; only
    // a value kept before the clock was set back and then suspended ages by the time awake): a
    // reading of it is compared only with another reading of it, never with SteadyMilliseconds,
    // and never placed on the system clock.
    static int64_t CoarseSteadyMilliseconds();
    // Milliseconds on a clock that only runs forward and stands still while the machine is
    // suspended (CLOCK_MONOTONIC): the time the machine was awake, for a quantity measured
    // over time (a distance from a speed), which no sensor measures while it sleeps. Like the
    // steady clock, a step of the system clock does not move it. A reading of it is compared
    // only with another reading of it.
    static int64_t AwakeMilliseconds();
    // Their source for tests; null means the real clocks. The coarse and awake clocks read
    // the steady clock's source while they have none of their own: a test of a suspend gives
    // them one that stands still while the steady and system clocks run on.
    static void SetSteadyClockForTesting(ClockFunction clock);
    static void SetCoarseSteadyClockForTesting(ClockFunction clock);
    static void SetAwakeClockForTesting(ClockFunction clock);

    static std::atomic<double> m_systemTimetoUTOffset_s;
    static std::atomic<int32_t> m_timeZoneOffset;
    static std::atomic<bool> m_setSystemTime;
    static std::atomic<int32_t> m_setSystemTimeCounter;

private:
    static std::atomic<ClockFunction> s_clock;
    static std::atomic<ClockFunction> s_steadyClock;
    static std::atomic<ClockFunction> s_coarseSteadyClock;
    static std::atomic<ClockFunction> s_awakeClock;
    static std::atomic<SystemClockSetter*> s_clockSetter;
};
