#pragma once

#include "config/SecretSettings.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CommandRunner;
class ConfigManager;
class DatabaseAccess;

// Operating-system services. The privileged commands (date, hwclock, systemctl,
// install, reboot, dmidecode) run through sudo, each as a program with its arguments
// (never through a shell, so no text is cut short or read by a shell), and only when
// [Settings] "RunSystemCommands" is true: otherwise each is logged ("would run: ...")
// and counts as done, so that a developer's machine is never changed. The sudo
// password is a setting ([Settings] "SudoPassword"); it is written to sudo's
// standard input and never appears on a command line. Without a password sudo runs
// non-interactively, for accounts that may run the commands without one. Unzipping a
// firmware archive touches only the home folder: it runs as the daemon's own user,
// whatever the setting.
class SystemUtility
{
public:
    static constexpr const char* cSudoPasswordKey = SecretSettings::cSudoPasswordKey;
    // Rate-limited lines: web requests cause them.
    static constexpr int cUnzipLogId = 0xB300;
    static constexpr int cUnzipErrorLogId = 0xB301;
    static constexpr int cArchiveTooLargeLogId = 0xB302;
    static constexpr int cArchiveImagesLogId = 0xB30A;
    static constexpr int cDeleteImagesLogId = 0xB303;
    static constexpr int cArchiveLeftOutLogId = 0xB30D;
    // The clock is set from the web and from an outside time source.
    static constexpr int cClockErrorLogId = 0xB304;
    static constexpr int cClockEventLogId = 0xB305;
    static constexpr int cHardwareClockLogId = 0xB309;
    static constexpr int cWebClockEventLogId = 0xB30B;
    static constexpr int cClockOnlyLoggedLogId = 0xB30E;
    // A new interfaces file comes from a web "IPAddress" reload.
    static constexpr int cInterfaceFileErrorLogId = 0xB306;
    static constexpr int cInterfaceFileEventLogId = 0xB307;
    static constexpr int cRebootLogId = 0xB30C;
    // [Settings] "RunSystemCommands": the privileged commands run only when it is true.
    static const char* const cRunSystemCommandsKey;

    // Takes the sudo password and whether commands run from the configuration.
    static void LoadConfig(ConfigManager& config);

    // The product name of the board the system runs on, as the hardware-description
    // query prints it (line end included); empty when it cannot be read.
    static std::string ReadBaseboardName();
    // The product name, queried once: the first call after the command settings are
    // loaded (LoadConfig) reads it and keeps it for the life of the process. Before
    // that nothing is run or kept, and the name is empty.
    static std::string BaseboardName();

    // Copies the system time to the hardware clock.
    static void UpdateHardwareClock();

    // Stops, then disables, the system's time-synchronisation service.
    static void StopTimeSyncService();

    // Enables, then starts, the system's time-synchronisation service.
    static void StartTimeSyncService();

    // What a request to set the clock came to: the clock was set; it was not (a text
    // refused, or the command failed); or the commands were only logged ([Settings]
    // "RunSystemCommands" is false), so no clock moved.
    enum class ClockSetting
    {
        eSet,
        eFailed,
        eOnlyLogged
    };

    // Sets the operating-system clock to the given UTC time, then the hardware clock.
    // False when the clock was not set: it could not be, or the commands are only logged.
    static bool UpdateSystemDateTime(const tm* time);
    // The same from UT seconds since the epoch; the fraction is dropped.
    static bool UpdateSystemDateTime(double utSeconds);

    // Sets the clock, taken as UTC, from the web's date ("yyyy-mm-dd") and time ("hh:mm" or
    // "hh:mm:ss") texts, then the hardware clock, and queues [Time Source]
    // "DateSystemTimeUpdated". Texts of another form, or no real calendar time, set
    // nothing (eFailed). Commands that are only logged set no clock and record nothing
    // (eOnlyLogged).
    static ClockSetting SetSystemDateTime(DatabaseAccess* database, const std::string& date,
                                          const std::string& time);
    static bool IsValidDateTime(const std::string& date, const std::string& time);

    // The uploads folder under the home folder, where the web front end puts archives and
    // the firmware update reads images.
    static const char* const cFileUploadsDirectory;
    // Largest firmware image taken from an archive, in bytes.
    static constexpr uintmax_t cMaxFirmwareImageBytes = 16U * 1024U * 1024U;
    // Largest total an archive may unpack to by its listing, in bytes.
    static constexpr uintmax_t cMaxFirmwareArchiveBytes = 64U * 1024U * 1024U;
    // Most images taken from one archive.
    static constexpr size_t cMaxFirmwareArchiveImages = 32;
    // The private folders archives are unpacked into, in the uploads folder.
    static constexpr const char* cUnpackFolderPrefix = ".unzip-";
    // Unpacks an uploaded firmware archive ("BD..." board images, "DS..." display images)
    // of the uploads folder. Its listing is read first: an archive that unpacks to more
    // than cMaxFirmwareArchiveBytes, or holds no image (entries that are no folder or
    // link, named like "AB_1_2.cry", each within cMaxFirmwareImageBytes) or more than
    // cMaxFirmwareArchiveImages, is refused before anything is unpacked. The images are
    // unzipped without their folders into a fresh private folder, no more of each than
    // the listing gives; once all are there as regular files of their listed sizes, that kind's old
    // images in the uploads folder are deleted and the new ones moved in. True when
    // images were installed; otherwise the old images stay.
    static bool UnzipFirmwareFiles(const char* fileName);
    // Removes the unpack folders an unzip left behind in the uploads folder (a run that
    // was killed); at start-up, before any unzip runs.
    static void RemoveUnpackFolders();
    static bool IsFirmwareArchiveName(const std::string& fileName);

    // Installs a new network interfaces file and reboots the system; no reboot when the
    // file could not be installed. True when it was installed.
    static bool CopyInterfaceFile(const char* path);

    // True, with the stored time updated, when the file's modification time (seconds) is
    // later than *lastModified.
    static bool IsFileModified(const char* path, int64_t* lastModified);
    // Whether the file "www/uploads" + name (relative to the working folder) exists.
    static bool IsFileExists(std::string name);

    // Hardware-monitor file read when the configuration names none.
    static const char* const cDefaultTemperatureFile;
    // The CPU temperature in degrees Celsius from the first line of the hardware-monitor file
    // ([Settings] "TemperatureFile", taken at the first call and kept), which holds
    // thousandths of a degree; 0 when the file cannot be read or holds no number.
    static double ReadCPUCoreTemperature(ConfigManager& config);

    // The unit of a performance-timer report.
    enum eDuration
    {
        eSeconds = 0,
        eMilliseconds = 1,
        eMicroseconds = 2,
        eNanoseconds = 3,
    };
    // Starts (or restarts) the named timer.
    static void StartPerfTest(const std::string& name);
    // Writes the debug line "Test <name>: Time <elapsed> <unit>" (thousands grouped, as the
    // locale's numbers are) and ends the timer; a timer never started counts from the
    // clock's epoch. A unit outside the four reports milliseconds.
    static void StopPerfTest(const std::string& name, eDuration unit);

    // Replaces the command runner (tests); null restores the real one.
    static void SetCommandRunner(std::shared_ptr<CommandRunner> runner);

    // Runs the command as the daemon's own user, also when system commands are switched
    // off; the exit status, or -1 when it could not be run (errno then holds the reason).
    static int RunAsUser(const std::vector<std::string>& command, std::string* output);

private:
    // Runs the command through sudo and returns its exit status, or -1 when it could
    // not be run; errno then holds the reason, or 0. onlyLogged, when given, says whether
    // the command was only logged (RunSystemCommands off).
    static int RunPrivileged(const std::vector<std::string>& command, std::string* output,
                             bool* onlyLogged = nullptr);
    // Sets the clock to the UTC date and time text ("yyyy-mm-dd hh:mm[:ss]"), then the
    // hardware clock when the clock was set.
    static ClockSetting SetClock(const std::string& dateTime);
    static void DeleteOldFirmwareImages(const std::string& uploads, bool displayImages);
    // $HOME/www/uploads.
    static std::string UploadsFolder();
    // The failure text of an error line for a command's result: its exit status, with
    // errno cleared so that the line carries no stale reason; empty when the command
    // could not be run (the line then adds the reason from errno itself).
    static std::string FailureText(int status);
};
