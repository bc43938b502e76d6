#pragma once

#include "distribution/ISendData.h"

class ConfigManager;
class DatabaseAccess;
class ExpeditionLogger;
class OZProtocolHandler;

// The Expedition output sink (UDP outputs and TCP servers), driven by the Expedition
// output scheduler. So far it holds its collaborators and sends nothing: every operation
// is empty until the Expedition output is built.
class ExpeditionSender : public ISendData
{
public:
    ExpeditionSender(OZProtocolHandler* protocolHandler, ConfigManager& config, DatabaseAccess* database,
                     ExpeditionLogger& logger);
    ExpeditionSender(const ExpeditionSender&) = delete;
    ExpeditionSender& operator=(const ExpeditionSender&) = delete;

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

    // The man-overboard packet, sent at once to every Expedition output (on only).
    void SendMob(bool) {}

private:
    OZProtocolHandler* m_protocolHandler;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    ExpeditionLogger& m_logger;
};
