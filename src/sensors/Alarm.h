#pragma once

#include "core/IDataItemObserver.h"
#include "core/InstancePointer.h"
#include "navigation/PositionData.h"
#include "sensors/AlarmConfigData.h"

#include <GeographicLib/Geodesic.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ConfigManager;
class DataItem;
class DataStore;
class DatabaseAccess;
struct GPSWaypointDataInfo;

// The alarm manager: the fixed table of seven alarms (depth, true wind speed, barometer
// change, anchor, autopilot), each comparing one value of the data store with the
// threshold the user configured, once per maintenance tick. It publishes an "Alarm Code"
// per alarm, tells the Fastnet output which alarm channels to report, runs the anchor
// watch, keeps the history of the last twelve raised alarms and owns the process-wide
// relay flags from which the maintenance loop drives the interface board's general alarm
// and man-overboard contact closures.
//
// One mutex guards the table, the anchor and the history: the maintenance loop, the bus
// thread, the start-up load, the web server, the distribution thread and the Expedition
// output all reach them. Items are published after the mutex is released.
class Alarm : private IDataItemObserver
{
public:
    static constexpr int cAlarmCount = 7;
    static constexpr size_t cHistoryLength = 12;
    // The first configuration load runs this long after construction.
    static constexpr int cFirstLoadDelayMs = 3000;
    // The thread that waits for it (once, then ends).
    static constexpr const char* cFirstLoadThreadName = "OZP/AlarmLoad";
    static constexpr int32_t cNoTimeOut = 0x7FFFFFFF;
    // A threshold that is no number: one line per row and period (ids up to + cAlarmCount - 1).
    static constexpr int cBadThresholdLogId = 0xB700;

    // One raised alarm: UT seconds since the epoch and its text.
    struct HistoryEntry
    {
        int64_t time = 0;
        std::string text;
    };

    // Loads the history and subscribes to configuration notices; the alarms are configured
    // cFirstLoadDelayMs later on a start-up thread.
    Alarm(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
          MessageQueue<DataItem>* messageQueue);
    ~Alarm() override;

    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    // The one alarm object of the process, for callers that do not own it: set once the
    // object is built, cleared first thing when it goes; reach it with GetInstance().Use.
    static InstancePointer<Alarm>& GetInstance();

    // Configuration notices: alarms (3) and everything (38) reload, anchor watch (4)
    // drops the anchor at the boat's position.
    void Update(const DataItem& item) override;

    // Reads section "Alarms"; an alarm whose key is missing or unreadable is disabled.
    void LoadConfig();
    // The alarm list for section "Alarms", key "AlarmList": name, unit name and field id
    // ("0x%04x") of every alarm in table order, all joined by ",".
    std::string GetDatabaseConfigData() const;
    // One pass over the alarm table; once per maintenance tick.
    void ProcessAlarms();

    // Acknowledges every alarm (states above 2 become 2). fromWeb: the web interface
    // acknowledged, which the Fastnet output hears of once (GetFastnetAlarmChannels).
    void ResetAlarmCodes(bool fromWeb);
    // Adds the state of every alarm channel with something to report (stepping the states
    // on), and hands out the web acknowledgement flag once. True when channels is not empty.
    bool GetFastnetAlarmChannels(std::map<uint8_t, eAlarmCode>& channels, bool& reset);
    // The web interface switches an alarm on or off by name (case-blind).
    void SetFastnetAlarmChannel(const std::string& name, bool on);
    // Whether an alarm of the table has that name (case-blind).
    bool HasAlarm(const std::string& name);
    // The first alarm on that channel takes the state; no such alarm: nothing.
    void SetFastnetAlarmState(uint8_t channel, eAlarmCode state);
    // The Fastnet channel of the alarm of that name (case-blind) and its row through
    // index; 0, and index untouched, when no alarm has the name.
    int GetChannelFromName(const std::string& name, int& index) const;

    // Drops the anchor at the boat's current position (only while the anchor alarm is on).
    void SetAnchorPositionToGPSLocation();
    // Forgets the anchor.
    void ResetAnchorWatch();
    // While the anchor alarm is raised (state 3 and above): the anchor as the waypoint of
    // the outputs (bearing and distance), true. Otherwise false and the record unchanged.
    bool GetGPSWaypointData(GPSWaypointDataInfo& record);

    // A copy of one alarm row; of the history, newest first; the anchor (NaN: none).
    AlarmConfigData GetRow(int index) const;
    std::vector<HistoryEntry> GetHistory() const;
    void GetAnchorPosition(double& latitude, double& longitude) const;

    // A Fastnet system alarm arrived and is not yet recorded (set by the Fastnet receiver).
    static std::atomic<bool> m_systemAlarm;
    // Relay flags, set by the alarm side and by man overboard, read and cleared by the
    // maintenance loop: the relay is to be on, the state changed and is to be sent again,
    // and the maintenance ticks until the relay switches itself off (0 or less: never).
    static std::atomic<bool> m_mobActive;
    static std::atomic<bool> m_mobChanged;
    static std::atomic<int32_t> m_mobTimeOut;
    static std::atomic<bool> m_generalActive;
    static std::atomic<bool> m_generalChanged;
    static std::atomic<int32_t> m_generalTimeOut;

    // The general relay on (no time-out) or off, marked as changed.
    static void SwitchGeneralRelay(bool on);
    // The MOB relay off, marked as changed (a display cancelled the MOB alarm).
    static void SwitchMobRelayOff();
    // A Fastnet system alarm arrived (the autopilot raised one).
    static void RaiseSystemAlarm() { m_systemAlarm = true; }

private:
    using Items = std::vector<DataItem>;

    // The caller holds m_mutex for every ...Locked operation; the items they add are
    // published once it is released.
    void LoadConfigLocked(Items& items);
    void ParseKeyValuePairLocked(const std::string& key, const std::string& value, bool firstLoad, Items& items);
    void ResetConfigData();
    void RaiseAlarmLocked(AlarmConfigData& row, int index, double value, Items& items);
    void ClearAlarmLocked(AlarmConfigData& row, int index, Items& items);
    void ResetAlarmCodesLocked(bool fromWeb, Items& items);
    void SetFastnetAlarmStateLocked(uint8_t channel, eAlarmCode state);
    void DropAnchorLocked(Items& items);
    void ResetAnchorWatchLocked(Items& items);
    // Moves the anchor to a stored "AlarmAnchorPos" text; false when it holds no position.
    bool ApplyStoredAnchorLocked(const std::string& value, Items& items);
    void PublishAnchorLocked(bool ages, Items& items) const;
    void ProcessAnchorWatchLocked(Items& items);
    void UpdateAlarmHistoryLocked(const AlarmConfigData& row, double value);
    void LoadAlarmHistory();
    AlarmConfigData* FindRowLocked(const std::string& name, int* index = nullptr);

    void Publish(Items& items);
    // Runs work(items) under m_mutex, then publishes the items.
    template <typename Work>
    void LockedThenPublish(Work work);
    // Runs the first configuration load unless the object goes first.
    void FirstLoad();

    DataStore& m_dataStore;
    bool m_resetFlag = false;
    PositionData m_anchorPosition;
    ConfigManager& m_configManager;
    DatabaseAccess* m_databaseAccess;
    GeographicLib::Geodesic m_geodesic;
    std::list<HistoryEntry> m_history;
    bool m_anchorWatchEnabled = false;
    bool m_loadedOnce = false;
    std::array<AlarmConfigData, cAlarmCount> m_table;
    mutable std::mutex m_mutex;

    std::mutex m_startMutex;
    std::condition_variable m_startWake;
    bool m_stopping = false;
    std::thread m_startThread;

    static InstancePointer<Alarm> m_sInstance;
};
