#include "store/DataStoreImplementation.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "model/FieldLookup.h"
#include "store/CanAddressClaims.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace
{
// The senders whose values are kept, in the order the store subscribes to them.
constexpr eSenderId cStoredSenders[] = {
    eSenderSpeedBoard,     eSenderWindBoard,       eSenderOZProcessor, eSenderNMEA0183,
    eSenderFastnet,        eSenderOZP2_8461,       eSenderOZP2MFD,     eSenderOZP2ANA,
    eSenderOZDisplay,      eSenderHeadingSource,   eSenderAnalogueBoard, eSenderDamping,
    eSenderExpedition,     eSenderMainInterfaceBoard, eSenderCanBus,   eSenderSpeedDepthBoard,
    eSenderLoader,         eSenderKVR2Board,       eSenderVXR,         eSenderOZPilot,
    eSenderDCell,          eSenderLoadcell,        eSenderKVR3,        eSenderNMEAInterface,
};

// Senders whose last-heard time is kept in the board map.
constexpr eSenderId cBoardSenders[] = {
    eSenderSpeedBoard, eSenderSpeedDepthBoard, eSenderWindBoard, eSenderAnalogueBoard,
    eSenderNMEA0183,   eSenderMainInterfaceBoard, eSenderKVR2Board, eSenderDCell,
    eSenderLoadcell,   eSenderKVR3, eSenderNMEAInterface,
};

// Senders whose last-heard time is kept in the display map.
constexpr eSenderId cDisplaySenders[] = {eSenderOZP2ANA, eSenderOZP2_8461, eSenderOZP2MFD, eSenderOZDisplay};

enum SenderKind : uint8_t
{
    eNotStored = 0,
    eStored = 1,
    eBoard = 2,
    eDisplay = 4,
};

const std::array<uint8_t, 256> cSenderKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (eSenderId sender : cStoredSenders)
        kinds[sender] |= eStored;
    for (eSenderId sender : cBoardSenders)
        kinds[sender] |= eBoard;
    for (eSenderId sender : cDisplaySenders)
        kinds[sender] |= eDisplay;
    return kinds;
}();

// Elements that are passed over: without a field, or the parts of a CAN frame that the
// board forwards, which the NMEA 2000 receive side puts together (no error either).
bool IsNoValue(const DataElement& element)
{
    return element.m_fieldId <= 0 || IsCanFramePart(element.m_fieldId);
}

constexpr unsigned short cProcessorPair = static_cast<unsigned short>(eSenderOZProcessor << 8);

unsigned SenderOf(unsigned short pair)
{
    return pair >> 8;
}

unsigned InstanceOf(unsigned short pair)
{
    return pair & 0xFF;
}

// A display is given a new last-seen time at most this often.
constexpr long cDisplayRefreshMs = 60000;
// A version or loader report at most this old marks a board as just heard.
constexpr long cFreshReportMs = 4999;
constexpr unsigned short cMainInterfaceBoardPair = static_cast<unsigned short>(eSenderMainInterfaceBoard << 8);
constexpr unsigned cNetInstance = eInstanceNet;
const char* const cLoadedOk = "Loaded OK";


// The NMEA 0183 channels that a board of the board map brings, by channel number (the
// instance under which NMEA 0183 text from that channel travels).
void AddChannels(unsigned short pair, std::map<int, std::string>& channels)
{
    const unsigned sender = SenderOf(pair);
    const unsigned instance = InstanceOf(pair);
    switch (sender)
    {
    case eSenderMainInterfaceBoard:
        for (int port = 1; port <= 3; ++port)
            channels[port] = format_text32("%s %d", Key::cOZPPort.c_str(), port);
        break;
    case eSenderNMEAInterface:
        for (unsigned port = 1; port <= 3; ++port)
            channels[static_cast<int>(((instance << 2) | 0x40) | port)] = format_text32("NMEA IF: %u Port %u", instance, port);
        break;
    case eSenderSpeedBoard:
        if (instance == 0)
            channels[4] = Key::cSpeedBoardInternal;
        else
            channels[static_cast<int>(instance) + 4] = format_text32("%s %d", Key::cSpeedBoardExternal.c_str(), instance);
        break;
    case eSenderSpeedDepthBoard:
        if (instance == 0)
            channels[8] = Key::cSpeedDptBrdInternal;
        else
            channels[static_cast<int>(instance) + 8] = format_text32("%s %d", Key::cSpeedDptBrdExternal.c_str(), instance);
        break;
    default:
        if (instance == cNetInstance)
            channels[static_cast<int>(cNetInstance)] = Key::cTCPUDP;
        break;
    }
}
} // namespace

// The test of a retrieval: an element is unusable when it is an unknown value (its number
// is not a number: DataItem::AddUnknownDataElement), whatever the age asked for; when it
// came from an NMEA 2000 address before another NAME claimed it (CanAddressClaims),
// whatever the age asked for; or when it can age, a maximum age above 0 was asked for and
// it is older than that or stamped ahead of the clock (of unknown age: the clock was set
// back since; TimeUtility::IsStampCurrent). A value of the store is also older than that
// once the steady clock has run longer since it was written (the system clock set back
// since: TimeUtility::IsKeptValueCurrent), and from before its address's claim when it was
// written before the claim on the steady clock. The clocks are read at most once, and only
// when an element needs the age test.
class DataStoreImplementation::AgeTest
{
public:
    explicit AgeTest(int maxAgeMs) : m_maxAgeMs(maxAgeMs) {}

    bool Unusable(const StoredValue& value, unsigned short pair)
    {
        if (Unusable(value.element, pair) || CanAddressClaims::PairKeptBefore(pair, value.writtenSteadyMs))
            return true;
        if (!value.element.m_ages || m_maxAgeMs <= 0)
            return false;
        if (m_steadyNow == cUnread)
            m_steadyNow = TimeUtility::CoarseSteadyMilliseconds();
        return m_steadyNow - value.writtenSteadyMs > m_maxAgeMs;
    }

    bool Unusable(const DataElement& element, unsigned short pair)
    {
        if (element.IsUnknown())
            return true;
        if (CanAddressClaims::PairPredates(pair, element.m_timestamp))
            return true;
        if (!element.m_ages || m_maxAgeMs <= 0)
            return false;
        if (m_now == cUnread)
            m_now = TimeUtility::CurrentTimestampMilliseconds();
        return !TimeUtility::IsStampCurrent(element.m_timestamp, m_now, m_maxAgeMs);
    }

private:
    static constexpr int64_t cUnread = std::numeric_limits<int64_t>::min();
    int m_maxAgeMs;
    int64_t m_now = cUnread;
    int64_t m_steadyNow = cUnread;
};

bool DataStoreImplementation::Retrievable(const DataElement& element, unsigned short pair, int maxAgeMs)
{
    return !AgeTest(maxAgeMs).Unusable(element, pair);
}

DataStoreImplementation::DataStoreImplementation(ConfigManager& config, DatabaseAccess* database,
                                                 MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(&config), m_database(database)
{
    if (m_messageQueue == nullptr)
        return;
    for (eSenderId sender : cStoredSenders)
        m_messageQueue->Subscribe(sender, this);
}

DataStoreImplementation::~DataStoreImplementation()
{
    // No item may reach the store while its maps go away.
    LeaveBus();
}

void DataStoreImplementation::Update(const DataItem& item)
{
    // An exception must not reach the delivering thread: the item is dropped and logged.
    try
    {
        const uint8_t kind = cSenderKinds[item.m_sender];
        if (kind == eNotStored)
            return;
        // An item with no value to keep and no last-heard time to record changes nothing
        // and takes no lock: the forwarded CAN frames, most of all.
        if (kind == eStored)
        {
            bool keep = false;
            const DataElement* unknown = nullptr;
            for (const auto& element : item.m_elements)
            {
                if (IsNoValue(*element))
                    continue;
                keep = FieldLookup::IsKnownField(element->m_fieldId);
                if (keep)
                    break;
                if (unknown == nullptr)
                    unknown = element.get();
            }
            if (!keep)
            {
                if (unknown != nullptr)
                    DropUnknownField(unknown->m_fieldId, item.GetSenderPair());
                return;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        StoreData(item);
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught storing data %s", e.what());
    }
}

void DataStoreImplementation::DropUnknownField(eFieldId field, unsigned short pair)
{
    // Items may bring such values all the time: after the first drop of a period the
    // line's claim (a lock) is skipped.
    const uint32_t period = EventLogger::RateLimitPeriod();
    if (period == m_unknownFieldPeriod.load(std::memory_order_relaxed))
        return;
    EventLogger::ErrorRateLimit(cUnknownFieldErrorId, "Data store: value of unknown field 0x%04x from 0x%04x dropped",
                                static_cast<unsigned>(field), static_cast<unsigned>(pair));
    if (EventLogger::GetInstance().GetLogLevel() > 0)
        m_unknownFieldPeriod.store(period, std::memory_order_relaxed);
}

void DataStoreImplementation::StoreData(const DataItem& item)
{
    const uint8_t kind = cSenderKinds[item.m_sender];
    if (kind == eNotStored)
        return;
    const unsigned short pair = item.GetSenderPair();
    const int64_t steadyNow = TimeUtility::CoarseSteadyMilliseconds();
    for (const auto& element : item.m_elements)
    {
        if (IsNoValue(*element))
            continue;
        if (SlotIndex::Entry* entry = Slot(element->m_fieldId, pair))
            Put(*entry, *element, steadyNow);
    }
    if (kind & eBoard)
        m_boardMap[pair] = static_cast<long>(item.m_timestamp);
    if (kind & eDisplay)
        m_displayMap[pair] = static_cast<long>(item.m_timestamp);
}

const DataStoreImplementation::FieldValues* DataStoreImplementation::FindField(eFieldId field) const
{
    if (field <= 0)
        return nullptr;
    auto entry = m_fieldMap.find(field);
    if (entry == m_fieldMap.end() || entry->second.empty())
        return nullptr;
    return &entry->second;
}

const DataElement* DataStoreImplementation::FindValue(eFieldId field, unsigned short senderPair, int maxAgeMs) const
{
    const FieldValues* values = FindField(field);
    if (values == nullptr)
        return nullptr;
    AgeTest age(maxAgeMs);
    if (senderPair == 0)
    {
        // Any source but the damped copies.
        for (const auto& value : *values)
        {
            if (SenderOf(value.first) == eSenderDamping || age.Unusable(*value.second, value.first))
                continue;
            return &value.second->element;
        }
        return nullptr;
    }
    const unsigned sender = SenderOf(senderPair);
    for (auto value = values->lower_bound(static_cast<unsigned short>(sender << 8));
         value != values->end() && SenderOf(value->first) == sender; ++value)
    {
        if (!Sender::InstanceMatches(senderPair, value->first) ||
            age.Unusable(*value->second, value->first))
            continue;
        return &value->second->element;
    }
    return nullptr;
}

const DataElement* DataStoreImplementation::FindExact(eFieldId field, unsigned short senderPair, int maxAgeMs) const
{
    const FieldValues* values = FindField(field);
    if (values == nullptr)
        return nullptr;
    auto value = values->find(senderPair);
    if (value == values->end())
        return nullptr;
    AgeTest age(maxAgeMs);
    if (age.Unusable(*value->second, senderPair))
        return nullptr;
    return &value->second->element;
}

bool DataStoreImplementation::RetrieveDataElement(eFieldId field, unsigned short senderPair,
                                                  std::shared_ptr<DataElement>& element, int maxAgeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const FieldValues* values = FindField(field);
    if (values == nullptr)
        return false;
    // Only the first candidate counts, damped values included.
    const FieldValues::value_type* found = nullptr;
    if (senderPair == 0)
    {
        found = &*values->begin();
    }
    else
    {
        const unsigned sender = SenderOf(senderPair);
        for (auto value = values->lower_bound(static_cast<unsigned short>(sender << 8));
             value != values->end() && SenderOf(value->first) == sender; ++value)
        {
            if (Sender::InstanceMatches(senderPair, value->first))
            {
                found = &*value;
                break;
            }
        }
    }
    if (found == nullptr)
        return false;
    element = Share(field, found->first);
    AgeTest age(maxAgeMs);
    return !age.Unusable(*found->second, found->first);
}

bool DataStoreImplementation::RetrieveFloatData(eFieldId field, unsigned short senderPair, double& value,
                                                int maxAgeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DataElement* element = FindValue(field, senderPair, maxAgeMs);
    if (element == nullptr || element->IsText())
        return false;
    value = element->m_value;
    return true;
}

bool DataStoreImplementation::RetrieveAngleData(eFieldId field, unsigned short senderPair, Angle& angle,
                                                int maxAgeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DataElement* element = FindValue(field, senderPair, maxAgeMs);
    const bool found = element != nullptr && !element->IsText();
    angle.SetDegrees(found ? element->m_value : std::numeric_limits<double>::quiet_NaN());
    return found;
}

bool DataStoreImplementation::RetrieveFloatData(eFieldId field, unsigned short senderPair1,
                                                unsigned short senderPair2, double& value, int maxAgeMs)
{
    if (RetrieveFloatData(field, senderPair1, value, maxAgeMs))
        return true;
    return RetrieveFloatData(field, senderPair2, value, maxAgeMs);
}

bool DataStoreImplementation::RetrieveAngleData(eFieldId field, unsigned short senderPair1,
                                                unsigned short senderPair2, Angle& angle, int maxAgeMs)
{
    double value = 0.0;
    bool found = RetrieveFloatData(field, senderPair1, value, maxAgeMs);
    if (!found)
        found = RetrieveFloatData(field, senderPair2, value, maxAgeMs);
    angle.SetDegrees(found ? value : std::numeric_limits<double>::quiet_NaN());
    return found;
}

bool DataStoreImplementation::RetrieveIntData(eFieldId field, unsigned short senderPair1,
                                              unsigned short senderPair2, int& value, int maxAgeMs)
{
    if (RetrieveIntData(field, senderPair1, value, maxAgeMs))
        return true;
    return RetrieveIntData(field, senderPair2, value, maxAgeMs);
}

bool DataStoreImplementation::RetrieveIntData(eFieldId field, unsigned short senderPair, int& value, int maxAgeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DataElement* element = FindExact(field, senderPair, maxAgeMs);
    int64_t whole = 0;
    if (element == nullptr || !element->WholeValue(whole))
        return false;
    // An integer keeps its low 32 bits, as the board's fields are read; a number is taken
    // only when it fits.
    if (!element->IsInteger() && (whole < std::numeric_limits<int32_t>::min() ||
                                  whole > std::numeric_limits<int32_t>::max()))
        return false;
    value = static_cast<int>(static_cast<int32_t>(whole));
    return true;
}

bool DataStoreImplementation::RetrieveCharData(eFieldId field, unsigned short senderPair, char& value, int maxAgeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DataElement* element = FindExact(field, senderPair, maxAgeMs);
    int64_t whole = 0;
    // A character is a whole number of one byte, signed or not.
    if (element == nullptr || !element->WholeValue(whole) || whole < -128 || whole > 255)
        return false;
    value = static_cast<char>(whole & 0xFF);
    return true;
}

bool DataStoreImplementation::RetrieveMetaData(eFieldId field, unsigned short senderPair1,
                                               unsigned short senderPair2, std::string& text, int maxAgeMs)
{
    if (RetrieveMetaData(field, senderPair1, text, maxAgeMs))
        return true;
    return RetrieveMetaData(field, senderPair2, text, maxAgeMs);
}

bool DataStoreImplementation::RetrieveMetaData(eFieldId field, unsigned short senderPair, std::string& text,
                                               int maxAgeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DataElement* element = FindExact(field, senderPair, maxAgeMs);
    if (element == nullptr || !element->IsText())
        return false;
    text = element->m_text;
    return true;
}

bool DataStoreImplementation::IsReloadName(const std::string& hint)
{
    // The reload map holds every name but these two, which have no notice of their own.
    return FieldLookup::GetConfigIdFromString(hint) != eConfigNone || string_compare(hint, Key::cDBReloadIPAddress) ||
           string_compare(hint, Key::cDBReloadSlotDefs);
}

DataStoreImplementation::ReloadHintResult DataStoreImplementation::SetReloadHint(const std::string& hint)
{
    const bool reloadName = IsReloadName(hint);
    if (hint.empty() || (!reloadName && !m_config->HasSection(hint)))
    {
        EventLogger::ErrorRateLimit(cReloadRefusedLogId, "Reload request %s refused: no such reload or section",
                                    EscapeForLog(hint).c_str());
        return ReloadHintResult::eUnknown;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t sections = 0;
        for (const PendingReload& pending : m_reloadHints)
        {
            if (string_compare(pending.hint, hint))
                return ReloadHintResult::eWaiting;
            if (pending.section)
                ++sections;
        }
        if (reloadName || sections < cMaxPendingSectionHints)
        {
            m_reloadHints.push_back(PendingReload{hint, !reloadName});
            return ReloadHintResult::eQueued;
        }
    }
    EventLogger::ErrorRateLimit(cReloadDroppedLogId, "Reload request %s dropped: too many reloads waiting",
                                EscapeForLog(hint).c_str());
    return ReloadHintResult::eTooMany;
}

bool DataStoreImplementation::NeedReload(std::string& hint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reloadHints.empty())
        return false;
    hint = std::move(m_reloadHints.front().hint);
    m_reloadHints.pop_front();
    return true;
}

void DataStoreImplementation::GetUpdateMap(std::map<unsigned short, long>& boards)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    boards = m_boardMap;
}

void DataStoreImplementation::GetDataMap(std::map<eFieldId, StoredDataItem>& fields)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fields.clear();
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    const int64_t steadyNow = TimeUtility::CoarseSteadyMilliseconds();
    for (const auto& field : m_fieldMap)
    {
        StoredDataItem& shares = fields[field.first];
        for (const auto& value : field.second)
        {
            // A value written before the clock was set back (and not stamped ahead of it)
            // is handed out stamped as long ago as the steady clock says it was written, so
            // that its copy ages as the store's retrievals take it.
            const int64_t stamp = value.second->element.m_timestamp;
            const int64_t placed =
                TimeUtility::KeptValueStamp(stamp, value.second->writtenSteadyMs, now, steadyNow);
            if (value.second->element.m_ages && placed != stamp)
            {
                auto copy = std::make_shared<DataElement>(value.second->element);
                copy->m_timestamp = placed;
                shares.emplace_hint(shares.end(), value.first, std::move(copy));
                continue;
            }
            shares.emplace_hint(shares.end(), value.first, Share(field.first, value.first));
        }
    }
}

void DataStoreImplementation::StoreData(std::shared_ptr<DataElement> element)
{
    if (!element || element->m_fieldId <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (SlotIndex::Entry* entry = Slot(element->m_fieldId, cProcessorPair))
        Put(*entry, *element, TimeUtility::CoarseSteadyMilliseconds());
}

void DataStoreImplementation::StoreData(const DataElement& element)
{
    if (element.m_fieldId <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (SlotIndex::Entry* entry = Slot(element.m_fieldId, cProcessorPair))
        Put(*entry, element, TimeUtility::CoarseSteadyMilliseconds());
}

void DataStoreImplementation::Put(SlotIndex::Entry& entry, const DataElement& value, int64_t steadyNow)
{
    entry.value->writtenSteadyMs = steadyNow;
    if (entry.shared)
        Unshare(entry);
    // Most values have no text, and then the stored value is only written: a burst of
    // values does not wait for their lines to be read.
    DataElement& stored = entry.value->element;
    static_cast<DataElementFields&>(stored) = value;
    if (entry.text || !value.m_text.empty())
    {
        stored.m_text = value.m_text;
        entry.text = !stored.m_text.empty();
    }
}

std::shared_ptr<DataElement> DataStoreImplementation::Share(eFieldId field, unsigned short pair)
{
    SlotIndex::Entry* entry = m_slots.Find(field, pair);
    std::shared_ptr<DataElement>& share = m_shares[entry->value];
    if (!entry->shared)
    {
        share = std::make_shared<DataElement>(entry->value->element);
        entry->shared = true;
    }
    return share;
}

void DataStoreImplementation::Unshare(SlotIndex::Entry& entry)
{
    m_shares.erase(entry.value);
    entry.shared = false;
}

std::map<unsigned short, int64_t> DataStoreImplementation::Timestamps(eFieldId field) const
{
    std::map<unsigned short, int64_t> stamps;
    auto values = m_fieldMap.find(field);
    if (values != m_fieldMap.end())
        for (const auto& value : values->second)
            stamps.emplace_hint(stamps.end(), value.first, value.second->element.m_timestamp);
    return stamps;
}

SlotIndex::Entry* DataStoreImplementation::Slot(eFieldId field, unsigned short pair)
{
    // Every value is in the index; one of an unknown field is never made.
    if (SlotIndex::Entry* held = m_slots.Find(field, pair))
        return held;
    if (!FieldLookup::IsKnownField(field))
    {
        DropUnknownField(field, pair);
        return nullptr;
    }
    auto entry = m_fieldMap.find(field);
    const size_t pairs = entry != m_fieldMap.end() ? entry->second.size() : 0;
    const bool fieldFull = pairs >= cMaxPairsPerField;
    if (fieldFull || m_slots.Size() >= cMaxStoredValues)
    {
        if (SlotIndex::Entry* taken = TakeSilentValue(field, pair, fieldFull))
            return taken;
        EventLogger::ErrorRateLimit(cStoreFullErrorId, "Data store full: value of field 0x%04x from 0x%04x dropped",
                                    static_cast<unsigned>(field), static_cast<unsigned>(pair));
        return nullptr;
    }
    SlotIndex::Entry& added = m_slots.Add(field, pair);
    m_fieldMap[field].emplace(pair, added.value);
    return &added;
}

SlotIndex::Entry* DataStoreImplementation::TakeSilentValue(eFieldId field, unsigned short pair, bool fieldFull)
{
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    const int64_t steadyNow = TimeUtility::CoarseSteadyMilliseconds();
    // A value stamped ahead of the clock was last written before the clock was set back: of
    // unknown age, it is taken as silent; so is one the steady clock says is silent.
    auto silent = [now, steadyNow](const StoredValue* value) {
        return !TimeUtility::IsKeptValueCurrent(value->element.m_timestamp, value->writtenSteadyMs, now, steadyNow,
                                                cSilentValueMs - 1);
    };
    std::pair<eFieldId, unsigned short> victim{eFieldNotConfigured, 0};
    if (fieldFull)
    {
        // The field's own value silent longest.
        const StoredValue* oldest = nullptr;
        for (const auto& value : m_fieldMap[field])
            if (silent(value.second) &&
                (oldest == nullptr || value.second->element.m_timestamp < oldest->element.m_timestamp))
            {
                oldest = value.second;
                victim = {field, value.first};
            }
        if (oldest == nullptr)
            return nullptr;
    }
    else
    {
        // A clock set back makes the next look due at once.
        if (m_silentValues.empty() && (now >= m_nextSilentLook || now < m_nextSilentLook - 1000))
        {
            m_nextSilentLook = now + 1000;
            std::vector<std::pair<int64_t, std::pair<eFieldId, unsigned short>>> found;
            for (const auto& values : m_fieldMap)
                for (const auto& value : values.second)
                    if (silent(value.second))
                        found.push_back({value.second->element.m_timestamp, {values.first, value.first}});
            std::sort(found.begin(), found.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& value : found)
                m_silentValues.push_back(value.second);
        }
        // A value written again since the look is no longer silent.
        while (victim.first == eFieldNotConfigured && !m_silentValues.empty())
        {
            const auto candidate = m_silentValues.back();
            m_silentValues.pop_back();
            const SlotIndex::Entry* held = m_slots.Find(candidate.first, candidate.second);
            if (held != nullptr && silent(held->value))
                victim = candidate;
        }
        if (victim.first == eFieldNotConfigured)
            return nullptr;
    }
    SlotIndex::Entry* old = m_slots.Find(victim.first, victim.second);
    if (old->shared)
        Unshare(*old);
    StoredValue* value = old->value;
    value->element = DataElement();
    auto from = m_fieldMap.find(victim.first);
    from->second.erase(victim.second);
    if (from->second.empty())
        m_fieldMap.erase(from);
    SlotIndex::Entry& moved = m_slots.Move(victim.first, victim.second, field, pair);
    m_fieldMap[field].emplace(pair, value);
    return &moved;
}

size_t DataStoreImplementation::StoredValueCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots.Size();
}

void DataStoreImplementation::ClearNMEAData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto field = m_fieldMap.lower_bound(eFieldNmeaFirst);
         field != m_fieldMap.end() && field->first <= eFieldNmeaLast; ++field)
    {
        for (auto& value : field->second)
        {
            // A reader keeps the copy it was handed, text and all.
            if (value.second->element.m_text.empty())
                continue;
            SlotIndex::Entry* entry = m_slots.Find(field->first, value.first);
            if (entry->shared)
                Unshare(*entry);
            value.second->element.m_text.clear();
            entry->text = false;
        }
    }
}

void DataStoreImplementation::QueueUpdate(const std::string& section, const std::string& key, const std::string& value)
{
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(section, key, value);
}

void DataStoreImplementation::SetSerialNumberLookup(SerialNumberLookup lookup)
{
    m_serialNumbers = std::move(lookup);
}

void DataStoreImplementation::UpdateDisplays()
{
    std::map<unsigned short, long> displays;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        displays.swap(m_displayMap);
    }
    for (const auto& display : displays)
    {
        std::string serialNumber;
        if (!m_serialNumbers || !m_serialNumbers(static_cast<eSenderId>(SenderOf(display.first)),
                                                 static_cast<eSenderInstance>(InstanceOf(display.first)), serialNumber))
            continue;
        std::vector<std::string> items;
        if (!m_config->GetStringList(Section::cDisplay, serialNumber, items, ',') || items.size() < 3)
            continue;
        const long now = static_cast<long>(TimeUtility::CurrentTimestampMilliseconds());
        // The last-seen time is the whole third field in decimal; any other text is no time
        // and is written over, as a time long past is.
        long long lastSeen = 0;
        if (read_whole_number(items[2], 0, cLargestExactWholeNumber, lastSeen) &&
            TimeUtility::IsStampCurrent(lastSeen, now, cDisplayRefreshMs))
            continue;
        // Only the last-seen time changes: the fields after it (the sender) stay.
        items[2] = std::to_string(now);
        std::string value = items[0];
        for (size_t i = 1; i < items.size(); ++i)
            value += "," + items[i];
        m_config->InsertValue(Section::cDisplay, serialNumber, value);
        QueueUpdate(Section::cDisplay, serialNumber, value);
    }
}

void DataStoreImplementation::UpdateBoards()
{
    std::map<unsigned short, long> boards;
    std::map<unsigned short, int64_t> versions;
    std::map<unsigned short, int64_t> loaders;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        boards = m_boardMap;
        versions = Timestamps(eFieldSoftwareVersion);
        loaders = Timestamps(eFieldLoaderVersion);
    }
    auto fresh = [](const std::map<unsigned short, int64_t>& reports, unsigned short pair, long now) {
        auto report = reports.find(pair);
        return report != reports.end() && TimeUtility::IsStampCurrent(report->second, now, cFreshReportMs);
    };
    for (const auto& board : boards)
    {
        const long now = static_cast<long>(TimeUtility::CurrentTimestampMilliseconds());
        const auto sender = static_cast<eSenderId>(SenderOf(board.first));
        if (sender == eSenderDCell)
        {
            // A DCell answers through the main interface board.
            auto interfaceBoard = boards.find(cMainInterfaceBoardPair);
            if (interfaceBoard != boards.end() &&
                TimeUtility::IsStampCurrent(interfaceBoard->second, now, cFreshReportMs))
                QueueUpdate(Section::cBoards, FieldLookup::GetStringForSenderId(sender) + ":0",
                            std::to_string(interfaceBoard->second));
            continue;
        }
        const std::string key =
            FieldLookup::GetStringForSenderId(sender) + ":" + std::to_string(InstanceOf(board.first));
        if (fresh(versions, board.first, now))
        {
            QueueUpdate(Section::cBoards, key, std::to_string(board.second));
            if (m_messageQueue != nullptr)
            {
                DataItem loaded(board.first, eConfigNone, nullptr);
                loaded.AddMetaDataElement(eFieldFirmwareLoadStatus, cLoadedOk, false);
                m_messageQueue->PublishData(std::move(loaded));
            }
        }
        else if (fresh(loaders, board.first, now))
        {
            QueueUpdate(Section::cBoards, key, std::to_string(board.second));
        }
    }
}

void DataStoreImplementation::UpdateDatabase(bool force)
{
    try
    {
        UpdateDisplays();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (static_cast<int32_t>(m_boardMap.size()) == m_reportedBoardCount && !force)
                return;
        }
        UpdateBoards();

        std::map<unsigned short, long> boards;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            boards = m_boardMap;
        }
        std::map<int, std::string> channels;
        for (const auto& board : boards)
            AddChannels(board.first, channels);

        std::string list;
        for (const auto& channel : channels)
        {
            QueueUpdate(Section::cNMEA + std::to_string(channel.first), Key::cName, channel.second);
            list += std::to_string(channel.first) + ";";
        }
        // With no channel yet the count stays, so the next run looks again.
        if (!list.empty())
        {
            list.pop_back();
            QueueUpdate(Section::cNMEA, Key::cChannels, list);
            m_reportedBoardCount = static_cast<int32_t>(boards.size());
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception thrown updating database %s", e.what());
    }
}
