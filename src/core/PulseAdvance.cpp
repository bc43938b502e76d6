/*
 * Bounds what a pulse input could have turned between two readings of its 16-bit counter, and from
 * that decides how many pulses the newer reading adds. No function keeps state, so the last
 * counter, pulse time and lateness all come in as arguments. Of takes the time that ElapsedMs
 * picks and tests the counter's change against MostRise or MostPulses. LateMs, ClockJumped and
 * Overtaken compare the board's times, taken forward across midnight, with arrival times or the
 * counter.
 */
#include "core/PulseAdvance.h"

#include <algorithm>
#include <cmath>
#include <limits>

double PulseAdvance::PlausibleSpeed(double speedBefore, double otherSpeed)
{
    // -1 means no usable speed was found, which keeps a true 0 apart: at rest gives 0 * 1.5 + 3 =
    // 3 units, no speed gives 100.
    double fastest = -1.0;
    for (double speed : {speedBefore, otherSpeed})
        if (std::isfinite(speed) && speed >= 0.0)
            fastest = std::max(fastest, speed);
    if (fastest < 0.0)
        return cSpeedLimit;
    return std::min(fastest * cSpeedUpFactor + cSpeedUpMargin, cSpeedLimit);
}

int64_t PulseAdvance::MostPulses(int64_t elapsedMs, double pulsesPerUnit, double plausibleSpeed)
{
    // Negated so that NaN lands here too.
    if (!(pulsesPerUnit > 0.0) || !std::isfinite(pulsesPerUnit))
        return std::numeric_limits<int64_t>::max();
    const double speed = std::isfinite(plausibleSpeed) ? std::clamp(plausibleSpeed, 0.0, cSpeedLimit) : cSpeedLimit;
    // Unit-milliseconds: the plausible run over the time between the readings, and the bunch's.
    const double run = speed * static_cast<double>(std::max<int64_t>(elapsedMs, 0)) +
                       cSpeedLimit * static_cast<double>(cBunchMs);
    // At 5 pulses per unit, speed 10 and 1000 ms, run is 10 * 1000 + 100 * 200 = 30,000, so 150
    // pulses.
    const double most = std::floor(pulsesPerUnit * run / 1000.0);
    // More than the counter's range is no bound on its advance.
    return most >= static_cast<double>(cCounterRange) ? static_cast<int64_t>(cCounterRange) : static_cast<int64_t>(most);
}

int64_t PulseAdvance::MostRise(int64_t elapsedMs, int64_t paceMs, double pulsesPerUnit, double plausibleSpeed)
{
    const int64_t elapsed = std::max<int64_t>(elapsedMs, 0);
    const int64_t paced = std::clamp<int64_t>(paceMs, 0, elapsed);
    if (paced == elapsed)
        return MostPulses(elapsed, pulsesPerUnit, plausibleSpeed);
    // The unread time at the cap: its pulses beside the plausible run's over the pace.
    const int64_t unread = MostPulses(elapsed - paced, pulsesPerUnit, cSpeedLimit) -
                           MostPulses(0, pulsesPerUnit, cSpeedLimit);
    // Each MostPulses includes the bunch, hence the one subtracted from unread. Without a known
    // rate unread is max - max = 0, so the sum cannot overflow before the cap.
    return std::min<int64_t>(MostPulses(paced, pulsesPerUnit, plausibleSpeed) + unread, cCounterRange);
}

namespace
{
// From one time of the board's day to another, forward across midnight (milliseconds).
int64_t BoardForwardMs(uint32_t from, uint32_t to)
{
    const int64_t day = PulseAdvance::cBoardDayMs;
    // The remainder of a negative difference is negative in C++, so a day is added: 86,399,900 to
    // 100 gives 200.
    return ((static_cast<int64_t>(to) - static_cast<int64_t>(from)) % day + day) % day;
}
} // namespace

int64_t PulseAdvance::ElapsedMs(uint32_t lastPulseTime, uint32_t pulseTime, int64_t arrivalGapMs)
{
    const int64_t arrived = std::max<int64_t>(arrivalGapMs, 0);
    if (pulseTime == lastPulseTime || pulseTime >= cBoardDayMs || lastPulseTime >= cBoardDayMs)
        return arrived;
    const int64_t measured = BoardForwardMs(lastPulseTime, pulseTime);
    // A clock that ran back 100 ms measures 86,399,900 ms here, so the same bound catches it after
    // any ordinary gap.
    return measured <= arrived + cHeldBackMs ? measured : arrived;
}

int64_t PulseAdvance::LateMs(int64_t lateBeforeMs, uint32_t lastPulseTime, uint32_t pulseTime,
                             int64_t sinceLastPulseArrivedMs)
{
    if (pulseTime == lastPulseTime || pulseTime >= cBoardDayMs || lastPulseTime >= cBoardDayMs)
        return std::max<int64_t>(lateBeforeMs, 0);
    const int64_t before = std::max<int64_t>(lateBeforeMs, 0);
    if (ClockJumped(lastPulseTime, pulseTime, sinceLastPulseArrivedMs + before))
        return 0;
    const int64_t later = sinceLastPulseArrivedMs - BoardForwardMs(lastPulseTime, pulseTime);
    // Arriving 3000 ms after a reading only 1000 ms older adds 2000; if the next then comes 100 ms
    // later with 1000 ms of board time, 900 is taken back.
    if (later > cLateStepMs)
        return before + later;
    return later < 0 ? std::max<int64_t>(before + later, 0) : before;
}

bool PulseAdvance::ClockJumped(uint32_t lastPulseTime, uint32_t pulseTime, int64_t sinceLastPulseArrivedMs)
{
    if (pulseTime == lastPulseTime || pulseTime >= cBoardDayMs || lastPulseTime >= cBoardDayMs)
        return false;
    return BoardForwardMs(lastPulseTime, pulseTime) > std::max<int64_t>(sinceLastPulseArrivedMs, 0) + cHeldBackMs;
}

bool PulseAdvance::Overtaken(uint32_t lastPulseTime, uint32_t pulseTime, uint32_t lastCounter, uint32_t counter,
                             double pulsesPerUnit)
{
    if (pulseTime == lastPulseTime || pulseTime >= cBoardDayMs || lastPulseTime >= cBoardDayMs)
        return false;
    const int64_t older = BoardForwardMs(pulseTime, lastPulseTime);
    if (older > cHeldBackMs)
        return false;
    // Unsigned subtraction and the mask carry this across the top: last 4, counter 65,530 is 10
    // behind.
    const uint32_t behind = (lastCounter - counter) & (cCounterRange - 1);
    return behind <= MostPulses(older, pulsesPerUnit, cSpeedLimit);
}

PulseAdvance::Step PulseAdvance::Of(uint32_t lastCounter, uint32_t counter, int64_t elapsedMs, double pulsesPerUnit,
                                    double plausibleSpeed, int64_t paceMs)
{
    const uint32_t low = counter & (cCounterRange - 1);
    const uint32_t lastLow = lastCounter & (cCounterRange - 1);
    if (low >= lastLow)
    {
        const uint32_t rise = low - lastLow;
        return rise <= MostRise(elapsedMs, paceMs, pulsesPerUnit, plausibleSpeed) ? Step{rise, Kind::eAdvance}
                                                                                 : Step{0, Kind::eNoCount};
    }
    // After a fall, advance is larger than low by 65,536 - lastLow, so the wrap must be tested
    // first or every wrap would pass as a restart. With most at 150, 40,800 to 66 gives an advance
    // of 24,802, which fails, and then counts 66.
    const uint32_t advance = (counter - lastCounter) & (cCounterRange - 1);
    const int64_t most = MostPulses(elapsedMs, pulsesPerUnit, plausibleSpeed);
    if (advance <= most)
        return Step{advance, Kind::eAdvance};
    if (low <= most)
        return Step{low, Kind::eRestart};
    return Step{0, Kind::eNoCount};
}
