/*
 * Holds up to cSourceCount depth sources, adds each one's datum to its depths and publishes the
 * results in metres, feet and fathoms. Depths arrive through Update from the bus or through the
 * static StoreDepthData, and both end in _storeDepthData. One source is current; its depth is also
 * published under the processor's own sender, and GetDepthData can switch it between port and
 * starboard by heel angle. m_mutex guards the records, and s_instanceMutex guards the pointer
 * behind the static methods. Where both are needed, s_instanceMutex is taken first; publishing and
 * power messages wait until m_mutex is free.
 */
#include "calc/DepthData.h"

#include "calc/CanSourceTable.h"
#include "config/ConfigManager.h"
#include "config/ConfigDefinitions.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "n2k/CanListener.h"
#include "store/DataStore.h"

#include <algorithm>
#include <cmath>
#include <exception>

// The object that the static methods work on. They hold s_instanceMutex for their whole call, so
// the destructor cannot get past clearing this pointer while one of them is still using the
// object.
DepthData* DepthData::s_Instance = nullptr;
std::mutex DepthData::s_instanceMutex;

namespace
{
constexpr int cMaxAgeMs = 5000;
constexpr unsigned short cProcessorPair = 0x0F00;
constexpr double cNoDepthBand = 20.0;
constexpr double cFeetPerMetre = 3.28084;
constexpr double cFathomsPerMetre = 0.546807;
// Heel angles in degrees: the threshold used when no readable one is configured, and the highest
// one accepted.
constexpr double cDefaultThreshold = 5.0;
constexpr double cMaxThreshold = 50.0;
// A datum (transducer depth below the surface or above the keel) beyond this is a typing error.
constexpr double cMaxDatumMetres = 100.0;

std::string SourceSection(int index)
{
    return Source::cDepthSource + std::to_string(index);
}

// The source index that a "DepthSourceN" text names by its last character; 0 when that
// character is below '0'.
int IndexOfSourceText(const std::string& text)
{
    // "DepthSource2" gives 2. The text must not be empty, as back() needs a character; a letter
    // gives a number above 9, which the caller refuses as out of range.
    return std::max(0, text.back() - '0');
}
} // namespace

DepthData::DepthData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
                     MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler)
    : IDataItemObserver(messageQueue), m_configManager(config), m_databaseAccess(database), m_dataStore(dataStore),
      m_requestHandler(requestHandler)
{
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        s_Instance = this;
    }
    // The records are filled before the subscriptions start, so the first delivery or device
    // update already finds its source.
    LoadConfig();
    CanListener::Subscribe(this);
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eSenderSpeedDepthBoard, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

DepthData::~DepthData()
{
    {
        // Clearing the pointer comes first: it waits for static calls in progress and makes later
        // ones return their defaults. The comparison leaves the pointer alone when a newer object
        // has replaced this one.
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        if (s_Instance == this)
            s_Instance = nullptr;
    }
    // Depths and reloads arrive in bus deliveries: no delivery may reach the records as they go.
    LeaveBus();
    CanListener::Unsubscribe(this);
}

// NaN needs its own test because each comparison with it is false. The band of 20 either side of
// cNoDepth still recognises the marker after a small offset has been added to it.
bool DepthData::IsNoDepth(double depth)
{
    return std::isnan(depth) || std::fabs(depth - cNoDepth) <= cNoDepthBand;
}

void DepthData::LoadConfig()
{
    // The configuration and the device registry are read first, without the lock: the
    // registry calls CanDeviceUpdated with its own lock held.
    const std::string defaultSection = m_configManager.GetStringValue(Section::cDepth, Key::cDefault);
    const int sourceCount = m_configManager.GetIntValue(Section::cDepth, Key::cSourceCount);
    std::array<LoadedSource, cSourceCount> loaded;
    // All cSourceCount sections are read whatever the configured source count says; that count
    // only decides whether change-over is possible and whether a settings message needs a reload.
    for (int i = 0; i < cSourceCount; ++i)
    {
        LoadedSource& source = loaded[i];
        source.section = SourceSection(i);
        source.sourceText = m_configManager.GetStringValue(source.section, Key::cSource);
        if (source.sourceText.empty())
            continue;
        source.sender = Sender::GetSenderIdFromString(source.sourceText);
        switch (source.sender)
        {
        case eSenderNone:
            // Inside the switch this continues the for loop, so a source text without a known
            // sender gets neither name nor datum.
            continue;
        case eSenderFastnet:
            // The mask keeps the number within the one byte that a sender pair has for the
            // instance: 256 becomes 0.
            source.instance = m_configManager.GetIntValue(source.section, Key::cFastnetNode) & 0xFF;
            break;
        case eSenderNMEA0183:
            source.instance = m_configManager.GetIntValue(source.section, Key::cInstance) & 0xFF;
            source.baudRate = m_configManager.GetStringValue(source.section, Key::cBaudRate);
            break;
        case eSenderCanBus:
        {
            eSenderInstance address = eInstanceAll;
            CanSourceBinding::Load(m_configManager, source.section, source.canUniqueId, address);
            source.instance = address;
            source.canSourceSerial = m_configManager.GetStringValue(source.section, Key::cN2KSourceSerial);
            break;
        }
        case eSenderSpeedDepthBoard:
            source.instance = m_configManager.GetIntValue(source.section, Key::cInstance) & 0xFF;
            break;
        default:
            break;
        }
        source.name = m_configManager.GetStringValue(source.section, Key::cName);
        // Metres added to the measured depth; "nan" would turn every depth into no number.
        source.datum = m_configManager.GetCheckedDouble(source.section, Key::cDatum, 0.0, -cMaxDatumMetres,
                                                        cMaxDatumMetres);
    }
    LoadedChangeOver changeOver;
    changeOver.switching = m_configManager.GetBoolValue(Section::cDepth, Key::cSwitchingEnabled);
    changeOver.mode = m_configManager.GetStringValue(Section::cDepth, Key::cChangeOverMode);
    changeOver.hysteresis = m_configManager.GetStringValue(Section::cDepth, Key::cHysteresis);
    changeOver.port = m_configManager.GetStringValue(Section::cDepth, Key::cPort);
    changeOver.starboard = m_configManager.GetStringValue(Section::cDepth, Key::cStbd);

    // From here the values read above are copied in under one lock, so other threads see either
    // the old set of sources or the new one, not a mixture.
    std::lock_guard<std::mutex> lock(m_mutex);
    EventLogger::LogEvent("Loading Configuration for Depth Module");
    // Index 0 stays current unless a section below matches the configured default or the
    // change-over settings pick the port source.
    m_currentSource = 0;
    m_sourceCount = sourceCount;
    for (int i = 0; i < cSourceCount; ++i)
    {
        const LoadedSource& source = loaded[i];
        // A section without a source leaves its record as an earlier load made it.
        if (source.sourceText.empty())
            continue;
        DepthSource& record = m_sources[i];
        record.m_sender = source.sender;
        // A device id left from an earlier NMEA 2000 setting would still be followed.
        if (source.sender != eSenderCanBus)
            record.m_canUniqueId = 0;
        if (source.sender == eSenderNone)
            continue;
        // A negative number means that no instance was read for this kind of sender, and the
        // record keeps the one it had.
        if (source.instance >= 0)
            record.m_instance = static_cast<eSenderInstance>(source.instance);
        if (source.sender == eSenderNMEA0183)
            record.m_baudRate = source.baudRate;
        if (source.sender == eSenderCanBus)
        {
            record.m_canUniqueId = source.canUniqueId;
            record.m_canSourceSerial = source.canSourceSerial;
        }
        if (string_compare(source.section, defaultSection))
            m_currentSource = i;
        record.m_name = source.name;
        record.m_datum = source.datum;
        record.m_sourceNumber = static_cast<uint8_t>(i);
        record.m_configured = true;
    }
    // Must come last: it needs the new m_sourceCount and may replace the current source chosen in
    // the loop.
    LoadChangeOverSources(changeOver);
}

// Starts from change-over off with sources 0 and 1, then enables it only for more than one source,
// switching turned on and heel mode. The caller holds m_mutex, which also guards the members set
// here.
void DepthData::LoadChangeOverSources(const LoadedChangeOver& settings)
{
    m_portSource = 0;
    m_starboardSource = 1;
    m_changeOverEnabled = 0;
    if (m_sourceCount <= 1 || !settings.switching)
        return;
    if (!string_compare(settings.mode, ChangeOver::cHeel))
    {
        EventLogger::LogEvent("Depth change over mode disabled");
        return;
    }
    m_changeOverEnabled = 1;
    m_changeOverThreshold = cDefaultThreshold;
    EventLogger::LogEvent("Depth change over mode set to heel");
    if (!settings.hysteresis.empty())
    {
        float hysteresis = 0.0f;
        // A setting of 7.5 is used as it is and 80 becomes 50. Text that cannot be read leaves the
        // default of 5 degrees in place, with change-over still enabled.
        if (read_whole_float(settings.hysteresis, hysteresis))
            m_changeOverThreshold = std::min(cMaxThreshold, static_cast<double>(hysteresis));
        else
            EventLogger::Error("Depth change over hysteresis '%s' is not a number, using %.1f degrees",
                               settings.hysteresis.c_str(), cDefaultThreshold);
    }
    // If either side is not named, change-over stays on with sources 0 and 1, and the current
    // source remains the configured default.
    if (settings.port.empty() || settings.starboard.empty())
        return;
    const int port = IndexOfSourceText(settings.port);
    const int starboard = IndexOfSourceText(settings.starboard);
    if (port >= cSourceCount || starboard >= cSourceCount)
    {
        // Only four sources exist: a change-over to any other would read outside them.
        EventLogger::Error("Depth change over sources '%s' and '%s' name no depth source, change over disabled",
                           settings.port.c_str(), settings.starboard.c_str());
        m_changeOverEnabled = 0;
        return;
    }
    // The members are set only after both indexes have passed the check, since they are later used
    // on m_sources without another test. The port source is current until the heel says otherwise.
    m_portSource = port;
    m_currentSource = port;
    m_starboardSource = starboard;
}

void DepthData::CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address)
{
    if (!CanSourceBinding::Accepts(type, uniqueId, eSourceDepth))
        return;
    // The device registry calls this with its own lock held, so m_mutex comes second here. Calling
    // the registry while holding m_mutex would reverse that order and could deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    CanSourceTable::Follow(m_databaseAccess, Source::cDepthSource, m_sources, uniqueId, address);
}

void DepthData::Update(const DataItem& item)
{
    try
    {
        if (item.m_sender != eSenderConfig)
        {
            for (const auto& element : item.m_elements)
            {
                if (element->m_fieldId != eFieldDepthMetres)
                    continue;
                double datum = 0.0;
                {
                    // The lock covers the lookup alone, because _storeDepthData locks m_mutex
                    // again and a std::mutex cannot be locked twice by one thread.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    datum = DatumOfLocked(item.m_sender, item.m_instance);
                }
                // False because the delivered item already carries eFieldDepthMetres; the raw
                // depth must not be published a second time under the same sender.
                _storeDepthData(element->m_value, datum, item.m_sender, item.m_instance, false);
            }
            return;
        }
        switch (item.m_configId)
        {
        case eConfigDepth:
        case eConfigReloadAll:
            LoadConfig();
            // Called after LoadConfig has released m_mutex, since the request handler asks this
            // class about its depth boards in turn.
            if (m_requestHandler != nullptr)
                m_requestHandler->UpdatedDepthBoards();
            break;
        case eConfigSettings:
        {
            const int sourceCount = m_configManager.GetIntValue(Section::cDepth, Key::cSourceCount);
            bool changed = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                changed = sourceCount != m_sourceCount;
            }
            // A reload also resets the current source and so undoes a switch made by heel; a
            // settings message that leaves the source count alone therefore does not trigger one.
            if (changed)
                LoadConfig();
            break;
        }
        case eConfigCanBus:
            // The helper is handed m_mutex itself, so the lock is not held at this call.
            CanSourceTable::Rebind(m_configManager, Source::cDepthSource, m_sources, m_mutex);
            break;
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        // A failed update ends here with a log line, so the exception does not reach the code that
        // delivers bus items.
        EventLogger::Error("Depth update failed: %s", e.what());
    }
}

// Picks the source for the present heel, with m_mutex held by the caller. The result tells whether
// change-over is enabled, not whether the source changed. With a threshold of 5, port 0 and
// starboard 1, a heel of 8 selects 1, a following 3 keeps 1 and -6 selects 0. The range from -5 to
// 5 thus keeps the source from flipping around upright, and a missing heel value keeps it too.
bool DepthData::CheckChangeOver(std::vector<PowerMessage>& messages)
{
    if (m_changeOverEnabled == 0)
        return false;
    int next = m_currentSource;
    double heel = 0.0;
    if (m_dataStore.RetrieveFloatData(eFieldHeelAngleDeg, cProcessorPair, heel, 0) &&
        std::fabs(heel) > m_changeOverThreshold)
        next = heel > 0 ? m_starboardSource : m_portSource;
    if (next != m_currentSource)
    {
        const DepthSource& current = m_sources[m_currentSource];
        const DepthSource& chosen = m_sources[next];
        // Only depth boards need power messages. Off for the old board is queued before on for the
        // new one, and GetDepthData sends them in that order.
        if (current.m_sender == eSenderSpeedDepthBoard)
            messages.push_back({current.m_instance, false});
        if (chosen.m_sender == eSenderSpeedDepthBoard)
            messages.push_back({chosen.m_instance, true});
        m_currentSource = next;
        EventLogger::Debug("Depth Source Changed to %d", next);
    }
    return true;
}

bool DepthData::GetDepthData(std::list<DepthDataInfo>& depths)
{
    // The power messages go out after the lock is released: the request handler takes
    // its own locks and asks this class about depth boards.
    std::vector<PowerMessage> messages;
    const bool listed = ListDepths(depths, messages);
    if (m_requestHandler != nullptr)
        for (const PowerMessage& message : messages)
            m_requestHandler->SendSpeedDepthPowerMessage(eSenderSpeedDepthBoard, message.instance, message.on);
    return listed;
}

// Appends to the list without emptying it first, so the result is also true when the caller passed
// in entries of its own.
bool DepthData::ListDepths(std::list<DepthDataInfo>& depths, std::vector<PowerMessage>& messages)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Change-over is decided when depths are listed, not when they arrive; without calls to
    // GetDepthData the current source does not follow the heel.
    CheckChangeOver(messages);
    for (int i = 0; i < cSourceCount; ++i)
    {
        const DepthSource& source = m_sources[i];
        if (!source.m_configured)
            continue;
        const unsigned short pair = static_cast<unsigned short>(PairOf(source));
        DepthDataInfo entry;
        // A source whose depth is missing or too old for cMaxAgeMs gets no entry at all.
        if (!m_dataStore.RetrieveFloatData(eFieldDepthMetres, pair, entry.depth, cMaxAgeMs))
            continue;
        // A stored no-depth value still produces an entry marked valid, but its datum, converted
        // depths and quality figures keep their initial values.
        if (!IsNoDepth(entry.depth))
        {
            m_dataStore.RetrieveFloatData(eFieldDepthWithDatumM, pair, entry.depthDatumMetres, cMaxAgeMs);
            m_dataStore.RetrieveFloatData(eFieldDepthWithDatumFt, pair, entry.depthDatumFeet, cMaxAgeMs);
            m_dataStore.RetrieveFloatData(eFieldDepthWithDatumFtm, pair, entry.depthDatumFathoms, cMaxAgeMs);
            // Signal, noise and reliability are NaN when the source gives none.
            auto quality = [this, pair](eFieldId field) {
                double value = NAN;
                return m_dataStore.RetrieveFloatData(field, pair, value, cMaxAgeMs) ? value : NAN;
            };
            entry.signal = quality(eFieldDepthSignal0_255);
            entry.noise = quality(eFieldDepthNoise0_255);
            entry.reliability = quality(eFieldDepthReliability0_8);
            entry.datum = source.m_datum;
        }
        entry.valid = true;
        // This is the index in m_sources, not the position in the list: with only sources 0 and 2
        // delivering, the entries carry 0 and 2.
        entry.sourceIndex = static_cast<uint32_t>(i);
        depths.push_back(entry);
    }
    return !depths.empty();
}

int DepthData::GetDefaultSourceNumber()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentSource;
}

double DepthData::GetDatum()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Follows change-over, so the answer may differ after a later GetDepthData call.
    return m_sources[m_currentSource].m_datum;
}

// The first matching record wins when several share a sender and instance, and an unknown source
// counts as a datum of 0. The caller holds m_mutex.
double DepthData::DatumOfLocked(eSenderId sender, eSenderInstance instance) const
{
    for (const DepthSource& source : m_sources)
        if (source.m_sender == sender && source.m_instance == instance)
            return source.m_datum;
    return 0.0;
}

int DepthData::PairOf(const DepthSource& source)
{
    // Same layout as the pairs used for data store lookups: sender 2 with instance 3 gives 0x0203.
    return (static_cast<int>(source.m_sender) << 8) | source.m_instance;
}

double DepthData::GetDatum(eSenderId sender, eSenderInstance& instance)
{
    std::lock_guard<std::mutex> instanceLock(s_instanceMutex);
    DepthData* depth = s_Instance;
    if (depth == nullptr)
        return 0.0;
    std::lock_guard<std::mutex> lock(depth->m_mutex);
    return depth->DatumOfLocked(sender, instance);
}

// Returns the current source as a sender pair, whereas GetDefaultSourceNumber returns its index.
// Without an object the result is 0.
int DepthData::GetDefaultSource()
{
    std::lock_guard<std::mutex> instanceLock(s_instanceMutex);
    DepthData* depth = s_Instance;
    if (depth == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(depth->m_mutex);
    return PairOf(depth->m_sources[depth->m_currentSource]);
}

int DepthData::GetSourceSenderPair(int index)
{
    std::lock_guard<std::mutex> instanceLock(s_instanceMutex);
    DepthData* depth = s_Instance;
    // The index is tested before it reaches m_sources; 0 stands for an index out of range as well
    // as for no object.
    if (depth == nullptr || index < 0 || index >= cSourceCount)
        return 0;
    std::lock_guard<std::mutex> lock(depth->m_mutex);
    return PairOf(depth->m_sources[index]);
}

bool DepthData::FindDepthBoard(eSenderInstance instance)
{
    std::lock_guard<std::mutex> instanceLock(s_instanceMutex);
    DepthData* depth = s_Instance;
    if (depth == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(depth->m_mutex);
    return std::any_of(depth->m_sources.begin(), depth->m_sources.end(), [instance](const DepthSource& source) {
        return source.m_sender == eSenderSpeedDepthBoard && source.m_instance == instance;
    });
}

void DepthData::StoreDepthData(double depth, double offset, eSenderId sender, eSenderInstance instance)
{
    // This lock is held until _storeDepthData has finished publishing, so the object cannot be
    // destroyed halfway through.
    std::lock_guard<std::mutex> instanceLock(s_instanceMutex);
    DepthData* depthData = s_Instance;
    if (depthData != nullptr)
        depthData->_storeDepthData(depth, offset, sender, instance, true);
}

// Fills one item for the source and one for the processor under the lock, then publishes them
// after its release. A sender and instance that match no record leave both items empty, and the
// depth goes no further.
void DepthData::_storeDepthData(double depth, double offset, eSenderId sender, eSenderInstance instance,
                                bool rawDepth)
{
    DataItem sourceItem(sender, instance, this, 'A');
    DataItem processorItem(eSenderOZProcessor, eInstanceInternal, this, 'A');
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The shared with-datum fields use the first matching record, while the per-source field
        // uses each record's own datum. If records 0 and 1 share a source with datums 0.5 and
        // -1.0, a depth of 10 gives 10.5 and 9.0 in their own fields and 10.5 in
        // eFieldDepthWithDatumM.
        const double firstDatum = DatumOfLocked(sender, instance);
        for (int i = 0; i < cSourceCount; ++i)
        {
            const DepthSource& source = m_sources[i];
            if (source.m_sender != sender || source.m_instance != instance)
                continue;
            // Relies on the field ids of the sources following eFieldDepthSource1 without gaps, in
            // the order of m_sources.
            sourceItem.AddFloatDataElement(static_cast<eFieldId>(eFieldDepthSource1 + i), depth + source.m_datum,
                                           true);
            if (std::isfinite(offset)) // a sentence may leave its offset unknown
                sourceItem.AddFloatDataElement(eFieldTransducerDatumM, offset, true);
            if (rawDepth)
                sourceItem.AddFloatDataElement(eFieldDepthMetres, depth, true);
            sourceItem.AddFloatDataElement(eFieldDepthWithDatumM, depth + firstDatum, true);
            // Only the current source is repeated under the processor's sender, so readers of that
            // value follow a change-over without knowing the sources.
            if (i == m_currentSource)
            {
                processorItem.m_elements.clear();
                processorItem.AddFloatDataElement(eFieldDepthWithDatumM, depth + firstDatum, true);
            }
            // Feet and fathoms are left out for a no-depth value, because scaling would move the
            // marker away from the band that IsNoDepth recognises. A depth of 10 with datum 0.5
            // gives 32.8084 ft, or about 34.449 ft with the datum.
            if (!IsNoDepth(depth))
            {
                sourceItem.AddFloatDataElement(eFieldDepthFeet, cFeetPerMetre * depth, true);
                sourceItem.AddFloatDataElement(eFieldDepthWithDatumFt,
                                               cFeetPerMetre * firstDatum + cFeetPerMetre * depth, true);
                sourceItem.AddFloatDataElement(eFieldDepthFathoms, cFathomsPerMetre * depth, true);
                sourceItem.AddFloatDataElement(eFieldDepthWithDatumFtm,
                                               cFathomsPerMetre * firstDatum + cFathomsPerMetre * depth, true);
            }
        }
    }
    if (m_messageQueue == nullptr)
        return;
    // Each item is sent only if it has elements; a source that matches but is not current
    // publishes the first and not the second.
    if (!sourceItem.m_elements.empty())
        m_messageQueue->PublishData(std::move(sourceItem));
    if (!processorItem.m_elements.empty())
        m_messageQueue->PublishData(std::move(processorItem));
}
