/*
 * Filters external time readings down to those of the configured source and turns each into an
 * offset from UT. Update checks sender, instance and address claim, then TakeExternalTime checks
 * the range, has the times compared, feeds the tracker and publishes the reading with its offset
 * and mean. LoadConfig sets the filter at the start and on each time-source or reload-all item,
 * and registry notices can move an NMEA 2000 source. The filter fields are shared under m_mutex,
 * which is released before a reading is processed.
 */
#include "sensors/SystemTimeData.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "n2k/CanSourceBinding.h"
#include "store/CanAddressClaims.h"
#include "system/TimeDelta.h"

namespace
{
constexpr int cImplausibleTimeLogId = 11123;
} // namespace

SystemTimeData::SystemTimeData(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database),
      m_timeDelta(std::make_unique<TimeDelta>(config, database, messageQueue))
{
    // Needs m_timeDelta, which the initialiser list has built, because a load clears the tracker.
    // It comes before the subscriptions so that the first delivery meets a loaded filter.
    LoadConfig();
    CanListener::Subscribe(this);
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eSenderConfig, this);
        m_messageQueue->Subscribe(eFieldExternalDate, this);
        m_messageQueue->Subscribe(eFieldExternalTime, this);
    }
}

SystemTimeData::~SystemTimeData()
{
    // Registry notices end here, before the members they change are destroyed.
    CanListener::Unsubscribe(this);
    // Update feeds the tracker: no delivery may run while it goes away.
    LeaveBus();
}

void SystemTimeData::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for System Time");
    TimeUtility::m_timeZoneOffset = m_config.GetIntValue(Section::cTimeSource, Key::cTimezoneOffset);
    const bool autoSync = m_config.GetBoolValue(Section::cTimeSource, Key::cAuto);
    EventLogger::LogEvent("Time Synchronisation %s from External Time Source", autoSync ? "Enabled" : "Disabled");
    // A reload lets the day's correction run again, from fresh samples.
    TimeDelta::m_dayOfTimeSet = 0;
    m_timeDelta->ClearData();

    const std::string source = m_config.GetStringValue(Section::cTimeSource, Key::cSource);
    // With no source configured, the sender, instance and id in use stay and only the Auto setting
    // is taken over.
    if (source.empty())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_autoSync = autoSync;
        return;
    }
    const eSenderId sender = Sender::GetSenderIdFromString(source);
    // Cleared for a source that is neither NMEA 0183 nor NMEA 2000, so that the instance already
    // held stays.
    bool setInstance = true;
    eSenderInstance instance = eInstanceAll;
    uint64_t uniqueId = 0;
    if (sender == eSenderNMEA0183)
        instance = static_cast<eSenderInstance>(m_config.GetIntValue(Section::cTimeSource, Key::cInstance) & 0xFF);
    else if (sender == eSenderCanBus)
        // Asks the device registry: not under m_mutex, which its notices take.
        CanSourceBinding::Load(m_config, Section::cTimeSource, uniqueId, instance);
    else
        setInstance = false;

    // The fields change together under one lock, so Update cannot match a new sender against the
    // old instance.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoSync = autoSync;
    m_sender = sender;
    if (setInstance)
        m_instance = instance;
    if (sender == eSenderCanBus)
        m_uniqueId = uniqueId;
}

void SystemTimeData::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        if (item.m_configId == eConfigTimeSource || item.m_configId == eConfigReloadAll)
            LoadConfig();
        // Configuration items end here, whatever they concern; they are not tested as time
        // readings.
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An NMEA 2000 source not yet bound to an address has no instance to match, so its
        // readings wait until a notice or a reload binds it.
        const bool unbound = m_sender == eSenderCanBus && m_instance == CanSourceBinding::cUnbound;
        if (!m_autoSync || m_sender == eSenderNone || unbound || item.m_sender != m_sender ||
            !Sender::InstanceMatches(static_cast<unsigned short>((m_sender << 8) | m_instance), item.GetSenderPair()))
            return;
    }
    // A time sent from a device's address before the device claimed it is another's.
    if (CanAddressClaims::PairPredates(item.GetSenderPair(), item.m_timestamp))
        return;
    // An item that carries only the external date passes the checks above but adds nothing, as
    // only the time field is used.
    for (const auto& element : item.m_elements)
        if (element->m_fieldId == eFieldExternalTime)
            TakeExternalTime(element->m_value);
}

// The range test is written as a negation so that NaN, which fails both comparisons, is dropped
// too. The lower limit is included and the upper is not: 946684800 is taken, 4102444800 is
// dropped.
void SystemTimeData::TakeExternalTime(double reading)
{
    // A source with a wrong date would move UT by years (and could set the clock to it).
    if (!(reading >= cEarliestTime && reading < cLatestTime))
    {
        EventLogger::ErrorRateLimit(cImplausibleTimeLogId, "External time %.0f is not in the years 2000 to 2099 - dropped",
                                    reading);
        return;
    }
    double systemDelta = 0.0;
    double utDelta = 0.0;
    TimeUtility::CompareTimes(m_database, reading, systemDelta, utDelta);
    // The new difference is in the tracker before the mean is asked for, and both are published in
    // one item.
    m_timeDelta->AddDelta(utDelta);
    const double mean = m_timeDelta->UpdateDeltaTimes(utDelta);
    if (m_messageQueue == nullptr)
        return;
    // This object subscribes to the field it publishes here. Should the item be delivered back,
    // Update's sender check rejects it when the configured source is another sender.
    DataItem item(eSenderOZProcessor, eInstanceInternal, this, 'A');
    item.AddFloatDataElement(eFieldExternalTime, reading, true);
    item.AddFloatDataElement(eFieldETUTTimeDelta, utDelta, true);
    item.AddFloatDataElement(eFieldETUTTimeDeltaAverage, mean, true);
    m_messageQueue->PublishData(std::move(item));
}

void SystemTimeData::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceSystemTime))
        return;
    // Held across Follow, so a reload cannot swap the source while the binding is being moved.
    std::lock_guard<std::mutex> lock(m_mutex);
    CanSourceBinding::Follow(m_database, Section::cTimeSource, m_sender, m_uniqueId, m_instance, uniqueId, address);
}
