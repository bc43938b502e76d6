/*
 * Answers displays that ask for channel names, menus and page definitions, and stores the
 * definitions they send in. LoadConfig builds the menu and channel tables from the configuration
 * and swaps them in under m_tableMutex; requests copy them under the same mutex and send from the
 * copy. Definitions have no table: they are read from the configuration whenever they are sent. A
 * change to a channel or menu is written to the configuration first, then LoadConfig runs, then
 * the displays are told, since each step reads what the one before it left. Update starts the same
 * reloads and sends for changes announced on the message queue.
 */
#include "displays/MFDHandler.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "model/ChannelNames.h"
#include "system/NetworkUtils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <exception>

namespace
{
constexpr int cNotANumberLogId = 0x5513;
constexpr int cDefinitionRefusedLogId = 0x5514;
constexpr int cDefinitionTooLongLogId = 0x5515;
constexpr int cDefinitionsFullLogId = 0x5516;
constexpr int cMenuChannelNotANumberLogId = 0x5517;
constexpr int cChannelNotANumberLogId = 0x5518;
constexpr int cDefinitionNotSentLogId = 0x5519;

constexpr size_t cMaxGroupText = 248;    // a channel or menu text closes before it passes this
constexpr size_t cMaxGroupEntries = 8;   // ... or at this count
constexpr size_t cMax8461GroupText = 192; // an 8461 channel text closes once past this
constexpr size_t cMaxNameChangeText = 47;
constexpr size_t cShortNameFallback = 24;
// Definitions longer than this cannot be sent back whole: only this much is read.
constexpr size_t cMaxDefinitionRead = 4096;

// The text as a 256-byte buffer holds it.
std::string Cut(std::string text, size_t length = MFDHandler::cMaxText)
{
    if (text.size() > length)
        text.resize(length);
    return text;
}

// A menu id or channel: the whole text (blanks around it aside) as one decimal int. False
// for anything else ("10x", "0x0A", "+10", a value outside int).
bool ReadWholeInt(const std::string& text, int& value)
{
    // The range passed here is that of int, so the cast below loses nothing. On failure value
    // keeps what it held.
    long long number = 0;
    if (!read_whole_number(text, INT_MIN, INT_MAX, number))
        return false;
    value = static_cast<int>(number);
    return true;
}

// A key of a definition section: printable, and nothing that would break the
// configuration file's lines.
bool IsValidDefinitionKey(const std::string& key)
{
    if (key.empty())
        return false;
    // Taken as unsigned char because isprint is undefined for negative values, which a plain char
    // gives for bytes above 127 where it is signed.
    for (unsigned char c : key)
        if (!std::isprint(c) || c == '=' || c == '[' || c == ']')
            return false;
    return true;
}

// Looser than the rule for keys: '=' and brackets may stand in a value, and only a line break,
// which would start a new line in the file, is refused.
bool IsValidDefinitionValue(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}
} // namespace

MFDHandler::MFDHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                       MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler, DisplayTable& displays)
    : IDataItemObserver(messageQueue), m_channelNames(channelNames), m_configManager(config),
      m_databaseAccess(database), m_requestHandler(requestHandler), m_registration(displays)
{
    // The tables are filled before subscribing, so the first update to arrive finds them loaded.
    // Without a message queue the handler still answers requests but hears of no configuration
    // changes.
    LoadConfig();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

MFDHandler::~MFDHandler()
{
    // Called here rather than left to the base class: once this body has ended the tables and the
    // mutex that Update uses are destroyed.
    LeaveBus();
}

void MFDHandler::Reply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField)
{
    if (m_requestHandler)
        m_requestHandler->SendReply(sender, instance, text, bitField, eMessageService);
}

// Acts on configuration notices only. The slot and serial number are collected from the elements
// first, in whatever order they come. An item without them leaves slot 0 and an empty serial, and
// both functions that take the serial send nothing when it is empty.
void MFDHandler::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    int slot = 0;
    std::string serial;
    for (const DataElement& element : item.m_elements)
    {
        if (element.m_fieldId == eFieldDisplaySlot)
            slot = static_cast<int>(element.IsInteger() ? element.m_raw : static_cast<int64_t>(element.m_value));
        else if (element.m_fieldId == eFieldDisplaySerialNumber)
            serial = element.m_text;
    }
    // The first two cases reload before sending, because the request methods answer from the
    // tables. The slot cases need no reload: definitions are read from the configuration as they
    // are sent, and a slot change uses only the item's own values.
    switch (item.m_configId)
    {
    case eConfigMenuDefs:
        LoadConfig();
        ProcessMFDMenuRequest(eSenderOZP2MFD, eInstanceAll);
        break;
    case eConfigChannelDefs:
        LoadConfig();
        Process8461ChannelRequest(eSenderOZP2_8461, eInstanceAll);
        ProcessMFDChannelRequest(eSenderOZP2MFD, eInstanceAll);
        break;
    case eConfigSlotDefs:
        SendDeviceDefinitions(serial, Section::c8461SlotDef);
        break;
    case eConfigSetSlot:
        SendChange8461Slot(slot, serial);
        break;
    default:
        break;
    }
}

// Builds both tables in local variables and swaps them in at the end, so that a request on another
// thread sees either the old tables or the new ones and never a half-filled mix. Entries that do
// not parse are skipped one by one; the rest still load.
void MFDHandler::LoadConfig()
{
    std::vector<std::string> menuItems;
    std::map<int, MenuName> menus;
    std::map<int, ChannelName> channels;
    EventLogger::LogEvent("Loading MFD Names and Channel Data");

    menuItems = string_split(m_configManager.GetStringValue(Section::cMFDMenuItems, Key::cMenuItems), ',');
    for (const std::string& element : menuItems)
    {
        // Each listed id names another key of the same section, whose value is the menu's name
        // followed by its channels: "Wind,10,11" gives the name Wind and channels 10 and 11. An id
        // with no value is passed over silently, before the number check could log it.
        const std::string value = m_configManager.GetStringValue(Section::cMFDMenuItems, element);
        if (value.empty())
            continue;
        const std::vector<std::string> parts = string_split(value, ',');
        if (parts.size() < 2)
            continue;
        int id = 0;
        if (!ReadWholeInt(element, id))
        {
            EventLogger::ErrorRateLimit(cNotANumberLogId, "MFD menu id %s is not a number: skipped",
                                        element.c_str());
            continue;
        }
        MenuName& menu = menus[id];
        menu.name = parts[0];
        for (size_t i = 1; i < parts.size(); ++i)
        {
            if (parts[i].empty())
                continue;
            int channel = 0;
            if (ReadWholeInt(parts[i], channel))
                menu.channels.push_back(channel);
            else
                EventLogger::ErrorRateLimit(cMenuChannelNotANumberLogId,
                                            "MFD menu %d channel %s is not a number: skipped", id, parts[i].c_str());
        }
    }

    // The configuration's keys say which channels exist, while their names come from ChannelNames,
    // which is reloaded first so that the names match the configuration as it is now. Without a
    // ChannelNames object the channel table ends up empty.
    if (m_channelNames)
    {
        m_channelNames->LoadLookupTable();
        for (const std::string& key : m_configManager.GetKeys(Section::cMFDChannelNames))
        {
            // The section also holds this list entry, which is not a channel number and would
            // otherwise be logged as a bad one at each load.
            if (key.empty() || string_compare(key, Key::cChannelList))
                continue;
            int channel = 0;
            if (!ReadWholeInt(key, channel))
            {
                EventLogger::ErrorRateLimit(cChannelNotANumberLogId, "MFD channel %s is not a number: skipped",
                                            key.c_str());
                continue;
            }
            channels[channel] = {m_channelNames->GetLongNameForChannel(channel),
                                 m_channelNames->GetShortNameForChannel(channel)};
        }
    }

    // Held for the swaps only, not while the configuration is read. The lock is declared after the
    // local tables and so is released before they are destroyed, which leaves freeing the old
    // contents outside it.
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_menuItems.swap(menuItems);
    m_menus.swap(menus);
    m_channels.swap(channels);
}

void MFDHandler::HandleDisplayUpdate(eSenderId sender, eSenderInstance instance, const unsigned char* text,
                                     int length)
{
    // Three bytes are the least that hold the opening character and the two command letters read
    // below. "{RE~..." gives "RE"; other commands are dropped without a reply.
    if (text == nullptr || length < 3)
        return;
    const std::string command(reinterpret_cast<const char*>(text) + 1, 2);
    if (command == "RE")
        HandleRegisterDevice(sender, instance, text, length);
    else if (command == "PS")
        HandleSlotDefinitions(instance, text, length);
    else if (command == "PD")
        HandlePageDefinitions(instance, text, length);
}

void MFDHandler::HandleRegisterDevice(eSenderId sender, eSenderInstance instance, const unsigned char* text,
                                      int length)
{
    // The braces and at most 255 characters between them.
    const std::string body = DisplayRegistration::Unbrace(DisplayRegistration::TakeText(text, length, cMaxText + 2));
    std::string serial;
    // The table key keeps the serial number's case as received. Only a completed registration is
    // answered; an ignored or refused one gets no reply.
    if (m_registration.Register(sender, instance, body, false, serial) == DisplayRegistration::Result::Registered)
        Reply(sender, instance, "{RE}", eBitFieldRegistration);
}

// Returns a copy so that the lock is not held while texts are built and sent, and a reload
// meanwhile cannot disturb the caller's loop.
std::map<int, MFDHandler::ChannelName> MFDHandler::Channels()
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_channels;
}

// Announces the number of channels, then sends long names in ascending channel order, several
// entries to a text. The count and the entries come from one copy, so they agree even if the
// tables are reloaded in between.
void MFDHandler::ProcessMFDChannelRequest(eSenderId sender, eSenderInstance instance)
{
    if (!m_requestHandler)
        return;
    try
    {
        const std::map<int, ChannelName> channels = Channels();
        Reply(sender, instance, "{CI~" + std::to_string(channels.size()) + "}", eBitFieldChannelNames);
        std::string pending;
        size_t counter = 0;
        for (const auto& channel : channels)
        {
            const std::string entry =
                Cut("{CU~" + std::to_string(channel.first) + "," + channel.second.longName + "}");
            ++counter;
            // Tested before the entry is added, so the entry that does not fit opens the next
            // text. The counter restarts at 0 although that entry is already in it: with short
            // names the eighth entry closes the first text at seven entries, and the sixteenth
            // closes the second at eight.
            if (pending.size() + entry.size() > cMaxGroupText || counter == cMaxGroupEntries)
            {
                m_requestHandler->AddReply(sender, instance, pending, eBitFieldChannelNames, false);
                pending.clear();
                counter = 0;
            }
            pending += entry;
        }
        // Sends what the loop left over. With no channels this is the only text added, and it is
        // empty.
        m_requestHandler->AddReply(sender, instance, pending, eBitFieldChannelNames, true);
    }
    catch (const std::exception&)
    {
        EventLogger::ErrorRateLimit(cChannelRequestFailedLogId, "Exception Caught processing MFD Channel Data");
    }
}

// Differs from the request above in two ways: it prefers the short name, using the long one where
// there is none, and it closes a text after the entry that passes the limit rather than before it.
void MFDHandler::Process8461ChannelRequest(eSenderId sender, eSenderInstance instance)
{
    if (!m_requestHandler)
        return;
    try
    {
        const std::map<int, ChannelName> channels = Channels();
        Reply(sender, instance, "{CI~" + std::to_string(channels.size()) + "}", eBitFieldChannelNames);
        std::string pending;
        size_t sum = 0;
        for (const auto& channel : channels)
        {
            const std::string& name =
                channel.second.shortName.empty() ? channel.second.longName : channel.second.shortName;
            const std::string full = "{CU~" + std::to_string(channel.first) + "," + name + "}";
            sum += full.size();
            pending += Cut(full);
            // With entries of 20 characters, nine make 180 and the text stays open; the tenth
            // makes 200, goes in as well and closes it.
            if (sum > cMax8461GroupText)
            {
                m_requestHandler->AddReply(sender, instance, pending, eBitFieldChannelNames, false);
                pending.clear();
                sum = 0;
            }
        }
        m_requestHandler->AddReply(sender, instance, pending, eBitFieldChannelNames, true);
    }
    catch (const std::exception&)
    {
        EventLogger::ErrorRateLimit(cChannelRequestFailedLogId, "Exception Caught processing MFD Channel Data");
    }
}

void MFDHandler::UpdateChannelName(int channel, const std::string& name, const std::string& shortName)
{
    const std::string number = std::to_string(channel);
    const std::string longText = Cut("{CU~" + number + "," + name + "}", cMaxNameChangeText);
    Reply(eSenderOZP2MFD, eInstanceAll, longText, eBitFieldChannelNames);
    Reply(eSenderVXR, eInstanceAll, longText, eBitFieldChannelNames);
    // The fallback always fits: "{CU~", a channel number of at most 11 characters, a comma, 24
    // characters of the name and "}" make 41, below the limit of 47.
    const std::string shortText =
        Cut("{CU~" + number + "," + (shortName.empty() ? name.substr(0, cShortNameFallback) : shortName) + "}",
            cMaxNameChangeText);
    Reply(eSenderOZP2_8461, eInstanceAll, shortText, eBitFieldChannelNames);
}

void MFDHandler::AddOrUpdateChannel(int channel, eFieldId field, const std::string& name,
                                    const std::string& shortName)
{
    const std::string key = std::to_string(channel);
    const bool isNew = !m_configManager.HasKey(Section::cMFDChannelNames, key);
    char fieldText[16];
    // The value starts with the field number in at least four hex digits: field 18, name "Wind"
    // and short name "W" are stored as "0x0012,Wind,W". Eight digits, the most a 32-bit number
    // needs, still fit the buffer.
    std::snprintf(fieldText, sizeof(fieldText), "0x%04x", static_cast<unsigned>(field));
    std::string value = std::string(fieldText) + "," + name;
    if (!shortName.empty())
        value += "," + shortName;
    // An unchanged channel ends here, which spares the database write, the reload and a name
    // message to every display.
    if (!isNew && m_configManager.GetStringValue(Section::cMFDChannelNames, key) == value)
        return;
    m_configManager.InsertValue(Section::cMFDChannelNames, key, value);
    if (m_databaseAccess)
        m_databaseAccess->QueueDatabaseUpdate(Section::cMFDChannelNames, key, value);
    LoadConfig();
    UpdateChannelName(channel, name, shortName);
}

void MFDHandler::DeleteChannel(int channel)
{
    const std::string key = std::to_string(channel);
    if (!m_configManager.HasKey(Section::cMFDChannelNames, key))
        return;
    m_configManager.DeleteKey(Section::cMFDChannelNames, key);
    // The row goes: a row left with an empty value would come back as a channel named
    // "Ch 0x.." at the next start.
    if (m_databaseAccess)
        m_databaseAccess->QueueKeyDelete(Section::cMFDChannelNames, key);
    LoadConfig();
    // Empty names tell the displays that the channel has gone: for channel 12 each kind receives
    // "{CU~12,}".
    UpdateChannelName(channel, std::string(), std::string());
}

void MFDHandler::ProcessMFDMenuRequest(eSenderId sender, eSenderInstance instance)
{
    try
    {
        size_t count = 0;
        std::map<int, MenuName> menus;
        {
            // The count and the menus are copied under one lock, so both are of the same load.
            std::lock_guard<std::mutex> lock(m_tableMutex);
            count = m_menuItems.size();
            menus = m_menus;
        }
        Reply(sender, instance, "{MI~" + std::to_string(count) + "}", eBitFieldMFDMenu);
        std::string pending;
        size_t counter = 0;
        for (const auto& menu : menus)
        {
            std::string entry = Cut("{MU~" + std::to_string(menu.first) + "," + menu.second.name + ",");
            for (int channel : menu.second.channels)
                entry += std::to_string(channel) + ",";
            // Every path leaves a trailing comma, which the brace replaces: "{MU~3,Wind,10,11,"
            // becomes "{MU~3,Wind,10,11}", and a menu without channels becomes "{MU~3,Wind}".
            entry.pop_back();
            entry += "}";
            ++counter;
            if (pending.size() + entry.size() > cMaxGroupText || counter == cMaxGroupEntries)
            {
                Reply(sender, instance, pending, eBitFieldMFDMenu);
                pending.clear();
                counter = 0;
            }
            pending += entry;
        }
        Reply(sender, instance, pending, eBitFieldMFDMenu);
    }
    catch (const std::exception&)
    {
        EventLogger::ErrorRateLimit(cMenuRequestFailedLogId, "Exception Caught processing MFD Menu Data");
    }
}

void MFDHandler::AddOrUpdateMenu(eMFDMenu id, const std::string& name, const std::list<int>& channels)
{
    const std::string idText = std::to_string(static_cast<int>(id));
    std::string list = m_configManager.GetStringValue(Section::cMFDMenuItems, Key::cMenuItems);
    bool changed = false;
    // The list is split and compared id by id, because a plain text search for 1 would also find
    // it inside 10 or 12.
    const std::vector<std::string> listed = string_split(list, ',');
    if (std::find(listed.begin(), listed.end(), idText) == listed.end())
    {
        list += "," + idText;
        // Inserted rather than set: a new menu must be listed even when the section
        // does not exist yet.
        m_configManager.InsertValue(Section::cMFDMenuItems, Key::cMenuItems, list);
        if (m_databaseAccess)
            m_databaseAccess->QueueDatabaseUpdate(Section::cMFDMenuItems, Key::cMenuItems, list);
        changed = true;
    }
    std::string value = name;
    for (int channel : channels)
        value += "," + std::to_string(channel);
    const std::string stored = m_configManager.GetStringValue(Section::cMFDMenuItems, idText);
    const std::vector<std::string> storedParts = string_split(stored, ',');
    for (int channel : channels)
        if (std::find(storedParts.begin(), storedParts.end(), std::to_string(channel)) == storedParts.end())
            changed = true;
    if (value.size() != stored.size())
        changed = true;
    // Written on every call, even when nothing changed; only the reload and the message to the
    // displays depend on the changed flag.
    m_configManager.InsertValue(Section::cMFDMenuItems, idText, value);
    if (m_databaseAccess)
        m_databaseAccess->QueueDatabaseUpdate(Section::cMFDMenuItems, idText, value);
    if (changed)
    {
        LoadConfig();
        ProcessMFDMenuRequest(eSenderOZP2MFD, eInstanceAll);
    }
}

// Takes the id out of the list and leaves the menu's own row in place. That is enough, since
// LoadConfig reads only the menus the list names. An id not listed changes nothing and sends
// nothing.
void MFDHandler::DeleteMenu(eMFDMenu id)
{
    const std::string idText = std::to_string(static_cast<int>(id));
    std::vector<std::string> listed =
        string_split(m_configManager.GetStringValue(Section::cMFDMenuItems, Key::cMenuItems), ',');
    const auto found = std::find(listed.begin(), listed.end(), idText);
    if (found == listed.end())
        return;
    listed.erase(found);
    std::string list;
    for (size_t i = 0; i < listed.size(); ++i)
        list += (i == 0 ? "" : ",") + listed[i];
    m_configManager.SetValue(Section::cMFDMenuItems, Key::cMenuItems, list);
    if (m_databaseAccess)
        m_databaseAccess->QueueDatabaseUpdate(Section::cMFDMenuItems, Key::cMenuItems, list);
    LoadConfig();
    ProcessMFDMenuRequest(eSenderOZP2MFD, eInstanceAll);
}

// Stores one "{KEY~definition}" text under KEY in the given section, replacing an earlier one. The
// checks run before either write, so a refused definition leaves both the database and the
// configuration as they were.
void MFDHandler::StoreDefinition(const std::string& section, const unsigned char* text, int length)
{
    // Reads well past the length that can be stored, so that an overlong definition is seen as
    // such and refused below instead of being cut to fit and stored incomplete.
    const std::vector<std::string> parts =
        string_split(DisplayRegistration::TakeText(text, length, cMaxDefinitionRead), '~');
    if (parts.size() != 2 || parts[0].empty())
        return;
    // Drops the opening brace; parts[0] was found not empty above, so there is a character to
    // drop. The closing brace is removed only if it is there, as the text may have ended without
    // one.
    const std::string key = parts[0].substr(1);
    std::string value = parts[1];
    if (!value.empty() && value.back() == '}')
        value.pop_back();
    if (!IsValidDefinitionKey(key) || !IsValidDefinitionValue(value))
    {
        // Names the section only: the key may be what failed the check, and could hold unprintable
        // characters. The messages further down can show it because it has passed by then.
        EventLogger::ErrorRateLimit(cDefinitionRefusedLogId,
                                    "%s definition refused: key or value holds characters not allowed",
                                    section.c_str());
        return;
    }
    // Sent back as {KEY~definition}: it must fit one text whole.
    if (key.size() + value.size() + 3 > cMaxText)
    {
        EventLogger::ErrorRateLimit(cDefinitionTooLongLogId,
                                    "%s definition %s refused: longer than a display text of %d characters",
                                    section.c_str(), key.c_str(), static_cast<int>(cMaxText));
        return;
    }
    // The bound applies to new keys only, so a full section still takes a new value for a
    // definition it already holds.
    if (!m_configManager.HasKey(section, key) && m_configManager.GetKeys(section).size() >= cMaxDefinitions)
    {
        EventLogger::ErrorRateLimit(cDefinitionsFullLogId, "%s definition %s refused: the section holds %d already",
                                    section.c_str(), key.c_str(), static_cast<int>(cMaxDefinitions));
        return;
    }
    if (m_databaseAccess)
        m_databaseAccess->QueueDatabaseUpdate(section, key, value);
    m_configManager.InsertValue(section, key, value);
}

void MFDHandler::HandlePageDefinitions(eSenderInstance /*instance*/, const unsigned char* text, int length)
{
    StoreDefinition(Section::cMFDPageDef, text, length);
}

void MFDHandler::HandleSlotDefinitions(eSenderInstance /*instance*/, const unsigned char* text, int length)
{
    StoreDefinition(Section::c8461SlotDef, text, length);
}

// Builds the text to send for one definition. The length is checked again here because the
// configuration can hold rows that did not come through StoreDefinition. The text is filled in
// even when the result is false, so callers must test the result before sending.
bool MFDHandler::DefinitionText(const std::string& section, const std::string& key, std::string& text)
{
    text = "{" + string_toupper(key) + "~" + m_configManager.GetStringValue(section, key) + "}";
    if (text.size() <= cMaxText)
        return true;
    EventLogger::ErrorRateLimit(cDefinitionNotSentLogId,
                                "%s definition %s not sent: longer than a display text of %d characters",
                                section.c_str(), key.c_str(), static_cast<int>(cMaxText));
    return false;
}

void MFDHandler::ProcessMFDPageRequest(eSenderId sender, eSenderInstance instance)
{
    try
    {
        std::string address;
        std::string serial;
        // The address is not used further, but a device for which none is found gets no pages. The
        // empty serial must be ruled out too: an empty text is found in every key, and the device
        // would be sent all definitions of the section.
        if (!NetworkUtils::GetBoardIPAddress(m_configManager, address, sender, instance) ||
            !NetworkUtils::GetDeviceSerialNumber(m_configManager, serial, sender, instance) || serial.empty())
            return;
        const std::string wanted = string_tolower(serial);
        for (const std::string& key : m_configManager.GetKeys(Section::cMFDPageDef))
        {
            if (string_tolower(key).find(wanted) == std::string::npos)
                continue;
            std::string text;
            if (DefinitionText(Section::cMFDPageDef, key, text))
                Reply(sender, instance, text, eBitFieldMFDPage);
        }
    }
    catch (const std::exception&)
    {
        EventLogger::ErrorRateLimit(cPageRequestFailedLogId, "Exception Caught processing MFD Page Request");
    }
}

// Works the other way round from the page request: the serial number is given and the device is
// looked up from it. The handler is tested up front because it is called directly here, not
// through Reply.
void MFDHandler::SendDeviceDefinitions(const std::string& serial, const std::string& section)
{
    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    if (serial.empty() || !m_requestHandler || !NetworkUtils::GetDeviceFromSerialNumber(serial, sender, instance))
        return;
    const std::string wanted = string_tolower(serial);
    for (const std::string& key : m_configManager.GetKeys(section))
    {
        if (string_tolower(key).find(wanted) == std::string::npos)
            continue;
        std::string text;
        if (DefinitionText(section, key, text))
            m_requestHandler->AddReply(sender, instance, text, eBitFieldMFDPage, false);
    }
    // Started once, after the loop has added all matching definitions; the loop itself passes
    // false with each of them.
    m_requestHandler->StartAsyncReply();
}

void MFDHandler::SendChange8461Slot(int slot, const std::string& serial)
{
    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    if (serial.empty() || !NetworkUtils::GetDeviceFromSerialNumber(serial, sender, instance))
        return;
    // For serial "ab12" and slot 3 this sends "{SS.AB12~3}". Reply does the test for a missing
    // request handler, so none is needed above.
    Reply(sender, instance, Cut("{SS." + string_toupper(serial) + "~" + std::to_string(slot) + "}"),
          eBitFieldMFDPage);
}
