#pragma once

#include "config/SecretSettings.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CommandRunner;
class ConfigManager;

// Operating-system services. The privileged commands run through sudo, one at a
// time, each as a program with its arguments (never through a shell), and only when
// [Settings] "RunSystemCommands" is true: otherwise each is logged ("would run: ...")
// and counts as done, so that a developer's machine is never changed. The sudo
// password is a setting ([Settings] "SudoPassword"); it is written to sudo's
// standard input and never appears on a command line. Without a password sudo runs
// non-interactively, for accounts that may run the commands without one.
class SystemUtility
{
public:
    static constexpr const char* cSudoPasswordKey = SecretSettings::cSudoPasswordKey;
    // [Settings] "RunSystemCommands": the privileged commands run only when it is true.
    static const char* const cRunSystemCommandsKey;

    // Takes the sudo password and whether commands run from the configuration.
    static void LoadConfig(ConfigManager& config);

    // The product name of the board the system runs on, as the hardware-description
    // query prints it (line end included); empty when it cannot be read.
    static std::string ReadBaseboardName();

    // Copies the system time to the hardware clock.
    static void UpdateHardwareClock();

    // Stops, then disables, the system's time-synchronisation service.
    static void StopTimeSyncService();

    // Sets the operating-system clock to the given UTC time, then the hardware clock.
    // False when the clock could not be set.
    static bool UpdateSystemDateTime(const tm* time);
    // The same from UT seconds since the epoch; the fraction is dropped.
    static bool UpdateSystemDateTime(double utSeconds);

    // Hardware-monitor file read when the configuration names none.
    static const char* const cDefaultTemperatureFile;
    // The CPU temperature in degrees Celsius from the first line of the hardware-monitor file
    // ([Settings] "TemperatureFile", taken at the first call and kept), which holds
    // thousandths of a degree; 0 when the file cannot be read or holds no number.
    static double ReadCPUCoreTemperature(ConfigManager& config);

    // Replaces the command runner (tests); null restores the real one.
    static void SetCommandRunner(std::shared_ptr<CommandRunner> runner);

private:
    // Runs the command through sudo and returns its exit status, or -1 when it could
    // not be run; errno then holds the reason, or 0.
    static int RunPrivileged(const std::vector<std::string>& command, std::string* output);
    // The failure text of an error line for a command's result: its exit status, with
    // errno cleared so that the line carries no stale reason; empty when the command
    // could not be run (the line then adds the reason from errno itself).
    static std::string FailureText(int status);
};
