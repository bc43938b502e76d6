#pragma once

#include <cstddef>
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

    // Where a restore is, for what queues rows of its own as things happen (the MOB): Begins
    // before the updates queued until then are written for the rebuild, then Rebuilt (the
    // table holds the restored rows) or Failed (it holds what it held).
    enum class RestoreStage
    {
        Begins,
        Rebuilt,
        Failed
    };

    // What a restore asks of the running application, which hands these in (empty:
    // nothing is done): resetTripLog sets the trip log to 0 after the table is rebuilt
    // and has whatever the stop writes back (the start timer, the waypoints and routes)
    // take the restored settings, requestRegistrations then asks every board and display to register again, and
    // stop ends the process. restoreStages is told each RestoreStage of a restore that got
    // as far as the rebuild (under the archive's lock, no database lock held).
    Archive(std::function<void()> stop, std::function<void()> resetTripLog, ConfigManagerImplementation& config,
            DatabaseAccessImplementation* database, std::function<void()> requestRegistrations = {},
            std::function<void(RestoreStage)> restoreStages = {});
    ~Archive();

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Writes what the next start reads (the defaults with the table and the updates still
    // queued laid over them; without the database the running settings) to
    // <backup folder>/<name>_DD_MM_YYYY.dbbackup (UTC date) through a temporary file that
    // is checked and then renamed into place. Returns false, with an error line, when
    // nothing usable was written, or when the file leaves a setting out (each named in
    // an error line).
    bool BackupDatabase(const std::string& name);

    // Rebuilds the configuration table from the named backup file (or from the factory
    // file for "FactoryReset.dbbackup") laid over the defaults, with the channel
    // definitions file, when it is there, laid over both, in one database transaction.
    // The sections and keys SectionValid and KeyValid refuse never come from the backup;
    // the device settings of the running system are kept, and so are the unit's own rows
    // of the refused sections and its anchor position, as the table held them (after the
    // updates still queued). The running store takes the defaults with the new table laid
    // over them, its own sections as it held them. The backup file is
    // found in the backup folder whatever the letter case of its name (the web interface
    // hands names in lower case); a name that two files there share, letter case aside,
    // is refused. A backup without the format line (cFormatLine; one written before exact
    // lines, which left out the rows they carry) keeps each row of the table (after the
    // updates still queued) that no "key=value" line can carry and that the backup does
    // not name, as it is, not reset; a backup with it, and a factory reset, keep none. The
    // whole file must pass CheckBackup before anything of it is used. On success the stop
    // handed in is called; on failure nothing has changed, and failure (when given) says
    // why, for the answer: "the file is missing", "the disk is full" (only when a write of
    // the restore found no space), and so on.
    bool RestoreDatabase(const std::string& name, std::string* failure = nullptr);

    // false for the sections and keys a restore does not copy from the backup.
    static bool SectionValid(const std::string& section);
    static bool KeyValid(const std::string& key);

    // A plain base name that ends in ".dbbackup" (any letter case).
    static bool IsRestoreFileName(const std::string& name);

    // The backup file content of a configuration: the format line (cFormatLine) first,
    // then every section but chartdata, each
    // preceded by CR LF and its header, then one "key=value" line per key, CR LF ended.
    // A row that the INI reader would read back differently from such a line (a value
    // with a blank at an end or a line break, brackets in a section name, '=' in a
    // key...) is written as an exact line, "#exact [<section>] <key>=<value>" with
    // '%', blanks, control characters, brackets and '=' as %XX: a comment to the INI
    // reader, read by LoadBackup. Secrets are never written; a row without a section or
    // key name (which the store never holds) is left out, logged and counted in skipped.
    static std::string FormatBackup(const SectionMap& configuration, int& skipped);

    // Reads a backup's text into the store: its INI lines (LoadText), then its exact
    // lines but the format line. False only when the text cannot be read.
    static bool LoadBackup(const std::string& text, ConfigManagerImplementation& store);

    // The backup file of FormatBackup's lines: the header line cBackupHeader first, and
    // last the mark line "# End of backup: <rows> rows, CRC-32 <8 hex digits>" with the
    // number of "key=value" and exact lines and the CRC-32 (as zlib computes it) of every byte
    // before the mark line; both lines CR LF ended.
    static std::string MarkBackup(const std::string& lines);

    // Whether a file's whole text is a backup a restore takes. A file that begins with
    // the header line must end with the mark line that MarkBackup writes for the rest of
    // it. A file without the header (written before backups had a mark) is taken when
    // every line of it is one a backup writes: empty, "[section]", "key=value" (a
    // non-empty key) under a section, or an exact line, each ending in LF or CR LF. In
    // both, no NUL byte, no CR inside a line, at least one section or exact line. reason
    // says what is wrong when not.
    static bool CheckBackup(const std::string& text, std::string& reason);

    static constexpr const char* cFactoryResetFile = "FactoryReset.dbbackup";
    static constexpr const char* cBackupExtension = ".dbbackup";
    // The first line of a backup with a mark (a comment to the INI reader).
    static constexpr const char* cBackupHeader = "# O+Z Processor configuration backup";
    // The line FormatBackup writes first: the backup carries every row, each on a
    // "key=value" line or an exact line. It has the form of an exact line of the Database
    // section, which no restore takes from a backup, so that the INI reader skips it as a
    // comment, and software that reads exact lines but not this one restores such a backup
    // unchanged (it checks, counts and reads the line as an exact line of a section it never
    // restores); LoadBackup leaves it out. A row never gives this
    // line: its value would be carried by a "key=value" line.
    static constexpr const char* cFormatLine = "#exact [database] backupformat=exactlines";
    // Largest backup file a restore reads.
    static constexpr size_t cMaxBackupSize = 16 * 1024 * 1024;

private:
    // Refused backup and restore requests (the web interface) are logged under these ids.
    static constexpr int cBackupRefusedLogId = 0xB900;
    static constexpr int cRestoreRefusedLogId = 0xB901;
    static constexpr int cBackupRequestLogId = 0xB902;
    static constexpr int cNotABackupLogId = 0xB903;
    static constexpr int cAmbiguousNameLogId = 0xB904;
    static constexpr int cBackupTooLargeLogId = 0xB905;
    bool RestoreConfiguration(const std::string& name, std::string& failure);

    std::function<void()> m_stop;
    std::function<void()> m_resetTripLog;
    std::function<void()> m_requestRegistrations;
    std::function<void(RestoreStage)> m_restoreStages;
    ConfigManagerImplementation& m_config;
    DatabaseAccessImplementation* m_database;

    // One backup or restore at a time.
    std::mutex m_archiveMutex;
};
