#include "calc/BoatSpeed.h"

#include "calc/CanSourceBinding.h"
#include "n2k/CanListener.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"

#include <string>
#include <vector>

namespace
{
constexpr double cMinPulsesPerKnot = 0.5;
constexpr double cMaxPulsesPerKnot = 100.0;
constexpr double cDefaultPulsesPerKnot = 5.0;

bool IsPaddleWheel(eSenderId sender)
{
    return sender == eSenderSpeedBoard || sender == eSenderSpeedDepthBoard;
}
} // namespace

BoatSpeed::BoatSpeed(ConfigManager& config, DatabaseAccess& database, DataStore& dataStore,
                     MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_dataStore(dataStore)
{
    LoadConfig();
    CanListener::Subscribe(this);
}

BoatSpeed::~BoatSpeed()
{
    CanListener::Unsubscribe(this);
    // Update reloads the inputs: no delivery may run while they go away.
    LeaveBus();
}

void BoatSpeed::SetDataArray(DataArray* dataArray)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataArray = dataArray;
}

void BoatSpeed::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId == eConfigSpeedLog || item.m_configId == eConfigReloadAll)
        LoadConfig();
    else if (item.m_configId == eConfigCanBus)
        RebindCanDevices();
}

void BoatSpeed::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceSpeed))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_sources)
    {
        SpeedSource& source = *entry.second;
        CanSourceBinding::Follow(&m_database, Source::cSpeedSource + std::to_string(entry.first), source.m_sender,
                                 source.m_uniqueId, source.m_instance, uniqueId, address);
    }
}

void BoatSpeed::RebindCanDevices()
{
    // The registry's lookups take its lock, under which it tells its observers: never
    // look up while holding m_mutex.
    std::vector<int> canInputs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_sources)
            if (entry.second->m_sender == eSenderCanBus)
                canInputs.push_back(entry.first);
    }
    for (int n : canInputs)
    {
        uint64_t uniqueId = 0;
        eSenderInstance instance = CanSourceBinding::cUnbound;
        CanSourceBinding::Load(m_config, Source::cSpeedSource + std::to_string(n), uniqueId, instance);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto source = m_sources.find(n);
        if (source != m_sources.end() && source->second->m_sender == eSenderCanBus)
        {
            source->second->m_uniqueId = uniqueId;
            source->second->m_instance = instance;
        }
    }
}

void BoatSpeed::LoadConfig()
{
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Unsubscribe(this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
    // The inputs are built without the lock (binding an NMEA 2000 input asks the device
    // registry, which tells its observers under its own lock) and swapped in at the end.
    std::map<int, std::unique_ptr<SpeedSource>> sources;
    EventLogger::LogEvent("Loading Configuration for Boat Speed Module");
    int currentSource = 0;
    int numSources = m_config.GetIntValue(Section::cSettings, Key::cSpeedInputs);
    if (numSources == 0)
        numSources = 1;
    const std::string defaultSource = m_config.GetStringValue(Section::cSpeed, Key::cDefault);

    for (int n = 0; n < numSources; ++n)
    {
        const std::string section = Source::cSpeedSource + std::to_string(n);
        const eSenderId sender = Sender::GetSenderIdFromString(m_config.GetStringValue(section, Key::cSource));
        auto source = std::make_unique<SpeedSource>(m_config);
        switch (sender)
        {
        case eSenderSpeedBoard:
        case eSenderSpeedDepthBoard:
        {
            source->m_sender = sender;
            source->m_instance = static_cast<eSenderInstance>(m_config.GetIntValue(section, Key::cInstance) & 0xFF);
            const double pulses = m_config.GetDoubleValue(section, Key::cLogPulseFreq);
            if (pulses >= cMinPulsesPerKnot && pulses <= cMaxPulsesPerKnot)
            {
                source->m_pulsesPerKnot = pulses;
            }
            else
            {
                source->m_pulsesPerKnot = cDefaultPulsesPerKnot;
                EventLogger::Error("  Log Cal: Pulse Frequency outside range%4.2f setting to %4.2f", pulses,
                                   cDefaultPulsesPerKnot);
            }
            if (m_messageQueue != nullptr)
            {
                m_messageQueue->Subscribe(eSenderSpeedBoard, this);
                m_messageQueue->Subscribe(eSenderSpeedDepthBoard, this);
            }
            break;
        }
        case eSenderFastnet:
            source->m_sender = eSenderFastnet;
            source->m_instance = eInstanceInternal;
            if (m_messageQueue != nullptr)
                m_messageQueue->Subscribe(eSenderFastnet, this);
            break;
        case eSenderNMEA0183:
            source->m_sender = eSenderNMEA0183;
            source->m_instance = static_cast<eSenderInstance>(m_config.GetIntValue(section, Key::cInstance) & 0xFF);
            if (m_messageQueue != nullptr)
                m_messageQueue->Subscribe(eSenderNMEA0183, this);
            break;
        case eSenderCanBus:
            source->m_sender = eSenderCanBus;
            CanSourceBinding::Load(m_config, section, source->m_uniqueId, source->m_instance);
            if (m_messageQueue != nullptr)
                m_messageQueue->Subscribe(eSenderCanBus, this);
            break;
        default:
            break;
        }
        // A "... Source" entry marks an input that is not in use; input 0 is always in use.
        source->m_enabled = (n == 0) || (sender != eSenderSource);
        if (string_compare(defaultSource, section))
            currentSource = n;
        sources[n] = std::move(source);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.swap(sources);
    m_currentSource = currentSource;
    m_numSources = numSources;
    LoadEstimatorValues();
}

void BoatSpeed::LoadEstimatorValues()
{
    const bool useSOG = m_config.GetBoolValue(Section::cSpeedInput, Key::cUseGPS);
    if (useSOG != m_useSOG.load())
    {
        EventLogger::LogEvent("  Speed Input change to %susing SOG", useSOG ? "" : "NOT ");
        m_useSOG = useSOG;
    }
}

const SpeedSource* BoatSpeed::CurrentSource() const
{
    auto source = m_sources.find(m_currentSource);
    return source == m_sources.end() ? nullptr : source->second.get();
}

eSenderId BoatSpeed::GetSenderId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return source != nullptr ? source->m_sender : eSenderNone;
}

eSenderInstance BoatSpeed::GetSenderInstance()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return source != nullptr ? source->m_instance : eInstanceAll;
}

bool BoatSpeed::IsSenderIdEnabled(eSenderId sender)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& source : m_sources)
    {
        if (source.second->m_enabled && source.second->m_sender == sender)
            return true;
    }
    return false;
}

bool BoatSpeed::IsPulseSource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    return !m_useSOG.load() && source != nullptr && IsPaddleWheel(source->m_sender);
}

double BoatSpeed::GetCurrentPulseFreq()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeedSource* source = CurrentSource();
    if (source == nullptr || !IsPaddleWheel(source->m_sender))
        return 0.0;
    return source->m_pulsesPerKnot;
}

void BoatSpeed::SetTripLog(double metres)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tripLog = metres;
}
