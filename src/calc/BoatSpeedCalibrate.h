#pragma once

#include "calc/CalibrationRunData.h"
#include "core/IThread.h"
#include "core/InstancePointer.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>

namespace GeographicLib
{
class Geodesic;
}

class BoatSpeed;
class DataArray;
class DataItem;
class DataStore;
class GPSData;
template <typename T>
class MessageQueue;

// The heading quadrant of a calibration run's water course.
enum eQuadrant
{
    eQuadrantNorth = 1,  // 315 up to 45 degrees
    eQuadrantEast = 2,   // 45 up to 135
    eQuadrantSouth = 3,  // 135 up to 225
    eQuadrantWest = 4,   // 225 up to 315
};

// The boat-speed calibration run (thread "OZP/BSPCAL"). A run starts at the current GNSS
// position; once a second it compares the distance and course made good over ground with
// the distance and course dead-reckoned through the water by the position and pulse
// history and publishes the water course, the cross-tide error and the ground distance.
// When the run is stopped it publishes its mean speed and heel and a correction for the
// log from every run finished since the last new calibration: the runs are grouped by the
// quadrant of their water course and each quadrant weighs the same, so runs on reciprocal
// courses balance a stream along them. A paddle wheel gets a new pulse rate, any other
// speed input a new calibration factor. Everything is published as this processor
// (sender 15, instance 0, link 'A'), not ageable.
//
// The web interface's "speedcalibrate" request drives it: "start" _startNewRun,
// "stop" _endCurrentRun, "restart" _startNewCalibration. The run's thread is the only
// writer of the run list while it runs; the stop operations join it before touching it.
class BoatSpeedCalibrate : public IThread
{
public:
    static constexpr const char* cThreadName = "OZP/BSPCAL";
    static constexpr const char* cBSPErrorCodes[] = {"Hidden", "Missing Course Data", "Missing Position Data",
                                                     "Insufficient Data Records", "Missing Water Speed Data"};

    // Waits the second between two samples of a run.
    using SampleWait = std::function<void()>;

    BoatSpeedCalibrate(BoatSpeed* boatSpeed, DataArray* dataArray, DataStore& dataStore, GPSData* gpsData,
                       MessageQueue<DataItem>* messageQueue);
    BoatSpeedCalibrate(BoatSpeed* boatSpeed, DataArray* dataArray, DataStore& dataStore, GPSData* gpsData,
                       MessageQueue<DataItem>* messageQueue, SampleWait wait);
    ~BoatSpeedCalibrate() override;

    // Starts a run unless one is in progress (then true and nothing changes). The thread
    // of an earlier run is joined first. "Failed to Start Boat Speed Calibration Thread"
    // when the thread cannot be made. Answers whether a run is in progress.
    bool StartThread() override;

    void _startNewRun();
    // Ends the run in progress; returns once it has published its result.
    void _endCurrentRun();
    // Ends a run in progress, forgets every finished run and publishes zeros for the
    // calibration fields.
    void _startNewCalibration();

    // The quadrant of a course in degrees (one turn is removed first); NaN gives north.
    static eQuadrant GetQuadrant(double course);
    // The angle between the two courses, 0 to 180 degrees.
    static double CrossTideError(double waterCourse, double groundCourse);
    // The ratio of ground to water distance over the runs (the ground leg projected on
    // the water course): the mean of the quadrant means; 0 without runs.
    static double OverallRatio(const std::list<CalibrationRunData>& runs);

    // The finished runs; only while no run is in progress.
    std::list<CalibrationRunData> GetRuns() const;

    // The calibration object of the process, for callers that do not own it (the web
    // interface's "speedcalibrate" request): set once the object is built, cleared before
    // it goes; reach it with m_sInstance.Use.
    static InstancePointer<BoatSpeedCalibrate> m_sInstance;

private:
    // Start requests come from the web interface: their refusals are rate-limited.
    static constexpr int cNotStartedLogId = 0xB920;
    static constexpr int cNoPositionLogId = 0xB921;
    void UpdateThread();
    void Run();

    unsigned short m_senderPair = 0x0F00;
    DataStore& m_dataStore;
    DataArray* m_dataArray;
    BoatSpeed* m_boatSpeed;
    GPSData* m_gpsData;
    std::unique_ptr<GeographicLib::Geodesic> m_geodesic;
    MessageQueue<DataItem>* m_messageQueue;
    std::list<CalibrationRunData> m_runs;
    SampleWait m_wait;
};
