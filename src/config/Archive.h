#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

class ConfigManagerImplementation;
class DatabaseAccessImplementation;

// The configuration archive: writes the whole configuration to a dated backup file,
// and rebuilds the configuration table from a backup or from the factory file.
//
// Backup and restore names come from the web interface and are accepted only as
// plain file names (FileNames::IsPlainName); nothing outside the backup folder, or
// the www folder for the factory file, is ever read or written.
class Archive
{
public:
    using SectionMap = std::map<std::string, std::map<std::string, std::string>>;

    // What a restore asks of the running application, which hands these in (empty:
    // nothing is done): resetTripLog sets the trip log to 0 after the table is rebuilt,
    // requestRegistrations then asks every board and display to register again, and
    // stop ends the process.
    Archive(std::function<void()> stop, std::function<void()> resetTripLog, ConfigManagerImplementation& config,
            DatabaseAccessImplementation* database, std::function<void()> requestRegistrations = {});
    ~Archive();

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Writes the configuration to <backup folder>/<name>_DD_MM_YYYY.dbbackup (UTC date)
    // through a temporary file that is checked and then renamed into place. Returns
    // false, with an error line, when nothing usable was written.
    bool BackupDatabase(const std::string& name);

    // Rebuilds the configuration table from the named backup file (or from the factory
    // file for "FactoryReset.dbbackup") laid over the defaults, keeping the device
    // settings of the running system, in one database transaction. On success the
    // stop handed in is called; on failure nothing has changed.
    bool RestoreDatabase(const std::string& name);

    // false for the sections and keys a restore does not copy from the backup.
    static bool SectionValid(const std::string& section);
    static bool KeyValid(const std::string& key);

    // A plain base name that ends in ".dbbackup" (any letter case).
    static bool IsRestoreFileName(const std::string& name);

    // The backup file content of a configuration: every section but chartdata, each
    // preceded by CR LF and its header, then one "key=value" line per key, CR LF ended.
    // Names and values that the INI reader would read back differently (line breaks,
    // brackets in a section name, '=' in a key...) are left out and counted in skipped.
    static std::string FormatBackup(const SectionMap& configuration, int& skipped);

    static constexpr const char* cFactoryResetFile = "FactoryReset.dbbackup";
    static constexpr const char* cBackupExtension = ".dbbackup";

private:
    // Refused backup and restore requests (the web interface) are logged under these ids.
    static constexpr int cBackupRefusedLogId = 0xB900;
    static constexpr int cRestoreRefusedLogId = 0xB901;
    static constexpr int cBackupRequestLogId = 0xB902;
    static constexpr int cBackupPathLogId = 0xB903;
    bool RestoreConfiguration(const std::string& name);

    std::function<void()> m_stop;
    std::function<void()> m_resetTripLog;
    std::function<void()> m_requestRegistrations;
    ConfigManagerImplementation& m_config;
    DatabaseAccessImplementation* m_database;

    // One backup or restore at a time.
    std::mutex m_archiveMutex;
};
