#include "core/PulseAdvance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
using Kind = PulseAdvance::Kind;
constexpr double cNone = NAN;

// A paddle wheel of 5 pulses per second per knot (unless a row says otherwise) whose boat made
// `before` knots before the readings stopped, the speed over ground `ground` knots (NaN:
// unknown). A counter that rose counts its rise where the wheel turns it at 100 knots in the
// time between the readings and 100 pulses more (a reading's interval at 100 knots), else
// nothing; one that fell is judged as the wheel turning at most at the faster of the two
// speeds, half as much again and 3 knots more (6 kn: 12 kn, 60 pulses a second), over that
// time, and the 100 pulses more.
TEST(PulseAdvanceTest, AnAdvanceIsJudgedAtTheBoatsOwnSpeed)
{
    struct Case
    {
        const char* what;
        uint32_t last;
        uint32_t counter;
        int64_t elapsedMs;
        double before;
        double ground;
        uint32_t pulses;
        Kind kind;
        double pulsesPerUnit = 5.0;
    };
    const Case cases[] = {
        {"an ordinary step", 1000, 1003, 100, 6.0, cNone, 3, Kind::eAdvance},
        {"no pulse", 40005, 40005, 100, 6.0, cNone, 0, Kind::eAdvance},
        {"a wrap at the top", 65530, 4, 100, 6.0, cNone, 10, Kind::eAdvance},
        {"a wrap from the very top", 65535, 0, 100, 6.0, cNone, 1, Kind::eAdvance},
        {"only the low 16 bits count", 1, 0x10003, 100, 6.0, cNone, 2, Kind::eAdvance},
        {"a wrap as fast as the wheel may turn", 65500, 70, 100, 6.0, cNone, 106, Kind::eAdvance},
        {"one pulse more than the wheel may turn", 65500, 71, 100, 6.0, cNone, 71, Kind::eRestart},
        {"readings that reached the reader together", 65480, 44, 0, 6.0, cNone, 100, Kind::eAdvance},
        {"a restart from a low count", 3000, 20, 100, 6.0, cNone, 20, Kind::eRestart},
        {"a restart that went back a little", 10, 5, 100, 6.0, cNone, 5, Kind::eRestart},
        {"a restart from the middle (no fall of half the range)", 40800, 66, 2000, 6.0, cNone, 66, Kind::eRestart},
        {"a restart from a high count", 60000, 30, 2000, 6.0, cNone, 30, Kind::eRestart},
        {"a restart that counted past its old count passes as an advance", 200, 230, 100, 6.0, cNone, 30,
         Kind::eAdvance},
        {"a restart close to the top passes as the wrap it may be", 65500, 10, 2000, 6.0, cNone, 46, Kind::eAdvance},
        {"a restart after a long boot", 40800, 100, 4000, 6.0, cNone, 100, Kind::eRestart},
        {"a clock that went back is no time", 65000, 15, -5000, 6.0, cNone, 15, Kind::eRestart},
        {"a fall more than the wheel turns even from 0", 1000, 800, 100, 6.0, cNone, 0, Kind::eNoCount},
        // A rise the wheel turns at 100 knots is its run, however fast beside its speed before:
        // readings that reached the reader together carrying seconds of pulses (judged over
        // the board's time between them), a boat at rest setting off in a board's silence
        // with no GNSS speed, cups in a sudden gust.
        {"a rise of seconds in readings that came together", 900, 1050, 5000, 6.0, cNone, 150, Kind::eAdvance},
        {"a rise to the top in readings that came together", 64003, 64188, 6000, 6.0, cNone, 185, Kind::eAdvance},
        {"a rise at 100 knots", 1000, 1200, 200, 6.0, cNone, 200, Kind::eAdvance},
        // A larger rise is a counter gone wrong, never a run: nothing counted. At 6 kn a
        // reading every 200 ms (6 pulses): a counter read 0 once (31,194, 0, 31,200), 30,000
        // too high or too low once, a bit that flips and stays.
        {"a rise one pulse beyond 100 knots", 1000, 1201, 200, 6.0, cNone, 0, Kind::eNoCount},
        {"a rise far beyond the wheel's speed", 1000, 30000, 100, 6.0, cNone, 0, Kind::eNoCount},
        {"read 0 once: the fall to 0", 31194, 0, 200, 6.0, cNone, 0, Kind::eRestart},
        {"read 0 once: the rise back", 0, 31200, 200, cNone, cNone, 0, Kind::eNoCount},
        {"30,000 too high once: the rise", 31194, 61194, 200, 6.0, cNone, 0, Kind::eNoCount},
        {"30,000 too high once: the fall back", 61194, 31200, 200, cNone, cNone, 0, Kind::eNoCount},
        {"30,000 too low once: the fall", 31194, 1194, 200, 6.0, cNone, 0, Kind::eNoCount},
        {"30,000 too low once: the rise back", 1194, 31200, 200, cNone, cNone, 0, Kind::eNoCount},
        {"bit 10 flips and stays", 31194, 32224, 200, 6.0, cNone, 0, Kind::eNoCount},
        {"bit 15 flips and stays", 31194, 63968, 200, 6.0, cNone, 0, Kind::eNoCount},
        {"bit 10 flips, read at 1 Hz", 31194, 32248, 1000, 6.0, cNone, 0, Kind::eNoCount},
        {"cups of 1.04 pulses a knot: 30,000 too high once", 20000, 50010, 100, 15.0, cNone, 0, Kind::eNoCount,
         1.04},
        {"cups of 1.04 pulses a knot read at 1 Hz: more than 100 kn", 20000, 20125, 1000, 15.0, cNone, 0,
         Kind::eNoCount, 1.04},
        {"a boat at rest that sets off in a minute's silence, no GNSS", 0, 1530, 60103, 0.0, cNone, 1530,
         Kind::eAdvance},
        {"a boat at rest that sets off at 40 kn in 20 s of silence", 100, 4100, 20000, 0.0, cNone, 4000,
         Kind::eAdvance},
        {"cups of 1.04 pulses a knot read at 1 Hz in a gust of 45 kn", 20000, 20047, 1000, 10.0, cNone, 47,
         Kind::eAdvance, 1.04},
        // Restarts after a silence (the board off, then a second's boot counting 30 pulses):
        // each passed as a wrap at the 100-knot cap.
        {"a restart from 40,000 after 60 s", 40000, 30, 61000, 6.0, cNone, 30, Kind::eRestart},
        {"a restart from 60,000 after 10 s", 60000, 30, 11000, 6.0, cNone, 30, Kind::eRestart},
        {"a restart from 10,000 after 10 minutes", 10000, 30, 601000, 6.0, cNone, 30, Kind::eRestart},
        {"a restart from 10,000 after 10 minutes, the boat as fast over ground", 10000, 30, 601000, 6.0, 6.0, 30,
         Kind::eRestart},
        {"a restart from 65,000, 1.2 s dark", 65000, 0, 1200, 6.0, cNone, 0, Kind::eRestart},
        {"a restart from 65,000, 5 s dark", 65000, 30, 6000, 6.0, cNone, 30, Kind::eRestart},
        {"a restart from 65,400 at once", 65400, 0, 100, 6.0, cNone, 0, Kind::eRestart},
        // A board that stayed on while its readings were lost: its counter ran on.
        {"a minute's loss, the counter wrapping", 64000, 264, 60000, 6.0, cNone, 1800, Kind::eAdvance},
        {"a minute's loss, the boat speeding up to 9 kn", 64000, 1264, 60000, 6.0, cNone, 2800, Kind::eAdvance},
        {"ten minutes' loss, the counter wrapping", 60000, 12464, 600000, 6.0, 6.0, 18000, Kind::eAdvance},
        {"a boat at rest that sets off, 8 kn at the end of 20 s", 65500, 364, 20000, 0.0, cNone,
         400, Kind::eAdvance},
        {"a boat at rest that sets off in a minute, 6 kn over ground", 65000, 2264, 60000, 0.0, 6.0, 2800,
         Kind::eAdvance},
        {"a boat much faster than before (2 kn, then 8 kn for a minute), over ground", 500, 2900, 60000, 2.0, 8.0,
         2400, Kind::eAdvance},
        {"the same without the speed over ground: a rise counts", 500, 2900, 60000, 2.0, cNone, 2400,
         Kind::eAdvance},
        {"a fall across the top without the speed over ground: more than it can turn", 64000, 2400, 60000, 2.0,
         cNone, 0, Kind::eNoCount},
        {"a boat that slowed down: its speed before counts", 500, 2300, 60000, 8.0, 2.0, 1800, Kind::eAdvance},
        {"a wheel of 100 pulses a knot: a restart from the middle", 40800, 66, 1000, 6.0, cNone, 66, Kind::eRestart,
         100.0},
        {"a wheel of 100 pulses a knot: an advance over 30 s at 6 kn", 40800, 66, 30000, 6.0, 6.0, 24802,
         Kind::eAdvance, 100.0},
        // The cups of a wind board in 15 kn of wind: 25.5 kn and 20.8 pulses.
        {"cups of 1.04 pulses a knot: 23 pulses in 100 ms", 65530, 17, 100, 15.0, cNone, 23, Kind::eAdvance, 1.04},
        {"cups of 1.04 pulses a knot: a restart", 65530, 18, 100, 15.0, cNone, 18, Kind::eRestart, 1.04},
        {"cups: a restart from 65,000 after 5 s", 65000, 10, 5100, 15.0, cNone, 10, Kind::eRestart, 1.04},
        {"cups: a restart from 65,400 at once", 65400, 10, 1100, 15.0, cNone, 10, Kind::eRestart, 1.04},
        {"an input of no known rate: the counter's advance", 40800, 66, 100, 6.0, cNone, 24802, Kind::eAdvance, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PulseAdvance::Step step = PulseAdvance::Of(c.last, c.counter, c.elapsedMs, c.pulsesPerUnit,
                                                         PulseAdvance::PlausibleSpeed(c.before, c.ground));
        EXPECT_EQ(step.pulses, c.pulses);
        EXPECT_EQ(static_cast<int>(step.kind), static_cast<int>(c.kind));
    }
}

// A rise at the board's pace (its usual interval, a step no longer than it) is judged at the
// input's plausible speed (6 kn: 12 kn) and a reading's interval at 100 knots more (100 pulses
// at 5 pulses per knot): a bit of the counter that flips (256 or more) counts nothing at any
// rate from 5 Hz to 0.5 Hz, where at 100 knots over the step a flip passes at 2 Hz and below;
// the time of a step beyond the pace nobody read the input in: at 100 knots, so a boat at rest
// that sets off while its board is silent, or readings that reach the reader together after a
// stall, keep their run. No pace known yet (the first steps): all of it at 100 knots.
TEST(PulseAdvanceTest, ARiseAtTheBoardsPaceIsJudgedAtThePlausibleSpeed)
{
    struct Case
    {
        const char* what;
        uint32_t last;
        uint32_t counter;
        int64_t elapsedMs;
        int64_t paceMs;
        double before;
        uint32_t pulses;
        Kind kind;
        double pulsesPerUnit = 5.0;
    };
    const Case cases[] = {
        {"5 Hz at 6 kn", 31194, 31200, 200, 200, 6.0, 6, Kind::eAdvance},
        {"5 Hz, bit 8 flips", 31194, 31456, 200, 200, 6.0, 0, Kind::eNoCount},
        {"2 Hz, bit 8 flips", 31194, 31465, 500, 500, 6.0, 0, Kind::eNoCount},
        {"1 Hz, bit 8 flips", 31194, 31480, 1000, 1000, 6.0, 0, Kind::eNoCount},
        {"0.5 Hz, bit 8 flips", 31194, 31510, 2000, 2000, 6.0, 0, Kind::eNoCount},
        {"0.5 Hz, bit 10 flips", 31194, 32278, 2000, 2000, 6.0, 0, Kind::eNoCount},
        {"0.5 Hz, bit 8 flips, no pace known yet", 31194, 31510, 2000, 0, 6.0, 316, Kind::eAdvance},
        {"0.5 Hz at 6 kn", 31194, 31254, 2000, 2000, 6.0, 60, Kind::eAdvance},
        {"0.5 Hz, surging from 6 to 14 kn", 31194, 31294, 2000, 2000, 6.0, 100, Kind::eAdvance},
        {"0.5 Hz, as fast as is plausible", 31194, 31414, 2000, 2000, 6.0, 220, Kind::eAdvance},
        {"0.5 Hz, one pulse more", 31194, 31415, 2000, 2000, 6.0, 0, Kind::eNoCount},
        {"cups of 1.04 pulses a knot read at 1 Hz, 10 kn to a gust of 30", 20000, 20031, 1000, 1000, 10.0, 31,
         Kind::eAdvance, 1.04},
        {"cups of 1.04 pulses a knot read at 1 Hz, 10 kn to 45 at once", 20000, 20047, 1000, 1000, 10.0, 0,
         Kind::eNoCount, 1.04},
        {"a boat at rest that sets off at 40 kn in 20 s of silence", 100, 4100, 20000, 200, 0.0, 4000,
         Kind::eAdvance},
        {"readings that came together after 4.4 s, 6 kn to 20", 31194, 31494, 4400, 200, 6.0, 300, Kind::eAdvance},
        {"the first reading after a stall of the reader of 200 s", 31194, 37194, 200000, 200, 6.0, 6000,
         Kind::eAdvance},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PulseAdvance::Step step = PulseAdvance::Of(c.last, c.counter, c.elapsedMs, c.pulsesPerUnit,
                                                         PulseAdvance::PlausibleSpeed(c.before, cNone), c.paceMs);
        EXPECT_EQ(step.pulses, c.pulses);
        EXPECT_EQ(static_cast<int>(step.kind), static_cast<int>(c.kind));
    }
    // A pace as long as the step, or longer: the plausible run alone; none: the cap's.
    EXPECT_EQ(PulseAdvance::MostRise(2000, 5000, 5.0, 12.0), PulseAdvance::MostPulses(2000, 5.0, 12.0));
    EXPECT_EQ(PulseAdvance::MostRise(2000, 0, 5.0, 12.0), PulseAdvance::MostPulses(2000, 5.0, 100.0));
    EXPECT_EQ(PulseAdvance::MostRise(2000, -5, 5.0, 12.0), PulseAdvance::MostPulses(2000, 5.0, 100.0));
    EXPECT_EQ(PulseAdvance::MostRise(2000, 1000, 5.0, 12.0), 160 + 500);
    EXPECT_GE(PulseAdvance::MostRise(100, 100, 0.0, 12.0), 65536);
}

// How late a reading that brings a new pulse time came, beyond the board's readings that came
// soonest: a moment's jitter (up to 500 ms) is none, and never adds up; the first reading
// queued in a stall of the reader came the stall's length late, less the board's time since
// the one before; each one queued after it, as much less as its board's time passed its
// arrival; the first after those lost (on time) none. A reading whose clock jumped (beyond the
// arrival, the lateness and 10 s) starts afresh; one that brings no new pulse time changes
// nothing. A step after a late reading is judged over the board's time up to that much more
// than the arrival.
TEST(PulseAdvanceTest, AReadingThatCameLateLetsTheNextCarryTheBoardsTimeAcrossIt)
{
    struct Case
    {
        const char* what;
        int64_t lateBeforeMs;
        uint32_t lastPulseTime;
        uint32_t pulseTime;
        int64_t sinceArrivedMs;
        int64_t lateMs;
    };
    const Case cases[] = {
        {"on time", 0, 36000000, 36000200, 200, 0},
        {"300 ms late", 0, 36000000, 36000200, 500, 0},
        {"300 ms late, a reading already late", 4000, 36000000, 36000200, 500, 4000},
        {"a moment early", 4000, 36000000, 36000200, 100, 3900},
        {"early, the lateness spent", 50, 36000000, 36000200, 100, 0},
        {"the first queued in a 200-s stall of the reader", 0, 36000000, 36000200, 200000, 199800},
        {"the next queued, at once", 199800, 36000200, 36000400, 1, 199601},
        {"the first after the readings lost", 195800, 36004200, 36200050, 1, 0},
        {"a clock that ran back", 5000, 36000000, 1200, 1000, 0},
        {"a clock that jumped an hour on in a stall", 195800, 36004200, 39600000, 1, 0},
        {"no new pulse time", 5000, 36000000, 36000000, 2000, 5000},
        {"a second stall after the first", 0, 36200050, 36200250, 150000, 149800},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PulseAdvance::LateMs(c.lateBeforeMs, c.lastPulseTime, c.pulseTime, c.sinceArrivedMs), c.lateMs);
    }
    // The first reading after a 200-s stall's queued ones (arriving 1 ms after the last of
    // them, which came 195.8 s late): judged over the board's time across the readings lost.
    EXPECT_EQ(PulseAdvance::ElapsedMs(36004200, 36200050, 1 + 195800), 195850);
    EXPECT_FALSE(PulseAdvance::ClockJumped(36004200, 36200050, 1 + 195800));
    // Beyond the lateness and 10 s more, the clock jumped: over the arrival and the lateness.
    EXPECT_EQ(PulseAdvance::ElapsedMs(36004200, 39600000, 1 + 195800), 195801);
    EXPECT_TRUE(PulseAdvance::ClockJumped(36004200, 39600000, 1 + 195800));
}

// The time a step is judged over: the board's own between the readings' newest pulses
// (milliseconds since midnight on its clock), where the reading brings a new one and it is at
// most the time between the readings' arrival and 10 s more; otherwise (a board whose clock
// restarted, jumped on or ran back measured no run of its wheel) the time between their
// arrival.
TEST(PulseAdvanceTest, AStepIsJudgedOverTheTimeTheBoardMeasured)
{
    struct Case
    {
        const char* what;
        uint32_t lastPulseTime;
        uint32_t pulseTime;
        int64_t arrivalGapMs;
        int64_t elapsedMs;
    };
    const Case cases[] = {
        {"readings a board's interval apart", 36000000, 36000100, 100, 100},
        {"readings that came together, 4 s of pulses between them", 36000000, 36004000, 10, 4000},
        {"readings that came together after a 6-s stall", 36000000, 36006000, 0, 6000},
        {"the reading before held back 10 s", 36000000, 36011000, 1000, 11000},
        {"the reading before held back longer than 10 s: the clock jumped", 36000000, 36015000, 1000, 1000},
        {"a reading that came late", 36000000, 36000100, 3000, 100},
        {"across midnight", 86399900, 100, 200, 200},
        {"a board whose clock started again", 50000000, 5000, 10000, 10000},
        {"a board whose clock started again, the counter near the top", 50000000, 1200, 1300, 1300},
        {"a clock that ran back a moment", 36000000, 35999700, 100, 100},
        {"a clock that ran back across midnight", 100, 86399900, 100, 100},
        {"no new pulse time: the arrival's", 36000000, 36000000, 1500, 1500},
        {"a pulse time of no day: the arrival's", 36000000, 90000000, 1500, 1500},
        {"an arrival gap below 0 is none", 36000000, 36000000, -5000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PulseAdvance::ElapsedMs(c.lastPulseTime, c.pulseTime, c.arrivalGapMs), c.elapsedMs);
        // Where the board's time is not the time judged over, its clock jumped (the reading
        // before brought its pulse time).
        const bool newTime = c.pulseTime != c.lastPulseTime && c.pulseTime < 86400000;
        EXPECT_EQ(PulseAdvance::ClockJumped(c.lastPulseTime, c.pulseTime, c.arrivalGapMs),
                  newTime && c.elapsedMs != (static_cast<int64_t>(c.pulseTime) - c.lastPulseTime + 86400000) % 86400000);
    }
    // Judged over the board's time, readings that came together across the top of the range
    // count their whole advance (4 s at 6 kn: 120 pulses; over the 10 ms of their arrival,
    // only a restart's 84).
    const PulseAdvance::Step together =
        PulseAdvance::Of(65500, 84, PulseAdvance::ElapsedMs(36000000, 36004000, 10), 5.0,
                         PulseAdvance::PlausibleSpeed(6.0, cNone));
    EXPECT_EQ(together.pulses, 120u);
    EXPECT_EQ(static_cast<int>(together.kind), static_cast<int>(Kind::eAdvance));
    // A restart near the top of the range whose clock restarted with it (1.3 s between the
    // readings' arrival, 64 pulses since 0): a restart, not a wrap judged over the 10 s more.
    const PulseAdvance::Step restart =
        PulseAdvance::Of(65000, 64, PulseAdvance::ElapsedMs(50000000, 1200, 1300), 5.0,
                         PulseAdvance::PlausibleSpeed(6.0, cNone));
    EXPECT_EQ(restart.pulses, 64u);
    EXPECT_EQ(static_cast<int>(restart.kind), static_cast<int>(Kind::eRestart));
}

// A reading whose newest pulse is older than the newest taken (milliseconds since midnight on
// the board's clock) by at most 10 s, its counter behind by no more than a wheel of 5 pulses
// per second per knot turns at 100 knots in that time and 100 pulses (an interval at 100
// knots), was overtaken on its way: it adds nothing. Anything else is judged as a step.
TEST(PulseAdvanceTest, AReadingOlderThanTheNewestTakenWasOvertakenOnItsWay)
{
    struct Case
    {
        const char* what;
        uint32_t lastPulseTime;
        uint32_t pulseTime;
        uint32_t lastCounter;
        uint32_t counter;
        bool overtaken;
        double pulsesPerUnit = 5.0;
    };
    const Case cases[] = {
        {"300 ms older at 6 kn", 36000000, 35999700, 31200, 31191, true},
        {"500 ms older at 6 kn", 36000000, 35999500, 31200, 31185, true},
        {"older across the top of the range", 36000000, 35999700, 3, 65530, true},
        {"older across midnight", 100, 86399900, 31200, 31194, true},
        {"older, the same counter (a wheel just stopped)", 36000000, 35999700, 31200, 31200, true},
        {"10 s older", 36000000, 35990000, 31200, 29400, true},
        {"older, as far behind as 100 kn turn", 36000000, 35999000, 31200, 30600, true},
        {"older, further behind than 100 kn turn", 36000000, 35999000, 31200, 30599, false},
        {"older, the counter ahead", 36000000, 35999700, 31200, 31300, false},
        {"a clock that restarted", 50000000, 1200, 65000, 64, false},
        {"more than 10 s older", 36000000, 35989999, 31200, 31200, false},
        {"newer", 36000000, 36000100, 31200, 31203, false},
        {"the same pulse time", 36000000, 36000000, 31200, 31200, false},
        {"a pulse time of no day", 36000000, 90000000, 31200, 31200, false},
        {"an input of no known rate", 36000000, 35999700, 31200, 100, true, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PulseAdvance::Overtaken(c.lastPulseTime, c.pulseTime, c.lastCounter, c.counter, c.pulsesPerUnit),
                  c.overtaken);
    }
}

TEST(PulseAdvanceTest, ThePlausibleSpeedIsTheFasterWithItsMarginsAndTheCap)
{
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(6.0, cNone), 12.0);
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(0.0, cNone), 3.0);
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(2.0, 8.0), 15.0);
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(8.0, 2.0), 15.0);
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(-1.0, 4.0), 9.0);  // below 0: none
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(80.0, cNone), 100.0);
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(cNone, cNone), 100.0);  // nothing known: the cap
    EXPECT_EQ(PulseAdvance::PlausibleSpeed(INFINITY, cNone), 100.0);
}

TEST(PulseAdvanceTest, TheMostPulsesAreThePlausibleRunAndABunchAtTheCap)
{
    EXPECT_EQ(PulseAdvance::MostPulses(100, 5.0, 12.0), 106);
    EXPECT_EQ(PulseAdvance::MostPulses(0, 5.0, 12.0), 100);
    EXPECT_EQ(PulseAdvance::MostPulses(-100, 5.0, 12.0), 100);
    EXPECT_EQ(PulseAdvance::MostPulses(60000, 5.0, 12.0), 3700);
    EXPECT_EQ(PulseAdvance::MostPulses(100, 5.0, 250.0), 150);  // above the cap: the cap
    EXPECT_EQ(PulseAdvance::MostPulses(100, 5.0, cNone), 150);
    EXPECT_EQ(PulseAdvance::MostPulses(2500, 0.5, 100.0), 135);
    EXPECT_EQ(PulseAdvance::MostPulses(3600000, 5.0, 12.0), 65536);  // every advance
    EXPECT_GE(PulseAdvance::MostPulses(100, -1.0, 12.0), 65536);
}
} // namespace
