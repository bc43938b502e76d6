#pragma once

#include "core/IDataItemObserver.h"
#include "distribution/ISendData.h"

class ConfigManager;
class DatabaseAccess;
class NmeaLogger;
class OZProtocolHandler;

// The NMEA 0183 output sink of the distribution thread (board serial ports and LAN
// outputs). So far it holds its collaborators and sends nothing: every operation is
// empty until the sentence output is built.
class NMEASender : public IDataItemObserver, public ISendData
{
public:
    NMEASender(OZProtocolHandler* protocolHandler, ConfigManager& config, DatabaseAccess* database,
               MessageQueue<DataItem>* messageQueue, NmeaLogger& logger);
    ~NMEASender() override;
    NMEASender(const NMEASender&) = delete;
    NMEASender& operator=(const NMEASender&) = delete;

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
    OZProtocolHandler* m_protocolHandler;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    NmeaLogger& m_logger;
};
