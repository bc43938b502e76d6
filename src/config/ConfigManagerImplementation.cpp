/*
 * Keeps the settings in a nested ordered map and converts their text on each read. The getters
 * that return one value go through ReadValue, which lowers the names, and GetValue, which copies
 * the text under the mutex; conversion and error lines follow without the lock. Files and
 * in-memory text meet in the stream overload of LoadValues, which feeds each pair to InsertValue.
 * The mutex is not recursive, so a method must not call another locking method while it holds it.
 */
#include "config/ConfigManagerImplementation.h"

#include "core/StringUtils.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace
{
// Takes the pairs that stand before the first section line of a loaded text.
const char* const cGenericSection = "generic";

// Keeps errno as the caller left it: a failed conversion must not show up as the
// system error text of the caller's next error line.
class ErrnoGuard
{
public:
    // The initialiser runs before the body, so the old errno is saved before it is cleared. The
    // clearing is needed because strtoull sets ERANGE on overflow but does not reset errno on
    // success.
    ErrnoGuard() : m_saved(errno) { errno = 0; }
    ~ErrnoGuard() { errno = m_saved; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int m_saved;
};
} // namespace

ConfigManagerImplementation::ConfigManagerImplementation()
{
    LoadConfig();
}

bool ConfigManagerImplementation::DeleteKey(std::string section, std::string key)
{
    string_tolower(section);
    string_tolower(key);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_configMap.find(section);
    if (it == m_configMap.end())
        return false;
    return it->second.erase(key) > 0;
}

bool ConfigManagerImplementation::DeleteSection(std::string section)
{
    string_tolower(section);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configMap.erase(section);
    return true;
}

bool ConfigManagerImplementation::GetBoolValue(std::string section, std::string key)
{
    std::string value = ReadValue(section, key);
    string_tolower(value);
    // Only "true" may be part of a longer text; the other words must match whole, so "1" is true
    // and "10" is false.
    return value.find("true") != std::string::npos || value == "on" || value == "enable" ||
           value == "enabled" || value == "1";
}

double ConfigManagerImplementation::GetDoubleValue(std::string section, std::string key)
{
    std::string value = ReadValue(section, key);
    double result = 0.0;
    if (value.empty() || read_whole_double(value, result))
        return result;
    ReportBadSetting(section, key, value, "is not a number: using 0");
    // Returns a literal zero, so the result does not depend on what the failed conversion left in
    // the variable.
    return 0.0;
}

int ConfigManagerImplementation::GetIntValue(std::string section, std::string key)
{
    std::string value = ReadValue(section, key);
    int result = 0;
    if (value.empty() || read_setting_int(value, result))
        return result;
    ReportBadSetting(section, key, value, "is not a whole number: using 0");
    return 0;
}

std::list<std::string> ConfigManagerImplementation::GetKeys(std::string section)
{
    string_tolower(section);
    std::list<std::string> keys;
    // Copying names can run out of memory. The names gathered up to then are still returned, and
    // the lock is already released when the line is logged.
    try
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_configMap.find(section);
        if (it != m_configMap.end())
            for (const auto& entry : it->second)
                keys.push_back(entry.first);
    }
    catch (const std::exception& e)
    {
        EventLogger::LogEvent("Error Getting Keys from map: %s", e.what());
    }
    return keys;
}

ConfigManagerImplementation::SectionMap ConfigManagerImplementation::GetSection(std::string section) const
{
    string_tolower(section);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_configMap.find(section);
    if (it == m_configMap.end())
        return SectionMap();
    return it->second;
}

bool ConfigManagerImplementation::GetSectionPrefix(std::string prefix, ConfigMap& out)
{
    string_tolower(prefix);
    bool found = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Names sharing a prefix lie next to each other in the ordered map. For "depthsource" the walk
    // starts at "depthsource0" and ends at the first name that begins otherwise, such as
    // "display". An empty prefix matches every section.
    for (auto it = m_configMap.lower_bound(prefix);
         it != m_configMap.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    {
        // emplace does not overwrite a section already in out, yet that section still counts as
        // found.
        out.emplace(it->first, it->second);
        found = true;
    }
    return found;
}

bool ConfigManagerImplementation::GetStringList(std::string section, std::string key,
                                                std::vector<std::string>& out, char separator)
{
    std::string value = ReadValue(section, key);
    if (value.empty())
        return false;
    out = string_split(value, separator);
    return true;
}

std::string ConfigManagerImplementation::GetStringValue(std::string section, std::string key)
{
    return ReadValue(section, key);
}

uint64_t ConfigManagerImplementation::GetValue_uint64(std::string section, std::string key)
{
    std::string value = ReadValue(section, key);
    if (value.empty())
        return 0;
    const std::string digits = trim(value);
    // An id may be written in hexadecimal as ids are ("0xFFFFFFFFD4E5F607").
    unsigned long long id = 0;
    // Hexadecimal is tried first and needs at least one character after "0x". A text that read_id
    // refuses falls through to the decimal check, where the 'x' gets it rejected and reported.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && read_id(digits, id))
        return static_cast<uint64_t>(id);
    // Must stand before strtoull, since the ERANGE test below relies on errno having been zero.
    // "18446744073709551616", one above the 64-bit maximum, is refused that way.
    ErrnoGuard errnoGuard;
    const unsigned long long result = std::strtoull(digits.c_str(), nullptr, 10);
    // Digits only: strtoull would also take a sign, and negate a '-'.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        errno == ERANGE)
    {
        ReportBadSetting(section, key, value, "is not a whole number: using 0");
        return 0;
    }
    return static_cast<uint64_t>(result);
}

bool ConfigManagerImplementation::HasKey(std::string section, std::string key)
{
    string_tolower(section);
    string_tolower(key);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_configMap.find(section);
    return it != m_configMap.end() && it->second.count(key) > 0;
}

bool ConfigManagerImplementation::HasSection(std::string section)
{
    string_tolower(section);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configMap.count(section) > 0;
}

bool ConfigManagerImplementation::InsertValue(std::string section, std::string key, const std::string& value)
{
    return StoreValue(std::move(section), std::move(key), value, true);
}

bool ConfigManagerImplementation::SetValue(std::string section, std::string key, const std::string& value)
{
    return StoreValue(std::move(section), std::move(key), value, false);
}

// Insert creates a missing section; set only writes into a section that exists.
bool ConfigManagerImplementation::StoreValue(std::string section, std::string key, const std::string& value,
                                             bool createSection)
{
    if (section.empty() || key.empty())
        return false;
    string_tolower(section);
    string_tolower(key);
    try
    {
        // In set mode at() throws for a missing section, which is how SetValue comes to return
        // false with a log line. In insert mode operator[] creates the section. Unwinding frees
        // the mutex before the handler logs.
        std::lock_guard<std::mutex> lock(m_mutex);
        (createSection ? m_configMap[section] : m_configMap.at(section))[key] = value;
        return true;
    }
    catch (const std::exception& e)
    {
        EventLogger::LogEvent("Error Inserting value into map: %s", e.what());
        return false;
    }
}

bool ConfigManagerImplementation::LoadConfig()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr)
    {
        EventLogger::Error("Error:Unable to open Configuration file - HOME is not set");
        return false;
    }
    std::string path = std::string(home) + "/" + cApplicationPath + "/" + cConfigDirectory + "/" + cConfigFilename;
    return LoadValues(path);
}

bool ConfigManagerImplementation::LoadValues(std::string path)
{
    EventLogger::Debug("Reading Configuration File %s", path.c_str());
    // Cleared so that the error line cannot show a code left by an earlier, unrelated call.
    errno = 0;
    std::ifstream file(path);
    if (!file.is_open())
    {
        EventLogger::SystemError(errno, "Error:Unable to open Configuration file %s", path.c_str());
        return false;
    }
    if (!LoadValues(file))
    {
        // Opened but not readable (a directory, an I/O error): what was read so far stays.
        EventLogger::SystemError(errno, "Error:Unable to read Configuration file %s", path.c_str());
        return false;
    }
    return true;
}

bool ConfigManagerImplementation::LoadText(const std::string& text)
{
    std::istringstream stream(text);
    return LoadValues(stream);
}

// InsertValue takes the lock for each pair, so other threads can read between two lines of a load
// and see it half done. Use ReplaceConfigMap where that matters.
bool ConfigManagerImplementation::LoadValues(std::istream& file)
{
    std::string section = cGenericSection;
    std::string line;
    std::string key;
    std::string value;
    while (std::getline(file, line))
    {
        // A line is text up to its first NUL byte; an empty line carries nothing.
        size_t nul = line.find('\0');
        if (nul != std::string::npos)
            line.resize(nul);
        // The comment mark must be the very first character; a line with blanks before '#' is
        // treated as an ordinary line.
        if (line.empty() || line[0] == '#' || line[0] == '/' || line[0] == ';')
            continue;
        // Drops the '\r' of files with Windows line ends. A line holding nothing else becomes
        // empty here, hence the second empty test before line[0] is read.
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }),
                   line.end());
        if (!line.empty() && line[0] == '[')
        {
            line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '[' || c == ']'; }),
                       line.end());
            // The name is kept untrimmed: blanks inside or after the brackets become part of it.
            // It applies to all pairs up to the next section line.
            section = line;
            continue;
        }
        if (!Split(line, key, value))
            continue;
        // Refuses an empty key, and every pair under an empty section name ('[]').
        InsertValue(section, key, value);
    }

    // Reaching the end sets the stream's eof and fail bits, which is the normal way out of the
    // loop; only bad means a read error.
    return !file.bad();
}

// "Name=a=b" gives key "Name" and value "a=b". "Name=" succeeds with an empty value, so the key
// then exists although it reads like a missing one. Without '=' both outputs are left empty.
bool ConfigManagerImplementation::Split(std::string line, std::string& key, std::string& value)
{
    key.clear();
    value.clear();
    size_t pos = line.find('=');
    if (pos == std::string::npos)
        return false;
    key = trim(line.substr(0, pos));
    value = trim(line.substr(pos + 1));
    return true;
}

ConfigManagerImplementation::ConfigMap ConfigManagerImplementation::GetConfigMap() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configMap;
}

void ConfigManagerImplementation::ClearConfigMap()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configMap.clear();
}

// The map is taken over as it is, so its names must already be lower case; lookups lower the
// wanted name and would never find "Wind".
void ConfigManagerImplementation::ReplaceConfigMap(ConfigMap configuration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The former map moves into the parameter and is destroyed after the lock is released, which
    // keeps the locked time short.
    m_configMap.swap(configuration);
}

// The names are changed in the caller's own variables, so the error lines of the typed getters
// show them in lower case.
std::string ConfigManagerImplementation::ReadValue(std::string& section, std::string& key) const
{
    string_tolower(section);
    string_tolower(key);
    return GetValue(section, key);
}

std::string ConfigManagerImplementation::GetValue(const std::string& section, const std::string& key) const
{
    try
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // find is used instead of operator[], so reading an unknown name does not create an entry.
        auto sectionIt = m_configMap.find(section);
        if (sectionIt == m_configMap.end())
            return std::string();
        auto keyIt = sectionIt->second.find(key);
        if (keyIt == sectionIt->second.end())
            return std::string();
        return keyIt->second;
    }
    catch (const std::exception& e)
    {
        EventLogger::LogEvent("Error Getting value from map: %s", e.what());
        return std::string();
    }
}
