/*
 * Resolves the configured rudder source to a sender and instance, and answers angle requests from
 * the data store with values no older than 5000 ms. The constructor loads the source, then
 * subscribes to the device registry and to configuration items. A rudder or reload-all item runs
 * LoadConfig again, and a registry notice can move an NMEA 2000 source to another address.
 * GetRudderAngle copies the source under m_mutex and asks the store after releasing it.
 */
#include "sensors/RudderData.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "n2k/CanListener.h"
#include "n2k/CanSourceBinding.h"
#include "store/DataStore.h"

namespace
{
constexpr int cMaxAgeMs = 5000;
} // namespace

RudderData::RudderData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                       MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_dataStore(dataStore)
{
    LoadConfig();
    CanListener::Subscribe(this);
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

RudderData::~RudderData()
{
    // Both callback paths are cut while the members they use still exist.
    CanListener::Unsubscribe(this);
    LeaveBus();
}

void RudderData::LoadConfig()
{
    EventLogger::LogEvent("Loading Configuration for Rudder");
    const std::string source = m_config.GetStringValue(Section::cRudder, Key::cSource);
    // No source configured: the one in use stays.
    if (source.empty())
        return;
    eSenderId sender = Sender::GetSenderIdFromString(source);
    eSenderInstance instance = eInstanceInternal;
    uint64_t uniqueId = 0;
    bool keepId = true;
    switch (sender)
    {
    case eSenderNMEA0183:
        // The mask keeps the instance within the low byte of the pair GetRudderAngle builds: 300
        // becomes 44 and cannot spill into the sender.
        instance = static_cast<eSenderInstance>(m_config.GetIntValue(Section::cRudder, Key::cInstance) & 0xFF);
        break;
    case eSenderCanBus:
        // Asks the device registry: not under m_mutex, which its notices take.
        CanSourceBinding::Load(m_config, Section::cRudder, uniqueId, instance);
        keepId = false;
        break;
    case eSenderNone:
    case eSenderFastnet:
    case eSenderOZPilot:
        break;
    default:
        // Any other board or source: this processor's own rudder value.
        sender = eSenderOZProcessor;
        break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sender = sender;
    m_instance = instance;
    // Other sources leave the old id in place; CanDeviceUpdated returns before using it unless the
    // sender is eSenderCanBus.
    if (!keepId)
        m_uniqueId = uniqueId;
}

bool RudderData::GetRudderAngle(Angle& angle)
{
    unsigned short pair = 0;
    eSenderId sender = eSenderNone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sender = m_sender;
        // Sender in the high byte, instance in the low one: sender 13 at address 35 gives 0x0D23.
        pair = static_cast<unsigned short>((m_sender << 8) | m_instance);
    }
    if (sender == eSenderNone)
        return false;
    if (m_dataStore.RetrieveAngleData(eFieldRudderAngleDeg, pair, angle, cMaxAgeMs))
        return true;
    // An NMEA 0183 source may publish only the port rudder field, so that is tried second, with
    // the same pair and age limit.
    if (sender == eSenderNMEA0183)
        return m_dataStore.RetrieveAngleData(eFieldPortRudderAngleDeg, pair, angle, cMaxAgeMs);
    return false;
}

void RudderData::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig &&
        (item.m_configId == eConfigRudder || item.m_configId == eConfigReloadAll))
        LoadConfig();
}

void RudderData::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceRudder))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sender != eSenderCanBus)
        return;
    CanSourceBinding::Follow(m_database, Section::cRudder, m_sender, m_uniqueId, m_instance, uniqueId, address);
}
