#pragma once

#include "core/FieldIds.h"

#include <map>
#include <mutex>
#include <string>

class ConfigManagerImplementation;
class DatabaseAccessImplementation;

// One display channel: the field it shows and its long and short names.
struct ChannelData
{
    eFieldId fieldId = eFieldNotConfigured;
    int channel = 0;
    std::string longName;
    std::string shortName;
};

// The display channel names of the multifunction displays, built from configuration
// section "MFDChannelNames" (key: channel number, value: field id, long name and an
// optional short name). When that section is empty the definitions file
// ChannelNames.def is loaded first.
class ChannelNames
{
public:
    ChannelNames(ConfigManagerImplementation& config, DatabaseAccessImplementation* database);

    ChannelNames(const ChannelNames&) = delete;
    ChannelNames& operator=(const ChannelNames&) = delete;

    // Rebuilds both tables from the configuration and queues the channel list. False
    // when a channel key is not a number (the channels before it stay).
    bool LoadLookupTable();

    // Merges ChannelNames.def into the configuration and writes the configuration into
    // the database: the display sections are replaced in one transaction, the other
    // sections are queued as start-up defaults (never over a row written since the read).
    // False when the file cannot be read.
    bool LoadDefaultsIntoDatabase();

    std::string GetLongNameForChannel(int channel) const;
    std::string GetShortNameForChannel(int channel) const;
    eFieldId GetFieldIdForChannel(int channel) const;
    std::string GetLongNameForFieldId(eFieldId fieldId) const;
    std::string GetShortNameForFieldId(eFieldId fieldId) const;
    int GetChannelForFieldId(eFieldId fieldId) const;

    // The field id of an entry in C notation (decimal, 0x hexadecimal or 0 octal), the whole
    // text (blanks around it aside) within 32 bits; any other text gives 0 ("0x1200x").
    static eFieldId ParseFieldId(const std::string& text);

private:
    ConfigManagerImplementation& m_config;
    DatabaseAccessImplementation* m_database;

    mutable std::mutex m_mutex;
    std::map<int, ChannelData> m_channelTable;
    std::map<eFieldId, ChannelData> m_fieldIdTable;
};
