/*
 * Checks the system commands that SystemUtility issues: clock setting, time sync service, network
 * file, firmware archives and some file and timer helpers. Most tests install a fake runner that
 * records each command and answers with queued statuses; tests that need a real program take it
 * out and use temporary folders. SystemUtility keeps its runner and settings for the whole
 * process, and HOME, PATH and the working folder are shared as well, so fixtures and tests put
 * back what they change. Firmware tests prepare an uploads folder, run the unpacking and compare
 * the folder afterwards.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/EventLogger.h"
#include "system/CommandRunner.h"
#include "system/SystemUtility.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <iterator>
#include <string>
#include <tuple>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// One recorded command: its arguments as a list, never joined for a shell, and the text for its
// standard input, where a sudo password would go.
struct Call
{
    std::vector<std::string> arguments;
    std::string input;
};

// Records every command and answers with the statuses queued by the test (0 once
// they run out).
class FakeRunner : public CommandRunner
{
public:
    int Run(const std::vector<std::string>& arguments, const std::string& input, std::string* output) override
    {
        // Recorded first, so a command counts even when the hook or the reading throws.
        calls.push_back({arguments, input});
        if (onRun)
            onRun(arguments);
        // A stale reason left behind must not show in the error lines.
        errno = ENOENT;
        // Filled before the exception below, which lets a test act out a reading that breaks off
        // part way.
        if (output != nullptr)
            *output = this->output;
        if (throwWhileReading)
            throw std::bad_alloc();
        if (statuses.empty())
            return 0;
        // One status is used up per command, in order. A throwing command leaves the queue as it
        // is.
        int status = statuses.front();
        statuses.pop_front();
        return status;
    }

    // A test that sets this still gets its commands recorded and answered with 0; the code under
    // test must ask here to learn that nothing was really run.
    bool OnlyLogs() const override { return onlyLogs; }

    std::vector<Call> calls;
    std::deque<int> statuses;
    // Stands for the runner of switched-off system commands.
    bool onlyLogs = false;
    // Handed to every command until the test changes it, unlike the statuses.
    std::string output;
    bool throwWhileReading = false;
    // Acts for the command (a test's stand-in for what the program does).
    std::function<void(const std::vector<std::string>&)> onRun;
};

// The command after "sudo" and its one option.
std::vector<std::string> Command(const Call& call)
{
    // Needs a command run through sudo, with at least two arguments; one started directly, as
    // unzip is, would lose its own first words.
    return std::vector<std::string>(call.arguments.begin() + 2, call.arguments.end());
}

class SystemUtilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new runner for each test, so no recorded command or queued status is carried over.
        runner = std::make_shared<FakeRunner>();
        SystemUtility::SetCommandRunner(runner);
        SetPassword("");
    }

    void TearDown() override { SystemUtility::SetCommandRunner(nullptr); }

    // Loads a configuration that holds nothing but the password. The test can call it again in the
    // middle, as the settings are taken over at once.
    void SetPassword(const std::string& password)
    {
        ConfigManagerImplementation config;
        config.InsertValue("Settings", SystemUtility::cSudoPasswordKey, password);
        SystemUtility::LoadConfig(config);
    }

    std::shared_ptr<FakeRunner> runner;
};
} // namespace

TEST_F(SystemUtilityTest, PasswordGoesToSudoInputNeverOnTheCommandLine)
{
    // Full of characters a shell would act on, so any way through a command line would change it
    // or run something.
    const std::string password = "p'w\"; rm -rf / $(x) `y`";
    SetPassword(password);
    SystemUtility::UpdateHardwareClock();
    ASSERT_EQ(runner->calls.size(), 1u);
    // Valid only until the next command, as the list of calls may move its elements when it grows.
    const Call& call = runner->calls[0];
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"sudo", "-S", "hwclock", "--systohc"}));
    EXPECT_EQ(call.input, password + "\n");

    // Without a password sudo must not wait for one.
    SetPassword("");
    SystemUtility::UpdateHardwareClock();
    ASSERT_EQ(runner->calls.size(), 2u);
    // With -n sudo fails at once where it would otherwise ask, so the daemon cannot hang on a
    // prompt.
    EXPECT_EQ(runner->calls[1].arguments, (std::vector<std::string>{"sudo", "-n", "hwclock", "--systohc"}));
    EXPECT_EQ(runner->calls[1].input, "");
}

TEST_F(SystemUtilityTest, StopTimeSyncServiceStopsThenDisables)
{
    SystemUtility::StopTimeSyncService();
    ASSERT_EQ(runner->calls.size(), 2u);
    // The service is stopped first and disabled second; the next test relies on this order for its
    // statuses.
    EXPECT_EQ(Command(runner->calls[0]),
              (std::vector<std::string>{"systemctl", "stop", "systemd-timesyncd.service"}));
    EXPECT_EQ(Command(runner->calls[1]),
              (std::vector<std::string>{"systemctl", "disable", "systemd-timesyncd.service"}));
}

TEST_F(SystemUtilityTest, FailedStopSkipsDisableAndLogs)
{
    EventLogWatch log;
    // Only the first command gets the failure. The single recorded call shows that disabling was
    // not tried.
    runner->statuses = {1};
    SystemUtility::StopTimeSyncService();
    EXPECT_EQ(runner->calls.size(), 1u);
    EXPECT_TRUE(log.Contains("Error: Unable to Stop Time Sync Service"));

    // Now stopping works and disabling fails, which adds two calls to the one from before.
    runner->statuses = {0, 4};
    SystemUtility::StopTimeSyncService();
    EXPECT_EQ(runner->calls.size(), 3u);
    EXPECT_TRUE(log.Contains("Error: Unable to Disable Time Sync Service"));
}

TEST_F(SystemUtilityTest, AFailedCommandIsLoggedWithItsStatusAndNoStaleReason)
{
    EventLogWatch log;
    runner->statuses = {3};
    SystemUtility::StopTimeSyncService();
    EXPECT_TRUE(log.Contains(" Error: Unable to Stop Time Sync Service (exit status 3)\n"));
    // The fake runner leaves ENOENT in errno, whose text begins like this. A command that ran and
    // failed has an exit status and must not borrow that text.
    EXPECT_FALSE(log.Contains("No such file"));
}

// Without the setting the privileged commands are only logged; the real runner is
// reached through a stand-in sudo first on PATH that records its arguments.
TEST(SystemCommandsSettingTest, CommandsRunOnlyWhenTheSettingIsOn)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time apart.
    const fs::path bin = fs::temp_directory_path() / ("ozp-sudo-" + std::to_string(::getpid()));
    const fs::path record = bin / "ran";
    fs::create_directories(bin);
    // Appends one line per call to the record, so the file exists only if some command really
    // reached sudo.
    std::ofstream(bin / "sudo") << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(bin / "sudo", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    // Without an installed runner SystemUtility uses its real one, which finds sudo through PATH.
    SystemUtility::SetCommandRunner(nullptr);

    ConfigManagerImplementation config;
    config.InsertValue("Settings", SystemUtility::cSudoPasswordKey, "secret");
    // "true" has to come last: the record stays once it is written, and the cases before check
    // that it is not there.
    for (const char* setting : {"", "false", "true"})
    {
        SCOPED_TRACE(setting);
        if (*setting)
            config.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, setting);
        // Only loading brings the changed setting into effect.
        SystemUtility::LoadConfig(config);
        EventLogWatch log;
        SystemUtility::StopTimeSyncService();
        EXPECT_EQ(SystemUtility::ReadBaseboardName(), "");
        const bool run = std::string(setting) == "true";
        EXPECT_EQ(fs::exists(record), run);
        // The line shows -S because a password is set, but the password itself must not be in the
        // log, as checked below.
        EXPECT_EQ(log.Contains("would run: sudo -S systemctl stop systemd-timesyncd.service\n"), !run);
        EXPECT_EQ(log.Contains("would run: sudo -S systemctl disable systemd-timesyncd.service\n"), !run);
        EXPECT_EQ(log.Contains("would run: sudo -S dmidecode -s baseboard-product-name\n"), !run);
        EXPECT_FALSE(log.Contains("secret"));
        EXPECT_FALSE(log.Contains("Error"));
    }
    std::ifstream ran(record);
    std::string line;
    // The first line belongs to the first command, the stop; the arguments arrive one by one and
    // as written.
    std::getline(ran, line);
    EXPECT_EQ(line, "-S systemctl stop systemd-timesyncd.service");

    ::setenv("PATH", oldPath.c_str(), 1);
    // Turned off again and loaded, since the setting outlives this test and later ones could
    // otherwise run real commands.
    config.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
    SystemUtility::LoadConfig(config);
    fs::remove_all(bin);
}

// The fraction is cut off and not rounded: 1700000000.9 gives 22:13:20, not 22:13:21. The hardware
// clock is copied from the system clock, so it comes second.
TEST_F(SystemUtilityTest, UpdateSystemDateTimeDropsTheFractionAndSetsBothClocks)
{
    EventLogWatch log;
    // 14 November 2023, 22:13:20.9 UTC.
    EXPECT_TRUE(SystemUtility::UpdateSystemDateTime(1700000000.9));
    ASSERT_EQ(runner->calls.size(), 2u);
    EXPECT_EQ(Command(runner->calls[0]),
              (std::vector<std::string>{"date", "-u", "--set=2023-11-14 22:13:20"}));
    EXPECT_EQ(Command(runner->calls[1]), (std::vector<std::string>{"hwclock", "--systohc"}));
    EXPECT_TRUE(log.Contains("Setting System Date/Time to 2023-11-14 22:13:20"));
}

TEST_F(SystemUtilityTest, UpdateSystemDateTimeFailures)
{
    EventLogWatch log;
    // The date command fails, so the hardware clock must not be written with the old time.
    runner->statuses = {1};
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(1700000000.0));
    EXPECT_EQ(runner->calls.size(), 1u) << "no hardware clock update after a failed date";
    EXPECT_TRUE(log.Contains("Error: Unable to Set system time"));

    // A failed hardware clock only logs.
    runner->statuses = {0, 1};
    // The system clock is set by then, so the result is still true although the second command
    // fails.
    EXPECT_TRUE(SystemUtility::UpdateSystemDateTime(1700000000.0));
    EXPECT_TRUE(log.Contains("Error: Unable to Update Hardware Clock"));

    // Readings that cannot be a date run nothing.
    size_t before = runner->calls.size();
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(std::numeric_limits<double>::quiet_NaN()));
    // Far outside what a time_t can hold. Such values must be refused before they are converted,
    // as the conversion would be undefined.
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(1.0e300));
    EXPECT_EQ(runner->calls.size(), before);
}

TEST_F(SystemUtilityTest, ReadBaseboardName)
{
    runner->output = "NUC5CPYB\n";
    // The text comes back as read, with its line end; whoever compares the name has to allow for
    // that.
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "NUC5CPYB\n");
    EXPECT_EQ(Command(runner->calls[0]),
              (std::vector<std::string>{"dmidecode", "-s", "baseboard-product-name"}));

    // The query could not be run at all: empty name and an error line.
    EventLogWatch log;
    runner->output.clear();
    // A negative status means the command was not started, unlike a positive exit status.
    runner->statuses = {-1};
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "");
    EXPECT_TRUE(log.Contains("Error: Unable to Read Baseboard Name"));

    // Reading the output failed part way: what was read is returned.
    runner->output = "NUC5";
    // The output is set before the exception, so the part already read is what the caller gets.
    runner->throwWhileReading = true;
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "NUC5");
    EXPECT_TRUE(log.Contains("Error: Error reading Baseboard Name from stdout"));
}

TEST_F(SystemUtilityTest, DateFromTheWebSetsBothClocksAndRecordsTheUpdate)
{
    SetPassword("pw");
    RecordingDatabase database;
    EventLogWatch log;
    // The result has three values: set, failed, and only logged. The caller can therefore tell a
    // clock that moved from a command that was merely written to the log.
    EXPECT_EQ(SystemUtility::SetSystemDateTime(&database, "2025-04-25", "10:19:52"), SystemUtility::ClockSetting::eSet);
    ASSERT_EQ(runner->calls.size(), 2u);
    // Date and time are one argument; the password goes to sudo's input only.
    EXPECT_EQ(runner->calls[0].arguments,
              (std::vector<std::string>{"sudo", "-S", "date", "-u", "--set=2025-04-25 10:19:52"}));
    EXPECT_EQ(runner->calls[0].input, "pw\n");
    EXPECT_EQ(Command(runner->calls[1]), (std::vector<std::string>{"hwclock", "--systohc"}));
    // The time of the update is recorded only after the clock was really set; the cases below
    // check that nothing is recorded otherwise.
    EXPECT_FALSE(database.Value("Time Source", "DateSystemTimeUpdated").empty());
    EXPECT_TRUE(log.Contains("Setting Date/Time from Website to 2025-04-25 10:19:52"));

    // A failed date command records nothing and sets no hardware clock.
    RecordingDatabase untouched;
    // The third command fails. Its time has no seconds, which is an accepted form and is passed on
    // as it is, and 29 February is valid in 2024.
    runner->statuses = {1};
    EXPECT_EQ(SystemUtility::SetSystemDateTime(&untouched, "2024-02-29", "23:59"),
              SystemUtility::ClockSetting::eFailed);
    EXPECT_EQ(runner->calls.size(), 3u);
    EXPECT_EQ(Command(runner->calls[2]), (std::vector<std::string>{"date", "-u", "--set=2024-02-29 23:59"}));
    EXPECT_TRUE(untouched.Updates().empty());

    // A date command that is only logged moves no clock: no hardware clock, no record, and
    // the answer says so (the GPS path alike).
    runner->onlyLogs = true;
    EXPECT_EQ(SystemUtility::SetSystemDateTime(&untouched, "2024-02-29", "23:59"),
              SystemUtility::ClockSetting::eOnlyLogged);
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(1700000000.0));
    // 3 commands so far and one date command from each of the two calls. With a hardware clock
    // update for either there would be more.
    ASSERT_EQ(runner->calls.size(), 5u);
    EXPECT_EQ(Command(runner->calls[4]), (std::vector<std::string>{"date", "-u", "--set=2023-11-14 22:13:20"}));
    EXPECT_TRUE(untouched.Updates().empty());
    EXPECT_TRUE(log.Contains("System time NOT set: system commands are only logged (RunSystemCommands is false)"));
}

TEST_F(SystemUtilityTest, DateTextsOfAnotherFormOrNoCalendarTimeRunNothing)
{
    // The first rows break the form of the text with quotes, shell signs, line ends or missing
    // digits. The others have the right form but name no moment that exists, such as 29 February
    // 2025 or 10:60, or one before 1970.
    const std::pair<const char*, const char*> refused[] = {
        {"2025-04-25\"", "10:19:52"},    {"2025-04-25", "10:19:52\""}, {"$(reboot)", "10:19:52"},
        {"2025-04-25", "10:19;reboot"}, {"2025-04-25", "10:19:52\n"}, {"2025-04-25\n", "10:19"},
        {"../2025-04", "10:19"},         {"2025-4-25", "10:19"},       {"2025-04-25", "10"},
        {"2025-02-29", "10:19"},         {"2023-02-30", "10:19"},      {"2025-13-01", "10:19"},
        {"2025-00-10", "10:19"},         {"2025-04-00", "10:19"},      {"2025-04-31", "10:19"},
        {"2025-04-25", "24:00"},         {"2025-04-25", "10:60"},      {"2025-04-25", "10:19:60"},
        {"1969-12-31", "23:59"},         {"", ""},                     {"2025-04-25", "10:19:52 "},
    };
    RecordingDatabase database;
    EventLogWatch log;
    for (const auto& texts : refused)
        EXPECT_EQ(SystemUtility::SetSystemDateTime(&database, texts.first, texts.second),
                  SystemUtility::ClockSetting::eFailed)
            << texts.first << " " << texts.second;
    // The check comes before any command, so neither the runner nor the database sees a refused
    // text.
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_TRUE(database.Updates().empty());
    EXPECT_FALSE(log.Contains("reboot")) << "a refused text is not logged";
    EXPECT_TRUE(log.Contains("Error: Unable to Set system time"));
}

TEST_F(SystemUtilityTest, TimeSyncServiceStartsAfterItIsEnabled)
{
    // Applies to the first enable only. The first call stops there; the second enables again and
    // then starts, which makes three commands.
    runner->statuses = {1};
    SystemUtility::StartTimeSyncService();
    SystemUtility::StartTimeSyncService();
    ASSERT_EQ(runner->calls.size(), 3u);
    EXPECT_EQ(Command(runner->calls[0]), (std::vector<std::string>{"systemctl", "enable", "systemd-timesyncd.service"}));
    EXPECT_EQ(Command(runner->calls[2]), (std::vector<std::string>{"systemctl", "start", "systemd-timesyncd.service"}));
}

TEST_F(SystemUtilityTest, TheInterfacesFileIsInstalledThenTheSystemRebooted)
{
    EventLogWatch log;
    SystemUtility::CopyInterfaceFile("/home/ozproc/interfaces");
    ASSERT_EQ(runner->calls.size(), 2u);
    // install copies the file and sets its mode in one command, so the result does not depend on
    // the mode of the source.
    EXPECT_EQ(Command(runner->calls[0]),
              (std::vector<std::string>{"install", "-m", "0644", "/home/ozproc/interfaces", "/etc/network/interfaces"}));
    EXPECT_EQ(Command(runner->calls[1]), (std::vector<std::string>{"reboot", "-f"}));
    EXPECT_TRUE(log.Contains("Copying new Interface File"));

    // A failed copy never reboots.
    runner->statuses = {1};
    SystemUtility::CopyInterfaceFile("/home/ozproc/interfaces");
    EXPECT_EQ(runner->calls.size(), 3u);
    EXPECT_TRUE(log.Contains("Error: Unable to copy interface file /home/ozproc/interfaces"));
}

// Adds a temporary home folder with www/uploads, where SystemUtility looks for archives by way of
// HOME. The helpers build archives there and look at what is left after unpacking.
class FirmwareArchiveTest : public SystemUtilityTest
{
protected:
    void SetUp() override
    {
        SystemUtilityTest::SetUp();
        // mkdtemp writes the name it chose over the X characters, so this has to be an array that
        // can be changed.
        char pattern[] = "/tmp/ozp-firmware-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        uploads = home + "/www/uploads";
        std::filesystem::create_directories(uploads);
        // Copied into a string before HOME is changed, as the pointer from getenv may not outlive
        // setenv.
        const char* previous = std::getenv("HOME");
        oldHome = previous != nullptr ? previous : "";
        ::setenv("HOME", home.c_str(), 1);
    }

    void TearDown() override
    {
        ::setenv("HOME", oldHome.c_str(), 1);
        // HOME is restored before the folder goes, so it does not point to a removed folder.
        std::filesystem::remove_all(home);
        SystemUtilityTest::TearDown();
    }

    void Write(const std::string& path, const std::string& text = "image") { std::ofstream(path) << text; }
    bool InUploads(const std::string& name) { return std::filesystem::exists(uploads + "/" + name); }
    // The folder for unpacking has a random ending, so it is recognised by its prefix.
    bool UnpackFolderLeft()
    {
        for (const auto& entry : std::filesystem::directory_iterator(uploads))
            if (entry.path().filename().string().rfind(SystemUtility::cUnpackFolderPrefix, 0) == 0)
                return true;
        return false;
    }

    // A real archive in the uploads folder, made with zip from the files (name, content;
    // names may hold folders); a content of the form "@<n>" is n zero bytes.
    void Zip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files)
    {
        namespace fs = std::filesystem;
        // A folder for each archive, outside the uploads, so that the source files are not
        // mistaken for unpacked ones.
        const std::string work = home + "/zip-" + archive;
        std::string names;
        for (const auto& file : files)
        {
            const fs::path path = work + "/" + file.first;
            fs::create_directories(path.parent_path());
            if (file.second.rfind("@", 0) == 0)
            {
                std::ofstream(path).close();
                // Stretches an empty file to the wanted size; the new bytes read as zeros, so
                // large images need no large strings here and pack to little.
                fs::resize_file(path, std::stoull(file.second.substr(1)));
            }
            else
                Write(path.string(), file.second);
            names += " '" + file.first + "'";
        }
        // Changing the folder first makes zip store the relative names, with their folders. The
        // names are put in single quotes and must not hold one themselves. A failure ends only
        // this helper, not the calling test.
        ASSERT_EQ(std::system(("cd '" + work + "' && zip -q '" + uploads + "/" + archive + "'" + names).c_str()), 0);
        fs::remove_all(work);
    }

    // Makes the listing of the archive's first entry give that size, in both of its
    // headers, as a crafted archive may.
    void ListFirstEntryAs(const std::string& archive, uint32_t size)
    {
        const std::string path = uploads + "/" + archive;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // Writes the size in little-endian order, as zip does: 1000 becomes E8 03 00 00.
        const auto put = [&](size_t at) {
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        };
        // A zip file starts with the local header of its first entry, whose unpacked size is at
        // offset 22.
        ASSERT_EQ(bytes.rfind("PK\x03\x04", 0), 0U);
        put(22);
        // The first central directory header describes the same entry and has the unpacked size at
        // offset 24. Both are changed so that they agree with each other and only the data
        // contradicts them.
        const size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        put(central + 24);
        // The length stays the same, so all offsets inside the archive remain valid.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string home;
    std::string uploads;
    std::string oldHome;
};

// An archive's listing as unzip gives it ("unzip -Zl"): entries of name, listed size and
// mode.
std::string Listing(const std::vector<std::tuple<std::string, uintmax_t, std::string>>& entries)
{
    std::string text = "Archive:  x.zip\nZip file size: 4096 bytes, number of entries: " +
                       std::to_string(entries.size()) + "\n";
    // The mode comes first and the name last, after the fixed columns, so a name with a space
    // still has to be read to the end of the line.
    for (const auto& entry : entries)
        text += std::get<2>(entry) + "  3.0 unx " + std::to_string(std::get<1>(entry)) +
                " tx      100 defN 26-Dec-13 23:30 " + std::get<0>(entry) + "\n";
    return text + std::to_string(entries.size()) + " files, 1 bytes uncompressed, 1 bytes compressed:  0.0%\n";
}

TEST_F(FirmwareArchiveTest, OnlyTheImagesOfTheArchiveReachTheUploadsFolder)
{
    namespace fs = std::filesystem;
    // Old images: the board kind's go, the display kind's and other files stay.
    Write(uploads + "/AB_2_13.cry");
    Write(uploads + "/IF_2_13.cry");
    Write(uploads + "/AN_2_13.cry");
    Write(uploads + "/notes.txt");
    fs::create_directories(uploads + "/old");
    Write(uploads + "/old/WB_1.cry");
    Write(home + "/outside.cry", "keep");
    // Has the name of an image but points outside the uploads. Neither the link nor its target may
    // be removed.
    fs::create_symlink(home + "/outside.cry", uploads + "/SB_link.cry");

    // The stand-in for unzip lists the archive, and writes the named entry into its -d
    // folder as unzip would.
    const std::string rw = "-rw-r--r--";
    // Only the first two entries are images to install. The other seven are left out: an upward
    // path, a text file, a lower-case name, an image one byte over the limit, a link, a folder
    // with a space and a name with brackets, which unzip would read as a pattern.
    runner->output = Listing({{"AB_2_14.cry", 3, rw},
                              {"boards/IF_2_14.cry", 5, rw},
                              {"../x", 6, rw},
                              {"readme.txt", 4, rw},
                              {"ab_lower.cry", 5, rw},
                              {"AB_big.cry", SystemUtility::cMaxFirmwareImageBytes + 1, rw},
                              {"DB_link.cry", 11, "lrwxrwxrwx"},
                              {"my board/KV_1.cry", 5, rw},
                              {"SB_[1].cry", 5, rw}});
    std::string folder;
    runner->onRun = [&](const std::vector<std::string>& arguments) {
        // The listing call has -Zl as its second argument and writes no file; only its output
        // counts.
        if (arguments[1] == "-Zl")
            return;
        folder = arguments.back();
        // The call ends with entry, -d and folder, so the entry is third from the end.
        const std::string entry = arguments[arguments.size() - 3];
        // Drops the folders of the entry as -j does; without a slash the search result plus one is
        // 0 and the whole name stays. The texts have 3 and 5 characters, which are the listed
        // sizes.
        Write(folder + "/" + entry.substr(entry.rfind('/') + 1), entry == "AB_2_14.cry" ? "new" : "image");
    };
    SetPassword("pw");
    EventLogWatch log;
    ASSERT_TRUE(SystemUtility::UnzipFirmwareFiles("BD_2_14.zip"));

    // unzip runs as the daemon's user: the listing, then each image, flattened, into a
    // private folder of the uploads, no larger than its listed size.
    const std::string archive = uploads + "/BD_2_14.zip";
    ASSERT_EQ(runner->calls.size(), 3u);
    EXPECT_EQ(runner->calls[0].arguments, (std::vector<std::string>{"unzip", "-Zl", archive}));
    // The file size limit equals the listed size, so an entry cannot write more than it claims;
    // core dumps are off as well.
    EXPECT_EQ(runner->calls[1].arguments,
              (std::vector<std::string>{"prlimit", "--fsize=3", "--core=0", "unzip", "-qq", "-o", "-j", archive,
                                        "AB_2_14.cry", "-d", folder}));
    EXPECT_EQ(runner->calls[2].arguments,
              (std::vector<std::string>{"prlimit", "--fsize=5", "--core=0", "unzip", "-qq", "-o", "-j", archive,
                                        "boards/IF_2_14.cry", "-d", folder}));
    // A password is set in this test, but unzip runs without sudo and must not be given it.
    for (const Call& call : runner->calls)
        EXPECT_EQ(call.input, "");
    // Inside the uploads, so that a finished image can be moved to its place within the same file
    // system.
    EXPECT_EQ(folder.rfind(uploads + "/.unzip-", 0), 0u);
    EXPECT_FALSE(fs::exists(folder)) << "the private folder is removed";

    EXPECT_FALSE(InUploads("AB_2_13.cry"));
    EXPECT_FALSE(InUploads("IF_2_13.cry"));
    // AN is a display image, and a BD archive replaces only the board images AB and IF.
    EXPECT_TRUE(InUploads("AN_2_13.cry"));
    EXPECT_TRUE(InUploads("notes.txt"));
    EXPECT_TRUE(InUploads("old/WB_1.cry"));
    EXPECT_TRUE(fs::is_symlink(uploads + "/SB_link.cry")) << "a link is not followed";
    EXPECT_TRUE(fs::exists(home + "/outside.cry"));

    EXPECT_TRUE(InUploads("AB_2_14.cry"));
    EXPECT_TRUE(InUploads("IF_2_14.cry"));
    EXPECT_TRUE(log.Contains("Unzipping Firmware File BD_2_14.zip"));
    EXPECT_TRUE(log.Contains("Firmware archive BD_2_14.zip: 7 entries that are no firmware image left out"));
}

// Real archives through Debian's unzip: a display archive replaces the display images
// only, wherever its images lie in it.
TEST_F(FirmwareArchiveTest, DisplayArchivesReplaceDisplayImagesOnly)
{
    // Takes out the fake runner, so the real unzip does the work on the archive made by Zip.
    SystemUtility::SetCommandRunner(nullptr);
    // The first four are display images, the last three are not, and all exist before the archive
    // is unpacked.
    for (const char* name : {"AN_1.cry", "MF_1.cry", "84_1.cry", "PH_1.cry", "AB_1.cry", "KV_1.cry", "K3_1.cry"})
        Write(uploads + "/" + name);
    Zip("DS_2_14.zip", {{"AN_2.cry", "an image"}, {"display/MF_2.cry", "mf image"}, {"readme.txt", "text"}});
    ASSERT_TRUE(SystemUtility::UnzipFirmwareFiles("DS_2_14.zip"));
    for (const char* gone : {"AN_1.cry", "MF_1.cry", "84_1.cry", "PH_1.cry", "readme.txt"})
        EXPECT_FALSE(InUploads(gone)) << gone;
    for (const char* kept : {"AB_1.cry", "KV_1.cry", "K3_1.cry"})
        EXPECT_TRUE(InUploads(kept)) << kept;
    // The entry lay in a folder of the archive and must arrive directly in the uploads with its
    // content.
    std::ifstream image(uploads + "/MF_2.cry");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>()), "mf image");
    EXPECT_TRUE(InUploads("AN_2.cry"));
    EXPECT_FALSE(UnpackFolderLeft());
}

// Archives made without Unix file types (Python's zipfile, DOS attributes): their files
// are images all the same; folders and links are still left out.
TEST_F(FirmwareArchiveTest, ArchivesWithoutUnixFileTypesAreUnpacked)
{
    SystemUtility::SetCommandRunner(nullptr);
    Write(uploads + "/AB_1.cry", "old");
    // Four entries: one with permissions but no file type, a DOS file in a folder, a DOS folder
    // and a Unix link that points to the first image. The last two carry image names, so only
    // their type can rule them out.
    const std::string script = "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "z.writestr('AB_3.cry', b'no unix type')\n"
                               "def entry(name, system, attributes, data):\n"
                               "    i = zipfile.ZipInfo(name)\n"
                               "    i.create_system = system\n"
                               "    i.external_attr = attributes\n"
                               "    z.writestr(i, data)\n"
                               "entry('boards/IF_3.cry', 0, 0x20, b'dos file')\n"
                               "entry('KV_3.cry', 0, 0x10, b'')\n"
                               "entry('WB_3.cry', 3, 0o120777 << 16, b'AB_3.cry')\n"
                               "z.close()\n";
    std::ofstream(home + "/make_zip.py") << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + home + "/make_zip.py' '" + uploads + "/BD_3.zip'").c_str()), 0);
    std::string listing;
    ASSERT_EQ(std::system(("unzip -Zl '" + uploads + "/BD_3.zip' > '" + home + "/listing'").c_str()), 0);
    std::ifstream listed(home + "/listing");
    listing.assign(std::istreambuf_iterator<char>(listed), std::istreambuf_iterator<char>());
    // Makes sure that the archive really shows the unknown type as "?" in the listing; otherwise
    // the test would pass without trying this case.
    ASSERT_NE(listing.find("?rw-------"), std::string::npos) << listing;

    EventLogWatch log;
    ASSERT_TRUE(SystemUtility::UnzipFirmwareFiles("BD_3.zip")) << log.NewText();
    const auto text = [&](const char* name) {
        std::ifstream in(uploads + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text("AB_3.cry"), "no unix type");
    EXPECT_EQ(text("IF_3.cry"), "dos file");
    EXPECT_FALSE(InUploads("AB_1.cry"));
    // symlink_status looks at the link itself; a plain exists would follow it and miss a link with
    // no target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(uploads + "/WB_3.cry")));
    EXPECT_FALSE(InUploads("KV_3.cry"));
    EXPECT_TRUE(log.Contains("Firmware archive BD_3.zip: 2 entries that are no firmware image left out"));
    EXPECT_FALSE(UnpackFolderLeft());
}

// Archives that install nothing leave the old images in place and no unpack folder.
TEST_F(FirmwareArchiveTest, RefusedArchivesLeaveTheOldImages)
{
    SystemUtility::SetCommandRunner(nullptr);
    // Two files of this size exceed the total by 2 bytes: 33554433 twice is 67108866. The second
    // one is no image, so the total covers every entry.
    const std::string over = std::to_string(SystemUtility::cMaxFirmwareArchiveBytes / 2 + 1);
    std::vector<std::pair<std::string, std::string>> many;
    // Runs up to and including the limit, which makes 33 images where 32 are allowed.
    for (size_t i = 0; i <= SystemUtility::cMaxFirmwareArchiveImages; ++i)
        many.push_back({"AB_" + std::to_string(i) + ".cry", "x"});
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        // With a false size the archive passes the checks on the listing and fails only when
        // unpacked: one entry holds 1048576 bytes but lists 1000, the other holds 1000 but lists
        // 2000.
        uint32_t listedSize; // of the first entry, when not 0
        const char* logged;
    } cases[] = {
        {"BD_total.zip", {{"AB_2.cry", "@" + over}, {"big.bin", "@" + over}}, 0, "it unpacks to more than 67108864"},
        {"BD_text.zip", {{"readme.txt", "text"}, {"ab_2.cry", "lower case"}}, 0, "holds 0 firmware images"},
        {"BD_many.zip", many, 0, "holds 33 firmware images"},
        // An entry that unpacks to more than its listing says stops at its listed size.
        {"BD_lies.zip", {{"AB_2.cry", "@1048576"}}, 1000, "Unable to unzip firmware files BD_lies.zip"},
        {"BD_short.zip", {{"AB_2.cry", "@1000"}}, 2000, "Unable to unzip firmware files BD_short.zip"},
        {"BD_image.zip", {{"AB_2.cry", "@" + std::to_string(SystemUtility::cMaxFirmwareImageBytes + 1)}}, 0,
         "holds 0 firmware images"},
    };
    Write(uploads + "/AB_1.cry", "old");
    Write(uploads + "/BD_none.zip", "not an archive");
    for (const auto& test : cases)
    {
        Zip(test.name, test.files);
        if (test.listedSize != 0)
            ListFirstEntryAs(test.name, test.listedSize);
        EventLogWatch log;
        EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles(test.name)) << test.name;
        EXPECT_TRUE(log.Contains(test.logged)) << test.name << log.NewText();
        // The content is compared, not just the name, so replacing the old image would be noticed
        // too.
        std::ifstream old(uploads + "/AB_1.cry");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()), "old")
            << test.name;
        EXPECT_FALSE(InUploads("AB_2.cry")) << test.name;
        EXPECT_FALSE(UnpackFolderLeft()) << test.name;
        // The next case expects an error line of its own, which an exhausted limit would hold
        // back.
        EventLogger::ClearRateLimited();
    }
    EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles("BD_none.zip"));
    // The first image of BD_many.zip, which must not have been installed before the count was
    // checked.
    EXPECT_FALSE(InUploads("AB_0.cry"));
}

TEST_F(FirmwareArchiveTest, ArchiveNamesOfAnotherFormRunNothing)
{
    Write(uploads + "/AB_1.cry");
    // Names with quotes, shell signs, line ends, slashes or spaces, with an unknown prefix or
    // another ending. The form is checked as a whole, so text before or after a good name is
    // refused too.
    for (const char* name : {"BD\".zip", "BD$(reboot).zip", "BD;reboot.zip", "BD_1.zip\n", "BD/../x.zip",
                             "BD..zip", "BD_1.zip;", "XX_1.zip", "BD_1.tar", "BD 1.zip", "", "BD`x`.zip"})
        EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles(name)) << name;
    EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles(nullptr));
    EXPECT_TRUE(runner->calls.empty());
    // Old images are deleted only for an accepted archive, so the order of checking and deleting
    // matters.
    EXPECT_TRUE(InUploads("AB_1.cry")) << "nothing deleted for a refused name";
}

TEST_F(FirmwareArchiveTest, AFailedUnzipIsReportedAndMovesNothing)
{
    // Answers the first command, the listing, so no entry is ever unpacked. The status appears at
    // the end of the error line.
    runner->statuses = {9};
    runner->onRun = [&](const std::vector<std::string>& arguments) { Write(arguments.back() + "/AB_2.cry"); };
    EventLogWatch log;
    EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles("BD_2.zip"));
    EXPECT_FALSE(InUploads("AB_2.cry"));
    EXPECT_TRUE(log.Contains("Error: Unable to unzip firmware files BD_2.zip 9"));
}

// The unpack folders a killed run left behind go; nothing else does.
TEST_F(FirmwareArchiveTest, LeftUnpackFoldersAreRemoved)
{
    namespace fs = std::filesystem;
    // A folder with content, as a run that was stopped while unpacking would leave it; the removal
    // has to go all the way down.
    fs::create_directories(uploads + "/.unzip-Ab12Cd/deep");
    Write(uploads + "/.unzip-Ab12Cd/deep/AB_1.cry");
    fs::create_directories(uploads + "/.unzip-XyZ");
    fs::create_directories(home + "/elsewhere");
    Write(home + "/elsewhere/keep.txt");
    // Has the prefix but is a link; following it would empty a folder outside the uploads.
    fs::create_directory_symlink(home + "/elsewhere", uploads + "/.unzip-link");
    Write(uploads + "/.unzip-file");
    Write(uploads + "/AB_1.cry");
    // Lacks the leading dot, so it does not have the prefix and stays.
    fs::create_directories(uploads + "/unzip-kept");
    SystemUtility::RemoveUnpackFolders();
    EXPECT_FALSE(InUploads(".unzip-Ab12Cd"));
    EXPECT_FALSE(InUploads(".unzip-XyZ"));
    // The state of the link itself is asked for, so the check does not depend on its target.
    for (const char* kept : {".unzip-link", ".unzip-file", "AB_1.cry", "unzip-kept"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(uploads + "/" + kept))) << kept;
    EXPECT_TRUE(fs::exists(home + "/elsewhere/keep.txt"));
    ::setenv("HOME", (home + "/missing").c_str(), 1);
    SystemUtility::RemoveUnpackFolders(); // no uploads folder: nothing to do
}

// unzip is no privileged command: it runs also when system commands are switched off.
TEST_F(FirmwareArchiveTest, UnzipRunsWhateverTheSwitch)
{
    SystemUtility::SetCommandRunner(nullptr);
    ConfigManagerImplementation config;
    config.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
    // Switches off the privileged commands; the archive must be unpacked all the same, by the real
    // runner.
    SystemUtility::LoadConfig(config);
    Zip("BD_9.zip", {{"AB_9.cry", "image"}});

    EventLogWatch log;
    EXPECT_TRUE(SystemUtility::UnzipFirmwareFiles("BD_9.zip"));
    EXPECT_TRUE(InUploads("AB_9.cry"));
    EXPECT_FALSE(log.Contains("would run: unzip"));
}

TEST_F(SystemUtilityTest, PerformanceTimersReportInTheirUnit)
{
    EventLogger& logger = EventLogger::GetInstance();
    const int level = logger.GetLogLevel();
    // The level belongs to the one logger of the process, so the old value is kept and put back at
    // the end.
    logger.SetLogLevel(2); // the report is a debug line
    EventLogWatch log;
    // The number is cast to the unit type. 7 is none of its values and is reported in
    // milliseconds.
    const std::pair<int, const char*> units[] = {{0, " s\n"}, {1, " ms\n"}, {2, " us\n"}, {3, " ns\n"}, {7, " ms\n"}};
    for (const auto& unit : units)
    {
        const std::string name = "timer" + std::to_string(unit.first);
        SystemUtility::StartPerfTest(name);
        SystemUtility::StopPerfTest(name, static_cast<SystemUtility::eDuration>(unit.first));
        EXPECT_TRUE(log.Contains("Debug: Test " + name + ": Time ")) << name;
        EXPECT_TRUE(log.Contains(unit.second)) << name;
    }
    // Never started: counted from the clock's epoch, in seconds more than 1.7e9.
    SystemUtility::StopPerfTest("never", SystemUtility::eSeconds);
    // The text ends in the first digit of the time, which is 1 for the seconds since 1970.
    EXPECT_TRUE(log.Contains("Debug: Test never: Time 1"));
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C") << "the process locale is left alone";
    logger.SetLogLevel(level);
}

namespace
{
// A fresh working folder for the duration of a test; the previous one is restored.
class WorkingFolder
{
public:
    // The working folder belongs to the whole process, so the old one is kept before changing to
    // the new one.
    WorkingFolder()
    {
        char pattern[] = "/tmp/ozp-files-XXXXXX";
        path = ::mkdtemp(pattern) != nullptr ? pattern : "";
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~WorkingFolder()
    {
        // Goes back first, so that the process is not left in a folder that no longer exists.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    std::string path;
    std::filesystem::path previous;
};

// Sets access and modification time to whole seconds, so tests need not wait for the clock to move
// between changes.
void SetModificationTime(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
} // namespace

// A file counts as modified once for each modification time later than the stored one.
TEST(SystemUtilityFilesTest, AModifiedFileIsReportedOncePerChange)
{
    WorkingFolder folder;
    const std::string file = folder.path + "/settings.ini";
    std::ofstream(file) << "x";
    SetModificationTime(file, 1700000000);
    // 0 is earlier than the file's time, so the first look reports a change and stores that time.
    int64_t stored = 0;
    // Each step builds on the stored time left by the one before, so their order matters. A
    // missing file and an older time both leave it as it was, and a file that comes back with a
    // later time is reported again.
    const struct
    {
        time_t modified; // 0: the file is gone
        bool reported;
        int64_t storedAfter;
    } steps[] = {
        {1700000000, true, 1700000000},
        {1700000000, false, 1700000000}, // the next call with the stored time
        {1700000010, true, 1700000010},
        {1699999990, false, 1700000010}, // an older time is no change
        {0, false, 1700000010},
        {1700000020, true, 1700000020},
    };
    for (const auto& step : steps)
    {
        if (step.modified == 0)
            std::filesystem::remove(file);
        else
        {
            // Appending also creates the file again after the step that removed it.
            std::ofstream(file, std::ios::app) << "x";
            // Comes after the writing, which would set the modification time to the present.
            SetModificationTime(file, step.modified);
        }
        EXPECT_EQ(SystemUtility::IsFileModified(file.c_str(), &stored), step.reported) << step.modified;
        EXPECT_EQ(stored, step.storedAfter) << step.modified;
    }
    EXPECT_FALSE(SystemUtility::IsFileModified(nullptr, &stored));
    EXPECT_FALSE(SystemUtility::IsFileModified(file.c_str(), nullptr));
}

// The name is put directly after "www/uploads", relative to the working folder.
TEST(SystemUtilityFilesTest, AFileExistsByTheNameAfterTheUploadsFolder)
{
    WorkingFolder folder;
    std::filesystem::create_directories("www/uploads/sub");
    std::ofstream("www/uploads/AB_1.cry") << "image";
    std::ofstream("www/uploadsX.zip") << "archive";
    // No slash is added: "X.zip" becomes www/uploadsX.zip, which exists, while "AB_1.cry" becomes
    // www/uploadsAB_1.cry, which does not. A folder counts as existing too.
    const std::pair<const char*, bool> cases[] = {
        {"/AB_1.cry", true}, {"AB_1.cry", false}, {"X.zip", true}, {"/sub", true},
        {"/IF_1.cry", false}, {"", true}, // the folder itself
    };
    for (const auto& test : cases)
        EXPECT_EQ(SystemUtility::IsFileExists(test.first), test.second) << test.first;
    // The path is relative, so the same name is no longer found from here; the folder object still
    // returns to the old place at the end.
    std::filesystem::current_path("/");
    EXPECT_FALSE(SystemUtility::IsFileExists("/AB_1.cry")) << "another working folder";
}
