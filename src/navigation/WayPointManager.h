#pragma once

#include "config/DatabaseAccess.h"
#include "core/SenderIds.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/GPSWaypointDataInfo.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GeographicLib
{
class Geodesic;
class Rhumb;
}

class ConfigManager;
class DataStore;
class Route;
struct WayPoint;

// The waypoints and routes other navigation equipment announces on NMEA 0183 (WPL,
// RTE, BWR and BWC), kept per sender, persisted in the sections "Waypoints" and
// "Routes", and the active-waypoint record for the outputs, taken from the configured
// navigation source. Input from the network is bounded: printable names of at most
// 32 characters without commas, at most 1000 waypoints and 100 routes, RTE sentence
// numbers 1 <= n <= total <= 99; anything else is refused with a log line. One mutex
// guards the list and the map (then, inside it, the GNSS lock may be taken).
class WayPointManager
{
public:
    static constexpr std::size_t cMaxWayPoints = 1000;
    static constexpr std::size_t cMaxRoutes = 100;
    static constexpr std::size_t cMaxNameLength = 32;
    static constexpr int cMaxRouteSentences = 99;
    static constexpr int cMaxAgeMs = 5000;
    static constexpr const char* cLastEndWayPoint = "z_Last_z_End_z_Internal_z_Waypoint_z";

    // A name as the store keeps it: 1 to 32 printable characters, no comma (the field
    // separator of the stored rows).
    static bool IsPlainName(const std::string& name);

    WayPointManager(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore);
    ~WayPointManager();
    WayPointManager(const WayPointManager&) = delete;
    WayPointManager& operator=(const WayPointManager&) = delete;

    // WPL (save true), the loader and BWR/BWC (save false): adds the waypoint of that
    // sender, or moves it when it is known.
    void AddWaypoint(eSenderId sender, eSenderInstance instance, const std::string& name, double latitude,
                     double longitude, bool save);
    // RTE: sentence number of total, the sentence's waypoint names joined by commas.
    void AddRoute(eSenderId sender, eSenderInstance instance, const std::string& routeName, int total, int number,
                  const std::string& wayPoints);
    bool FindWayPoint(eSenderId sender, eSenderInstance instance, const std::string& name,
                      std::shared_ptr<WayPoint>& wayPoint);

    // Write the sections now (each replaced whole, in one transaction), with any other
    // section that changed since the last save.
    void SaveWaypoints();
    void SaveRoutes();
    // Routes, then waypoints.
    void SaveAll();
    // Writes the sections that changed since the last save (a WPL with save, the last
    // RTE sentence of a route): a burst of sentences is saved once, after it. The
    // calculation engine calls it with its other periodic writes.
    void SaveChanged();
    void LoadWaypoints();
    void LoadRoutes();
    void LoadConfig();

    // The active waypoint as the configured navigation source ("Navigation"/"Source")
    // publishes it; false, record untouched, for a source that is not NMEA 0183, NMEA
    // 2000 or Expedition.
    bool GetWaypointData(GPSWaypointDataInfo& result);
    // BWR (rhumb line) and BWC (great circle): bearing true in degrees, distance in metres.
    void UpdateRLWayPointData(eSenderId sender, eSenderInstance instance, const std::string& name, double latitude,
                              double longitude, double bearing, double distance);
    void UpdateGCWayPointData(eSenderId sender, eSenderInstance instance, const std::string& name, double latitude,
                              double longitude, double bearing, double distance);
    bool GetCurrentWaypointData(GPSWaypointDataInfo& result);
    // The waypoint seen from the default GNSS position: great-circle and rhumb-line
    // bearing and distance, VMC, time to go and cross-track error. False without a
    // valid position.
    bool CalculateWaypointData(const std::shared_ptr<WayPoint>& wayPoint, GPSWaypointDataInfo& result);
    // Cross-track error (metres, positive right of the track) from the leg that starts at
    // the waypoint's start position; nothing while that is unset.
    void CalculateXTE(const std::shared_ptr<WayPoint>& wayPoint, const GPSLatLonDataInfo& position,
                      GPSWaypointDataInfo& result);
    void SetStartPosition(const std::shared_ptr<WayPoint>& wayPoint);
    bool FindCurrentWayPoint(std::shared_ptr<WayPoint>& wayPoint);

    // Copies of the list and the map (tests and status pages).
    std::vector<std::shared_ptr<WayPoint>> GetWayPoints();
    std::map<std::string, std::shared_ptr<Route>> GetRoutes();
    const std::shared_ptr<WayPoint>& EndMarker() const { return m_endMarker; }

private:
    enum class Leg
    {
        eRhumbLine,
        eGreatCircle
    };
    // These run with m_mutex held.
    bool AddWaypointLocked(eSenderId sender, eSenderInstance instance, const std::string& name, double latitude,
                           double longitude);
    bool FindLocked(eSenderId sender, eSenderInstance instance, const std::string& name,
                    std::shared_ptr<WayPoint>& wayPoint) const;
    DatabaseAccess::Rows WaypointRowsLocked() const;
    DatabaseAccess::Rows RouteRowsLocked() const;
    // Saves the routes and the waypoints when asked or changed.
    void Save(bool routes, bool waypoints);
    void UpdateWayPointData(Leg leg, eSenderId sender, eSenderInstance instance, const std::string& name,
                            double latitude, double longitude, double bearing, double distance);
    bool CalculateLocked(const WayPoint& wayPoint, GPSWaypointDataInfo& result);
    void CalculateXTELocked(const WayPoint& wayPoint, const GPSLatLonDataInfo& position,
                            GPSWaypointDataInfo& result) const;

    ConfigManager& m_configManager;
    DatabaseAccess* m_databaseAccess;
    DataStore& m_dataStore;
    std::vector<std::shared_ptr<WayPoint>> m_wayPoints;
    std::map<std::string, std::shared_ptr<Route>> m_routes;
    std::shared_ptr<WayPoint> m_currentWayPoint;
    std::shared_ptr<WayPoint> m_endMarker;
    std::mutex m_mutex;
    bool m_computeLocally = false;
    bool m_waypointsChanged = false;  // guarded by m_mutex
    bool m_routesChanged = false;     // guarded by m_mutex
    std::unique_ptr<GeographicLib::Geodesic> m_geodesic;
    std::unique_ptr<GeographicLib::Rhumb> m_rhumb;
};
