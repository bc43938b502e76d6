#pragma once

#include <cstdint>

// What one reading of a pulse board's free-running 16-bit counter (a paddle-wheel log, a cup
// anemometer) adds to the pulses counted up to the board's reading before it. Every reader
// of a board's counter takes it from here: the boat speed's and the wind's pulse rings and
// the dead-reckoning history.
//
// The counter's advance is its step taken modulo 65,536: across the top of its range the
// counter wraps (65,530 on to 4 is 10 pulses). A board that restarts (a power glitch) counts
// again from 0, and a fall of the counter alone cannot tell that from a wrap: 65,530 on to 24
// and 40,800 back to 66 both fall by more than half the range. The time tells them apart: an
// advance larger than the input could turn between the two readings, at the speed its
// estimate is capped at (cSpeedLimit units at its pulses per second per unit), over the time
// between the readings' arrival and a margin of cMarginMs more, is no wrap but a restart,
// and counts the pulses since 0: the new reading's counter. The margin covers readings that
// reach their reader closer together than the board sent them (a bus that delivers what
// waited behind a slow moment at once). A counter larger than the input could turn even
// since 0 fits neither and counts nothing; counting goes on from it. So a board that stays
// silent while its wheel turns on (its datagrams lost) has its advance counted when it speaks
// again (as far as 16 bits tell it), and a restart goes undetected only where the counter
// stood within what the input turns in that time of the top of its range, where the wrap
// it passes as adds no more than that.
class PulseAdvance
{
public:
    static constexpr uint32_t cCounterRange = 65536;
    // The speed (in the input's units: knots) a pulse input's estimate is capped at, and the
    // fastest it is taken to turn.
    static constexpr double cSpeedLimit = 100.0;
    static constexpr int64_t cMarginMs = 1000;

    enum class Kind
    {
        eAdvance,   // the counter's advance, a wrap or none
        eRestart,   // the board counted from 0 again: the pulses since
        eNoCount,   // more than the input could turn either way: nothing counted
    };
    struct Step
    {
        uint32_t pulses;
        Kind kind;
    };

    // The most pulses an input of pulsesPerUnit pulses per second per unit turns in
    // elapsedMs (none below 0) and the margin at cSpeedLimit units. An input without a
    // known rate (pulsesPerUnit not above 0) is not bounded: every advance is the counter's.
    static int64_t MostPulses(int64_t elapsedMs, double pulsesPerUnit);

    // The step from the counter lastCounter to counter (of each, the low 16 bits count), the
    // readings arriving elapsedMs apart.
    static Step Of(uint32_t lastCounter, uint32_t counter, int64_t elapsedMs, double pulsesPerUnit);
};
