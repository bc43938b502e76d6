#pragma once

#include "navigation/MagneticVariation.h"

#include <memory>
#include <string>

class BoatSpeed;
class ConfigManager;
class DataItem;
class DampingManager;
class DataStore;
class DatabaseAccess;
class DepthData;
class HeelAngle;
class WindData;
class FastnetLogger;
class GPSData;
class HardwareVersion;
class HeadingData;
class NmeaLogger;
class OZProtocolHandler;
class PositionData;
class RequestHandler;
class WayPointManager;
template <typename T>
class MessageQueue;

// Owner of the calculation side: the calculation objects, the calculation thread and the
// distribution thread. So far the heading and depth objects and what the application
// object and its maintenance loop call: start and stop, the ten-second persistence and
// the reload routing.
class CalcEngine
{
public:
    CalcEngine(OZProtocolHandler* protocolHandler, BoatSpeed* boatSpeed, ConfigManager& config,
               DatabaseAccess* database, DataStore& dataStore, FastnetLogger& fastnetLogger, HeelAngle* heelAngle,
               MessageQueue<DataItem>* messageQueue, NmeaLogger* nmeaLogger, RequestHandler* requestHandler);

    ~CalcEngine();

    CalcEngine(const CalcEngine&) = delete;
    CalcEngine& operator=(const CalcEngine&) = delete;

    // Starts the distribution thread, then the calculation thread.
    void StartCalcEngine();
    // Stops the distribution thread, then the calculation thread.
    void StopCalcEngine();

    // Queues the values that survive a restart: the last known position (when the
    // default GNSS source gives one), the water trip and stored logs that the data store
    // holds from this processor (each only when held). Every ten seconds.
    void UpdateDatabase();
    // Routes a configuration reload hint after the configuration was read again.
    void SetConfigurationReload(const std::string& hint);
    // Publishes the configured last known position with its magnetic variation when it
    // changed by 0.01 degree or more (always at the first call).
    void UpdateMagVarFromStoredPosition();

    // The waypoint store, shared with the NMEA 0183 receiver and the distribution thread.
    const std::shared_ptr<WayPointManager>& GetWayPointManager() const { return m_wayPointManager; }
    GPSData* GetGPSData() const { return m_gpsData.get(); }

private:
    ConfigManager& m_configManager;
    // The damping service; released last.
    std::unique_ptr<DampingManager> m_dampingManager;
    DatabaseAccess* m_databaseAccess;
    DataStore& m_dataStore;
    std::unique_ptr<HeadingData> m_headingData;
    std::unique_ptr<DepthData> m_depthData;
    // Heel and trim, read by the calculation and wind objects; not owned.
    HeelAngle* m_heelAngle;
    MessageQueue<DataItem>* m_messageQueue;
    RequestHandler* m_requestHandler;
    // The wind inputs and true wind; released before the hardware-version observer.
    std::unique_ptr<WindData> m_windData;
    // Learns the main interface board's versions; released before the damping service.
    std::unique_ptr<HardwareVersion> m_hardwareVersion;
    // Position and navigation.
    std::unique_ptr<GPSData> m_gpsData;
    std::unique_ptr<PositionData> m_storedPosition;
    MagneticVariation m_magneticVariation;
    std::shared_ptr<WayPointManager> m_wayPointManager;
};
