#pragma once

#include "core/IThread.h"

class Analogue;
class ConfigManager;
class DataStore;
class DatabaseAccess;
class DepthData;
class Environment;
class ExpeditionChannelInfo;
class ExpeditionSender;
class GPSData;
class HeadingData;
class HeelAngle;
class ManOverboard;
class RudderData;
class StartTimer;
class Tides;
class WindData;

// The Expedition output scheduler ("OZP/UDPTx  "), owned by the distribution thread. So
// far it holds its collaborators and has no thread: it only has the sink build its LAN
// outputs (at construction and on every reload); the output thread is still to come.
class ExpeditionDistribution : public IThread
{
public:
    ExpeditionDistribution(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                           ExpeditionSender& sender, ExpeditionChannelInfo* channelInfo, GPSData* gpsData,
                           DepthData* depthData, ManOverboard* manOverboard, Analogue* analogue,
                           StartTimer* startTimer, Tides* tides, HeadingData* headingData, HeelAngle* heelAngle,
                           Environment* environment, RudderData* rudderData, WindData* windData);
    ~ExpeditionDistribution() override;

    // No output thread yet: nothing is started.
    bool StartThread() override { return false; }

    // Re-reads the Expedition output settings (a damping or full reload): the sink
    // rebuilds its LAN outputs.
    void LoadConfig();

private:
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;
    ExpeditionSender& m_sender;
    ExpeditionChannelInfo* m_channelInfo;
};
