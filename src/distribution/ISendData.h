#pragma once

#include "core/Angle.h"
#include "displays/ChannelInfo.h"
#include "distribution/DepthDataInfo.h"
#include "distribution/EnvironmentDataInfo.h"
#include "distribution/MOBWaypointDataInfo.h"
#include "distribution/SensorDataInfo.h"
#include "distribution/SpeedHeadingDataInfo.h"
#include "distribution/WindDataInfo.h"
#include "navigation/GPSDataInfo.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/GPSWaypointDataInfo.h"

#include <cstdint>
#include <list>
#include <map>

// An output sink: the distribution thread hands it one record per call, on its own
// thread, and the sink sends what it can of it in its own wire format. A sink never
// keeps a record beyond the call; operations with nothing to send for a sink are empty.
class ISendData
{
public:
    virtual ~ISendData() = default;

    virtual void SendWindData(const WindDataInfo& data) = 0;
    virtual void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) = 0;
    virtual void SendFastHeadingData(const SpeedHeadingDataInfo& data) = 0;
    virtual void SendLatLong(const GPSLatLonDataInfo& data) = 0;
    virtual void SendGPSData(const GPSDataInfo& data) = 0;
    virtual void SendGPSWaypointData(const GPSWaypointDataInfo& data) = 0;
    virtual void SendMOBWaypointData(const MOBWaypointDataInfo& data) = 0;
    virtual void SendDepthData(const std::list<DepthDataInfo>& depths) = 0;
    // UT and local time in whole seconds since the epoch (64-bit: past 2038 as well), the
    // zone offset in hours; a sink takes the time of day modulo 86,400 seconds.
    virtual void SendUTCLocalTime(int64_t utTime, int64_t localTime, int zoneOffset) = 0;
    virtual void SendEnvironment(const EnvironmentDataInfo& data) = 0;
    virtual void SendSensorData(const SensorDataInfo& data) = 0;
    // Trip and total log, nautical miles.
    virtual void SendTripLogs(double trip, double log) = 0;
    virtual void SendStartTimer(int packedTimer) = 0;
    // Tidal drift in knots and set in degrees true.
    virtual void SendTides(double drift, Angle set) = 0;
    virtual void SendUserData(const std::map<unsigned short, double>& values) = 0;
    virtual void SendUserChannels(const std::map<unsigned short, ChannelInfo>& channels) = 0;
    virtual void LoadConfig(bool fullReload) = 0;
    virtual void Maintenance() = 0;
};
