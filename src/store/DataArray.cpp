#include "store/DataArray.h"

#include "store/BoatSpeedInput.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/PulseAdvance.h"
#include "store/DataStore.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>

namespace
{
const char* const cThreadName = "OZP/DtaArry";
constexpr double cEquatorialRadius = 6378137.0;
constexpr double cFlattening = 0.0033528106647474805;
constexpr unsigned short cCalculatedPair = static_cast<unsigned short>(eSenderOZProcessor << 8);
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

DataArray::DataArray(BoatSpeedInput* boatSpeed, ConfigManager& config, DataStore& dataStore,
                     MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_boatSpeed(boatSpeed), m_config(&config), m_dataStore(&dataStore)
{
    m_referenceLatitude = m_config->GetDoubleValue(Section::cLastKnownPosition, Key::cLatitude);
    m_referenceLongitude = m_config->GetDoubleValue(Section::cLastKnownPosition, Key::cLongitude);
    m_geodesic = std::make_unique<GeographicLib::Geodesic>(cEquatorialRadius, cFlattening);
    if (m_boatSpeed != nullptr)
        m_boatSpeed->SetDataArray(this);
    ReloadConfigurationData();
    StartThread();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

DataArray::~DataArray()
{
    // Update adds records: no delivery may run while the history goes away.
    LeaveBus();
    if (m_boatSpeed != nullptr)
        m_boatSpeed->SetDataArray(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_running = false;
    }
    m_wake.notify_all();
    StopThread();
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_records.clear();
}

bool DataArray::StartThread()
{
    return StartThreadWith([this] { UpdateThread(); }, "Failed to Start Data Array Thread");
}

void DataArray::ReloadConfigurationData()
{
    EventLogger::Debug("DataArray Reload Configuration Data");
    m_enabled = false;
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Unsubscribe(this);
        m_messageQueue->Subscribe(eSenderOZProcessor, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
    // The time since the newest step stays: the next step runs it, whatever the reload changed.
    m_lastPulseCount = cNoPulseCount;
    m_paceStale = true;
    m_useGNSSSpeed = m_config->GetBoolValue(Section::cSpeedInput, Key::cUseGPS);
    m_enabled = true;
}

void DataArray::SpeedSourceChanged()
{
    // Called under the boat-speed component's lock: takes no lock of the history's. The
    // new input's counter is another one, and its pace its own; the time since the newest
    // step, a hold going on and a run held for want of a course all stay, for the next step to
    // run.
    m_lastPulseCount = cNoPulseCount;
    m_paceStale = true;
}

void DataArray::Update(const DataItem& item)
{
    // An exception must not reach the delivering thread: the item is dropped and logged.
    try
    {
        UpdateHistory(item);
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught in Data Array update %s", e.what());
    }
}

void DataArray::UpdateHistory(const DataItem& item)
{
    if (item.m_sender == eSenderConfig &&
        (item.m_configId == eConfigReloadAll || item.m_configId == eConfigSpeedLog))
    {
        ReloadConfigurationData();
        return;
    }

    bool haveLatitude = false, haveLongitude = false, haveFixTime = false;
    double latitude = 0.0, longitude = 0.0;
    const bool calculated = item.GetSenderPair() == cCalculatedPair;
    // The calculations publish every pass: a silence of the bus longer than the history's
    // ticks may be late, with the ticks stopped too, is a stall of the daemon.
    if (item.m_sender == eSenderOZProcessor)
        NoteArrival();
    for (const auto& element : item.m_elements)
    {
        switch (element->m_fieldId)
        {
        case eFieldCourseDegT:
        case eFieldHeadingDegT_1500:
            if (calculated)
            {
                const int64_t steadyNow = TimeUtility::SteadyMilliseconds();
                std::lock_guard<std::mutex> lock(m_courseMutex);
                Hear(element->m_fieldId, *element, steadyNow);
            }
            break;
        case eFieldSignedLeeway:
            // Worked out with the course, in the same pass: the course less the heading.
            if (calculated && !element->IsText() && std::isfinite(element->m_value))
            {
                std::lock_guard<std::mutex> lock(m_courseMutex);
                m_heardLeeway = element->m_value;
            }
            break;
        case eFieldGNSSLatitude:
            latitude = element->m_value;
            haveLatitude = true;
            break;
        case eFieldGNSSLongitude:
            longitude = element->m_value;
            haveLongitude = true;
            break;
        case eFieldGNSSFixTime:
            haveFixTime = true;
            break;
        default:
            break;
        }
    }

    // A fix is a position of the processor with its fix time, as the default GNSS source's
    // fixes are published. The position stored at the last stop, which the calculations
    // publish at the start and at a "GPS" reload for the variation, has none: no fix of now.
    if (haveLatitude && haveLongitude && haveFixTime && item.m_sender == eSenderOZProcessor)
        AddPositionDataRecord(static_cast<long>(item.m_timestamp), latitude, longitude);
}

void DataArray::AddPulseReading(const PulseReading& reading)
{
    // An exception must not reach the boat-speed component: the reading is dropped and logged.
    try
    {
        NoteArrival();
        // A reading overtaken on its way by one already taken brings nothing: its pulses went
        // with the newer one.
        if (m_useGNSSSpeed || reading.step.kind == PulseAdvance::Kind::eOvertaken)
            return;
        // The input's first reading (after a start, a reload or a change-over) has no count
        // to measure from: the time since the newest step is run at the boat speed. Without
        // one yet (the calculations have not worked out the new input's) the next reading
        // is the first.
        const int32_t last = m_lastPulseCount.exchange(reading.counter);
        const bool first = reading.first || last == cNoPulseCount;
        const uint32_t pulses = first ? 0 : reading.step.pulses;
        m_pulseTotal += pulses;
        if (!(reading.pulsesPerKnot > 0.0))
            return;
        const double metresPerPulse = cMetresPerSecondPerKnot / reading.pulsesPerKnot;
        const bool unmeasured = !first && reading.step.kind != PulseAdvance::Kind::eAdvance;
        if (AddReading(reading.time, metresPerPulse * static_cast<double>(pulses), first, metresPerPulse, unmeasured))
            m_lastIntegrationTime = TimeUtility::SteadyMilliseconds();  // integration goes on from here
        else
            m_lastPulseCount = cNoPulseCount;
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught in Data Array update %s", e.what());
    }
}

void DataArray::Hear(eFieldId field, const DataElement& element, int64_t steadyNow)
{
    HeardAngle& heard = field == eFieldCourseDegT ? m_heardCourse : m_heardHeading;
    // An unknown value or a text is no course heard (the store takes neither as one): the
    // last known one ages on from when it was heard, so a course still being calculated
    // stays current through the pass of unknowns a step of the clock gives, and one that is
    // no longer calculated goes within its age. A value that did not age ages from now on:
    // it is not kept for ever.
    if (element.IsText() || !std::isfinite(element.m_value))
    {
        if (heard.heard && !heard.ages)
        {
            heard.ages = true;
            heard.steadyMs = steadyNow;
        }
        return;
    }
    heard.degrees = element.m_value;
    heard.steadyMs = steadyNow;
    heard.ages = element.m_ages;
    heard.heard = true;
}

double DataArray::FindCourse()
{
    const int64_t steadyNow = TimeUtility::SteadyMilliseconds();
    const auto current = [steadyNow](const HeardAngle& heard) {
        return heard.heard && std::isfinite(heard.degrees) && (!heard.ages || steadyNow - heard.steadyMs <= cCourseAgeMs);
    };
    for (eFieldId field : {eFieldCourseDegT, eFieldHeadingDegT_1500})
    {
        {
            std::lock_guard<std::mutex> lock(m_courseMutex);
            const HeardAngle& heard = field == eFieldCourseDegT ? m_heardCourse : m_heardHeading;
            if (heard.heard)
            {
                if (!current(heard))
                    continue;
                // A course the calculations no longer work out (the boat speed it needs unknown)
                // while they still work out the heading: the boat goes where it steers, with
                // the leeway it last made.
                if (field == eFieldCourseDegT && current(m_heardHeading) &&
                    m_heardHeading.steadyMs - heard.steadyMs > cCourseBehindMs)
                    return Angle(m_heardHeading.degrees + (std::isfinite(m_heardLeeway) ? m_heardLeeway : 0.0))
                        .Degrees();
                return heard.degrees;
            }
        }
        Angle course;
        double degrees = cNaN;
        if (m_dataStore->RetrieveAngleData(field, cCalculatedPair, course, cCourseAgeMs) && course.GetAngle(degrees))
            return degrees;
    }
    return cNaN;
}

const IDataRecord& DataArray::Common(const Record& record)
{
    return std::visit([](const auto& kind) -> const IDataRecord& { return kind; }, record);
}

IDataRecord& DataArray::Common(Record& record)
{
    return std::visit([](auto& kind) -> IDataRecord& { return kind; }, record);
}

int64_t DataArray::PlaceRecords()
{
    // The steady clock that counts the time asleep: a suspend moves it with the system
    // clock, so only a set of the clock is a step.
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    const int64_t offset = now - TimeUtility::SteadyMilliseconds();
    const int64_t step = offset - m_clockOffset;
    if (step > cClockStepMs || step < -cClockStepMs)
    {
        // The clock was set: every record moves with it, so each keeps the age the steady
        // clock gives it and the records stay in time order.
        for (Record& record : m_records)
            Common(record).m_time += step;
        if (m_catchUpTime != cNoIntegrationTime)
            m_catchUpTime += step;
        if (m_newestStepTime != cNoIntegrationTime)
            m_newestStepTime += step;
        for (NotedCourse& noted : m_notedCourses)
            noted.time += step;
        if (m_stall)
            m_stall->time += step;
        m_clockOffset = offset;
    }
    return now;
}

void DataArray::DropOldRecords(int64_t now)
{
    // A record stamped ahead of the clock is of unknown age: it goes too (kept, it would
    // hold every record after it until the clock is back at its time).
    while (!m_records.empty() && (Common(m_records.front()).m_time < now - cHistoryLengthMs ||
                                  TimeUtility::IsStampAhead(Common(m_records.front()).m_time, now)))
        m_records.pop_front();
}

int64_t DataArray::Append(Record&& record)
{
    const int64_t now = PlaceRecords();
    int64_t time = std::min(Common(record).m_time, now);
    if (!m_records.empty())
        time = std::max(time, Common(m_records.back()).m_time);
    Common(record).m_time = time;
    m_records.push_back(std::move(record));
    DropOldRecords(now);
    return time;
}

void DataArray::AddPulseDataRecord(long time, double distance)
{
    AddReading(time, distance, false, 0.0);
}

bool DataArray::AddReading(long time, double distance, bool runSinceNewestStep, double metresPerPulse,
                           bool unmeasured)
{
    const double course = FindCourse();
    double speed = NAN;
    const bool haveSpeed = runSinceNewestStep &&
                           m_dataStore->RetrieveFloatData(eFieldBoatSpeedMS_1201, cCalculatedPair, speed, 0) &&
                           std::isfinite(speed) && speed >= 0.0;
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (runSinceNewestStep && m_newestStepTime != cNoIntegrationTime)
    {
        if (!haveSpeed)
            return false;
        const int64_t placed = std::min<int64_t>(time, PlaceRecords());
        distance += speed * static_cast<double>(std::max<int64_t>(placed - m_newestStepTime, 0)) / 1000.0;
    }
    // Pulses counted while the course is unknown are held and run with the first ones after
    // it, along the course then.
    if (!std::isfinite(course))
    {
        m_heldDistance += distance;
        m_runHeld = true;
        return true;
    }
    StepMaking making;
    making.courseUnknown = TakeHeldRun(distance);
    making.held = m_integrationHeld.exchange(false);
    making.metresPerPulse = metresPerPulse;
    making.unmeasured = unmeasured;
    AddStepLocked(time, distance, course, cSinceNewestStep, making);
    return true;
}

bool DataArray::TakeHeldRun(double& distance)
{
    const bool held = m_runHeld;
    distance += m_heldDistance;
    m_heldDistance = 0.0;
    m_runHeld = false;
    return held;
}

void DataArray::StepOf(double course, double distance, double& northStep, double& eastStep) const
{
    northStep = 0.0;
    eastStep = 0.0;
    if (!(distance > 0.0))
        return;
    double latitude = 0.0, longitude = 0.0, unused = 0.0;
    // Longitude unrolled, so a step across the date line is a small step east or west.
    m_geodesic->GenDirect(m_referenceLatitude, m_referenceLongitude, course, false, distance,
                          GeographicLib::Geodesic::LATITUDE | GeographicLib::Geodesic::LONGITUDE |
                              GeographicLib::Geodesic::LONG_UNROLL,
                          latitude, longitude, unused, unused, unused, unused, unused, unused);
    northStep = latitude - m_referenceLatitude;
    eastStep = longitude - m_referenceLongitude;
}

void DataArray::AddStepLocked(long time, double distance, double course, int64_t spanMs, const StepMaking& making)
{
    // Placed as Append places it.
    const int64_t now = PlaceRecords();
    int64_t placed = std::min<int64_t>(time, now);
    if (!m_records.empty())
        placed = std::max(placed, Common(m_records.back()).m_time);
    // The run since the newest step, as placed.
    const int64_t from = m_newestStepTime;
    if (spanMs == cSinceNewestStep)
        spanMs = from == cNoIntegrationTime ? 0 : std::max<int64_t>(placed - from, 0);
    // The time awake the step took: a suspend is no outage (a paddle wheel's board counts on
    // through it), a stall of the machine is.
    const int64_t awakeSpan = from == cNoIntegrationTime ? spanMs : AwakeSpan(spanMs);
    const bool pastGap = awakeSpan > cStepGapMs;
    // A new input's pace is its own.
    if (m_paceStale.exchange(false))
        m_paceSpans.clear();
    // A step that ends a hold within the step gap: the integration held, a run held for want
    // of a course or not measured, or a step later than its input's pace by more than a moment
    // (a paddle wheel's board silent for a moment, a tick or a reading held up with the thread
    // or the machine, a new input's once its pace is known). A tick of a late thread, or a
    // reading merely late, with the boat speed and the course known at every tick, is measured
    // water track like any other step.
    const bool late =
        m_paceSpans.size() == static_cast<std::size_t>(cPaceSteps) && awakeSpan > Pace() + cLateReadingMs;
    const bool endsHold = !pastGap && from != cNoIntegrationTime && spanMs > 0 &&
                          (making.held || making.courseUnknown || making.unmeasured || late);
    bool measured = !making.courseUnknown && !making.unmeasured;
    // The courses steered through the step, each until its tick, the step's course after the
    // last one; a course unknown at a tick is the next one known. A paddle wheel's ticks note
    // theirs at every step, so the run of a turn inside a slow board's longer step goes where
    // the boat went; the integrated input's only in a hold.
    struct Leg
    {
        int64_t end;
        double course;
    };
    std::vector<Leg> legs;
    legs.reserve(m_notedCourses.size() + 1);
    // A part of the step with no course noted for longer than a tick and cLateReadingMs (the
    // history's thread held up in it, or the whole step: a tick late) across which the course
    // turned by more than cSteadyCourseDegrees: a turn the noted courses cannot place.
    bool unplacedTurn = false;
    bool unplaced = false;
    double courseAt = from != cNoIntegrationTime ? NewestStepCourse() : cNaN;
    int64_t notedAt = from;
    const auto cross = [&](int64_t time, double legCourse) {
        if (from != cNoIntegrationTime && time - notedAt > cThreadPeriodMs + cLateReadingMs)
        {
            unplaced = true;
            if (std::isfinite(courseAt) &&
                std::fabs(std::remainder(legCourse - courseAt, 360.0)) > cSteadyCourseDegrees)
                unplacedTurn = true;
        }
        notedAt = time;
        courseAt = legCourse;
    };
    bool courseGone = false;
    for (std::size_t i = 0; i < m_notedCourses.size(); ++i)
    {
        const NotedCourse& noted = m_notedCourses[i];
        if (from == cNoIntegrationTime || noted.time <= from || noted.time >= placed)
            continue;
        double legCourse = noted.course;
        for (std::size_t next = i + 1; !std::isfinite(legCourse); ++next)
            legCourse = next < m_notedCourses.size() ? m_notedCourses[next].course : course;
        courseGone = courseGone || !std::isfinite(noted.course);
        cross(noted.time, legCourse);
        if (!legs.empty() && legs.back().course == legCourse)
            legs.back().end = noted.time;
        else
            legs.push_back({noted.time, legCourse});
    }
    cross(placed, course);
    if (!legs.empty() && legs.back().course == course)
        legs.back().end = placed;
    else
        legs.push_back({placed, course});
    // A course unknown in the step, or a turn in it the noted courses cannot place: the speed
    // and the leeway changed where no course was noted.
    if (courseGone || unplacedTurn)
        measured = false;
    // A step that ends a hold, or one part of which no course was noted for (its run there
    // spread at the step's speed), is tested as a hold: a course more than
    // cSteadyCourseDegrees off the course before it (the newest steps' over a second, as a
    // yawing boat makes good) or a change of speed across it is no measured water track. A
    // late tick of the integrated input whose boat speed was known at every tick is tested for
    // turns only: the speed was known throughout, and the tick runs it as it is now.
    const bool speedKnownThroughout = std::isfinite(making.speed) && !making.held;
    if ((endsHold || unplaced) && from != cNoIntegrationTime && spanMs > 0)
    {
        double before = 0.0, courseBefore = cNaN;
        int64_t beforeSpan = 0;
        if (RecentSpeed(before, beforeSpan, courseBefore))
        {
            const double after =
                std::isfinite(making.speed) ? making.speed : distance * 1000.0 / static_cast<double>(spanMs);
            if (!speedKnownThroughout && SpeedChanged(before, beforeSpan, after,
                                                      std::isfinite(making.speed) ? 0 : spanMs, making.metresPerPulse))
                measured = false;
            if (endsHold && std::isfinite(courseBefore))
                for (const Leg& leg : legs)
                    if (std::fabs(std::remainder(leg.course - courseBefore, 360.0)) > cSteadyCourseDegrees)
                        measured = false;
        }
    }
    m_notedCourses.clear();
    // The input's pace, from its steps within the step gap, those that ended a hold too: it
    // follows an input that reads more slowly (or loses every other reading) within a few
    // readings, as one that reads faster.
    if (!pastGap && from != cNoIntegrationTime && awakeSpan > 0)
    {
        AddSpan(m_paceSpans, awakeSpan);
    }
    // One step, or one a leg, each with its share of the run by its time. A leg before the
    // last goes in its place among the fixes of the hold (at most the step gap's), so that a
    // window from one of them counts the run after it.
    int64_t legStart = from;
    for (const Leg& leg : legs)
    {
        const int64_t legSpan = legs.size() == 1 ? spanMs : leg.end - legStart;
        const double run = legs.size() == 1
                               ? distance
                               : distance * static_cast<double>(legSpan) / static_cast<double>(placed - from);
        double northStep = 0.0, eastStep = 0.0;
        StepOf(leg.course, run, northStep, eastStep);
        Record step(std::in_place_type<PulseRecord>, leg.end, m_pulseTotal.load(), run, leg.course, northStep,
                    eastStep, legSpan);
        if (&leg == &legs.back())
        {
            Append(std::move(step));
        }
        else
        {
            auto at = m_records.end();
            while (at != m_records.begin() && Common(*std::prev(at)).m_time > leg.end)
                --at;
            m_records.insert(at, std::move(step));
        }
        legStart = leg.end;
    }
    m_newestStepTime = placed;
    m_newestStepSteady = TimeUtility::SteadyMilliseconds();
    m_newestStepAwake = TimeUtility::AwakeMilliseconds();
    // A run longer than the step gap is an outage's catch-up step, whatever saw the gap (a
    // tick, or only the step itself); so is the run of a shorter hold that is no measured water
    // track, and a run not measured at all. So is a run held for want of a course with no step
    // before it (a paddle wheel's first readings before the course was known): it has no time
    // to spread over and would all count after a fix that came while it was held.
    const bool heldWithoutStep = from == cNoIntegrationTime && making.courseUnknown;
    if (pastGap || (endsHold && !measured) || (!measured && from != cNoIntegrationTime && spanMs > 0) ||
        making.unmeasured || heldWithoutStep)
        m_catchUpTime = placed;
}

double DataArray::NewestStepCourse() const
{
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record)
    {
        if (const auto* step = std::get_if<PulseRecord>(&*record))
            return step->m_heading;
    }
    return cNaN;
}

int64_t DataArray::AwakeSpan(int64_t spanMs) const
{
    const int64_t asleep = std::max<int64_t>((TimeUtility::SteadyMilliseconds() - m_newestStepSteady) -
                                                 (TimeUtility::AwakeMilliseconds() - m_newestStepAwake),
                                             0);
    return std::max<int64_t>(spanMs - asleep, 0);
}

int64_t DataArray::TickPace() const
{
    return MiddleSpan(m_tickSpans);
}

bool DataArray::TicksStopped(int64_t awakeNow) const
{
    return m_lastTickAwake != cNoIntegrationTime && m_tickSpans.size() == static_cast<std::size_t>(cPaceSteps) &&
           awakeNow - m_lastTickAwake > TickPace() + cLateReadingMs;
}

bool DataArray::BusSilent(int64_t awakeNow) const
{
    // Nothing heard at all is no silence: the history has no bus to judge (nothing subscribed).
    if (m_lastArrivalAwake == cNoIntegrationTime)
        return false;
    const int64_t silence = TickPace() + cLateReadingMs;
    // Silent up to now (nothing came since the stall), or a silence that ended after the
    // newest tick (what came first after the stall came before the tick).
    return awakeNow - m_lastArrivalAwake > silence ||
           (m_silenceEndAwake != cNoIntegrationTime && m_silenceEndAwake >= m_lastTickAwake &&
            m_silenceEndAwake - m_silenceStartAwake > silence);
}

void DataArray::SeeStall(int64_t steadyNow, int64_t awakeNow)
{
    if (!TicksStopped(awakeNow) || !BusSilent(awakeNow))
        return;
    // Its line is written by the tick or the arrival that comes next, out of the lock.
    if (!m_stall)
        m_stallToLog = static_cast<double>(awakeNow - m_lastTickAwake) / 1000.0;
    // A stall seen again (by the next thing that comes after it, or a stall after a stall)
    // settles anew from now: every record that came with it is kept by then.
    m_stall = Stall{PlaceRecords(), steadyNow};
}

void DataArray::SeeTick(int64_t steadyNow)
{
    const int64_t awakeNow = TimeUtility::AwakeMilliseconds();
    SeeStall(steadyNow, awakeNow);
    if (m_lastTickAwake != cNoIntegrationTime && awakeNow > m_lastTickAwake)
        AddSpan(m_tickSpans, awakeNow - m_lastTickAwake);
    m_lastTickAwake = awakeNow;
}

void DataArray::NoteArrival()
{
    const int64_t steadyNow = TimeUtility::SteadyMilliseconds();
    const int64_t awakeNow = TimeUtility::AwakeMilliseconds();
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        if (m_lastArrivalAwake != cNoIntegrationTime && awakeNow - m_lastArrivalAwake > TickPace() + cLateReadingMs)
        {
            m_silenceStartAwake = m_lastArrivalAwake;
            m_silenceEndAwake = awakeNow;
        }
        m_lastArrivalAwake = awakeNow;
        SeeStall(steadyNow, awakeNow);
    }
    LogStall();
}

void DataArray::LogStall()
{
    const double seconds = m_stallToLog.exchange(cNaN);
    if (std::isfinite(seconds))
        EventLogger::LogEventRateLimit(
            cStallLogId, "The daemon stalled for %.1f s: no current until its window lies after the fixes held up in it",
            seconds);
}

void DataArray::EndStall(int64_t steadyNow)
{
    if (!m_stall || steadyNow - m_stall->steadyMs <= cStallSettleMs)
        return;
    // Every record kept by now may be one held up by the stall: the window lies after them.
    if (!m_records.empty())
        m_catchUpTime = std::max({m_catchUpTime, m_stall->time, Common(m_records.back()).m_time});
    else
        m_catchUpTime = std::max(m_catchUpTime, m_stall->time);
    m_stall.reset();
}

void DataArray::NoteCourse(int64_t now, double course)
{
    if (m_newestStepTime == cNoIntegrationTime || now <= m_newestStepTime || now - m_newestStepTime > cStepGapMs ||
        m_notedCourses.size() >= cNotedCourses)
        return;
    m_notedCourses.push_back({now, course});
}

void DataArray::AddPositionDataRecord(long time, double latitude, double longitude)
{
    const double course = FindCourse();
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_referenceLatitude = latitude;
    m_referenceLongitude = longitude;
    // The steps made before the run's first fix were turned into degrees at the position the
    // history started with (the one stored, or none): they are turned anew where the boat is,
    // so that their east-west run counts at its latitude.
    if (!m_referenceIsFix)
    {
        for (Record& record : m_records)
        {
            if (auto* step = std::get_if<PulseRecord>(&record))
                StepOf(step->m_heading, step->m_distance, step->m_northStep, step->m_eastStep);
        }
        m_referenceIsFix = true;
    }
    Append(Record(std::in_place_type<PositionRecord>, time, m_pulseTotal.load(), course, latitude, longitude));
}

bool DataArray::HeldPastStepGap(int64_t now) const
{
    return m_newestStepTime == cNoIntegrationTime || now - m_newestStepTime > cStepGapMs;
}

bool DataArray::RunSinceNewestStepMeasured(int64_t now) const
{
    if (m_integrationHeld.load() || m_runHeld || HeldPastStepGap(now))
        return false;
    // A further tick allows for a late thread or a reading that comes a little late.
    return now - m_newestStepTime <= Pace() + cThreadPeriodMs;
}

int64_t DataArray::Pace() const
{
    return MiddleSpan(m_paceSpans);
}

int64_t DataArray::MiddleSpan(const std::vector<int64_t>& newest)
{
    if (newest.empty())
        return cThreadPeriodMs;
    std::array<int64_t, cPaceSteps> spans{};
    const auto end = std::copy(newest.begin(), newest.end(), spans.begin());
    const auto middle = spans.begin() + (end - spans.begin()) / 2;
    std::nth_element(spans.begin(), middle, end);
    return std::max<int64_t>(*middle, cThreadPeriodMs);
}

void DataArray::AddSpan(std::vector<int64_t>& newest, int64_t span)
{
    newest.push_back(span);
    if (newest.size() > static_cast<std::size_t>(cPaceSteps))
        newest.erase(newest.begin());
}

bool DataArray::RecentSpeed(double& metresPerSecond, int64_t& spanMs, double& course) const
{
    double distance = 0.0, north = 0.0, east = 0.0;
    int64_t span = 0;
    for (auto record = m_records.rbegin(); record != m_records.rend() && span < cPendingRateMs; ++record)
    {
        if (Common(*record).m_kind != IDataRecord::ePulseRecord)
            continue;
        const auto& step = std::get<PulseRecord>(*record);
        if (step.m_spanMs <= 0)
            break;  // an input's first step: no run to measure a speed over before it
        distance += step.m_distance;
        north += step.m_distance * std::cos(step.m_heading * Angle::cRadiansPerDegree);
        east += step.m_distance * std::sin(step.m_heading * Angle::cRadiansPerDegree);
        span += step.m_spanMs;
    }
    if (span <= 0)
        return false;
    metresPerSecond = distance * 1000.0 / static_cast<double>(span);
    spanMs = span;
    // No course made good without a run.
    course = distance > 0.0 ? std::atan2(east, north) * Angle::cDegreesPerRadian : cNaN;
    return true;
}

bool DataArray::SpeedChanged(double before, int64_t beforeSpanMs, double after, int64_t afterSpanMs,
                             double metresPerPulse) const
{
    double allowed = cSteadySpeedKnots * cMetresPerSecondPerKnot;
    if (metresPerPulse > 0.0)
    {
        if (beforeSpanMs > 0)
            allowed += metresPerPulse * 1000.0 / static_cast<double>(beforeSpanMs);
        if (afterSpanMs > 0)
            allowed += metresPerPulse * 1000.0 / static_cast<double>(afterSpanMs);
    }
    return std::fabs(after - before) > allowed;
}

std::optional<PulseRecord> DataArray::PendingStep(int64_t now, double course) const
{
    if (HeldPastStepGap(now) || now <= m_newestStepTime || !std::isfinite(course))
        return std::nullopt;
    double speed = 0.0, unused = 0.0;
    int64_t span = 0;
    if (!RecentSpeed(speed, span, unused))
        return std::nullopt;
    const int64_t pendingSpan = now - m_newestStepTime;
    const double run = speed * static_cast<double>(pendingSpan) / 1000.0;
    // Along the courses noted since the newest step, each until its tick, and the course now
    // after the last: a turn since the newest step goes where the boat went, as the step that
    // replaces it will lay it.
    double northStep = 0.0, eastStep = 0.0;
    int64_t legStart = m_newestStepTime;
    const auto leg = [&](int64_t end, double legCourse) {
        double north = 0.0, east = 0.0;
        StepOf(legCourse, run * static_cast<double>(end - legStart) / static_cast<double>(pendingSpan), north, east);
        northStep += north;
        eastStep += east;
        legStart = end;
    };
    for (const NotedCourse& noted : m_notedCourses)
    {
        if (noted.time > legStart && noted.time < now && std::isfinite(noted.course))
            leg(noted.time, noted.course);
    }
    leg(now, course);
    return PulseRecord(now, m_pulseTotal.load(), run, course, northStep, eastStep, pendingSpan);
}

double DataArray::ShareBefore(const PulseRecord& step, int64_t time)
{
    if (step.m_spanMs <= 0)
        return time > step.m_time ? 1.0 : 0.0;
    const int64_t began = step.m_time - step.m_spanMs;
    if (time >= step.m_time)
        return 1.0;
    if (time <= began)
        return 0.0;
    return static_cast<double>(time - began) / static_cast<double>(step.m_spanMs);
}

int DataArray::GetPositionDeltasOverTime(long windowMs, DataArrayResult& result)
{
    // Asked before the lock: the boat-speed component tells of a change of input under its own.
    const bool pulseSource = m_boatSpeed != nullptr && m_boatSpeed->IsPulseSource();
    const double course = FindCourse();
    std::lock_guard<std::mutex> lock(m_recordMutex);
    const int64_t now = PlaceRecords();
    // A query that comes first after a stall sees it too.
    SeeStall(TimeUtility::SteadyMilliseconds(), TimeUtility::AwakeMilliseconds());
    if (m_records.empty())
        return cResultNotCovered;
    const int64_t start = now - windowMs;
    if (Common(m_records.front()).m_time > start)
        return cResultNotCovered;
    // The current comes only from water track the log measured. In steady running the run
    // since the newest step (at most a tick, or the time since a paddle wheel's last reading)
    // gives a fix after the newest step its whole track. While the integration is held (the
    // boat speed or the course unknown since the newest step, or the wheel's reading late)
    // that run is not measured: a turn or a stop in it would be taken as current. The
    // window then ends at the newest fix the steps reach. Without a step in the step gap the
    // gap rule below has its say.
    const std::optional<PulseRecord> pending =
        RunSinceNewestStepMeasured(now) ? PendingStep(now, course) : std::nullopt;
    const int64_t trackEnd =
        pending || HeldPastStepGap(now) ? std::numeric_limits<int64_t>::max() : m_newestStepTime;
    // A fresh fix the water track does not reach: without an older one the track is short.
    bool fixBeyondTrack = false;

    bool fixFound = false;
    int64_t lastStepTime = now;
    double north = result.northSum, east = result.eastSum;
    double partialNorth = 0.0, partialEast = 0.0;
    // Each step's run is spread over its time: a step across a fix counts by its part on the
    // window's side of it. The oldest step counted so far (before the newest fix is found, the
    // step just after where it will be), and the part of it before the oldest fix so far.
    const PulseRecord* oldestStep = nullptr;
    double beforeNorth = 0.0, beforeEast = 0.0;
    int code = cResultNotCovered;
    // Takes the next record of the walk, newest first; false when the walk ends with code.
    const auto walk = [&](const IDataRecord& r) {
        if (!fixFound && !TimeUtility::IsStampCurrent(r.m_time, now, cFixFreshnessMs))
        {
            code = fixBeyondTrack ? cResultStepGap : cResultNoRecentFix;
            return false;
        }
        if (fixFound && r.m_time < start)
        {
            code = cResultOk;
            return false;
        }
        if (!pulseSource && std::llabs(r.m_time - lastStepTime) > cStepGapMs)
        {
            code = cResultStepGap;
            return false;
        }
        if (std::isnan(r.m_heading))
        {
            code = cResultNoHeading;
            return false;
        }
        if (r.m_kind == IDataRecord::ePositionRecord)
        {
            if (!fixFound && r.m_time > trackEnd)
            {
                fixBeyondTrack = true;
                return true;
            }
            const auto& fix = static_cast<const PositionRecord&>(r);
            const double before = oldestStep != nullptr ? ShareBefore(*oldestStep, fix.m_time) : 0.0;
            beforeNorth = oldestStep != nullptr ? before * oldestStep->m_northStep : 0.0;
            beforeEast = oldestStep != nullptr ? before * oldestStep->m_eastStep : 0.0;
            if (!fixFound)
            {
                result.endLatitude = fix.m_latitude;
                result.endLongitude = fix.m_longitude;
                result.endTime = fix.m_time;
                fixFound = true;
                // The part of the step across the newest fix that lies before it counts.
                north += beforeNorth;
                east += beforeEast;
            }
            result.startLatitude = fix.m_latitude;
            result.startLongitude = fix.m_longitude;
            result.startTime = fix.m_time;
            partialNorth = 0.0;
            partialEast = 0.0;
        }
        else if (!fixFound)
        {
            oldestStep = &static_cast<const PulseRecord&>(r);
        }
        else
        {
            const auto& step = static_cast<const PulseRecord&>(r);
            north += step.m_northStep;
            partialNorth += step.m_northStep;
            east += step.m_eastStep;
            partialEast += step.m_eastStep;
            oldestStep = &step;
            if (!pulseSource)
                lastStepTime = step.m_time;
        }
        return true;
    };
    auto record = m_records.rbegin();
    if (!pending || walk(*pending))
    {
        for (; record != m_records.rend(); ++record)
        {
            if (!walk(Common(*record)))
                break;
        }
    }
    // Only the runs between the oldest and the newest fix of the window count; one fix
    // (after a GNSS outage longer than the window) gives no time to divide by.
    result.northSum = north - partialNorth - beforeNorth;
    result.eastSum = east - partialEast - beforeEast;
    result.referenceLatitude = m_referenceLatitude;
    result.referenceLongitude = m_referenceLongitude;
    if (code == cResultOk && result.startTime >= result.endTime)
        code = cResultNoRecentFix;
    // The first fixes after an outage or a sleep longer than the window (none in the
    // window's length before the oldest one) give no current while they span less than half
    // of it: too little time for their few metres to be one. In steady running the fix
    // before the window's oldest is one fix interval before it, whatever the window.
    if (code == cResultOk && 2 * (result.endTime - result.startTime) < windowMs)
    {
        bool fixBefore = false;
        for (; record != m_records.rend() && result.startTime - Common(*record).m_time <= windowMs; ++record)
        {
            if (Common(*record).m_kind == IDataRecord::ePositionRecord)
            {
                fixBefore = true;
                break;
            }
        }
        if (!fixBefore)
            code = cResultNoRecentFix;
    }
    // The integration held past the step gap, or a paddle wheel's readings stopped for
    // longer (an outage going on): the fixes since the newest step have no water track. The
    // walk alone misses it when every record it met lies within the gap of now: a window
    // little longer than the gap, or one missing a fix, whose walk ends at the record before
    // it.
    if (code == cResultOk && HeldPastStepGap(now))
        code = cResultStepGap;
    // The catch-up step of an outage of the boat speed or course runs the whole outage,
    // stamped when it was made: a window that holds it has no water track of its time.
    if (code == cResultOk && m_catchUpTime != cNoIntegrationTime && m_catchUpTime >= result.startTime)
        code = cResultStepGap;
    // Nor one while a stall of the machine is settling: every record since may be held up.
    if (code == cResultOk && m_stall)
        code = cResultStepGap;
    DropOldRecords(now);
    return code;
}

int DataArray::GetDRPositionDeltasOverTime(long sinceTime, DataArrayResult& result)
{
    // Without a course now the boat's run since the newest step is unknown.
    const double course = FindCourse();
    const bool haveCourse = std::isfinite(course);
    std::lock_guard<std::mutex> lock(m_recordMutex);
    const int64_t now = PlaceRecords();
    if (m_records.size() < 6)
        return cResultNotCovered;
    double north = result.northSum, east = result.eastSum;
    int code = cResultNotCovered;
    // A step whose run began before the given time (one inside an outage's catch-up step, or
    // the run since the newest step for a time after it) counts by the part of its time after it.
    const auto add = [&](const PulseRecord& step) {
        const double share = 1.0 - ShareBefore(step, sinceTime);
        north += share * step.m_northStep;
        east += share * step.m_eastStep;
    };
    // The run since the newest step goes on through a moment's hold, along the course now
    // (as the step that replaces it will).
    if (const std::optional<PulseRecord> pending = PendingStep(now, course))
        add(*pending);
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record)
    {
        const IDataRecord& r = Common(*record);
        // The history reaches back past the given time: no run of a step made before it
        // lies after it.
        if (r.m_time < sinceTime)
        {
            code = cResultOk;
            break;
        }
        // Every step has its course: a run without one is held until the course is back.
        if (r.m_kind == IDataRecord::ePulseRecord)
            add(std::get<PulseRecord>(*record));
    }
    result.northSum = north;
    result.eastSum = east;
    result.referenceLatitude = m_referenceLatitude;
    result.referenceLongitude = m_referenceLongitude;
    if (code != cResultOk)
        return code;
    if (!haveCourse)
        return cResultNoHeading;
    // Steps come every cThreadPeriodMs, or with every reading of a paddle wheel, while the
    // boat speed and the course are known: without a recent step (the integration held, or
    // the wheel's board silent, longer than the step gap, or none made) the run since the
    // newest one is unknown. A shorter hold is taken as PendingStep gives it.
    if (HeldPastStepGap(now))
        return cResultStepGap;
    return code;
}

std::size_t DataArray::CleanRecordData(long olderThan)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    PlaceRecords();
    while (!m_records.empty() && Common(m_records.front()).m_time < olderThan)
        m_records.pop_front();
    return m_records.size();
}

void DataArray::EmptyRecordData()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_records.clear();
    m_catchUpTime = cNoIntegrationTime;
    m_stall.reset();
    m_newestStepTime = cNoIntegrationTime;
    m_paceSpans.clear();
    m_heldDistance = 0.0;
    m_runHeld = false;
    m_notedCourses.clear();
}

void DataArray::IntegrateBoatSpeed(int64_t timestamp, int64_t steadyNow)
{
    if (!m_enabled)
        return;
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        SeeTick(steadyNow);
    }
    LogStall();
    if (m_boatSpeed != nullptr && (m_boatSpeed->IsPulseSource() || m_boatSpeed->IsUsingSOG()))
    {
        // No step here: a paddle wheel's steps come with its readings, each laid along the
        // courses of the ticks since the one before when it ends a hold. Readings stopped for
        // longer than the step gap (its board silent, or no input giving steps) are a hold,
        // and the next step the outage's catch-up step.
        const double course = FindCourse();
        std::lock_guard<std::mutex> lock(m_recordMutex);
        const int64_t now = PlaceRecords();
        EndStall(steadyNow);
        if (m_newestStepTime != cNoIntegrationTime && HeldPastStepGap(now))
            m_integrationHeld = true;
        else
            NoteCourse(now, course);
        // A course unknown at a tick: the run to the next reading was not along a known course.
        if (!std::isfinite(course))
            m_integrationHeld = true;
        return;
    }
    const int64_t last = m_lastIntegrationTime.load();
    if (last == cNoIntegrationTime)
    {
        m_lastIntegrationTime = steadyNow;
        return;
    }
    double speed = 0.0;
    // Without a speed or a course the time stays, so the next step (the catch-up step)
    // covers the whole outage.
    const double course = FindCourse();
    if (!m_dataStore->RetrieveFloatData(eFieldBoatSpeedMS_1201, cCalculatedPair, speed, 0) || !std::isfinite(course))
    {
        m_integrationHeld = true;
        // The course steered while only the speed is unknown: the step that ends the hold
        // runs along it.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        EndStall(steadyNow);
        NoteCourse(PlaceRecords(), course);
        return;
    }
    const int64_t span = steadyNow - last;
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        // A paddle wheel's run held for want of a course before a change-over goes with it.
        double distance = static_cast<double>(span) / 1000.0 * speed;
        EndStall(steadyNow);
        StepMaking making;
        making.courseUnknown = TakeHeldRun(distance);
        making.held = m_integrationHeld.exchange(false);
        making.speed = speed;
        AddStepLocked(static_cast<long>(timestamp), distance, course, span, making);
    }
    m_lastIntegrationTime = steadyNow;
}

void DataArray::UpdateThread()
{
    SetThreadName(cThreadName);
    EventLogger::Debug("#%s Thread Started", cThreadName);
    while (m_running.load())
    {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(cThreadPeriodMs), [&] { return !m_running.load(); });
        }
        if (!m_running.load())
            break;
        try
        {
            IntegrateBoatSpeed(TimeUtility::CurrentTimestampMilliseconds(), TimeUtility::SteadyMilliseconds());
        }
        catch (const std::exception& e)
        {
            EventLogger::Error("Exception caught in Data Array thread %s", e.what());
        }
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}
