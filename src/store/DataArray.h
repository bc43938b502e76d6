#pragma once

#include "store/DataArrayResult.h"
#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "core/PulseAdvance.h"
#include "store/IDataRecord.h"
#include "store/PositionRecord.h"
#include "store/PulseRecord.h"
#include "core/IThread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace GeographicLib
{
class Geodesic;
}

class BoatSpeedInput;
class DataElement;
class ConfigManager;
class DataStore;

// Three hours (and a minute) of where the boat was by GNSS (position records) and how it moved
// through the water by log and compass (pulse records: dead-reckoning steps). Fixes
// and log pulses arrive on the bus; when the speed input gives no pulses, the history
// thread integrates the calculated boat speed every 200 ms. Records older than that
// are dropped whenever one is added. Records are stamped on the system clock; when the
// clock is set (back or forward), every record kept before is placed on the clock as set
// now by the steady clock (TimeUtility::SteadyMilliseconds), so that a window covers the
// time it says. A suspend of the machine is no step: both clocks count the time asleep,
// and the records stay where they are. Queries may run on any thread.
//
// Locks: the boat-speed component calls SpeedSourceChanged under its own lock, so the
// history asks the boat-speed component nothing while it holds m_recordMutex or
// m_courseMutex; m_courseMutex and m_recordMutex are never held together.
class DataArray : private IDataItemObserver, public IThread
{
public:
    // The longest current window (three hours) plus a minute: the fix from before that
    // window's start is still kept.
    static constexpr int64_t cHistoryLengthMs = 10860000;
    static constexpr int64_t cFixFreshnessMs = 5000;
    static constexpr int64_t cStepGapMs = 5000;
    static constexpr int cCourseAgeMs = 5000;
    // More than a pass of the calculations (200 ms), less than two.
    static constexpr int64_t cCourseBehindMs = 300;
    static constexpr int cThreadPeriodMs = 200;
    static constexpr double cMetresPerSecondPerKnot = 0.51445;
    // A change of the system clock against the steady clock larger than this is a step of
    // the clock that the records are placed anew for; a smaller one (the two clocks read
    // one after the other) leaves them where they are.
    static constexpr int64_t cClockStepMs = 50;

    // Result codes of the queries.
    static constexpr int cResultOk = 0;
    static constexpr int cResultNoHeading = 1;
    static constexpr int cResultNoRecentFix = 2;
    static constexpr int cResultNotCovered = 3;
    static constexpr int cResultStepGap = 4;
    // The rate-limited event line of a stall of the daemon seen (one a stall, however often it
    // is seen again while it settles): "The daemon stalled for 2.1 s: no current until ...".
    static constexpr int cStallLogId = 0xB9A0;

    // boatSpeed may be null while no boat-speed component exists: then no input counts
    // as a paddle wheel and only the calculated boat speed is integrated.
    DataArray(BoatSpeedInput* boatSpeed, ConfigManager& config, DataStore& dataStore,
              MessageQueue<DataItem>* messageQueue);
    ~DataArray() override;

    bool StartThread() override;

    // Adds the run of a paddle wheel's pulses (metres) as a dead-reckoning step along the
    // current course (the processor's course, else its heading, at most cCourseAgeMs old),
    // its run since the newest step. Without a course the run is held and goes with the first
    // run after it, along the course then. It is a catch-up step when it runs longer than
    // cStepGapMs after the course was unknown or the wheel's readings stopped for that long
    // (its board silent, its counter running on). Every step runs along the courses the history
    // thread's ticks noted since the reading before (AddStepLocked), so a turn inside a slow
    // board's step goes where the boat went. A reading later than the wheel's pace by more
    // than cLateReadingMs (its board silent for a moment) ends a hold, tested for turns and
    // speed; one merely late is a step like any other. The log pulses of the current paddle
    // wheel come here.
    // A record is placed no later than now and no earlier than the newest record: one made
    // before a step of the clock and added after it is placed as of when it came.
    void AddPulseDataRecord(long time, double distance);
    // One reading of the current paddle wheel's counter (its board's, as the bus brought it),
    // as the boat speed's pulse ring judged it: the history takes the ring's verdict and
    // pulses, never a judgement of its own. The ring's first reading, and the history's first
    // after a start, a reload or a change-over, has no count to measure from: the time since
    // the newest step is run at the boat speed. The run of a reading counted as a restart or
    // as nothing (none: a restart's pulses since 0 come with the reading after it, as a
    // restart's run, and none of them where that one shows the restart a counter read wrong)
    // is no measured water track; a reading the ring found overtaken on its way by one it took
    // makes no step and changes nothing.
    struct PulseReading
    {
        // The creation time of the reading's bus item (milliseconds since the epoch).
        long time = 0;
        // The low 16 bits of the board's counter.
        int32_t counter = 0;
        PulseAdvance::Step step{0, PulseAdvance::Kind::eAdvance};
        // The ring's first reading of its input.
        bool first = false;
        // The wheel's pulses per second per knot.
        double pulsesPerKnot = 0.0;
    };
    // Called by the boat-speed component on the bus thread, with none of its locks held but the
    // one its SetDataArray takes.
    void AddPulseReading(const PulseReading& reading);
    // Adds a fix (placed as a step is) and makes it the position from which steps are
    // worked out.
    void AddPositionDataRecord(long time, double latitude, double longitude);

    // For the window of windowMs before now: the newest fix (at most 5 s old), the
    // oldest fix inside the window and the steps between them. A window with fewer than two
    // fixes (at different times) gives cResultNoRecentFix: it has no time to divide by; so
    // do the first fixes after a GNSS outage or a suspend longer than the window (no fix in
    // the window's length before them) while they span less than half of it: the few metres
    // between fixes a second or two apart are no current. In steady running any two fixes
    // give one. A window whose water track does not cover its time gives cResultStepGap:
    // while the integrated steps leave a gap longer than cStepGapMs (the integrated boat
    // speed or the course unknown for longer than that), and while the window holds the
    // catch-up step of such an outage (its run stamped when it was made), until the window
    // lies after it. The same holds for a paddle wheel whose readings stop (its board silent),
    // and for any step longer than cStepGapMs of the time awake, whatever saw the gap.
    // The current is worked out only from water track the log measured. In steady running
    // the run since the newest step (a tick's, or since a paddle wheel's last reading) is
    // taken as PendingStep gives it, so the window's newest fix has its whole water track.
    // While the integration is held for a shorter time (the boat speed or the course unknown
    // since the newest step, or a paddle wheel's reading late: RunSinceNewestStepMeasured),
    // that run is not measured, and the window ends at the newest fix the steps reach: a
    // current stays known while that fix is at most 5 s old (with a fix every 5 s or less
    // often, the hold has none) and true whether the boat turns, slows or stops in the hold.
    // The step that ends the hold runs it along the courses steered in it; where the speed
    // before and after the hold differ (SpeedChanged), the course was unknown in it or turned
    // by more than cSteadyCourseDegrees (a tack, a gybe: the speed and the leeway change where
    // no log measured them), its run is no measured water track, and a window that holds that
    // step gives cResultStepGap, as for a catch-up step, until the window lies after it. A
    // step merely late (a late tick or reading, the boat speed and course known at every tick)
    // is no hold. A stall of the daemon (m_stall), which a query that comes first after it sees
    // too, gives cResultStepGap while it settles and while the window holds the records that
    // came with it.
    int GetPositionDeltasOverTime(long windowMs, DataArrayResult& result);
    // The run from the given time (ms since the epoch, on the clock as set now:
    // TimeUtility::PlaceOnClockNow places a time kept on the steady clock) to now. A step
    // whose run began before that time counts by the part of its time after it, so a time
    // inside an outage counts only the outage's run after it. The run since the newest step
    // is taken as PendingStep gives it, along the course now, so the run goes on through a
    // moment's hold and a time after the newest step has its run from then. Unknown while the
    // course or the boat speed
    // it runs on is: cResultNoHeading without a course now, cResultStepGap while the newest
    // step is older than cStepGapMs (the integrated boat speed unknown, or a paddle wheel's
    // board silent, for longer than that); it goes on with the catch-up step when they return.
    int GetDRPositionDeltasOverTime(long sinceTime, DataArrayResult& result);

    // Removes the records older than the given time; returns how many are left.
    std::size_t CleanRecordData(long olderThan);
    void EmptyRecordData();

    // The speed input changed: the new input's counter is counted afresh. The time since the
    // newest step is kept: the next step runs it (the first reading of a paddle wheel at the
    // calculated boat speed), an outage's catch-up step after a hold longer than cStepGapMs.
    void SpeedSourceChanged();
    // Re-reads the settings and renews the subscriptions.
    void ReloadConfigurationData();

    // One step of the history thread: integrates the calculated boat speed when the speed
    // input gives no pulses. The step is stamped with the system-clock time; its length
    // comes from the steady clock (TimeUtility::SteadyMilliseconds), so a step of the
    // system clock adds or removes no distance, and the first step after a suspend runs the
    // time asleep at the boat speed the store holds, whatever its age (the speed from before
    // the sleep until the calculations work out one after it): dead reckoning goes on across
    // the sleep, as a paddle wheel's pulses counted asleep carry it.
    // While the boat speed or the course is unknown no step is made and the time stays: the
    // first step after it runs the whole time at the speed as it came back, so the dead
    // reckoning goes on. A hold of up to cStepGapMs (the store reading a value unknown for a
    // moment, as after a step of the clock) runs along the courses noted at its ticks (the
    // course is known while only the speed is held; one unknown goes as the next one known):
    // true where the boat held its speed and course, no measured water track where the speed
    // changed, the boat turned or the course was unknown (AddStepLocked). A tick that is only
    // late (the thread held up up to cLateReadingMs, the boat speed and course known) is no
    // hold: its step runs the time since the newest step at the speed now; one later still is a
    // hold tested for turns (the speed was known throughout). Every tick looks for a stall of
    // the daemon: the ticks and the bus silent together (m_stall), after which no current is
    // worked out over a window that holds the records that came with it.
    // After a longer one (an outage) it is
    // the outage's catch-up step, along the course as it came back, and no current is worked
    // out over a window that holds it. While a paddle wheel or the GNSS speed is the boat speed
    // nothing is integrated; a paddle wheel's readings stopped for longer than the step gap
    // are noted as such a hold, so its first step after them (or the first integrated one,
    // after a change-over) is the catch-up step.
    void IntegrateBoatSpeed(int64_t timestamp, int64_t steadyNow);

private:
    static constexpr int32_t cNoPulseCount = 2147483647;
    static constexpr int64_t cNoIntegrationTime = INT64_MIN;

    void Update(const DataItem& item) override;
    void UpdateHistory(const DataItem& item);
    void UpdateThread();
    // The processor's course, else its heading, at most cCourseAgeMs old; NaN without one.
    // A course heard more than cCourseBehindMs before the heading is no longer worked out
    // (the calculations need the boat speed for it): the heading plus the leeway last worked
    // out with the course is taken, the course through the water as it was, so a boat speed
    // unknown for a moment leaves the steps and a hold's noted courses where the boat goes.
    // Each as last heard known on the bus, aged by the steady clock since: a course still
    // being calculated stays current across a step of the clock, back or forward, which puts
    // the store's system-clock stamps out of date (and has the calculations publish the
    // course unknown for a pass, which is no course heard), and the time asleep ages it. The
    // store's value stands in for a field the history has not heard known yet.
    double FindCourse();
    // Notes the processor's course or heading as heard now; an unknown one leaves the last
    // known one to age on (one that did not age ages from now). The caller holds m_courseMutex.
    void Hear(eFieldId field, const DataElement& element, int64_t steadyNow);
    // Reads the system and steady clocks and places the records on the system clock as set
    // now; returns the system clock's reading. The caller holds m_recordMutex.
    int64_t PlaceRecords();
    // Whether no step was made in the step gap before now (none at all, or the integration
    // held longer than that): the run since the newest step is unknown. The caller holds
    // m_recordMutex.
    bool HeldPastStepGap(int64_t now) const;
    // Whether the run since the newest step is being measured: nothing was held since it (the
    // boat speed and the course known on every tick, a paddle wheel's run not held for want
    // of a course) and it is no older than the input's pace (Pace) and a tick more for a late
    // thread or reading. The caller holds m_recordMutex.
    bool RunSinceNewestStepMeasured(int64_t now) const;
    // The run since the newest step to now, while it is within the step gap: a step taken at
    // the speed of the newest steps (RecentSpeed) along the courses noted since the newest step
    // and then the given course (the course now), as the step that replaces it will lay it.
    // Nothing without a step in the gap, a speed to take or a course. The next step replaces
    // it with its real run. The caller holds m_recordMutex.
    std::optional<PulseRecord> PendingStep(int64_t now, double course) const;
    // The speed (m/s) of the newest steps of at least cPendingRateMs (a paddle wheel's readings
    // carry whole pulses each) back to an input's first step, the time it is measured over and
    // the course their runs made good (degrees; NaN for no run); false without one. The caller
    // holds m_recordMutex.
    bool RecentSpeed(double& metresPerSecond, int64_t& spanMs, double& course) const;
    static constexpr int64_t cPendingRateMs = 1000;
    // The input's pace: the time its steps usually take (a tick of the history thread, or the
    // time between a paddle wheel's readings), the middle span of its newest cPaceSteps steps
    // (one late or early step moves it not), at least a tick; a tick while none is known (a new
    // input). Every step within the step gap counts, so the pace follows an input that reads
    // more slowly within a few readings; a catch-up step is never taken for it. The caller holds
    // m_recordMutex.
    int64_t Pace() const;
    static constexpr int cPaceSteps = 3;
    // The middle of the newest spans (at most cPaceSteps), at least cThreadPeriodMs; a tick
    // for none. And a span added to them, the oldest dropped beyond cPaceSteps.
    static int64_t MiddleSpan(const std::vector<int64_t>& newest);
    static void AddSpan(std::vector<int64_t>& newest, int64_t span);
    // How much later than its pace a step may come and still be merely late (a tick of the
    // history, a paddle wheel's reading: a loaded machine's thread or a datagram held up for a
    // moment): its run is measured water track. One later still ends a hold (a moment's silence
    // of a board, a stall of the machine); a new input's steps are judged so once cPaceSteps of
    // them gave its pace.
    static constexpr int64_t cLateReadingMs = 600;
    // How far the course may wander in a hold (degrees either way of the course before it) for
    // the hold's run to count as measured water track: a boat yawing in a sea, never a tack, a
    // gybe or a bear-away, in which the speed and the leeway change where no log measured them.
    static constexpr double cSteadyCourseDegrees = 15.0;
    // How much the speed before and after a hold may differ (knots) for its run to count as
    // measured water track: at most 0.3 kn over a hold of at most the step gap puts the
    // window's water track at most 0.8 m off (0.08 kn on a 20-s window, below the 0.1 kn the
    // current is shown to), well inside what a boat's speed wanders by in a sea. A paddle
    // wheel's speeds are read from whole pulses: one pulse over each of the two times the
    // speeds are measured over is added.
    static constexpr double cSteadySpeedKnots = 0.3;
    // Whether the speed after a hold (m/s; a paddle wheel's: its run over the hold) differs
    // from the speed of the newest steps before it by more than cSteadySpeedKnots, each taken
    // over the given time, with whole pulses of the given size (0 for none). The caller holds
    // m_recordMutex.
    bool SpeedChanged(double before, int64_t beforeSpanMs, double after, int64_t afterSpanMs,
                      double metresPerPulse) const;
    // The change of latitude and longitude of running the distance along the course from the
    // reference position; none for no distance. The caller holds m_recordMutex.
    void StepOf(double course, double distance, double& northStep, double& eastStep) const;
    // Adds a paddle wheel's run (whole pulses of metresPerPulse; 0: a run of any length); with
    // runSinceNewestStep (its input's first reading, no count before it to measure from) the
    // time since the newest step is run at the calculated boat speed: false, and nothing
    // added, while that is unknown. An unmeasured run (a reading counted as a restart or as
    // nothing) is no measured water track.
    bool AddReading(long time, double distance, bool runSinceNewestStep, double metresPerPulse,
                    bool unmeasured = false);
    // Adds to the distance a paddle wheel's run held for want of a course and forgets it;
    // whether one was held. The caller holds m_recordMutex.
    bool TakeHeldRun(double& distance);
    // The share of the step's run made before the given time (its run is spread evenly over
    // its time; a step of no time is made at its time, and counts for a time it was made at).
    static double ShareBefore(const PulseRecord& step, int64_t time);
    // Drops records older than three hours before now, and the oldest while they are stamped
    // ahead of now; the caller holds m_recordMutex.
    void DropOldRecords(int64_t now);

    // Oldest record at the front, newest at the back, each held by value.
    using Record = std::variant<PulseRecord, PositionRecord>;
    static const IDataRecord& Common(const Record& record);
    static IDataRecord& Common(Record& record);
    // Places the record between the newest record and now, appends it and drops the old
    // ones. The caller holds m_recordMutex.
    // Returns the time it was placed at.
    int64_t Append(Record&& record);
    // How a step's run was made: whether the boat speed or the course was unknown since the
    // newest step (held), a run was held for want of a course (courseUnknown), whether its run
    // was measured at all (unmeasured), the speed the integration came back at (m/s; NaN: the
    // step's own run over its time, a paddle wheel's) and the size of the paddle wheel's
    // pulses (0: none).
    struct StepMaking
    {
        bool held = false;
        bool courseUnknown = false;
        // The run is no measured water track whatever its time (a paddle wheel's reading
        // counted as a restart or as nothing): no current while a window holds the step.
        bool unmeasured = false;
        double speed = std::numeric_limits<double>::quiet_NaN();
        double metresPerPulse = 0.0;
    };
    // The time awake of a step of spanMs since the newest step: less the time the machine was
    // suspended since. The caller holds m_recordMutex.
    int64_t AwakeSpan(int64_t spanMs) const;
    // The course of the newest step (its last leg's); NaN for none. The caller holds
    // m_recordMutex.
    double NewestStepCourse() const;
    // A stall of the daemon: every thread held up at once (a loaded machine, a SIGSTOP). The
    // fixes and readings sent in it reach the history together when it goes on, each stamped
    // when it came, up to the stall's length after the boat was there. It is seen by whatever
    // comes first after it (the history's tick, an item or a reading on the bus, a query): the
    // history's ticks stopped for longer than their pace and cLateReadingMs (TicksStopped) while
    // nothing came on the bus for as long (BusSilent), under the step gap or past it. A tick
    // late alone (the bus going on: the history's thread held up) is no stall: its step is a
    // hold, tested for turns; so is a reading late alone (the board silent a moment). No
    // current is worked out while a stall settles (cStallSettleMs from the last time it was
    // seen, so a stall after a stall settles anew), and then every record kept by then is taken
    // as its catch-up: no current from a window that holds them (guarded by m_recordMutex).
    struct Stall
    {
        int64_t time;      // when it was seen, placed
        int64_t steadyMs;  // when it was seen
    };
    std::optional<Stall> m_stall;
    static constexpr int64_t cStallSettleMs = 1000;
    // Ends a stall that has settled. The caller holds m_recordMutex.
    void EndStall(int64_t steadyNow);
    // Notes a stall when the history's ticks stopped and the bus was silent up to now. The
    // caller holds m_recordMutex.
    void SeeStall(int64_t steadyNow, int64_t awakeNow);
    // A tick of the history: a stall seen by it, and the ticks' pace. The caller holds
    // m_recordMutex.
    void SeeTick(int64_t steadyNow);
    // An item or a reading arrived on the bus: the bus's silence before it, and a stall seen by
    // it. Takes m_recordMutex.
    void NoteArrival();
    // Writes the event line of a stall seen since the last one was written, if any; the
    // caller holds no lock of the history's.
    void LogStall();
    // The length (seconds) of a stall seen whose line is not written yet; NaN for none.
    std::atomic<double> m_stallToLog{std::numeric_limits<double>::quiet_NaN()};
    // The time awake the history's ticks usually take apart (the middle of the newest
    // cPaceSteps), at least cThreadPeriodMs. The caller holds m_recordMutex.
    int64_t TickPace() const;
    bool TicksStopped(int64_t awakeNow) const;
    bool BusSilent(int64_t awakeNow) const;
    // The time awake of the newest tick and of the spans between the newest ticks (newest
    // last, at most cPaceSteps); of the newest arrival on the bus, and the newest silence of
    // the bus longer than the ticks' pace and cLateReadingMs (guarded by m_recordMutex).
    int64_t m_lastTickAwake = cNoIntegrationTime;
    std::vector<int64_t> m_tickSpans;
    int64_t m_lastArrivalAwake = cNoIntegrationTime;
    int64_t m_silenceStartAwake = cNoIntegrationTime;
    int64_t m_silenceEndAwake = cNoIntegrationTime;
    // Adds a step of the distance along the course over the time spanMs (cSinceNewestStep:
    // since the newest step). Longer than cStepGapMs of the time awake it is an outage's
    // catch-up step, noted as the newest one. A step that is merely late (a tick or a reading
    // up to cLateReadingMs later than its pace, the boat speed and the course known at every
    // tick) is measured water track like any other. Every step lays its run along the courses
    // noted since the step before (a paddle wheel's ticks note theirs always, the integrated
    // input's in a hold), each for its ticks (one unknown then along the next one known, the
    // course at the step last), so a turn inside a slow board's step goes where the boat went.
    // Its run is no measured water track, and the step is noted as a catch-up step, when the
    // course was unknown in it, or turned by more than cSteadyCourseDegrees across a part of
    // it no course was noted in for longer than a tick and cLateReadingMs (a turn the noted
    // courses cannot place). A step that ends a shorter hold (held, or a step of any input
    // later still than cLateReadingMs), or one with such a part, is tested further: when the
    // course in it wandered from the course before it by more than cSteadyCourseDegrees (a
    // turn, in a hold) or the speed changed across it (SpeedChanged; not for a late tick of the
    // integrated input, its speed known throughout), it is no measured water track either. So
    // is an unmeasured step, and one that carries a run held for want of a course with no step
    // before it (it has no time to spread over). The caller holds m_recordMutex.
    static constexpr int64_t cSinceNewestStep = -1;
    void AddStepLocked(long time, double distance, double course, int64_t spanMs, const StepMaking& making);
    // Notes the course of a tick while the run since the newest step is held, within the
    // step gap and up to cNotedCourses. The caller holds m_recordMutex.
    void NoteCourse(int64_t now, double course);
    struct NotedCourse
    {
        int64_t time;
        double course;
    };
    static constexpr std::size_t cNotedCourses = static_cast<std::size_t>(cStepGapMs / cThreadPeriodMs) + 2;
    // The courses of the ticks since the newest step while it is held (for a paddle wheel,
    // every tick's), placed with the records; emptied by every step, and the run since the
    // newest step (PendingStep) laid along them too (guarded by m_recordMutex).
    std::vector<NotedCourse> m_notedCourses;
    // The system-clock time of the newest catch-up step kept, placed with the records;
    // cNoIntegrationTime for none (guarded by m_recordMutex).
    int64_t m_catchUpTime = cNoIntegrationTime;
    // The system-clock time of the newest step, placed with the records; cNoIntegrationTime
    // for none (guarded by m_recordMutex).
    int64_t m_newestStepTime = cNoIntegrationTime;
    // The steady and awake clocks' readings when the newest step was made (guarded by
    // m_recordMutex).
    int64_t m_newestStepSteady = 0;
    int64_t m_newestStepAwake = 0;
    // The time awake of the input's newest steps within the step gap, newest last, at most
    // cPaceSteps (guarded by m_recordMutex); forgotten when the input changes.
    std::vector<int64_t> m_paceSpans;
    // The speed input changed (or was reloaded) since the newest step: its pace is the new
    // input's, not yet known.
    std::atomic<bool> m_paceStale{false};
    // The distance of a paddle wheel's pulses counted while the course was unknown, run
    // with the first pulses after it along the course then, and whether any were held
    // (guarded by m_recordMutex).
    double m_heldDistance = 0.0;
    bool m_runHeld = false;
    std::deque<Record> m_records;
    std::mutex m_recordMutex;
    // The system clock's reading less the steady clock's when the records were last placed
    // (guarded by m_recordMutex).
    int64_t m_clockOffset = 0;
    std::atomic<bool> m_enabled{false};
    BoatSpeedInput* m_boatSpeed;
    ConfigManager* m_config;
    DataStore* m_dataStore;
    std::atomic<int32_t> m_lastPulseCount{cNoPulseCount};
    std::atomic<uint32_t> m_pulseTotal{0};
    // Steady-clock milliseconds of the newest step (integrated or of a paddle wheel).
    std::atomic<int64_t> m_lastIntegrationTime{cNoIntegrationTime};
    // A tick since the newest step found the boat speed or the course unknown, or a paddle
    // wheel's readings stopped for longer than cStepGapMs: the next step is a catch-up step
    // when it runs longer than cStepGapMs.
    std::atomic<bool> m_integrationHeld{false};
    std::atomic<bool> m_useGNSSSpeed{false};
    std::unique_ptr<GeographicLib::Geodesic> m_geodesic;
    // Where steps are turned into degrees: the newest fix; before the run's first fix, the
    // position stored at the last stop (or 0 N 0 E), whose steps the first fix turns anew.
    double m_referenceLatitude = 0.0;   // guarded by m_recordMutex
    double m_referenceLongitude = 0.0;  // guarded by m_recordMutex
    bool m_referenceIsFix = false;      // guarded by m_recordMutex

    // The processor's course and heading as last heard known on the bus, each with the
    // steady clock's time it was heard, or (one that did not age) the time an unknown first
    // followed it (guarded by m_courseMutex).
    struct HeardAngle
    {
        double degrees = std::numeric_limits<double>::quiet_NaN();
        int64_t steadyMs = 0;
        bool ages = true;
        bool heard = false;
    };
    HeardAngle m_heardCourse;
    HeardAngle m_heardHeading;
    // The signed leeway (degrees, the course less the heading) the calculations last worked
    // out with the course; NaN for none (guarded by m_courseMutex).
    double m_heardLeeway = std::numeric_limits<double>::quiet_NaN();
    std::mutex m_courseMutex;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};
