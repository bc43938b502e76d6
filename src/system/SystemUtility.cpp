#include "system/SystemUtility.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "system/CommandRunnerImplementation.h"
#include "system/DryRunCommandRunner.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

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
std::mutex s_temperatureMutex;
std::string s_temperatureFile;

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
    std::lock_guard<std::mutex> lock(s_mutex);
    s_sudoPassword = password;
    s_runCommands = runCommands;
}

void SystemUtility::SetCommandRunner(std::shared_ptr<CommandRunner> runner)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_runner = std::move(runner);
}

int SystemUtility::RunPrivileged(const std::vector<std::string>& command, std::string* output)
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
    errno = 0;
    return Runner()->Run(arguments, input, output);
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

void SystemUtility::UpdateHardwareClock()
{
    const int status = RunPrivileged({"hwclock", "--systohc"}, nullptr);
    if (status != 0)
        EventLogger::Error("Unable to Update Hardware Clock %s", FailureText(status).c_str());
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

bool SystemUtility::UpdateSystemDateTime(const tm* time)
{
    if (time == nullptr)
        return false;
    const int year = time->tm_year + 1900;
    const int month = time->tm_mon + 1;
    EventLogger::LogEvent("Setting System Date/Time to %d-%02d-%02d %02d:%02d:%02d", year, month, time->tm_mday,
                          time->tm_hour, time->tm_min, time->tm_sec);
    // The date argument is made of numbers only.
    char dateTime[64];
    std::snprintf(dateTime, sizeof(dateTime), "%d-%02d-%02d %02d:%02d:%02d", year, month, time->tm_mday,
                  time->tm_hour, time->tm_min, time->tm_sec);
    const int status = RunPrivileged({"date", "-u", std::string("--set=") + dateTime}, nullptr);
    if (status != 0)
    {
        EventLogger::Error("Unable to Set system time %s", FailureText(status).c_str());
        return false;
    }
    UpdateHardwareClock();
    return true;
}

bool SystemUtility::UpdateSystemDateTime(double utSeconds)
{
    // A reading far outside the calendar cannot be broken down.
    if (!(utSeconds > -1.0e12 && utSeconds < 1.0e12))
    {
        EventLogger::Error("Unable to Set system time %s", "invalid time");
        return false;
    }
    time_t seconds = static_cast<time_t>(std::trunc(utSeconds));
    tm broken{};
    if (gmtime_r(&seconds, &broken) == nullptr)
    {
        EventLogger::Error("Unable to Set system time %s", "invalid time");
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
