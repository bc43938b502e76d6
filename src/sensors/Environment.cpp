/*
 * Turns the main interface board's raw barometer readings into offset-corrected pressure, and
 * answers air and sea temperature from the sources the configuration names. Loading parses each
 * source text into a Source, whose pair (sender in the high byte, instance in the low one) and
 * field tell Temperature what to ask the data store. A CAN bus source is configured by a device's
 * unique id, so its pair is renewed when a device reports or the bus configuration changes.
 * m_mutex guards the offset and both sources; readers copy them out and query the store or publish
 * without it.
 */
#include "sensors/Environment.h"

#include "calc/BoatSpeed.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/SenderIds.h"
#include "n2k/CanListener.h"
#include "n2k/CanSourceBinding.h"
#include "sensors/Analogue.h"
#include "store/DataStore.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
// A temperature older than this is answered as NaN, not as the last known value.
constexpr int cMaxAgeMs = 5000;
constexpr double cLowestBarometerMbar = 900.0;
// ChartData accepts the same range when it reloads stored points. Widening only this one would let
// through pressures that a restart then replaces in the chart.
constexpr double cHighestBarometerMbar = 1070.0;
constexpr double cMbarPerBar = 1000.0;
// The pair of an empty source text: it names no sender, so Temperature takes its default branch.
constexpr unsigned short cNoSourcePair = static_cast<unsigned short>((eSenderNone << 8) | eInstanceAny);

// The mask keeps a large instance out of the sender byte: sender 0x12 with instance 0x103 gives
// 0x1203.
unsigned short Pair(unsigned sender, unsigned instance)
{
    return static_cast<unsigned short>((sender << 8) | (instance & 0xFF));
}

// The unique id of "canbus:<id>": the decimal digits after the ':' up to the first other
// character; 0 when there are none or they do not fit 64 bits.
uint64_t UniqueIdAfter(const std::string& text, size_t colon)
{
    uint64_t id = 0;
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, as an unsigned overflow would wrap silently to another id: id
        // * 10 + digit fits exactly when id is at most (max - digit) / 10.
        if (id > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return 0;
        id = id * 10 + digit;
    }
    return id;
}
} // namespace

Environment::Environment(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                         MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_boatSpeed(boatSpeed), m_config(config), m_database(database),
      m_dataStore(dataStore)
{
    // Loaded before subscribing, so the sources and the offset are in place when the first device
    // report or item arrives.
    LoadConfig();
    CanListener::Subscribe(this);
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eSenderMainInterfaceBoard, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

Environment::~Environment()
{
    // Both subscriptions end in the destructor body, while the mutex and the sources that the
    // callbacks use still exist.
    CanListener::Unsubscribe(this);
    LeaveBus();
}

// The id is looked up for its current bus address, which becomes the instance of the pair. Call it
// without m_mutex: the registry calls observers under its own lock, and taking the two in opposite
// orders could deadlock.
void Environment::LoadCanDevice(unsigned short& pair, unsigned long uniqueId)
{
    pair = CanSourceBinding::SenderPair(CanSourceBinding::AddressOf(uniqueId));
}

// Starts from a copy of previous, so what the text leaves out keeps its old value: a CAN bus text
// without an id stays with the device already known. An empty text is still bound and selects the
// default lookup, whereas a text ending in ':' is unbound and yields no temperature.
Environment::Source Environment::ParseSource(const std::string& text, const Source& previous)
{
    Source source = previous;
    source.bound = true;
    source.text = text;
    if (text.empty())
    {
        source.pair = cNoSourcePair;
        return source;
    }
    const size_t colon = text.find(':');
    // Without a ':' colon is npos, and substr then takes the whole text as the sender name.
    const eSenderId sender = Sender::GetSenderIdFromString(text.substr(0, colon));
    if (text.back() == ':')
    {
        // Nothing after a ':' to bind to: the source reads nothing until it is set again.
        source.pair = Pair(sender, CanSourceBinding::cUnbound);
        source.bound = false;
        if (sender == eSenderCanBus)
            source.uniqueId = 0;
        EventLogger::Error("Environment source \"%s\" names no instance - not used", text.c_str());
        return source;
    }
    if (sender == eSenderCanBus)
    {
        if (colon != std::string::npos)
            source.uniqueId = UniqueIdAfter(text, colon);
        LoadCanDevice(source.pair, static_cast<unsigned long>(source.uniqueId));
        return source;
    }
    if (colon == std::string::npos)
    {
        source.pair = Pair(sender, eInstanceAny);
        return source;
    }
    // The character after the ':' exists, because a text ending in ':' has returned above. It is
    // read as one digit, so '2' gives instance 2.
    source.pair = Pair(sender, static_cast<unsigned char>(text[colon + 1] - '0'));
    // A second ':' introduces the channel, taken from the last character: a text ending in ":1:3"
    // means instance 1 and channel 3, which selects field 0x1828.
    if (sender != eSenderNMEA0183 && text.find(':', colon + 1) != std::string::npos)
        source.field = Analogue::ConvertChannelToOffsetFieldId(text.back() - '0');
    return source;
}

void Environment::LoadConfig()
{
    EventLogger::LogEvent("Loading Configuration for Environment data");
    // An offset that is not a finite number would make every reading NaN or infinite.
    const double offset = m_config.GetCheckedDouble(Section::cEnvironment, Key::cBaroOffset, 0.0, -DBL_MAX, DBL_MAX);
    const std::string seaText = m_config.GetStringValue(Section::cEnvironment, Key::cSeaTempSource);
    const std::string airText = m_config.GetStringValue(Section::cEnvironment, Key::cAirTempSource);
    Source sea, air;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sea = m_seaTemp;
        air = m_airTemp;
    }
    // The device registry is asked without the lock: it tells its observers under its own.
    sea = ParseSource(seaText, sea);
    air = ParseSource(airText, air);
    // The offset and both sources change under one lock, so a reader does not see a mix of old and
    // new configuration.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_baroOffset = offset;
    m_seaTemp = sea;
    m_airTemp = air;
}

// Works on copies so that the registry is asked unlocked. A configuration load may replace a
// source meanwhile, so the new pair is stored only if the source is still bound to the bus with
// the same unique id; otherwise an old device's address would land on the new source.
void Environment::RebindCanSources()
{
    Source sea, air;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sea = m_seaTemp;
        air = m_airTemp;
    }
    const bool seaIsCan = sea.bound && (sea.pair >> 8) == eSenderCanBus;
    const bool airIsCan = air.bound && (air.pair >> 8) == eSenderCanBus;
    if (seaIsCan)
        LoadCanDevice(sea.pair, static_cast<unsigned long>(sea.uniqueId));
    if (airIsCan)
        LoadCanDevice(air.pair, static_cast<unsigned long>(air.uniqueId));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only what is still the same NMEA 2000 source by now.
    if (seaIsCan && m_seaTemp.bound && (m_seaTemp.pair >> 8) == eSenderCanBus && m_seaTemp.uniqueId == sea.uniqueId)
        m_seaTemp.pair = sea.pair;
    if (airIsCan && m_airTemp.bound && (m_airTemp.pair >> 8) == eSenderCanBus && m_airTemp.uniqueId == air.uniqueId)
        m_airTemp.pair = air.pair;
}

void Environment::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        switch (item.m_configId)
        {
        case eConfigCanBus:
            // A bus change can move devices to other addresses but does not alter the source
            // texts, so only the pairs are looked up again.
            RebindCanSources();
            break;
        case eConfigEnvironment:
        case eConfigSettings:
        case eConfigReloadAll:
            LoadConfig();
            break;
        default:
            break;
        }
        return;
    }
    double offset = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied once per item, so its readings share one offset and publishing runs without the
        // lock.
        offset = m_baroOffset;
    }
    for (const auto& element : item.m_elements)
        if (element->m_fieldId == eFieldRawBarometerBar)
            PublishBarometer(element->m_value, offset);
}

void Environment::PublishBarometer(double bar, double offset)
{
    // A reading of 1.012 bar with an offset of 1.25 gives 1013.25 mbar; the offset is in millibars
    // and is added after the scaling.
    const double mbar = cMbarPerBar * bar + offset;
    // Outside the window (NaN included) the reading is no barometer value.
    if (!(mbar >= cLowestBarometerMbar && mbar <= cHighestBarometerMbar) || m_messageQueue == nullptr)
        return;
    DataItem barometer(eSenderOZProcessor, eInstanceInternal, this, 'A');
    barometer.AddFloatDataElement(eFieldBarometerMbar, mbar, true);
    m_messageQueue->PublishData(std::move(barometer));
}

// An unbound source, a missing or stale value and a non-finite one all give NaN, so callers have
// one case to test. The sender byte of the pair decides which field is read.
double Environment::Temperature(const Source& source, bool sea)
{
    double value = std::numeric_limits<double>::quiet_NaN();
    if (!source.bound)
        return value;
    bool found = false;
    switch (source.pair >> 8)
    {
    case eSenderAnalogueBoard:
    case eSenderMainInterfaceBoard:
        // For these boards the field depends on the channel, so it comes from the source text and
        // not from whether air or sea is asked for.
        found = m_dataStore.RetrieveFloatData(source.field, source.pair, value, cMaxAgeMs);
        break;
    case eSenderNMEA0183:
    case eSenderCanBus:
        found = m_dataStore.RetrieveFloatData(sea ? eFieldSeaTempDegC : eFieldAirTempDegC_0700, source.pair, value,
                                              cMaxAgeMs);
        break;
    case eSenderSpeedBoard:
    case eSenderSpeedDepthBoard:
        found = m_dataStore.RetrieveFloatData(sea ? eFieldWaterTempDegC : eFieldAirTempDegC_1700, source.pair, value,
                                              cMaxAgeMs);
        break;
    default:
        // Reached when no source is configured or the sender has no case above. Air has a single
        // lookup here, sea has two.
        if (!sea)
        {
            found = m_dataStore.RetrieveFloatData(eFieldAirTempDegC_0700, 0, value, cMaxAgeMs);
            break;
        }
        // The sender in use for boat speed is preferred for the sea temperature; the general
        // lookup below follows only when it has nothing fresh.
        if (m_boatSpeed != nullptr)
            found = m_dataStore.RetrieveFloatData(
                eFieldSeaTempDegC, Pair(m_boatSpeed->GetSenderId(), m_boatSpeed->GetSenderInstance()), value,
                cMaxAgeMs);
        if (!found)
            found = m_dataStore.RetrieveFloatData(eFieldSeaTempDegC, 0, value, cMaxAgeMs);
        break;
    }
    return found && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

EnvironmentDataInfo Environment::GetAirSeaTemperature()
{
    Source sea, air;
    {
        // One lock for both copies, so the two temperatures come from the same configuration even
        // if a load runs meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        sea = m_seaTemp;
        air = m_airTemp;
    }
    EnvironmentDataInfo info;
    info.seaTemperatureC = Temperature(sea, true);
    info.airTemperatureC = Temperature(air, false);
    return info;
}

void Environment::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    // Reports that do not concern this class are turned away before the lock is taken.
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceEnvironment))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto isCan = [](const Source& source) { return source.bound && (source.pair >> 8) == eSenderCanBus; };
    if (isCan(m_airTemp))
    {
        if (m_airTemp.uniqueId == uniqueId)
        {
            // A device keeps its unique id when it claims another bus address, so only the pair
            // has to follow.
            m_airTemp.pair = CanSourceBinding::SenderPair(static_cast<eSenderInstance>(address));
        }
        else if (CanSourceBinding::IsPartialUniqueId(m_airTemp.uniqueId))
        {
            // The configuration names the device by the low half of its id: the first
            // report of it gives the whole id, written back as the source text where the
            // row still holds the text it was loaded from.
            eSenderInstance instance = CanSourceBinding::cUnbound;
            // The pair changes only when Follow answers true; otherwise the source stays as it was
            // and a later report can still match.
            if (CanSourceBinding::Follow(nullptr, Section::cEnvironment, eSenderCanBus, m_airTemp.uniqueId, instance,
                                         uniqueId, address))
            {
                m_airTemp.pair = CanSourceBinding::SenderPair(instance);
                if (m_database != nullptr)
                    m_database->QueueUpdateIfUnchanged(Section::cEnvironment, Key::cAirTempSource,
                                                       "canbus:" + std::to_string(m_airTemp.uniqueId), m_airTemp.text);
            }
        }
    }
    // Tested separately from the air source, not as an alternative to it, because one device may
    // supply both temperatures.
    if (isCan(m_seaTemp) && m_seaTemp.uniqueId == uniqueId)
        m_seaTemp.pair = CanSourceBinding::SenderPair(static_cast<eSenderInstance>(address));
}
