#include "model/ChannelNames.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "config/ConfigWrite.h"
#include "config/DatabaseAccessImplementation.h"
#include "config/DatabaseFolder.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace
{
// Channels 142 to 149 are kept in the tables but never offered in the channel list.
constexpr int cFirstUnlistedChannel = 142;
constexpr int cLastUnlistedChannel = 149;

std::string FallbackChannelName(int channel)
{
    char text[32];
    std::snprintf(text, sizeof(text), "Ch 0x%02d", channel);
    return text;
}

std::string FallbackFieldName(eFieldId fieldId)
{
    char text[32];
    std::snprintf(text, sizeof(text), "Field 0x%04x", static_cast<unsigned int>(fieldId));
    return text;
}

} // namespace

eFieldId ChannelNames::ParseFieldId(const std::string& text)
{
    int value = 0;
    return read_stored_id(text, value) ? static_cast<eFieldId>(value) : eFieldNotConfigured;
}

ChannelNames::ChannelNames(ConfigManagerImplementation& config, DatabaseAccessImplementation* database)
    : m_config(config), m_database(database)
{
    LoadLookupTable();
}

bool ChannelNames::LoadLookupTable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channelTable.clear();
    m_fieldIdTable.clear();
    try
    {
        std::list<std::string> keys = m_config.GetKeys(Section::cMFDChannelNames);
        // One attempt per rebuild: a definitions file without channels leaves the tables empty.
        if (keys.empty() && LoadDefaultsIntoDatabase())
            keys = m_config.GetKeys(Section::cMFDChannelNames);

        std::map<int, std::string> listed;
        for (const std::string& key : keys)
        {
            // Longer keys (such as "channellist") are not channel entries.
            if (key.size() > 3)
                continue;
            // The channel number is the whole key in decimal; any other key ends the rebuild.
            long long channel = 0;
            if (!read_whole_number(key, INT_MIN, INT_MAX, channel))
                throw std::invalid_argument("channel key " + key);
            std::vector<std::string> fields =
                string_split(m_config.GetStringValue(Section::cMFDChannelNames, key), ',');
            // An entry without a field id and a name describes nothing.
            if (fields.size() < 2)
                continue;

            ChannelData data;
            data.fieldId = ParseFieldId(fields[0]);
            data.channel = static_cast<int>(channel);
            data.longName = fields[1];
            data.shortName = fields.size() == 3 ? fields[2] : fields[1];
            listed[data.channel] = data.longName;
            m_channelTable[data.channel] = data;
            m_fieldIdTable[data.fieldId] = data;
        }

        std::string channelList;
        for (const auto& entry : listed)
        {
            if (entry.first >= cFirstUnlistedChannel && entry.first <= cLastUnlistedChannel)
                continue;
            channelList += std::to_string(entry.first) + "," + entry.second + ",";
        }
        if (!channelList.empty())
        {
            channelList.pop_back();
            if (m_database)
                m_database->QueueDatabaseUpdate(Section::cMFDChannelNames, Key::cChannelList, channelList);
        }
        return true;
    }
    catch (const std::exception&)
    {
        EventLogger::Error("Exception caught loading Channel Names lookup Table");
        return false;
    }
}

bool ChannelNames::LoadDefaultsIntoDatabase()
{
    EventLogger::LogEvent("Loading default channel names into the database");
    try
    {
        if (!DatabaseFolder::MergeChannelDefinitions(m_config))
            return false;
        if (!m_database)
            return false;

        // The display sections are deleted and written again in one transaction, so
        // the names are never missing from the table; everything else is queued as a
        // start-up default: written only where its row still holds what the start read (is
        // still absent), never over a row written since.
        const std::vector<std::string> replaced = {Section::cMFDChannelNames, Section::cMFDMenuItems};
        std::vector<DatabaseAccessImplementation::SqlStatement> statements;
        for (const std::string& section : replaced)
            statements.emplace_back(ConfigWrite::SectionDelete(section));

        ConfigManagerImplementation::ConfigMap configuration = m_config.GetConfigMap();
        for (const auto& section : configuration)
        {
            bool isReplaced = false;
            for (const std::string& name : replaced)
                isReplaced = isReplaced || string_compare(section.first, name);
            if (!isReplaced)
                continue;
            for (const auto& key : section.second)
                statements.emplace_back(ConfigWrite{section.first, key.first, key.second});
        }
        // Updates queued earlier must not land over the new names afterwards: when one
        // of them cannot be written now, the new names go through the queue behind it.
        bool written = m_database->DrainQueue() && m_database->ExecuteTransaction(statements);
        if (!written)
            EventLogger::Error("Unable to replace the display channel names in the database");

        for (const auto& section : configuration)
        {
            bool isReplaced = false;
            for (const std::string& name : replaced)
                isReplaced = isReplaced || string_compare(section.first, name);
            // Had the transaction failed, its rows wait in the queue.
            if (isReplaced && written)
                continue;
            for (const auto& key : section.second)
            {
                if (isReplaced)
                    m_database->QueueDatabaseUpdate(section.first, key.first, key.second);
                else
                    m_database->QueueDefaultUpdate(section.first, key.first, key.second);
            }
        }
        return true;
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("%s", e.what());
        return false;
    }
}

std::string ChannelNames::GetLongNameForChannel(int channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channelTable.find(channel);
    return it != m_channelTable.end() ? it->second.longName : FallbackChannelName(channel);
}

std::string ChannelNames::GetShortNameForChannel(int channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channelTable.find(channel);
    return it != m_channelTable.end() ? it->second.shortName : FallbackChannelName(channel);
}

eFieldId ChannelNames::GetFieldIdForChannel(int channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channelTable.find(channel);
    return it != m_channelTable.end() ? it->second.fieldId : eFieldNotConfigured;
}

std::string ChannelNames::GetLongNameForFieldId(eFieldId fieldId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_fieldIdTable.find(fieldId);
    return it != m_fieldIdTable.end() ? it->second.longName : FallbackFieldName(fieldId);
}

std::string ChannelNames::GetShortNameForFieldId(eFieldId fieldId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_fieldIdTable.find(fieldId);
    return it != m_fieldIdTable.end() ? it->second.shortName : FallbackFieldName(fieldId);
}

int ChannelNames::GetChannelForFieldId(eFieldId fieldId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_fieldIdTable.find(fieldId);
    return it != m_fieldIdTable.end() ? it->second.channel : 0;
}
