#pragma once

#include <fstream>
#include <string>

// The folder www/logs/DataLogs under the home directory, where the traffic, field,
// raw-data and protocol logs are written and the web front end shows them.
class DataLogDirectory
{
public:
    // The folder's path; empty when HOME is not set, so that nothing is written
    // relative to the file-system root.
    static std::string GetPath();

    // The path as GetPath gives it, with the folder itself created (mode 0755: nobody
    // but the daemon's user may put or replace files there; one level only: a missing
    // www/logs is not created; failure is ignored).
    static std::string Create();

    // Opens fileName in the folder (created as above) for appending; false when
    // HOME is not set or the file cannot be opened.
    static bool OpenForAppend(std::ofstream& file, const std::string& fileName);
};
