/*
 * Each overridden operation drops its arguments and raises one counter, which a test reads back
 * through Calls. The counters are separate atomics indexed by the enum, so the thread driving the
 * sink and the one reading need no lock. They start at zero and are not reset, so the calls of one
 * phase are the difference between two readings.
 */
#pragma once

#include "distribution/ISendData.h"

#include <atomic>

// An output sink that counts the calls it gets, by operation; for tests and benchmarks of
// the producers that drive the sinks. The counts may be read on any thread.
class CountingSink : public ISendData
{
public:
    enum eOperation
    {
        eWind,
        eSpeedHeading,
        eFastHeading,
        eLatLong,
        eGPS,
        eWaypoint,
        eMOBWaypoint,
        eDepth,
        eTime,
        eEnvironment,
        eSensors,
        eTripLogs,
        eStartTimer,
        eTides,
        eUserData,
        eUserChannels,
        eLoadConfig,
        eMaintenance,
        // Must stay last: counting from 0 it equals the number of operations, 18, and sizes
        // m_calls.
        eOperations,
    };

    void SendWindData(const WindDataInfo&) override { Count(eWind); }
    void SendSpeedHeadingData(const SpeedHeadingDataInfo&) override { Count(eSpeedHeading); }
    void SendFastHeadingData(const SpeedHeadingDataInfo&) override { Count(eFastHeading); }
    void SendLatLong(const GPSLatLonDataInfo&) override { Count(eLatLong); }
    void SendGPSData(const GPSDataInfo&) override { Count(eGPS); }
    void SendGPSWaypointData(const GPSWaypointDataInfo&) override { Count(eWaypoint); }
    void SendMOBWaypointData(const MOBWaypointDataInfo&) override { Count(eMOBWaypoint); }
    // One call counts once, however many depths the list holds.
    void SendDepthData(const std::list<DepthDataInfo>&) override { Count(eDepth); }
    void SendUTCLocalTime(int64_t, int64_t, int) override { Count(eTime); }
    void SendEnvironment(const EnvironmentDataInfo&) override { Count(eEnvironment); }
    void SendSensorData(const SensorDataInfo&) override { Count(eSensors); }
    void SendTripLogs(double, double) override { Count(eTripLogs); }
    void SendStartTimer(int) override { Count(eStartTimer); }
    void SendTides(double, Angle) override { Count(eTides); }
    void SendUserData(const std::map<unsigned short, double>&) override { Count(eUserData); }
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>&) override { Count(eUserChannels); }
    void LoadConfig(bool) override { Count(eLoadConfig); }
    void Maintenance() override { Count(eMaintenance); }

    // Passing eOperations would read past the end of the array.
    int Calls(eOperation operation) const { return m_calls[operation].load(); }

protected:
    void Count(eOperation operation) { ++m_calls[operation]; }

private:
    // The braces set the counters to zero; before C++20 a default-constructed atomic holds no
    // defined value.
    std::atomic<int> m_calls[eOperations] = {};
};
