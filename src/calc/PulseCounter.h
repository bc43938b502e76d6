#pragma once

#include "core/EventLogger.h"
#include "core/PulseAdvance.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>

// The most recent readings of a pulse input (a paddle-wheel log, a cup anemometer) and
// the rate they give. The board sends, with every reading, the time of its newest pulse
// (milliseconds since midnight on the board's own clock) and a free-running 16-bit pulse
// counter. The counter keeps the readings in a fixed ring of 4096 and estimates, over a
// window ending now, the pulse rate and the speed it stands for; slow inputs compare the
// spacing of their last pulses with the time since, and the last value is held for a
// short, self-adjusting time after the pulses stop.
//
// A board that falls silent (its datagrams lost) while its wheel turns on counts on: the
// first reading after the silence carries every pulse since the reading before it. Those
// pulses fell over the whole silence, not at the newest pulse time, so a reading that
// arrives more than cSilenceMs after the one before (by the processor's steady clock,
// whatever the pulse time says), or whose pulses (more than one) the board turned over more
// than that (the time its step was judged over: one that reached the processor together with
// the one before it, after a stall on the way), is marked as following a silence. While such a
// reading is the oldest inside the window and the reading before it lies outside, the span
// of the estimate starts at that earlier reading's newest pulse, counted as the span's first
// pulse: the rate is the counter's advance over the time it covers, never a burst of all of
// it at the end of the silence. Ordinary readings are estimated as they always were. A
// wheel that stops while its board goes on reporting sends readings that add nothing and
// repeat its last pulse time: the board's clock is measured only from readings that bring
// a new pulse time, so its pulses age out of the window and it reads 0. The wind's cup
// anemometer gets the same. While no reading has arrived for longer than
// cSilenceMs the estimate is the last one made before (with its frequency): the readings in
// the window only age, and what they would give as the window leaves them (a rate over a
// shrinking span, then a few pulses over the whole window) is no speed of the wheel. How long
// a silent input is taken at its last value is for the owner to judge (ReadingArrivedWithin):
// a board that sends nothing has no speed, which is not the 0.0 of a wheel that stopped.
//
// What a reading adds is the counter's advance as PulseAdvance gives it, judged over the time
// the board measured between the readings' newest pulses (PulseAdvance::ElapsedMs; the time
// between their arrival by the steady clock where the reading brings no new pulse time, or
// the board's time is longer than their arrival allows, or runs back). The arrival allows as
// much more as the reading before came late (PulseAdvance::LateMs): after a stall of the
// reader, the readings queued for it arrive at once, and the first after them carries the
// board's time across those lost. A rise the input turns in that time (at its plausible speed
// over the board's usual interval, the shorter of its last two steps, and at its fastest over
// the rest) is counted, a larger one is not; a fall is judged at the input's pulses per unit
// and its plausible speed (PlausibleSpeed: the last estimate, made before a silence, once one
// was made from a second of readings, and the speed the owner gives beside it): a wrap of the
// counter is its advance, a board that restarted counts the pulses since 0. The pulses of a
// reading counted as a restart or as nothing fell over a time nobody measured (the board's
// clock may have restarted with it), and those before it are of another count: the estimate
// reaches back no further than that reading (its newest pulse, where it counted one, opens the
// span), and until the readings after it have come for a second (cEstimateSpanMs) the input's
// speed is unknown (NaN), never a number made from part of its window. The same holds after a
// reading whose board's clock jumped (PulseAdvance::ClockJumped: restarted, ran back or jumped
// on), whose advance is counted: the board's times before it are not to be compared with those
// after. A reading right after one counted as a restart or as nothing whose counter rose from
// the reading counted before that one, as far as the input plausibly turned since (the speed
// that one was judged at), the board's clock running on from it, counts that rise: the one
// between was a counter read wrong once (0, or 30,000 out), and no pulse of the run is lost; the
// estimate reaches back no further than it. A restart's pulses since 0 are added with the next
// reading counted as an advance (a restart's run, no measured one), and none of them where that
// reading counts on from the one before the restart: that was a counter read wrong. A reading
// overtaken on its way by a newer one (PulseAdvance::Overtaken) counts nothing and changes
// nothing: the ring, the counter and the board's clock stay as the newest reading left them;
// it only tells that the input is not silent (ReadingArrivedWithin). But the next reading
// overtaken too, and newer than it, is a board's clock that restarted (a board that restarted
// again within seconds, its clock counting from its boot): judged as a step from the newest
// taken over the time since it arrived, a restart with its line. While the newest reading is
// one overtaken that came after a silence (it may be the first of such a run), the speed is
// unknown: never the estimate made before the silence.
//
// Readings come in on one thread and estimates are made on another: every operation
// takes the counter's own mutex. The clock type gives the processor's time of day.
template <typename Clock>
class PulseCounter
{
public:
    static constexpr int cRingSize = 4096;
    static constexpr uint32_t cUnwritten = 0x7FFFFFFF;
    static constexpr int32_t cMillisecondsPerDay = 86400000;
    static constexpr double cSpeedLimit = PulseAdvance::cSpeedLimit;
    // A reading that arrives longer than this after the one before follows a silence (the
    // boards send several readings a second).
    static constexpr int64_t cSilenceMs = 500;

    // The input whose pulses a counter takes: a speed board's paddle wheel (the log) or a
    // wind board's cups, and its number among the inputs of its kind (the boat speed's or the
    // wind's). The kind names the input in the counter's log lines, each of which has a
    // rate-limit id per input (a power glitch may restart every board at once): up to
    // cInputsPerKind of each kind, a number beyond sharing the last one's.
    static constexpr int cLogInput = 0;
    static constexpr int cWindInput = 1;
    static constexpr int cInputsPerKind = 16;
    static constexpr int cInputs = 32;  // cInputsPerKind of each kind
    static constexpr int cRestartLogId = 0xB940;    // and the next cInputs - 1
    static constexpr int cNoCountLogId = 0xB960;    // and the next cInputs - 1
    static constexpr int cRefusedRiseLogId = 0xB980;  // and the next cInputs - 1

    explicit PulseCounter(int input = cLogInput, int number = 0)
        : m_input(input == cWindInput ? cWindInput : cLogInput),
          m_logSlot(m_input * cInputsPerKind + std::clamp(number, 0, cInputsPerKind - 1))
    {
        m_samples.fill(PulseSample{cUnwritten, 0, false, false, false});
    }
    virtual ~PulseCounter() = default;

    PulseCounter(const PulseCounter&) = delete;
    PulseCounter& operator=(const PulseCounter&) = delete;

    // Records one reading of an input of pulsesPerUnit pulses per second per unit of speed;
    // returns the pulses it adds. The first reading counts one pulse; then the counter's
    // advance (65534 then 1 adds 3) as PulseAdvance judges it at PlausibleSpeed(otherSpeed):
    // a board that restarted adds the pulses since 0 with the next reading counted as an
    // advance (none where that one shows it a counter read wrong), a counter the input could
    // not have turned to adds nothing (each logged, rate-limited per input: a few lines a
    // minute, so a second restart soon after the first has its own), a reading overtaken by
    // the newest adds nothing and changes nothing. otherSpeed is another measure of the
    // input's speed in its units (a paddle wheel's: the GNSS speed over ground), NaN for none.
    // judged, when given, receives the verdict of what the reading adds (first: the input's
    // first reading, which has no count to measure from), for every other reader of the same
    // reading to take: a reading that adds a restart's pulses held from the reading before is a
    // restart's run.
    struct Judged
    {
        PulseAdvance::Step step;
        bool first;
    };
    uint16_t AddPulseSample(uint32_t pulseTime, uint32_t counter, double pulsesPerUnit, double otherSpeed,
                            Judged* judged = nullptr);

    // The speed over the window (milliseconds, 1000 when 0) ending now, for pulsesPerUnit
    // pulses per second per unit of speed, at most 100; frequency receives the pulse rate
    // (pulses per second) of the estimate before that limit. While the input is silent the
    // last estimate and its frequency. Within a second of readings after one counted as a
    // restart or as nothing, or while the newest reading is one overtaken that came after a
    // silence, NaN for both: the speed is unknown.
    double CalculateSpeed(int32_t window, double pulsesPerUnit, double& frequency);

    // Milliseconds between the two newest readings; 0 when either time is 0.
    int64_t GetLastPulseInterval() const;

    // True when a reading (one overtaken included) arrived no longer than maxAgeMs ago by the
    // steady clock (TimeUtility::SteadyMilliseconds); false before the first reading.
    bool ReadingArrivedWithin(int64_t maxAgeMs) const;

    // When the newest reading taken (not one overtaken on its way, which brings nothing newer
    // to measure the input by) arrived, by the steady clock; false before the first reading.
    bool LastReadingTaken(int64_t& steadyMs) const;

protected:
    struct PulseSample
    {
        uint32_t pulseTime;
        uint16_t pulseCount;
        // Arrived more than cSilenceMs after the reading before it, or carries more than one
        // pulse the board turned over more than that.
        bool afterSilence;
        // Counted as a restart or as nothing, or the board's clock jumped before it, or it
        // counted on from the reading before one read wrong: the estimate reaches back no
        // further; and whether its newest pulse, one the counter counted, opens the span.
        bool bounds;
        bool opensSpan;
    };

    static int32_t ModDay(int64_t difference)
    {
        return static_cast<int32_t>(((difference % cMillisecondsPerDay) + cMillisecondsPerDay) % cMillisecondsPerDay);
    }
    static int PreviousIndex(int index) { return index == 0 ? cRingSize - 1 : index - 1; }
    int64_t LastPulseIntervalLocked() const;
    // The board's usual interval between readings (milliseconds): the shorter of the times its
    // last two steps were judged over; 0 (none) until two were.
    int64_t PaceLocked() const { return std::min(m_lastStepMs, m_stepBeforeMs); }
    // The input's own speed as its last estimate gives it, NaN until an estimate was made from
    // at least cEstimateSpanMs of readings, since the first or since the newest that was not
    // counted as an advance: before that (a start while the wheel or the cups already turn
    // fast) the 0 the estimate starts at says nothing of the input's speed.
    double OwnSpeedLocked() const { return m_estimateKnown ? m_lastSpeed : std::numeric_limits<double>::quiet_NaN(); }

    Clock m_clock;
    const int m_input;
    // The input's place among the rate-limit ids of each log line.
    const int m_logSlot;
    mutable std::mutex m_mutex;
    std::array<PulseSample, cRingSize> m_samples;
    double m_lastSpeed = 0.0;
    // The frequency of the last estimate.
    double m_lastFrequency = 0.0;
    uint32_t m_lastPulseTime = 0;
    int32_t m_timeoutMs = 1000;
    int32_t m_writeIndex = 0;
    uint32_t m_lastCounter = 0;
    bool m_started = false;
    int32_t m_clockOffsetMs = 0;
    // The steady clock's time the newest reading taken arrived, and the first; and the newest
    // that brought a new pulse time, and how late that one came (PulseAdvance::LateMs).
    int64_t m_lastArrivalSteadyMs = 0;
    int64_t m_lastPulseArrivalSteadyMs = 0;
    int64_t m_lateMs = 0;
    // The newest reading heard, one overtaken included: the input is not silent.
    int64_t m_lastHeardSteadyMs = 0;
    // The times the last two steps were judged over.
    int64_t m_lastStepMs = 0;
    int64_t m_stepBeforeMs = 0;
    // The newest reading taken as overtaken since the newest reading taken (its newest pulse
    // time and counter): the next one older than the newest taken and newer than it is a
    // restarted clock's. And whether it arrived after a silence: the speed is unknown until the
    // next reading tells which it is.
    bool m_overtakenHeld = false;
    uint32_t m_overtakenPulseTime = 0;
    uint32_t m_overtakenCounter = 0;
    bool m_overtakenAfterSilence = false;
    // The pulses since 0 of readings counted as restarts since the newest counted as an
    // advance: they go with the next one, unless it counts on from before them.
    uint32_t m_heldRestartPulses = 0;
    // The newest reading counted as an advance (or the first): its counter, newest pulse time
    // and arrival; and whether the newest reading was counted as a restart or as nothing.
    uint32_t m_countedCounter = 0;
    uint32_t m_countedPulseTime = 0;
    int64_t m_countedArrivalSteadyMs = 0;
    int64_t m_countedLateMs = 0;
    bool m_afterNoAdvance = false;
    // The plausible speed the first reading after it not counted as an advance was judged at.
    double m_noAdvancePlausible = PulseAdvance::cSpeedLimit;
    int64_t m_firstArrivalSteadyMs = 0;
    // An estimate was made from cEstimateSpanMs of readings or more.
    bool m_estimateKnown = false;
    // The newest reading counted as a restart or as nothing arrived less than cEstimateSpanMs
    // of readings ago: the speed is unknown.
    bool m_speedUnknown = false;
    // Lines a minute of each of the restart's, the no-count's and the refused rise's log lines,
    // per input.
    static constexpr uint32_t cBoardEventLines = 5;
    static constexpr int64_t cEstimateSpanMs = 1000;
};

template <typename Clock>
uint16_t PulseCounter<Clock>::AddPulseSample(uint32_t pulseTime, uint32_t counter, double pulsesPerUnit,
                                             double otherSpeed, Judged* judged)
{
    const uint32_t low = counter & 0xFFFF;
    uint32_t previous = 0;
    int64_t sinceLast = 0;
    int64_t elapsed = 0;
    bool first = false;
    double plausible = PulseAdvance::cSpeedLimit;
    PulseAdvance::Step step{1, PulseAdvance::Kind::eAdvance};
    // What the reading adds to the logs and the history: its own step, and a restart's pulses
    // held from the reading before.
    PulseAdvance::Step added{1, PulseAdvance::Kind::eAdvance};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = !m_started;
        const int64_t arrival = TimeUtility::SteadyMilliseconds();
        // A reading older than the newest taken, newer than one before it that was older too:
        // no reading held back on its way but a board's clock that restarted (counting from
        // its boot again): judged from the newest taken over the time since it arrived.
        bool clockRestarted = false;
        if (!first && PulseAdvance::Overtaken(m_lastPulseTime, pulseTime, m_lastCounter, low, pulsesPerUnit))
        {
            // The input is not silent, whatever the reading brings.
            m_lastHeardSteadyMs = arrival;
            clockRestarted = m_overtakenHeld &&
                             PulseAdvance::Overtaken(pulseTime, m_overtakenPulseTime, low, m_overtakenCounter,
                                                     pulsesPerUnit);
            if (!clockRestarted)
            {
                // Its pulses are counted already: nothing of the newest reading's is changed. One
                // after a silence may be the first of a restarted clock's: the speed is unknown
                // until the next reading tells, never the estimate from before it.
                m_overtakenHeld = true;
                m_overtakenPulseTime = pulseTime;
                m_overtakenCounter = low;
                m_overtakenAfterSilence = arrival - m_lastArrivalSteadyMs > cSilenceMs;
                if (judged != nullptr)
                    *judged = Judged{PulseAdvance::Step{0, PulseAdvance::Kind::eOvertaken}, false};
                return 0;
            }
        }
        m_overtakenHeld = false;
        m_overtakenAfterSilence = false;
        sinceLast = arrival - m_lastArrivalSteadyMs;
        m_lastArrivalSteadyMs = arrival;
        m_lastHeardSteadyMs = arrival;
        plausible = PulseAdvance::PlausibleSpeed(OwnSpeedLocked(), otherSpeed);
        // The board's time may pass the arrival by as much as the reading before came late (a
        // stall of the reader, its readings queued and those after lost).
        const int64_t sincePulseArrived = arrival - m_lastPulseArrivalSteadyMs + m_lateMs;
        elapsed = clockRestarted ? std::max<int64_t>(sinceLast, 0) + m_lateMs
                                 : PulseAdvance::ElapsedMs(m_lastPulseTime, pulseTime, sinceLast + m_lateMs);
        // The board's times before a jump of its clock are not to be compared with those after.
        const bool clockJumped =
            !first && (clockRestarted || PulseAdvance::ClockJumped(m_lastPulseTime, pulseTime, sincePulseArrived));
        if (!first)
            step = PulseAdvance::Of(m_lastCounter, low, elapsed, pulsesPerUnit, plausible, PaceLocked());
        const int64_t ownElapsed = elapsed;
        // Right after a reading counted as a restart or as nothing, one whose counter rose from
        // the reading counted before it, as the input plausibly turned since (the speed a fall
        // is judged at, that reading's), while the board's clock ran on from it, shows that one
        // read wrong (a counter read 0, or 30,000 out, once): counting goes on from the reading
        // counted, and nothing of the run is lost. A bit that flipped and stays rises by more.
        // Its pulses fell before the one read wrong: the estimate reaches back no further than
        // its newest pulse.
        bool fromCounted = false;
        if (!first && m_afterNoAdvance && low >= m_countedCounter)
        {
            const int64_t sinceCountedArrived = arrival - m_countedArrivalSteadyMs + m_countedLateMs;
            const int64_t sinceCounted =
                PulseAdvance::ElapsedMs(m_countedPulseTime, pulseTime, sinceCountedArrived);
            const PulseAdvance::Step rise = PulseAdvance::Of(m_countedCounter, low, sinceCounted, pulsesPerUnit,
                                                             m_noAdvancePlausible, sinceCounted);
            if (rise.kind == PulseAdvance::Kind::eAdvance &&
                !PulseAdvance::ClockJumped(m_countedPulseTime, pulseTime, sinceCountedArrived))
            {
                step = rise;
                elapsed = sinceCounted;
                fromCounted = true;
            }
        }
        // The speed the first reading not counted as an advance was judged at, made from the
        // readings before it.
        if (!first && step.kind != PulseAdvance::Kind::eAdvance && !m_afterNoAdvance)
            m_noAdvancePlausible = plausible;
        m_afterNoAdvance = !first && step.kind != PulseAdvance::Kind::eAdvance;
        // The pulses since 0 of a reading counted as a restart go to the logs and the history
        // with the next reading counted as an advance, unless that one counts on from the
        // reading counted before the restart: then the restart was a counter read wrong, and
        // none of them is counted.
        added = step;
        if (!first && step.kind == PulseAdvance::Kind::eAdvance)
        {
            if (!fromCounted && m_heldRestartPulses > 0)
                added = PulseAdvance::Step{step.pulses + m_heldRestartPulses, PulseAdvance::Kind::eRestart};
            m_heldRestartPulses = 0;
        }
        else if (step.kind == PulseAdvance::Kind::eRestart)
        {
            // At most a counter's range: a board that reads as restarting again and again,
            // with no advance between, has no more run to give.
            m_heldRestartPulses = std::min(m_heldRestartPulses + step.pulses, PulseAdvance::cCounterRange - 1);
            added.pulses = 0;
        }
        if (first)
            m_heldRestartPulses = 0;
        if (!m_afterNoAdvance)
        {
            m_countedCounter = low;
            m_countedPulseTime = pulseTime;
            m_countedArrivalSteadyMs = arrival;
        }
        const auto count = static_cast<uint16_t>(step.pulses);
        // A reading's single pulse fell at its pulse time; more fell before it, since the
        // reading before: over the silence, or over the time the board measured.
        const bool afterSilence = m_started && (sinceLast > cSilenceMs || (elapsed > cSilenceMs && count > 1));
        // After a restart or a counter no input turns to, the estimate (of the readings before)
        // is no speed to judge the next advances at until a second of readings made a new one:
        // a gale that rose at still cups, or a wheel started fast, is counted again at once.
        // After a jump of the board's clock, the readings before it are of another clock.
        const bool bounds = !first && (step.kind != PulseAdvance::Kind::eAdvance || clockJumped || fromCounted);
        if (first || bounds)
        {
            m_firstArrivalSteadyMs = arrival;
            m_estimateKnown = false;
        }
        if (bounds)
        {
            // Nor is the speed before it held once the speed is known again.
            m_speedUnknown = true;
            m_lastSpeed = 0.0;
            m_lastFrequency = 0.0;
        }
        // The board's usual interval: the shorter of the times its last two steps were judged
        // over.
        if (!first)
        {
            m_stepBeforeMs = m_lastStepMs;
            m_lastStepMs = ownElapsed;
        }
        m_started = true;
        previous = m_lastCounter;
        m_lastCounter = low;
        // The board's clock is measured by a reading that brings a new pulse time: one that
        // repeats the last (a wheel that stopped, its board reporting on) tells nothing of
        // the board's present time, and would hold the board's time at its last pulse.
        if (first || pulseTime != m_lastPulseTime)
        {
            m_lateMs = first || clockJumped ? 0
                                            : PulseAdvance::LateMs(m_lateMs, m_lastPulseTime, pulseTime,
                                                                   arrival - m_lastPulseArrivalSteadyMs);
            m_clockOffsetMs = ModDay(static_cast<int64_t>(m_clock.CurrentMillisecondsSinceMidnight()) - pulseTime);
            m_lastPulseArrivalSteadyMs = arrival;
        }
        if (!m_afterNoAdvance)
            m_countedLateMs = m_lateMs;
        // A restart's newest pulse is one its count counted only where it counted any.
        const bool opensSpan = bounds && (step.kind == PulseAdvance::Kind::eNoCount || count > 0);
        m_samples.at(static_cast<size_t>(m_writeIndex)) =
            PulseSample{pulseTime, count, afterSilence, bounds, opensSpan};
        m_lastPulseTime = pulseTime;
        m_writeIndex = (m_writeIndex + 1) % cRingSize;
    }
    if (judged != nullptr)
        *judged = Judged{added, first};
    const char* const input = m_input == cWindInput ? "Wind" : "Log";
    if (step.kind == PulseAdvance::Kind::eRestart)
        EventLogger::ErrorRateLimitLines(cRestartLogId + m_logSlot, cBoardEventLines,
                                         "%s pulse counter went from %u to %u in %lld ms, more than the input can "
                                         "turn at %.1f kn: counted as a restart, %u pulses since 0",
                                         input, previous, low, static_cast<long long>(elapsed), plausible, low);
    else if (step.kind == PulseAdvance::Kind::eNoCount && low > previous)
        EventLogger::ErrorRateLimitLines(cRefusedRiseLogId + m_logSlot, cBoardEventLines,
                                         "%s pulse counter rose from %u to %u in %lld ms, more than the input can "
                                         "turn at %.1f kn: nothing counted",
                                         input, previous, low, static_cast<long long>(elapsed), cSpeedLimit);
    else if (step.kind == PulseAdvance::Kind::eNoCount)
        EventLogger::ErrorRateLimitLines(cNoCountLogId + m_logSlot, cBoardEventLines,
                                         "%s pulse counter went from %u to %u in %lld ms, more than the input can "
                                         "turn at %.1f kn even from 0: nothing counted",
                                         input, previous, low, static_cast<long long>(elapsed), plausible);
    return static_cast<uint16_t>(std::min<uint32_t>(added.pulses, 0xFFFF));
}

template <typename Clock>
int64_t PulseCounter<Clock>::LastPulseIntervalLocked() const
{
    const int newest = PreviousIndex(m_writeIndex);
    const int before = PreviousIndex(newest);
    const uint32_t newestTime = m_samples.at(static_cast<size_t>(newest)).pulseTime;
    const uint32_t beforeTime = m_samples.at(static_cast<size_t>(before)).pulseTime;
    if (newestTime == 0 || beforeTime == 0)
        return 0;
    return static_cast<int64_t>(static_cast<int32_t>(newestTime - beforeTime));
}

template <typename Clock>
int64_t PulseCounter<Clock>::GetLastPulseInterval() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return LastPulseIntervalLocked();
}

template <typename Clock>
bool PulseCounter<Clock>::ReadingArrivedWithin(int64_t maxAgeMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started && TimeUtility::SteadyMilliseconds() - m_lastHeardSteadyMs <= maxAgeMs;
}

template <typename Clock>
bool PulseCounter<Clock>::LastReadingTaken(int64_t& steadyMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    steadyMs = m_lastArrivalSteadyMs;
    return m_started;
}

template <typename Clock>
double PulseCounter<Clock>::CalculateSpeed(int32_t window, double pulsesPerUnit, double& frequency)
{
    int64_t pulses = 0;
    int32_t span = 0;
    int32_t age = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_overtakenAfterSilence ||
            (m_speedUnknown && m_lastArrivalSteadyMs - m_firstArrivalSteadyMs < cEstimateSpanMs))
        {
            frequency = std::numeric_limits<double>::quiet_NaN();
            return frequency;
        }
        m_speedUnknown = false;
        if (m_started && TimeUtility::SteadyMilliseconds() - m_lastArrivalSteadyMs > cSilenceMs)
        {
            frequency = m_lastFrequency;
            return m_lastSpeed;
        }
        const int32_t boardNow = ModDay(static_cast<int64_t>(m_clock.CurrentMillisecondsSinceMidnight()) -
                                        m_clockOffsetMs);
        const int32_t scanWindow = window == 0 ? 1000 : window;
        const int newest = PreviousIndex(m_writeIndex);
        const uint32_t newestTime = m_samples.at(static_cast<size_t>(newest)).pulseTime;
        if (newestTime != cUnwritten && ModDay(static_cast<int64_t>(boardNow) - newestTime) < scanWindow)
        {
            const PulseSample* oldest = &m_samples.at(static_cast<size_t>(newest));
            pulses = oldest->bounds ? (oldest->opensSpan ? 1 : 0) : oldest->pulseCount;
            uint32_t oldestTime = newestTime;
            // Every other entry of the ring, newest first, while inside the window and after
            // the newest reading counted as a restart or as nothing.
            for (int index = PreviousIndex(newest); index != newest && !oldest->bounds; index = PreviousIndex(index))
            {
                const PulseSample& sample = m_samples.at(static_cast<size_t>(index));
                if (sample.pulseTime == cUnwritten)
                    break;
                if (ModDay(static_cast<int64_t>(boardNow) - sample.pulseTime) >= scanWindow)
                {
                    // The oldest reading inside follows a silence: its pulses fell since
                    // this one's newest pulse, which opens the span.
                    if (oldest->afterSilence && oldest->pulseCount > 0)
                    {
                        ++pulses;
                        oldestTime = sample.pulseTime;
                    }
                    break;
                }
                if (sample.bounds)
                {
                    // Its pulses fell over a time nobody measured: its newest pulse opens the span.
                    if (sample.opensSpan)
                    {
                        ++pulses;
                        oldestTime = sample.pulseTime;
                    }
                    break;
                }
                pulses += sample.pulseCount;
                oldestTime = sample.pulseTime;
                oldest = &sample;
            }
            span = ModDay(static_cast<int64_t>(newestTime) - oldestTime);
            age = ModDay(static_cast<int64_t>(boardNow) - oldestTime);
        }
    }

    const int64_t intervals = pulses > 0 ? pulses - 1 : 0;
    auto seconds = [](int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; };
    auto rate = [&](int64_t count, int64_t milliseconds) {
        return milliseconds > 0 ? (static_cast<double>(count) / seconds(milliseconds)) / pulsesPerUnit : 0.0;
    };

    double speed = 0.0;
    if (pulses >= 11)
    {
        speed = rate(intervals, span);
    }
    else if (pulses >= 2)
    {
        // The window rate A, unless A x N / (N + 1) exceeds the rate up to now R; the
        // comparison is made in whole numbers (intervals x age > span x (N + 1)), so that
        // a tie is a tie and keeps A.
        const double windowRate = rate(intervals, span);
        const double rateUpToNow = rate(pulses, age);
        bool pauseCounts = false;
        if (span > 0)
            pauseCounts = age > 0 ? intervals * age > static_cast<int64_t>(span) * (pulses + 1) : intervals > 0;
        speed = pauseCounts ? rateUpToNow : windowRate;
    }
    else if (pulses == 1)
    {
        const int64_t interval = GetLastPulseInterval();
        if (interval > 0)
        {
            const double single = rate(1, interval);
            const double onePerWindow = rate(1, window);
            speed = single * 0.5 > onePerWindow ? onePerWindow : single;
        }
    }
    else
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t boardNow = static_cast<int64_t>(m_clock.CurrentMillisecondsSinceMidnight()) - m_clockOffsetMs;
        if (ModDay(boardNow - m_lastPulseTime) <= m_timeoutMs)
            speed = m_lastSpeed;
    }

    frequency = pulsesPerUnit * speed;
    if (speed > cSpeedLimit)
        speed = cSpeedLimit;

    std::lock_guard<std::mutex> lock(m_mutex);
    if (pulses != 0)
    {
        const int64_t hold = 2 * LastPulseIntervalLocked();
        m_timeoutMs = static_cast<int32_t>(hold < 50 ? 50 : (hold > 10000 ? 10000 : hold));
    }
    m_lastSpeed = speed;
    m_lastFrequency = frequency;
    if (m_started && m_lastArrivalSteadyMs - m_firstArrivalSteadyMs >= cEstimateSpanMs)
        m_estimateKnown = true;
    return speed;
}
