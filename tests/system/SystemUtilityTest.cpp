#include "config/ConfigManagerImplementation.h"
#include "system/CommandRunner.h"
#include "system/SystemUtility.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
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
