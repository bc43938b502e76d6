/*
 * Keeps the waypoints and routes of several senders, stores them in the database and works out
 * bearing, distance, speed made good and cross-track error to a waypoint. Sender, instance and
 * name together identify a waypoint. Route legs point to the same objects as the list, so a new
 * position shows in both. m_mutex guards the lists and the change flags: methods ending in Locked
 * expect it held, and the others must not call each other while holding it. Waypoints have to be
 * loaded before routes, whose rows hold only names.
 */
#include "navigation/WayPointManager.h"

#include "n2k/CanSourceBinding.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WaypointStoreReader.h"
#include "navigation/Route.h"
#include "navigation/WayPoint.h"
#include "store/DataStore.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Rhumb.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

namespace
{
constexpr double cEquatorialRadius = 6378137.0;
constexpr double cFlattening = 1.0 / 298.257223563;
constexpr double cRadiansPerDegree = 0.017453292519943295;
constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t cMaxWayPointValue = 127;
constexpr unsigned short cExpeditionPair = 0x1214;

constexpr int cNameRefusedLogId = 5121;
constexpr int cListFullLogId = 5122;
constexpr int cRouteRefusedLogId = 5123;
constexpr int cPositionRefusedLogId = 5124;
constexpr int cRoutesFullLogId = 5125;

// The sender texts of the stored rows.
const char* SenderText(eSenderId sender)
{
    // The text becomes one field of a comma-separated row and is read back by
    // Sender::GetSenderIdFromString, so it must hold no comma and has to be one that function
    // knows. An id without a case is stored as "Not Known" and loses its identity.
    switch (static_cast<int>(sender))
    {
    case 0: return "No_Id";
    case 1: return "Speed Board";
    case 2: return "Depth Board";
    case 3: return "Heading";
    case 5: return "Wind Board";
    case 6: return "ANA";
    case 7: return "8461";
    case 8: return "MFD";
    case 9: return "TimeStamp";
    case 10: return "Analogue";
    case 11: return "Fastnet";
    case 12: return "NMEA0183";
    case 13: return "CanBus";
    case 14: return "Main Interface Board";
    case 15: return "Processor";
    case 16: return "Damping";
    case 17: return "KVR2";
    case 18: return "Expedition";
    case 19: return "Bootloader";
    case 21: return "Zarn";
    case 22: return "VXR";
    case 33: return "DCell";
    case 35: return "Loadcell";
    case 151: return "Config";
    case 153: return "Dummy";
    default: return "Not Known";
    }
}

bool IsCoordinate(double value, double limit)
{
    // NaN passes because it stands for a waypoint without a position; infinity and values beyond
    // the limit do not.
    return std::isnan(value) || (std::isfinite(value) && std::fabs(value) <= limit);
}

// A stored coordinate: decimal degrees, or "nan" (as a waypoint without a position is
// written); false for anything else ("0x10", "51.5N").
bool ReadCoordinate(const std::string& text, double& degrees)
{
    const std::string trimmed = trim(text);
    // Printing a NaN with %f can give either spelling, depending on its sign and the library, so
    // both are read back.
    if (string_compare(trimmed, "nan") || string_compare(trimmed, "-nan"))
    {
        degrees = cNaN;
        return true;
    }
    float number = 0.0F;
    if (!read_whole_float(trimmed, number))
        return false;
    degrees = static_cast<double>(number);
    return true;
}

// The text of a stored row for the line that refuses it: "key: "value"".
std::string RowText(const std::string& key, const std::string& value)
{
    return EscapeForLog(key) + ": \"" + EscapeForLog(value) + "\"";
}

// A stored instance: one byte written in decimal. Throws std::invalid_argument otherwise.
eSenderInstance ReadStoredInstance(const std::string& text, const std::string& row)
{
    long long instance = 0;
    if (!read_whole_number(text, 0, 255, instance))
        throw std::invalid_argument(row + " holds no instance from 0 to 255 in decimal");
    return static_cast<eSenderInstance>(instance);
}

int32_t SecondsToGo(double distance, double speedKnots)
{
    const double metresPerSecond = speedKnots * cMetresPerSecondPerKnot;
    // The negated comparison also catches a NaN speed, so a zero, negative or unknown speed gives
    // 0 seconds.
    if (!(metresPerSecond > 0.0) || !std::isfinite(distance))
        return 0;
    // For 1000 m at 10 knots: 10 * 0.51445 = 5.1445 m/s, 194.38 seconds, so 194.
    const double seconds = std::trunc(distance / metresPerSecond);
    // Converting a double beyond the range of int32_t is undefined, so a very slow approach to a
    // far waypoint stops at the largest value.
    if (seconds >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(seconds);
}
} // namespace

bool WayPointManager::IsPlainName(const std::string& name)
{
    if (name.empty() || name.size() > cMaxNameLength)
        return false;
    // A comma separates the fields of stored rows and route sentences, so a name containing one
    // would not read back. The bytes are taken as unsigned, which puts those of non-ASCII text
    // above 0x7E, where they are refused.
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E || c == ',')
            return false;
    return true;
}

WayPointManager::WayPointManager(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore)
    : m_configManager(config), m_databaseAccess(database), m_dataStore(dataStore),
      m_geodesic(std::make_unique<GeographicLib::Geodesic>(cEquatorialRadius, cFlattening)),
      m_rhumb(std::make_unique<GeographicLib::Rhumb>(cEquatorialRadius, cFlattening, true))
{
    // Stands for the end of a route, as the "to" of its last leg. It is not put into m_wayPoints,
    // and RouteRowsLocked recognises it by its address, so there must be just this one object and
    // it must exist before LoadRoutes runs.
    m_endMarker = std::make_shared<WayPoint>();
    m_endMarker->m_name = cLastEndWayPoint;
    m_endMarker->m_latitude = 0.0;
    m_endMarker->m_longitude = 0.0;
    m_endMarker->m_sender = eSenderOZProcessor;
    // The order matters: LoadRoutes looks names up in the list and leaves out a leg whose waypoint
    // it does not find.
    LoadWaypoints();
    LoadRoutes();
}

WayPointManager::~WayPointManager() = default;

bool WayPointManager::FindLocked(eSenderId sender, eSenderInstance instance, const std::string& name,
                                 std::shared_ptr<WayPoint>& wayPoint) const
{
    // The name must match exactly, including case. The caller gets the shared object and not a
    // copy; when nothing matches, wayPoint keeps what it held.
    for (const auto& candidate : m_wayPoints)
    {
        if (candidate->m_sender == sender && candidate->m_instance == instance && candidate->m_name == name)
        {
            wayPoint = candidate;
            return true;
        }
    }
    return false;
}

bool WayPointManager::FindWayPoint(eSenderId sender, eSenderInstance instance, const std::string& name,
                                   std::shared_ptr<WayPoint>& wayPoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindLocked(sender, instance, name, wayPoint);
}

bool WayPointManager::AddWaypointLocked(eSenderId sender, eSenderInstance instance, const std::string& name,
                                        double latitude, double longitude)
{
    // Trimmed before the check and the lookup, so the same name with blanks around it does not
    // become a second waypoint.
    const std::string trimmed = trim(name);
    if (!IsPlainName(trimmed))
    {
        EventLogger::ErrorRateLimit(cNameRefusedLogId,
                                    "Waypoint refused: the name is not 1 to 32 printable characters without commas");
        return false;
    }
    if (!IsCoordinate(latitude, 90.0) || !IsCoordinate(longitude, 180.0))
    {
        EventLogger::ErrorRateLimit(cPositionRefusedLogId, "Waypoint refused: position out of range");
        return false;
    }
    std::shared_ptr<WayPoint> wayPoint;
    // A known waypoint is changed in place, which works with a full list too and lets route legs
    // see the new position. Its leg origin and its bearings stay as they are.
    if (FindLocked(sender, instance, trimmed, wayPoint))
    {
        wayPoint->m_latitude = latitude;
        wayPoint->m_longitude = longitude;
        std::printf("Updating waypoint %s\n", trimmed.c_str());
        return true;
    }
    if (m_wayPoints.size() >= cMaxWayPoints)
    {
        EventLogger::ErrorRateLimit(cListFullLogId, "Waypoint refused: the list holds 1000 waypoints");
        return false;
    }
    wayPoint = std::make_shared<WayPoint>();
    wayPoint->m_name = trimmed;
    wayPoint->m_latitude = latitude;
    wayPoint->m_longitude = longitude;
    wayPoint->m_sender = sender;
    wayPoint->m_instance = instance;
    m_wayPoints.push_back(wayPoint);
    std::printf("Adding waypoint %s\n", trimmed.c_str());
    return true;
}

void WayPointManager::AddWaypoint(eSenderId sender, eSenderInstance instance, const std::string& name,
                                  double latitude, double longitude, bool save)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A waypoint added with save false is not lost for good: the section is written whole, so it
    // goes along with the next save of waypoints.
    if (AddWaypointLocked(sender, instance, name, latitude, longitude) && save)
        m_waypointsChanged = true;
}

void WayPointManager::AddRoute(eSenderId sender, eSenderInstance instance, const std::string& routeName, int total,
                               int number, const std::string& wayPoints)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked before the lookup, so a refused sentence does not leave an empty route behind.
    if (!IsPlainName(routeName) || number < 1 || total < number || total > cMaxRouteSentences)
    {
        EventLogger::ErrorRateLimit(cRouteRefusedLogId,
                                    "Route refused: name not plain or sentence number outside 1 to total to 99");
        return;
    }
    auto found = m_routes.find(routeName);
    if (found == m_routes.end())
    {
        if (m_routes.size() >= cMaxRoutes)
        {
            EventLogger::ErrorRateLimit(cRoutesFullLogId, "Route refused: 100 routes are kept");
            return;
        }
        found = m_routes.emplace(routeName, std::make_shared<Route>()).first;
    }
    Route& route = *found->second;
    // Routes are keyed by name alone, so a sentence from another sender with the same route name
    // continues this route, and the latest sender is the one stored.
    route.m_sender = sender;
    route.m_instance = instance;

    const std::vector<std::string> names = string_split(wayPoints, ',');
    std::shared_ptr<WayPoint> from, to;
    // One name is the final leg, from that waypoint to the end marker. Of two or more names the
    // first two are the leg. If a waypoint is not in the list, the leg keeps its earlier content,
    // empty for a new route.
    if (names.size() == 1)
    {
        if (FindLocked(sender, instance, trim(names[0]), from))
            route.AddWayPoint(from, m_endMarker, static_cast<unsigned>(total), static_cast<unsigned>(number));
    }
    else if (names.size() >= 2)
    {
        if (FindLocked(sender, instance, trim(names[0]), from) && FindLocked(sender, instance, trim(names[1]), to))
        {
            std::printf("Adding route waypoints from %s to %s\n", from->m_name.c_str(), to->m_name.c_str());
            route.AddWayPoint(from, to, static_cast<unsigned>(total), static_cast<unsigned>(number));
        }
    }
    // The last sentence marks the route for saving. The waypoints are marked with it because the
    // stored route holds only their names, which must be found at the next load.
    if (number == total)
    {
        m_routesChanged = true;
        m_waypointsChanged = true;
    }
}

DatabaseAccess::Rows WayPointManager::WaypointRowsLocked() const
{
    DatabaseAccess::Rows rows;
    rows.reserve(m_wayPoints.size());
    for (const auto& wayPoint : m_wayPoints)
    {
        // The longest row fits: 32 characters of name, 11 and 12 of coordinates, 20 of sender
        // text, 3 of instance and 4 commas make 82. Seven decimals of a degree are about a
        // centimetre of latitude.
        char value[cMaxWayPointValue + 1];
        std::snprintf(value, sizeof(value), "%s,%.7f,%.7f,%s,%d", wayPoint->m_name.c_str(), wayPoint->m_latitude,
                      wayPoint->m_longitude, SenderText(wayPoint->m_sender), static_cast<int>(wayPoint->m_instance));
        rows.emplace_back(wayPoint->m_name, value);
    }
    return rows;
}

DatabaseAccess::Rows WayPointManager::RouteRowsLocked() const
{
    DatabaseAccess::Rows rows;
    for (const auto& entry : m_routes)
    {
        const Route& route = *entry.second;
        // The names in leg order: the from-waypoint of every leg that is set, and the
        // to-waypoint of the last of them when that is a waypoint and not the end, so
        // that every waypoint of the route comes back.
        std::string value = entry.first + ",";
        // Legs A to B, B to C and C to the end give "A,B,C" between the route name and the sender.
        // Without the last leg, C is added from lastTo and the row is the same.
        const WayPoint* lastTo = nullptr;
        for (const Route::Leg& leg : route.m_legs)
        {
            if (!leg.first)
                continue;
            value += leg.first->m_name + ",";
            lastTo = leg.second.get();
        }
        if (lastTo != nullptr && lastTo != m_endMarker.get())
            value += lastTo->m_name + ",";
        char tail[64];
        std::snprintf(tail, sizeof(tail), "%s,%d", SenderText(route.m_sender), static_cast<int>(route.m_instance));
        value += tail;
        rows.emplace_back(entry.first, value);
    }
    return rows;
}

void WayPointManager::Save(bool routes, bool waypoints)
{
    // Without a database the change flags stay as they are.
    if (m_databaseAccess == nullptr)
        return;
    // The rows are made under the lock and written without it: the input handlers do not
    // wait for the disk.
    DatabaseAccess::Rows routeRows, waypointRows;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flags add to what the caller asked for, so a section with unsaved changes is written
        // even when only the other one was named.
        routes = routes || m_routesChanged;
        waypoints = waypoints || m_waypointsChanged;
        if (routes)
            routeRows = RouteRowsLocked();
        if (waypoints)
            waypointRows = WaypointRowsLocked();
        // Cleared under the same lock that made the rows: a change arriving during the write sets
        // the flag again and goes out with the next save.
        m_routesChanged = false;
        m_waypointsChanged = false;
    }
    // Each section is replaced whole in one transaction; one that could not be written
    // is tried again at the next save.
    const bool routesSaved = !routes || m_databaseAccess->ReplaceSection(Section::cRoutes, routeRows);
    const bool waypointsSaved = !waypoints || m_databaseAccess->ReplaceSection(Section::cWayPoints, waypointRows);
    // The lock is needed again because an input handler may have set a flag meanwhile. The flags
    // are combined and not assigned, so such a change survives a successful write.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routesChanged = m_routesChanged || !routesSaved;
    m_waypointsChanged = m_waypointsChanged || !waypointsSaved;
}

void WayPointManager::SaveWaypoints()
{
    // Routes are written as well when their change flag is set.
    Save(false, true);
}

void WayPointManager::SaveRoutes()
{
    Save(true, false);
}

void WayPointManager::SaveAll()
{
    Save(true, true);
}

void WayPointManager::SaveChanged()
{
    // With neither section asked for, the change flags alone decide what is written.
    Save(false, false);
}

void WayPointManager::LoadWaypoints()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The reload makes new objects, so a pointer kept from the old list stays valid but is no
    // longer found by FindCurrentWayPoint.
    m_wayPoints.clear();
    for (const std::string& key : m_configManager.GetKeys(Section::cWayPoints))
    {
        const std::string value = m_configManager.GetStringValue(Section::cWayPoints, key);
        const std::vector<std::string> fields = string_split(value, ',');
        // These defaults serve a row with fewer than three fields: the key becomes the name, and
        // the waypoint has no position.
        std::string name = key;
        double latitude = cNaN, longitude = cNaN;
        eSenderId sender = eSenderOZProcessor;
        eSenderInstance instance = static_cast<eSenderInstance>(0);
        // A row that does not read is logged and left out; the others still load.
        try
        {
            // A full row reads like "WP1,50.5000000,-1.2500000,CanBus,3". The sender is optional,
            // and the instance is read only when there are exactly five fields.
            if (fields.size() >= 3)
            {
                name = fields[0];
                if (!ReadCoordinate(fields[1], latitude) || !ReadCoordinate(fields[2], longitude))
                    throw std::invalid_argument(RowText(key, value) + " holds no position in decimal degrees");
                if (fields.size() >= 4)
                    sender = Sender::GetSenderIdFromString(fields[3]);
                if (fields.size() == 5)
                    instance = ReadStoredInstance(fields[4], RowText(key, value));
            }
        }
        catch (const std::exception& e)
        {
            EventLogger::Error("Exception thrown loading waypoints %s", e.what());
            continue;
        }
        // Takes the same checks as a received waypoint, so a bad name or a position out of range
        // is refused here. The change flag is not set, so loading alone causes no save.
        AddWaypointLocked(sender, instance, name, latitude, longitude);
    }
}

void WayPointManager::LoadRoutes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.clear();
    for (const std::string& key : m_configManager.GetKeys(Section::cRoutes))
    {
        const std::string value = m_configManager.GetStringValue(Section::cRoutes, key);
        const std::vector<std::string> fields = string_split(value, ',');
        // Route name, sender and instance take three fields, so a row needs at least four to name
        // a waypoint; shorter ones are skipped without a line in the log.
        if (fields.size() <= 3)
            continue;
        auto route = std::make_shared<Route>();
        try
        {
            // Sender and instance are counted from the back because the number of names before
            // them varies. In "R1,A,B,C,CanBus,0" they are fields 4 and 5, counted from 0, and the
            // names are 1 to 3.
            route->m_sender = Sender::GetSenderIdFromString(fields[fields.size() - 2]);
            route->m_instance = ReadStoredInstance(fields.back(), RowText(key, value));
        }
        catch (const std::exception& e)
        {
            EventLogger::Error("Exception thrown loading routes %s", e.what());
            continue;
        }
        const std::vector<std::string> names(fields.begin() + 1, fields.end() - 2);
        // With the map full, a row whose route name is already there still loads, since it
        // replaces an entry and adds none.
        if (names.size() > static_cast<std::size_t>(cMaxRouteSentences) ||
            (m_routes.size() >= cMaxRoutes && m_routes.count(fields[0]) == 0))
        {
            EventLogger::Error("Exception thrown loading routes %s", "route too long or too many routes");
            continue;
        }
        // Consecutive names make the legs; the last name leads to the end.
        const unsigned count = static_cast<unsigned>(names.size());
        // Names A, B and C give count 3 and the legs A to B, B to C and C to the end. A leg with
        // an unknown waypoint is passed over, while the others keep their own numbers.
        for (unsigned i = 0; i < count; ++i)
        {
            std::shared_ptr<WayPoint> from, to;
            if (!FindLocked(route->m_sender, route->m_instance, names[i], from))
                continue;
            if (i + 1 < count && !FindLocked(route->m_sender, route->m_instance, names[i + 1], to))
                continue;
            route->AddWayPoint(from, i + 1 < count ? to : m_endMarker, count, i + 1);
        }
        m_routes[fields[0]] = route;
    }
}

void WayPointManager::LoadConfig()
{
    // Between the two calls the routes still point to the waypoint objects from before; LoadRoutes
    // then rebuilds them on the new list.
    LoadWaypoints();
    LoadRoutes();
}

bool WayPointManager::GetWaypointData(GPSWaypointDataInfo& result)
{
    const eSenderId sender = Sender::GetSenderIdFromString(m_configManager.GetStringValue(Section::cNavigation,
                                                                                         Key::cSource));
    unsigned short pair = 0;
    switch (sender)
    {
    case eSenderCanBus:
    {
        uint64_t uniqueId = 0;
        pair = CanSourceBinding::LoadPair(m_configManager, Section::cNavigation, uniqueId);
        break;
    }
    case eSenderExpedition:
        pair = cExpeditionPair;
        break;
    case eSenderNMEA0183:
        // The sender goes in the high byte and the instance in the low one, so sender 12 with
        // instance 1 gives 0x0C01. The mask keeps a larger setting out of the sender byte.
        pair = static_cast<unsigned short>(
            (eSenderNMEA0183 << 8) | (m_configManager.GetIntValue(Section::cNavigation, Key::cInstance) & 0xFF));
        break;
    default:
        // A source of another kind leaves result untouched.
        return false;
    }

    ReadWaypointFields(m_dataStore, pair, pair, cMaxAgeMs, result);
    // True means that the source is one of the three handled above; it does not say that the store
    // had values for it.
    return true;
}

void WayPointManager::UpdateWayPointData(Leg leg, eSenderId sender, eSenderInstance instance,
                                         const std::string& name, double latitude, double longitude, double bearing,
                                         double distance)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string trimmed = trim(name);
    std::shared_ptr<WayPoint> wayPoint;
    // A waypoint seen for the first time is added and then looked up again, since the add returns
    // no pointer. When it is refused, the whole update is dropped.
    if (!FindLocked(sender, instance, trimmed, wayPoint))
    {
        if (!AddWaypointLocked(sender, instance, trimmed, latitude, longitude) ||
            !FindLocked(sender, instance, trimmed, wayPoint))
            return;
    }
    // A waypoint already in the list has not gone through the check in AddWaypointLocked, so the
    // position is tested here, before a value is changed.
    if (!IsCoordinate(latitude, 90.0) || !IsCoordinate(longitude, 180.0))
    {
        EventLogger::ErrorRateLimit(cPositionRefusedLogId, "Waypoint refused: position out of range");
        return;
    }
    // The origin of the leg is taken once, at the first update with a GPS position, and then kept:
    // moving it with the boat would hold the cross-track error near zero. SetStartPosition
    // replaces it.
    if (!std::isfinite(wayPoint->m_startLatitude))
    {
        GPSLatLonDataInfo position;
        if (GPSData::GetDefaultGPSPosition(position))
        {
            wayPoint->m_startLatitude = position.m_latitude;
            wayPoint->m_startLongitude = position.m_longitude;
        }
    }
    wayPoint->m_latitude = latitude;
    wayPoint->m_longitude = longitude;
    // Only the pair for this kind of leg is written; the bearing and distance of the other kind
    // stay from their own last update.
    if (leg == Leg::eRhumbLine)
    {
        wayPoint->m_rlBearing = Angle(bearing);
        wayPoint->m_rlDistance = distance;
    }
    else
    {
        wayPoint->m_gcBearing = Angle(bearing);
        wayPoint->m_gcDistance = distance;
    }
}

void WayPointManager::UpdateRLWayPointData(eSenderId sender, eSenderInstance instance, const std::string& name,
                                           double latitude, double longitude, double bearing, double distance)
{
    UpdateWayPointData(Leg::eRhumbLine, sender, instance, name, latitude, longitude, bearing, distance);
}

void WayPointManager::UpdateGCWayPointData(eSenderId sender, eSenderInstance instance, const std::string& name,
                                           double latitude, double longitude, double bearing, double distance)
{
    UpdateWayPointData(Leg::eGreatCircle, sender, instance, name, latitude, longitude, bearing, distance);
}

void WayPointManager::SetStartPosition(const std::shared_ptr<WayPoint>& wayPoint)
{
    if (!wayPoint)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    GPSLatLonDataInfo position;
    // Without a GPS position the origin becomes NaN instead of staying at an old place.
    // CalculateXTELocked then gives no cross-track error, and the next UpdateWayPointData with a
    // position fills the origin in.
    const bool valid = GPSData::GetDefaultGPSPosition(position);
    wayPoint->m_startLatitude = valid ? position.m_latitude : cNaN;
    wayPoint->m_startLongitude = valid ? position.m_longitude : cNaN;
}

bool WayPointManager::FindCurrentWayPoint(std::shared_ptr<WayPoint>& wayPoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& candidate : m_wayPoints)
    {
        // Compares addresses and not names, so a current waypoint that a reload has dropped from
        // the list is not returned. An unset m_currentWayPoint matches nothing.
        if (candidate == m_currentWayPoint && candidate)
        {
            wayPoint = candidate;
            return true;
        }
    }
    return false;
}

bool WayPointManager::GetCurrentWaypointData(GPSWaypointDataInfo& result)
{
    std::shared_ptr<WayPoint> current;
    // Has to come before the lock below, because it takes m_mutex itself. The shared pointer keeps
    // the waypoint alive in between, even if the list is reloaded.
    if (!FindCurrentWayPoint(current))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Computing locally works from the GPS position; otherwise the values stored in the waypoint
    // are passed on.
    if (m_computeLocally)
        return CalculateLocked(*current, result);
    // Bearing and distance go together: when the bearing is not a number, the distance is left out
    // as well and result keeps what it held.
    if (std::isfinite(current->m_gcBearing.Degrees()))
    {
        result.m_bearingGCTrue = current->m_gcBearing;
        result.m_bearingGCMagnetic = MagneticVariation::ConvertTrueToMagnetic(current->m_gcBearing);
        result.m_distanceGC = current->m_gcDistance;
    }
    if (std::isfinite(current->m_rlBearing.Degrees()))
    {
        result.m_bearingRLTrue = current->m_rlBearing;
        result.m_bearingRLMagnetic = MagneticVariation::ConvertTrueToMagnetic(current->m_rlBearing);
        result.m_distanceRL = current->m_rlDistance;
    }
    result.m_vmc = current->m_vmc;
    result.m_xte = current->m_xte;
    result.m_timeToWaypoint = current->m_timeToWaypoint;
    result.m_latitude = current->m_latitude;
    result.m_longitude = current->m_longitude;
    result.m_name = current->m_name;
    return true;
}

bool WayPointManager::CalculateWaypointData(const std::shared_ptr<WayPoint>& wayPoint, GPSWaypointDataInfo& result)
{
    if (!wayPoint)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return CalculateLocked(*wayPoint, result);
}

bool WayPointManager::CalculateLocked(const WayPoint& wayPoint, GPSWaypointDataInfo& result)
{
    GPSLatLonDataInfo position;
    // Without a GPS position nothing in result is changed.
    if (!GPSData::GetDefaultGPSPosition(position))
        return false;
    result.m_latitude = wayPoint.m_latitude;
    result.m_longitude = wayPoint.m_longitude;
    result.m_name = wayPoint.m_name;

    double distance = cNaN, azimuth1 = cNaN, azimuth2 = cNaN, unused = cNaN;
    // Calculated from the boat to the waypoint, so azimuth1 is the great-circle bearing at the
    // boat; azimuth2, the one at the waypoint, is not used.
    m_geodesic->GenInverse(position.m_latitude, position.m_longitude, wayPoint.m_latitude, wayPoint.m_longitude,
                           GeographicLib::Geodesic::DISTANCE | GeographicLib::Geodesic::AZIMUTH, distance, azimuth1,
                           azimuth2, unused, unused, unused, unused);
    const Angle bearing(azimuth1);
    result.m_bearingGCTrue = bearing;
    result.m_bearingGCMagnetic = MagneticVariation::ConvertTrueToMagnetic(bearing);
    result.m_distanceGC = distance;

    // Off course between -180 and 180 degrees: within 90 degrees either side the boat
    // makes good towards the waypoint.
    double offCourse = (position.m_courseOverGround - bearing).Degrees();
    // A difference of 350 degrees becomes -10, so the test against 90 below sees a boat 10 degrees
    // to port of the bearing and not one heading away.
    if (offCourse > 180.0)
        offCourse -= 360.0;
    // These values hold when the course or the bearing is unknown: the boat then counts as on
    // course with its full speed.
    bool onCourse = true;
    double factor = 1.0;
    if (!std::isnan(offCourse))
    {
        onCourse = std::fabs(offCourse) < 90.0;
        factor = std::cos(offCourse * cRadiansPerDegree);
    }
    if (onCourse)
    {
        // At 6 knots and 60 degrees off course the cosine is 0.5, which gives 3 knots made good.
        // When the boat heads away, this block is skipped and its fields in result stay as the
        // caller passed them.
        result.m_vmc = factor * position.m_speedOverGround;
        result.m_timeToWaypoint = SecondsToGo(distance, position.m_speedOverGround);
        CalculateXTELocked(wayPoint, position, result);
    }

    double rhumbDistance = cNaN, rhumbAzimuth = cNaN, area = cNaN;
    // The rhumb line keeps one bearing all the way and is never shorter than the great circle. It
    // does not depend on the course, so it is worked out for a boat heading away too. The area is
    // not requested.
    m_rhumb->GenInverse(position.m_latitude, position.m_longitude, wayPoint.m_latitude, wayPoint.m_longitude,
                        GeographicLib::Rhumb::DISTANCE | GeographicLib::Rhumb::AZIMUTH, rhumbDistance, rhumbAzimuth,
                        area);
    const Angle rhumbBearing(rhumbAzimuth);
    result.m_bearingRLTrue = rhumbBearing;
    result.m_bearingRLMagnetic = MagneticVariation::ConvertTrueToMagnetic(rhumbBearing);
    result.m_distanceRL = rhumbDistance;
    return true;
}

void WayPointManager::CalculateXTE(const std::shared_ptr<WayPoint>& wayPoint, const GPSLatLonDataInfo& position,
                                   GPSWaypointDataInfo& result)
{
    if (!wayPoint)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculateXTELocked(*wayPoint, position, result);
}

void WayPointManager::CalculateXTELocked(const WayPoint& wayPoint, const GPSLatLonDataInfo& position,
                                         GPSWaypointDataInfo& result) const
{
    // Without an origin there is no track to be off, and result keeps its cross-track value.
    if (!std::isfinite(wayPoint.m_startLatitude) || !std::isfinite(wayPoint.m_startLongitude))
        return;
    double distance12 = cNaN, azimuth12 = cNaN, azimuth2 = cNaN;
    m_geodesic->Inverse(wayPoint.m_startLatitude, wayPoint.m_startLongitude, wayPoint.m_latitude,
                        wayPoint.m_longitude, distance12, azimuth12, azimuth2);
    double distance13 = cNaN, azimuth13 = cNaN;
    // The same azimuth2 serves both calls because only the azimuths at the origin are used.
    m_geodesic->Inverse(wayPoint.m_startLatitude, wayPoint.m_startLongitude, position.m_latitude,
                        position.m_longitude, distance13, azimuth13, azimuth2);
    // The distance from the origin is turned into an angle on a sphere and multiplied by the sine
    // of the angle between the track and the boat's direction. A boat 1000 m out and 30 degrees to
    // the right of the track gives about 500 m; to the left the value is negative.
    result.m_xte = cEquatorialRadius * std::asin(std::sin(distance13 / cEquatorialRadius) *
                                                 std::sin(azimuth13 * cRadiansPerDegree -
                                                          azimuth12 * cRadiansPerDegree));
}

std::vector<std::shared_ptr<WayPoint>> WayPointManager::GetWayPoints()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The vector is copied under the lock but its elements are the shared waypoints, so a caller
    // sees later updates to them, made without its own protection by m_mutex.
    return m_wayPoints;
}

std::map<std::string, std::shared_ptr<Route>> WayPointManager::GetRoutes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // As with the waypoints, only the map is copied. The Route objects are shared and AddRoute
    // goes on changing them, while a reload puts new ones into m_routes and leaves the caller with
    // the old.
    return m_routes;
}
