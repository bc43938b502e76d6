#include "config/Archive.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "config/ConfigWrite.h"
#include "config/DatabaseAccessImplementation.h"
#include "config/DatabaseFolder.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "core/Version.h"
#include "core/EventLogger.h"
#include "config/SecretSettings.h"
#include "core/FileNames.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// Sections and keys a restore does not copy from the backup file. The unit's own rows
// of these sections stay as the table held them before the restore: its connections,
// database, web interface, simulation, barometer history and last known position.
const std::vector<std::string> sectionIgnoreList = {
    Section::cConnections, Section::cDatabaseSection, Section::cWebSocket,         Section::cGPSPosition,
    Section::cSimulatedData, Section::cChartData,     Section::cLastKnownPosition,
};
const std::vector<std::string> keyIgnoreList = {
    Key::cMainIfVersion, Key::cTemperatureFile, Key::cDHCPAddress, Key::cGateway,
    Key::cIPAddress,     Key::cNetMask,         Key::cSerialNumber, Key::cStoredLog,
    Key::cUpdateDate,    Key::cUseDHCP,         Key::cVersion,
};
// Rows of other sections that hold the unit's own physical state, not a setting: kept
// from the table before the restore like the sections above, never taken from the backup.
struct OwnRow
{
    const std::string& section;
    const std::string& key;
};
const OwnRow ownRows[] = {
    {Section::cAlarms, Key::cAlarmAnchorPos},
};

bool IsOwnRow(const std::string& section, const std::string& key)
{
    for (const OwnRow& row : ownRows)
        if (string_compare(row.section, section) && string_compare(row.key, key))
            return true;
    return false;
}

// The temporary table that holds the unit's own rows (those of the ignored sections and
// the own rows above) while the configuration table is rebuilt, in the restore's
// transaction. Names compare case-blind, as the store and the lists compare them.
const char* const cKeptRowsTable = "temp.tblConfigKept";

DatabaseAccessImplementation::SqlStatement KeepOwnRowsStatement()
{
    std::string sql = std::string("CREATE TEMP TABLE tblConfigKept AS SELECT section, key, value FROM main.tblConfig "
                                  "WHERE lower(section) IN (");
    std::vector<std::string> names;
    for (const std::string& section : sectionIgnoreList)
    {
        sql += names.empty() ? "?" : ",?";
        names.push_back(string_tolower(section));
    }
    sql += ")";
    for (const OwnRow& row : ownRows)
    {
        sql += " OR (lower(section) = ? AND lower(key) = ?)";
        names.push_back(string_tolower(row.section));
        names.push_back(string_tolower(row.key));
    }
    sql += " ORDER BY rowid;";
    return {sql, names};
}

// The running store's own state laid over the restored store: the ignored sections and
// the own rows as they were before the restore (the defaults with the table over them).
void KeepOwnState(const ConfigManagerImplementation::ConfigMap& running,
                  ConfigManagerImplementation::ConfigMap& restored)
{
    for (const std::string& name : sectionIgnoreList)
    {
        const std::string section = string_tolower(name);
        auto it = running.find(section);
        if (it != running.end())
            restored[section] = it->second;
        else
            restored.erase(section);
    }
    for (const OwnRow& row : ownRows)
    {
        const std::string section = string_tolower(row.section);
        const std::string key = string_tolower(row.key);
        auto runningSection = running.find(section);
        if (runningSection != running.end() && runningSection->second.count(key) != 0)
            restored[section][key] = runningSection->second.at(key);
        else if (restored.count(section) != 0)
            restored[section].erase(key);
    }
}

bool InList(const std::vector<std::string>& list, const std::string& name)
{
    for (const std::string& entry : list)
        if (string_compare(entry, name))
            return true;
    return false;
}

// The INI reader trims blanks at both ends of a value and ends a line at a line break.
bool ValueWritable(const std::string& value)
{
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && trim(value) == value;
}

// A name for a log line: control characters (line breaks, NUL) shown as '?'.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

// Whether the INI reader gives back exactly this section, key and value from the
// lines the backup writes for them.
bool SectionWritable(const std::string& section)
{
    return !section.empty() && section.find_first_of(std::string("\r\n[]\0", 5)) == std::string::npos;
}

bool KeyWritable(const std::string& key)
{
    return !key.empty() && key.find_first_of(std::string("\r\n=\0", 4)) == std::string::npos &&
           std::strchr("#/;[", key[0]) == nullptr && trim(key) == key;
}

// A row that a "key=value" line cannot carry is written as an exact line, a comment to
// the INI reader: "#exact [<section>] <key>=<value>", each text with '%', blanks, control
// characters, brackets and '=' written as %XX (two upper-case hex digits).
constexpr const char* cExactPrefix = "#exact [";

bool Escaped(unsigned char c)
{
    return c <= 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']' || c == '=';
}

std::string Escape(const std::string& text)
{
    std::string escaped;
    for (const char c : text)
    {
        if (!Escaped(static_cast<unsigned char>(c)))
        {
            escaped += c;
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
        escaped += hex;
    }
    return escaped;
}

// The text of an escaped field; false when it holds a character that must be escaped,
// or a '%' without two hex digits.
bool Unescape(const std::string& field, std::string& text)
{
    text.clear();
    for (size_t i = 0; i < field.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (c != '%')
        {
            if (Escaped(c))
                return false;
            text += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= field.size())
            return false;
        const std::string digits = field.substr(i + 1, 2);
        int value = 0;
        if (!std::isxdigit(static_cast<unsigned char>(digits[0])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[1])) || !read_int(digits, 16, value))
            return false;
        text += static_cast<char>(value);
        i += 2;
    }
    return true;
}

std::string ExactLine(const std::string& section, const std::string& key, const std::string& value)
{
    return cExactPrefix + Escape(section) + "] " + Escape(key) + "=" + Escape(value);
}

// The section, key and value of an exact line (given without its line end); false when
// the line is none.
bool ReadExactLine(const std::string& line, std::string& section, std::string& key, std::string& value)
{
    const size_t prefix = std::strlen(cExactPrefix);
    if (line.compare(0, prefix, cExactPrefix) != 0)
        return false;
    const size_t close = line.find("] ", prefix);
    const size_t equals = close == std::string::npos ? close : line.find('=', close + 2);
    return equals != std::string::npos && Unescape(line.substr(prefix, close - prefix), section) &&
           Unescape(line.substr(close + 2, equals - close - 2), key) && Unescape(line.substr(equals + 1), value) &&
           !section.empty() && !key.empty();
}

// Whether a "key=value" line under a "[section]" header gives the row back unchanged.
bool PlainLineCarries(const std::string& section, const std::string& key, const std::string& value)
{
    return SectionWritable(section) && KeyWritable(key) && ValueWritable(value);
}

// CRC-32 (IEEE 802.3, reflected, as zlib and "cksum -a crc32b" compute it).
uint32_t Crc32(const char* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The mark line of a backup, without its line end.
std::string MarkLine(size_t rows, uint32_t crc)
{
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08X", crc);
    return "# End of backup: " + std::to_string(rows) + " rows, CRC-32 " + hex;
}
constexpr const char* cMarkPrefix = "# End of backup:";

enum class LineKind
{
    eEmpty,
    eSection,
    eRow,
    eExact,
    eOther,
};

// What the backup reader makes of a line of a backup (given without its LF): a line a
// backup writes is empty, a section header "[name]", a row "key=value" or an exact line;
// anything else (another comment, text without '=', an empty key, a NUL or CR inside) is
// no backup line.
LineKind KindOf(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos)
        return LineKind::eOther;
    if (line.empty())
        return LineKind::eEmpty;
    std::string section, key, value;
    if (ReadExactLine(line, section, key, value))
        return LineKind::eExact;
    if (line[0] == '[')
        return line.size() > 2 && line.back() == ']' && line.find_first_of("[]", 1) == line.size() - 1
                   ? LineKind::eSection
                   : LineKind::eOther;
    if (std::strchr("#/;", line[0]) != nullptr)
        return LineKind::eOther;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || trim(line.substr(0, equals)).empty())
        return LineKind::eOther;
    return LineKind::eRow;
}

// The rows of the rebuilt table: a row given again for the same section and key
// (ignoring case) replaces the earlier one, as the database writer does.
class RowSet
{
public:
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        std::string id = string_tolower(section) + '\n' + string_tolower(key);
        auto it = m_index.find(id);
        if (it == m_index.end())
        {
            m_index.emplace(id, m_rows.size());
            m_rows.push_back({section, key, value});
        }
        else
        {
            m_rows[it->second] = {section, key, value};
        }
    }

    const std::vector<std::vector<std::string>>& Rows() const { return m_rows; }

private:
    std::map<std::string, size_t> m_index;
    std::vector<std::vector<std::string>> m_rows;
};

// Whether a line (given without its line end) is the format line (Archive::cFormatLine):
// the exact line of its section, key and value, each compared without case as every name is.
bool IsFormatLine(const std::string& line)
{
    std::string section, key, value, formatSection, formatKey, formatValue;
    return ReadExactLine(line, section, key, value) &&
           ReadExactLine(Archive::cFormatLine, formatSection, formatKey, formatValue) &&
           string_compare(section, formatSection) && string_compare(key, formatKey) &&
           string_compare(value, formatValue);
}

// Whether the backup holds the format line: its writer put every row on a "key=value" line
// or an exact line.
bool CarriesEveryRow(const std::string& backup)
{
    std::istringstream lines(backup);
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (IsFormatLine(line))
            return true;
    }
    return false;
}

// A backup written before exact lines left out the rows that no "key=value" line could
// carry (a value with a blank at an end, say), with only an event-log line: a restore of it
// keeps each such row of the table (stored holds the table's rows with the updates still
// queued laid over them) that the backup does not name, instead of resetting it. A row only
// the running settings hold (one deleted from the table since) is not brought back.
void KeepRowsNoLineCarries(const ConfigManagerImplementation::ConfigMap& stored, const std::string& backup,
                           RowSet& rows)
{
    ConfigManagerImplementation named;
    named.ClearConfigMap();
    Archive::LoadBackup(backup, named);
    for (const auto& section : stored)
    {
        if (!Archive::SectionValid(section.first))
            continue;
        for (const auto& key : section.second)
        {
            if (PlainLineCarries(section.first, key.first, key.second) || !Archive::KeyValid(key.first) ||
                IsOwnRow(section.first, key.first) || SecretSettings::IsSecret(section.first, key.first) ||
                named.HasKey(section.first, key.first))
                continue;
            rows.Set(section.first, key.first, key.second);
            EventLogger::LogEvent("Restore keeps [%s] %s as it is: the backup does not carry it",
                                  Printable(section.first).c_str(), Printable(key.first).c_str());
        }
    }
}

// The device settings of the running system that a restore keeps, in the order they
// are written: UseDHCP (as "true" or "false") and SerialNumber always, the others
// only when they are not empty.
struct KeptSetting
{
    const std::string& section;
    const std::string& key;
};
const KeptSetting keptSettings[] = {
    {Section::cSettings, Key::cUseDHCP},         {Section::cSettings, Key::cSerialNumber},
    {Section::cSettings, Key::cIPAddress},       {Section::cSettings, Key::cDHCPAddress},
    {Section::cSettings, Key::cNetMask},         {Section::cSettings, Key::cGateway},
    {Section::cSettings, Key::cStoredLog},       {Section::cHardware, Key::cMainIfVersion},
    {Section::cSettings, Key::cTemperatureFile}, {Section::cSettings, Key::cUpdateDate},
    {Section::cSettings, Key::cVersion},
};
constexpr size_t cAlwaysKept = 2;

class KeptSettings
{
public:
    explicit KeptSettings(ConfigManager& config)
    {
        for (const KeptSetting& setting : keptSettings)
            m_values.push_back(config.GetStringValue(setting.section, setting.key));
        m_values[0] = config.GetBoolValue(Section::cSettings, Key::cUseDHCP) ? Key::cTrue : Key::cFalse;
        m_hasPassword = config.HasKey(Section::cSettings, SecretSettings::cSudoPasswordKey);
        m_password = config.GetStringValue(Section::cSettings, SecretSettings::cSudoPasswordKey);
    }

    void AddTo(RowSet& rows) const
    {
        for (size_t i = 0; i < m_values.size(); ++i)
            if (i < cAlwaysKept || !m_values[i].empty())
                rows.Set(keptSettings[i].section, keptSettings[i].key, m_values[i]);
    }

    // The device's own sudo password stays in the running store; it is a secret and
    // never part of the table.
    void KeepSecretsIn(ConfigManager& store) const
    {
        if (m_hasPassword)
            store.InsertValue(Section::cSettings, SecretSettings::cSudoPasswordKey, m_password);
    }

private:
    std::vector<std::string> m_values;
    bool m_hasPassword = false;
    std::string m_password;
};

// A restore that cannot go on: cause is what its answer says ("the file is missing").
class RestoreFailure : public std::runtime_error
{
public:
    RestoreFailure(const char* errorLine, std::string why) : std::runtime_error(errorLine), cause(std::move(why)) {}
    const std::string cause;
};

[[noreturn]] void Fail(const char* errorLine, const std::string& cause)
{
    EventLogger::Error(errorLine);
    throw RestoreFailure(errorLine, cause);
}

// Writes the file next to its final name, reads it back, and only then renames it
// into place, so a backup of that name is either the old file or a complete new one.
bool WriteFileAtomically(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
    {
        const int openErrno = errno;
        std::perror("Unable to open Database Backup File");
        errno = openErrno;
        EventLogger::SystemError(openErrno, "Unable to open Database Backup File");
        return false;
    }
    bool ok = true;
    size_t written = 0;
    while (ok && written < content.size())
    {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
    {
        std::ifstream check(temporary, std::ios::binary);
        std::string readBack((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
        ok = check.good() || check.eof();
        ok = ok && readBack == content;
    }
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        EventLogger::Error("Unable to write Database Backup File");
        ::unlink(temporary.c_str());
        return false;
    }
    std::string directory = path.substr(0, path.rfind('/'));
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}
// A backup cut short (power lost or the process killed while it was written) leaves its
// temporary file behind; no restore offers it. Each backup clears those of earlier ones, so
// they never pile up. Only regular files are removed, links are left alone.
void RemoveUnfinishedBackups(const std::string& directory)
{
    namespace fs = std::filesystem;
    const std::string suffix = std::string(Archive::cBackupExtension) + ".tmp";
    std::error_code error;
    fs::directory_iterator entry(directory, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        std::error_code statusError;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !fs::is_regular_file(entry->symlink_status(statusError)))
            continue;
        std::error_code removeError;
        if (fs::remove(entry->path(), removeError))
            EventLogger::LogEvent("Removed the unfinished backup file %s", name.c_str());
    }
}
enum class FileSearch
{
    eFound,
    eNone,
    eAmbiguous,
};

// The one entry of the folder whose name is the given plain name, letter case aside.
FileSearch FindFileCaseBlind(const std::string& directory, const std::string& name, std::string& found)
{
    namespace fs = std::filesystem;
    int matches = 0;
    std::error_code error;
    fs::directory_iterator entry(directory, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
    {
        const std::string entryName = entry->path().filename().string();
        if (string_compare(entryName, name))
        {
            found = entryName;
            ++matches;
        }
    }
    return matches == 0 ? FileSearch::eNone : matches == 1 ? FileSearch::eFound : FileSearch::eAmbiguous;
}

enum class ReadResult
{
    eRead,
    eMissing,
    eUnreadable,
    eTooLarge,
};

// The whole file, up to the largest backup size.
ReadResult ReadBackupFile(const std::string& path, std::string& text)
{
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return errno == ENOENT ? ReadResult::eMissing : ReadResult::eUnreadable;
    text.clear();
    char buffer[16384];
    while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0)
    {
        text.append(buffer, static_cast<size_t>(file.gcount()));
        if (text.size() > Archive::cMaxBackupSize)
            return ReadResult::eTooLarge;
        if (file.eof())
            break;
    }
    return file.bad() || !file.eof() ? ReadResult::eUnreadable : ReadResult::eRead;
}
} // namespace

Archive::Archive(std::function<void()> stop, std::function<void()> resetTripLog, ConfigManagerImplementation& config,
                 DatabaseAccessImplementation* database, std::function<void()> requestRegistrations,
                 std::function<void(RestoreStage)> restoreStages)
    : m_stop(std::move(stop)), m_resetTripLog(std::move(resetTripLog)),
      m_requestRegistrations(std::move(requestRegistrations)), m_restoreStages(std::move(restoreStages)),
      m_config(config), m_database(database)
{
}

Archive::~Archive() = default;

bool Archive::SectionValid(const std::string& section)
{
    return !InList(sectionIgnoreList, section);
}

bool Archive::KeyValid(const std::string& key)
{
    return !InList(keyIgnoreList, key);
}

bool Archive::IsRestoreFileName(const std::string& name)
{
    const std::string extension = cBackupExtension;
    return FileNames::IsPlainName(name) && name.size() > extension.size() &&
           string_compare(name.substr(name.size() - extension.size()), extension);
}

std::string Archive::FormatBackup(const SectionMap& configuration, int& skipped)
{
    std::string content = std::string(cFormatLine) + "\r\n";
    skipped = 0;
    for (const auto& section : configuration)
    {
        if (string_compare(section.first, Section::cChartData))
            continue;
        // A section whose name a header cannot carry has its rows as exact lines only.
        const bool header = SectionWritable(section.first);
        if (header)
            content += "\r\n[" + section.first + "]\r\n";
        for (const auto& key : section.second)
        {
            // A secret never goes into a backup file.
            if (SecretSettings::IsSecret(section.first, key.first))
                continue;
            // The store holds no empty name; no line could give one back.
            if (section.first.empty() || key.first.empty())
            {
                EventLogger::Error("Backup leaves out [%s] %s: a setting needs a section and a key name",
                                   Printable(section.first).c_str(), Printable(key.first).c_str());
                ++skipped;
            }
            else if (header && KeyWritable(key.first) && ValueWritable(key.second))
                content += key.first + "=" + key.second + "\r\n";
            else
                content += ExactLine(section.first, key.first, key.second) + "\r\n";
        }
    }
    return content;
}

std::string Archive::MarkBackup(const std::string& lines)
{
    std::string content = std::string(cBackupHeader) + "\r\n" + lines;
    size_t rows = 0;
    size_t start = 0;
    while (start < content.size())
    {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const LineKind kind = KindOf(content.substr(start, end - start));
        if (kind == LineKind::eRow || kind == LineKind::eExact)
            ++rows;
        start = end + 1;
    }
    return content + MarkLine(rows, Crc32(content.data(), content.size())) + "\r\n";
}

bool Archive::CheckBackup(const std::string& text, std::string& reason)
{
    if (text.empty())
    {
        reason = "the file is empty";
        return false;
    }
    if (text.back() != '\n')
    {
        reason = "its last line has no line end (cut short?)";
        return false;
    }
    const std::string header = std::string(cBackupHeader) + "\r\n";
    const bool marked = text.compare(0, header.size(), header) == 0;
    // A marked backup: the lines between the header and the mark line.
    size_t end = text.size();
    if (marked)
    {
        const size_t markStart = text.rfind('\n', text.size() - 2) + 1;
        if (markStart < header.size() || text.compare(markStart, std::strlen(cMarkPrefix), cMarkPrefix) != 0)
        {
            reason = "it has a backup header but no mark line at its end (cut short?)";
            return false;
        }
        end = markStart;
    }

    size_t rows = 0;
    size_t sections = 0;
    size_t number = marked ? 1 : 0;
    for (size_t start = marked ? header.size() : 0; start < end;)
    {
        const size_t lineEnd = text.find('\n', start);
        ++number;
        switch (KindOf(text.substr(start, lineEnd - start)))
        {
        case LineKind::eEmpty:
            break;
        case LineKind::eSection:
            ++sections;
            break;
        case LineKind::eRow:
            if (sections == 0)
            {
                reason = "line " + std::to_string(number) + " is a row before any section";
                return false;
            }
            ++rows;
            break;
        case LineKind::eExact:
            ++rows;
            break;
        case LineKind::eOther:
            reason = "line " + std::to_string(number) + " is no backup line";
            return false;
        }
        start = lineEnd + 1;
    }
    if (sections == 0 && rows == 0)
    {
        reason = "it holds no section";
        return false;
    }
    if (marked && text.compare(end, std::string::npos, MarkLine(rows, Crc32(text.data(), end)) + "\r\n") != 0)
    {
        reason = "its mark line does not match its content";
        return false;
    }
    return true;
}

bool Archive::LoadBackup(const std::string& text, ConfigManagerImplementation& store)
{
    if (!store.LoadText(text))
        return false;
    std::istringstream lines(text);
    std::string line;
    std::string section, key, value;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The format line says how the backup was written; it is no setting.
        if (!IsFormatLine(line) && ReadExactLine(line, section, key, value))
            store.InsertValue(section, key, value);
    }
    return true;
}

bool Archive::BackupDatabase(const std::string& name)
{
    // A command's: the stop ends its waits for the database.
    const DatabaseAccessImplementation::StopEndsWaits command;
    std::lock_guard<std::mutex> lock(m_archiveMutex);
    EventLogger::LogEventRateLimit(cBackupRequestLogId, "Backup of Database to file %s", name.c_str());
    if (!FileNames::IsPlainName(name))
    {
        EventLogger::ErrorRateLimit(cBackupRefusedLogId, "Backup refused: the backup name must be a plain file name");
        return false;
    }

    std::string directory;
    if (!DatabaseFolder::GetPath(m_config, directory))
        return false;
    std::string path = directory + "/" + name + "_" + TimeUtility::GetFileDateString() + cBackupExtension;
    // Only the last level is made; a missing parent shows when the file is opened.
    ::mkdir(directory.c_str(), 0777);
    RemoveUnfinishedBackups(directory);

    // The backup holds what the next start reads: the defaults with the table laid over
    // them and what is still queued for it (the logs, the position, a setting made over the
    // web interface since the settings were read; a row deleted from the table is not
    // brought back from the running settings). Without the database the running settings
    // are all there is.
    ConfigManagerImplementation settings;
    if (m_database == nullptr || !m_database->UsesDatabase())
        settings.ReplaceConfigMap(m_config.GetConfigMap());
    else if (!m_database->LayStoredOver(settings))
        return false;
    int skipped = 0;
    std::string content = FormatBackup(settings.GetConfigMap(), skipped);
    if (!WriteFileAtomically(path, MarkBackup(content)))
        return false;
    if (skipped == 0)
        return true;
    EventLogger::Error("Backup %s is incomplete: it leaves out %d settings (each named above)", path.c_str(), skipped);
    return false;
}

bool Archive::RestoreDatabase(const std::string& name, std::string* failure)
{
    bool restored = false;
    std::string cause;
    {
        std::lock_guard<std::mutex> lock(m_archiveMutex);
        restored = RestoreConfiguration(name, cause);
    }
    if (failure != nullptr)
        *failure = cause;
    // The boards and displays are asked to register again, so that they ask for the
    // restored configuration; a failure to ask does not undo the restore. The stop waits
    // for the maintenance loop, so both are asked for outside the lock.
    if (restored && m_requestRegistrations)
    {
        try
        {
            m_requestRegistrations();
        }
        catch (const std::exception& error)
        {
            EventLogger::Error("Registration request after the restore failed - %s", error.what());
        }
    }
    if (restored && m_stop)
        m_stop();
    return restored;
}

bool Archive::RestoreConfiguration(const std::string& name, std::string& failure)
{
    // A command's: the stop ends its waits for the database, and the restore fails.
    const DatabaseAccessImplementation::StopEndsWaits command;
    // Each way the restore ends before the table is rebuilt says what it found; only a write
    // of the restore itself that found no space answers that the disk is full.
    if (!IsRestoreFileName(name))
    {
        EventLogger::ErrorRateLimit(cRestoreRefusedLogId,
                                    "Restore refused: the file name must be a plain file name ending in .dbbackup");
        failure = "the file name must be a plain file name ending in .dbbackup";
        return false;
    }
    const char* const cMissing = "the file is missing";
    // The stop ended a wait of the restore for the database.
    const char* const cStopping = "the daemon is stopping";
    const char* const cUnreadable = "the file cannot be read";
    // Told Begins: Rebuilt or Failed follows, whichever way the restore ends.
    bool stagesBegun = false;
    const auto tell = [this](RestoreStage stage)
    {
        if (m_restoreStages)
            m_restoreStages(stage);
    };
    try
    {
        const KeptSettings kept(m_config);
        const ConfigManagerImplementation::ConfigMap running = m_config.GetConfigMap();

        std::string directory;
        std::string fileName = name;
        const bool factoryReset = string_compare(name, cFactoryResetFile);
        if (factoryReset)
        {
            const char* home = std::getenv("HOME");
            if (!home || !*home)
                Fail("Unable to Locate Recovery File", "its folder cannot be found");
            directory = std::string(home) + "/www";
            EventLogger::LogEvent("Factory Reset of Database from file %s", name.c_str());
        }
        else
        {
            if (!DatabaseFolder::GetPath(m_config, directory))
                Fail("Unable to Locate Recovery File", "its folder cannot be found");
            EventLogger::LogEvent("Restore of Database from file %s", name.c_str());
        }
        // Query values arrive in lower case: the file is found whatever the case of its name.
        switch (FindFileCaseBlind(directory, name, fileName))
        {
        case FileSearch::eNone:
            Fail("Unable to Locate Recovery File", cMissing);
        case FileSearch::eAmbiguous:
            EventLogger::ErrorRateLimit(cAmbiguousNameLogId,
                                        "Restore refused: more than one backup file is named %s, letter case aside",
                                        name.c_str());
            failure = "more than one backup file has that name, letter case aside";
            return false;
        case FileSearch::eFound:
            break;
        }
        std::string path = directory + "/" + fileName;
        std::string text;
        switch (ReadBackupFile(path, text))
        {
        case ReadResult::eMissing:
            Fail("Unable to Locate Recovery File", cMissing);
        case ReadResult::eUnreadable:
            Fail("Unable to Load Restore Values into Database", cUnreadable);
        case ReadResult::eTooLarge:
            EventLogger::ErrorRateLimit(cBackupTooLargeLogId, "Restore refused: %s is larger than a backup",
                                        fileName.c_str());
            failure = "the file is larger than a backup";
            return false;
        case ReadResult::eRead:
            break;
        }
        // The whole file is checked before anything of it is used.
        std::string reason;
        if (!CheckBackup(text, reason))
        {
            EventLogger::ErrorRateLimit(cNotABackupLogId, "Restore refused: %s is not a whole backup: %s",
                                        fileName.c_str(), reason.c_str());
            failure = "the file is not a whole backup: " + reason;
            return false;
        }

        // The new configuration is put together apart from the running one, which
        // stays as it is whatever happens here.
        ConfigManagerImplementation configuration;
        configuration.ClearConfigMap();
        if (!configuration.LoadConfig())
            Fail("Unable to Load Default Values into Database", "the defaults file cannot be read");
        const ConfigManagerImplementation::ConfigMap defaults = configuration.GetConfigMap();
        if (!LoadBackup(text, configuration))
            Fail("Unable to Load Restore Values into Database", cUnreadable);
        // The channel definitions, when the file is there, replace the backup's display
        // names and menu items of the same key.
        EventLogger::LogEvent("Loading default channel names into the database");
        DatabaseFolder::MergeChannelDefinitions(configuration);

        // The ignored sections and keys and the own rows are left out, whether or not the
        // definitions file is there: the backup may come from another unit. The kept device
        // settings come last, then the software version when the restored one is another.
        RowSet rows;
        for (const auto& section : configuration.GetConfigMap())
        {
            if (!SectionValid(section.first))
                continue;
            for (const auto& key : section.second)
                if (KeyValid(key.first) && !IsOwnRow(section.first, key.first))
                    rows.Set(section.first, key.first, key.second);
        }
        if (!m_database)
            Fail("Unable to rebuild the configuration table", "the configuration table cannot be written");
        if (!factoryReset && !CarriesEveryRow(text))
        {
            ConfigManagerImplementation stored;
            stored.ClearConfigMap();
            if (!m_database->LayStoredOver(stored))
                Fail("Unable to read the configuration table",
                     m_database->Stopping() ? cStopping : "the configuration table cannot be read");
            KeepRowsNoLineCarries(stored.GetConfigMap(), text, rows);
        }
        kept.AddTo(rows);
        if (!string_compare(configuration.GetStringValue(Section::cSettings, Key::cVersion), cSoftwareVersion))
        {
            rows.Set(Section::cSettings, Key::cVersion, cSoftwareVersion);
            rows.Set(Section::cSettings, Key::cUpdateDate, std::to_string(TimeUtility::CurrentTimestampSeconds()));
        }

        // The unit's own rows of the ignored sections (and the own rows) are read from the
        // table in the same transaction that rebuilds it, after the queued updates are
        // written, so the rebuilt table holds them as the table held them.
        std::vector<DatabaseAccessImplementation::SqlStatement> statements;
        statements.push_back({DatabaseAccessImplementation::cCreateConfigTableSql, {}});
        statements.push_back({std::string("DROP TABLE IF EXISTS ") + cKeptRowsTable + ";", {}});
        statements.push_back(KeepOwnRowsStatement());
        statements.push_back({"DROP TABLE IF EXISTS tblConfig;", {}});
        statements.push_back({DatabaseAccessImplementation::cCreateConfigTableSql, {}});
        statements.push_back({DatabaseAccessImplementation::cCreateSectionKeyIndexSql, {}});
        for (const auto& row : rows.Rows())
            statements.emplace_back(ConfigWrite{row[0], row[1], row[2]});
        const std::string keptRows = std::string("SELECT section, key, value FROM ") + cKeptRowsTable;
        statements.push_back({"INSERT INTO tblConfig (section,key,value) " + keptRows + " ORDER BY rowid;", {}});
        statements.push_back({std::string("DROP TABLE ") + cKeptRowsTable + ";", {}});
        // Updates queued before the restore belong to the old configuration: they are
        // written first, so that none of them lands over a restored row afterwards. One
        // that cannot be written now (a full disk) would land later, so the restore is not
        // made; one the table refuses itself is left out, as the restore replaces it. What
        // queues rows as things happen holds them from here on, so that none lands over the
        // rebuilt table.
        tell(RestoreStage::Begins);
        stagesBegun = true;
        if (!m_database->DrainQueue(true))
            Fail("Unable to rebuild the configuration table",
                 m_database->Stopping()     ? cStopping
                 : m_database->WantsSpace() ? "the disk is full"
                                            : "the settings still queued cannot be written");
        std::string refused;
        if (!m_database->LeaveOutRefused(refused))
            Fail("Unable to rebuild the configuration table", cStopping);
        if (!refused.empty())
            EventLogger::Error("Restore: settings queued before it that the configuration table refused are left "
                               "out: %s",
                               refused.c_str());
        if (!m_database->ExecuteTransaction(statements))
            Fail("Unable to rebuild the configuration table",
                 m_database->Stopping()     ? cStopping
                 : m_database->WantsSpace() ? "the disk is full"
                                            : "the configuration table cannot be written");
        stagesBegun = false;
        tell(RestoreStage::Rebuilt);

        // The running store takes at once what the next start reads, the defaults with
        // the new table laid over them, so that nothing written from it before the process
        // stops brings an old value back, and nothing of the backup that the table leaves
        // out (another unit's address, say) is ever used. The unit's own sections and rows
        // stay as the running store held them.
        ConfigManagerImplementation restored;
        restored.ReplaceConfigMap(defaults);
        for (const auto& row : rows.Rows())
            restored.InsertValue(row[0], row[1], row[2]);
        kept.KeepSecretsIn(restored);
        ConfigManagerImplementation::ConfigMap restoredMap = restored.GetConfigMap();
        KeepOwnState(running, restoredMap);
        m_config.ReplaceConfigMap(std::move(restoredMap));

        if (m_resetTripLog)
            m_resetTripLog();
        return true;
    }
    catch (const std::exception& error)
    {
        EventLogger::Error("Exception Thrown in Database Restore");
        if (stagesBegun)
            tell(RestoreStage::Failed);
        const auto* known = dynamic_cast<const RestoreFailure*>(&error);
        failure = known != nullptr ? known->cause : "an unexpected error (see the event log)";
        return false;
    }
}
