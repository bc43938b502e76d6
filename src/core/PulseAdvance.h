#pragma once

#include <cstdint>

// What one reading of a pulse board's free-running 16-bit counter (a paddle-wheel log, a cup
// anemometer) adds to the pulses counted up to the board's reading before it. Every reader
// of a board's counter takes it from here: the boat speed's and the wind's pulse rings and
// the dead-reckoning history.
//
// The step is judged over the time the board itself measured between the readings
// (ElapsedMs: from the newest pulse of the one before to the newest pulse of this one), so
// readings that reach their reader together (those between lost, a stall of the network or
// of the reader) are judged by what the wheel turned between them, not by the moment between
// their arrival. Where that time is longer than their arrival allows (more than cHeldBackMs
// beyond it) or runs back (the board's clock restarted or jumped), the board measured no time
// of its wheel: the step is judged over the time between their arrival, and the board's
// readings count on after it.
//
// A counter that rose counts its rise where the input could have turned it in that time: at
// its plausible speed (below) over the board's usual interval between readings (its pace),
// and at its fastest (cSpeedLimit) over the rest, a time in which nobody read it: a boat at
// rest that sets off while its board is silent, readings that arrive together after a stall,
// a board that restarted and counted past its old value. A rise larger than that is no run (a
// counter read wrong once, a bit of it that flipped, at any rate the board reads at): nothing
// is counted and counting goes on from it. A counter that fell either wrapped across the top of its
// range (65,530 on to 4 is 10 pulses) or was restarted by its board (a power glitch) and
// counts again from 0; the fall alone cannot tell which: 65,530 on to 24 and 40,800 back to
// 66 both fall. The time tells them apart: an advance across the top larger than the input
// could plausibly turn in it is no wrap but a restart, and counts the pulses since 0: the
// new reading's counter. What the input could plausibly turn is its plausible speed
// (PlausibleSpeed: its own speed before the readings stopped and, for a paddle wheel, the
// GNSS speed over ground, whichever is faster, half as much again and cSpeedUpMargin units
// more, at most cSpeedLimit) over that time, and cBunchMs more at cSpeedLimit. A fall larger
// than the input could turn even since 0 fits neither and counts nothing; counting goes on
// from it. So a board that stays on while its readings are lost (its wheel turning on, its
// counter wrapping) has its whole advance counted when it speaks again, as far as 16 bits
// tell it and while the wheel turned no faster than the plausible speed; and a restart after
// a silence of any length goes undetected only where the counter stood within what the
// input plausibly turns in that time of the top of its range, where the wrap it passes as
// adds no more than that: at most the plausible speed's run over the silence (and the
// bunch's).
//
// A reading whose newest pulse is older than the newest already taken, by no more than a
// reading is held back on its way (cHeldBackMs), and whose counter stands behind by no more
// than the input turns at cSpeedLimit in that time, was overtaken on its way by the newer
// ones (Overtaken): its pulses are counted already, and it counts nothing and changes nothing
// (the next reading counts on from the newest taken). A run of such readings, each newer than
// the one before it, is no reading held back but a board whose clock restarted (a board that
// restarted again, its clock counting from its boot each time): its reader judges the second
// of them as a step from the newest taken over the time between their arrival.
//
// A reading that reaches its reader late (held back on the way, or queued while the reader
// itself stalled) is judged over the board's time from the reading before it; the readings
// after it may then carry more of the board's time than their arrival allows, by as much as
// it was late (LateMs): after a stall of the reader longer than cHeldBackMs, the readings
// queued for it arrive at once, those after lost, and the first reading after them carries the
// board's time across the lost ones. A board's time longer than that (or running back) is still
// a jump of its clock.
class PulseAdvance
{
public:
    static constexpr uint32_t cCounterRange = 65536;
    // The speed (in the input's units: knots) a pulse input's estimate is capped at, and the
    // fastest it is taken to turn.
    static constexpr double cSpeedLimit = 100.0;
    // The margin of the plausible speed over the input's own: a boat or a wind that speeds
    // up while its readings are lost (a gust, a boat that bears away or starts its engine),
    // half as much again; and a boat at rest that sets off (and the difference the water's
    // current makes between the speed over ground and the wheel's), 3 units more.
    static constexpr double cSpeedUpFactor = 1.5;
    static constexpr double cSpeedUpMargin = 3.0;
    // The interval of the board's readings a reading arriving at once after the one before
    // may carry, at cSpeedLimit.
    static constexpr int64_t cBunchMs = 200;
    // The longest a reading is taken to have been held back on its way (a stall of the
    // network or of the reader): the board's time between two readings is taken as the time
    // the wheel turned only up to the time between their arrival and this much more; beyond
    // it (or where it runs back), the board's clock jumped (one that restarted) and measured no
    // time of its wheel. A reading overtaken on its way is older than the newest by no more.
    static constexpr int64_t cHeldBackMs = 10000;
    // A reading's arrival later than the board's time allows by no more than this is a
    // moment's jitter, not a reading held back (LateMs).
    static constexpr int64_t cLateStepMs = 500;
    // The board's clock: milliseconds since midnight.
    static constexpr int64_t cBoardDayMs = 86400000;

    enum class Kind
    {
        eAdvance,    // the counter's advance, a wrap or none
        eRestart,    // the board counted from 0 again: the pulses since
        eNoCount,    // more than the input could turn either way: nothing counted
        eOvertaken,  // older than the newest reading taken: nothing counted, nothing changed
    };
    struct Step
    {
        uint32_t pulses;
        Kind kind;
    };

    // The fastest the input is taken to turn since its last reading (units): the faster of its
    // own speed before (its last estimate, made before the readings stopped) and another
    // measure of it (the GNSS speed over ground for a paddle wheel), with the margins, at most
    // cSpeedLimit. A speed that is not a number, or below 0, is none; with neither, cSpeedLimit.
    static double PlausibleSpeed(double speedBefore, double otherSpeed);

    // The most pulses an input of pulsesPerUnit pulses per second per unit turns at
    // plausibleSpeed (units; cSpeedLimit when not a number, at most cSpeedLimit) in elapsedMs
    // (none below 0), and the bunch's at cSpeedLimit. An input without a known rate
    // (pulsesPerUnit not above 0) is not bounded: every advance is the counter's.
    static int64_t MostPulses(int64_t elapsedMs, double pulsesPerUnit, double plausibleSpeed);

    // The most pulses a rise may count over elapsedMs: the input at plausibleSpeed over the
    // first paceMs of it (the board's usual interval; none at or below 0) and at cSpeedLimit
    // over the rest, and the bunch's at cSpeedLimit; with paceMs at or beyond elapsedMs, the
    // plausible run alone (MostPulses).
    static int64_t MostRise(int64_t elapsedMs, int64_t paceMs, double pulsesPerUnit, double plausibleSpeed);

    // The time to judge the step between two readings over (milliseconds): the board's own,
    // from lastPulseTime to pulseTime (each the newest pulse's time, milliseconds since
    // midnight on the board's clock, taken forward across midnight), where the new reading
    // brings a new pulse time of the day and that time is at most arrivalGapMs (the time
    // between the readings' arrival, and as much as the reading before arrived late: LateMs;
    // none below 0) and cHeldBackMs more; otherwise (no new pulse time, a clock that ran back
    // or jumped on) arrivalGapMs.
    static int64_t ElapsedMs(uint32_t lastPulseTime, uint32_t pulseTime, int64_t arrivalGapMs);

    // How late (milliseconds) a reading that brings a new pulse time reached its reader, beyond
    // the readings of the board's clock that came soonest: lateBeforeMs, that of the reading
    // that brought lastPulseTime, and what this one's arrival (sinceLastPulseArrivedMs after
    // that one's) passes the board's time between them by, where it passes it by more than
    // a moment (cLateStepMs: a reader's or a network's jitter, or two clocks that drift, never
    // add up); a reading that came sooner than the board's time allows takes it back, to 0 at
    // the least. 0 after a jump of the board's clock (ClockJumped): its times are new.
    static int64_t LateMs(int64_t lateBeforeMs, uint32_t lastPulseTime, uint32_t pulseTime,
                          int64_t sinceLastPulseArrivedMs);

    // Whether the board's clock jumped before a reading: it brings a new pulse time of the day,
    // and the board's time from lastPulseTime (forward across midnight) is longer than
    // sinceLastPulseArrivedMs (the time since the reading that brought lastPulseTime arrived:
    // a wheel that stood still since, its board repeating it, measured that time) and
    // cHeldBackMs more: the clock restarted, ran back or jumped on. The board's times before
    // and after it are not to be compared.
    static bool ClockJumped(uint32_t lastPulseTime, uint32_t pulseTime, int64_t sinceLastPulseArrivedMs);

    // Whether a reading of counter with its newest pulse at pulseTime was overtaken on its way
    // by the newest reading taken (lastCounter, its newest pulse at lastPulseTime): its newest
    // pulse is older by at most cHeldBackMs, and its counter stands behind (of each, the low
    // 16 bits, across the top of the range) by no more than an input of pulsesPerUnit turns
    // in that time at cSpeedLimit (MostPulses).
    static bool Overtaken(uint32_t lastPulseTime, uint32_t pulseTime, uint32_t lastCounter, uint32_t counter,
                          double pulsesPerUnit);

    // The step from the counter lastCounter to counter (of each, the low 16 bits count) over
    // elapsedMs (ElapsedMs): a rise is counted where the input turns it in that time
    // (MostRise: at plausibleSpeed over paceMs of it, at cSpeedLimit over the rest; a paceMs of
    // 0, all of it at cSpeedLimit), else nothing; a fall is judged as the input turning at most
    // at plausibleSpeed.
    static Step Of(uint32_t lastCounter, uint32_t counter, int64_t elapsedMs, double pulsesPerUnit,
                   double plausibleSpeed, int64_t paceMs = 0);
};
