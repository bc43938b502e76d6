// Migrations of older configuration layouts, run once per start after the start-up
// defaults. Each one recognises the old layout and leaves a current one unchanged. What
// they write is worked out from the rows the start read, so it is written as a start-up
// default (WriteDefault, QueueDefaultUpdate): never over a row written since.
#include "config/DatabaseAccessImplementation.h"

#include "config/BackwardCompatibilityUtils.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace
{
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool Contains(const std::string& text, char c)
{
    return text.find(c) != std::string::npos;
}

std::string Join(const std::vector<std::string>& items, char separator)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            text += separator;
        text += items[i];
    }
    return text;
}

// Board sender id and instance of an Expedition user channel, by its field id.
const char* ExpeditionChannelSuffix(int field)
{
    if (field >= 0x1601 && field <= 0x1604)
        return ",0x0E,0x00";
    if (field >= 0x1611 && field <= 0x1615)
        return ",0x0A,0x01";
    if (field >= 0x1621 && field <= 0x1625)
        return ",0x0A,0x02";
    if (field >= 0x1631 && field <= 0x1635)
        return ",0x0A,0x03";
    if (field >= 0x1641 && field <= 0x1645)
        return ",0x0A,0x04";
    static const char* const cKvr2Suffixes[] = {",0x11,0x00", ",0x11,0x01", ",0x11,0x02", ",0x11,0x03",
                                                ",0x11,0x04", ",0x11,0x05", ",0x11,0x06", ",0x11,0x07",
                                                ",0x11,0x08", ",0x11,0x09"};
    if (field >= 0x1650 && field <= 0x1659)
        return cKvr2Suffixes[field - 0x1650];
    if (field >= 0x1660 && field <= 0x1669)
        return cKvr2Suffixes[field - 0x1660];
    return nullptr;
}

const std::string cPrimary = "Primary";
const std::string cDepthSource0 = Source::cDepthSource + "0";
const std::string cNoFastnetOutput = ",,false";
const std::string cKvr2BoardPrefix = "kvr2 board:";
const std::string cDCellKey = "dcell:0";
const std::string cCanBus = "canbus";
const std::string cSensorKey = "sensor";
const std::string cGarminMarkerSection = "Garmin";
const std::string cGarminMarkerKey = "customchannelpatchapplied";
const std::string cHeelOffsetMarkerKey = "offsetpatchapplied";
const std::string cGarminChannelSuffix = ",0x0f00";
} // namespace

void DatabaseAccessImplementation::WriteBoth(const std::string& section, const std::string& key,
                                             const std::string& value, bool useSetValue)
{
    if (useSetValue)
        m_config.SetValue(section, key, value);
    else
        m_config.InsertValue(section, key, value);
    WriteDefault(section, key, value);
}

void DatabaseAccessImplementation::QueueAndSet(const std::string& section, const std::string& key,
                                               const std::string& value)
{
    QueueDefaultUpdate(section, key, value);
    if (m_config.HasSection(section))
        m_config.SetValue(section, key, value);
}

bool DatabaseAccessImplementation::ReplaceBoth(const std::string& section, const KeyValues& written,
                                               const std::vector<std::string>& removed)
{
    const bool replaced = ReplaceKeys(section, written, removed);
    for (const auto& keyValue : written)
    {
        if (!replaced)
            QueueDefaultUpdate(section, keyValue.first, keyValue.second);
        if (m_config.HasSection(section))
            m_config.SetValue(section, keyValue.first, keyValue.second);
    }
    for (const std::string& key : removed)
        m_config.DeleteKey(section, key);
    return replaced;
}

void DatabaseAccessImplementation::ApplyDatabasePatches()
{
    PatchPrimaryDepthSource();
    PatchLoadcellKeys();
    PatchFastnetOutputKeys();
    PatchWindCorrectionTables();
    PatchCanBusTransmitRudder();
    PatchCanBusSourceIdentities();
    PatchFastnetHeelTrim();
    PatchMastMotionSwitches();
    PatchExpeditionUserChannels();
    PatchMultiLinearAnalogue();
    PatchHeelTrimOffsets();
    PatchGarminUserChannels();
}

// The primary depth source moves to [DepthSource0]; [Depth] "Default" names it and
// [FastnetOutput] "DepthSourcePrimary" takes its Fastnet output setting.
void DatabaseAccessImplementation::PatchPrimaryDepthSource()
{
    if (!m_config.GetStringValue(Section::cFastnetOutput, Key::cPrimaryDepth).empty())
        return;
    EventLogger::LogEvent("Found old-style Depth configuration. Updating.");

    const std::string* const settingKeys[] = {&Key::cName, &Key::cSource, &Key::cInstance, &Key::cDatum};
    std::string channel;
    std::string primarySection;
    std::string primarySettings[4];
    bool primaryAlreadyFirst = false;

    for (const std::string& key : m_config.GetKeys(Section::cFastnetOutput))
    {
        if (!Contains(key, "epth"))
            continue;
        std::vector<std::string> items;
        if (!m_config.GetStringList(Section::cFastnetOutput, key, items, ',') || items.empty() ||
            !Contains(items[0], "rimary"))
            continue;
        if (items.size() > 1)
            channel = items[1];
        if (string_compare(key, cDepthSource0))
        {
            WriteBoth(Section::cFastnetOutput, key, cNoFastnetOutput);
            primaryAlreadyFirst = true;
            break;
        }
        primarySection = key;
        for (int i = 0; i < 4; ++i)
            primarySettings[i] = m_config.GetStringValue(primarySection, *settingKeys[i]);
    }

    // Without a primary elsewhere (no entry, or an entry without its source section)
    // there is nothing to swap: empty values must never overwrite [DepthSource0].
    if (!primaryAlreadyFirst && !primarySection.empty() && m_config.HasSection(primarySection))
    {
        std::string firstSettings[4];
        for (int i = 0; i < 4; ++i)
            firstSettings[i] = m_config.GetStringValue(cDepthSource0, *settingKeys[i]);
        std::string firstOutput = m_config.GetStringValue(Section::cFastnetOutput, cDepthSource0);

        for (int i = 0; i < 4; ++i)
            WriteBoth(cDepthSource0, *settingKeys[i], primarySettings[i]);
        for (int i = 0; i < 4; ++i)
            WriteBoth(primarySection, *settingKeys[i], firstSettings[i]);
        WriteBoth(Section::cFastnetOutput, primarySection, firstOutput);
        WriteBoth(Section::cFastnetOutput, cDepthSource0, cNoFastnetOutput);
    }

    WriteBoth(Section::cDepth, Key::cDefault, string_tolower(cDepthSource0));
    WriteBoth(Section::cFastnetOutput, Key::cPrimaryDepth, cPrimary + "," + channel + ",true");
}

// [Loadcell] keys of an amplifier board gain the board identity from [Display].
void DatabaseAccessImplementation::PatchLoadcellKeys()
{
    for (const std::string& key : m_config.GetKeys(Section::cLoadcell))
    {
        if (!Contains(key, "kvr") || Contains(key, ':'))
            continue;
        std::vector<std::string> display;
        if (!m_config.GetStringList(Section::cDisplay, key, display, ',') || display.size() < 2)
            continue;
        std::string value = m_config.GetStringValue(Section::cLoadcell, key);
        if (value.empty())
            continue;
        WriteBoth(Section::cLoadcell, cKvr2BoardPrefix + display[1], value);
        m_config.DeleteKey(Section::cLoadcell, key);
        DeleteSectionAndKey(Section::cLoadcell, key);
    }
}

// [FastnetOutput] keys of amplifier boards gain their identity; a D-cell key gets instance 0.
void DatabaseAccessImplementation::PatchFastnetOutputKeys()
{
    for (const std::string& key : m_config.GetKeys(Section::cFastnetOutput))
    {
        std::string newKey;
        if (Contains(key, "kvr") && !Contains(key, ':'))
        {
            std::vector<std::string> display;
            if (m_config.GetStringList(Section::cDisplay, key, display, ',') && display.size() >= 2)
                newKey = cKvr2BoardPrefix + display[1];
        }
        else if (Contains(key, "dcell") && !Contains(key, ':'))
        {
            newKey = cDCellKey;
        }
        if (newKey.empty())
            continue;
        std::string value = m_config.GetStringValue(Section::cFastnetOutput, key);
        if (value.empty())
            continue;
        WriteBoth(Section::cFastnetOutput, newKey, value);
        m_config.DeleteKey(Section::cFastnetOutput, key);
        DeleteSectionAndKey(Section::cFastnetOutput, key);
    }
}

// Wind correction rows of 7 fields gain a fifth field "0.0".
void DatabaseAccessImplementation::PatchWindCorrectionTables()
{
    std::vector<std::string> tables;
    for (int table = 0; table < 4; ++table)
    {
        std::string name = Section::cWindCorrectnTable + ":" + std::to_string(table);
        if (!m_config.GetKeys(name).empty())
            tables.push_back(name);
    }
    bool patched = false;
    for (const std::string& table : tables)
    {
        for (const std::string& key : m_config.GetKeys(table))
        {
            std::vector<std::string> items = string_split(m_config.GetStringValue(table, key), ';');
            if (!(items.size() == 7 || (items.size() == 8 && items[7].empty())))
                continue;
            items.insert(items.begin() + 4, "0.0");
            WriteBoth(table, key, Join(items, ';'), true);
            patched = true;
        }
    }
    if (patched)
        EventLogger::LogEvent("Wind Correction Tables have been patched.");
}

// Rudder data on CAN transmit follows the sensor switch.
void DatabaseAccessImplementation::PatchCanBusTransmitRudder()
{
    if (m_config.HasKey(Section::cCanBusTransmit, Key::cRudder))
        return;
    QueueAndSet(Section::cCanBusTransmit, Key::cRudder,
                m_config.GetBoolValue(Section::cCanBusTransmit, cSensorKey) ? "1" : "");
}

// CAN source identities move from [CanBusReceive] into each CAN bus source section.
void DatabaseAccessImplementation::PatchCanBusSourceIdentities()
{
    for (const auto& entry : BackwardCompatibilityUtils::canbusReceiveKeyToSourceSectionName)
    {
        for (const std::string& section : entry.second)
        {
            if (!m_config.HasSection(section))
                continue;
            std::string identity = m_config.GetStringValue(Section::cCanBusReceive, entry.first);
            if (string_compare(section, Section::cEnvironment))
            {
                for (const std::string& key : m_config.GetKeys(section))
                {
                    std::string value = m_config.GetStringValue(section, key);
                    if (!Contains(value, ':') && string_compare(value, cCanBus))
                        QueueAndSet(section, key, cCanBus + ":" + identity);
                }
            }
            else if (string_compare(m_config.GetStringValue(section, Key::cSource), cCanBus) &&
                     !m_config.HasKey(section, Key::cCanUniqueId))
            {
                QueueAndSet(section, Key::cCanUniqueId, identity);
            }
        }
    }
}

void DatabaseAccessImplementation::PatchFastnetHeelTrim()
{
    if (!m_config.HasKey(Section::cFastnetOutput, Key::cHeelTrim))
        QueueAndSet(Section::cFastnetOutput, Key::cHeelTrim, ",,true");
}

// The one mast-motion switch of a wind source becomes two (AWA and AWS).
void DatabaseAccessImplementation::PatchMastMotionSwitches()
{
    int windInputs = m_config.GetIntValue(Section::cSettings, Key::cWindInputs);
    for (int i = 0; i < windInputs; ++i)
    {
        std::string section = Source::cWindSource + std::to_string(i);
        // The two new switches are written with the removal of the old one, so that
        // a stop in between never loses the setting.
        KeyValues written;
        if (m_config.GetBoolValue(section, Key::cMastMotionEnabled))
            written = {{Key::cMastMotionAWAEnabled, "1"}, {Key::cMastMotionAWSEnabled, "1"}};
        ReplaceBoth(section, written, {Key::cMastMotionEnabled});
    }
}

// Each Expedition user channel gains the board (sender id and instance) that carries it.
void DatabaseAccessImplementation::PatchExpeditionUserChannels()
{
    if (m_config.HasKey(Section::cExpedition, Key::cExpeditionUserDataPatched))
        return;
    for (const std::string& key : m_config.GetKeys(Section::cOZPExport))
    {
        if (!Contains(key, Key::cUser))
            continue;
        std::vector<std::string> items = string_split(m_config.GetStringValue(Section::cOZPExport, key), ',');
        int field = 0;
        if (items.size() < 2 || items[0].empty() || !read_stored_id(items[0], field))
            continue;
        const char* suffix = ExpeditionChannelSuffix(field);
        if (suffix == nullptr)
            continue;
        QueueAndSet(Section::cOZPExport, key, items[0] + "," + items[1] + suffix);
    }
    QueueAndSet(Section::cExpedition, Key::cExpeditionUserDataPatched, Key::cTrue);
}

// The value and voltage point lists of an analogue channel become one list of pairs.
void DatabaseAccessImplementation::PatchMultiLinearAnalogue()
{
    if (m_config.GetBoolValue(Section::cSettings, Key::cMultiLinearAnaloguePatched))
        return;
    // A channel whose new list could not be written with the removal of the old ones
    // keeps them in the table; without the marker the migration runs again next start.
    bool allReplaced = true;
    for (const std::string& board : m_config.GetKeys(Section::cBoards))
    {
        std::vector<std::string> parts = string_split(board, ':');
        if (parts.size() != 2)
            continue;
        eSenderId sender = Sender::GetSenderIdFromString(parts[0]);
        if (sender != eSenderAnalogueBoard && sender != eSenderMainInterfaceBoard && sender != eSenderKVR2Board)
            continue;
        int instance = 0;
        try
        {
            instance = std::stoi(parts[1]) & 0xFF;
        }
        catch (const std::exception&)
        {
            EventLogger::Error("Failed to patch multilinear analogue configuration for %s", board.c_str());
            continue;
        }
        int channels = 1;
        if (sender == eSenderMainInterfaceBoard)
            channels = 4;
        else if (sender == eSenderAnalogueBoard)
            channels = instance == 0 ? 4 : 5;

        for (int n = 1; n <= channels; ++n)
        {
            std::string section = board + "Ch" + std::to_string(n);
            std::vector<std::string> values;
            std::vector<std::string> voltages;
            if (!m_config.GetStringList(section, Key::cValuePoints, values, ',') ||
                !m_config.GetStringList(section, Key::cVoltagePoints, voltages, ','))
                continue;
            // The calibration is written with the removal of the point lists, so that
            // a stop in between never loses it.
            KeyValues written;
            if (values.size() >= 2 && voltages.size() >= 2)
            {
                std::vector<std::string> pairs;
                for (size_t i = 0; i < values.size() && i < voltages.size(); ++i)
                    pairs.push_back(voltages[i] + "," + values[i]);
                written = {{Key::cMultiLinear, Join(pairs, ';')}};
            }
            if (!ReplaceBoth(section, written, {Key::cValuePoints, Key::cVoltagePoints}))
                allReplaced = false;
        }
    }
    if (allReplaced)
        QueueAndSet(Section::cSettings, Key::cMultiLinearAnaloguePatched, Key::cTrue);
    EventLogger::LogEvent("Patched multilinear analogue configurations");
}

// Heel and trim offsets are reset when heel is not in use; database only.
void DatabaseAccessImplementation::PatchHeelTrimOffsets()
{
    if (m_config.HasKey(Section::cHeel, cHeelOffsetMarkerKey))
        return;
    if (!m_config.GetBoolValue(Section::cHeel, Key::cEnabled))
    {
        char zero[32];
        std::snprintf(zero, sizeof(zero), "%f", 0.0);
        QueueDefaultUpdate(Section::cHeel, Key::cHeelOffset, zero);
        QueueDefaultUpdate(Section::cHeel, Key::cTrimOffset, zero);
    }
    QueueDefaultUpdate(Section::cHeel, cHeelOffsetMarkerKey, Key::cTrue);
}

// Garmin user channels gain a fifth item; database only.
void DatabaseAccessImplementation::PatchGarminUserChannels()
{
    if (m_config.HasKey(cGarminMarkerSection, cGarminMarkerKey))
        return;
    for (const auto& entry : m_config.GetSection(Section::cGarmin))
    {
        const std::string& key = entry.first;
        if (!Contains(key, Key::cUserData) || key.size() <= 8 || !std::isdigit(static_cast<unsigned char>(key[8])))
            continue;
        if (string_split(entry.second, ',').size() == 4)
            QueueDefaultUpdate(Section::cGarmin, key, entry.second + cGarminChannelSuffix);
        else
            EventLogger::LogEvent("Unexpected Garmin configuration for %s - Failed to patch", key.c_str());
    }
    QueueDefaultUpdate(cGarminMarkerSection, cGarminMarkerKey, Key::cTrue);
}
