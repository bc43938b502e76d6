#pragma once

#include "core/Angle.h"
#include "core/IDataItemObserver.h"
#include "navigation/GPSLatLonDataInfo.h"

#include <GeographicLib/Geodesic.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ConfigManager;
class DataArray;
struct DataArrayResult;
class DataItem;
class DatabaseAccess;
class ExpeditionSender;
class N2KSender;
struct MOBWaypointDataInfo;

// Where a man-overboard trigger came from.
enum eMOBSource : int
{
    eMOBSourceWebServer = 0,
    eMOBSourceDisplay = 1,
    eMOBSourceExpedition = 2,
    eMOBSourceProcessor = 3,
    eMOBSourceCANbus = 4,
    eMOBSourceNMEA0183 = 5,
};

// The name of a source as the event log and the history show it.
const char* MOBSourceStr(eMOBSource source);

// One man-overboard event of the history: signed decimal degrees ("Unknown" when the
// position was unknown), UT seconds since the epoch, the source's name.
struct MOBHistory
{
    std::string latitude;
    std::string longitude;
    std::string time;
    std::string source;
};

// Man overboard: a trigger from any interface records where and when it happened,
// switches the MOB contact closure on, persists the event and tells the other
// interfaces; the output threads then ask for the range and bearing from the boat to the
// person, from GNSS positions or by dead reckoning through the water.
//
// The MOB is where the boat was at the trigger: the newest fix of this run, current or not,
// moved to the trigger's second by the boat's run through the water between them (a fix of
// that second as it is); before any fix of this run, the first fix after the trigger moved
// back to it. Where that run is not known (no course or boat speed through the water, too
// little history), the fix itself, with a line in the event log. A position stored at the
// start ("Last Known Position") is never taken. A MOB is stored as the current MOB once it
// has a position, so that a restart restores it. The dead-reckoned range and bearing are the
// boat's run through the water since the trigger: they go out from the trigger on, whether or
// not the MOB has a position yet; its position, and the GNSS range and bearing from it, once
// it has one.
//
// One mutex guards the whole MOB state: trigger, cancel, reset, configuration loads and
// the position requests of the two output threads never interleave. The sinks are told
// and the bus item is published after the mutex is released.
// Locks: m_mutex is held while the position history is asked (ManOverboard, then the
// history's course lock or the data store's, for the course, released before the history's
// record lock is taken; the boat-speed component's lock is not taken), while the GNSS
// position is read (ManOverboard, then the GNSS sources' lock, then the data store's), and
// while rows are queued to the database (the archive's lock, then m_mutex, then the database
// queue's).
class ManOverboard : private IDataItemObserver
{
public:
    static constexpr size_t cHistoryLength = 5;

    ManOverboard(ConfigManager& config, DataArray* dataArray, DatabaseAccess* database,
                 ExpeditionSender& expeditionSender, MessageQueue<DataItem>* messageQueue, N2KSender* n2kSender);
    ~ManOverboard() override;
    ManOverboard(const ManOverboard&) = delete;
    ManOverboard& operator=(const ManOverboard&) = delete;

    // Configuration notices: speed log (18), MOB (26) and everything (38) reload.
    void Update(const DataItem& item) override;

    // Reads section "MOB". A stored active MOB is restored only by the load at
    // construction; a later reload never restores, revives or ends one.
    void LoadConfig();
    void ReloadConfigurationData();

    // Starts a MOB event; ignored while one is active.
    void TriggerMOB(eMOBSource source);
    // Ends the MOB event (also when none is active) and tells every interface.
    void CancelMOB();
    // Switches the contact closure off; the MOB stays active.
    void ResetMOB();
    // Marks the stored MOB as ended.
    void ClearCurrentMOB();

    // A restore of the configuration rebuilds the table the MOB is stored in. HoldStores,
    // before the updates queued until then are written for the rebuild: what the MOB would
    // store from then on (its trigger, end, history and id, the trigger time moved with a
    // setting of the clock) is held instead of queued. EndHold once the restore is over:
    // tableRestored, the table holds the restored rows, and what was held is dropped and
    // nothing of the MOB is stored any more in this run (the stop follows); else the table
    // holds what it held, and what was held is queued as it is.
    void HoldStores();
    void EndHold(bool tableRestored);

    // The MOB position, time in water, the boat's course and speed over ground (NaN when
    // unknown) and the chosen range and bearing into record, and the same published on the
    // bus. The time in the water of a MOB raised in this run counts by the steady clock from
    // the trigger, and the trigger time is placed on the clock as set now (to the nearest
    // second, from one reading of each clock); a restored MOB's counts by the system clock
    // from its stored trigger time, which it shows as stored. A restored MOB whose stored
    // time is no time of the years 2000 to 2099 has its trigger unknown: no trigger time and
    // no time in the water (record.triggerKnown false), its position and ranges as ever.
    // A MOB raised in this run has its stored trigger time moved with every setting of the
    // clock (see KeepStoredTrigger).
    // The dead-reckoned range and bearing (the run through the water since the trigger) are
    // known from the trigger on, also while the MOB has no position yet (before the first fix
    // of the run); unknown while the boat speed or course they run on is (the GNSS range is
    // chosen then, and the published DR range and bearings go unknown). The GNSS range and
    // bearings need the MOB's position and a current fix, and are published as old as the fix
    // they came from.
    // True when a GNSS or dead-reckoned range was computed; false leaves range, bearings and
    // positionKind as the caller gave them.
    bool GetMOBPosition(MOBWaypointDataInfo& record);

    // Read without the mutex by the output threads to decide whether to ask for the position.
    bool IsActive() const { return m_active.load(); }
    bool IsRestored();
    uint32_t GetMOBId();
    std::vector<MOBHistory> GetHistory();

    // A bearing brought into 0..360 (exactly 360 is 0; NaN stays NaN).
    static Angle BearingInRange(double degrees);

protected:
    // The other interfaces; overridden by tests to record what the service hands them.
    virtual void SendToExpedition(bool on);
    virtual void SendToNmea2000(bool on);
    virtual void SendToFastnet(bool on);

private:
    // A peer that repeats its MOB writes these lines at most a few times a minute.
    static constexpr int cTriggeredLogId = 0xB910;
    static constexpr int cNoPositionLogId = 0xB911;
    static constexpr int cLastKnownPositionLogId = 0xB912;
    static constexpr int cTriggerStoredAgainLogId = 0xB913;
    static constexpr int cTriggerNotStoredLogId = 0xB914;
    static constexpr int cNotDeadReckonedLogId = 0xB915;
    static constexpr int cFirstFixLogId = 0xB916;
    static constexpr int cReckonedLaterLogId = 0xB917;
    // A stored trigger time is rewritten when the clock as set places the trigger further
    // than this from it: more than the rounding to the second either way, so that a clock set
    // by part of a second rewrites it once, not at every reading.
    static constexpr int64_t cStoredTriggerSlackMs = 750;
    void LoadConfigLocked(bool atStartUp);
    // The trigger time and the time in the water into record and item, from one reading of
    // each clock (nowMs, steadyNowMs); the caller holds m_mutex.
    void PlaceTrigger(MOBWaypointDataInfo& record, DataItem& item, int64_t nowMs, int64_t steadyNowMs);
    // For a MOB raised in this run and stored: once the clock as set (from GNSS time, by the
    // web's date, by hand) places the trigger elsewhere than the stored time, the stored time
    // is queued again where it places it, so that a restart counts the time in the water from
    // the true trigger; only as a time a restart reads (the years 2000 to 2099): a clock set
    // by hand outside them leaves the stored time, with a line. Called at every reading and
    // at the stop (a setting of the clock followed by a stop before any reading); a restored
    // MOB's stored time stays as stored. The caller holds m_mutex.
    void KeepStoredTrigger(int64_t nowMs, int64_t steadyNowMs);
    // Places the MOB of a trigger at the fix (a fix of this run, before or after the trigger,
    // whatever its age) moved to the trigger's second by the boat's run through the water
    // between the two (m_triggerSteady set); a fix of that second as it is. At the fix itself
    // when that run is unknown (returns false then), until it is known (ReckonFromFix). The
    // caller holds m_mutex.
    bool PlaceFromFix(const GPSLatLonDataInfo& fix);
    // A MOB placed at a fix while the run between it and the trigger was unknown (every input
    // silent, say, a speed board counting on): once the history has that run (the log's
    // catch-up step along the course known again), the MOB is moved on to the trigger by it,
    // its history entry gets the position and it is stored again. Tried at every reading while
    // the history can still reach the fix (DataArray::cHistoryLengthMs). The caller holds
    // m_mutex.
    void ReckonFromFix();
    // A history query's run in metres north and east (its degree sums laid off from the
    // position they are exact at); false when it gives none.
    bool RunInMetres(const DataArrayResult& run, double& north, double& east) const;
    // A MOB raised in this run before any fix of it: once a fix has come, it is placed from
    // it (PlaceFromFix), its history entry gets the position, and it is stored with it. The
    // caller holds m_mutex.
    void PlaceFromFirstFix();
    bool CalculateGPSMOB(const GPSLatLonDataInfo& fix, double& range, Angle& bearingTrue, Angle& bearingMagnetic,
                         DataItem& item);
    // The range and bearing from the boat back to the trigger's place by the run through the
    // water since the trigger; needs no position of the MOB. False while that run is unknown.
    bool CalculateDRMOB(double& range, Angle& bearingTrue, Angle& bearingMagnetic, DataItem& item);
    void StoreCurrentMOB();
    // Queues one row, holds it or drops it, as m_stores says; the caller holds m_mutex.
    void Store(const std::string& section, const std::string& key, const std::string& value);
    void AddMOBHistory();
    void StoreMOBHistory();
    void LoadMOBHistory();
    // Notes the steady clock's time of m_triggerTime as the system clock places it at nowMs
    // (steadyNowMs read with it): at the trigger, and for a restored MOB (whose steady time
    // went with the last run) at the restore and again at every reading, so that it follows
    // every setting of the clock; the caller holds m_mutex.
    void KeepTriggerSteady(int64_t nowMs, int64_t steadyNowMs);

    std::mutex m_mutex;
    ConfigManager& m_config;
    DataArray* m_dataArray;
    DatabaseAccess* m_database;
    ExpeditionSender& m_expeditionSender;
    N2KSender* m_n2kSender;
    double m_latitude;
    double m_longitude;
    int64_t m_triggerTime = 0;
    // The steady clock's time of the trigger's second (TimeUtility::SteadyMilliseconds): the
    // time in the water and the dead reckoning of a MOB raised in this run run from it,
    // whatever the system clock did since. For a restored MOB it is where the clock as set
    // at the last reading places the stored trigger (it has no dead reckoning: the history
    // since its trigger went with the run that raised it). m_triggerTime stays as the clock
    // read it, or where a later setting of the clock placed it (KeepStoredTrigger), and is
    // what is stored.
    int64_t m_triggerSteady = 0;
    // False for a restored MOB whose stored trigger time could not be read as a time.
    bool m_triggerKnown = true;
    std::string m_sourceName;
    std::atomic<bool> m_active{false};
    bool m_restored = false;
    bool m_gnssPreferred = false;
    int32_t m_closureTime = 0;
    GeographicLib::Geodesic m_geodesic;
    std::list<MOBHistory> m_history;
    uint32_t m_mobId = 0;
    // The MOB position came from a fix (the current one, or one of this run moved to the
    // trigger) or was restored: the GNSS range is worked out and the MOB is stored.
    bool m_gnssPosition = false;
    // The fix the MOB stands at while the run from it to the trigger is unknown (ReckonFromFix).
    std::optional<GPSLatLonDataInfo> m_unreckonedFix;
    // The last reading published a dead-reckoned range (the next without one publishes it
    // unknown).
    bool m_drRangeSent = false;
    // Whether rows are queued (Open), held while a restore rebuilds the table (Held), or
    // dropped after it rebuilt it (Ended: the stop follows).
    enum class Stores
    {
        Open,
        Held,
        Ended
    };
    Stores m_stores = Stores::Open;
    struct HeldRow
    {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<HeldRow> m_held;
};
