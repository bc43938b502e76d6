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
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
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
        calls.push_back({arguments, input});
        if (onRun)
            onRun(arguments);
        // A stale reason left behind must not show in the error lines.
        errno = ENOENT;
        if (output != nullptr)
            *output = this->output;
        if (throwWhileReading)
            throw std::bad_alloc();
        if (statuses.empty())
            return 0;
        int status = statuses.front();
        statuses.pop_front();
        return status;
    }

    std::vector<Call> calls;
    std::deque<int> statuses;
    std::string output;
    bool throwWhileReading = false;
    // Acts for the command (a test's stand-in for what the program does).
    std::function<void(const std::vector<std::string>&)> onRun;
};

// The command after "sudo" and its one option.
std::vector<std::string> Command(const Call& call)
{
    return std::vector<std::string>(call.arguments.begin() + 2, call.arguments.end());
}

class SystemUtilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runner = std::make_shared<FakeRunner>();
        SystemUtility::SetCommandRunner(runner);
        SetPassword("");
    }

    void TearDown() override { SystemUtility::SetCommandRunner(nullptr); }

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
    const std::string password = "p'w\"; rm -rf / $(x) `y`";
    SetPassword(password);
    SystemUtility::UpdateHardwareClock();
    ASSERT_EQ(runner->calls.size(), 1u);
    const Call& call = runner->calls[0];
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"sudo", "-S", "hwclock", "--systohc"}));
    EXPECT_EQ(call.input, password + "\n");

    // Without a password sudo must not wait for one.
    SetPassword("");
    SystemUtility::UpdateHardwareClock();
    ASSERT_EQ(runner->calls.size(), 2u);
    EXPECT_EQ(runner->calls[1].arguments, (std::vector<std::string>{"sudo", "-n", "hwclock", "--systohc"}));
    EXPECT_EQ(runner->calls[1].input, "");
}

TEST_F(SystemUtilityTest, StopTimeSyncServiceStopsThenDisables)
{
    SystemUtility::StopTimeSyncService();
    ASSERT_EQ(runner->calls.size(), 2u);
    EXPECT_EQ(Command(runner->calls[0]),
              (std::vector<std::string>{"systemctl", "stop", "systemd-timesyncd.service"}));
    EXPECT_EQ(Command(runner->calls[1]),
              (std::vector<std::string>{"systemctl", "disable", "systemd-timesyncd.service"}));
}

TEST_F(SystemUtilityTest, FailedStopSkipsDisableAndLogs)
{
    EventLogWatch log;
    runner->statuses = {1};
    SystemUtility::StopTimeSyncService();
    EXPECT_EQ(runner->calls.size(), 1u);
    EXPECT_TRUE(log.Contains("Error: Unable to Stop Time Sync Service"));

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
    EXPECT_TRUE(log.Contains(" Error: Unable to Stop Time Sync Service (exit status 3) \n"));
    EXPECT_FALSE(log.Contains("No such file"));
}

// Without the setting the privileged commands are only logged; the real runner is
// reached through a stand-in sudo first on PATH that records its arguments.
TEST(SystemCommandsSettingTest, CommandsRunOnlyWhenTheSettingIsOn)
{
    namespace fs = std::filesystem;
    const fs::path bin = fs::temp_directory_path() / ("ozp-sudo-" + std::to_string(::getpid()));
    const fs::path record = bin / "ran";
    fs::create_directories(bin);
    std::ofstream(bin / "sudo") << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(bin / "sudo", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    SystemUtility::SetCommandRunner(nullptr);

    ConfigManagerImplementation config;
    config.InsertValue("Settings", SystemUtility::cSudoPasswordKey, "secret");
    for (const char* setting : {"", "false", "true"})
    {
        SCOPED_TRACE(setting);
        if (*setting)
            config.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, setting);
        SystemUtility::LoadConfig(config);
        EventLogWatch log;
        SystemUtility::StopTimeSyncService();
        EXPECT_EQ(SystemUtility::ReadBaseboardName(), "");
        const bool run = std::string(setting) == "true";
        EXPECT_EQ(fs::exists(record), run);
        EXPECT_EQ(log.Contains("would run: sudo -S systemctl stop systemd-timesyncd.service\n"), !run);
        EXPECT_EQ(log.Contains("would run: sudo -S systemctl disable systemd-timesyncd.service\n"), !run);
        EXPECT_EQ(log.Contains("would run: sudo -S dmidecode -s baseboard-product-name\n"), !run);
        EXPECT_FALSE(log.Contains("secret"));
        EXPECT_FALSE(log.Contains("Error"));
    }
    std::ifstream ran(record);
    std::string line;
    std::getline(ran, line);
    EXPECT_EQ(line, "-S systemctl stop systemd-timesyncd.service");

    ::setenv("PATH", oldPath.c_str(), 1);
    config.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
    SystemUtility::LoadConfig(config);
    fs::remove_all(bin);
}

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
    runner->statuses = {1};
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(1700000000.0));
    EXPECT_EQ(runner->calls.size(), 1u) << "no hardware clock update after a failed date";
    EXPECT_TRUE(log.Contains("Error: Unable to Set system time"));

    // A failed hardware clock only logs.
    runner->statuses = {0, 1};
    EXPECT_TRUE(SystemUtility::UpdateSystemDateTime(1700000000.0));
    EXPECT_TRUE(log.Contains("Error: Unable to Update Hardware Clock"));

    // Readings that cannot be a date run nothing.
    size_t before = runner->calls.size();
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(SystemUtility::UpdateSystemDateTime(1.0e300));
    EXPECT_EQ(runner->calls.size(), before);
}

TEST_F(SystemUtilityTest, ReadBaseboardName)
{
    runner->output = "NUC5CPYB\n";
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "NUC5CPYB\n");
    EXPECT_EQ(Command(runner->calls[0]),
              (std::vector<std::string>{"dmidecode", "-s", "baseboard-product-name"}));

    // The query could not be run at all: empty name and an error line.
    EventLogWatch log;
    runner->output.clear();
    runner->statuses = {-1};
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "");
    EXPECT_TRUE(log.Contains("Error: Unable to Read Baseboard Name"));

    // Reading the output failed part way: what was read is returned.
    runner->output = "NUC5";
    runner->throwWhileReading = true;
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "NUC5");
    EXPECT_TRUE(log.Contains("Error: Error reading Baseboard Name from stdout"));
}

TEST_F(SystemUtilityTest, DateFromTheWebSetsBothClocksAndRecordsTheUpdate)
{
    SetPassword("pw");
    RecordingDatabase database;
    EventLogWatch log;
    EXPECT_TRUE(SystemUtility::SetSystemDateTime(&database, "2025-04-25", "10:19:52"));
    ASSERT_EQ(runner->calls.size(), 2u);
    // Date and time are one argument; the password goes to sudo's input only.
    EXPECT_EQ(runner->calls[0].arguments,
              (std::vector<std::string>{"sudo", "-S", "date", "-u", "--set=2025-04-25 10:19:52"}));
    EXPECT_EQ(runner->calls[0].input, "pw\n");
    EXPECT_EQ(Command(runner->calls[1]), (std::vector<std::string>{"hwclock", "--systohc"}));
    EXPECT_FALSE(database.Value("Time Source", "DateSystemTimeUpdated").empty());
    EXPECT_TRUE(log.Contains("Setting Date/Time from Website to 2025-04-25 10:19:52"));

    // A failed date command records nothing and sets no hardware clock.
    RecordingDatabase untouched;
    runner->statuses = {1};
    EXPECT_FALSE(SystemUtility::SetSystemDateTime(&untouched, "2024-02-29", "23:59"));
    EXPECT_EQ(runner->calls.size(), 3u);
    EXPECT_EQ(Command(runner->calls[2]), (std::vector<std::string>{"date", "-u", "--set=2024-02-29 23:59"}));
    EXPECT_TRUE(untouched.Updates().empty());
}

TEST_F(SystemUtilityTest, DateTextsOfAnotherFormOrNoCalendarTimeRunNothing)
{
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
        EXPECT_FALSE(SystemUtility::SetSystemDateTime(&database, texts.first, texts.second))
            << texts.first << " " << texts.second;
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_TRUE(database.Updates().empty());
    EXPECT_FALSE(log.Contains("reboot")) << "a refused text is not logged";
    EXPECT_TRUE(log.Contains("Error: Unable to Set system time"));
}

TEST_F(SystemUtilityTest, TimeSyncServiceStartsAfterItIsEnabled)
{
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

class FirmwareArchiveTest : public SystemUtilityTest
{
protected:
    void SetUp() override
    {
        SystemUtilityTest::SetUp();
        char pattern[] = "/tmp/ozp-firmware-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        uploads = home + "/www/uploads";
        std::filesystem::create_directories(uploads);
        const char* previous = std::getenv("HOME");
        oldHome = previous != nullptr ? previous : "";
        ::setenv("HOME", home.c_str(), 1);
    }

    void TearDown() override
    {
        ::setenv("HOME", oldHome.c_str(), 1);
        std::filesystem::remove_all(home);
        SystemUtilityTest::TearDown();
    }

    void Write(const std::string& path, const std::string& text = "image") { std::ofstream(path) << text; }
    bool InUploads(const std::string& name) { return std::filesystem::exists(uploads + "/" + name); }

    std::string home;
    std::string uploads;
    std::string oldHome;
};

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
    fs::create_symlink(home + "/outside.cry", uploads + "/SB_link.cry");

    // The stand-in for unzip writes what an archive would give into its -d folder.
    std::string folder;
    runner->onRun = [&](const std::vector<std::string>& arguments) {
        folder = arguments.back();
        Write(folder + "/AB_2_14.cry", "new");
        Write(folder + "/IF_2_14.cry");
        Write(folder + "/x");                     // was "../x"
        Write(folder + "/readme.txt");
        Write(folder + "/ab_lower.cry");
        Write(folder + "/AB_big.cry");
        fs::resize_file(folder + "/AB_big.cry", SystemUtility::cMaxFirmwareImageBytes + 1);
        fs::create_symlink("/etc/passwd", folder + "/DB_link.cry");
    };
    SetPassword("pw");
    EventLogWatch log;
    ASSERT_TRUE(SystemUtility::UnzipFirmwareFiles("BD_2_14.zip"));

    // unzip runs as the daemon's user, flattened, into a private folder of the uploads.
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].arguments, (std::vector<std::string>{"unzip", "-qq", "-o", "-j",
                                                                     uploads + "/BD_2_14.zip", "-d", folder}));
    EXPECT_EQ(runner->calls[0].input, "");
    EXPECT_EQ(folder.rfind(uploads + "/.unzip-", 0), 0u);
    EXPECT_FALSE(fs::exists(folder)) << "the private folder is removed";

    EXPECT_FALSE(InUploads("AB_2_13.cry"));
    EXPECT_FALSE(InUploads("IF_2_13.cry"));
    EXPECT_TRUE(InUploads("AN_2_13.cry"));
    EXPECT_TRUE(InUploads("notes.txt"));
    EXPECT_TRUE(InUploads("old/WB_1.cry"));
    EXPECT_TRUE(fs::is_symlink(uploads + "/SB_link.cry")) << "a link is not followed";
    EXPECT_TRUE(fs::exists(home + "/outside.cry"));

    EXPECT_TRUE(InUploads("AB_2_14.cry"));
    EXPECT_TRUE(InUploads("IF_2_14.cry"));
    for (const char* left : {"x", "readme.txt", "ab_lower.cry", "AB_big.cry", "DB_link.cry"})
        EXPECT_FALSE(InUploads(left)) << left;
    EXPECT_TRUE(fs::exists(home + "/outside.cry"));
    EXPECT_TRUE(log.Contains("Unzipping Firmware File BD_2_14.zip"));
}

TEST_F(FirmwareArchiveTest, DisplayArchivesReplaceDisplayImagesOnly)
{
    for (const char* name : {"AN_1.cry", "MF_1.cry", "84_1.cry", "PH_1.cry", "AB_1.cry", "KV_1.cry", "K3_1.cry"})
        Write(uploads + "/" + name);
    ASSERT_TRUE(SystemUtility::UnzipFirmwareFiles("DS_2_14.zip"));
    for (const char* gone : {"AN_1.cry", "MF_1.cry", "84_1.cry", "PH_1.cry"})
        EXPECT_FALSE(InUploads(gone)) << gone;
    for (const char* kept : {"AB_1.cry", "KV_1.cry", "K3_1.cry"})
        EXPECT_TRUE(InUploads(kept)) << kept;
}

TEST_F(FirmwareArchiveTest, ArchiveNamesOfAnotherFormRunNothing)
{
    Write(uploads + "/AB_1.cry");
    for (const char* name : {"BD\".zip", "BD$(reboot).zip", "BD;reboot.zip", "BD_1.zip\n", "BD/../x.zip",
                             "BD..zip", "BD_1.zip;", "XX_1.zip", "BD_1.tar", "BD 1.zip", "", "BD`x`.zip"})
        EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles(name)) << name;
    EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles(nullptr));
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_TRUE(InUploads("AB_1.cry")) << "nothing deleted for a refused name";
}

TEST_F(FirmwareArchiveTest, AFailedUnzipIsReportedAndMovesNothing)
{
    runner->statuses = {9};
    runner->onRun = [&](const std::vector<std::string>& arguments) { Write(arguments.back() + "/AB_2.cry"); };
    EventLogWatch log;
    EXPECT_FALSE(SystemUtility::UnzipFirmwareFiles("BD_2.zip"));
    EXPECT_FALSE(InUploads("AB_2.cry"));
    EXPECT_TRUE(log.Contains("Error: Unable to unzip firmware files BD_2.zip 9"));
}

// unzip is no privileged command: it runs also when system commands are switched off.
TEST(FirmwareUnzipSettingTest, UnzipRunsWhateverTheSwitch)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/ozp-unzip-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    fs::create_directories(home + "/www/uploads");
    fs::create_directories(home + "/bin");
    // A stand-in unzip that leaves one image in its -d folder.
    std::ofstream(home + "/bin/unzip") << "#!/bin/sh\nfor a; do last=$a; done\necho image > \"$last/AB_9.cry\"\n";
    fs::permissions(home + "/bin/unzip", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("PATH", (home + "/bin:" + oldPath).c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    SystemUtility::SetCommandRunner(nullptr);
    ConfigManagerImplementation config;
    config.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
    SystemUtility::LoadConfig(config);

    EventLogWatch log;
    EXPECT_TRUE(SystemUtility::UnzipFirmwareFiles("BD_9.zip"));
    EXPECT_TRUE(fs::exists(home + "/www/uploads/AB_9.cry"));
    EXPECT_FALSE(log.Contains("would run: unzip"));

    ::setenv("PATH", oldPath.c_str(), 1);
    ::setenv("HOME", oldHome.c_str(), 1);
    fs::remove_all(home);
}

TEST_F(SystemUtilityTest, PerformanceTimersReportInTheirUnit)
{
    EventLogger& logger = EventLogger::GetInstance();
    const int level = logger.GetLogLevel();
    logger.SetLogLevel(2); // the report is a debug line
    EventLogWatch log;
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
    EXPECT_TRUE(log.Contains("Debug: Test never: Time 1"));
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C") << "the process locale is left alone";
    logger.SetLogLevel(level);
}
