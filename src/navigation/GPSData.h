#pragma once

#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"
#include "navigation/GPSDataInfo.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/GPSWaypointDataInfo.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GeographicLib
{
class Geodesic;
}

class ConfigManager;
class DataStore;
class DatabaseAccess;

// One configured GNSS source ("GPSSource0" .. "GPSSource4").
struct GPSSourceRecord
{
    std::string m_name;
    eSenderId m_sender = eSenderNone;         // none: not configured
    // For a CAN source the device's address (255: not on the bus). A board source keeps
    // instance 0, the instance under which a board forwards its sensor's fixes.
    eSenderInstance m_instance = eInstanceInternal;
    uint64_t m_canUniqueId = 0;
    std::string m_canSourceSerial;
};

// The GNSS sources: up to five configured sources, one of them the default, whose fixes
// and track reports make the process-wide default position and track. Input handlers
// hand every fix and track report to the static store operations; each configured
// source's data is republished under its own fields as sender 15. One instance, made by
// the calculation engine; the static operations reach it through the instance pointer
// and do nothing (or answer false) while there is none. One process-wide mutex guards
// the records, the default index, the default position and track and the instance
// pointer, so static calls racing with construction or destruction are safe.
class GPSData : public IDataItemObserver, public ICanObserver
{
public:
    static constexpr int cSourceCount = 5;
    static constexpr int cMaxAgeMs = 5000;
    static constexpr double cMetresPerSecondPerKnot = 0.51445;

    GPSData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
            MessageQueue<DataItem>* messageQueue);
    ~GPSData() override;
    GPSData(const GPSData&) = delete;
    GPSData& operator=(const GPSData&) = delete;

    // A fix: decimal degrees, the sender pair it came from and its fix time in seconds
    // since midnight.
    static void StoreGPSPosition(double latitude, double longitude, eSenderId sender, eSenderInstance instance,
                                 int fixTime);
    // A track report: course over ground true and magnetic, speed over ground (knots).
    static void StoreGPSData(const Angle& courseTrue, const Angle& courseMagnetic, double speed, eSenderId sender,
                             eSenderInstance instance);
    // The default position, usable for 5000 ms after its fix, with the default track while
    // that is under 5000 ms old (course and speed NaN otherwise). Integrity and satellites
    // are always filled (-1: not available). True when the position is valid.
    static bool GetDefaultGPSPosition(GPSLatLonDataInfo& result);
    // The newest fix of the default source heard since the start, whatever its age (with the
    // steady clock's time it was kept, m_keptSteady; course and speed NaN). False while
    // none came: a position the configuration held at the start is no fix heard.
    static bool GetNewestFix(GPSLatLonDataInfo& result);
    static bool GetGpsSog(double& speed);
    static bool IsDefaultSource(eSenderId sender, eSenderInstance instance);
    static unsigned short GetSenderPair();
    // The default position carried forward along the current course and speed to the
    // time t (ms since the epoch).
    static bool GetPredictedGPSPosition(GPSLatLonDataInfo& result, long t);

    void LoadConfig();
    void ReloadConfigurationData() { LoadConfig(); }
    // Binds the CAN source of the index to its device's current address (255 when the
    // device is not on the bus).
    void LoadCanDevice(int index);

    bool GetLatLongData(GPSLatLonDataInfo& result);
    bool GetDecimalLatLong(double& latitude, double& longitude);
    bool GetGPSData(GPSDataInfo& result);
    bool GetGPSWaypointData(GPSWaypointDataInfo& result);
    unsigned short getSenderPair();

    void Update(const DataItem& item) override;
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

    // A copy of the record of the index (tests and status pages).
    GPSSourceRecord GetSourceRecord(int index);
    int GetDefaultIndex();
    // Forgets the default position and track (tests only).
    static void ResetDefaultsForTesting();

private:
    static GPSDataInfo EmptyTrack();
    // Runs the store step on the instance under the mutex, then publishes what it made
    // once the mutex is released; nothing while there is no instance.
    template <typename Store>
    static void StoreAndPublish(Store store);
    // All of these run with the mutex held.
    unsigned short DefaultPair() const;
    // They add what is to be published to items; the caller publishes them after
    // releasing the mutex.
    void _storeGPSPosition(double latitude, double longitude, int fixTime, eSenderId sender,
                           eSenderInstance instance, std::vector<DataItem>& items);
    void _storeGPSData(const Angle& courseTrue, const Angle& courseMagnetic, double speed, eSenderId sender,
                       eSenderInstance instance, std::vector<DataItem>& items);
    bool ReadCourseAndSpeed(GPSDataInfo& result);

    // Reads the unique id of the source section and finds the device's address; runs
    // without the mutex, since the device registry calls CanDeviceUpdated with its own
    // lock held.
    void ReadCanBinding(int index, GPSSourceRecord& record);

    static std::mutex s_mutex;
    static GPSData* m_sInstance;
    static GPSLatLonDataInfo m_sDefaultPosition;
    static GPSDataInfo m_sDefaultData;
    // The steady clock's times the default position and track were kept
    // (TimeUtility::SteadyMilliseconds): neither is younger than the time since, whatever
    // the system clock did.
    static int64_t s_defaultPositionSteady;
    static int64_t s_defaultTrackSteady;

    ConfigManager& m_configManager;
    DatabaseAccess* m_databaseAccess;
    DataStore& m_dataStore;
    GPSSourceRecord m_sources[cSourceCount];
    int m_defaultIndex = 0;
    std::unique_ptr<GeographicLib::Geodesic> m_geodesic;
};
