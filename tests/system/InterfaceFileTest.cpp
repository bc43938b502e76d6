#include "config/ConfigManagerImplementation.h"
#include "system/CommandRunner.h"
#include "system/NetworkUtils.h"
#include "system/SystemUtility.h"
#include "support/ConfigTestHome.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Answers the baseboard query with the board's name, keeps what the file to install held
// when it was installed, and records every command.
class BoardRunner : public CommandRunner
{
public:
    int Run(const std::vector<std::string>& arguments, const std::string&, std::string* output) override
    {
        commands.push_back(Joined(arguments));
        if (arguments.size() > 2 && arguments[2] == "dmidecode" && output != nullptr)
            *output = board;
        if (arguments.size() > 5 && arguments[2] == "install")
        {
            std::ifstream in(arguments[5]);
            std::stringstream text;
            text << in.rdbuf();
            installed = text.str();
            return installStatus;
        }
        return 0;
    }

    static std::string Joined(const std::vector<std::string>& arguments)
    {
        std::string text;
        for (const std::string& argument : arguments)
            text += (text.empty() ? "" : " ") + argument;
        return text;
    }

    int Count(const std::string& program) const
    {
        int count = 0;
        for (const std::string& command : commands)
            count += command.rfind("sudo -n " + program, 0) == 0 ? 1 : 0;
        return count;
    }

    std::string board;
    std::vector<std::string> commands;
    std::string installed;
    int installStatus = 0;
};

const char* const cHead = "#Interface file written by OZProcessor (Do Not Edit)\n"
                          "source /etc/network/interfaces.d\n"
                          "\n"
                          "# The loopback network interface\n"
                          "auto lo\n"
                          "iface lo inet loopback\n"
                          "\n"
                          "#The Primary network interface\n";

// The whole file, its internal adaptor being the one named.
std::string Expected(const std::string& adaptor, const std::string& eth0)
{
    return std::string(cHead) + "auto " + adaptor + "\niface " + adaptor +
           " inet static\n\taddress 172.16.15.1\n\tnetmask 255.255.0.0\n"
           "\tpost-up ip route add 225.0.0.0/16 via 172.16.15.1\n\nallow-hotplug eth0\n" +
           eth0;
}

const char* const cDhcp = "iface eth0 inet dhcp\n\nauto eth0:1\niface eth0:1 inet static\n"
                          "\taddress 192.168.1.219\n\tnetmask 255.255.255.0\n";

class InterfaceFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SystemUtility::SetCommandRunner(m_runner);
        ConfigManagerImplementation settings;
        SystemUtility::LoadConfig(settings);
        NetworkUtils::ForgetInstalledSettings();
    }
    void TearDown() override { SystemUtility::SetCommandRunner(nullptr); }

    void OnBoard(const std::string& board)
    {
        m_runner->board = board;
        // The name is read once: a new runner makes it read afresh.
        SystemUtility::SetCommandRunner(m_runner);
    }

    std::string Path() const { return m_home.Path() + "/netconfig/interfaces"; }

    void Reload(bool dhcp, const std::string& address, const std::string& netmask, const std::string& gateway)
    {
        m_config.InsertValue("Settings", "UseDHCP", dhcp ? "true" : "false");
        m_config.InsertValue("Settings", "IPAddress", address);
        m_config.InsertValue("Settings", "Netmask", netmask);
        m_config.InsertValue("Settings", "Gateway", gateway);
        NetworkUtils::SetNetworkInterfaces(m_config, &m_database);
    }

    ConfigTestHome m_home;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::shared_ptr<BoardRunner> m_runner = std::make_shared<BoardRunner>();
};
} // namespace

TEST_F(InterfaceFileTest, EachBaseboardGetsItsAdaptorInTheDhcpAndStaticFiles)
{
    const struct
    {
        const char* board;
        const char* adaptor;
    } boards[] = {
        {"DE3815TYBE\n", "enp3s0"}, {"NUC5CPYB\n", "enp2s0"},    {"BP-FP5-SA1\n", "enp1s0"},
        {"NP-FP5V/R-SA1\n", "enp1s0"}, {"BP-FP6-SN\n", "enp1s0"},
    };
    const struct
    {
        bool isStatic;
        const char* gateway;
        std::string eth0;
    } settings[] = {
        {false, "", cDhcp},
        {true, "", "auto eth0\niface eth0 inet static\n\taddress 10.0.0.5\n\tnetmask 255.255.255.0\n"},
        {true, "10.0.0.1",
         "auto eth0\niface eth0 inet static\n\taddress 10.0.0.5\n\tnetmask 255.255.255.0\n\tgateway 10.0.0.1\n"},
    };
    for (const auto& board : boards)
    {
        OnBoard(board.board);
        EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), board.adaptor) << board.board;
        for (const auto& setting : settings)
        {
            SCOPED_TRACE(std::string(board.board) + (setting.isStatic ? "static " : "dhcp ") + setting.gateway);
            m_runner->commands.clear();
            ASSERT_TRUE(NetworkUtils::WriteInterfaceFile(setting.isStatic, "10.0.0.5", "255.255.255.0",
                                                         setting.gateway));
            EXPECT_EQ(m_runner->installed, Expected(board.adaptor, setting.eth0));
            // Installed in place of the system's file, then the reboot.
            ASSERT_EQ(m_runner->commands.size(), 2U);
            EXPECT_EQ(m_runner->commands[0], "sudo -n install -m 0644 " + Path() + " /etc/network/interfaces");
            EXPECT_EQ(m_runner->commands[1], "sudo -n reboot -f");
        }
    }
    // The folder is this user's alone.
    struct stat status{};
    ASSERT_EQ(::lstat((m_home.Path() + "/netconfig").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700U);
}

TEST_F(InterfaceFileTest, AnUnknownBoardWritesNoFileButStillNamesAnAdaptor)
{
    const struct
    {
        const char* board;
        const char* adaptor;
    } boards[] = {
        {"VirtualBox\n", "enp0s8"},
        {"", "enp1s0"}, // unreadable, as in a dry run
        {"Some other board\n", "enp1s0"},
    };
    EventLogWatch log;
    for (const auto& board : boards)
    {
        SCOPED_TRACE(board.board);
        OnBoard(board.board);
        EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), board.adaptor);
        EXPECT_FALSE(NetworkUtils::WriteInterfaceFile(false, "", "", ""));
        EXPECT_FALSE(fs::exists(Path()));
        EXPECT_EQ(m_runner->Count("install") + m_runner->Count("reboot"), 0);
    }
    EXPECT_TRUE(log.Contains("Error: Unexpected baseboard name. Did not write interfaces file."));
}

TEST_F(InterfaceFileTest, SettingsThatAreNoPlainAddressesWriteNothing)
{
    OnBoard("NUC5CPYB\n");
    const struct
    {
        const char* address;
        const char* netmask;
        const char* gateway;
    } refused[] = {
        {"10.0.0.5\npost-up x", "255.255.255.0", ""},
        {"10.0.0.5", "255.0.255.0", ""},
        {"10.0.0.5", "abc", ""},
        {"10.0.0.5", "255.255.255.0\n", ""},
        {"10.0.0.5", "255.255.255.0", "10.0.0.1;reboot"},
        {"", "255.255.255.0", ""},
        {"10.0.0.256", "255.255.255.0", ""},
    };
    EventLogWatch log;
    for (const auto& c : refused)
    {
        SCOPED_TRACE(std::string(c.address) + "|" + c.netmask + "|" + c.gateway);
        EXPECT_FALSE(NetworkUtils::WriteInterfaceFile(true, c.address, c.netmask, c.gateway));
        EXPECT_FALSE(fs::exists(Path()));
    }
    EXPECT_TRUE(m_runner->commands.empty());
    EXPECT_TRUE(log.Contains("Error: IP settings refused"));
}

TEST_F(InterfaceFileTest, ALinkWhereTheFileGoesIsNotFollowed)
{
    OnBoard("NUC5CPYB\n");
    const std::string elsewhere = m_home.Path() + "/elsewhere";
    std::ofstream(elsewhere) << "keep";
    fs::create_directories(m_home.Path() + "/netconfig");
    fs::create_symlink(elsewhere, Path());
    ASSERT_TRUE(NetworkUtils::WriteInterfaceFile(false, "", "", ""));
    EXPECT_FALSE(fs::is_symlink(Path()));
    EXPECT_EQ(m_runner->installed, Expected("enp2s0", cDhcp));
    std::ifstream kept(elsewhere);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep");

    // A folder that is a link to another place is not written into.
    fs::remove_all(m_home.Path() + "/netconfig");
    fs::create_directories(m_home.Path() + "/other");
    fs::create_directory_symlink(m_home.Path() + "/other", m_home.Path() + "/netconfig");
    EventLogWatch log;
    EXPECT_FALSE(NetworkUtils::WriteInterfaceFile(false, "", "", ""));
    EXPECT_TRUE(log.Contains("Error: Failed to write new 'interfaces' file"));
    EXPECT_TRUE(fs::is_empty(m_home.Path() + "/other"));
}

TEST_F(InterfaceFileTest, ReloadsWriteOnlyNewSettingsAndRetryWhatWasNotInstalled)
{
    OnBoard("NUC5CPYB\n");
    using Check = DatabaseAccess::WriteCheck;
    const struct
    {
        bool dhcp;
        const char* address;
        const char* netmask;
        const char* gateway;
        int installStatus;
        Check check;
        bool installs;
    } steps[] = {
        {false, "10.0.0.5", "", "", 0, Check::Takes, false},                      // no netmask: nothing
        {false, "10.0.0.5", "255.255.255.0", "", 0, Check::Takes, true},          // first static
        {false, "10.0.0.5", "255.255.255.0", "10.0.0.1", 0, Check::Takes, false}, // a new gateway alone
        {false, "10.0.0.6", "255.0.255.0", "", 0, Check::Takes, false},           // refused, not remembered
        {false, "10.0.0.6", "255.255.255.0", "", 1, Check::Takes, true},          // the copy failed ...
        {false, "10.0.0.6", "255.255.255.0", "", 0, Check::Takes, true},          // ... so it is tried again
        // The configuration takes no writes: the reboot would lose settings.
        {true, "", "", "", 0, Check::NoSpace, false}, // the disk is full
        {true, "", "", "", 0, Check::Busy, false},    // a slow holder kept it past the wait
        {true, "", "", "", 0, Check::Fails, false},   // another reason
        {true, "", "", "", 0, Check::Takes, true},    // DHCP, once it does
        {true, "", "", "", 0, Check::Takes, false},                               // DHCP again
        {false, "", "", "", 0, Check::Takes, false}, // from DHCP: refused, no address
        {false, "10.0.0.6", "255.255.255.0", "", 0, Check::Takes, true},          // from DHCP, same address
    };
    const std::string refused = "Error: New interfaces file not installed: ";
    const std::string lost = ", and the reboot would lose the settings not yet stored (Rate Limited)";
    const std::map<Check, std::string> lines = {
        {Check::NoSpace, refused + "the configuration database takes no writes (the disk is full)" + lost},
        {Check::Busy,
         refused + "the configuration database is busy (a write of it takes longer than a command waits)" + lost},
        {Check::Fails, refused + "the configuration database takes no writes" + lost},
    };
    int step = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(step++);
        m_runner->installStatus = s.installStatus;
        m_database.SetDiskFull(s.check == Check::NoSpace);
        m_database.SetWriteCheck(s.check == Check::NoSpace ? Check::Takes : s.check);
        const int before = m_runner->Count("install");
        const int reboots = m_runner->Count("reboot");
        EventLogWatch log;
        EventLogger::ClearRateLimited();
        Reload(s.dhcp, s.address, s.netmask, s.gateway);
        EXPECT_EQ(m_runner->Count("install") - before, s.installs ? 1 : 0);
        EXPECT_EQ(m_runner->Count("reboot") - reboots, s.installs && s.installStatus == 0 ? 1 : 0);
        EXPECT_EQ(log.Count(refused), s.check == Check::Takes ? 0 : 1) << log.NewText();
        if (s.check != Check::Takes)
        {
            EXPECT_TRUE(log.Contains(lines.at(s.check))) << log.NewText();
        }
    }
}

TEST(NetmaskTest, PrefixLengthOfADottedNetmask)
{
    const struct
    {
        const char* netmask;
        int bits;
    } cases[] = {
        {"255.255.255.0", 24}, {"255.255.0.0", 16}, {"255.255.255.255", 32}, {"255.255.255.252", 30},
        {"128.0.0.0", 1},      {"0.0.0.0", 0},      {"255.0.255.0", -1},     {"0.255.255.255", -1},
        {"255.255.254.1", -1}, {"abc", 24},         {"", 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkUtils::ConvertMasktoBits(c.netmask), c.bits) << c.netmask;
}

// The name is read once the command settings are loaded and then kept: a link event
// before that runs nothing and keeps nothing. In a process of its own, where the
// settings were never loaded.
void ReadOnceAfterTheSettings()
{
    auto runner = std::make_shared<BoardRunner>();
    runner->board = "NUC5CPYB\n";
    SystemUtility::SetCommandRunner(runner);
    bool ok = NetworkUtils::GetInternalInterfaceName() == "enp1s0" && runner->commands.empty();
    ConfigManagerImplementation settings;
    SystemUtility::LoadConfig(settings);
    ok = ok && SystemUtility::BaseboardName() == "NUC5CPYB\n";
    ok = ok && NetworkUtils::GetInternalInterfaceName() == "enp2s0";
    runner->board = "DE3815TYBE\n";
    ok = ok && NetworkUtils::GetInternalInterfaceName() == "enp2s0";
    ok = ok && runner->Count("dmidecode") == 1;
    std::exit(ok ? 0 : 1);
}

TEST(BaseboardNameTest, ReadOnceAfterTheCommandSettingsAreLoaded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReadOnceAfterTheSettings(), ::testing::ExitedWithCode(0), "");
}

// With the system commands switched off the baseboard query is only logged: no board
// name, so the default adaptor and no file.
TEST(InterfaceFileDryRunTest, NoBoardNameAndNoFile)
{
    ConfigTestHome home;
    SystemUtility::SetCommandRunner(nullptr);
    ConfigManagerImplementation settings;
    settings.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
    SystemUtility::LoadConfig(settings);
    EventLogWatch log;
    EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), "enp1s0");
    EXPECT_FALSE(NetworkUtils::WriteInterfaceFile(false, "", "", ""));
    EXPECT_TRUE(log.Contains("would run: sudo -n dmidecode -s baseboard-product-name\n"));
    EXPECT_TRUE(log.Contains("Error: Unexpected baseboard name. Did not write interfaces file."));
    EXPECT_FALSE(log.Contains("install"));
    EXPECT_FALSE(fs::exists(home.Path() + "/netconfig/interfaces"));
}
