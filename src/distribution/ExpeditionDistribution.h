#pragma once

#include "core/IThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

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

// The Expedition output scheduler, thread "OZP/UDPTx  ", owned by the distribution thread.
// Apart from the distribution cycle it runs a cycle of 14 slots of 1000 / f / 14 ms for
// "Distribution"/"OutputFrequency" f from 1 to 10 (7 ms otherwise): in each slot it reads
// the current values, fills the output records and hands them to the Expedition sink, and
// after the last slot has the sink send the packet (about f packets a second).
//
// The thread runs only while an Expedition UDP output or TCP server is configured.
// LoadConfig stops and joins the thread before it changes the sender pairs, starts it
// again when a connection exists, then has the sink rebuild its outputs; the sink's own
// mutex keeps its first packet off the outputs while they are rebuilt.
class ExpeditionDistribution : public IThread
{
public:
    static constexpr const char* cThreadName = "OZP/UDPTx  ";
    static constexpr int cSlotsPerCycle = 14;
    static constexpr uint16_t cCalculatedPair = 0x0F00;
    static constexpr uint16_t cDampedPair = 0x1000;
    static constexpr int cMaxAgeMs = 5000;

    ExpeditionDistribution(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                           ExpeditionSender& sender, ExpeditionChannelInfo* channelInfo, GPSData* gpsData,
                           DepthData* depthData, ManOverboard* manOverboard, Analogue* analogue,
                           StartTimer* startTimer, Tides* tides, HeadingData* headingData, HeelAngle* heelAngle,
                           Environment* environment, RudderData* rudderData, WindData* windData);
    ~ExpeditionDistribution() override;

    // Starts "OZP/UDPTx  "; "Failed to Start Network Sender Thread" when it cannot be made.
    bool StartThread() override;
    // Clears the running flag, wakes the thread from its slot sleep and joins it.
    void StopThread() override;

    // Stops the thread, reads "dampnetworkdata" again, starts the thread when an Expedition
    // connection exists, and has the sink rebuild its outputs.
    void LoadConfig();

    // Slot length in milliseconds for an "OutputFrequency".
    static int SlotLengthMs(int frequency);

    uint16_t PrimaryPair() const { return m_primaryPair; }

    // One slot's task (0 to 13) on the calling thread; slot 13 ends with the packet.
    void RunSlot(int slot);

private:
    void SenderThread();
    // Sleeps one slot; false when the thread is to stop.
    bool SleepSlot(int slotMs);
    void ReadPairs();
    bool HasConnection();

    void SendWindData();
    void SendSpeedHeadingData();
    void SendGPSData();
    void SendWaypointData();
    void SendDepthData();
    void SendEnvironmentData();
    void SendTripLogs();
    void SendMOBAndTimer();
    void SendTides();
    void SendSensorData();
    void SendUserData();
    void SendLoadcellData();

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;
    ExpeditionChannelInfo* m_channelInfo;
    ExpeditionSender& m_sender;
    GPSData* m_gpsData;
    DepthData* m_depthData;
    ManOverboard* m_manOverboard;
    StartTimer* m_startTimer;
    Tides* m_tides;
    RudderData* m_rudderData;
    WindData* m_windData;
    // Changed only while the thread is stopped.
    uint16_t m_primaryPair = cCalculatedPair;
    uint16_t m_fallbackPair = cCalculatedPair;

    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
};
