/*
 * Builds the database folder's path from the environment and the configuration, then uses it to
 * load the channel definitions into that same configuration, so LogDirectory must already be in
 * the store before the merge.
 */
#include "config/DatabaseFolder.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/FileNames.h"

#include <cstdlib>
#include <fstream>

bool DatabaseFolder::GetPath(ConfigManager& config, std::string& directory)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
    {
        EventLogger::Error("HOME is not set");
        return false;
    }
    std::string logDirectory = config.GetStringValue(Section::cLogging, Key::cLogDirectory);
    // An empty setting skips the check and adds no path part. Both refusals come before the first
    // write to directory, so the caller's string is unchanged on false.
    if (!logDirectory.empty() && !FileNames::IsRelativeFolder(logDirectory))
    {
        EventLogger::Error("LogDirectory setting refused: it must be a relative path of plain folder names");
        return false;
    }
    // With HOME=/home/u and LogDirectory=logs this gives /home/u/logs/database, without a trailing
    // slash.
    directory = std::string(home) + "/";
    if (!logDirectory.empty())
        directory += logDirectory + "/";
    directory += cFolderName;
    return true;
}

bool DatabaseFolder::MergeChannelDefinitions(ConfigManagerImplementation& store)
{
    std::string directory;
    if (!GetPath(store, directory))
        return false;
    std::string path = directory + "/" + cChannelDefinitionsFile;
    if (!std::ifstream(path).is_open())
    {
        EventLogger::SystemError(errno, "Unable to Locate Channel Definitions File");
        return false;
    }
    return store.LoadValues(path);
}
