/*
 * Turns the readings of the calculation objects into published data items, one kind of calculation
 * per time slot. The loop sleeps, opens a message group and runs one task, which fills an item and
 * hands it to the queue. Each task runs between Begin and End of the shared damping record, so a
 * filter that gets no sample in a round can be told to forget. Speed, heading, heel and wind also
 * keep a record of the fields given last round, from which lost fields go out as unknown. Wind
 * reads boat speed and heel back from the data store, so it relies on the speed and heading tasks
 * having published them.
 */
#include "calc/CalcThread.h"

#include "calc/BoatSpeed.h"
#include "calc/DampingManager.h"
#include "calc/DepthData.h"
#include "calc/HeadingData.h"
#include "calc/HeelAngle.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "navigation/CalculatedWindData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/MeasuredWindData.h"
#include "navigation/WindData.h"
#include "store/DataStore.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace
{
// Sender 15 in the high byte and instance 0 in the low byte (15 x 256 = 0x0F00), so the store
// lookups of the wind task find this processor's own values.
constexpr unsigned short cProcessorPair = 0x0F00;
// Age limit for the boat speed and heel the wind task reads back from the store; older values
// count as missing there.
constexpr int cMaxAgeMs = 5000;
constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr double cKnotsPerMetrePerSecond = 1.943784;
constexpr double cNauticalMilesPerMetre = 1.0 / 1852.0;

DataItem ProcessorItem()
{
    return DataItem(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
}

DataItem DampedItem()
{
    return DataItem(eSenderDamping, eInstanceInternal, nullptr, 'A');
}

// An angle that is not known is left out: the item would carry it as 0 degrees.
void AddKnownAngle(DataItem& item, eFieldId field, const Angle& angle)
{
    if (std::isfinite(angle.Degrees()))
        item.AddAngleDataElement(field, angle, true);
}

void SleepFor(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace

// Runs on the object's own system clock and a real sleep. The clock is a member, so it lives as
// long as the thread that reads it.
CalcThread::CalcThread(BoatSpeed* boatSpeed, DampingManager* dampingManager, DataStore& dataStore,
                       DepthData* depthData, GPSData* gpsData, HeadingData* headingData, HeelAngle* heelAngle,
                       MessageQueue<DataItem>* messageQueue, WindData* windData)
    : CalcThread(boatSpeed, dampingManager, dataStore, depthData, gpsData, headingData, heelAngle, messageQueue,
                 windData, m_systemClock, SleepFor)
{
}

CalcThread::CalcThread(BoatSpeed* boatSpeed, DampingManager* dampingManager, DataStore& dataStore,
                       DepthData* depthData, GPSData* gpsData, HeadingData* headingData, HeelAngle* heelAngle,
                       MessageQueue<DataItem>* messageQueue, WindData* windData, const ClockInterface& clock,
                       SlotSleep sleep)
    : m_taskDamping(dampingManager, eTaskEnd), m_boatSpeed(boatSpeed), m_dampingManager(dampingManager), m_dataStore(dataStore), m_windData(windData),
      m_headingData(headingData), m_heelAngle(heelAngle), m_gpsData(gpsData), m_depthData(depthData),
      m_messageQueue(messageQueue), m_clock(clock), m_sleep(std::move(sleep))
{
    // Built once here, before the thread can start; the thread then walks the list without a lock,
    // so it must not change afterwards.
    ThreadPriority::BuildTaskList(m_taskList);
}

CalcThread::~CalcThread()
{
    // The thread function works on this object's members, so it has to be finished before they are
    // destroyed.
    StopThread();
}

bool CalcThread::StartThread()
{
    return StartThreadWith([this] { CalculationThread(); }, "Failed to Start Calculation Thread");
}

void CalcThread::CalculationThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);

    const int tasks = static_cast<int>(m_taskList.size());
    int slotLength = 0;
    if (tasks == 0)
    {
        EventLogger::Error("Calculation Task List has no Tasks");
        // With no tasks the slot length cannot be worked out (division by zero), and the loop
        // below would spin without ever sleeping. Clearing the flag skips the loop and lets the
        // thread end.
        m_running = false;
    }
    else
    {
        // Integer division: 200 / 14 gives 14 ms, so the sleeps of a pass add up to 196 ms. With
        // more than 200 tasks the result would be 0 and the slots would follow each other without
        // a sleep.
        slotLength = cPassLengthMs / tasks;
    }

    while (m_running.load())
    {
        // One time of day for the whole pass: the damping filters get the pass's samples
        // with equal times.
        const int32_t passTime = m_clock.CurrentMillisecondsSinceMidnight();
        for (eTask task : m_taskList)
        {
            if (slotLength > 0)
                m_sleep(slotLength);
            // A stop request may have come during the sleep. Leaving here skips the rest of the
            // pass, and the outer loop then ends on the same flag.
            if (!m_running.load())
                break;
            // What a slot publishes (here, in the damping service and in the boat speed)
            // wakes the bus once, at the end of the slot.
            MessageQueue<DataItem>::Group slot(m_messageQueue);
            RunTask(task, passTime);
        }
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void CalcThread::RunTask(eTask task, int32_t passTime)
{
    // The damping record has eTaskEnd entries, and a negative task would turn into a huge index in
    // the cast below, so such values are turned away before Begin.
    if (task < 0 || task >= eTaskEnd)
        return;
    // Opens the round for this task: fields marked with Damped from here to End count as damped by
    // it. A return between the two would leave the round open, so the tasks return to this method
    // instead.
    m_taskDamping.Begin(static_cast<size_t>(task));
    switch (task)
    {
    case eTaskWind:
        WindCalculations(passTime);
        break;
    case eTaskSpeed:
        SpeedCalculations(passTime);
        break;
    case eTaskHeading:
        HeadingCalculations(passTime);
        break;
    case eTaskDepth:
        DepthCalculations();
        break;
    case eTaskTripLog:
        TripLogCalculations();
        break;
    default:
        break;
    }
    // A value the task had damped and could not damp now: its damped copy is unknown.
    m_taskDamping.End();
}

void CalcThread::Publish(DataItem& item)
{
    // Without a queue the item is dropped. The item is handed over by move, so callers must not
    // read or extend it after publishing.
    if (m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

void CalcThread::Publish(DataItem& item, FieldsGiven& given)
{
    // Has to come before the test for an empty item: a producer whose input failed passes an item
    // with no elements, and this call may fill it with the lost fields marked unknown.
    given.EndRound(item);
    if (!item.m_elements.empty())
        Publish(item);
}

void CalcThread::SpeedCalculations(int time)
{
    if (m_boatSpeed == nullptr)
        return;
    DataItem item = ProcessorItem();
    double raw = 0.0, speed = 0.0, pulseFrequency = 0.0;
    if (m_boatSpeed->GetBoatSpeed(raw, speed, pulseFrequency))
    {
        item.AddFloatDataElement(eFieldRawBoatSpeedKts, raw, true);
        item.AddFloatDataElement(eFieldBoatSpeedKts_1200, speed, true);
        // For example, 6 knots give 6 x 0.51445 = 3.0867 m/s.
        item.AddFloatDataElement(eFieldBoatSpeedMS_1201, cMetresPerSecondPerKnot * speed, true);
        // A speed can come without a usable pulse frequency. Only that field is then left out, and
        // it goes out as unknown if the last round had it.
        if (std::isfinite(pulseFrequency))
            item.AddFloatDataElement(eFieldLogPulseFreq, pulseFrequency, true);
        // The damped copy (sender 16) goes out before the undamped item.
        if (m_dampingManager != nullptr)
        {
            // Marks the field as damped in this round. Each damping call needs its own mark,
            // otherwise End takes the field as lost although a sample was given.
            m_taskDamping.Damped(eFieldBoatSpeedKts_1200);
            m_dampingManager->GetDampedValue(eFieldBoatSpeedKts_1200, speed, time, eSenderOZProcessor,
                                             eInstanceInternal);
        }
    }
    // Reached with an empty item when there is no boat speed, so that the speed fields of the last
    // round become unknown.
    Publish(item, m_speedGiven);
}

void CalcThread::HeadingCalculations(int time)
{
    // Heel and trim with the gyro rates, as one item when there is any of them; without a
    // heel the heel-dependent heading offset is looked up with an unset heel.
    Angle heel, trim;
    if (m_heelAngle != nullptr)
    {
        DataItem item = ProcessorItem();
        if (m_heelAngle->GetHeelTrim(heel, trim))
        {
            item.AddAngleDataElement(eFieldHeelAngleDeg, heel, true);
            item.AddAngleDataElement(eFieldTrimAngle, trim, true);
        }
        else
        {
            // Drops whatever the failed call may have left in the angle, as heel is still used for
            // the heading offset below.
            heel = Angle();
        }
        double heelRate = std::numeric_limits<double>::quiet_NaN();
        double pitchRate = heelRate, yawRate = heelRate;
        if (m_heelAngle->GetRollPitchYawRate(heelRate, pitchRate, yawRate))
        {
            item.AddFloatDataElement(eFieldHeelGyroRate, heelRate, true);
            item.AddFloatDataElement(eFieldPitchGyroRate, pitchRate, true);
            item.AddFloatDataElement(eFieldYawGyroRate, yawRate, true);
            // The yaw rate goes out under two fields, as gyro rate and as rate of turn, with the
            // same value.
            item.AddFloatDataElement(eFieldRateOfTurnDegSec, yawRate, true);
        }
        // Heel has its own record of given fields, apart from the heading's, so losing one does
        // not mark the other unknown. It is published before the heading checks, so heel and trim
        // go out even without a heading.
        Publish(item, m_heelGiven);
    }

    if (m_headingData == nullptr)
        return;
    DataItem item = ProcessorItem();
    DataItem damped = DampedItem();
    Angle raw(0.0);
    if (!m_headingData->GetRawHeadingData(raw))
    {
        // Both items are still empty here. Publishing them turns the undamped and the damped
        // heading of the last round unknown together.
        Publish(item, m_headingGiven);
        Publish(damped, m_dampedHeadingGiven);
        return;
    }
    const double fixed = m_headingData->GetFixedHeadingOffset();
    // The variable offset is looked up with the raw heading, before the fixed offset is added.
    // With raw 100, fixed 2 and variable -0.5 the heading is 101.5, the advanced offset field
    // holds -0.5 and the offset field the sum, 1.5.
    const double variable = m_headingData->GetVariableHeadingOffset(raw, heel);
    Angle heading = (raw + fixed) + variable;

    item.AddFloatDataElement(eFieldAdvHeadingOffset, variable, true);
    item.AddFloatDataElement(eFieldHeadingOffset, fixed + variable, true);
    item.AddAngleDataElement(eFieldHeadingDegT_1500, heading, true);
    MagneticVariation::AddMagnetic(item, eFieldHeadingDegM_1501, heading);
    Publish(item, m_headingGiven);

    if (m_dampingManager == nullptr)
        return;
    m_taskDamping.Damped(eFieldHeadingDegT_1500);
    // Replaces heading with its damped value. The undamped item must therefore be filled before
    // this call, and the magnetic heading below is worked out again from the damped one.
    m_dampingManager->GetDampedAngle_360(eFieldHeadingDegT_1500, heading, time, eSenderOZProcessor,
                                         eInstanceInternal);
    damped.AddAngleDataElement(eFieldHeadingDegT_1500, heading, true);
    MagneticVariation::AddMagnetic(damped, eFieldHeadingDegM_1501, heading);
    Publish(damped, m_dampedHeadingGiven);
}

void CalcThread::WindCalculations(int time)
{
    if (m_windData == nullptr)
        return;
    DataItem item = ProcessorItem();
    DataItem dampedCourse = DampedItem();
    // WindValues may already have added the measured wind when it reports a busy input, so on
    // false both items are dropped unpublished. True also covers missing inputs: the items then
    // hold what could be worked out, and the rest becomes unknown.
    if (!WindValues(time, item, dampedCourse))
    {
        // Left out for this pass: the wind is not unknown, so what the last pass gave
        // stands and no filter forgets its samples.
        m_windGiven.KeepRound();
        m_dampedCourseGiven.KeepRound();
        m_taskDamping.Keep();
        return;
    }
    if (m_dampingManager != nullptr)
        Publish(dampedCourse, m_dampedCourseGiven);
    Publish(item, m_windGiven);
}

bool CalcThread::WindValues(int time, DataItem& item, DataItem& dampedCourse)
{
    MeasuredWindData measured;
    bool busy = false;
    // Failing without being busy means there is no measured wind: true with an empty item lets all
    // wind fields of the last round go unknown.
    if (!m_windData->GetMeasuredWindData(measured, &busy))
        return !busy;

    // The measured values are added first, so they are still published when the true wind cannot
    // be worked out further down.
    item.AddFloatDataElement(eFieldRawMAWSKts, measured.rawSpeed, true);
    AddKnownAngle(item, eFieldRawMAWADeg, measured.rawAngle);
    item.AddFloatDataElement(eFieldMAWSKts, measured.measuredSpeed, true);
    AddKnownAngle(item, eFieldMAWADeg, measured.measuredAngle);
    item.AddFloatDataElement(eFieldMCMAWS, measured.mastMotionCorrectedSpeed, true);
    AddKnownAngle(item, eFieldMCMAWA, measured.mastMotionCorrectedAngle);
    item.AddFloatDataElement(eFieldCAWSKts, measured.correctedSpeed, true);
    AddKnownAngle(item, eFieldCAWADeg, measured.correctedAngle);
    AddKnownAngle(item, eFieldMastRotation, measured.mastRotation);

    // Without a boat speed the true wind is the apparent one (0.0 knots), unless a speed
    // input is set up and has fallen silent: then the true wind is unknown. A boat speed
    // unknown only for a moment (a paddle wheel's second after a restart) is the speed last
    // worked out, for up to 5 s, as a silent input's is: the true wind, the apparent wind
    // worked back from it and their means go on through it.
    double boatSpeed = 0.0;
    if (!m_dataStore.RetrieveFloatData(eFieldBoatSpeedKts_1200, cProcessorPair, boatSpeed, cMaxAgeMs))
    {
        // The failed lookup may have changed the variable; 0.0 is what counts when no speed input
        // is set up.
        boatSpeed = 0.0;
        if (m_boatSpeed != nullptr && m_boatSpeed->HasSpeedInput() && !m_boatSpeed->GetLastBoatSpeed(boatSpeed))
            return true;
    }
    // The wind component gets speeds in m/s, with the boat speed in knots as well. A boat speed of
    // 10 knots is passed as 5.1445 and 10.
    CalculatedWindData wind;
    wind.apparentAngle = measured.correctedAngle;
    wind.apparentSpeed = cMetresPerSecondPerKnot * measured.correctedSpeed;
    wind.boatSpeed = cMetresPerSecondPerKnot * boatSpeed;
    wind.boatSpeedKnots = boatSpeed;
    Angle heel;
    // A missing heel counts as upright, 0 degrees. A missing heading stays unset instead, because
    // 0 would pass for a course due north.
    if (!m_dataStore.RetrieveAngleData(eFieldHeelAngleDeg, cProcessorPair, heel, cMaxAgeMs))
        heel = Angle(0.0);
    wind.heel = heel;
    Angle heading;
    if (m_headingData == nullptr || !m_headingData->GetTrueHeadingData(heading))
        heading = Angle();
    wind.heading = heading;

    // The true-wind filters the wind component feeds are this task's as well: forgotten
    // when the true wind can no longer be worked out.
    if (!m_windData->GetWindData(measured, wind, &m_taskDamping, &busy))
        return !busy;

    // The speeds in the wind result are in m/s; this factor is applied for the fields in knots,
    // while the m/s fields take the value as it is.
    const double k = cKnotsPerMetrePerSecond;
    AddKnownAngle(item, eFieldOriginalTWADeg, wind.uncorrectedTrueAngle);
    item.AddFloatDataElement(eFieldOriginalTWSKts, k * wind.uncorrectedTrueSpeed, true);
    item.AddFloatDataElement(eFieldTrueWindSpeedKts, k * wind.trueSpeed, true);
    item.AddFloatDataElement(eFieldInstTWSKts, k * wind.instantaneousTrueSpeed, true);
    item.AddFloatDataElement(eFieldCalcWaterTWSMS, wind.trueSpeed, true);
    item.AddFloatDataElement(eFieldInstTWSMS, wind.instantaneousTrueSpeed, true);
    const double apparentKnots = k * wind.recomputedApparentSpeed;
    item.AddFloatDataElement(eFieldAppWindSpeedKts, apparentKnots, true);
    if (m_dampingManager != nullptr)
    {
        m_taskDamping.Damped(eFieldAppWindSpeedKts);
        m_dampingManager->AddDampedValue(eFieldAppWindSpeedKts, apparentKnots, time, eSenderOZProcessor,
                                         eInstanceInternal);
    }
    item.AddFloatDataElement(eFieldAppWindSpeedMS, wind.recomputedApparentSpeed, true);
    item.AddFloatDataElement(eFieldLeeway, wind.leeway, true);
    item.AddIntegerDataElement(eFieldCurrentWindSource, wind.sourceIndex, true);
    item.AddFloatDataElement(eFieldSignedLeeway, wind.signedLeeway, true);
    AddKnownAngle(item, eFieldHeadingTWABeforeLeeway, wind.correctedTrueAngle);
    Angle apparentAngle = wind.recomputedApparentAngle;
    AddKnownAngle(item, eFieldAppWindAngle, apparentAngle);
    if (m_dampingManager != nullptr)
    {
        m_taskDamping.Damped(eFieldAppWindAngle);
        // Wind angles, measured from the boat, go through the _180 calls of the damping service;
        // course and opposite tack, which are compass directions, through the _360 calls.
        m_dampingManager->AddDampedAngle_180(eFieldAppWindAngle, apparentAngle, time, eSenderOZProcessor,
                                             eInstanceInternal);
    }
    Angle trueAngle = wind.trueAngle;
    AddKnownAngle(item, eFieldTrueWindAngle, trueAngle);
    if (m_dampingManager != nullptr)
    {
        m_taskDamping.Damped(eFieldTrueWindAngle);
        m_dampingManager->AddDampedAngle_180(eFieldTrueWindAngle, trueAngle, time, eSenderOZProcessor,
                                             eInstanceInternal);
    }
    AddKnownAngle(item, eFieldInstTWA, wind.instantaneousTrueAngle);
    // Added without the factor k, unlike the speeds above, so the wind component has to deliver it
    // in knots already.
    item.AddFloatDataElement(eFieldVMGKts, wind.vmg, true);
    if (m_dampingManager != nullptr)
    {
        m_taskDamping.Damped(eFieldVMGKts);
        m_dampingManager->AddDampedValue(eFieldVMGKts, wind.vmg, time, eSenderOZProcessor, eInstanceInternal);
    }
    AddKnownAngle(item, eFieldAWACorrection, wind.apparentAngleCorrection);
    item.AddFloatDataElement(eFieldAWSCorrection, wind.apparentSpeedCorrection, true);
    AddKnownAngle(item, eFieldTWACorrection, wind.trueAngleCorrection);
    item.AddFloatDataElement(eFieldTWSCorrection, wind.trueSpeedCorrection, true);
    // Zero stands for no point of sail, and likewise for no tack below. The field is left out, so
    // an earlier value goes out as unknown rather than as 0.
    if (wind.pointOfSail != 0)
        item.AddIntegerDataElement(eFieldPointOfSail, wind.pointOfSail, true);
    if (wind.tack != 0)
        item.AddIntegerDataElement(eFieldSailingTack, wind.tack, true);

    // Everything that needs a direction over the compass hangs on a known course. Without one, the
    // course, wind direction and opposite tack fields are missing from the item, and the course
    // and opposite tack filters are not marked, so End treats them as lost.
    if (std::isfinite(wind.course.Degrees()))
    {
        Angle course = wind.course;
        AddKnownAngle(item, eFieldCourseDegT, course);
        MagneticVariation::AddMagnetic(item, eFieldCourseDegM, course);
        if (m_dampingManager != nullptr)
        {
            m_taskDamping.Damped(eFieldCourseDegT);
            // Overwrites the local course with the damped one, after the undamped course and its
            // magnetic form have gone into item. The damped pair is collected in its own item
            // because it is published under the damping sender.
            m_dampingManager->GetDampedAngle_360(eFieldCourseDegT, course, time, eSenderOZProcessor,
                                                 eInstanceInternal);
            dampedCourse.AddAngleDataElement(eFieldCourseDegT, course, true);
            MagneticVariation::AddMagnetic(dampedCourse, eFieldCourseDegM, course);
        }
        AddKnownAngle(item, eFieldTrueWindDirDegT, wind.trueWindDirection);
        MagneticVariation::AddMagnetic(item, eFieldTrueWindDirDegM, wind.trueWindDirection);
        AddKnownAngle(item, eFieldInstTWDDegT, wind.instantaneousTrueWindDirection);
        MagneticVariation::AddMagnetic(item, eFieldInstTWDDegM, wind.instantaneousTrueWindDirection);
        Angle oppositeTack = wind.oppositeTackCourse;
        if (m_dampingManager != nullptr)
        {
            m_taskDamping.Damped(eFieldOppositeTackCrse);
            m_dampingManager->AddDampedAngle_360(eFieldOppositeTackCrse, oppositeTack, time, eSenderOZProcessor,
                                                 eInstanceInternal);
        }
        AddKnownAngle(item, eFieldOppositeTackCrse, oppositeTack);
    }
    return true;
}

void CalcThread::TripLogCalculations()
{
    if (m_boatSpeed == nullptr)
        return;
    const double metres = m_boatSpeed->GetMetresTravelled();
    // A distance that is not a finite number must not reach the trip logs, as adding it to a total
    // would spoil that total for good.
    if (!std::isfinite(metres))
        return;
    double trip = 0.0, stored = 0.0;
    m_boatSpeed->UpdateTripLogs(metres, trip, stored);

    DataItem item = ProcessorItem();
    item.AddFloatDataElement(eFieldWaterTripLogM, trip, true);
    item.AddFloatDataElement(eFieldWaterLogStoredLogM, stored, true);
    // For example, a trip of 3704 m is published as 2 nautical miles.
    item.AddFloatDataElement(eFieldWaterTripLogNm, trip * cNauticalMilesPerMetre, true);
    item.AddFloatDataElement(eFieldWaterStoredLogNm, stored * cNauticalMilesPerMetre, true);
    // Published without a record of given fields: when the distance is missing in a later round,
    // the last totals are not marked unknown.
    Publish(item);
}

void CalcThread::DepthCalculations()
{
    if (m_depthData == nullptr)
        return;
    DataItem item = ProcessorItem();
    // The slot publishes just the number of the default depth source, not a depth, and does so in
    // each round whether or not it changed.
    item.AddIntegerDataElement(eFieldCurrentDepthSource, m_depthData->GetDefaultSourceNumber(), true);
    Publish(item);
}
