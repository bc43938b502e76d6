/*
 * Turns the Expedition settings into the list of exported fields and the map of labels and formats
 * for imported channels, and sets up the user channels that show the imported ones. Both loads run
 * at construction and again on a matching configuration notice, while output threads read the
 * results through the four getters. One non-recursive mutex guards the list, the map and the
 * alternating flag; the helpers ending in Locked expect it to be held already.
 */
#include "distribution/ExpeditionChannelInfoImplementation.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/UserChannels.h"
#include "distribution/ExpeditionHandler.h"

#include <cstdint>
#include <limits>

namespace
{
// A pair holds the sender in the high byte and the instance in the low byte: sender 15, instance
// 0.
constexpr uint16_t cCalculatedPair = 0x0F00;
// The low byte is zero so that a board channel index can be added as the instance.
constexpr uint16_t cAmplifierBoardPair = 0x1100;
// Values received from Expedition: sender 18, instance 20.
constexpr uint16_t cExpeditionPair = 0x1214;

// Only the key is lowered, so the name must be given in lower case; it may stand anywhere in the
// key.
bool ContainsName(const std::string& key, const char* name)
{
    return string_tolower(key).find(name) != std::string::npos;
}

// "true" may stand anywhere in the text, but the other words must match the whole field; the test
// is case-sensitive.
bool IsEnabled(const std::string& text)
{
    return text.find("true") != std::string::npos || text == "on" || text == "enable" || text == "enabled" ||
           text == "1";
}
} // namespace

// Both loads come before the subscription, so no notice can start a reload while the first load is
// running. Without a queue the settings are loaded here and no notices arrive.
ExpeditionChannelInfoImplementation::ExpeditionChannelInfoImplementation(ConfigManager& config,
                                                                         MessageQueue<DataItem>* messageQueue,
                                                                         UserChannels* userChannels)
    : IDataItemObserver(messageQueue), m_config(config), m_userChannels(userChannels)
{
    LoadImportConfig();
    LoadExportConfig();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

ExpeditionChannelInfoImplementation::~ExpeditionChannelInfoImplementation()
{
    // Done here because the base destructor runs only after the map, the list and the mutex are
    // gone.
    LeaveBus();
}

void ExpeditionChannelInfoImplementation::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId == eConfigExpedition || item.m_configId == eConfigReloadAll)
    {
        // Each load takes the mutex for itself, so a reader may see the new import map beside the
        // old export list for a moment.
        LoadImportConfig();
        LoadExportConfig();
    }
}

// An unknown code gives 0x31, the same as code 4. This differs from cDefaultFormat (0x61), which
// applies when no format is recorded at all.
unsigned char ExpeditionChannelInfoImplementation::FormatForCode(int code)
{
    switch (code)
    {
    case 1:
        return 0x61;
    case 2:
        return 0x91;
    case 3:
        return 0x13;
    case 4:
        return 0x31;
    case 5:
        return 0x08;
    case 6:
        return 0x05;
    default:
        return 0x31;
    }
}

// Builds the rows in a local list and swaps it in at the end, so readers never see a half-built
// list. Keys sort as text, which puts "user10" before "user2" in the export order.
void ExpeditionChannelInfoImplementation::LoadExportConfig()
{
    std::vector<ExpeditionUserConfiguration> rows;
    // A std::map: the keys in sorted order.
    for (const auto& entry : m_config.GetSection(Section::cOZPExport))
    {
        const std::string& key = entry.first;
        if (!ContainsName(key, "user"))
            continue;
        const std::vector<std::string> fields = string_split(entry.second, ',');
        // The size test must come first, as it guards the access to the second field.
        if (fields.size() < 2 || !IsEnabled(fields[1]))
            continue;

        // The limit is 65535 - 172 = 65363, so the sum below cannot wrap in a 16-bit channel;
        // "user5" becomes channel 177.
        int number = 0;
        // The channel is an Expedition channel number the packets carry: it must fit one.
        if (!read_setting_int(getDigits(key), number) || number < 0 ||
            number > std::numeric_limits<uint16_t>::max() - cFirstExportChannel)
        {
            EventLogger::Debug("Invalid channel in Expedition Export");
            continue;
        }
        ExpeditionUserConfiguration row;
        row.channel = static_cast<uint32_t>(number + cFirstExportChannel);

        int field = 0;
        if (!read_stored_id(fields[0], field) || field < 0)
        {
            EventLogger::Debug("Invalid field in Expedition Export");
            // An unreadable or negative field does not drop the row: it stays in the list with
            // field 0.
            field = 0;
        }

        int sender = cCalculatedPair >> 8;
        int instance = 0;
        // A row with fewer than five fields keeps the calculated pair 0x0F00. In a longer row
        // sender and instance fall back separately, so one bad value leaves the other in use.
        if (fields.size() >= 5)
        {
            int value = 0;
            bool good = true;
            if (read_stored_id(fields[2], value))
                sender = value;
            else
                good = false;
            if (read_stored_id(fields[3], value))
                instance = value;
            else
                good = false;
            if (!good)
                EventLogger::Debug("Invalid sender in Expedition Export");
        }
        // Each part is cut to one byte: sender 18 and instance 20 give 0x1214.
        row.senderPair = static_cast<uint16_t>(((sender & 0xFF) << 8) | (instance & 0xFF));

        // Amplifier-board fields are read as the board publishes them: one field per board
        // channel index, the index as the instance.
        if (field >= eFieldKVR2Loadcell_1650 && field <= eFieldKVR2Loadcell_1650 + 9)
        {
            // Replaces any sender given in the row. The pair must be worked out before the field
            // is overwritten: the loadcell base field + 3 gives pair 0x1103.
            row.senderPair = static_cast<uint16_t>(cAmplifierBoardPair + (field - eFieldKVR2Loadcell_1650));
            field = eFieldCalcLoadcellValue;
        }
        else if (field >= eFieldKVR2Linear_1660 && field <= eFieldKVR2Linear_1660 + 9)
        {
            row.senderPair = static_cast<uint16_t>(cAmplifierBoardPair + (field - eFieldKVR2Linear_1660));
            field = eFieldAnalogueValCh1;
        }
        row.field = static_cast<eFieldId>(field);
        row.enabled = true;
        rows.push_back(row);
    }

    // The lock covers just the swap; it is released before the old rows, now in the local list,
    // are freed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exportList.swap(rows);
}

// Reads the settings before locking, then takes the "Formats" triples first, because the "remote"
// rows build on the labels and formats recorded there.
void ExpeditionChannelInfoImplementation::LoadImportConfig()
{
    std::vector<std::string> formats;
    m_config.GetStringList(Section::cExpedition, Key::cExpChannelFormat, formats, ',');
    const bool alternating = m_config.GetBoolValue(Section::cDistribution, Key::cSendChannelNames);
    const std::map<std::string, std::string> section = m_config.GetSection(Section::cExpedition);

    // The map is filled and the registry set up under the lock, so the output threads see
    // either the old or the new configuration of a channel. Lock order: this lock, then
    // the registry's.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alternating = alternating;
    // Adding to i rather than subtracting from the size keeps an empty list from wrapping, and
    // drops an incomplete last triple: seven strings give two triples.
    for (size_t i = 0; i + 2 < formats.size(); i += 3)
    {
        int channel = 0;
        if (!read_setting_int(formats[i], channel))
        {
            EventLogger::Debug("Invalid channel in Expedition format configuration");
            continue;
        }
        ChannelInfo info;
        info.node = cNode;
        info.label = formats[i + 2];
        info.labelSendCount = UserChannels::cLabelSends;
        info.enabled = false;
        int code = 0;
        // With an unreadable code the label is still recorded, and the format lookup falls back to
        // 0x61.
        if (!read_setting_int(formats[i + 1], code))
            EventLogger::Debug("Invalid format for Expedition channel %u", static_cast<unsigned>(channel));
        else
            info.formats[cNode] = FormatForCode(code);
        // Replaces the whole entry, so the last triple for a channel wins.
        m_importMap[static_cast<ExChannel>(channel)] = info;
    }

    for (const auto& entry : section)
    {
        const std::string& key = entry.first;
        if (!ContainsName(key, "remote"))
            continue;
        const std::vector<std::string> fields = string_split(entry.second, ',');
        int number = 0;
        int channel = 0;
        // The empty test must precede the access to the first field. The number limit is 65535 -
        // 239 = 65296.
        if (!read_setting_int(getDigits(key), number) || number < 0 ||
            number > std::numeric_limits<uint16_t>::max() - cFirstImportUserChannel || fields.empty() ||
            !read_setting_int(fields[0], channel))
        {
            EventLogger::Error("Invalid Expedition import configuration");
            continue;
        }
        // Zero or a negative channel skips the row without a log line.
        if (channel <= 0)
            continue;
        // Only the channels the input takes have a field to show.
        if (channel > cLastImportChannel)
        {
            EventLogger::Error("Invalid Expedition import configuration");
            continue;
        }
        // For example, "remote1" with channel 22 shows field 0x6816 on user channel 240.
        const auto userChannel = static_cast<uint16_t>(number + cFirstImportUserChannel);
        const auto exChannel = static_cast<ExChannel>(channel);

        UserChannels::SetChannelEnabled(userChannel);
        UserChannels::SetChannelNode(userChannel, cNode, true);
        // Creates the entry if "Formats" had none; otherwise the recorded format is kept.
        ChannelInfo& info = m_importMap[exChannel];
        info.node = cNode;
        // A label in the row overrides the one from "Formats"; a shorter row keeps it.
        if (fields.size() >= 3)
            info.label = fields[2];
        UserChannels::SetChannelLabel(userChannel, cNode, info.label);
        // The public getter would lock the mutex a second time and must not be called here.
        UserChannels::SetChannelFormat(userChannel, cNode, FormatLocked(exChannel));
        if (m_userChannels != nullptr)
            m_userChannels->SetChannelSource(
                userChannel, static_cast<eFieldId>(ExpeditionHandler::cChannelFieldBase + channel), cExpeditionPair);
    }
}

// Uses find rather than the index operator, so asking for an unknown channel adds no entry.
std::string ExpeditionChannelInfoImplementation::LabelLocked(ExChannel channel) const
{
    const auto entry = m_importMap.find(channel);
    return entry == m_importMap.end() ? std::string() : entry->second.label;
}

unsigned char ExpeditionChannelInfoImplementation::FormatLocked(ExChannel channel) const
{
    const auto entry = m_importMap.find(channel);
    if (entry == m_importMap.end())
        return cDefaultFormat;
    // An entry can exist without a format, so this second lookup needs its own fallback.
    const auto format = entry->second.formats.find(cNode);
    return format == entry->second.formats.end() ? cDefaultFormat : format->second;
}

std::string ExpeditionChannelInfoImplementation::GetChannelLabel(ExChannel channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return LabelLocked(channel);
}

unsigned char ExpeditionChannelInfoImplementation::GetChannelFormat(ExChannel channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FormatLocked(channel);
}

std::vector<ExpeditionUserConfiguration> ExpeditionChannelInfoImplementation::GetExportChannels()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is made before the lock is released, so a caller can walk it during a reload.
    return m_exportList;
}

bool ExpeditionChannelInfoImplementation::IsAlternatingEnabled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refreshed only by the import load, although the setting is in the distribution section.
    return m_alternating;
}
