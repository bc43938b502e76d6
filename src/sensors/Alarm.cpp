/*
 * Checks stored measurements against configured thresholds and turns crossings into alarm codes,
 * relay requests and a history. The constructor fills a table whose rows LoadConfig enables;
 * ProcessAlarms then checks the enabled rows against the data store, and GetFastnetAlarmChannels
 * reports their states and steps them on. That polling is part of the cycle, since it turns a
 * cleared row idle and ProcessAlarms raises from idle. The anchor watch adds a position, kept in
 * the configuration, from which distance and bearing are worked out. Table, history and anchor
 * share m_mutex; work done under it collects data items, which are published after its release.
 */
#include "sensors/Alarm.h"

#include "calc/DepthData.h"
#include "config/ConfigDefinitions.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/IThread.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "fastnet/FastNetUtils.h"
#include "navigation/GPSData.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/GPSWaypointDataInfo.h"
#include "navigation/MagneticVariation.h"
#include "store/DataStore.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
// A reading older than five seconds counts as missing, and a missing reading neither raises nor
// clears an alarm.
constexpr int cMaxAgeMs = 5000;
constexpr unsigned short cAnySender = 0;
// A depth within this of the no-depth marker is no depth.
constexpr double cNoDepthBand = 20.0;
// A position within this of 0 N 0 E (degrees) is no position.
constexpr double cNoPositionBand = 0.01;
// A stored anchor this close to the anchor in memory (degrees) does not move it.
constexpr double cSameAnchor = 1e-6;
// Marks the row whose value is an autopilot error code and not a measurement;
// UpdateAlarmHistoryLocked chooses the wording of its entry by it.
constexpr int cUnitNone = 6;
constexpr size_t cHistoryTextBuffer = 128;

// Name, unit (index into UnitTypeStr), watched field, Fastnet channel and comparison of
// each alarm, in table order.
struct AlarmRow
{
    const char* name;
    int32_t unitType;
    eFieldId fieldId;
    // 0 keeps the row out of GetFastnetAlarmChannels.
    uint8_t fastnetChannel;
    // True raises the alarm when the value is over the threshold, false when it is under it.
    bool alarmAbove;
    // Compares the value without its sign: with a threshold of 3, a change of -4 becomes 4 and
    // raises the alarm just as +4 does.
    bool absoluteValue;
};

// The position of a row is also its offset from eFieldAlarmCode0 and from cBadThresholdLogId, so
// reordering rows changes which code each alarm publishes. The names double as configuration keys:
// FindRowLocked matches them against the keys of the alarm section, and a renamed row no longer
// finds its stored settings. A list shorter than cAlarmCount would leave rows with a null name,
// which the constructor cannot copy.
constexpr AlarmRow cAlarmRows[Alarm::cAlarmCount] = {
    {"Shallow Water", 0, eFieldDepthWithDatumM, 0xC1, false, false},
    {"Deep Water", 0, eFieldDepthWithDatumM, 0xC1, true, false},
    {"Low True Wind Speed", 1, eFieldTrueWindSpeedKts, 0x55, false, false},
    {"High True Wind Speed", 1, eFieldTrueWindSpeedKts, 0x55, true, false},
    {"1Hr Pressure Change", 5, eFieldBaro1hrChangeMbar, 0x86, true, true},
    {"Anchor Alarm", 0, eFieldAnchorWatchDistance, 0xE8, true, false},
    {"Fastnet Alarm", cUnitNone, eFieldFastnetSystemAlarm, 0, true, false},
};
// Counted from 0 in cAlarmRows; it has to follow the "Anchor Alarm" row if rows are added before
// it.
constexpr int cAnchorRow = 5;

// Relies on the alarm code fields being consecutive: the anchor row, index 5, publishes under
// eFieldAlarmCode0 + 5.
eFieldId AlarmCodeField(int index)
{
    return static_cast<eFieldId>(eFieldAlarmCode0 + index);
}

DataItem NewItem()
{
    return DataItem(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
}

// The fallback is static so that the returned reference stays valid after the call.
const std::string& UnitName(int32_t unitType)
{
    static const std::string unknown;
    if (unitType < 0 || static_cast<size_t>(unitType) >= UnitTypeStr.size())
        return unknown;
    return UnitTypeStr[static_cast<size_t>(unitType)];
}

// A history text that splits back out of the stored list: no ';', no line ends, no
// control characters.
std::string HistoryText(const char* text)
{
    std::string result;
    for (const char* c = text; *c != '\0'; ++c)
    {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, compare
        // below 0x20 and be dropped with the control characters.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == ';' || byte < 0x20 || byte == 0x7F)
            continue;
        result += static_cast<char>(byte);
    }
    return result;
}

// A stored "latitude;longitude" that is a usable position.
bool ReadStoredPosition(const std::string& text, double& latitude, double& longitude)
{
    // Items after the second are ignored. The outputs may already be written when the result is
    // false, so callers use them only on true.
    const std::vector<std::string> parts = string_split(text, ';');
    if (parts.size() < 2 || !ConfigManager::ReadFiniteNumber(trim(parts[0]), latitude) ||
        !ConfigManager::ReadFiniteNumber(trim(parts[1]), longitude))
        return false;
    if (std::fabs(latitude) > 90.0 || std::fabs(longitude) > 180.0)
        return false;
    // One coordinate outside the band is enough: 0.005;12 is a position, 0.005;0.005 is not.
    return std::fabs(latitude) > cNoPositionBand || std::fabs(longitude) > cNoPositionBand;
}
} // namespace

// ProcessAlarms sets this back to false once it has recorded the autopilot's alarm, so one setting
// gives one history entry however long the value stays non-zero.
std::atomic<bool> Alarm::m_systemAlarm{false};
std::atomic<bool> Alarm::m_mobActive{false};
std::atomic<bool> Alarm::m_mobChanged{false};
std::atomic<int32_t> Alarm::m_mobTimeOut{0};
std::atomic<bool> Alarm::m_generalActive{false};
std::atomic<bool> Alarm::m_generalChanged{false};
std::atomic<int32_t> Alarm::m_generalTimeOut{0};
InstancePointer<Alarm> Alarm::m_sInstance;

// The geodesic is set up with the WGS 84 ellipsoid, equatorial radius in metres and flattening, so
// the anchor distance comes out in metres.
Alarm::Alarm(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
             MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_dataStore(dataStore), m_configManager(config), m_databaseAccess(database),
      m_geodesic(6378137.0, 1.0 / 298.257223563)
{
    for (int i = 0; i < cAlarmCount; ++i)
    {
        AlarmConfigData& row = m_table[static_cast<size_t>(i)];
        row.name = cAlarmRows[i].name;
        row.unitType = cAlarmRows[i].unitType;
        row.fieldId = cAlarmRows[i].fieldId;
        row.fastnetChannel = cAlarmRows[i].fastnetChannel;
        row.alarmAbove = cAlarmRows[i].alarmAbove;
        row.absoluteValue = cAlarmRows[i].absoluteValue;
    }
    // Done before the subscription and the start thread exist. Loading empties m_history first,
    // which would lose the entry of an alarm raised by a configuration load running at the same
    // time.
    LoadAlarmHistory();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
    // The alarms are configured a little after start, when the sources have reported.
    m_startThread = std::thread([this] { FirstLoad(); });
    m_sInstance.Set(this);
}

Alarm::~Alarm()
{
    // First: a call through the instance pointer that runs now ends before anything goes.
    m_sInstance.Clear(this);
    {
        // The flag changes under the mutex the waiting thread uses for its check; otherwise the
        // wake-up could fall between that check and the wait, and the join would last for the rest
        // of the start delay.
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_stopping = true;
    }
    m_startWake.notify_all();
    // Joined before the bus is left, because a load already under way in the thread still
    // publishes through the message queue.
    if (m_startThread.joinable())
        m_startThread.join();
    LeaveBus();
}

InstancePointer<Alarm>& Alarm::GetInstance()
{
    return m_sInstance;
}

void Alarm::FirstLoad()
{
    IThread::SetThreadName(cFirstLoadThreadName);
    {
        std::unique_lock<std::mutex> lock(m_startMutex);
        // True means the object is being destroyed, also when the flag was set before the wait
        // began; the load is then skipped. A spurious wake-up goes back to waiting.
        if (m_startWake.wait_for(lock, std::chrono::milliseconds(cFirstLoadDelayMs), [this] { return m_stopping; }))
            return;
    }
    // An exception leaving a thread's function would end the whole process.
    try
    {
        LoadConfig();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Alarms: the configuration could not be loaded: %s", e.what());
    }
}

void Alarm::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    try
    {
        switch (item.m_configId)
        {
        case eConfigAlarms:
        case eConfigReloadAll:
            LoadConfig();
            break;
        case eConfigAnchorWatch:
            // Does nothing unless the anchor alarm is enabled; DropAnchorLocked checks that under
            // the lock.
            SetAnchorPositionToGPSLocation();
            break;
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Alarms: a configuration notice could not be handled: %s", e.what());
    }
}

void Alarm::Publish(Items& items)
{
    if (m_messageQueue == nullptr)
        return;
    // Items without elements are dropped. The others are moved from, so the list is emptied
    // afterwards and must not be read again.
    for (DataItem& item : items)
        if (!item.m_elements.empty())
            m_messageQueue->PublishData(std::move(item));
    items.clear();
}

// Runs work under m_mutex and publishes what it collected once the lock is gone. The mutex is not
// recursive: publishing inside the lock would deadlock if a receiver called back into this object
// on the same thread. If work throws, the lock is released and the collected items are discarded.
template <typename Work>
void Alarm::LockedThenPublish(Work work)
{
    Items items;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        work(items);
    }
    Publish(items);
}

void Alarm::SwitchGeneralRelay(bool on)
{
    if (on)
    {
        // The time-out and the state are written before m_generalChanged, so a thread that sees
        // the change flag also sees the values it announces.
        m_generalTimeOut = cNoTimeOut;
        m_generalActive = true;
    }
    else
    {
        m_generalActive = false;
    }
    m_generalChanged = true;
}

void Alarm::SwitchMobRelayOff()
{
    m_mobActive = false;
    m_mobChanged = true;
}

// Returns a pointer into m_table, to be used only while m_mutex is held. Without a match index
// keeps the caller's value.
AlarmConfigData* Alarm::FindRowLocked(const std::string& name, int* index)
{
    for (int i = 0; i < cAlarmCount; ++i)
        if (string_compare(m_table[static_cast<size_t>(i)].name, name))
        {
            if (index != nullptr)
                *index = i;
            return &m_table[static_cast<size_t>(i)];
        }
    return nullptr;
}

void Alarm::LoadConfig()
{
    LockedThenPublish([&](Items& items) { LoadConfigLocked(items); });
}

void Alarm::LoadConfigLocked(Items& items)
{
    EventLogger::LogEvent("Alarms Configuration Data Loaded");
    const std::list<std::string> keys = m_configManager.GetKeys(Section::cAlarms);
    ResetConfigData();
    const bool firstLoad = !m_loadedOnce;
    // Whichever load comes first takes this role: a configuration notice arriving during the start
    // delay does, and the load in FirstLoad is then an ordinary reload.
    m_loadedOnce = true;
    if (keys.empty())
    {
        m_anchorWatchEnabled = false;
        return;
    }
    for (const std::string& key : keys)
    {
        // This key of the section does not hold the settings of an alarm.
        if (string_compare(key, Key::cAlarmList))
            continue;
        ParseKeyValuePairLocked(key, m_configManager.GetStringValue(Section::cAlarms, key), firstLoad, items);
    }
    // An anchor alarm whose key went is no longer watched.
    m_anchorWatchEnabled = m_table[cAnchorRow].enabled;
}

void Alarm::ResetConfigData()
{
    for (AlarmConfigData& row : m_table)
    {
        // Remembers the setting from before this load, by which the anchor row tells being
        // switched on from staying on. Rows whose key is no longer in the section stay disabled.
        row.previousEnabled = row.enabled;
        row.enabled = false;
    }
}

void Alarm::ParseKeyValuePairLocked(const std::string& key, const std::string& value, bool firstLoad, Items& items)
{
    if (m_anchorWatchEnabled && string_compare(key, Key::cAlarmAnchorPos))
    {
        if (!ApplyStoredAnchorLocked(value, items))
            EventLogger::Error("Alarms: the stored anchor position \"%s\" is no position", value.c_str());
        return;
    }

    // The value reads threshold, enabled, general, latching; the last may be absent and then means
    // false. "3.5,true,false" gives a threshold of 3.5, enabled, no general relay, not latching. A
    // stored anchor position met while the watch is off also gets here, and ends as a single part
    // because it is separated by ';'.
    const std::vector<std::string> parts = string_split(value, ',');
    if (parts.size() < 3)
        return;
    int index = 0;
    AlarmConfigData* row = FindRowLocked(key, &index);
    if (row == nullptr)
        return;

    double threshold = 0.0;
    const bool thresholdRead = read_whole_double(parts[0], threshold);
    bool enabled = string_compare(trim(parts[1]), "true");
    const bool general = string_compare(trim(parts[2]), "true");
    const bool latching = parts.size() >= 4 && string_compare(trim(parts[3]), "true");
    if (!thresholdRead)
    {
        // Compared with infinity, NaN or a text read as 0 the alarm would never or always sound.
        EventLogger::ErrorRateLimit(
            cBadThresholdLogId + index,
            "Alarms: the threshold \"%s\" of \"%s\" is not a finite number; the alarm stays disabled",
            EscapeForLog(trim(parts[0])).c_str(), row->name.c_str());
        enabled = false;
    }
    else
    {
        // After a refused text the row keeps its earlier threshold, which is not compared while
        // the row is disabled.
        row->threshold = threshold;
    }
    row->latching = latching;
    row->enabled = enabled;
    row->generalAlarm = general;

    if (index == cAnchorRow)
    {
        // Must be set before DropAnchorLocked is called below, which returns at once while the
        // watch is off.
        m_anchorWatchEnabled = enabled;
        if (!row->previousEnabled && enabled)
        {
            // After a restart the anchor stays where it was stored; dropped afresh only
            // when none is stored or the alarm is switched on now.
            if (firstLoad &&
                ApplyStoredAnchorLocked(m_configManager.GetStringValue(Section::cAlarms, Key::cAlarmAnchorPos), items))
                return;
            // Returning straight afterwards keeps the raised state that DropAnchorLocked sets when
            // there is no fix; the clearing at the end of this method would overwrite it.
            DropAnchorLocked(items);
            return;
        }
        // A reload with the alarm still on takes over a new threshold but leaves the anchor and
        // the alarm state alone.
        if (row->previousEnabled && enabled)
            return;
    }
    else if (enabled)
    {
        // An alarm that stays enabled keeps its state, so a reload does not silence one that is
        // sounding.
        return;
    }

    // Only disabled alarms get here. Their code is published as 0, and the next Fastnet poll
    // reports the clear for a row that has a channel.
    row->state = eAlarmCleared;
    DataItem item = NewItem();
    item.AddIntegerDataElement(AlarmCodeField(index), 0L, false);
    items.push_back(std::move(item));
}

std::string Alarm::GetDatabaseConfigData() const
{
    std::string text;
    char fieldText[16];
    for (const AlarmRow& row : cAlarmRows)
    {
        // The buffer holds the longest result: "0x", eight hexadecimal digits and the terminator
        // are 11 bytes.
        std::snprintf(fieldText, sizeof(fieldText), "0x%04x", static_cast<unsigned>(row.fieldId));
        text += std::string(row.name) + "," + UnitName(row.unitType) + "," + fieldText + ",";
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

void Alarm::ProcessAlarms()
{
    Items items;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int index = 0; index < cAlarmCount; ++index)
        {
            AlarmConfigData& row = m_table[static_cast<size_t>(index)];
            if (!row.enabled)
                continue;

            unsigned short pair = cAnySender;
            // The distance worked out here is published after the loop, so the comparison below
            // uses the one the store already holds.
            if (row.fieldId == eFieldAnchorWatchDistance)
                ProcessAnchorWatchLocked(items);
            else if (row.fieldId == eFieldDepthWithDatumM)
                pair = static_cast<unsigned short>(DepthData::GetDefaultSource());

            double value = 0.0;
            // Without a fresh value the row keeps its state: losing a sensor does not clear a
            // raised alarm.
            if (!m_dataStore.RetrieveFloatData(row.fieldId, pair, value, cMaxAgeMs))
                continue;
            if (row.absoluteValue)
                value = std::fabs(value);
            if (row.fieldId == eFieldDepthWithDatumM && std::fabs(value - DepthData::cNoDepth) < cNoDepthBand)
                continue;

            if (row.fieldId == eFieldFastnetSystemAlarm)
            {
                // The autopilot's alarm is recorded, never raised or cleared here.
                if (m_systemAlarm.load() && value != 0.0)
                {
                    UpdateAlarmHistoryLocked(row, value);
                    m_systemAlarm = false;
                    if (row.generalAlarm)
                        SwitchGeneralRelay(true);
                }
                continue;
            }

            // A row just raised, or reported once, is not cleared yet even if the value has
            // returned. It first has to be polled through to active, so a short alarm still
            // reaches the Fastnet side. A latched row is not cleared by its value at all.
            const bool acknowledgedOrActive = row.state == eAlarmAcknowledged || row.state == eAlarmActive;
            // Both comparisons are strict. With a shallow-water threshold of 3.0, 2.9 raises the
            // alarm, 3.1 clears it and exactly 3.0 changes nothing. A NaN fails both and also
            // changes nothing.
            const bool beyond = row.alarmAbove ? value > row.threshold : row.threshold > value;
            const bool within = row.alarmAbove ? row.threshold > value : value > row.threshold;
            if (beyond && row.state == eAlarmIdle)
                RaiseAlarmLocked(row, index, value, items);
            else if (within && acknowledgedOrActive)
                ClearAlarmLocked(row, index, items);
        }
    }
    Publish(items);
}

// The caller decides that raising is due; the state is not checked here. The value goes into the
// history alone and is NaN when the anchor could not be set for want of a fix.
void Alarm::RaiseAlarmLocked(AlarmConfigData& row, int index, double value, Items& items)
{
    if (row.generalAlarm)
        SwitchGeneralRelay(true);
    row.state = row.latching ? eAlarmRaisedLatching : eAlarmRaised;
    UpdateAlarmHistoryLocked(row, value);
    DataItem item = NewItem();
    item.AddIntegerDataElement(AlarmCodeField(index), 1L, false);
    items.push_back(std::move(item));
}

void Alarm::ClearAlarmLocked(AlarmConfigData& row, int index, Items& items)
{
    // Cleared is not yet idle: GetFastnetAlarmChannels first reports the clear and then makes the
    // row idle, ready to be raised again.
    row.state = eAlarmCleared;
    DataItem item = NewItem();
    item.AddIntegerDataElement(AlarmCodeField(index), 0L, false);
    items.push_back(std::move(item));
    if (!row.generalAlarm)
        return;
    // The general relay stays on while another general alarm is still raised; the other
    // alarms keep their states.
    for (const AlarmConfigData& other : m_table)
        if (&other != &row && other.enabled && other.generalAlarm && other.state >= eAlarmActive)
            return;
    SwitchGeneralRelay(false);
}

void Alarm::ResetAlarmCodes(bool fromWeb)
{
    LockedThenPublish([&](Items& items) { ResetAlarmCodesLocked(fromWeb, items); });
}

void Alarm::ResetAlarmCodesLocked(bool fromWeb, Items& items)
{
    // Held until the next GetFastnetAlarmChannels call takes it; a reset that did not come from
    // the web sets it back to false.
    m_resetFlag = fromWeb;
    DataItem item = NewItem();
    for (int index = 0; index < cAlarmCount; ++index)
    {
        AlarmConfigData& row = m_table[static_cast<size_t>(index)];
        if (row.state > eAlarmAcknowledged)
        {
            row.state = eAlarmAcknowledged;
            item.AddIntegerDataElement(AlarmCodeField(index), 0L, false);
        }
        if (row.fieldId == eFieldFastnetSystemAlarm)
        {
            // The stored autopilot value itself is zeroed, since ProcessAlarms records that alarm
            // only while the value is non-zero.
            item.AddIntegerDataElement(eFieldFastnetSystemAlarm, 0L, false);
            row.state = eAlarmAcknowledged;
        }
    }
    items.push_back(std::move(item));
}

// Reports each state that is due and moves the row one step on. A raised alarm is reported as
// eAlarmRaised by the first poll and as eAlarmReportedOnce by the second, then rests as active
// without further reports. A latching one is reported once and rests as latched. Entries are added
// to the caller's map without emptying it, so the result speaks for this call only if the map was
// empty.
bool Alarm::GetFastnetAlarmChannels(std::map<uint8_t, eAlarmCode>& channels, bool& reset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    reset = m_resetFlag;
    // The request is handed out once, even when no channel has anything to report.
    m_resetFlag = false;
    for (AlarmConfigData& row : m_table)
    {
        if (row.fastnetChannel == 0)
            continue;
        eAlarmCode next = row.state;
        switch (row.state)
        {
        case eAlarmCleared:
            next = eAlarmIdle;
            break;
        case eAlarmReportedOnce:
            next = eAlarmActive;
            break;
        case eAlarmRaised:
            next = eAlarmReportedOnce;
            break;
        case eAlarmRaisedLatching:
            next = eAlarmLatched;
            break;
        default:
            continue;
        }
        channels[row.fastnetChannel] = row.state;
        row.state = next;
    }
    return !channels.empty();
}

void Alarm::SetFastnetAlarmChannel(const std::string& name, bool on)
{
    Items items;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int index = 0;
        const AlarmConfigData* row = FindRowLocked(name, &index);
        if (row == nullptr || row->fastnetChannel == 0)
            return;
        DataItem item = NewItem();
        SetFastnetAlarmStateLocked(row->fastnetChannel, on ? eAlarmRaised : eAlarmCleared);
        item.AddIntegerDataElement(AlarmCodeField(index), on ? 1L : 0L, false);
        items.push_back(std::move(item));
    }
    Publish(items);
}

bool Alarm::HasAlarm(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindRowLocked(name, nullptr) != nullptr;
}

// Changes the state alone: no alarm code is published, no history entry written and no relay
// switched.
void Alarm::SetFastnetAlarmState(uint8_t channel, eAlarmCode state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SetFastnetAlarmStateLocked(channel, state);
}

void Alarm::SetFastnetAlarmStateLocked(uint8_t channel, eAlarmCode state)
{
    for (AlarmConfigData& row : m_table)
        if (row.fastnetChannel == channel)
        {
            row.state = state;
            return;
        }
}

// 0 is returned both for an unknown name and for a row without a channel; index tells them apart,
// as it is written only on a match.
int Alarm::GetChannelFromName(const std::string& name, int& index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < cAlarmCount; ++i)
        if (string_compare(m_table[static_cast<size_t>(i)].name, name))
        {
            index = i;
            return m_table[static_cast<size_t>(i)].fastnetChannel;
        }
    return 0;
}

// Returns a copy taken under the lock, so the caller can read it while alarms are processed; an
// index outside the table gives a default row.
AlarmConfigData Alarm::GetRow(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= cAlarmCount)
        return AlarmConfigData();
    return m_table[static_cast<size_t>(index)];
}

std::vector<Alarm::HistoryEntry> Alarm::GetHistory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<HistoryEntry>(m_history.begin(), m_history.end());
}

void Alarm::GetAnchorPosition(double& latitude, double& longitude) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anchorPosition.GetDecimalPosition(latitude, longitude);
}

// ---- Anchor watch ----

void Alarm::SetAnchorPositionToGPSLocation()
{
    LockedThenPublish([&](Items& items) { DropAnchorLocked(items); });
}

void Alarm::DropAnchorLocked(Items& items)
{
    if (!m_anchorWatchEnabled)
        return;
    // The old anchor goes first, so without a fix the watch has no position to measure from and
    // does not go on with the previous one.
    ResetAnchorWatchLocked(items);
    GPSLatLonDataInfo fix;
    if (!GPSData::GetDefaultGPSPosition(fix) || !std::isfinite(fix.m_latitude) || !std::isfinite(fix.m_longitude))
    {
        EventLogger::Error("Could not set Anchor Alarm position. No GNSS position found.");
        RaiseAlarmLocked(m_table[cAnchorRow], cAnchorRow, cNaN, items);
        return;
    }
    if (std::fabs(fix.m_latitude) > cNoPositionBand || std::fabs(fix.m_longitude) > cNoPositionBand)
    {
        m_anchorPosition.SetDecimalPosition(fix.m_latitude, fix.m_longitude);
        char text[96];
        std::snprintf(text, sizeof(text), "%f;%f", fix.m_latitude, fix.m_longitude);
        if (m_databaseAccess != nullptr)
            m_databaseAccess->QueueDatabaseUpdate(Section::cAlarms, Key::cAlarmAnchorPos, text);
        // The configuration needs the new text too: the next load passes this key to
        // ApplyStoredAnchorLocked, and an old value would move the anchor back.
        m_configManager.SetValue(Section::cAlarms, Key::cAlarmAnchorPos, text);
    }
    PublishAnchorLocked(false, items);
}

void Alarm::ResetAnchorWatch()
{
    LockedThenPublish([&](Items& items) { ResetAnchorWatchLocked(items); });
}

void Alarm::ResetAnchorWatchLocked(Items& items)
{
    // NaN stands for no anchor; ProcessAnchorWatchLocked stops on it.
    m_anchorPosition.SetDecimalPosition(cNaN, cNaN);
    DataItem item = NewItem();
    item.AddFloatDataElement(eFieldAnchorWatchLatitude, 0.0, true);
    item.AddFloatDataElement(eFieldAnchorWatchLongitude, 0.0, true);
    items.push_back(std::move(item));
}

bool Alarm::ApplyStoredAnchorLocked(const std::string& value, Items& items)
{
    double latitude = 0.0;
    double longitude = 0.0;
    if (!ReadStoredPosition(value, latitude, longitude))
        return false;
    double anchorLatitude = 0.0;
    double anchorLongitude = 0.0;
    // The text form has six decimals, so a position read back can differ from the one in memory by
    // up to half a millionth of a degree. An anchor at 50.12345678 is stored as 50.123457, a
    // difference of 0.00000022, which is under cSameAnchor and leaves it in place.
    m_anchorPosition.GetDecimalPosition(anchorLatitude, anchorLongitude);
    // NaN differences (no anchor yet) compare false and move it.
    if (std::fabs(latitude - anchorLatitude) < cSameAnchor && std::fabs(longitude - anchorLongitude) < cSameAnchor)
        return true;
    ResetAnchorWatchLocked(items);
    m_anchorPosition.SetDecimalPosition(latitude, longitude);
    PublishAnchorLocked(false, items);
    return true;
}

void Alarm::PublishAnchorLocked(bool ages, Items& items) const
{
    double latitude = 0.0;
    double longitude = 0.0;
    m_anchorPosition.GetDecimalPosition(latitude, longitude);
    DataItem item = NewItem();
    item.AddFloatDataElement(eFieldAnchorWatchLatitude, latitude, ages);
    item.AddFloatDataElement(eFieldAnchorWatchLongitude, longitude, ages);
    items.push_back(std::move(item));
}

void Alarm::ProcessAnchorWatchLocked(Items& items)
{
    double anchorLatitude = 0.0;
    double anchorLongitude = 0.0;
    m_anchorPosition.GetDecimalPosition(anchorLatitude, anchorLongitude);
    if (std::isnan(anchorLatitude) || std::isnan(anchorLongitude))
        return;
    GPSLatLonDataInfo fix;
    // No distance is published without a fix; the last one in the store ages until ProcessAlarms
    // no longer accepts it.
    if (!GPSData::GetDefaultGPSPosition(fix) || !std::isfinite(fix.m_latitude) || !std::isfinite(fix.m_longitude))
        return;
    double distance = cNaN;
    double azimuthAtBoat = cNaN;
    double azimuthAtAnchor = cNaN;
    // Measured from the boat to the anchor, so the azimuth at the boat is the bearing towards the
    // anchor.
    m_geodesic.Inverse(fix.m_latitude, fix.m_longitude, anchorLatitude, anchorLongitude, distance, azimuthAtBoat,
                       azimuthAtAnchor);
    if (!std::isfinite(distance) || !std::isfinite(azimuthAtBoat))
        return;
    const Angle bearing(azimuthAtBoat);
    DataItem item = NewItem();
    // As old as the fix it came from (placed on the clock as set now): it ages out with it.
    item.m_timestamp = TimeUtility::PlaceOnClockNow(fix.m_keptSteady);
    item.AddFloatDataElement(eFieldAnchorWatchDistance, distance, true);
    item.AddAngleDataElement(eFieldAnchorWatchBearing, bearing, true);
    item.AddFloatDataElement(eFieldDistToWptNm, distance, true);
    item.AddAngleDataElement(eFieldBearingToWptTRL, bearing, true);
    MagneticVariation::AddMagnetic(item, eFieldBearingToWptMRL, bearing);
    items.push_back(std::move(item));
}

bool Alarm::GetGPSWaypointData(GPSWaypointDataInfo& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The anchor is offered as a waypoint only from eAlarmActive upwards in the order of the
    // states; below that the record is left untouched.
    if (m_table[cAnchorRow].state < eAlarmActive)
        return false;
    Angle bearing;
    if (!m_dataStore.RetrieveAngleData(eFieldAnchorWatchBearing, cAnySender, bearing, cMaxAgeMs))
        bearing = Angle(cNaN);
    record.m_bearingGCTrue = bearing;
    record.m_bearingGCMagnetic = MagneticVariation::ConvertTrueToMagnetic(bearing);
    // A distance older than its fix's age is unknown, never 0.
    double distance = cNaN;
    record.m_distanceGC =
        m_dataStore.RetrieveFloatData(eFieldAnchorWatchDistance, cAnySender, distance, cMaxAgeMs) ? distance : cNaN;
    record.m_distanceRL = cNaN;
    return true;
}

// ---- Alarm history ----

void Alarm::UpdateAlarmHistoryLocked(const AlarmConfigData& row, double value)
{
    char text[cHistoryTextBuffer];
    if (row.unitType == cUnitNone)
    {
        // The autopilot's error code; a value that is no code reads as an unknown one.
        const int code = std::isfinite(value) && value > static_cast<double>(INT_MIN) &&
                                 value < static_cast<double>(INT_MAX)
                             ? static_cast<int>(value)
                             : -1;
        std::snprintf(text, sizeof(text), "%s: %s - Error Code %d", row.name.c_str(),
                      FastNetUtils::GetPilotErrorCode(code).c_str(), code);
        EventLogger::LogEvent(text);
    }
    else
    {
        const std::string& unit = UnitName(row.unitType);
        EventLogger::LogEvent("Alarm Active %s at %4.2f %s", row.name.c_str(), value, unit.c_str());
        std::snprintf(text, sizeof(text), "%s alarm at %4.2f %s", row.name.c_str(), value, unit.c_str());
    }

    // Makes room before the insertion, so the list never exceeds cHistoryLength; the newest entry
    // is at the front and the oldest is dropped.
    while (m_history.size() > cHistoryLength - 1)
        m_history.pop_back();
    const int64_t now = static_cast<int64_t>(std::floor(TimeUtility::CurrentUTTimeOfDay(0.0)));
    m_history.push_front({now, HistoryText(text)});

    std::string stored;
    for (const HistoryEntry& entry : m_history)
        stored += std::to_string(entry.time) + ";" + entry.text + ";";
    // Entries B at 200 and A at 100 become "200;B;100;A". The last separator is removed because
    // LoadAlarmHistory expects items in pairs; the text cannot be empty here, as an entry was just
    // added.
    stored.pop_back();
    if (m_databaseAccess != nullptr)
        m_databaseAccess->QueueDatabaseUpdate(Section::cAlarms, Key::cAlarmHistory, stored);
}

void Alarm::LoadAlarmHistory()
{
    const std::string stored = m_configManager.GetStringValue(Section::cAlarms, Key::cAlarmHistory);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (stored.empty())
        return;
    m_history.clear();
    const std::vector<std::string> parts = string_split(stored, ';');
    // An odd number means a time or a text is missing and the pairs can no longer be told apart,
    // so the history stays empty.
    if (parts.size() % 2 != 0)
    {
        EventLogger::Error("Alarm History damaged (%zu items, not in pairs); not loaded", parts.size());
        return;
    }
    // The stored list starts with the newest entry, so when it is longer than cHistoryLength the
    // oldest ones are left out.
    for (size_t i = 0; i + 1 < parts.size() && m_history.size() < cHistoryLength; i += 2)
    {
        // A time is the whole item in decimal (seconds of the epoch as written); any other
        // text ends the load there.
        long long time = 0;
        if (!read_whole_number(parts[i], -cLargestExactWholeNumber, cLargestExactWholeNumber, time))
        {
            EventLogger::Error("Exception Thrown loading Alarm History :time \"%s\" is not a whole decimal number",
                               EscapeForLog(parts[i]).c_str());
            // Pairs read before the bad time are kept: "200;B;x;A" leaves B alone in the history.
            return;
        }
        m_history.push_back({static_cast<int64_t>(time), parts[i + 1]});
    }
}
