/*
 * Checks the configuration store from file text to typed value: INI text goes in through
 * LoadValues or LoadConfig, single entries through InsertValue and SetValue, and the tests read
 * them back as strings, numbers, flags, lists or whole maps. Most tests use a fixture that clears
 * the OZProc directory under HOME and the event log first, and many check the log lines a read
 * writes as well as its result. The event log is shared by the whole process, so its level and its
 * suppression of repeated lines must be in a known state before lines are counted. One test runs
 * reader threads against a writer that keeps reloading, and the last one works without the
 * fixture.
 */
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using ConfigMap = ConfigManagerImplementation::ConfigMap;

// HOME must be set, because getenv returns null for an unset variable and a std::string must not
// be built from null.
std::string Home()
{
    return std::getenv("HOME");
}

// The constructor and LoadConfig read this same path, so a file written here before a
// ConfigManagerImplementation is made becomes its starting content.
std::string DefaultsPath()
{
    return Home() + "/OZProc/conf/OZ_Config.cfg";
}

// Parent directories are made first, as ofstream does not create them. Binary mode keeps CR LF and
// NUL bytes exactly as given, which the dialect test depends on. The stream closes within the
// statement, so a load straight afterwards sees the whole text.
void WriteFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every test starts without a defaults file and with an empty event log.
class ConfigManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With an error_code, remove_all reports a failure there instead of throwing, so cleaning
        // up cannot end the test by an exception.
        std::error_code ignored;
        fs::remove_all(Home() + "/OZProc", ignored);
        std::remove(EventLogger::GetInstance().GetLogFilePath().c_str());
        // The level belongs to the one shared logger and outlives the test, which is why TearDown
        // sets it to 1 again.
        EventLogger::GetInstance().SetLogLevel(2);
        // Make sure the previous test's last line can never count as a repeat.
        EventLogger::LogEvent("--- %s ---", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // A defaults file left behind would be picked up by the next ConfigManagerImplementation
    // constructed, also in tests outside this fixture. Files under HOME/ini stay, but WriteFile
    // truncates them when they are used again.
    void TearDown() override
    {
        EventLogger::GetInstance().SetLogLevel(1);
        std::error_code ignored;
        fs::remove_all(Home() + "/OZProc", ignored);
    }

    // Event-log lines written since SetUp, without their time stamps.
    std::vector<std::string> LogBodies()
    {
        std::ifstream in(EventLogger::GetInstance().GetLogFilePath());
        std::vector<std::string> out;
        std::string line;
        // The first line is the marker with the test's name that SetUp wrote after deleting the
        // log. It is skipped, so an index or count here refers only to lines the test caused.
        bool first = true;
        while (std::getline(in, line))
        {
            // Ten characters of time stamp are cut off. A shorter line is kept whole, because
            // substr throws when its start lies beyond the end of the string.
            if (!first)
                out.push_back(line.size() >= 10 ? line.substr(10) : line);
            first = false;
        }
        return out;
    }

    // Loads an INI text through a file of its own, as a restore does.
    bool LoadText(ConfigManagerImplementation& config, const std::string& text, const std::string& name = "in.ini")
    {
        // Calls that give no name share in.ini and overwrite it. What an earlier load put into the
        // store is not affected by that.
        std::string path = Home() + "/ini/" + name;
        WriteFile(path, text);
        return config.LoadValues(path);
    }
};

TEST_F(ConfigManagerTest, IniDialect)
{
    using namespace std::string_literals;
    // The s suffix at the end makes this a std::string of the full literal length. As a plain char
    // pointer the text would end at the first \0, and the lines after "Nul=ab" would never reach
    // the file.
    const std::string text = "\xEF\xBB\xBF[BOM Section]\n"      // the mark spoils the section line
                             "Early = 1\n"                      // before any section: "generic"
                             "# comment=1\n"
                             "/ comment=2\n"
                             "; comment=3\n"
                             "  # Port=1\n"                     // only the first byte marks a comment
                             "\n"
                             "[Distribution]\n"
                             "Speed Board:Internal = 1\r\n"     // inner blanks and CR LF
                             "Port=2030 ; main\n"               // inline comments stay
                             "Formula = a=b\n"                  // split at the first '='
                             "Key=\n"                           // empty value
                             "=value\n"                         // empty key: dropped
                             "no equals sign\n"                 // dropped
                             "\r\n"                             // CR only: ignored
                             "Dup=first\n"
                             "[Wind ]\n"                        // the blank belongs to the name
                             "Offset\t=\t2.5\t\n"
                             "[a]b]\n"
                             "x=y\n"
                             "[]\n"
                             "lost=1\n"                         // under an empty section: dropped
                             "[distribution]\n"                 // the same section again
                             "Dup=second\n"
                             "Mixed=CaSe Kept\n"
                             "Nul=ab\0cd\n"                     // a line ends at a NUL byte
                             "\0Hidden=1\n"
                             "[Last]\n"
                             "NoFeed=end"s;                     // last line without a line feed
    ConfigManagerImplementation config;
    ASSERT_TRUE(LoadText(config, text));

    // Some entries follow from several rules at once. The spoiled first line opens no section, so
    // "Early" and "  # Port" fall under "generic", the latter as "# port" once its leading blanks
    // are trimmed. "[a]b]" gives the section "ab", without the inner bracket. The second
    // "[distribution]" continues the first, so "Dup" ends as "second" while "Port" stays.
    const ConfigMap expected = {
        {"generic", {{"early", "1"}, {"# port", "1"}}},
        {"distribution",
         {{"speed board:internal", "1"},
          {"port", "2030 ; main"},
          {"formula", "a=b"},
          {"key", ""},
          {"dup", "second"},
          {"mixed", "CaSe Kept"},
          {"nul", "ab"}}},
        {"wind ", {{"offset", "2.5"}}},
        {"ab", {{"x", "y"}}},
        {"last", {{"nofeed", "end"}}},
    };
    // Comparing the whole map also proves the dropped lines: an entry left by "=value", "lost=1"
    // or "Hidden=1" would make it differ.
    EXPECT_EQ(config.GetConfigMap(), expected);
    // Lookups lower the case of a section name but do not trim it, so "wind" and "Wind " are two
    // different sections.
    EXPECT_FALSE(config.HasSection("wind"));
    EXPECT_TRUE(config.HasSection("Wind "));

    // A later file adds to the store and replaces values of the same section and key.
    ASSERT_TRUE(LoadText(config, "[DISTRIBUTION]\nDup=third\n[New]\nk=v\n", "second.ini"));
    EXPECT_EQ(config.GetStringValue("Distribution", "Dup"), "third");
    EXPECT_EQ(config.GetStringValue("Distribution", "Port"), "2030 ; main");
    EXPECT_EQ(config.GetStringValue("New", "K"), "v");
}

TEST_F(ConfigManagerTest, MissingDefaultsFileLeavesAnEmptyStoreAndOneErrorLine)
{
    // The constructor already tries to load the defaults file. Its failure is logged and not
    // thrown, and the object stays usable with an empty store.
    ConfigManagerImplementation config;
    EXPECT_TRUE(config.GetConfigMap().empty());
    EXPECT_EQ(config.GetIntValue(Section::cWebSocket, Key::cPort), 0);

    std::vector<std::string> errors;
    for (const auto& line : LogBodies())
        if (line.find("Error") != std::string::npos)
            errors.push_back(line);
    // This must be an ASSERT: with no error line, the errors[0] below would read past the end of
    // an empty vector. The count of one also shows that the GetIntValue call on a missing setting
    // logged no error.
    ASSERT_EQ(errors.size(), 1u);
    // The end of the line is the system's text for ENOENT, so the message has to carry the reason
    // for the failed open.
    EXPECT_EQ(errors[0],
              " Error: Error:Unable to open Configuration file " + DefaultsPath() + " No such file or directory");
    EXPECT_EQ(LogBodies().front(), "Debug: Reading Configuration File " + DefaultsPath());

    // Unlike the constructor, LoadConfig and LoadValues tell the caller about a missing file
    // through their result.
    EXPECT_FALSE(config.LoadConfig());
    EXPECT_FALSE(config.LoadValues(Home() + "/no/such.ini"));
}

TEST_F(ConfigManagerTest, DefaultsFileIsLoadedAtConstructionAndCanBeReloaded)
{
    WriteFile(DefaultsPath(), "[Connections]\nUseDb=true\n[WebSocket]\nPort=8080\n");
    ConfigManagerImplementation config;
    EXPECT_TRUE(config.GetBoolValue("Connections", "UseDb"));
    EXPECT_EQ(config.GetIntValue("WebSocket", "Port"), 8080);

    // The restore sequence: empty the store, reload the defaults, lay a backup over them.
    config.InsertValue("Extra", "Key", "x");
    // Loading only adds and replaces. Without this call "Extra" would survive both loads below and
    // the final comparison would fail.
    config.ClearConfigMap();
    EXPECT_TRUE(config.GetConfigMap().empty());
    ASSERT_TRUE(config.LoadConfig());
    ASSERT_TRUE(LoadText(config, "[websocket]\nport=8081\n[Alarms]\nAlarmList=a\n"));
    // "usedb" comes from the defaults alone, "alarms" from the backup alone, and the backup's 8081
    // replaces the default 8080 although the two files write the section and key in different
    // case.
    EXPECT_EQ(config.GetConfigMap(), (ConfigMap{{"connections", {{"usedb", "true"}}},
                                                {"websocket", {{"port", "8081"}}},
                                                {"alarms", {{"alarmlist", "a"}}}}));
}

TEST_F(ConfigManagerTest, UnreadableFileIsReportedAndKeepsTheStore)
{
    ConfigManagerImplementation config;
    config.InsertValue("Kept", "Key", "1");
    // On Linux a directory can be opened for reading like a file and fails only when data is read,
    // so this is a different failure from the missing file tested above.
    fs::create_directories(Home() + "/ini/adir");
    EXPECT_FALSE(config.LoadValues(Home() + "/ini/adir"));
    // A failed load must not empty the store first: the entry inserted before it is still there,
    // and nothing was added.
    EXPECT_EQ(config.GetConfigMap(), (ConfigMap{{"kept", {{"key", "1"}}}}));
    bool logged = false;
    for (const auto& line : LogBodies())
        logged |= line.find("Configuration file " + Home() + "/ini/adir") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ConfigManagerTest, ShippedDefaultsFileStartsTheSystem)
{
    // OZP_SOURCE_DIR has to come from the build as a path string. The test reads the file in the
    // source tree, so a change to the shipped defaults can make the expectations below fail.
    fs::path shipped = fs::path(OZP_SOURCE_DIR) / "dist/home/OZProc/conf/OZ_Config.cfg";
    ConfigManagerImplementation config;
    // The constructor has just logged an error, because SetUp removed the defaults file. Counting
    // from here limits the search for "Error" to the load and the reads of the shipped file.
    size_t before = LogBodies().size();
    ASSERT_TRUE(config.LoadValues(shipped.string()));
    EXPECT_TRUE(config.GetBoolValue(Section::cConnections, Key::cUseDb));
    EXPECT_EQ(config.GetStringValue(Section::cDatabaseSection, Key::cDatabasePath), "OZProcessor.db");
    EXPECT_TRUE(config.GetBoolValue(Section::cWebSocket, Key::cEnabled));
    EXPECT_EQ(config.GetStringValue(Section::cWebSocket, Key::cPort), "8080");
    auto lines = LogBodies();
    for (size_t i = before; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("Error"), std::string::npos) << lines[i];
}

// Used for the int and the double cases. A double holds every 32-bit int exactly, so INT_MAX and
// INT_MIN lose nothing in the expected field.
struct NumberCase
{
    const char* value;
    double expected;
    bool logged;
};

TEST_F(ConfigManagerTest, IntValues)
{
    // The whole text has to be a number that fits: 2147483647 is read, while 2147483648 is refused
    // and gives 0, not the nearest limit. Leading blanks and a sign are allowed. An empty value
    // also gives 0 but counts as not set, so it writes no line.
    const NumberCase cases[] = {
        {"42", 42, false},
        {"0x10", 16, false},
        {"0X1f", 31, false},
        // A leading zero is no octal: an operator's "08" minutes or "010" is decimal.
        {"010", 10, false},
        {"08", 8, false},
        {"-012", -12, false},
        {"0x", 0, true},
        {"0x1g", 0, true},
        {"12 knots", 0, true},
        {"1.0", 0, true},
        {" \t-7", -7, false},
        {"+5", 5, false},
        {"-0x1F", -31, false},
        {"2147483647", INT_MAX, false},
        {"-2147483648", INT_MIN, false},
        {"2147483648", 0, true},
        {"3000000000", 0, true},
        {"-2147483649", 0, true},
        {"99999999999999999999", 0, true},
        {"abc", 0, true},
        {"knots 12", 0, true},
        {" ", 0, true},
        {"", 0, false},
    };
    ConfigManagerImplementation config;
    for (const auto& c : cases)
    {
        config.InsertValue("Section", "Key", c.value);
        // Each case uses the same section and key, so without this the rate limit could swallow
        // the message of a later bad value.
        EventLogger::ClearRateLimited();
        size_t before = LogBodies().size();
        EventLogger::LogEvent("case %s", c.value); // a repeated line would otherwise be dropped
        EXPECT_EQ(config.GetIntValue("SECTION", "key"), static_cast<int>(c.expected)) << c.value;
        auto lines = LogBodies();
        // A refused value adds two lines, the "case" marker and the message; an accepted one adds
        // only the marker. The message shows the names in lower case although the read asked for
        // "SECTION".
        bool logged = lines.size() == before + 2 &&
                      lines.back().find("Setting section / key: \"" + std::string(c.value) +
                                        "\" is not a whole number: using 0") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.value;
    }
}

TEST_F(ConfigManagerTest, DoubleValues)
{
    // Only a plain, finite decimal number is taken, with blanks allowed around it. Hexadecimal,
    // "inf" and "nan" are refused although strtod would accept them, and "1,5" gives 0 rather than
    // 1. "1e999" is too large for a double and is refused as well.
    const NumberCase cases[] = {
        {"1.5", 1.5, false},     {"1,5", 0, true},       {"-2e3", -2000, false}, {" 3.25xyz", 0, true},
        {"0x1p4", 0, true},      {".5", 0.5, false},     {"abc", 0, true},       {"1e999", 0, true},
        {"-1e999", 0, true},     {"", 0, false},         {" 2.5 ", 2.5, false},  {"inf", 0, true},
        {"nan", 0, true},        {"12 knots", 0, true},  {"0x10", 0, true},      {"010", 10, false},
    };
    ConfigManagerImplementation config;
    for (const auto& c : cases)
    {
        config.InsertValue("Wind Calibration", "AngleOffset", c.value);
        EventLogger::ClearRateLimited();
        size_t before = LogBodies().size();
        EventLogger::LogEvent("case %s", c.value);
        EXPECT_DOUBLE_EQ(config.GetDoubleValue("wind calibration", "ANGLEOFFSET"), c.expected) << c.value;
        auto lines = LogBodies();
        // The size is compared first, so lines.back() is searched only when exactly one line
        // followed the marker. Here the text says "not a number", where the integer reads say "not
        // a whole number".
        bool logged = lines.size() == before + 2 &&
                      lines.back().find("Setting wind calibration / angleoffset: \"" + std::string(c.value) +
                                        "\" is not a number: using 0") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.value;
    }
}

TEST_F(ConfigManagerTest, Uint64Values)
{
    // Needs its own struct, because a double has 53 bits of precision and could not hold an
    // expected value such as 18446744073709551615.
    struct Case
    {
        const char* value;
        uint64_t expected;
        bool logged;
    };
    // 18446744073709551615 is the largest value that fits, and one more is refused. Any sign is
    // refused too, so "+7" gives 0 here although GetIntValue reads "+5" as 5. The "-1" case guards
    // against the wrap to UINT64_MAX that strtoull would produce.
    const Case cases[] = {
        {"18446744073709551615", UINT64_MAX, false}, {"-1", 0, true},
        {"  1234567890123", 1234567890123ULL, false}, {"0x10", 16, false},
        {"0xFFFFFFFFD4E5F607", 0xFFFFFFFFD4E5F607ULL, false}, {" 0X8123456789abcdef ", 0x8123456789ABCDEFULL, false},
        {"0x", 0, true},                             {"0x1FFFFFFFFFFFFFFFF", 0, true},
        {"-0x1", 0, true},                           {"0x10 s", 0, true},
        {"+7", 0, true},                             {"12 s", 0, true},
        {"010", 10, false},                          {"18446744073709551616", 0, true},
        {"abc", 0, true},                            {"", 0, false},
    };
    ConfigManagerImplementation config;
    for (const auto& c : cases)
    {
        config.InsertValue("Can", "uniqueid", c.value);
        EventLogger::ClearRateLimited();
        size_t before = LogBodies().size();
        EventLogger::LogEvent("case %s", c.value);
        EXPECT_EQ(config.GetValue_uint64("CAN", "UniqueId"), c.expected) << c.value;
        auto lines = LogBodies();
        bool logged = lines.size() == before + 2 &&
                      lines.back().find("Setting can / uniqueid: \"" + std::string(c.value) +
                                        "\" is not a whole number: using 0") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.value;
    }
}

TEST_F(ConfigManagerTest, FailedConversionLeavesErrnoAlone)
{
    ConfigManagerImplementation config;
    config.InsertValue("A", "Big", "1e999");
    // errno is set after the insert and right before the read, so only the read can change it.
    // Both the overflow of "1e999", for which strtod sets ERANGE, and the writing of the log line
    // must leave the caller's value as it was.
    errno = EACCES;
    config.GetDoubleValue("A", "Big");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(ConfigManagerTest, BoolValues)
{
    // "true" counts anywhere in the value and in any case, so even "untrue" reads as true. The
    // other words and "1" have to be the whole value.
    const char* trueValues[] = {"true", "True", "TRUE", "TRUE ", "untrue", "x true x", "on", "ON",
                                "enable", "Enable", "enabled", "Enabled", "1"};
    // "yes" is not among the accepted words. Values such as "1 " and "on " keep their blank
    // because InsertValue stores the text as given; from a file the blank would have been trimmed
    // and the value would read as true.
    const char* falseValues[] = {"", "false", "yes", "0", "off", " 1", "1 ", "enabled ", "on ", "2", "tru"};
    ConfigManagerImplementation config;
    for (const char* v : trueValues)
    {
        config.InsertValue("S", "K", v);
        EXPECT_TRUE(config.GetBoolValue("s", "k")) << '"' << v << '"';
    }
    for (const char* v : falseValues)
    {
        config.InsertValue("S", "K", v);
        EXPECT_FALSE(config.GetBoolValue("s", "k")) << '"' << v << '"';
    }
}

TEST_F(ConfigManagerTest, MissingSettingsReadAsDefaultsWithoutLogLines)
{
    ConfigManagerImplementation config;
    config.InsertValue("Present", "Other", "1");
    // Taken after the constructor's own error about the missing defaults file, so the final
    // comparison covers only the reads.
    size_t before = LogBodies().size();
    // A setting can be missing in two ways, with no such section or with a section that lacks the
    // key. Both must give the same results.
    for (const char* section : {"Absent", "Present"})
    {
        EXPECT_FALSE(config.GetBoolValue(section, "Key"));
        EXPECT_EQ(config.GetIntValue(section, "Key"), 0);
        EXPECT_EQ(config.GetDoubleValue(section, "Key"), 0.0);
        EXPECT_EQ(config.GetValue_uint64(section, "Key"), 0u);
        EXPECT_EQ(config.GetStringValue(section, "Key"), "");
        EXPECT_FALSE(config.HasKey(section, "Key"));
        // The list is filled beforehand to show that a failed GetStringList leaves the caller's
        // content alone, so a caller can put its defaults there before the call.
        std::vector<std::string> list = {"untouched"};
        EXPECT_FALSE(config.GetStringList(section, "Key", list, ','));
        EXPECT_EQ(list, std::vector<std::string>{"untouched"});
    }
    EXPECT_TRUE(config.GetKeys("Absent").empty());
    EXPECT_TRUE(config.GetSection("Absent").empty());
    EXPECT_EQ(LogBodies().size(), before);
}

TEST_F(ConfigManagerTest, StringLists)
{
    using Items = std::vector<std::string>;
    struct Case
    {
        const char* value;
        char separator;
        Items expected;
    };
    // There is one more item than there are separators, so "a," gives "a" and an empty item, and
    // "," gives two empty ones. Items are not trimmed: " a , b " keeps its blanks.
    const Case cases[] = {
        {"1;2;3", ';', {"1", "2", "3"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},
        {" a , b ", ',', {" a ", " b "}},
        {"single", ',', {"single"}},
        {",", ',', {"", ""}},
    };
    ConfigManagerImplementation config;
    for (const auto& c : cases)
    {
        config.InsertValue("NMEA", "channels", c.value);
        // The old items must be gone after a successful read: the list is replaced, not extended.
        Items out = {"old", "items"};
        EXPECT_TRUE(config.GetStringList("nmea", "Channels", out, c.separator)) << c.value;
        EXPECT_EQ(out, c.expected) << c.value;
    }
    // An empty value is treated like a missing one. The call returns false and keeps the list,
    // rather than returning one empty item.
    config.InsertValue("NMEA", "channels", "");
    Items out = {"old"};
    EXPECT_FALSE(config.GetStringList("NMEA", "channels", out, ','));
    EXPECT_EQ(out, Items{"old"});
}

TEST_F(ConfigManagerTest, InsertSetAndDelete)
{
    ConfigManagerImplementation config;
    ConfigManager& store = config; // components see the interface only

    // An empty section or key name is refused before anything is stored, so the map stays empty.
    EXPECT_FALSE(store.InsertValue("", "Key", "v"));
    EXPECT_FALSE(store.InsertValue("Section", "", "v"));
    EXPECT_FALSE(store.SetValue("", "Key", "v"));
    EXPECT_TRUE(config.GetConfigMap().empty());

    size_t before = LogBodies().size();
    // SetValue works only on an existing section, while InsertValue creates the section it needs.
    // The refused call must not leave an empty "Never Made" behind.
    EXPECT_FALSE(store.SetValue("Never Made", "Key", "v"));
    EXPECT_FALSE(store.HasSection("Never Made"));
    auto lines = LogBodies();
    ASSERT_EQ(lines.size(), before + 1);
    // "map::at" is the text of the exception that libstdc++ throws for a missing key, so this line
    // depends on that standard library's wording.
    EXPECT_EQ(lines.back(), " Error Inserting value into map: map::at");

    EXPECT_TRUE(store.InsertValue("Settings", "SerialNumber", "A1"));
    EXPECT_TRUE(store.SetValue("SETTINGS", "SerialNumber", "B2"));
    // The section exists by now, so SetValue may add a key that was not there before.
    EXPECT_TRUE(store.SetValue("settings", "Gateway", "192.168.1.1"));
    EXPECT_TRUE(store.InsertValue("Settings", "Empty", ""));
    EXPECT_TRUE(store.HasKey("Settings", "Empty"));
    EXPECT_EQ(store.GetSection("Settings"),
              (std::map<std::string, std::string>{{"empty", ""}, {"gateway", "192.168.1.1"}, {"serialnumber", "B2"}}));

    EXPECT_TRUE(store.DeleteKey("Settings", "Gateway"));
    // DeleteKey reports whether something was removed, so the second call for the same key returns
    // false, as does a call for an unknown section.
    EXPECT_FALSE(store.DeleteKey("Settings", "Gateway"));
    EXPECT_FALSE(store.DeleteKey("Nowhere", "Gateway"));
    EXPECT_TRUE(store.DeleteKey("Settings", "SerialNumber"));
    EXPECT_TRUE(store.DeleteKey("Settings", "Empty"));
    EXPECT_TRUE(store.HasSection("Settings")); // an empty section stays
    EXPECT_TRUE(store.GetKeys("Settings").empty());
    // This succeeds only because deleting the last key kept the section; SetValue would refuse a
    // section that is gone.
    EXPECT_TRUE(store.SetValue("Settings", "Again", "1"));

    EXPECT_TRUE(store.DeleteSection("SETTINGS"));
    EXPECT_FALSE(store.HasSection("Settings"));
    // Unlike DeleteKey, DeleteSection also returns true when the section no longer exists, so its
    // result does not tell whether anything was deleted.
    EXPECT_TRUE(store.DeleteSection("Settings"));
}

TEST_F(ConfigManagerTest, NamesAreCaseBlindValuesAreNot)
{
    ConfigManagerImplementation config;
    config.InsertValue("GPS Position", "Latitude", "50.1N");
    config.InsertValue("gps position", "LONGITUDE", "Value");
    config.InsertValue("GPS POSITION", "latitude", "51.2N"); // the same key
    for (const char* section : {"GPS Position", "gps position", "GPS POSITION", "gPs pOsItIoN"})
    {
        EXPECT_EQ(config.GetStringValue(section, "LATITUDE"), "51.2N") << section;
        EXPECT_EQ(config.GetStringValue(section, "longitude"), "Value") << section;
        EXPECT_TRUE(config.HasKey(section, "Latitude"));
    }
    // Names are stored in lower case and come back that way and sorted, not as they were inserted.
    // Three inserts leave two keys, as "Latitude" and "latitude" are one.
    EXPECT_EQ(config.GetKeys("GPS Position"), (std::list<std::string>{"latitude", "longitude"}));

    // Only ASCII capitals are lowered; other bytes stay as they are.
    config.InsertValue("\xC3\x84Section", "K\xC3\x9C", "v");
    // The bytes C3 84 and C3 A4 are the capital and small form of one letter in UTF-8. The lookup
    // with "SECTION" succeeds because only ASCII letters differ, while the one with the small form
    // finds nothing.
    EXPECT_TRUE(config.HasKey("\xC3\x84SECTION", "k\xC3\x9C"));
    EXPECT_FALSE(config.HasSection("\xC3\xA4section"));
}

TEST_F(ConfigManagerTest, KeysAndSectionsByPrefix)
{
    ConfigManagerImplementation config;
    config.InsertValue("CanDevices:2", "Model", "b");
    config.InsertValue("CanDevices:1", "Model", "a");
    config.InsertValue("CanSource", "Key", "x");
    config.InsertValue("Other", "Key", "y");
    config.InsertValue("Other", "A", "z");
    EXPECT_EQ(config.GetKeys("other"), (std::list<std::string>{"a", "key"}));

    // The output already holds one of the two matching sections. Only "candevices:1" is added:
    // "candevices:2" keeps its old content and does not receive "model" from the store.
    // "CanSource" shares just the first three letters and must stay out.
    ConfigMap out = {{"candevices:2", {{"kept", "as it was"}}}};
    EXPECT_TRUE(config.GetSectionPrefix("CANDEVICES:", out));
    EXPECT_EQ(out, (ConfigMap{{"candevices:1", {{"model", "a"}}}, {"candevices:2", {{"kept", "as it was"}}}}));
    // The result says whether a section matched, not whether the output changed.
    EXPECT_TRUE(config.GetSectionPrefix("CanDevices:2", out)); // matched, although already there

    ConfigMap none;
    EXPECT_FALSE(config.GetSectionPrefix("Nothing", none));
    EXPECT_TRUE(none.empty());

    ConfigMap all;
    // Every name begins with the empty prefix, so this copies the whole store, here four sections.
    EXPECT_TRUE(config.GetSectionPrefix("", all));
    EXPECT_EQ(all, config.GetConfigMap());
    EXPECT_EQ(all.size(), 4u);
}

TEST_F(ConfigManagerTest, SplitKeyLines)
{
    struct Case
    {
        const char* line;
        bool result;
        const char* key;
        const char* value;
    };
    // Blanks, tabs, \v, \f and \r are trimmed from the ends of both parts, while inner blanks
    // stay, as in "OZP Port". Letters keep their case here, although names end up in lower case in
    // the store. A lone "=" counts as a successful split with an empty key; it is the load that
    // drops such a line.
    const Case cases[] = {
        {"Port=2030", true, "Port", "2030"},
        {" \tOZP Port \v= \f2030 \r", true, "OZP Port", "2030"},
        {"a=b=c", true, "a", "b=c"},
        {"=", true, "", ""},
        {"no separator", false, "", ""},
    };
    for (const auto& c : cases)
    {
        // The old content shows that a failed split clears both outputs instead of leaving the
        // values of an earlier line in them.
        std::string key = "old", value = "old";
        EXPECT_EQ(ConfigManagerImplementation::Split(c.line, key, value), c.result) << c.line;
        EXPECT_EQ(key, c.key) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

// Readers on several threads (bus, calculation, distribution, web) while the
// maintenance thread reloads: every read sees a whole value, old or new, never a torn
// one, and nothing crashes.
TEST_F(ConfigManagerTest, ConcurrentReadsDuringReloads)
{
    // LoadConfig brings these values back after each clearing. They match file A but have no
    // "List", so GetStringList may rightly return false for a while.
    WriteFile(DefaultsPath(), "[Wind Calibration]\nAngleOffset=1.5\nNumberMHU=1\n[Settings]\nSerialNumber=ABC\n");
    const std::string fileA = Home() + "/ini/a.ini";
    const std::string fileB = Home() + "/ini/b.ini";
    WriteFile(fileA, "[Wind Calibration]\nAngleOffset=1.5\nNumberMHU=1\nEnabled=true\nList=a,b\n");
    WriteFile(fileB, "[Wind Calibration]\nAngleOffset=2.5\nNumberMHU=2\nEnabled=false\nList=c,d,e\n");
    EventLogger::GetInstance().SetLogLevel(1);

    ConfigManagerImplementation config;
    // Checked before any thread starts: a failed ASSERT returns from the function, and destroying
    // a std::thread that has not been joined ends the program.
    ASSERT_TRUE(config.LoadValues(fileA));
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> bad{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Readers only count wrong values in an atomic, and the main thread checks the sum
            // after joining them. Each value is judged by itself, since a reload may fall between
            // two calls and pair the number 1 of file A with the offset 2.5 of file B.
            while (!stop.load())
            {
                // A restore may have emptied the store for a moment: 0 and empty are allowed.
                int n = config.GetIntValue(Section::cWindSection, Key::cWindNumMHU);
                double offset = config.GetDoubleValue(Section::cWindSection, Key::cWindMHUOffset);
                std::string serial = config.GetStringValue(Section::cSettings, Key::cSerialNumber);
                std::vector<std::string> list;
                bool gotList = config.GetStringList(Section::cWindSection, "List", list, ',');
                auto section = config.GetSection(Section::cWindSection);
                ConfigMap prefix;
                config.GetSectionPrefix("wind", prefix);
                config.GetBoolValue(Section::cWindSection, Key::cEnabled);
                if (n != 0 && n != 1 && n != 2)
                    ++bad;
                if (offset != 0.0 && offset != 1.5 && offset != 2.5)
                    ++bad;
                if (!serial.empty() && serial != "ABC")
                    ++bad;
                // File A holds two items and file B three, so any other length would be a mixture
                // of both.
                if (gotList && list.size() != 2 && list.size() != 3)
                    ++bad;
                ++reads;
            }
        });

    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i)
        {
            // Even rounds load file B and odd rounds file A, so the values keep changing under the
            // readers.
            config.LoadValues(i % 2 ? fileA : fileB);
            config.InsertValue(Section::cSettings, Key::cSerialNumber, "ABC");
            // Round 0 and each twentieth one after it empty the store and reload the defaults, 50
            // times in all. Between the two calls readers find nothing, which is why 0 and empty
            // text are accepted above.
            if (i % 20 == 0)
            {
                config.ClearConfigMap();
                config.LoadConfig();
            }
            config.DeleteKey(Section::cWindSection, Key::cEnabled);
            config.GetConfigMap();
        }
    });
    // The order matters: the writer finishes first, so readers run throughout the reloads, and
    // only then does stop let their loops end. Setting stop after joining the readers would wait
    // for ever.
    writer.join();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
    // Without at least one completed round of reads, a count of zero bad values would prove
    // nothing.
    EXPECT_GT(reads.load(), 0);
}
} // namespace

// Settings that feed published numbers: a "nan" leeway coefficient used to send a true
// wind speed of 0; "1,5" was read as 1 and "1e999" as 0.
TEST(CheckedSettingTest, RefusesWhatIsNoFiniteNumberInRangeWithTheFallbackAndALine)
{
    // The rate limit is kept for the whole process and there is no fixture here to reset it, so
    // messages of earlier tests are cleared first.
    EventLogger::ClearRateLimited();
    ConfigManagerImplementation config;
    // The limits -10 and 10 belong to the range: "10" is accepted, "10.5" and "-10.01" give the
    // fallback 7. "0x8" is refused although 8 would fit, since only decimal text counts, while
    // "08" is 8. Empty text gives the fallback without a line.
    struct Case
    {
        const char* text;
        double expected;
        bool logged;
    } cases[] = {
        {"2.5", 2.5, false},   {" -3 ", -3.0, false}, {"1e1", 10.0, false}, {"", 7.0, false},
        {"nan", 7.0, true},    {"NaN", 7.0, true},    {"inf", 7.0, true},   {"-infinity", 7.0, true},
        {"1e999", 7.0, true},  {"1,5", 7.0, true},    {"12 knots", 7.0, true}, {"abc", 7.0, true},
        {"10.5", 7.0, true},   {"-10.01", 7.0, true}, {"10", 10.0, false},  {"-10", -10.0, false},
        {"0x8", 7.0, true},    {"-0X1p2", 7.0, true}, {"08", 8.0, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // Each case gets a key of its own, so the limit of one line per setting cannot hide the
        // message of a later case.
        const std::string key = "Key" + std::to_string(n++);
        config.InsertValue("Checked", key, c.text);
        EventLogWatch log;
        EXPECT_EQ(config.GetCheckedDouble("Checked", key, 7.0, -10.0, 10.0), c.expected) << c.text;
        // This message shows the names as the caller wrote them, "Checked / Key0", where the
        // unchecked reads show them in lower case.
        EXPECT_EQ(log.Contains("Setting Checked / " + key + ": \"" + trim(c.text) + "\" is not a number from -10 to 10: using 7"),
                  c.logged)
            << c.text;
    }
    // A setting that does not exist gives the caller's fallback, not the 0 that GetDoubleValue
    // returns.
    EXPECT_EQ(config.GetCheckedDouble("Checked", "Missing", 7.0, -10.0, 10.0), 7.0);

    // One line per setting and minute, however often it is read.
    config.InsertValue("Checked", "Often", "nan");
    EventLogWatch log;
    // The value is refused on each of the 100 reads, but only the first writes its line.
    for (int i = 0; i < 100; ++i)
        config.GetCheckedDouble("Checked", "Often", 1.0, 0.0, 2.0);
    EXPECT_EQ(log.Count("Setting Checked / Often"), 1);
}
