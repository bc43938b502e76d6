#pragma once

#include <string>

class ConfigManager;
class ConfigManagerImplementation;

// The folder "database" of the home directory, inside [Logging] LogDirectory when that
// is set: it holds the configuration backups and the display channel definitions file
// ChannelNames.def.
class DatabaseFolder
{
public:
    static constexpr const char* cFolderName = "database";
    static constexpr const char* cChannelDefinitionsFile = "ChannelNames.def";

    // $HOME/database, or $HOME/<LogDirectory>/database when [Logging] LogDirectory is
    // set. False, with an error line, when HOME is not set or LogDirectory is not a
    // relative folder path (FileNames::IsRelativeFolder).
    static bool GetPath(ConfigManager& config, std::string& directory);

    // Merges ChannelNames.def (found through the store's own LogDirectory) into the
    // given store. False, with an error line, when the file cannot be read.
    static bool MergeChannelDefinitions(ConfigManagerImplementation& store);
};
