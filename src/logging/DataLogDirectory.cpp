/*
 * Builds the log folder's path from HOME at each call; Create and OpenForAppend also make the
 * folder, and an empty path passes through them as the sign to open nothing.
 */
#include "logging/DataLogDirectory.h"

#include <cstdlib>
#include <sys/stat.h>

namespace
{
const char* const cDataLogDirectory = "www/logs/DataLogs";
}

std::string DataLogDirectory::GetPath()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::string();
    return std::string(home) + "/" + cDataLogDirectory;
}

std::string DataLogDirectory::Create()
{
    std::string path = GetPath();
    if (!path.empty())
        ::mkdir(path.c_str(), 0755); // others may read the logs, only the daemon writes there
    return path;
}

bool DataLogDirectory::OpenForAppend(std::ofstream& file, const std::string& fileName)
{
    const std::string directory = Create();
    if (directory.empty())
        return false;
    // Append mode keeps what an existing file already holds.
    file.open(directory + "/" + fileName, std::ios::out | std::ios::app);
    return file.is_open();
}

