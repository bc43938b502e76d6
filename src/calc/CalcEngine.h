#pragma once

#include "navigation/MagneticVariation.h"

#include <memory>
#include <string>

class Analogue;
class BoatSpeed;
class BoatSpeedCalibrate;
class CalcThread;
class ConfigManager;
class DataArray;
class DataItem;
class DampingManager;
class DataStore;
class DatabaseAccess;
class DepthData;
class DistributionThread;
class Environment;
class ExpeditionSender;
class FastnetLogger;
class GPSData;
class HardwareVersion;
class HeadingData;
class HeelAngle;
class Loadcell;
class ManOverboard;
class N2KSender;
class NmeaLogger;
class OZProtocolHandler;
class PositionData;
class RequestHandler;
class RudderData;
class StartTimer;
class SystemTimeData;
class UserChannels;
class WayPointManager;
class WindData;
template <typename T>
class MessageQueue;

// Owner of the calculation side: the damping service, the hardware-version observer, the
// wind, heading, depth and GNSS objects, the waypoint manager, the calculation thread, the
// distribution thread with its output sinks and the boat-speed calibration run. The application object builds it once, starts it right
// away and stops it before deleting it. Every ten seconds the maintenance loop has it
// persist the last known position and the trip logs, and after a configuration reload it
// routes the reload hint.
//
// Construction, starting, stopping and destruction run on the application object's thread;
// UpdateDatabase and SetConfigurationReload on the maintenance thread, which starts after
// the engine is built, so the stored position needs no lock.
class CalcEngine
{
public:
    // The NMEA 0183 monitor is needed for the distribution thread's NMEA 0183 output: without
    // one (null) there is no distribution thread.
    CalcEngine(OZProtocolHandler* protocolHandler, BoatSpeed* boatSpeed, ConfigManager& config, DataArray* dataArray,
               DatabaseAccess* database, DataStore& dataStore, ExpeditionSender& expeditionSender,
               FastnetLogger& fastnetLogger, HeelAngle* heelAngle, ManOverboard* manOverboard,
               MessageQueue<DataItem>* messageQueue, N2KSender* n2kSender, NmeaLogger* nmeaLogger,
               RequestHandler* requestHandler, UserChannels* userChannels);

    // Releases the stored position and the calibration run, stops and deletes the
    // distribution thread and then the calculation thread, saves the waypoints and routes,
    // then releases the calculation objects, the damping service last.
    ~CalcEngine();

    CalcEngine(const CalcEngine&) = delete;
    CalcEngine& operator=(const CalcEngine&) = delete;

    // Starts the distribution thread, then the calculation thread.
    void StartCalcEngine();
    // Stops the distribution thread, then the calculation thread (flag cleared, joined).
    void StopCalcEngine();

    // Queues the values that survive a restart: the last known position (only when the
    // default GNSS source gives both coordinates) and the water trip and stored logs that
    // the data store holds from this processor (each only when held).
    void UpdateDatabase();
    // Routes a configuration reload hint after the configuration was read again: first to
    // the distribution thread, then "Settings" re-sends the boards' configuration replies, "GPS" the stored position.
    void SetConfigurationReload(const std::string& hint);
    // Publishes the configured last known position with its magnetic variation (when one
    // could be computed) when it changed by 0.01 degree or more (always at the first call
    // with a position); nothing while "Last Known Position" holds none. The position is
    // published without a fix time: it is where the boat was up to 10 s before the last
    // store, no fix of now, and the position history takes no fix from it.
    void UpdateMagVarFromStoredPosition();

    // The waypoint store, shared with the NMEA 0183 receiver and the distribution thread.
    const std::shared_ptr<WayPointManager>& GetWayPointManager() const { return m_wayPointManager; }
    GPSData* GetGPSData() const { return m_gpsData.get(); }
    CalcThread* GetCalcThread() const { return m_calcThread.get(); }
    DistributionThread* GetDistributionThread() const { return m_distributionThread.get(); }

private:
    OZProtocolHandler* m_protocolHandler;
    ConfigManager& m_configManager;
    std::unique_ptr<DampingManager> m_dampingManager;
    DataArray* m_dataArray;
    DatabaseAccess* m_databaseAccess;
    DataStore& m_dataStore;
    std::unique_ptr<CalcThread> m_calcThread;
    std::unique_ptr<DistributionThread> m_distributionThread;
    BoatSpeed* m_boatSpeed;
    std::unique_ptr<WindData> m_windData;
    std::unique_ptr<HardwareVersion> m_hardwareVersion;
    std::unique_ptr<HeadingData> m_headingData;
    std::unique_ptr<DepthData> m_depthData;
    std::unique_ptr<GPSData> m_gpsData;
    std::unique_ptr<PositionData> m_storedPosition;
    // Air and sea temperature sources and the barometer.
    std::unique_ptr<Analogue> m_analogue;
    std::unique_ptr<Environment> m_environment;
    std::unique_ptr<Loadcell> m_loadcell;
    std::unique_ptr<StartTimer> m_startTimer;
    std::unique_ptr<RudderData> m_rudderData;
    // The external time source that keeps UT.
    std::unique_ptr<SystemTimeData> m_systemTimeData;
    MagneticVariation m_magneticVariation;
    // Heel and trim, read by the calculation thread and the wind; not owned.
    HeelAngle* m_heelAngle;
    MessageQueue<DataItem>* m_messageQueue;
    RequestHandler* m_requestHandler;
    std::unique_ptr<BoatSpeedCalibrate> m_boatSpeedCalibrate;
    std::shared_ptr<WayPointManager> m_wayPointManager;
};
