#include "system/SystemUtility.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "system/CommandRunnerImplementation.h"
#include "system/DryRunCommandRunner.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <locale.h>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>
#include <sys/stat.h>

namespace
{
const char* const cTimeSyncService = "systemd-timesyncd.service";

std::mutex s_mutex;
std::string s_sudoPassword;
bool s_runCommands = false;
// A runner handed in (tests) is used whatever the setting says.
std::shared_ptr<CommandRunner> s_runner;
std::shared_ptr<CommandRunner> s_systemRunner;
std::shared_ptr<CommandRunner> s_dryRunner;
std::mutex s_perfMutex;
std::map<std::string, std::chrono::system_clock::time_point> s_perfTimeStamps;
std::mutex s_temperatureMutex;
std::string s_temperatureFile;
// The baseboard name, read once the command settings are loaded. The lock is held while
// it is read, so that it is read only once.
std::mutex s_baseboardMutex;
bool s_settingsLoaded = false;
bool s_baseboardRead = false;
std::string s_baseboardName;

void ForgetBaseboardName(bool settingsLoaded)
{
    std::lock_guard<std::mutex> lock(s_baseboardMutex);
    s_settingsLoaded = s_settingsLoaded || settingsLoaded;
    s_baseboardRead = false;
    s_baseboardName.clear();
}

std::shared_ptr<CommandRunner> Runner()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_runner)
        return s_runner;
    if (!s_runCommands)
    {
        if (!s_dryRunner)
            s_dryRunner = std::make_shared<DryRunCommandRunner>();
        return s_dryRunner;
    }
    if (!s_systemRunner)
        s_systemRunner = std::make_shared<CommandRunnerImplementation>();
    return s_systemRunner;
}

// The runner of the commands that run as the daemon's own user: the one handed in, else
// the real one, whatever the switch of the privileged commands says.
std::shared_ptr<CommandRunner> UserRunner()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_runner)
        return s_runner;
    if (!s_systemRunner)
        s_systemRunner = std::make_shared<CommandRunnerImplementation>();
    return s_systemRunner;
}

std::string Password()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_sudoPassword;
}
} // namespace

const char* const SystemUtility::cRunSystemCommandsKey = "RunSystemCommands";

void SystemUtility::LoadConfig(ConfigManager& config)
{
    std::string password = config.GetStringValue(Section::cSettings, cSudoPasswordKey);
    const bool runCommands = config.GetBoolValue(Section::cSettings, cRunSystemCommandsKey);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sudoPassword = password;
        s_runCommands = runCommands;
    }
    // The name is read afresh with these settings.
    ForgetBaseboardName(true);
}

void SystemUtility::SetCommandRunner(std::shared_ptr<CommandRunner> runner)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_runner = std::move(runner);
    }
    ForgetBaseboardName(false);
}

int SystemUtility::RunPrivileged(const std::vector<std::string>& command, std::string* output, bool* onlyLogged)
{
    std::string password = Password();
    std::vector<std::string> arguments{"sudo"};
    std::string input;
    if (password.empty())
    {
        arguments.push_back("-n");
    }
    else
    {
        arguments.push_back("-S");
        input = password + "\n";
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    const std::shared_ptr<CommandRunner> runner = Runner();
    if (onlyLogged != nullptr)
        *onlyLogged = runner->OnlyLogs();
    errno = 0;
    return runner->Run(arguments, input, output);
}

int SystemUtility::RunAsUser(const std::vector<std::string>& command, std::string* output)
{
    errno = 0;
    return UserRunner()->Run(command, std::string(), output);
}

std::string SystemUtility::FailureText(int status)
{
    // A command that could not be run leaves its reason in errno, which the error
    // line adds by itself; one that ran tells its exit status.
    if (status < 0)
        return std::string();
    errno = 0;
    return "(exit status " + std::to_string(status) + ")";
}

std::string SystemUtility::ReadBaseboardName()
{
    std::string name;
    try
    {
        if (RunPrivileged({"dmidecode", "-s", "baseboard-product-name"}, &name) < 0)
        {
            EventLogger::Error("Unable to Read Baseboard Name");
            return std::string();
        }
    }
    catch (const std::exception&)
    {
        EventLogger::Error("Error reading Baseboard Name from stdout");
        return name;
    }
    // The exit status is not looked at: a failed query prints nothing.
    return name;
}

std::string SystemUtility::BaseboardName()
{
    std::lock_guard<std::mutex> lock(s_baseboardMutex);
    // Before the settings are loaded a query would only be logged, and its empty
    // answer must not stand for the board.
    if (!s_settingsLoaded)
        return std::string();
    if (!s_baseboardRead)
    {
        s_baseboardName = ReadBaseboardName();
        s_baseboardRead = true;
    }
    return s_baseboardName;
}

void SystemUtility::UpdateHardwareClock()
{
    const int status = RunPrivileged({"hwclock", "--systohc"}, nullptr);
    if (status != 0)
        EventLogger::ErrorRateLimit(cHardwareClockLogId, "Unable to Update Hardware Clock %s",
                                    FailureText(status).c_str());
}

void SystemUtility::StopTimeSyncService()
{
    int status = RunPrivileged({"systemctl", "stop", cTimeSyncService}, nullptr);
    if (status != 0)
    {
        EventLogger::Error("Unable to Stop Time Sync Service %s", FailureText(status).c_str());
        return;
    }
    status = RunPrivileged({"systemctl", "disable", cTimeSyncService}, nullptr);
    if (status != 0)
        EventLogger::Error("Unable to Disable Time Sync Service %s", FailureText(status).c_str());
}

void SystemUtility::StartTimeSyncService()
{
    int status = RunPrivileged({"systemctl", "enable", cTimeSyncService}, nullptr);
    if (status != 0)
    {
        EventLogger::Error("Unable to Enable Time Sync Service %s", FailureText(status).c_str());
        return;
    }
    status = RunPrivileged({"systemctl", "start", cTimeSyncService}, nullptr);
    if (status != 0)
        EventLogger::Error("Unable to Start Time Sync Service %s", FailureText(status).c_str());
}

bool SystemUtility::UpdateSystemDateTime(const tm* time)
{
    if (time == nullptr)
        return false;
    const int year = time->tm_year + 1900;
    const int month = time->tm_mon + 1;
    EventLogger::LogEventRateLimit(cClockEventLogId, "Setting System Date/Time to %d-%02d-%02d %02d:%02d:%02d", year,
                                   month, time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec);
    // The date argument is made of numbers only.
    char dateTime[64];
    std::snprintf(dateTime, sizeof(dateTime), "%d-%02d-%02d %02d:%02d:%02d", year, month, time->tm_mday,
                  time->tm_hour, time->tm_min, time->tm_sec);
    return SetClock(dateTime) == ClockSetting::eSet;
}

SystemUtility::ClockSetting SystemUtility::SetClock(const std::string& dateTime)
{
    bool onlyLogged = false;
    const int status = RunPrivileged({"date", "-u", "--set=" + dateTime}, nullptr, &onlyLogged);
    if (status != 0)
    {
        EventLogger::ErrorRateLimit(cClockErrorLogId, "Unable to Set system time %s", FailureText(status).c_str());
        return ClockSetting::eFailed;
    }
    // A command that was only logged moved no clock: what follows from a set clock (the
    // hardware clock, the offset to UT, the record of the setting) stays as it is.
    if (onlyLogged)
    {
        EventLogger::LogEventRateLimit(cClockOnlyLoggedLogId,
                                       "System time NOT set: system commands are only logged (%s is false)",
                                       cRunSystemCommandsKey);
        return ClockSetting::eOnlyLogged;
    }
    UpdateHardwareClock();
    return ClockSetting::eSet;
}

bool SystemUtility::UpdateSystemDateTime(double utSeconds)
{
    // A reading far outside the calendar cannot be broken down.
    if (!(utSeconds > -1.0e12 && utSeconds < 1.0e12))
    {
        EventLogger::ErrorRateLimit(cClockErrorLogId, "Unable to Set system time %s", "invalid time");
        return false;
    }
    time_t seconds = static_cast<time_t>(std::trunc(utSeconds));
    tm broken{};
    if (gmtime_r(&seconds, &broken) == nullptr)
    {
        EventLogger::ErrorRateLimit(cClockErrorLogId, "Unable to Set system time %s", "invalid time");
        return false;
    }
    return UpdateSystemDateTime(&broken);
}

const char* const SystemUtility::cDefaultTemperatureFile = "/sys/class/hwmon/hwmon0/temp2_input";

double SystemUtility::ReadCPUCoreTemperature(ConfigManager& config)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(s_temperatureMutex);
        if (s_temperatureFile.empty())
        {
            s_temperatureFile = config.GetStringValue(Section::cSettings, Key::cTemperatureFile);
            if (s_temperatureFile.empty())
                s_temperatureFile = cDefaultTemperatureFile;
        }
        path = s_temperatureFile;
    }
    std::ifstream file(path);
    if (!file.is_open())
        return 0.0;
    std::string line;
    std::getline(file, line);
    if (line.empty())
        return 0.0;
    try
    {
        return std::stoi(line) / 1000.0;
    }
    catch (const std::exception&)
    {
        return 0.0;
    }
}

bool SystemUtility::IsValidDateTime(const std::string& date, const std::string& time)
{
    static const std::regex datePattern("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
    static const std::regex timePattern("^[0-9]{2}:[0-9]{2}(:[0-9]{2})?$");
    if (!std::regex_match(date, datePattern) || !std::regex_match(time, timePattern))
        return false;
    const int year = std::stoi(date.substr(0, 4));
    const int month = std::stoi(date.substr(5, 2));
    const int day = std::stoi(date.substr(8, 2));
    const int hour = std::stoi(time.substr(0, 2));
    const int minute = std::stoi(time.substr(3, 2));
    const int second = time.size() > 5 ? std::stoi(time.substr(6, 2)) : 0;
    // The clock command takes no leap second: a time of day without its date has none.
    return year >= 1970 && TimeUtility::IsCalendarDate(year, month, day) &&
           TimeUtility::IsTimeOfDay(hour, minute, second);
}

SystemUtility::ClockSetting SystemUtility::SetSystemDateTime(DatabaseAccess* database, const std::string& date,
                                                             const std::string& time)
{
    // The texts come from a web request: only a real calendar time of the one form goes
    // on, and nothing of another text reaches the log or a command.
    if (!IsValidDateTime(date, time))
    {
        EventLogger::ErrorRateLimit(cClockErrorLogId, "Unable to Set system time %s",
                                    "(not a valid date and time)");
        return ClockSetting::eFailed;
    }
    EventLogger::LogEventRateLimit(cWebClockEventLogId, "Setting Date/Time from Website to %s %s", date.c_str(),
                                   time.c_str());
    const ClockSetting setting = SetClock(date + " " + time);
    if (setting == ClockSetting::eSet && database != nullptr)
        database->QueueDatabaseUpdate(Section::cTimeSource, Key::cDateSystemTimeUpd,
                                      std::to_string(TimeUtility::CurrentTimestampSeconds()));
    return setting;
}

const char* const SystemUtility::cFileUploadsDirectory = "www/uploads";

bool SystemUtility::IsFirmwareArchiveName(const std::string& fileName)
{
    static const std::regex archivePattern("^(bd|ds)[a-z0-9_.-]*\\.zip$", std::regex::icase);
    return std::regex_match(fileName, archivePattern) && fileName.find("..") == std::string::npos;
}

namespace
{
// One entry of an archive's listing.
struct ArchiveEntry
{
    std::string name;
    uintmax_t size = 0;
    bool folderOrLink = false;
};

// A whole number of the listing, blanks around it allowed.
bool ReadListedNumber(const std::string& text, uintmax_t& value)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(" \r");
    if (first == std::string::npos)
        return false;
    const char* end = text.data() + last + 1;
    const auto result = std::from_chars(text.data() + first, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// The entries of unzip's long listing ("unzip -Zl"): after the line giving their number,
// one line each of mode, version, system, size, kind, packed size, method, date, time and
// name. False when the listing has another form.
bool ParseArchiveListing(const std::string& listing, std::vector<ArchiveEntry>& entries)
{
    static const std::string cCountLabel = "number of entries: ";
    std::istringstream lines(listing);
    std::string line;
    bool counted = false;
    uintmax_t count = 0;
    while (!counted && std::getline(lines, line))
    {
        const size_t label = line.find(cCountLabel);
        if (line.rfind("Zip file size:", 0) != 0 || label == std::string::npos)
            continue;
        if (!ReadListedNumber(line.substr(label + cCountLabel.size()), count))
            return false;
        counted = true;
    }
    if (!counted)
        return false;
    for (uintmax_t i = 0; i < count; ++i)
    {
        if (!std::getline(lines, line))
            return false;
        std::string fields[9];
        size_t position = 0;
        for (std::string& field : fields)
        {
            position = line.find_first_not_of(' ', position);
            const size_t end = position == std::string::npos ? position : line.find(' ', position);
            if (end == std::string::npos)
                return false;
            field = line.substr(position, end - position);
            position = end;
        }
        ArchiveEntry entry;
        if (!ReadListedNumber(fields[3], entry.size))
            return false;
        // Only the kinds a folder and a link are told apart: an archive made without Unix
        // file types lists its files as "?rw-------" (or with DOS attributes as "-rw-a--");
        // what unzip makes of an entry is checked once it is unpacked.
        entry.folderOrLink = fields[0][0] == 'd' || fields[0][0] == 'l';
        entry.name = line.substr(position + 1);
        entries.push_back(std::move(entry));
    }
    return true;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

void SystemUtility::DeleteOldFirmwareImages(const std::string& uploads, bool displayImages)
{
    // The firmware codes of the kind, matched in the file's own name only.
    static const std::regex displayPattern(".*(AN|MF|84|PH).*\\.cry");
    static const std::regex boardPattern(".*(AB|DB|IF|WB|SB|KV|K3|PC).*\\.cry");
    const std::regex& pattern = displayImages ? displayPattern : boardPattern;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entry(uploads, error);
    int failures = 0;
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
    {
        std::error_code statusError;
        if (!fs::is_regular_file(entry->symlink_status(statusError)))
            continue;
        if (!std::regex_match(entry->path().filename().string(), pattern))
            continue;
        std::error_code removeError;
        if (!fs::remove(entry->path(), removeError) && removeError)
            ++failures;
    }
    if (error || failures > 0)
    {
        const std::string reason = error ? error.message() : std::to_string(failures) + " not deleted";
        errno = 0;
        EventLogger::ErrorRateLimit(cDeleteImagesLogId, "Unable to delete old firmware files %s", reason.c_str());
    }
}

std::string SystemUtility::UploadsFolder()
{
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/" + cFileUploadsDirectory;
}

void SystemUtility::RemoveUnpackFolders()
{
    namespace fs = std::filesystem;
    const std::string uploads = UploadsFolder();
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator entry(uploads, error); !error && entry != fs::directory_iterator();
         entry.increment(error))
    {
        std::error_code statusError;
        if (entry->path().filename().string().rfind(cUnpackFolderPrefix, 0) == 0 &&
            fs::is_directory(entry->symlink_status(statusError)))
            folders.push_back(entry->path());
    }
    for (const fs::path& folder : folders)
    {
        std::error_code removeError;
        fs::remove_all(folder, removeError);
        if (removeError)
            EventLogger::Error("Unable to remove unpack folder %s: %s", folder.c_str(), removeError.message().c_str());
        else
            EventLogger::LogEvent("Removed unpack folder %s left by an earlier run", folder.c_str());
    }
}

bool SystemUtility::UnzipFirmwareFiles(const char* fileName)
{
    namespace fs = std::filesystem;
    const std::string name = fileName != nullptr ? fileName : "";
    if (!IsFirmwareArchiveName(name))
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cUnzipErrorLogId, "Unable to unzip firmware files %s %d",
                                    "(not a firmware archive name)", -1);
        return false;
    }
    EventLogger::LogEventRateLimit(cUnzipLogId, "Unzipping Firmware File %s", name.c_str());
    const std::string uploads = UploadsFolder();
    const std::string archive = uploads + "/" + name;

    // What the archive holds is read from its listing before anything is unpacked.
    std::string listing;
    int status = RunAsUser({"unzip", "-Zl", archive}, &listing);
    std::vector<ArchiveEntry> entries;
    if (status != 0 || !ParseArchiveListing(listing, entries))
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cUnzipErrorLogId, "Unable to unzip firmware files %s %d", name.c_str(),
                                    status != 0 ? status : -1);
        return false;
    }
    uintmax_t total = 0;
    for (const ArchiveEntry& entry : entries)
        total = entry.size > cMaxFirmwareArchiveBytes - std::min(total, cMaxFirmwareArchiveBytes)
                    ? cMaxFirmwareArchiveBytes + 1
                    : total + entry.size;
    if (total > cMaxFirmwareArchiveBytes)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cArchiveTooLargeLogId,
                                    "Firmware archive %s refused: it unpacks to more than %ju bytes", name.c_str(),
                                    cMaxFirmwareArchiveBytes);
        return false;
    }
    // Only the images are unpacked: entries that are no folder or link, named like
    // "AB_1_2.cry" (in any folder of plain names), each within the image size limit.
    static const std::regex imagePattern("^([A-Za-z0-9_.-]+/)*[A-Z0-9]{2}[A-Za-z0-9_-]*\\.cry$");
    std::vector<ArchiveEntry> images;
    for (const ArchiveEntry& entry : entries)
        if (!entry.folderOrLink && entry.size <= cMaxFirmwareImageBytes && std::regex_match(entry.name, imagePattern))
            images.push_back(entry);
    if (entries.size() > images.size())
        EventLogger::LogEventRateLimit(cArchiveLeftOutLogId,
                                       "Firmware archive %s: %d entries that are no firmware image left out",
                                       name.c_str(), static_cast<int>(entries.size() - images.size()));
    if (images.empty() || images.size() > cMaxFirmwareArchiveImages)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cArchiveImagesLogId, "Firmware archive %s refused: it holds %d firmware images",
                                    name.c_str(), static_cast<int>(images.size()));
        return false;
    }

    // The images are unpacked one by one, without their folders, into a folder of its own
    // that only this user can reach; no more is written of each than the listing gives
    // (a larger file stops unzip), and each must have that size.
    std::string folder = uploads + "/" + cUnpackFolderPrefix + "XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr)
    {
        EventLogger::ErrorRateLimit(cUnzipErrorLogId, "Unable to unzip firmware files %s %d", name.c_str(), -1);
        return false;
    }
    bool ok = true;
    for (const ArchiveEntry& image : images)
    {
        const std::string unpacked = folder + "/" + BaseName(image.name);
        status = RunAsUser({"prlimit", "--fsize=" + std::to_string(image.size), "--core=0", "unzip", "-qq", "-o", "-j",
                            archive, image.name, "-d", folder},
                           nullptr);
        std::error_code statusError;
        std::error_code sizeError;
        if (status != 0 || !fs::is_regular_file(fs::symlink_status(unpacked, statusError)) ||
            fs::file_size(unpacked, sizeError) != image.size || sizeError)
        {
            errno = 0;
            EventLogger::ErrorRateLimit(cUnzipErrorLogId, "Unable to unzip firmware files %s %d", name.c_str(),
                                        status != 0 ? status : -1);
            ok = false;
            break;
        }
    }
    // The old images of the kind go only once the new ones are all there.
    int installed = 0;
    if (ok)
    {
        DeleteOldFirmwareImages(uploads, name[0] == 'D' || name[0] == 'd');
        for (const ArchiveEntry& image : images)
        {
            const std::string base = BaseName(image.name);
            std::error_code moveError;
            if (!fs::exists(folder + "/" + base, moveError))
                continue; // an image of the same name, moved already
            fs::rename(folder + "/" + base, uploads + "/" + base, moveError);
            if (moveError)
            {
                errno = 0;
                EventLogger::ErrorRateLimit(cUnzipErrorLogId, "Unable to unzip firmware files %s %d", base.c_str(),
                                            moveError.value());
                ok = false;
            }
            else
                ++installed;
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return ok && installed > 0;
}

bool SystemUtility::CopyInterfaceFile(const char* path)
{
    EventLogger::LogEventRateLimit(cInterfaceFileEventLogId, "Copying new Interface File");
    const std::string source = path != nullptr ? path : "";
    int status = -1;
    if (!source.empty() && source[0] == '/')
        status = RunPrivileged({"install", "-m", "0644", source, "/etc/network/interfaces"}, nullptr);
    else
        errno = EINVAL;
    if (status != 0)
    {
        EventLogger::ErrorRateLimit(cInterfaceFileErrorLogId, "Unable to copy interface file %s %s", source.c_str(),
                                    FailureText(status).c_str());
        return false;
    }
    status = RunPrivileged({"reboot", "-f"}, nullptr);
    if (status != 0)
        EventLogger::ErrorRateLimit(cRebootLogId, "Unable to reboot system %s",
                                    FailureText(status).c_str());
    return true;
}

bool SystemUtility::IsFileModified(const char* path, int64_t* lastModified)
{
    struct stat status{};
    if (path == nullptr || lastModified == nullptr || ::stat(path, &status) != 0)
        return false;
    if (static_cast<int64_t>(status.st_mtime) <= *lastModified)
        return false;
    *lastModified = static_cast<int64_t>(status.st_mtime);
    return true;
}

bool SystemUtility::IsFileExists(std::string name)
{
    struct stat status{};
    return ::stat((std::string(cFileUploadsDirectory) + name).c_str(), &status) == 0;
}

void SystemUtility::StartPerfTest(const std::string& name)
{
    std::lock_guard<std::mutex> lock(s_perfMutex);
    s_perfTimeStamps[name] = std::chrono::system_clock::now();
}

void SystemUtility::StopPerfTest(const std::string& name, eDuration unit)
{
    std::chrono::system_clock::time_point start{};
    {
        std::lock_guard<std::mutex> lock(s_perfMutex);
        auto timer = s_perfTimeStamps.find(name);
        if (timer != s_perfTimeStamps.end())
        {
            start = timer->second;
            s_perfTimeStamps.erase(timer);
        }
    }
    const double nanoseconds = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start).count());
    float value = static_cast<float>(nanoseconds / 1e6);
    const char* format = "Test %s: Time %'4.2f ms";
    switch (unit)
    {
    case eSeconds:
        value = static_cast<float>(nanoseconds / 1e9);
        format = "Test %s: Time %'4.2f s";
        break;
    case eMicroseconds:
        value = static_cast<float>(nanoseconds / 1000.0);
        format = "Test %s: Time %'4.2f us";
        break;
    case eNanoseconds:
        value = static_cast<float>(nanoseconds);
        format = "Test %s: Time %'4.2f ns";
        break;
    default:
        break;
    }
    // The environment's grouping of thousands, for this thread and this report only: the
    // process locale stays, so no other thread's numbers change meanwhile.
    locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    locale_t previous = numeric != static_cast<locale_t>(nullptr) ? ::uselocale(numeric) : static_cast<locale_t>(nullptr);
    EventLogger::Debug(format, name.c_str(), static_cast<double>(value));
    if (numeric != static_cast<locale_t>(nullptr))
    {
        ::uselocale(previous);
        ::freelocale(numeric);
    }
}
