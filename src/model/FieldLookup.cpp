/*
 * Gives display names, formats and ids for fields and senders, from fixed tables and from names
 * registered at run time. One shared lookup object holds the maps and is created on first use; a
 * process-wide reader/writer lock guards it. Static functions reach it through WithInstance, while
 * the lower-case const methods take the shared lock themselves; both end in the same private
 * helpers, which take no lock and rely on their caller holding it. On top of this the code builds
 * the export channel list, packs and describes sender pairs, and maps configuration hints and
 * section names to reloads.
 */
#include "model/FieldLookup.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "model/ReloadMap.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"
#include "model/BAndGLoadcellStation.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{
const char* const cNotFound = "Not Found";
const char* const cUserDataPrefix = "User Data ";

struct SenderIdText
{
    eSenderId sender;
    const char* name;
};

// The sender-name table, copied into the lookup object up to and including eSenderDummyId.
const SenderIdText senderIdText[] = {
    {eSenderNone, "No Id"},
    {eSenderFastnet, "Fastnet"},
    {eSenderNMEA0183, "NMEA0183"},
    {eSenderZarn, "Zarn"},
    {eSenderOZProcessor, "OZ Processor"},
    {eSenderSpeedBoard, "Speed Board"},
    {eSenderSpeedDepthBoard, "Speed Depth Board"},
    {eSenderHeadingSource, "Heading Source"},
    {eSenderWindBoard, "Wind Board"},
    {eSenderOZP2_8461, "OZP2 8461"},
    {eSenderOZP2MFD, "OZP2 MFD"},
    {eSenderOZP2ANA, "OZP2 ANA"},
    {eSenderTimeStamp, "TimeStamp"},
    {eSenderAnalogueBoard, "Analogue Board"},
    {eSenderKVR2Board, "KVR2 Board"},
    {eSenderKVR3, "KVR3"},
    {eSenderDamping, "Damping"},
    {eSenderMainInterfaceBoard, "Main Interface Board"},
    {eSenderNMEAInterface, "NMEA Interface"},
    {eSenderCanBus, "CanBus"},
    {eSenderExpedition, "Expedition"},
    {eSenderZarn, "Zarn"},
    {eSenderVXR, "VXR"},
    {eSenderOZPilot, "OZPilot"},
    {eSenderDCell, "DCell"},
    {eSenderLoadcell, "Loadcell"},
    {eSenderDummyId, "Dummy Id"},
};

// Joins prefix and number as they are, so the prefix must bring its own separator: "Node " and 5
// give "Node 5".
std::string Numbered(const char* prefix, int number)
{
    return prefix + std::to_string(number);
}
} // namespace

FieldLookup* FieldLookup::m_pInstance = nullptr;
// Atomic because it is set and read without a common lock; while it is null, NMEA fields are named
// "Not Found".
std::atomic<FieldLookup::SentenceCodeFunction> FieldLookup::s_sentenceCode{nullptr};

// May be called before the lookup object exists, since the pointer is static; it takes effect from
// the next name lookup.
void FieldLookup::SetSentenceCodeFunction(SentenceCodeFunction function)
{
    s_sentenceCode = function;
}

// A function-local static is built on first use, so the lock also works when a static initialiser
// elsewhere asks for a name.
std::shared_mutex& FieldLookup::Lock()
{
    // Never destroyed, so that threads still naming fields while the process exits find it.
    static std::shared_mutex* lock = new std::shared_mutex();
    return *lock;
}

// Runs the operation on the lookup object with the lock held. The plain auto return type yields a
// value, never a reference, so results such as names are copied before the lock is released. The
// operation must not call another function here that takes the lock: the mutex is not recursive.
// It may also run under the shared lock, so it must not change the object.
template <typename Operation>
auto FieldLookup::WithInstance(Operation operation)
{
    {
        std::shared_lock<std::shared_mutex> lock(Lock());
        if (m_pInstance != nullptr)
            return operation(*m_pInstance);
    }
    // A shared lock cannot be upgraded, so it was released at the end of the block above. Another
    // thread may create the object in that gap, hence the second null test.
    std::unique_lock<std::shared_mutex> lock(Lock());
    if (m_pInstance == nullptr)
        m_pInstance = new FieldLookup();
    return operation(*m_pInstance);
}

FieldLookup::FieldLookup()
{
    // Rows are stored by id, so a later row with the same id replaces the earlier one. The closing
    // eFieldLastItem row is itself stored before the loop stops.
    for (const FieldIdMetaData& row : fieldMetaData)
    {
        m_fieldMap[row.fieldId] = row;
        if (row.listed)
            m_listedNames[row.fieldId] = row.name;
        if (row.fieldId == eFieldLastItem)
            break;
    }
    for (const SenderIdText& row : senderIdText)
    {
        m_senderMap[row.sender] = row.name;
        if (row.sender == eSenderDummyId)
            break;
    }
}

// The pointer leaves the protection of the lock and stays valid only until DestroyInstance; the
// static functions avoid this by working under the lock.
FieldLookup* FieldLookup::GetInstance()
{
    return WithInstance([](FieldLookup& instance) { return &instance; });
}

// The exclusive lock waits for running lookups to finish. Later static calls build a fresh object
// from the tables; names registered at run time are gone with the old one, so ids handed out
// earlier must not be relied on afterwards.
void FieldLookup::DestroyInstance()
{
    std::unique_lock<std::shared_mutex> lock(Lock());
    delete m_pInstance;
    m_pInstance = nullptr;
}

// ---- fields

std::string FieldLookup::GetStringForField(eFieldId field)
{
    return WithInstance([field](FieldLookup& instance) { return instance.NameOfField(field); });
}

int FieldLookup::GetFormatForField(eFieldId field)
{
    return WithInstance([field](FieldLookup& instance) { return instance.FormatOfField(field); });
}

// Locks for itself, unlike NameOfField, and so must not be called from inside a WithInstance
// operation, where the same thread already holds the lock.
std::string FieldLookup::getStringForField(eFieldId field) const
{
    std::shared_lock<std::shared_mutex> lock(Lock());
    return NameOfField(field);
}

int FieldLookup::getFormatForField(eFieldId field) const
{
    std::shared_lock<std::shared_mutex> lock(Lock());
    return FormatOfField(field);
}

// Picks the source of the name by the id's range: fixed table, registered names, numbered user
// data or NMEA sentence code. Within these ranges a missing name gives "Not Found"; an id outside
// all of them gives an empty string. The caller must hold the lock.
std::string FieldLookup::NameOfField(eFieldId field) const
{
    if (field <= eFieldFixedLast)
    {
        auto it = m_fieldMap.find(field);
        if (it == m_fieldMap.end() || it->second.name[0] == '\0')
            return cNotFound;
        return it->second.name;
    }
    if (field >= eFieldDynamicFirst && field <= eFieldDynamicLast)
    {
        auto it = m_dynamicNames.find(field);
        if (it == m_dynamicNames.end() || it->second.empty())
            return cNotFound;
        return it->second;
    }
    // Numbering starts at zero: eFieldUserDataFirst is "User Data 0" and the id after it "User
    // Data 1".
    if (field >= eFieldUserDataFirst && field <= eFieldUserDataLast)
        return Numbered(cUserDataPrefix, field - eFieldUserDataFirst);
    if (field >= eFieldNmeaFirst && field <= eFieldNmeaLast)
    {
        // Room for three characters and the terminating zero, which the installed function has to
        // write, as the array is returned as a C string.
        char code[4];
        // Loaded once, so that the null test and the call use the same pointer even if another
        // thread replaces it in between.
        SentenceCodeFunction sentenceCode = s_sentenceCode.load();
        if (sentenceCode == nullptr || sentenceCode(field, code) == 0)
            return cNotFound;
        return code;
    }
    return std::string();
}

// Format codes exist for table rows only; ids above the fixed range, and fixed ids without a row,
// give 0.
int FieldLookup::FormatOfField(eFieldId field) const
{
    if (field > eFieldFixedLast)
        return 0;
    auto it = m_fieldMap.find(field);
    return it == m_fieldMap.end() ? 0 : it->second.format;
}

// Searches by value, so the cost grows with the number of registered names. The output field is
// left untouched when nothing matches.
bool FieldLookup::FindDynamicField(const std::string& name, eFieldId& field) const
{
    for (const auto& entry : m_dynamicNames)
    {
        if (string_compare(entry.second, name))
        {
            field = entry.first;
            return true;
        }
    }
    return false;
}

// Returns the id registered for a name, registering it under the next free dynamic id if it is
// new. Fixed table names are not searched, so a fixed field's name passed here gets a dynamic id.
// The first look uses WithInstance, so known names normally need just the shared lock.
eFieldId FieldLookup::GetFieldIdForString(const std::string& name)
{
    eFieldId field = eFieldNotConfigured;
    if (WithInstance([&](FieldLookup& instance) { return instance.FindDynamicField(name, field); }))
        return field;

    bool rangeFull = false;
    {
        std::unique_lock<std::shared_mutex> lock(Lock());
        // The object may have been destroyed since the first look, so its existence is tested
        // again.
        if (m_pInstance == nullptr)
            m_pInstance = new FieldLookup();
        FieldLookup& instance = *m_pInstance;
        // Another thread may have added the name since the shared look.
        if (instance.FindDynamicField(name, field))
            return field;
        // The counter holds the next id to give out, so eFieldDynamicLast itself is still used;
        // the range is full once the counter has passed it.
        if (instance.m_nextDynamicId > eFieldDynamicLast)
        {
            rangeFull = true;
        }
        else
        {
            field = static_cast<eFieldId>(instance.m_nextDynamicId++);
            instance.m_dynamicNames[field] = name;
        }
    }
    // Logged after the exclusive lock is released, so other lookups do not wait for it, and
    // rate-limited because each further new name fails the same way.
    if (rangeFull)
    {
        std::string message =
            EventLogger::FormatLogString("FieldLookup: no dynamic field id left for %s", name.c_str());
        EventLogger::ErrorRateLimit(cDynamicRangeFullErrorId, message.c_str());
        return eFieldNotConfigured;
    }
    return field;
}

std::map<eFieldId, std::string> FieldLookup::GetListedFieldNames()
{
    return WithInstance([](FieldLookup& instance) { return instance.m_listedNames; });
}

// ---- export channel list

namespace
{
// The search runs from key to text: true when one of the keys occurs inside the text, so a board
// key can be shorter than the field name it matches. An empty key list gives false.
bool AnyKeyFoundIn(const std::list<std::string>& keys, const std::string& text)
{
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return string_find(text, key); });
}

// The KVR2 board of a loadcell (0x1650 + n) or linear (0x1660 + n) channel; 0 otherwise.
int KVR2BoardNumber(eFieldId field)
{
    // Both ranges give the same number for the same board: 0x1653 and 0x1663 are both board 3.
    // Board 0 cannot be told from an id outside the ranges by the result alone.
    if (field >= 0x1650 && field <= 0x1659)
        return field - 0x1650;
    if (field >= 0x1660 && field <= 0x1669)
        return field - 0x1660;
    return 0;
}
} // namespace

// Builds one comma-separated text of id and name pairs from the listed fields, leaves out boards
// that are not configured, appends the user's own names and queues the result. Without a database
// the list is built and dropped.
void FieldLookup::UpdateFieldIdStringsinDatabase(ConfigManager& config, DatabaseAccess* database)
{
    try
    {
        const std::list<std::string> boards = config.GetKeys(Section::cBoards);
        const std::list<std::string> displays = config.GetKeys(Section::cDisplay);

        std::vector<std::pair<std::string, eFieldId>> fields;
        // GetListedFieldNames returns a copy, so the lookup lock is not held while the
        // configuration is read below.
        for (const auto& listed : GetListedFieldNames())
            fields.emplace_back(listed.second, listed.first);
        // Pairs compare by name first and id second, which turns the map's id order into an
        // alphabetical list.
        std::sort(fields.begin(), fields.end());

        // The "not configured" choice is put first by hand, outside the sorting; the loop skips
        // its id so that it does not appear twice.
        std::string list = "0x0000,Not Configured,";
        for (const auto& [name, field] : fields)
        {
            if (field == eFieldNotConfigured)
                continue;
            char id[16];
            std::snprintf(id, sizeof(id), "0x%04x", static_cast<unsigned int>(field));
            std::string entry = std::string(id) + "," + name;

            if (name.find("Analogue Board:") != std::string::npos ||
                name.find("Interface Board:") != std::string::npos)
            {
                if (!AnyKeyFoundIn(boards, name))
                    continue;
                // The field's name doubles as the configuration section of that channel. A
                // disabled or unnamed channel stays in the list under its plain name.
                std::string channelName = config.GetStringValue(name, Key::cName);
                if (config.GetBoolValue(name, Key::cEnabled) && !channelName.empty())
                    entry += " - " + channelName;
            }
            else if (name.find("KVR2") != std::string::npos)
            {
                int board = KVR2BoardNumber(field);
                std::string boardName = "KVR2 Board:" + std::to_string(board);
                if (!AnyKeyFoundIn(boards, boardName))
                    continue;
                std::string givenName = config.GetStringValue(boardName, Key::cName);
                // The text "Board Name" counts as no name given, so such a board falls through to
                // the display search below.
                if (!givenName.empty() && !string_compare(givenName, "Board Name"))
                {
                    entry += " - " + givenName;
                }
                else
                {
                    // Takes the name from the displays whose key contains "OZKVR2" and whose
                    // second value is this board's number. The loop does not stop at a match, so
                    // two displays on one board both add their names.
                    for (const std::string& display : displays)
                    {
                        if (!string_find(display, "OZKVR2"))
                            continue;
                        std::vector<std::string> parts;
                        if (!config.GetStringList(Section::cDisplay, display, parts, ',') || parts.size() < 3)
                            continue;
                        // The board number is the whole second field in decimal; any other
                        // text ends the update with its line.
                        long long number = 0;
                        if (!read_whole_number(parts[1], INT_MIN, INT_MAX, number))
                            throw std::invalid_argument("display " + display + ": board number \"" +
                                                        EscapeForLog(parts[1]) + "\" is not a whole decimal number");
                        if (number == board)
                            entry += " - " + string_toupper(display);
                    }
                }
            }
            list += entry + ",";
        }
        // Removes the trailing comma; the list is never empty here because it starts with the
        // fixed first entry.
        list.pop_back();
        if (database)
            database->QueueDatabaseUpdate(Section::cOZPExport, Key::cChannels, list);
    }
    catch (const std::exception& e)
    {
        // An exception skips the queueing above, so a partly built list is not stored.
        EventLogger::Error("Exception thrown in loading Export Variables %s", e.what());
    }
}

// ---- senders

std::string FieldLookup::GetStringForSenderId(eSenderId sender)
{
    return WithInstance([sender](FieldLookup& instance) { return instance.NameOfSender(sender); });
}

std::string FieldLookup::getStringForSenderId(eSenderId sender) const
{
    std::shared_lock<std::shared_mutex> lock(Lock());
    return NameOfSender(sender);
}

eSenderId FieldLookup::getSenderidForString(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(Lock());
    return SenderOfName(name);
}

std::string FieldLookup::NameOfSender(eSenderId sender) const
{
    auto it = m_senderMap.find(sender);
    if (it == m_senderMap.end() || it->second.empty())
        return cNotFound;
    return it->second;
}

// Gives eSenderNone for an unknown name and for "No Id" alike, so callers cannot tell the two
// apart.
eSenderId FieldLookup::SenderOfName(const std::string& name) const
{
    for (const auto& entry : m_senderMap)
    {
        if (string_compare(entry.second, name))
            return entry.first;
    }
    return eSenderNone;
}

// The high byte of the pair is the sender and the low byte the instance, whose meaning depends on
// the sender: 0x1205 splits into sender 0x12 and instance 5. It reads no lookup tables and needs
// no lock.
std::string FieldLookup::GetInstanceStringForSenderPair(uint16_t senderPair)
{
    const int sender = senderPair >> 8;
    const int instance = senderPair & 0xFF;
    switch (sender)
    {
    case eSenderOZP2ANA:
    case eSenderOZP2_8461:
    case eSenderOZP2MFD:
        return Numbered("Unit ", instance);
    case eSenderFastnet:
        return Numbered("Node ", instance);
    case eSenderNMEA0183:
        if (instance >= eInstanceOZPPort1 && instance <= eInstanceOZPPort3)
            return Numbered("OZP Port ", instance);
        if (instance == eInstanceSpeedBoardInternal)
            return "Speed Board:Internal";
        // The shown number is the distance from the internal board's value, so the value right
        // after it is "Speed Board:1".
        if (instance >= eInstanceSpeedBoard1 && instance <= eInstanceSpeedBoard3)
            return Numbered("Speed Board:", instance - eInstanceSpeedBoardInternal);
        if (instance == eInstanceSpeedDepthBoardInternal)
            return "Speed Depth Board:Internal";
        if (instance >= eInstanceSpeedDepthBoard1 && instance <= eInstanceSpeedDepthBoard3)
            return Numbered("Speed Depth Board:", instance - eInstanceSpeedDepthBoardInternal);
        // With this flag set, bits 2 to 5 hold the interface number and bits 0 and 1 the port: low
        // bits 001110 give "NMEA Interface:3:Port 2". The named ranges above are tested first and
        // so take precedence over the flag.
        if ((instance & eInstanceNMEAInterface) != 0)
            return Numbered("NMEA Interface:", (instance >> 2) & 15) + Numbered(":Port ", instance & 3);
        if (instance == eInstanceNet)
            return "Net";
        return "Internal";
    case eSenderCanBus:
        return Numbered("Address ", instance);
    case eSenderLoadcell:
        // The instance is the station number itself: 13 gives "Mainsheet", 50 to 59 give an empty
        // text and 75 or more "Undefined".
        return BAndGEnumTypeToStr(static_cast<BandG::BAndGLoadcellStation>(instance));
    default:
        if (instance >= eInstanceExternal1 && instance <= eInstanceExternal9)
            return Numbered("External ", instance);
        if (instance >= eInstanceRemote0 && instance <= eInstanceRemote9)
            return Numbered("Remote ", instance - eInstanceRemote0);
        if (instance == eInstanceNet)
            return "Net";
        return "Internal";
    }
}

// Splits text of the form sender:instance:channel. "Analogue Board:2:Channel 3" gives the analogue
// board's sender id in the high byte, 2 in the low byte and channel 3. On false neither output has
// been changed.
bool FieldLookup::ConvertAnalogueBoardToSenderPair(const std::string& channelName, uint16_t& senderPair,
                                                   int& channel)
{
    std::vector<std::string> parts = string_split(channelName, ':');
    if (parts.size() != 3)
        return false;
    eSenderId sender =
        WithInstance([&parts](FieldLookup& instance) { return instance.SenderOfName(parts[0]); });
    if (sender == eSenderNone)
        return false;
    // The instance is the whole second part in decimal, 0 to 255.
    long long instance = 0;
    if (!read_whole_number(parts[1], 0, 0xFF, instance))
    {
        EventLogger::Error("Exception caught converting analogue board string %s",
                           ("instance \"" + EscapeForLog(parts[1]) + "\" is not a whole decimal number from 0 to 255")
                               .c_str());
        return false;
    }
    senderPair = static_cast<uint16_t>((sender << 8) | instance);
    const std::string& channelPart = parts[2];
    // Only the last character is read, as a single digit. If it is not a digit, channel keeps the
    // caller's value and the result is still true, so the caller should set channel beforehand.
    if (!channelPart.empty() && channelPart.back() >= '0' && channelPart.back() <= '9')
        channel = channelPart.back() - '0';
    return true;
}

// ---- reload ids

bool FieldLookup::IsKnownField(eFieldId field)
{
    // Identifiers above the fixed range that have no row in the table.
    static constexpr eFieldId cWithoutRow[] = {
        eFieldStatusTime1s,     eFieldStatusTime10s,       eFieldStatusTime60s,     eFieldUptime,
        eFieldHardwareVersion,  eFieldBoardType,           eFieldInterfaceVersion,  eFieldFirmwareUpdateProgress,
        eFieldFirmwareLoadStatus, eFieldLoaderVersion,     eFieldNmeaLogRows,       eFieldFastnetLogRows,
        eFieldCanBusLogRows,    eFieldExpeditionLogRows,   eFieldCompassSwingStatus, eFieldCompassSwingDegrees,
        eFieldUTTimestampMs,    eFieldUTTimeOfDayMs,       eFieldLCDIPAddress,      eFieldLCDCycleEnd,
        eFieldPingValue,        eFieldSoftwareVersion,     eFieldDisplaySerialNumber, eFieldDisplaySlot,
    };
    // Built once on the first call, one bit per 16-bit id, so that later checks are a single bit
    // test without the lookup lock.
    static const std::bitset<0x10000> known = [] {
        std::bitset<0x10000> ids;
        // The whole span up to the last dynamic id counts as known, including ids without a table
        // row and dynamic ids not yet given out.
        for (int32_t id = eFieldNotConfigured + 1; id <= eFieldDynamicLast; ++id)
            ids.set(static_cast<size_t>(id));
        for (int32_t id = eFieldNmeaFirst; id <= eFieldNmeaLast; ++id)
            ids.set(static_cast<size_t>(id));
        for (int32_t id = eFieldExpeditionFirst; id <= eFieldExpeditionLast; ++id)
            ids.set(static_cast<size_t>(id));
        for (int32_t id = eFieldUserDataFirst; id <= eFieldUserDataLast; ++id)
            ids.set(static_cast<size_t>(id));
        for (const FieldIdMetaData& row : fieldMetaData)
            if (row.fieldId > eFieldNotConfigured && row.fieldId < 0x10000 && row.fieldId != eFieldLastItem)
                ids.set(static_cast<size_t>(row.fieldId));
        for (eFieldId id : cWithoutRow)
            ids.set(static_cast<size_t>(id));
        return ids;
    }();
    // The range tests must come first: a negative id would convert to a huge index, and test
    // throws beyond the last bit.
    return field > eFieldNotConfigured && field < 0x10000 && known.test(static_cast<size_t>(field));
}

// Rows are tried in table order and the first matching hint wins; an unknown hint gives
// eConfigNone.
eConfigId FieldLookup::GetConfigIdFromString(const std::string& hint)
{
    // "ReloadAll" has no row of its own: it is the notice every component takes.
    if (string_compare(hint, Key::cDBReloadAll))
        return eConfigReloadAll;
    for (const _reloadmap& row : reloadMap)
    {
        if (string_compare(row.hint, hint))
            return row.id;
    }
    return eConfigNone;
}

// Tells which reloads a change in a numbered source section calls for; a heading source section
// needs two. Other sections give an empty list.
std::vector<std::string> FieldLookup::GetReloadsOfSection(const std::string& section)
{
    struct SourceSections
    {
        const std::string& prefix;
        std::vector<std::string> reloads;
    };
    static const SourceSections cSourceSections[] = {
        {Source::cHeadingSource, {Key::cDBReloadHeading, Key::cDBReloadCompassCorr}},
        {Source::cSpeedSource, {Key::cDBReloadSpeedLog}},
        {Source::cWindSource, {Key::cDBReloadWindData}},
        {Source::cDepthSource, {Key::cDBReloadDepth}},
        {Source::cGPSSource, {Key::cDBReloadGPS}},
    };
    for (const SourceSections& sources : cSourceSections)
    {
        const size_t length = sources.prefix.size();
        // The section must be the prefix followed by at least one digit and nothing else: the
        // prefix plus "12" matches, the bare prefix or the prefix plus "1a" does not.
        if (section.size() > length && string_compare(section.substr(0, length), sources.prefix) &&
            section.find_first_not_of("0123456789", length) == std::string::npos)
            return sources.reloads;
    }
    return {};
}
