#include "sensors/ManOverboard.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionSender.h"
#include "distribution/MOBWaypointDataInfo.h"
#include "fastnet/FastNetData.h"
#include "n2k/N2KSender.h"
#include "navigation/GPSData.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/MagneticVariation.h"
#include "sensors/Alarm.h"
#include "sensors/SystemTimeData.h"
#include "store/DataArray.h"
#include "store/DataArrayResult.h"

#include <GeographicLib/Math.hpp>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* cUnknown = "Unknown";

std::string Decimal(double value)
{
    if (!std::isfinite(value))
        return cUnknown;
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// A stored coordinate; NaN when the key is missing, empty or no number.
double StoredCoordinate(ConfigManager& config, const std::string& section, const std::string& key)
{
    const std::string text = config.GetStringValue(section, key);
    double value = cNaN;
    if (!text.empty() && !read_whole_double(text, value))
        ConfigManager::ReportBadSetting(section, key, text, "is not a number: no position");
    return value;
}

// Whole seconds in ms, rounded down: a time ahead by part of a second is a whole second ahead.
int64_t FloorSeconds(int64_t ms)
{
    return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
}

// Whole seconds in ms, rounded to the nearest: a time placed from the two clocks read one
// after the other may be a millisecond either side of the second it names.
int64_t NearestSeconds(int64_t ms)
{
    return FloorSeconds(ms + 500);
}

// The stored trigger times a restore reads: whole seconds of the years 2000 to 2099, the times
// GNSS time and the web's date set the clock to.
constexpr int64_t cEarliestTriggerSeconds = static_cast<int64_t>(SystemTimeData::cEarliestTime);
constexpr int64_t cLatestTriggerSeconds = static_cast<int64_t>(SystemTimeData::cLatestTime) - 1;

// A stored trigger time. False, with a line, for a text that is no such time (empty, no whole
// number, a time of 1970 from a clock never set, one beyond any real time): the trigger is
// unknown.
bool StoredTriggerTime(ConfigManager& config, int64_t& seconds)
{
    const std::string text = config.GetStringValue(Section::cMOB, Key::cTime);
    long long value = 0;
    if (!read_whole_number(text, static_cast<long long>(cEarliestTriggerSeconds),
                           static_cast<long long>(cLatestTriggerSeconds), value))
    {
        ConfigManager::ReportBadSetting(Section::cMOB, Key::cTime, text,
                                        "is no time of the years 2000 to 2099: the MOB's trigger time is unknown");
        return false;
    }
    seconds = value;
    return true;
}

DataItem NewItem(IDataItemObserver* originator)
{
    return DataItem(eSenderOZProcessor, eInstanceInternal, originator, 'A');
}
} // namespace

const char* MOBSourceStr(eMOBSource source)
{
    switch (source)
    {
    case eMOBSourceWebServer:
        return "Webserver";
    case eMOBSourceDisplay:
        return "Display";
    case eMOBSourceExpedition:
        return "Expedition";
    case eMOBSourceProcessor:
        return "Processor";
    case eMOBSourceCANbus:
        return "CANbus";
    case eMOBSourceNMEA0183:
        return "NMEA0183";
    }
    return "Unknown";
}

ManOverboard::ManOverboard(ConfigManager& config, DataArray* dataArray, DatabaseAccess* database,
                           ExpeditionSender& expeditionSender, MessageQueue<DataItem>* messageQueue,
                           N2KSender* n2kSender)
    : IDataItemObserver(messageQueue), m_config(config), m_dataArray(dataArray), m_database(database),
      m_expeditionSender(expeditionSender), m_n2kSender(n2kSender), m_latitude(cNaN), m_longitude(cNaN),
      m_geodesic(6378137.0, 0.0033528106647474805)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        LoadConfigLocked(true);
        LoadMOBHistory();
    }
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

ManOverboard::~ManOverboard()
{
    LeaveBus();
    // The stop writes what is queued after this: a setting of the clock since the last
    // reading is stored too.
    std::lock_guard<std::mutex> lock(m_mutex);
    KeepStoredTrigger(TimeUtility::CurrentTimestampMilliseconds(), TimeUtility::SteadyMilliseconds());
}

void ManOverboard::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId == eConfigSpeedLog || item.m_configId == eConfigMOB || item.m_configId == eConfigReloadAll)
        LoadConfig();
}

void ManOverboard::LoadConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadConfigLocked(false);
}

void ManOverboard::ReloadConfigurationData()
{
    LoadConfig();
}

void ManOverboard::LoadConfigLocked(bool atStartUp)
{
    EventLogger::LogEvent("Loading configuration for MOB Module ");
    m_gnssPreferred = string_compare(m_config.GetStringValue(Section::cMOB, Key::cPosition), "GPS");
    m_closureTime = 0;
    if (!m_config.GetStringValue(Section::cMOB, Key::cClosure).empty())
        m_closureTime = m_config.GetIntValue(Section::cMOB, Key::cTimer);
    // The stored id may lag behind events whose writes are still queued: it never goes back.
    const auto storedId = static_cast<uint32_t>(m_config.GetIntValue(Section::cMOB, Key::cLastMOBId));
    m_mobId = std::max(m_mobId, storedId);
    // A reload must neither turn a running MOB into a restored one (it would lose its
    // dead reckoning) nor revive one cancelled since the start.
    if (!atStartUp || !m_config.GetBoolValue(Section::cMOB, Key::cEnabled))
        return;
    m_latitude = StoredCoordinate(m_config, Section::cMOB, Key::cLatitude);
    m_longitude = StoredCoordinate(m_config, Section::cMOB, Key::cLongitude);
    m_triggerTime = 0;
    m_triggerKnown = StoredTriggerTime(m_config, m_triggerTime);
    if (m_triggerKnown)
        KeepTriggerSteady(TimeUtility::CurrentTimestampMilliseconds(), TimeUtility::SteadyMilliseconds());
    m_gnssPosition = true;
    m_restored = true;
    m_active = true;
}

void ManOverboard::KeepTriggerSteady(int64_t nowMs, int64_t steadyNowMs)
{
    m_triggerSteady = steadyNowMs - (nowMs - m_triggerTime * 1000);
}

void ManOverboard::TriggerMOB(eMOBSource source)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_active)
            return;
        ++m_mobId;
        // The trigger first: a position from a fix of another time is moved to it.
        const int64_t nowMs = TimeUtility::CurrentTimestampMilliseconds();
        m_triggerTime = FloorSeconds(nowMs);
        KeepTriggerSteady(nowMs, TimeUtility::SteadyMilliseconds());
        m_gnssPosition = false;
        m_unreckonedFix.reset();
        // Never 0 N 0 E: without a position the outputs have nothing to point at.
        m_latitude = cNaN;
        m_longitude = cNaN;
        // The newest fix of this run, current or not, moved to the trigger by the run through
        // the water between them; before any fix of this run, the first one after the trigger.
        GPSLatLonDataInfo fix;
        const bool current =
            GPSData::GetDefaultGPSPosition(fix) && std::isfinite(fix.m_latitude) && std::isfinite(fix.m_longitude);
        if (current || (GPSData::GetNewestFix(fix) && std::isfinite(fix.m_latitude) && std::isfinite(fix.m_longitude)))
        {
            const int64_t fixAge = (m_triggerSteady - fix.m_keptSteady) / 1000;
            if (!current)
                EventLogger::ErrorRateLimit(cLastKnownPositionLogId,
                                            "MOB Triggered but no Satellite Position, using Last Known Position: "
                                            "the newest fix of this run, %" PRId64 " s before the trigger",
                                            fixAge);
            if (!PlaceFromFix(fix))
                EventLogger::LogEventRateLimit(
                    cNotDeadReckonedLogId,
                    "MOB position is the last fix, %" PRId64
                    " s before the trigger, not dead-reckoned to it: the run through the water since is unknown",
                    fixAge);
        }
        else
            EventLogger::ErrorRateLimit(cNoPositionLogId,
                                        "MOB Triggered but no Satellite Position and no Last Known Position: "
                                        "the MOB position follows from the first fix");
        EventLogger::LogEventRateLimit(cTriggeredLogId, "MOB Triggered by %s", MOBSourceStr(source));
        Alarm::m_mobTimeOut = m_closureTime;
        Alarm::m_mobActive = true;
        Alarm::m_mobChanged = true;
        m_sourceName = MOBSourceStr(source);
        m_triggerKnown = true;
        m_restored = false;
        m_active = true;
        AddMOBHistory();
    }
    if (source != eMOBSourceExpedition)
        SendToExpedition(true);
    if (source != eMOBSourceCANbus)
        SendToNmea2000(true);
}

bool ManOverboard::PlaceFromFix(const GPSLatLonDataInfo& fix)
{
    m_latitude = fix.m_latitude;
    m_longitude = fix.m_longitude;
    m_gnssPosition = true;
    m_unreckonedFix.reset();
    // A fix of the trigger's own second is where the boat was at it.
    if (fix.m_keptSteady >= m_triggerSteady && fix.m_keptSteady < m_triggerSteady + 1000)
        return true;
    if (m_dataArray == nullptr)
        return false;
    // Until the run is known the MOB stands at the fix.
    m_unreckonedFix = fix;
    // The run from the fix to now less the run from the trigger to now: the run from the fix
    // to the trigger (from the trigger to the fix, negated, for a fix after it).
    DataArrayResult sinceFix;
    DataArrayResult sinceTrigger;
    if (m_dataArray->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(fix.m_keptSteady)),
                                                 sinceFix) != DataArray::cResultOk ||
        m_dataArray->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(m_triggerSteady)),
                                                 sinceTrigger) != DataArray::cResultOk)
        return false;
    // Each run in metres, from its degrees at the position they are exact at, laid off from
    // the fix: the history may not have taken a first fix yet when it is asked, its steps then
    // still in degrees at the position it started with, far from the boat's latitude.
    double fixNorth = 0.0, fixEast = 0.0, triggerNorth = 0.0, triggerEast = 0.0;
    if (!RunInMetres(sinceFix, fixNorth, fixEast) || !RunInMetres(sinceTrigger, triggerNorth, triggerEast))
        return false;
    const double north = fixNorth - triggerNorth;
    const double east = fixEast - triggerEast;
    double latitude = cNaN, longitude = cNaN;
    m_geodesic.Direct(fix.m_latitude, fix.m_longitude, std::atan2(east, north) * 180.0 / M_PI, std::hypot(north, east),
                      latitude, longitude);
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return false;
    m_latitude = latitude;
    m_longitude = GeographicLib::Math::AngNormalize(longitude);
    m_unreckonedFix.reset();
    return true;
}

void ManOverboard::ReckonFromFix()
{
    if (!m_active || m_restored || !m_unreckonedFix)
        return;
    const GPSLatLonDataInfo fix = *m_unreckonedFix;
    // Bounded: a fix the history no longer reaches has no run to the trigger any more.
    if (TimeUtility::SteadyMilliseconds() - std::min(fix.m_keptSteady, m_triggerSteady) > DataArray::cHistoryLengthMs)
    {
        m_unreckonedFix.reset();
        return;
    }
    if (!PlaceFromFix(fix))
        return;
    const int64_t apart = (m_triggerSteady - fix.m_keptSteady) / 1000;
    EventLogger::LogEventRateLimit(cReckonedLaterLogId,
                                   "MOB position dead-reckoned to the trigger from the fix %" PRId64
                                   " s %s it, now that the run through the water is known",
                                   std::llabs(apart), apart >= 0 ? "before" : "after");
    if (!m_history.empty())
    {
        m_history.front().latitude = Decimal(m_latitude);
        m_history.front().longitude = Decimal(m_longitude);
    }
    StoreMOBHistory();
}

bool ManOverboard::RunInMetres(const DataArrayResult& run, double& north, double& east) const
{
    double distance = cNaN, azimuth = cNaN, unused = cNaN;
    m_geodesic.Inverse(run.referenceLatitude, run.referenceLongitude, run.referenceLatitude + run.northSum,
                       run.referenceLongitude + run.eastSum, distance, azimuth, unused);
    if (!std::isfinite(distance) || !std::isfinite(azimuth))
        return false;
    north = distance * std::cos(azimuth * M_PI / 180.0);
    east = distance * std::sin(azimuth * M_PI / 180.0);
    return true;
}

void ManOverboard::PlaceFromFirstFix()
{
    if (!m_active || m_restored || (std::isfinite(m_latitude) && std::isfinite(m_longitude)))
        return;
    // No fix of this run was known at the trigger: the newest one now came after it.
    GPSLatLonDataInfo fix;
    if (!GPSData::GetNewestFix(fix) || !std::isfinite(fix.m_latitude) || !std::isfinite(fix.m_longitude))
        return;
    const bool reckoned = PlaceFromFix(fix);
    EventLogger::LogEventRateLimit(cFirstFixLogId,
                                   "MOB position from the first fix, %" PRId64 " s after the trigger, %s",
                                   (fix.m_keptSteady - m_triggerSteady) / 1000,
                                   reckoned ? "dead-reckoned back to it"
                                            : "not dead-reckoned back to it: the run through the water is unknown");
    // The MOB's history entry, the newest, gets where it happened, and the MOB is stored.
    if (!m_history.empty())
    {
        m_history.front().latitude = Decimal(m_latitude);
        m_history.front().longitude = Decimal(m_longitude);
    }
    StoreMOBHistory();
}

void ManOverboard::CancelMOB()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ClearCurrentMOB();
        m_unreckonedFix.reset();
        m_active = false;
        m_restored = false;
        Alarm::m_mobActive = false;
        Alarm::m_mobChanged = true;
    }
    SendToExpedition(false);
    SendToFastnet(false);
    SendToNmea2000(false);
}

void ManOverboard::ResetMOB()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Alarm::m_mobActive = false;
    Alarm::m_mobChanged = true;
}

void ManOverboard::ClearCurrentMOB()
{
    Store(Section::cMOB, Key::cEnabled, "false");
}

void ManOverboard::HoldStores()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stores == Stores::Open)
        m_stores = Stores::Held;
}

void ManOverboard::EndHold(bool tableRestored)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stores != Stores::Held)
        return;
    std::vector<HeldRow> held;
    held.swap(m_held);
    if (tableRestored)
    {
        // The table holds the restored MOB section; this run's MOB is not stored over it.
        m_stores = Stores::Ended;
        return;
    }
    m_stores = Stores::Open;
    for (const HeldRow& row : held)
        Store(row.section, row.key, row.value);
}

void ManOverboard::Store(const std::string& section, const std::string& key, const std::string& value)
{
    if (m_database == nullptr)
        return;
    switch (m_stores)
    {
    case Stores::Open:
        m_database->QueueDatabaseUpdate(section, key, value);
        return;
    case Stores::Held:
    {
        // The last value of each row: as many rows as the MOB has keys, whatever a peer sends.
        auto row = std::find_if(m_held.begin(), m_held.end(),
                                [&](const HeldRow& held) { return held.section == section && held.key == key; });
        if (row == m_held.end())
            m_held.push_back(HeldRow{section, key, value});
        else
            row->value = value;
        return;
    }
    case Stores::Ended:
        return;
    }
}

bool ManOverboard::IsRestored()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restored;
}

uint32_t ManOverboard::GetMOBId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mobId;
}

std::vector<MOBHistory> ManOverboard::GetHistory()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<MOBHistory>(m_history.begin(), m_history.end());
}

Angle ManOverboard::BearingInRange(double degrees)
{
    if (degrees < 0.0)
        degrees += 360.0;
    else if (degrees > 360.0)
        degrees -= 360.0;
    if (degrees == 360.0)
        degrees = 0.0;
    return Angle(degrees);
}

bool ManOverboard::GetMOBPosition(MOBWaypointDataInfo& record)
{
    DataItem item = NewItem(this);
    bool drOk = false;
    bool gnssOk = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each clock read once.
        const int64_t nowMs = TimeUtility::CurrentTimestampMilliseconds();
        const int64_t steadyNowMs = TimeUtility::SteadyMilliseconds();
        PlaceFromFirstFix();
        ReckonFromFix();
        PlaceTrigger(record, item, nowMs, steadyNowMs);
        KeepStoredTrigger(nowMs, steadyNowMs);
        record.mobLatitude = m_latitude;
        record.mobLongitude = m_longitude;
        record.mobId = static_cast<int32_t>(m_mobId);
        if (std::isfinite(m_latitude) && std::isfinite(m_longitude))
        {
            item.AddFloatDataElement(eFieldMOBStartLatitude, m_latitude, true);
            item.AddFloatDataElement(eFieldMOBStartLongitude, m_longitude, true);
        }
        double drRange = 0.0;
        Angle drTrue;
        Angle drMagnetic;
        if (!m_restored)
        {
            drOk = CalculateDRMOB(drRange, drTrue, drMagnetic, item);
            // Without a dead reckoning now (the boat speed or course unknown) the last range
            // and bearings worked out are no longer current: they read not available at once.
            if (!drOk && m_drRangeSent)
                for (eFieldId field :
                     {eFieldDRRangeToMOBMFromShip, eFieldDRBearingToMOBFromShipT, eFieldDRBearingToMOBFromShipM})
                    item.AddUnknownDataElement(field);
            m_drRangeSent = drOk;
        }
        // The boat's course and speed over ground as the fix has them now: unknown (NaN)
        // without a current fix or a fresh track, never 0.
        GPSLatLonDataInfo fix;
        const bool haveFix = GPSData::GetDefaultGPSPosition(fix) && std::isfinite(fix.m_latitude) &&
                             std::isfinite(fix.m_longitude);
        record.boatCog = haveFix ? fix.m_courseOverGround : Angle(cNaN);
        record.boatSog = haveFix ? fix.m_speedOverGround : cNaN;
        double gnssRange = 0.0;
        Angle gnssTrue;
        Angle gnssMagnetic;
        if (m_gnssPosition && haveFix)
            gnssOk = CalculateGPSMOB(fix, gnssRange, gnssTrue, gnssMagnetic, item);
        const bool useGnss = m_gnssPreferred ? gnssOk : (!drOk && gnssOk);
        if (useGnss)
        {
            record.range = gnssRange;
            record.bearingTrue = gnssTrue;
            record.bearingMagnetic = gnssMagnetic;
            record.positionKind = 2;
        }
        else if (drOk)
        {
            record.range = drRange;
            record.bearingTrue = drTrue;
            record.bearingMagnetic = drMagnetic;
            record.positionKind = 1;
        }
    }
    if (m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
    return drOk || gnssOk;
}

void ManOverboard::PlaceTrigger(MOBWaypointDataInfo& record, DataItem& item, int64_t nowMs, int64_t steadyNowMs)
{
    // The time in the water of a MOB raised in this run is the time the steady clock saw
    // pass since the trigger's second, whatever the system clock did meanwhile, and the
    // trigger is shown where the clock as set now places it, so that the two agree. A
    // restored MOB's trigger is a time of another run, which only the clock as set can
    // measure: it is placed on the steady clock again at every reading, so that its time in
    // the water counts by the system clock from the stored trigger and is right as soon as
    // the clock is (set from GNSS or by hand after a start with the clock wrong). A trigger
    // that could not be read has neither: the outputs send them empty or not available.
    record.triggerKnown = m_triggerKnown;
    if (!m_triggerKnown)
        return;
    if (m_restored)
        KeepTriggerSteady(nowMs, steadyNowMs);
    record.timeInWater = FloorSeconds(steadyNowMs - m_triggerSteady);
    record.triggerTime = NearestSeconds(TimeUtility::PlaceOnClock(m_triggerSteady, nowMs, steadyNowMs));
    item.AddIntegerDataElement(eFieldMOBTimeInWaterS, static_cast<long>(record.timeInWater), true);
}

void ManOverboard::KeepStoredTrigger(int64_t nowMs, int64_t steadyNowMs)
{
    // Only what StoreCurrentMOB stored: a MOB without a position (yet) is not stored.
    // While a restore rebuilds the table the time waits (it is stored at the first reading
    // or stop after a restore that failed); once the table is restored it is never stored.
    if (!m_active || m_restored || !m_gnssPosition || m_database == nullptr || m_stores != Stores::Open)
        return;
    const int64_t placedMs = TimeUtility::PlaceOnClock(m_triggerSteady, nowMs, steadyNowMs);
    if (std::llabs(placedMs - m_triggerTime * 1000) <= cStoredTriggerSlackMs)
        return;
    const int64_t placed = NearestSeconds(placedMs);
    // A clock set by hand outside the years a restore reads: the time stored stays, read
    // at a restart as it was (or unknown, as it was), and is stored again once the clock
    // places the trigger at a time a restore reads.
    if (placed < cEarliestTriggerSeconds || placed > cLatestTriggerSeconds)
    {
        EventLogger::LogEventRateLimit(cTriggerNotStoredLogId,
                                       "MOB trigger time not stored again: the clock as set places it at %" PRId64
                                       ", no time of the years 2000 to 2099 (stays %" PRId64 ")",
                                       placed, m_triggerTime);
        return;
    }
    const int64_t stored = m_triggerTime;
    m_triggerTime = placed;
    Store(Section::cMOB, Key::cTime, std::to_string(m_triggerTime));
    EventLogger::LogEventRateLimit(cTriggerStoredAgainLogId,
                                   "MOB trigger time stored again for the clock as set: %" PRId64 " (was %" PRId64 ")",
                                   m_triggerTime, stored);
}

bool ManOverboard::CalculateGPSMOB(const GPSLatLonDataInfo& fix, double& range, Angle& bearingTrue,
                                   Angle& bearingMagnetic, DataItem& item)
{
    if (!std::isfinite(m_latitude) || !std::isfinite(m_longitude))
        return false;
    double distance = cNaN;
    double azimuthAtBoat = cNaN;
    double azimuthAtMob = cNaN;
    m_geodesic.Inverse(fix.m_latitude, fix.m_longitude, m_latitude, m_longitude, distance, azimuthAtBoat,
                       azimuthAtMob);
    if (!std::isfinite(distance) || !std::isfinite(azimuthAtBoat))
        return false;
    range = distance;
    bearingTrue = BearingInRange(azimuthAtBoat);
    bearingMagnetic = BearingInRange(MagneticVariation::ConvertTrueToMagnetic(bearingTrue).Degrees());
    // The range and bearings are as old as the fix they came from (placed on the clock as
    // set now), and age out with it.
    const int64_t itemStamp = item.m_timestamp;
    item.m_timestamp = TimeUtility::PlaceOnClockNow(fix.m_keptSteady);
    item.AddAngleDataElement(eFieldGNSSBearingToMOBFromShipT, bearingTrue, true);
    if (std::isfinite(bearingMagnetic.Degrees()))
        item.AddAngleDataElement(eFieldGNSSBearingToMOBFromShipM, bearingMagnetic, true);
    item.AddFloatDataElement(eFieldGNSSRangeToMOBMFromShip, range, true);
    item.m_timestamp = itemStamp;
    return true;
}

bool ManOverboard::CalculateDRMOB(double& range, Angle& bearingTrue, Angle& bearingMagnetic, DataItem& item)
{
    // Too little history or a step without heading is no result: the GNSS range (if any)
    // is used instead of a range of 0 at bearing 0.
    if (m_dataArray == nullptr)
        return false;
    DataArrayResult deltas;
    // The history is placed on the clock as set now: so is the trigger time.
    const long since = static_cast<long>(TimeUtility::PlaceOnClockNow(m_triggerSteady));
    if (m_dataArray->GetDRPositionDeltasOverTime(since, deltas) != DataArray::cResultOk)
        return false;
    // The boat's run through the water since the trigger, its degrees laid off from the
    // position they are exact at (where the history turned the steps into degrees): from the
    // MOB's position they would be off while the history has not yet taken the fix the MOB was
    // placed from (its steps still in degrees at the position it started with). The range and
    // bearing back to the person drifting with the water need no position of the MOB.
    double north = 0.0, east = 0.0;
    if (!RunInMetres(deltas, north, east))
        return false;
    range = std::hypot(north, east);
    bearingTrue = BearingInRange(std::atan2(east, north) * 180.0 / M_PI + 180.0);
    bearingMagnetic = BearingInRange(MagneticVariation::ConvertTrueToMagnetic(bearingTrue).Degrees());
    item.AddAngleDataElement(eFieldDRBearingToMOBFromShipT, bearingTrue, true);
    if (std::isfinite(bearingMagnetic.Degrees()))
        item.AddAngleDataElement(eFieldDRBearingToMOBFromShipM, bearingMagnetic, true);
    item.AddFloatDataElement(eFieldDRRangeToMOBMFromShip, range, true);
    return true;
}

void ManOverboard::StoreCurrentMOB()
{
    if (!m_gnssPosition)
        return;
    char time[32];
    std::snprintf(time, sizeof(time), "%" PRId64, m_triggerTime);
    Store(Section::cMOB, Key::cLatitude, Decimal(m_latitude));
    Store(Section::cMOB, Key::cLongitude, Decimal(m_longitude));
    Store(Section::cMOB, Key::cTime, time);
    Store(Section::cMOB, Key::cEnabled, "true");
}

void ManOverboard::AddMOBHistory()
{
    char time[64];
    std::snprintf(time, sizeof(time), "%f", TimeUtility::CurrentUTTimeOfDay(0));
    m_history.push_front(MOBHistory{Decimal(m_latitude), Decimal(m_longitude), time, m_sourceName});
    StoreMOBHistory();
}

void ManOverboard::StoreMOBHistory()
{
    while (m_history.size() > cHistoryLength)
        m_history.pop_back();
    std::string times, latitudes, longitudes, sources;
    for (const MOBHistory& entry : m_history)
    {
        if (entry.time.empty())
            continue;
        times += entry.time + ",";
        latitudes += entry.latitude + ",";
        longitudes += entry.longitude + ",";
        sources += entry.source + ",";
    }
    for (std::string* text : {&times, &latitudes, &longitudes, &sources})
        if (!text->empty())
            text->pop_back();
    if (!times.empty())
    {
        Store(Section::cMOBHistory, Key::cMOBTimestamps, times);
        Store(Section::cMOBHistory, Key::cLatitude, latitudes);
        Store(Section::cMOBHistory, Key::cLongitude, longitudes);
        Store(Section::cMOBHistory, Key::cMOBSource, sources);
        char id[16];
        std::snprintf(id, sizeof(id), "%u", m_mobId);
        Store(Section::cMOB, Key::cLastMOBId, id);
    }
    StoreCurrentMOB();
}

void ManOverboard::LoadMOBHistory()
{
    std::vector<std::string> times, latitudes, longitudes, sources;
    m_config.GetStringList(Section::cMOBHistory, Key::cMOBTimestamps, times, ',');
    m_config.GetStringList(Section::cMOBHistory, Key::cLatitude, latitudes, ',');
    m_config.GetStringList(Section::cMOBHistory, Key::cLongitude, longitudes, ',');
    m_config.GetStringList(Section::cMOBHistory, Key::cMOBSource, sources, ',');
    const size_t count = std::min({times.size(), latitudes.size(), longitudes.size()});
    for (size_t i = 0; i < count && m_history.size() < cHistoryLength; ++i)
    {
        if (times[i].empty())
            continue;
        m_history.push_back(MOBHistory{latitudes[i], longitudes[i], times[i], i < sources.size() ? sources[i] : ""});
    }
}

void ManOverboard::SendToExpedition(bool on)
{
    m_expeditionSender.SendMob(on);
}

void ManOverboard::SendToNmea2000(bool on)
{
    if (m_n2kSender != nullptr)
        m_n2kSender->SendMOB(on);
}

void ManOverboard::SendToFastnet(bool on)
{
    FastNetData::SendMob(on);
}
