/*
 * Calibrates the boat's log by comparing the leg sailed over ground with the leg sailed through
 * the water. A start request puts Run on its own thread, where each pass measures both legs afresh
 * from the start and adds a speed and a heel reading to the samples. Clearing m_running ends the
 * loop, and Run then stores the run in m_runs and publishes a correction drawn from the stored
 * runs. A lost position or history throws instead, so that run leaves neither a record nor a
 * result. m_runs has no lock: a caller must stop the thread before touching it.
 */
#include "calc/BoatSpeedCalibrate.h"

#include "calc/BoatSpeed.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/TimeUtility.h"
#include "navigation/GPSData.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "store/DataArray.h"
#include "store/DataArrayResult.h"
#include "store/DataStore.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geodesic.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <thread>
#include <utility>
#include <vector>

InstancePointer<BoatSpeedCalibrate> BoatSpeedCalibrate::m_sInstance;

namespace
{
// Passed to both store lookups in Run; a sample is added only when the lookup succeeds.
constexpr int cMaxAgeMs = 5000;
constexpr unsigned short cDampedPair = 0x1000;
constexpr double cRadiansPerDegree = 0.017453292519943295;

void WaitOneSecond()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// An empty list gives 0.0 rather than the NaN of 0/0; OverallRatio passes that 0 on as its sign
// for "no runs".
double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}
} // namespace

BoatSpeedCalibrate::BoatSpeedCalibrate(BoatSpeed* boatSpeed, DataArray* dataArray, DataStore& dataStore,
                                       GPSData* gpsData, MessageQueue<DataItem>* messageQueue)
    : BoatSpeedCalibrate(boatSpeed, dataArray, dataStore, gpsData, messageQueue, WaitOneSecond)
{
}

// The wait must hold a callable: an empty std::function throws at the first sample, and
// UpdateThread then ends the run without a result.
BoatSpeedCalibrate::BoatSpeedCalibrate(BoatSpeed* boatSpeed, DataArray* dataArray, DataStore& dataStore,
                                       GPSData* gpsData, MessageQueue<DataItem>* messageQueue, SampleWait wait)
    : m_dataStore(dataStore), m_dataArray(dataArray), m_boatSpeed(boatSpeed), m_gpsData(gpsData),
      m_geodesic(std::make_unique<GeographicLib::Geodesic>(GeographicLib::Constants::WGS84_a(),
                                                           GeographicLib::Constants::WGS84_f())),
      m_messageQueue(messageQueue), m_wait(std::move(wait))
{
    m_sInstance.Set(this);
}

BoatSpeedCalibrate::~BoatSpeedCalibrate()
{
    // First, so that no request can start a run once the run in progress is stopped.
    m_sInstance.Clear(this);
    // The thread uses this class's members, so it has to be joined here; by the time the base
    // destructor runs they are already destroyed.
    StopThread();
}

bool BoatSpeedCalibrate::StartThread()
{
    if (m_running.load())
        return true;
    // A run can end by itself, for want of a fix or through an exception, and then clears
    // m_running without anyone having joined its thread.
    JoinThread();
    return StartThreadWith([this] { UpdateThread(); }, "Failed to Start Boat Speed Calibration Thread");
}

void BoatSpeedCalibrate::_startNewRun()
{
    StartThread();
}

void BoatSpeedCalibrate::_endCurrentRun()
{
    StopThread();
}

void BoatSpeedCalibrate::_startNewCalibration()
{
    // The order matters: a run stopped here still appends itself to m_runs and publishes its
    // result, which the clear and the zeros below then supersede.
    StopThread();
    m_runs.clear();
    DataItem item(m_senderPair, eConfigNone, nullptr);
    for (eFieldId field : {eFieldBSPCalBoatHeading, eFieldBSPCalLastDistance, eFieldBSPCalCurrentDistance,
                           eFieldBSPCalErrorCode, eFieldBSPCalibrationFactor, eFieldBSPCorrectionPercent,
                           eFieldBSPCorrectionPulseFreq})
        item.AddIntegerDataElement(field, 0L, false);
    if (m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

eQuadrant BoatSpeedCalibrate::GetQuadrant(double course)
{
    // The geodesic solver gives westerly courses as negative, so -90 becomes 270 and lands in the
    // west quadrant.
    if (course < 0.0)
        course += 360.0;
    else if (course > 360.0)
        course -= 360.0;
    if (course >= 45.0 && course < 135.0)
        return eQuadrantEast;
    if (course >= 135.0 && course < 225.0)
        return eQuadrantSouth;
    if (course >= 225.0 && course < 315.0)
        return eQuadrantWest;
    // North spans the wrap, so it is what remains: 315 up to 360, 0 up to 45, and 360 itself,
    // which is not reduced above.
    return eQuadrantNorth;
}

// The result has no sign, so the side the stream sets to is lost; OverallRatio takes its cosine,
// which is the same for either side.
double BoatSpeedCalibrate::CrossTideError(double waterCourse, double groundCourse)
{
    // The courses come from the geodesic solver in -180..180 or from anywhere in a turn:
    // the angle between them is folded into 0..180, so 350 and 10 are 20 apart.
    double difference = std::fmod(std::fabs(waterCourse - groundCourse), 360.0);
    if (difference > 180.0)
        difference = 360.0 - difference;
    return difference;
}

double BoatSpeedCalibrate::OverallRatio(const std::list<CalibrationRunData>& runs)
{
    // Only quadrants that hold a run get an entry, so an unsailed one does not pull the mean down.
    // With ratios 1.10 and 1.20 north and 0.85 south, the quadrant means are 1.15 and 0.85 and the
    // result is 1.00, where a plain mean of the three would give 1.05.
    std::map<int, std::vector<double>> ratios;
    for (const CalibrationRunData& run : runs)
    {
        const double difference = CrossTideError(run.m_waterCourse, run.m_groundCourse);
        // With 1000 m sailed on both legs and 60 degrees between them, the ratio is 0.5. Beyond 90
        // degrees the cosine, and with it the ratio, turns negative. Run stores no run without
        // water distance, but this function takes any list and so guards the division itself.
        const double ratio = run.m_waterDistance > 0.0
                                 ? std::cos(difference * cRadiansPerDegree) * run.m_groundDistance / run.m_waterDistance
                                 : 0.0;
        ratios[GetQuadrant(run.m_waterCourse)].push_back(ratio);
    }
    std::vector<double> quadrantMeans;
    for (const auto& quadrant : ratios)
        quadrantMeans.push_back(Mean(quadrant.second));
    return Mean(quadrantMeans);
}

std::list<CalibrationRunData> BoatSpeedCalibrate::GetRuns() const
{
    return m_runs;
}

void BoatSpeedCalibrate::UpdateThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    try
    {
        Run();
    }
    catch (const std::exception& e)
    {
        // Run does not clear the flag for every exception, such as one thrown by a library; left
        // set, it would make StartThread report a run in progress and refuse new ones.
        m_running = false;
        EventLogger::Error("Exception Caught in Boat Speed Calibrate Thread %s", e.what());
        return;
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void BoatSpeedCalibrate::Run()
{
    GPSLatLonDataInfo start;
    if (m_gpsData == nullptr || !m_gpsData->GetLatLongData(start))
    {
        m_running = false;
        // A run needs the default source's fix with its hemispheres and fix time, which
        // NMEA 2000 and inertial-sensor sources do not give: say why nothing happens.
        double latitude = 0.0, longitude = 0.0;
        if (m_gpsData != nullptr && m_gpsData->GetDecimalLatLong(latitude, longitude))
            EventLogger::LogEventRateLimit(cNotStartedLogId, "Boat Speed Calibration not started: the GNSS source (0x%04x) gives no fix time "
                                  "(NMEA 2000 and inertial sensor sources do not); use an NMEA 0183 or Fastnet source",
                                  static_cast<unsigned>(GPSData::GetSenderPair()));
        else
            EventLogger::LogEventRateLimit(cNoPositionLogId, "Boat Speed Calibration not started: no GNSS position");
        return;
    }
    const int64_t startTime = TimeUtility::CurrentTimestampMilliseconds();
    // The history is placed on the clock as set now: so is the start, by the steady clock.
    const int64_t startSteady = TimeUtility::SteadyMilliseconds();
    std::vector<double> speeds, heels;
    // Each sample overwrites these, so after the loop they hold the last one. If the loop never
    // runs they stay 0, and the run is not counted.
    double groundDistance = 0.0, waterDistance = 0.0, groundCourse = 0.0, waterCourse = 0.0;

    // The flag is tested before the wait, so a stop that arrives during the wait still gets one
    // last sample, and the stopping caller waits for it.
    while (m_running.load())
    {
        m_wait();
        GPSLatLonDataInfo current;
        if (!m_gpsData->GetLatLongData(current))
        {
            // Losing the fix gives up the whole run: the throw skips the result code below, and
            // UpdateThread logs it.
            m_running = false;
            throw std::exception();
        }
        double unused = 0.0;
        // Always measured from the start, so this is the straight leg in metres and its initial
        // course, not the length of the track sailed.
        m_geodesic->Inverse(start.m_latitude, start.m_longitude, current.m_latitude, current.m_longitude,
                            groundDistance, groundCourse, unused);

        DataArrayResult deltas;
        deltas.northSum = 0.0;
        deltas.eastSum = 0.0;
        if (m_dataArray == nullptr ||
            m_dataArray->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(startSteady)),
                                                     deltas) != DataArray::cResultOk)
        {
            m_running = false;
            throw std::exception();
        }
        // The run through the water, its degrees laid off from the position they are exact at
        // (not the start: the history may not have taken a fix yet, its steps then still in
        // degrees at the position it started with).
        m_geodesic->Inverse(deltas.referenceLatitude, deltas.referenceLongitude,
                            deltas.referenceLatitude + deltas.northSum, deltas.referenceLongitude + deltas.eastSum,
                            waterDistance, waterCourse, unused);

        // A failed lookup adds nothing, so a missing reading does not count as 0 in the mean; the
        // two lists can therefore differ in length.
        double value = 0.0;
        if (m_dataStore.RetrieveFloatData(eFieldBoatSpeedKts_1200, m_senderPair, value, cMaxAgeMs))
            speeds.push_back(value);
        if (m_dataStore.RetrieveFloatData(eFieldHeelAngleDeg, cDampedPair, value, cMaxAgeMs))
            heels.push_back(value);

        DataItem item(m_senderPair, eConfigNone, nullptr);
        item.AddFloatDataElement(eFieldBSPCalBoatHeading, waterCourse, false);
        item.AddFloatDataElement(eFieldBSPCalCrossTideError, CrossTideError(waterCourse, groundCourse), false);
        item.AddFloatDataElement(eFieldBSPCalCurrentDistance, groundDistance, false);
        if (m_messageQueue != nullptr)
            m_messageQueue->PublishData(std::move(item));
    }

    DataItem result(m_senderPair, eConfigNone, nullptr);
    CalibrationRunData run;
    run.m_startLatitude = start.m_latitude;
    run.m_startLongitude = start.m_longitude;
    run.m_groundDistance = groundDistance;
    run.m_waterDistance = waterDistance;
    run.m_groundCourse = groundCourse;
    run.m_waterCourse = waterCourse;
    run.m_meanBoatSpeed = Mean(speeds);
    run.m_meanHeel = Mean(heels);
    run.m_startTime = startTime;
    // Without samples the field is left out of the message, though the stored run keeps a mean of
    // 0.
    if (!speeds.empty())
        result.AddFloatDataElement(eFieldCalibrateAvgBoatSpeed, run.m_meanBoatSpeed, false);
    if (!heels.empty())
        result.AddFloatDataElement(eFieldCalibrateAvgHeelAngle, run.m_meanHeel, false);
    // A run that went nowhere through the water (stopped before its first sample, or no
    // log) says nothing about the log: it is not counted.
    if (waterDistance > 0.0)
        m_runs.push_back(run);
    else
        EventLogger::LogEvent("Boat Speed Calibration run has no water distance: not counted");

    // Covers the earlier counted runs too, so a correction can still go out when this run was not
    // counted.
    const double ratio = OverallRatio(m_runs);
    if (m_boatSpeed != nullptr && m_boatSpeed->IsPulseSource())
    {
        const double frequency = m_boatSpeed->GetCurrentPulseFreq();
        // Exactly 0 is what OverallRatio gives for an empty list; the test also keeps the
        // divisions below from dividing by zero.
        if (ratio == 0.0)
        {
            result.AddFloatDataElement(eFieldBSPCorrectionPercent, 0.0, false);
            result.AddFloatDataElement(eFieldBSPCorrectionPulseFreq, frequency, false);
        }
        else
        {
            // The pulse rate varies inversely with the ratio: at 1.25 the correction is -20
            // percent, and a frequency of 5 becomes 4.
            result.AddFloatDataElement(eFieldBSPCorrectionPercent, (1.0 - ratio) / ratio * 100.0, false);
            result.AddFloatDataElement(eFieldBSPCorrectionPulseFreq, std::fabs(frequency / ratio), false);
        }
    }
    else
    {
        // Without a counted run there is nothing to correct: the factor stays as it is
        // rather than being proposed as 0.
        const double factor = m_boatSpeed != nullptr ? m_boatSpeed->GetCurrentCalibrationFactor() : 0.0;
        // The factor varies directly with the ratio, unlike the pulse rate: at 1.25 a factor of
        // 1.0 becomes 1.25, a correction of 25 percent.
        result.AddFloatDataElement(eFieldBSPCalibrationFactor, ratio == 0.0 ? factor : factor * ratio, false);
        result.AddFloatDataElement(eFieldBSPCorrectionPercent, ratio == 0.0 ? 0.0 : (ratio - 1.0) * 100.0, false);
    }
    if (m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(result));
}
