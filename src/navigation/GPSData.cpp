/*
 * Keeps the last position and track of the configured default GNSS source and passes matching
 * reports on to the message bus under per-source field ids. A report enters through
 * StoreGPSPosition or StoreGPSData, is compared by sender and instance with the configured sources
 * under s_mutex, and the resulting items are published once the lock is released. Readers take the
 * kept default values, or query the DataStore with the default source's sender pair. Sources are
 * loaded from the configuration, reloaded on configuration messages, and offered device reports
 * when they are bound to an NMEA 2000 device. s_mutex is not recursive, so DefaultPair,
 * ReadCourseAndSpeed and the underscore methods expect the caller to hold it.
 */
#include "navigation/GPSData.h"

#include "n2k/CanSourceBinding.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WaypointStoreReader.h"
#include "store/DataStore.h"

#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
// The WGS 84 ellipsoid, in metres, on which GetPredictedGPSPosition carries a position forward.
constexpr double cEquatorialRadius = 6378137.0;
constexpr double cFlattening = 1.0 / 298.257223563;
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned char cLinkA = 'A';
// Replaces the instance byte of the default pair to form the second pair that GetGPSWaypointData
// reads.
constexpr eSenderInstance cWaypointInstance = static_cast<eSenderInstance>(20);
// Distance between the field ids of one source and the same fields of the next.
constexpr int cFieldStride = 16;

std::string SourceSection(int index)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%s%d", Source::cGPSSource.c_str(), index);
    return text;
}

// The id of a per-source field, counted from the field of source 0: index 2 gives first + 32. It
// holds only while the sources' field blocks stay 16 ids apart in eFieldId.
eFieldId SourceField(eFieldId first, int index)
{
    return static_cast<eFieldId>(first + cFieldStride * index);
}

// Both parts must agree: two devices of the same sender type differ only in their instance.
bool Matches(const GPSSourceRecord& record, eSenderId sender, eSenderInstance instance)
{
    return record.m_sender == sender && record.m_instance == instance;
}
} // namespace

// Guards the instance pointer, the kept default values with their steady stamps, and the source
// table, so a report is matched and stored against one consistent set of sources.
std::mutex GPSData::s_mutex;
GPSData* GPSData::m_sInstance = nullptr;
GPSLatLonDataInfo GPSData::m_sDefaultPosition;
GPSDataInfo GPSData::m_sDefaultData = GPSData::EmptyTrack();
// Steady-clock companions of the m_timestamp fields, set at the same moment. Both go to
// IsKeptValueCurrent, so a store must write the two together.
int64_t GPSData::s_defaultPositionSteady = 0;
int64_t GPSData::s_defaultTrackSteady = 0;

GPSData::GPSData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                 MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_configManager(config), m_databaseAccess(database), m_dataStore(dataStore),
      m_geodesic(std::make_unique<GeographicLib::Geodesic>(cEquatorialRadius, cFlattening))
{
    // Runs before the object becomes the instance, so static callers never meet an empty source
    // table. It takes s_mutex itself and must stay outside the block below.
    LoadConfig();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        m_sInstance = this;
    }
    // Subscribed last, because Update and CanDeviceUpdated work on the source table loaded above.
    CanListener::Subscribe(this);
    // A null queue is allowed: the default values are still kept, but nothing is published and no
    // configuration change is heard.
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

GPSData::~GPSData()
{
    // Leaves the bus and the listener before taking s_mutex, which the callbacks need as well.
    LeaveBus();
    CanListener::Unsubscribe(this);
    std::lock_guard<std::mutex> lock(s_mutex);
    // Cleared only when it still points here, so an instance created later stays in place. The
    // kept default position and track are static and outlive the object.
    if (m_sInstance == this)
        m_sInstance = nullptr;
}

// Packs the default source into the key the DataStore is read with: sender in the high byte,
// instance in the low byte. Sender 2 with instance 5 gives 0x0205. An instance above 255 would
// spill into the sender byte. The caller holds s_mutex.
unsigned short GPSData::DefaultPair() const
{
    const GPSSourceRecord& record = m_sources[m_defaultIndex];
    return static_cast<unsigned short>((static_cast<unsigned>(record.m_sender) << 8) | record.m_instance);
}

// Fills the device id and instance of the record from the source's section. Callers pass a local
// record and do not hold s_mutex, for the reason given in LoadConfig.
void GPSData::ReadCanBinding(int index, GPSSourceRecord& record)
{
    CanSourceBinding::Load(m_configManager, SourceSection(index), record.m_canUniqueId, record.m_instance);
}

// Works in two passes: the first reads the sections into local records, the second copies them
// into m_sources. Runs from the constructor and again on configuration messages, so it must cope
// with a table that is already filled.
void GPSData::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Satellite Position Module");
    const std::string defaultName = m_configManager.GetStringValue(Section::cGPSSource, Key::cDefault);

    // Everything is read first, the device registry asked too, and applied under the
    // lock at once: the registry reports devices to CanDeviceUpdated with its own lock
    // held, so it must not be asked while this lock is held.
    GPSSourceRecord read[cSourceCount];
    // Remembers which slots name a source at all, so the second pass can tell an emptied slot from
    // one to be copied.
    bool haveSource[cSourceCount] = {};
    for (int i = 0; i < cSourceCount; ++i)
    {
        const std::string section = SourceSection(i);
        const std::string source = m_configManager.GetStringValue(section, Key::cSource);
        haveSource[i] = !source.empty();
        if (!haveSource[i])
            continue;
        GPSSourceRecord& record = read[i];
        // The sender decides which further keys are read. An NMEA 0183 instance is cut to one byte
        // to fit the sender pair: 261 (0x105) becomes 5.
        record.m_sender = Sender::GetSenderIdFromString(source);
        if (record.m_sender == eSenderNMEA0183)
            record.m_instance =
                static_cast<eSenderInstance>(m_configManager.GetIntValue(section, Key::cInstance) & 0xFF);
        else if (record.m_sender == eSenderCanBus)
        {
            ReadCanBinding(i, record);
            record.m_canSourceSerial = m_configManager.GetStringValue(section, Key::cN2KSourceSerial);
        }
        record.m_name = m_configManager.GetStringValue(section, Key::cName);
    }

    // Held over the whole pass, so a report is matched against either the old table or the new
    // one, never a mixture.
    std::lock_guard<std::mutex> lock(s_mutex);
    for (int i = 0; i < cSourceCount; ++i)
    {
        const std::string section = SourceSection(i);
        if (string_compare(section, defaultName))
        {
            // Set before this slot's record is filled, because the Fastnet case below compares
            // against it. When no section matches the configured name, the previous default index
            // stays.
            m_defaultIndex = i;
            EventLogger::LogEvent("Default GNSS Source %s", section.c_str());
        }
        GPSSourceRecord& record = m_sources[i];
        if (!haveSource[i])
        {
            // An emptied "Source" takes the source out of use.
            record = GPSSourceRecord();
            continue;
        }
        // Copied field by field rather than as a whole: a sender type without an instance of its
        // own in the configuration keeps the one already in the record.
        const GPSSourceRecord& fresh = read[i];
        record.m_sender = fresh.m_sender;
        // A device id left from an earlier NMEA 2000 setting would still be followed.
        if (fresh.m_sender != eSenderCanBus)
            record.m_canUniqueId = 0;
        switch (fresh.m_sender)
        {
        case eSenderNMEA0183:
            record.m_instance = fresh.m_instance;
            break;
        case eSenderCanBus:
            record.m_instance = fresh.m_instance;
            record.m_canUniqueId = fresh.m_canUniqueId;
            record.m_canSourceSerial = fresh.m_canSourceSerial;
            break;
        case eSenderFastnet:
            // No instance is read for Fastnet; the default slot is set to 0, which then is the
            // instance that reports must carry to match it.
            if (i == m_defaultIndex)
                record.m_instance = static_cast<eSenderInstance>(0);
            break;
        default:
            break;
        }
        record.m_name = fresh.m_name;
    }
}

// Refreshes only the device binding of one source, leaving its sender, name and serial as they
// are. The binding is read into a local record first and applied under the lock afterwards. An
// index outside the table is ignored.
void GPSData::LoadCanDevice(int index)
{
    if (index < 0 || index >= cSourceCount)
        return;
    GPSSourceRecord read;
    ReadCanBinding(index, read);
    std::lock_guard<std::mutex> lock(s_mutex);
    m_sources[index].m_canUniqueId = read.m_canUniqueId;
    m_sources[index].m_instance = read.m_instance;
}

// Reacts to configuration messages only. A GPS or general reload reads everything again, while a
// change to the CAN bus settings refreshes just the bindings of the NMEA 2000 sources.
void GPSData::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    // A failure while reading the configuration is logged here instead of passing into the code
    // that delivers the message.
    try
    {
        if (item.m_configId == eConfigGPS || item.m_configId == eConfigReloadAll)
            LoadConfig();
        else if (item.m_configId == eConfigCanBus)
        {
            for (int i = 0; i < cSourceCount; ++i)
            {
                bool canSource = false;
                {
                    // Locked for the test alone: LoadCanDevice takes the same mutex, and holding
                    // it across the call would deadlock.
                    std::lock_guard<std::mutex> lock(s_mutex);
                    canSource = m_sources[i].m_sender == eSenderCanBus;
                }
                if (canSource)
                    LoadCanDevice(i);
            }
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught in GNSS configuration %s", e.what());
    }
}

// Arrives with the device registry's lock held, so the order is registry first, then s_mutex. Code
// that holds s_mutex must therefore not call into the registry.
void GPSData::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourcePosition))
        return;
    std::lock_guard<std::mutex> lock(s_mutex);
    // The report is offered to each slot without stopping at the first, since several sources may
    // be bound to the same device.
    for (int i = 0; i < cSourceCount; ++i)
    {
        GPSSourceRecord& record = m_sources[i];
        CanSourceBinding::Follow(m_databaseAccess, SourceSection(i), record.m_sender, record.m_canUniqueId,
                                 record.m_instance, uniqueId, address);
    }
}

// Entry point for a received position. The lambda captures its arguments by reference, which holds
// because StoreAndPublish runs it before returning.
void GPSData::StoreGPSPosition(double latitude, double longitude, eSenderId sender, eSenderInstance instance,
                               int fixTime)
{
    StoreAndPublish([&](GPSData& gps, std::vector<DataItem>& items) {
        gps._storeGPSPosition(latitude, longitude, fixTime, sender, instance, items);
    });
}

// Runs store on the instance under the lock, letting it update the kept values and collect items,
// then publishes those items in the order collected.
template <typename Store>
void GPSData::StoreAndPublish(Store store)
{
    std::vector<DataItem> items;
    MessageQueue<DataItem>* bus = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Without an instance there is no source table to match against, so the report is dropped
        // and the kept values stay unchanged.
        if (m_sInstance == nullptr)
            return;
        store(*m_sInstance, items);
        // The queue pointer is copied under the lock because the instance may be gone once the
        // lock is released.
        bus = m_sInstance->m_messageQueue;
    }
    // Published without the lock: a full bus makes the publisher wait, and every reader of
    // the default position would wait with it. The bus outlives every component.
    if (bus == nullptr)
        return;
    for (DataItem& item : items)
        bus->PublishData(std::move(item));
}

// Collects items without publishing them; the caller holds s_mutex. One report can yield several
// items: if it matches source 1 and that is the default, it gives the general position item and
// then one with the fields of source 1, which lie 16 ids above those of source 0.
void GPSData::_storeGPSPosition(double latitude, double longitude, int fixTime, eSenderId sender,
                                eSenderInstance instance, std::vector<DataItem>& items)
{
    if (Matches(m_sources[m_defaultIndex], sender, instance))
    {
        // Set by each new fix of the default source; readers clear it again once they find the fix
        // too old.
        m_sDefaultPosition.m_valid = true;
        m_sDefaultPosition.m_fixTime = fixTime;
        m_sDefaultPosition.m_latitude = latitude;
        m_sDefaultPosition.m_longitude = longitude;
        // The letters follow the sign, with exactly 0 counted as S and W. The kept latitude and
        // longitude remain signed.
        m_sDefaultPosition.m_northSouth = latitude > 0.0 ? 'N' : 'S';
        m_sDefaultPosition.m_eastWest = longitude > 0.0 ? 'E' : 'W';
        m_sDefaultPosition.m_timestamp = TimeUtility::CurrentTimestampMilliseconds();
        s_defaultPositionSteady = TimeUtility::SteadyMilliseconds();
        if (m_messageQueue != nullptr)
        {
            // With its fix time: the position history takes a position of the processor as a
            // fix only with one (the position stored at the last stop, which the calculations
            // publish for the variation, has none).
            DataItem item(eSenderOZProcessor, static_cast<eSenderInstance>(0), nullptr, cLinkA);
            item.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
            item.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
            item.AddIntegerDataElement(eFieldGNSSFixTime, static_cast<unsigned char>(0), false, fixTime, true);
            items.push_back(std::move(item));
        }
    }
    for (int i = 0; i < cSourceCount; ++i)
    {
        if (!Matches(m_sources[i], sender, instance) || m_messageQueue == nullptr)
            continue;
        DataItem item(eSenderOZProcessor, static_cast<eSenderInstance>(0), this, cLinkA);
        item.AddFloatDataElement(SourceField(eFieldGNSSSource1Latitude, i), latitude, true);
        item.AddFloatDataElement(SourceField(eFieldGNSSSource1Longitude, i), longitude, true);
        item.AddIntegerDataElement(SourceField(eFieldGPSSource1FixTime, i), fixTime, true);
        items.push_back(std::move(item));
    }
}

void GPSData::StoreGPSData(const Angle& courseTrue, const Angle& courseMagnetic, double speed, eSenderId sender,
                           eSenderInstance instance)
{
    StoreAndPublish([&](GPSData& gps, std::vector<DataItem>& items) {
        gps._storeGPSData(courseTrue, courseMagnetic, speed, sender, instance, items);
    });
}

// Keeps the track of the default source and collects one item per matching source. Unlike a
// position, the default track gets no general item of its own. A missing value arrives as a
// non-finite number. The caller holds s_mutex.
void GPSData::_storeGPSData(const Angle& courseTrue, const Angle& courseMagnetic, double speed, eSenderId sender,
                            eSenderInstance instance, std::vector<DataItem>& items)
{
    if (Matches(m_sources[m_defaultIndex], sender, instance))
    {
        // The track is what this report says: a course it does not carry is no course now,
        // not the course of an earlier report made fresh again.
        m_sDefaultData.m_courseTrue = courseTrue;
        m_sDefaultData.m_courseMagnetic = courseMagnetic;
        m_sDefaultData.m_speedOverGround = speed;
        m_sDefaultData.m_timestamp = TimeUtility::CurrentTimestampMilliseconds();
        s_defaultTrackSteady = TimeUtility::SteadyMilliseconds();
    }
    for (int i = 0; i < cSourceCount; ++i)
    {
        if (!Matches(m_sources[i], sender, instance) || m_messageQueue == nullptr)
            continue;
        // A value the report does not carry is not sent: an element would carry a missing
        // course as 0 degrees.
        DataItem item(eSenderOZProcessor, static_cast<eSenderInstance>(0), this, cLinkA);
        if (std::isfinite(courseTrue.Degrees()))
            item.AddAngleDataElement(SourceField(eFieldGNSSSource1COGT, i), courseTrue, true);
        if (std::isfinite(courseMagnetic.Degrees()))
            item.AddAngleDataElement(SourceField(eFieldGNSSSource1COGM, i), courseMagnetic, true);
        if (std::isfinite(speed))
            item.AddFloatDataElement(SourceField(eFieldGNSSSource1SOG, i), speed, true);
        // A report with only a speed gives an item with one element; one with no finite value
        // gives none, although it has already replaced the kept default track above.
        if (!item.m_elements.empty())
            items.push_back(std::move(item));
    }
}

// Gives the kept fix while it is current, joined with the track when that is fresh too. When it
// returns false, the position fields of result are left as the caller passed them, but m_valid,
// m_integrity and m_satellites are still set.
bool GPSData::GetDefaultGPSPosition(GPSLatLonDataInfo& result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    const int64_t steadyNow = TimeUtility::SteadyMilliseconds();
    if (m_sDefaultPosition.m_valid && TimeUtility::IsKeptValueCurrent(m_sDefaultPosition.m_timestamp,
                                                                      s_defaultPositionSteady, now, steadyNow, cMaxAgeMs))
    {
        result = m_sDefaultPosition;
        result.m_keptSteady = s_defaultPositionSteady;
        // A track that is not fresh is no track: course and speed not available.
        const bool freshTrack =
            m_sDefaultData.m_timestamp != 0 &&
            TimeUtility::IsKeptValueCurrent(m_sDefaultData.m_timestamp, s_defaultTrackSteady, now, steadyNow, cMaxAgeMs - 1);
        result.m_courseOverGround = freshTrack ? m_sDefaultData.m_courseTrue : Angle(cNaN);
        result.m_speedOverGround = freshTrack ? m_sDefaultData.m_speedOverGround : cNaN;
        // Rounding can reach the end of the day: 86399.6 s rounds to 86400, which the remainder
        // turns into 0.
        const double utSeconds = TimeUtility::CurrentUTTimeOfDay(TimeUtility::CurrentTimestampDecimalSeconds());
        result.m_utTime = static_cast<int64_t>(std::llround(utSeconds)) % TimeUtility::cSecondsPerDay;
    }
    else
    {
        // Clears the shared flag as well as the caller's copy, so GetPredictedGPSPosition also
        // fails until the default source reports again.
        m_sDefaultPosition.m_valid = false;
        result.m_valid = false;
    }
    // -1 stands for not known and remains when there is no instance or the store has no recent
    // value.
    result.m_integrity = -1;
    result.m_satellites = -1;
    if (m_sInstance != nullptr)
    {
        const unsigned short pair = m_sInstance->DefaultPair();
        int value = 0;
        // The fix as the source gave it: NMEA 2000's method (0x0144), which numbers the fixes
        // as GGA does; only a source without one (NMEA 0183) has its GGA fix quality in
        // 0x0145, where NMEA 2000 puts its integrity check, which says nothing of the fix.
        if (m_sInstance->m_dataStore.RetrieveIntData(eFieldGNSSMethod, pair, value, cMaxAgeMs) ||
            m_sInstance->m_dataStore.RetrieveIntData(eFieldGNSSIntegrity, pair, value, cMaxAgeMs))
            result.m_integrity = value;
        if (m_sInstance->m_dataStore.RetrieveIntData(eFieldNumberOfSatellites, pair, value, cMaxAgeMs))
            result.m_satellites = value;
    }
    return m_sDefaultPosition.m_valid;
}

// Gives the last fix whatever its age, false only when none has come. m_valid is copied as it
// stands and may be false in a result for which this returns true; callers judge the age by the
// stamps.
bool GPSData::GetNewestFix(GPSLatLonDataInfo& result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Kept once a fix came, and never cleared: its age only makes it not current.
    if (m_sDefaultPosition.m_timestamp == 0)
        return false;
    result = m_sDefaultPosition;
    result.m_keptSteady = s_defaultPositionSteady;
    // The track is the current one's only (GetDefaultGPSPosition).
    result.m_courseOverGround = Angle(cNaN);
    result.m_speedOverGround = cNaN;
    return true;
}

// Gives the speed of the default source's last track report. Returns false, with speed untouched,
// when that report carried none.
bool GPSData::GetGpsSog(double& speed)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!std::isfinite(m_sDefaultData.m_speedOverGround))
        return false;
    speed = m_sDefaultData.m_speedOverGround;
    return true;
}

bool GPSData::IsDefaultSource(eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return m_sInstance != nullptr && Matches(m_sInstance->m_sources[m_sInstance->m_defaultIndex], sender, instance);
}

// Static form of the lookup; 0 when there is no instance.
unsigned short GPSData::GetSenderPair()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return m_sInstance != nullptr ? m_sInstance->DefaultPair() : 0;
}

// Uses this object's own table rather than the instance's. It takes the lock, so code already
// holding s_mutex calls DefaultPair instead.
unsigned short GPSData::getSenderPair()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return DefaultPair();
}

// Builds the track from the DataStore rather than from the kept m_sDefaultData. The return value
// speaks for the speed alone: a true result can still have a NaN course, which callers must test.
// The caller holds s_mutex.
bool GPSData::ReadCourseAndSpeed(GPSDataInfo& result)
{
    const unsigned short pair = DefaultPair();
    Angle course;
    if (!m_dataStore.RetrieveAngleData(eFieldGNSSCOGT, pair, course, cMaxAgeMs))
        course = Angle(cNaN);
    result.m_courseTrue = course;
    Angle magnetic;
    // A magnetic course reported by the source is preferred; otherwise it is derived from the true
    // course, and with neither it is NaN.
    if (!m_dataStore.RetrieveAngleData(eFieldGNSSCOGM, pair, magnetic, cMaxAgeMs))
        magnetic = std::isfinite(course.Degrees()) ? MagneticVariation::ConvertTrueToMagnetic(course) : Angle(cNaN);
    result.m_courseMagnetic = magnetic;
    result.m_variation = MagneticVariation::GetMagneticVariation();
    double speed = cNaN;
    const bool found = m_dataStore.RetrieveFloatData(eFieldGNSSSOGKts, pair, speed, cMaxAgeMs);
    result.m_speedOverGround = found ? speed : cNaN;
    result.m_utTime = static_cast<int64_t>(TimeUtility::CurrentUTTimeOfDay(0) * 1000.0);
    return found;
}

bool GPSData::GetGPSData(GPSDataInfo& result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return ReadCourseAndSpeed(result);
}

// Dead reckoning: moves the kept fix along the current course and speed up to time t, given in
// milliseconds on the same clock as m_timestamp. Returns false when there is no valid fix or it is
// too old for t.
bool GPSData::GetPredictedGPSPosition(GPSLatLonDataInfo& result, long t)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!m_sDefaultPosition.m_valid)
        return false;
    if (!TimeUtility::IsKeptValueCurrent(m_sDefaultPosition.m_timestamp, s_defaultPositionSteady, t,
                                         TimeUtility::SteadyMilliseconds(), cMaxAgeMs))
    {
        m_sDefaultPosition.m_valid = false;
        return false;
    }
    // Starts from the unmoved fix, which is also the answer when there is no instance, no speed or
    // no course, or when t is not later than the fix.
    result = m_sDefaultPosition;
    if (m_sInstance == nullptr)
        return true;
    GPSDataInfo track;
    const bool haveSpeed = m_sInstance->ReadCourseAndSpeed(track);
    const int64_t dt = t - m_sDefaultPosition.m_timestamp;
    // Without a course the position is not carried anywhere: north would be a guess.
    const double azimuth = track.m_courseTrue.Degrees();
    if (haveSpeed && dt > 0 && std::isfinite(azimuth))
    {
        // Knots to metres per second, then times the elapsed seconds: 10 knots over 2000 ms is
        // about 10.3 m.
        const double distance = cMetresPerSecondPerKnot * track.m_speedOverGround * static_cast<double>(dt) / 1000.0;
        double latitude = cNaN, longitude = cNaN;
        // Solves the direct geodesic problem: the start point, an azimuth in degrees clockwise
        // from north and a distance in metres give the end point.
        m_sInstance->m_geodesic->Direct(m_sDefaultPosition.m_latitude, m_sDefaultPosition.m_longitude, azimuth,
                                        distance, latitude, longitude);
        result.m_latitude = latitude;
        result.m_longitude = longitude;
    }
    return true;
}

// Reads the position of the default source from the DataStore, not the kept fix. All five values
// must be recent for the result to be valid; on false, some fields of result may already have been
// overwritten.
bool GPSData::GetLatLongData(GPSLatLonDataInfo& result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const unsigned short pair = DefaultPair();
    // Each outcome is kept in its own flag instead of being chained with &&, so one missing value
    // does not stop the others from being read.
    const bool latitude = m_dataStore.RetrieveFloatData(eFieldGNSSLatitude, pair, result.m_latitude, cMaxAgeMs);
    const bool northSouth = m_dataStore.RetrieveCharData(eFieldGNSSNorthSouth, pair, result.m_northSouth, cMaxAgeMs);
    const bool longitude = m_dataStore.RetrieveFloatData(eFieldGNSSLongitude, pair, result.m_longitude, cMaxAgeMs);
    const bool eastWest = m_dataStore.RetrieveCharData(eFieldGNSSEastWest, pair, result.m_eastWest, cMaxAgeMs);
    int fixTime = 0;
    const bool haveFixTime = m_dataStore.RetrieveIntData(eFieldGNSSFixTime, pair, fixTime, cMaxAgeMs);
    if (haveFixTime)
        result.m_fixTime = fixTime;
    result.m_valid = latitude && northSouth && longitude && eastWest && haveFixTime;
    return result.m_valid;
}

// Reads just the two numbers, without the hemisphere letters and fix time that GetLatLongData asks
// for.
bool GPSData::GetDecimalLatLong(double& latitude, double& longitude)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const unsigned short pair = DefaultPair();
    const bool haveLatitude = m_dataStore.RetrieveFloatData(eFieldGNSSLatitude, pair, latitude, cMaxAgeMs);
    const bool haveLongitude = m_dataStore.RetrieveFloatData(eFieldGNSSLongitude, pair, longitude, cMaxAgeMs);
    return haveLatitude || haveLongitude;
}

bool GPSData::GetGPSWaypointData(GPSWaypointDataInfo& result)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const unsigned short pair = DefaultPair();
    // Keeps the sender byte and swaps the instance for 20 (0x14): pair 0x0205 gives 0x0214.
    const unsigned short second = static_cast<unsigned short>((pair & 0xFF00) | cWaypointInstance);
    ReadWaypointFields(m_dataStore, pair, second, cMaxAgeMs, result);
    return true;
}

// Returns a copy, so the caller can use it without the lock; an index outside the table gives a
// default record.
GPSSourceRecord GPSData::GetSourceRecord(int index)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return index >= 0 && index < cSourceCount ? m_sources[index] : GPSSourceRecord();
}

// The lock ends with the call, so a configuration reload may change the default before a following
// GetSourceRecord.
int GPSData::GetDefaultIndex()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return m_defaultIndex;
}

// Resets the static default values, which would otherwise carry over from one test to the next.
// The instance and its source table are not touched.
void GPSData::ResetDefaultsForTesting()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    m_sDefaultPosition = GPSLatLonDataInfo();
    m_sDefaultData = EmptyTrack();
}

// Used for the initial value and the reset. NaN fails the std::isfinite checks made on courses
// here, so an unreported course is neither published nor used for prediction.
GPSDataInfo GPSData::EmptyTrack()
{
    // No course until one has been reported, rather than a course of 0 degrees.
    GPSDataInfo track;
    track.m_courseTrue = Angle(cNaN);
    track.m_courseMagnetic = Angle(cNaN);
    return track;
}
