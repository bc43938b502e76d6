#pragma once

#include "core/IDataItemObserver.h"
#include "distribution/ISendData.h"

#include <atomic>
#include <cstdint>

class ConfigManager;
class DatabaseAccess;
class FastnetLogger;
class RequestHandler;
class UserChannels;

// Which heading the Fastnet instruments show, and with them the NMEA 2000 output.
enum eCompassType : int32_t
{
    eCompassNotSet = 0,
    eCompassMagnetic = 1,
    eCompassTrue = 2,
};

// The Fastnet output sink, owned by the distribution thread. So far only what the NMEA 2000
// side uses of it (the single instance, the compass type it keeps and the lighting level
// it passes to the displays) and its place among the sinks: the output operations send
// nothing yet.
class FastNetData : public IDataItemObserver, public ISendData
{
public:
    FastNetData(ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler, UserChannels* userChannels);
    ~FastNetData() override;
    FastNetData(const FastNetData&) = delete;
    FastNetData& operator=(const FastNetData&) = delete;

    // The sink of the process; null while there is none.
    static std::atomic<FastNetData*> s_Instance;

    void SetCompassType(eCompassType type) { m_compassType = type; }
    eCompassType GetCompassType() const { return m_compassType.load(); }
    // The compass type of the instance that exists now; not set when there is none.
    static eCompassType CurrentCompassType();

    // A display-lighting level for the Fastnet instruments.
    void SendLighting(unsigned char level);
    // The last level handed to SendLighting; -1 before the first.
    int GetLightingLevel() const { return m_lightingLevel.load(); }

    // A man-overboard command (true trigger, false cancel) to the Fastnet instruments,
    // through the instance when there is one.
    static void SendMob(bool) {}

    void Update(const DataItem&) override {}

    void SendWindData(const WindDataInfo&) override {}
    void SendSpeedHeadingData(const SpeedHeadingDataInfo&) override {}
    void SendFastHeadingData(const SpeedHeadingDataInfo&) override {}
    void SendLatLong(const GPSLatLonDataInfo&) override {}
    void SendGPSData(const GPSDataInfo&) override {}
    void SendGPSWaypointData(const GPSWaypointDataInfo&) override {}
    void SendMOBWaypointData(const MOBWaypointDataInfo&) override {}
    void SendDepthData(const std::list<DepthDataInfo>&) override {}
    void SendUTCLocalTime(int64_t, int64_t, int) override {}
    void SendEnvironment(const EnvironmentDataInfo&) override {}
    void SendSensorData(const SensorDataInfo&) override {}
    void SendTripLogs(double, double) override {}
    void SendStartTimer(int) override {}
    void SendTides(double, Angle) override {}
    void SendUserData(const std::map<unsigned short, double>&) override {}
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>&) override {}
    void LoadConfig(bool) override {}
    void Maintenance() override {}

private:
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    FastnetLogger& m_logger;
    RequestHandler* m_requestHandler;
    UserChannels* m_userChannels;
    std::atomic<eCompassType> m_compassType{eCompassNotSet};
    std::atomic<int> m_lightingLevel{-1};
};
