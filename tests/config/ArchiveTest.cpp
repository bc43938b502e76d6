#include "config/Archive.h"

#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "model/ChannelNames.h"
#include "core/TimeUtility.h"
#include "core/FileNames.h"
#include "core/Version.h"
#include "core/EventLogger.h"
#include "support/ConfigTestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
// 5 March 2026 00:30 UTC.
int64_t FixedClock()
{
    return 1772670600000LL;
}
const char* const cDate = "05_03_2026";

const char* const cDefinitions = "[MFDChannelNames]\n1=0x1200,Boat Speed,BSP\n2=0x1501,Heading,HDG\n";

class ArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(FixedClock);
        m_home.WriteDefaults("[Settings]\nVersion=V2_14_4\nSpeedInputs=1\n[Wind]\nNumberMHU=1\n");
    }
    void TearDown() override { TimeUtility::SetClockForTesting(nullptr); }

    // Builds the running configuration: the defaults with the table laid over them.
    void Start()
    {
        m_archive.reset();
        m_channelNames.reset();
        m_database.reset();
        m_config = std::make_unique<ConfigManagerImplementation>();
        m_database = std::make_unique<DatabaseAccessImplementation>(*m_config);
        m_database->ReadConfigurationData();
        m_channelNames = std::make_unique<ChannelNames>(*m_config, m_database.get());
        ASSERT_TRUE(m_database->ProcessQueue());
        m_archive = std::make_unique<Archive>(
            [this] {
                ++m_stops;
                m_steps += "stop;";
            },
            [this] { ++m_tripLogResets; }, *m_config, m_database.get(),
            [this] {
                m_steps += "registrations;";
                if (m_registrationsFail)
                    throw std::system_error(EADDRNOTAVAIL, std::generic_category(), "socket()");
            },
            [this](Archive::RestoreStage stage) { m_stages += StageStep(stage); });
    }

    // A stage as what queues rows of its own sees it: how many updates are still queued
    // (those queued before the restore, not yet written for the rebuild) and what the table
    // holds for the MOB's trigger time.
    std::string StageStep(Archive::RestoreStage stage)
    {
        const char* name = stage == Archive::RestoreStage::Begins    ? "begins"
                           : stage == Archive::RestoreStage::Rebuilt ? "rebuilt"
                                                                     : "failed";
        auto table = m_home.Table();
        return std::string(name) + " queued " + std::to_string(m_database->QueuedUpdateCount()) + " time " +
               table["mob"]["time"] + ";";
    }

    // Writes rows into the table as the web front end does.
    void SetRows(const std::vector<ConfigTestHome::Row>& rows)
    {
        for (const auto& row : rows)
            ASSERT_TRUE(m_database->UpdateSectionAndKey(std::get<0>(row), std::get<1>(row), std::get<2>(row)));
    }

    std::string BackupPath(const std::string& name, const std::string& folder = "database") const
    {
        return m_home.Path() + "/" + folder + "/" + name + "_" + cDate + ".dbbackup";
    }

    std::string Log() const { return ConfigTestHome::ReadFile(EventLogger::GetInstance().GetLogFilePath()); }

    static std::vector<std::string> FilesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str()))
        {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }

    ConfigTestHome m_home;
    std::unique_ptr<ConfigManagerImplementation> m_config;
    std::unique_ptr<DatabaseAccessImplementation> m_database;
    std::unique_ptr<ChannelNames> m_channelNames;
    std::unique_ptr<Archive> m_archive;
    int m_stops = 0; // stops asked for by the archive
    int m_tripLogResets = 0; // trip log resets asked for by the archive
    std::string m_steps; // registration requests and stops, in the order asked for
    std::string m_stages; // the stages of restores told (StageStep)
    bool m_registrationsFail = false;
};

TEST(ArchiveNames, OnlyPlainFileNamesAreAccepted)
{
    struct Case
    {
        const char* name;
        bool backup;
        bool restore;
    };
    const Case cases[] = {
        {"default", true, false},
        {"default_05_03_2026.dbbackup", true, true},
        {"Before-Race.2.DBBACKUP", true, true},
        {"FactoryReset.dbbackup", true, true},
        {"", false, false},
        {".dbbackup", true, false},
        {"../default_05_03_2026.dbbackup", false, false},
        {"a..b.dbbackup", false, false},
        {"sub/default.dbbackup", false, false},
        {"/etc/passwd", false, false},
        {"name with blank.dbbackup", false, false},
        {"quote'.dbbackup", false, false},
        {"semi;colon", false, false},
        {"new\nline", false, false},
        {"default.dbbackup.tmp", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileNames::IsPlainName(c.name), c.backup);
        EXPECT_EQ(Archive::IsRestoreFileName(c.name), c.restore);
    }
}

TEST(ArchiveNames, IgnoreListsCompareCaseBlind)
{
    for (const char* section : {"Connections", "database", "WEBSOCKET", "gps position", "SimulatedData", "chartdata",
                                "LAST KNOWN POSITION"})
        EXPECT_FALSE(Archive::SectionValid(section)) << section;
    for (const char* section : {"Settings", "Wind", "GPS", "Connection"})
        EXPECT_TRUE(Archive::SectionValid(section)) << section;
    for (const char* key : {"MainInterfaceBoardVersion", "temperaturefile", "DHCPAddress", "Gateway", "IPAddress",
                            "netmask", "SerialNumber", "StoredLog", "UpdateTimeStamp", "usedhcp", "VERSION"})
        EXPECT_FALSE(Archive::KeyValid(key)) << key;
    for (const char* key : {"TripLog", "Versions", "Port"})
        EXPECT_TRUE(Archive::KeyValid(key)) << key;
}

TEST(ArchiveFormat, SectionsAndLinesAsTheReaderReadsThem)
{
    Archive::SectionMap configuration = {
        {"chartdata", {{"history", "1,2,3"}}},
        {"connections", {{"usedb", "true"}, {"empty", ""}}},
        {"settings", {{"name", "It's 100% \"ours\""}, {"formula", "a=b"}}},
        {"nokeys", {}},
    };
    int skipped = -1;
    const std::string format = std::string(Archive::cFormatLine) + "\r\n";
    EXPECT_EQ(Archive::FormatBackup(configuration, skipped),
              format + "\r\n[connections]\r\nempty=\r\nusedb=true\r\n"
              "\r\n[nokeys]\r\n"
              "\r\n[settings]\r\nformula=a=b\r\nname=It's 100% \"ours\"\r\n");
    EXPECT_EQ(skipped, 0);

    EXPECT_EQ(Archive::FormatBackup({}, skipped), format);
    EXPECT_EQ(Archive::FormatBackup({{"ChartData", {{"a", "b"}}}}, skipped), format);
}

// A row that a "key=value" line cannot carry is written as an exact line, which the
// INI reader skips as a comment and the backup reader gives back byte for byte.
TEST(ArchiveFormat, RowsNoLineCarriesAreWrittenAsExactLinesAndReadBack)
{
    const Archive::SectionMap configuration = {
        {"bad]section", {{"a", "1"}}},
        {"expedition", {{"remote1", "21,x,Tab "}, {"remote2", "22,y,Plain"}}},
        {"settings",
         {{"ok", "1"},
          {"injected", "x\r\n[connections]\r\nusedb=false"},
          {"a=b", "2"},
          {"#comment", "3"},
          {"[key", "4"},
          {" lead", "\tboth "},
          {"nul", std::string("o\0n", 3)},
          {"percent", "100% "}}},
    };
    int skipped = -1;
    const std::string lines = Archive::FormatBackup(configuration, skipped);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(lines, std::string(Archive::cFormatLine) + "\r\n#exact [bad%5Dsection] a=1\r\n"
                     "\r\n[expedition]\r\n#exact [expedition] remote1=21,x,Tab%20\r\nremote2=22,y,Plain\r\n"
                     "\r\n[settings]\r\n#exact [settings] %20lead=%09both%20\r\n#exact [settings] #comment=3\r\n"
                     "#exact [settings] %5Bkey=4\r\n#exact [settings] a%3Db=2\r\n"
                     "#exact [settings] injected=x%0D%0A%5Bconnections%5D%0D%0Ausedb%3Dfalse\r\n"
                     "#exact [settings] nul=o%00n\r\nok=1\r\n"
                     "#exact [settings] percent=100%25%20\r\n");

    const std::string marked = Archive::MarkBackup(lines);
    // The format line counts as an exact line, as software that reads it as one counts it.
    EXPECT_NE(marked.find("# End of backup: 12 rows, CRC-32 "), std::string::npos);
    std::string reason;
    EXPECT_TRUE(Archive::CheckBackup(marked, reason)) << reason;
    ConfigManagerImplementation read;
    read.ClearConfigMap();
    ASSERT_TRUE(Archive::LoadBackup(marked, read));
    EXPECT_EQ(read.GetConfigMap(), configuration);
    // The INI reader alone takes only the plain lines: older software never misreads them.
    ConfigManagerImplementation plain;
    plain.ClearConfigMap();
    ASSERT_TRUE(plain.LoadText(marked));
    EXPECT_EQ(plain.GetConfigMap(),
              (Archive::SectionMap{{"expedition", {{"remote2", "22,y,Plain"}}}, {"settings", {{"ok", "1"}}}}));
}

// Every row comes back through a backup and its restore as the table held it, whatever
// blanks, line breaks or NUL bytes its value holds; the backup answers "Backup Ok" only so.
TEST_F(ArchiveTest, ABackupCarriesEveryRowAndItsRestoreGivesItBack)
{
    Start();
    const std::vector<ConfigTestHome::Row> rows = {{"Expedition", "remote1", "21,x,Tab "},
                                                   {"Alarms", "Switch", "  enabled "},
                                                   {"Alarms", "Tab", "on\t"},
                                                   {"Alarms", "Nul", std::string("o\0n", 3)},
                                                   {"Alarms", "Lines", "a\r\n[connections]\r\nusedb=false"},
                                                   {"Alarms", "Kept", "a  b"},
                                                   {"Odd]Section", "a=b", "%41"}};
    SetRows(rows);
    m_database->ReadConfigurationData();
    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    EXPECT_EQ(Log().find("Backup leaves out"), std::string::npos) << Log();
    const std::string backup = ConfigTestHome::ReadFile(BackupPath("default"));
    EXPECT_NE(backup.find("\r\nkept=a  b\r\n"), std::string::npos);
    EXPECT_NE(backup.find("\r\n#exact [expedition] remote1=21,x,Tab%20\r\n"), std::string::npos);

    SetRows({{"Expedition", "remote1", "changed"}, {"Alarms", "Switch", "off"}});
    m_home.Exec("DELETE FROM tblConfig WHERE key IN ('Tab', 'Nul', 'Lines', 'a=b');");
    m_database->ReadConfigurationData();
    ASSERT_TRUE(m_archive->RestoreDatabase(std::string("default_") + cDate + ".dbbackup"));
    auto table = m_home.Table();
    for (const auto& row : rows)
        EXPECT_EQ(table[ConfigTestHome::Lower(std::get<0>(row))][ConfigTestHome::Lower(std::get<1>(row))],
                  std::get<2>(row))
            << std::get<0>(row) << "/" << std::get<1>(row);
    EXPECT_EQ(m_config->GetStringValue("Expedition", "remote1"), "21,x,Tab ");
}

// A backup written before exact lines left out a row that no "key=value" line could
// carry: a restore of it keeps that row as the unit holds it instead of removing it. A
// row such a backup names is restored, and a factory reset resets every row.
TEST_F(ArchiveTest, ARestoreKeepsARowTheBackupCouldNotCarry)
{
    m_home.WriteDefaults("[Settings]\nVersion=V2_14_4\n[Expedition]\nremote3=default\n");
    m_home.WriteFile("www/FactoryReset.dbbackup", "\r\n[settings]\r\nname=Factory\r\n");
    m_home.WriteFile("database/old.dbbackup",
                     Archive::MarkBackup("\r\n[expedition]\r\nremote2=22,y,Plain\r\n\r\n[settings]\r\nname=Old\r\n"));
    struct Case
    {
        const char* file;
        const char* remote1; // after the restore; empty: none
        const char* remote2;
        const char* remote3;
    };
    const Case cases[] = {
        {"old.dbbackup", "21,x,Tab ", "22,y,Plain", " lead"},
        {Archive::cFactoryResetFile, "", "", "default"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Start();
        SetRows({{"Expedition", "remote1", "21,x,Tab "}, {"Expedition", "remote2", "22,y,Tab "},
                 {"Expedition", "remote3", " lead"}});
        m_database->ReadConfigurationData();
        ASSERT_TRUE(m_archive->RestoreDatabase(c.file));
        auto table = m_home.Table();
        EXPECT_EQ(table["expedition"]["remote1"], c.remote1);
        EXPECT_EQ(table["expedition"]["remote2"], c.remote2);
        EXPECT_EQ(table["expedition"]["remote3"], c.remote3);
        EXPECT_EQ(m_config->GetStringValue("Expedition", "remote1"), c.remote1);
    }
    EXPECT_NE(Log().find("Restore keeps [expedition] remote1 as it is: the backup does not carry it"),
              std::string::npos);
}

// Only a backup that cannot hold exact lines (written before them: no format line, with
// the header and mark or without) keeps a row no "key=value" line carries, and only a row
// the table holds. A backup of today carries every row: a row set after it, a value ending
// in a blank, is not kept, and a row deleted from the table (the running settings still
// hold it after a reload) and so left out of the backup never comes back.
TEST_F(ArchiveTest, OnlyABackupWithoutExactLinesKeepsRowsAndOnlyThoseOfTheTable)
{
    const std::string oldLines = "\r\n[expedition]\r\nremote1=21,x,Plain\r\n";
    struct Case
    {
        const char* what;
        std::string file; // empty: today's backup, made by the archive
        const char* remote3; // set after the backup; empty: none after the restore
    };
    const Case cases[] = {
        {"today's backup", "", ""},
        {"an old backup with its mark", Archive::MarkBackup(oldLines), "23,z,Tab "},
        {"an old backup without a mark", oldLines, "23,z,Tab "},
        // The format line's names and value compare without case, as every name does.
        {"a backup whose format line is in another case",
         Archive::MarkBackup("#exact [Database] BackupFormat=ExactLines\r\n" + oldLines), ""},
        {"a backup without a mark whose format line is in another case",
         "#exact [DATABASE] backupFORMAT=exactLINES\r\n" + oldLines, ""},
        {"an old backup with another line of that name", Archive::MarkBackup("#exact [database] backupformat=lines\r\n" + oldLines),
         "23,z,Tab "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Start();
        SetRows({{"Expedition", "remote1", "21,x,Plain"}, {"Expedition", "remote2", "22,y,Tab "}});
        m_database->ReadConfigurationData();
        m_home.Exec("DELETE FROM tblConfig WHERE key = 'remote2';");
        m_database->ReadConfigurationData();
        ASSERT_EQ(m_config->GetStringValue("Expedition", "remote2"), "22,y,Tab ")
            << "a reload keeps what it does not read";
        std::string name = "old.dbbackup";
        if (c.file.empty())
        {
            ASSERT_TRUE(m_archive->BackupDatabase("today"));
            name = std::string("today_") + cDate + ".dbbackup";
            const std::string format = std::string("\r\n") + Archive::cFormatLine + "\r\n";
            EXPECT_NE(ConfigTestHome::ReadFile(BackupPath("today")).find(format), std::string::npos);
        }
        else
        {
            m_home.WriteFile("database/" + name, c.file);
        }
        SetRows({{"Expedition", "remote3", "23,z,Tab "}});
        m_database->ReadConfigurationData();

        ASSERT_TRUE(m_archive->RestoreDatabase(name));
        auto table = m_home.Table();
        EXPECT_EQ(table["expedition"]["remote1"], "21,x,Plain");
        EXPECT_EQ(table["expedition"].count("remote2"), 0u);
        EXPECT_EQ(table["expedition"]["remote3"], c.remote3);
        EXPECT_FALSE(m_config->HasKey("Expedition", "remote2"));
        EXPECT_EQ(m_config->GetStringValue("Expedition", "remote3"), c.remote3);
        // The format line is no setting: nothing of it reaches the table or the running store.
        EXPECT_EQ(table["database"].count("backupformat"), 0u);
        EXPECT_FALSE(m_config->HasKey("Database", "BackupFormat"));
    }
    EXPECT_EQ(Log().find("Restore keeps [expedition] remote2"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Restore keeps [expedition] remote3 as it is"), std::string::npos) << Log();
}

TEST_F(ArchiveTest, BackupIsNamedWithTheUtcDateInTheDatabaseFolder)
{
    Start();
    SetRows({{"Settings", "Name", "Blue Boat"}});
    m_database->ReadConfigurationData();

    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    std::string content = ConfigTestHome::ReadFile(BackupPath("default"));
    EXPECT_NE(content.find("\r\n[settings]\r\n"), std::string::npos);
    EXPECT_NE(content.find("name=Blue Boat\r\n"), std::string::npos);
    EXPECT_EQ(FilesIn(m_home.Path() + "/database"), std::vector<std::string>{"default_05_03_2026.dbbackup"});
    EXPECT_NE(Log().find("Backup of Database to file default"), std::string::npos);

    // A second backup of the day replaces the first.
    SetRows({{"Settings", "Name", "Red Boat"}});
    m_database->ReadConfigurationData();
    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    EXPECT_NE(ConfigTestHome::ReadFile(BackupPath("default")).find("name=Red Boat\r\n"), std::string::npos);
    EXPECT_EQ(FilesIn(m_home.Path() + "/database").size(), 1u);
}

// The running settings are those last read; a backup holds what was stored since too (the
// logs and the position the daemon writes behind, a row written by another program) and
// what is still queued, as the next start would read them.
TEST_F(ArchiveTest, ABackupHoldsWhatWasStoredOrQueuedSinceTheSettingsWereRead)
{
    Start();
    SetRows({{"Settings", "StoredLog", "1000.000000"},
             {"Settings", "Name", "Blue Boat"},
             {"Settings", "SpeedInputs", "3"},
             {"Wind", "Extra", "1"}});
    m_database->ReadConfigurationData();
    SetRows({{"Settings", "StoredLog", "2000.000000"}});
    m_database->QueueDatabaseUpdate("Settings", "TripLog", "50.000000");
    m_database->QueueDatabaseUpdate("Settings", "Name", "Red Boat");
    // Rows deleted from the table while the daemon runs: the next start reads the default
    // of one and nothing of the other, and so does the backup.
    m_home.Exec("DELETE FROM tblConfig WHERE key IN ('SpeedInputs', 'Extra');");

    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    const std::string backup = ConfigTestHome::ReadFile(BackupPath("default"));
    for (const char* line : {"\r\nstoredlog=2000.000000\r\n", "\r\ntriplog=50.000000\r\n", "\r\nname=Red Boat\r\n",
                             "\r\nspeedinputs=1\r\n"})
        EXPECT_NE(backup.find(line), std::string::npos) << line;
    EXPECT_EQ(backup.find("Blue Boat"), std::string::npos);
    EXPECT_EQ(backup.find("extra="), std::string::npos);
    // The running settings are left as they were read.
    EXPECT_EQ(m_config->GetStringValue("Settings", "StoredLog"), "1000.000000");
}

TEST_F(ArchiveTest, ABackupClearsTheTemporaryFilesOfBackupsCutShort)
{
    Start();
    SetRows({{"Settings", "Name", "Blue Boat"}});
    m_database->ReadConfigurationData();
    const std::string folder = m_home.Path() + "/database";
    ::mkdir(folder.c_str(), 0777);
    // Left by backups killed while they were written, on other days and names; a link of
    // that name and other files stay.
    std::ofstream(folder + "/default_01_03_2026.dbbackup.tmp") << "[settings]\r\nname=Bl";
    std::ofstream(folder + "/race_02_03_2026.dbbackup.tmp") << "";
    std::ofstream(folder + "/notes.tmp") << "kept";
    ASSERT_EQ(::symlink("notes.tmp", (folder + "/link_03_03_2026.dbbackup.tmp").c_str()), 0);

    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    std::vector<std::string> left = FilesIn(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"default_05_03_2026.dbbackup", "link_03_03_2026.dbbackup.tmp",
                                                         "notes.tmp"}));
    EXPECT_NE(Log().find("Removed the unfinished backup file race_02_03_2026.dbbackup.tmp"), std::string::npos);
}

TEST_F(ArchiveTest, BackupFollowsARelativeLogDirectory)
{
    m_home.WriteDefaults("[Logging]\nLogDirectory=logs\n");
    mkdir((m_home.Path() + "/logs").c_str(), 0777);
    Start();

    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    EXPECT_TRUE(ConfigTestHome::Exists(BackupPath("default", "logs/database")));
}

TEST_F(ArchiveTest, BackupRefusesBadNamesAndLogDirectoriesWithoutTouchingFiles)
{
    for (const char* name : {"", "../escape", "a/b", "x..y"})
    {
        Start();
        EXPECT_FALSE(m_archive->BackupDatabase(name)) << name;
    }
    for (const char* directory : {"/tmp", "..", "logs/../.."})
    {
        m_home.WriteDefaults(std::string("[Logging]\nLogDirectory=") + directory + "\n");
        Start();
        EXPECT_FALSE(m_archive->BackupDatabase("default")) << directory;
    }
    EXPECT_FALSE(ConfigTestHome::Exists(m_home.Path() + "/database"));
    EXPECT_NE(Log().find("Backup refused"), std::string::npos);
    // The request shows in the event log even with an empty name.
    EXPECT_NE(Log().find("Backup of Database to file \n"), std::string::npos);
}

TEST_F(ArchiveTest, BackupReportsAFolderThatCannotBeMade)
{
    m_home.WriteDefaults("[Logging]\nLogDirectory=missing/deeper\n");
    Start();

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(m_archive->BackupDatabase("default"));
    std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ConfigTestHome::Exists(m_home.Path() + "/missing"));
    EXPECT_NE(standardError.find("Unable to open Database Backup File: "), std::string::npos);
    EXPECT_NE(Log().find("Unable to open Database Backup File"), std::string::npos);
}

TEST_F(ArchiveTest, RoundTripRestoresEveryRowByteForByte)
{
    m_home.WriteFile("database/ChannelNames.def", cDefinitions);
    Start();
    SetRows({{"Settings", "Name", "It's \"Blue\" 100%_done"},
             {"Wind Calibration", "Table", "0,1.5;2,3.25"},
             {"NetworkConnection:Nav", "Format", "NMEA0183;Expedition"},
             {"Settings", "Formula", "a=b=c"},
             {"Settings", "Empty", ""},
             {"Percent%", "Under_score", "%d %s"}});
    m_database->ReadConfigurationData();
    const auto before = m_home.Table();

    ASSERT_TRUE(m_archive->BackupDatabase("trip"));
    SetRows({{"Settings", "Name", "Changed"}, {"Wind Calibration", "Table", ""}, {"Settings", "Added", "1"}});
    m_home.Exec("DELETE FROM tblConfig WHERE key = 'Formula';");
    m_database->ReadConfigurationData();

    ASSERT_TRUE(m_archive->RestoreDatabase(std::string("trip_") + cDate + ".dbbackup"));
    auto after = m_home.Table();
    // Every row but those of the sections a restore leaves to the unit itself.
    for (const auto& section : before)
    {
        if (!Archive::SectionValid(section.first))
            continue;
        for (const auto& key : section.second)
            EXPECT_EQ(after[section.first][key.first], key.second) << section.first << "/" << key.first;
    }
    EXPECT_EQ(after["settings"].count("added"), 0u);
    EXPECT_NE(Log().find("Restore of Database from file trip_"), std::string::npos);
    EXPECT_EQ(m_stops, 1) << "a successful restore stops the process";
    EXPECT_EQ(m_tripLogResets, 1) << "a successful restore sets the trip log to 0";
    EXPECT_EQ(m_steps, "registrations;stop;") << "the devices are asked to register before the stop";
}

TEST_F(ArchiveTest, ARegistrationRequestThatFailsStillStopsAfterTheRestore)
{
    Start();
    m_home.WriteFile("database/good.dbbackup", "\r\n[settings]\r\nname=Red Boat\r\n");
    m_registrationsFail = true;
    EXPECT_TRUE(m_archive->RestoreDatabase("good.dbbackup"));
    EXPECT_EQ(m_config->GetStringValue("Settings", "Name"), "Red Boat");
    EXPECT_EQ(m_steps, "registrations;stop;");
    EXPECT_NE(Log().find("Registration request after the restore failed - socket()"), std::string::npos);
}

TEST_F(ArchiveTest, RestoreKeepsTheRunningDeviceSettings)
{
    // No channel definitions: the ignored sections and keys stay out of the table.
    Start();
    SetRows({{"Settings", "SerialNumber", ""},
             {"Settings", "Gateway", "10.0.0.1"},
             {"Hardware", "MainInterfaceBoardVersion", "7"}});
    m_database->ReadConfigurationData();
    m_home.WriteFile("database/old.dbbackup", "\r\n[settings]\r\nserialnumber=999\r\nipaddress=10.0.0.9\r\n"
                                              "usedhcp=true\r\ngateway=10.0.0.254\r\nversion=V1_0_0\r\n"
                                              "\r\n[wind]\r\nversion=3\r\nnumbermhu=2\r\n"
                                              "\r\n[connections]\r\nusedb=false\r\n"
                                              "\r\n[gps position]\r\nlatitude=50\r\n");

    ASSERT_TRUE(m_archive->RestoreDatabase("old.dbbackup"));
    auto table = m_home.Table();
    EXPECT_EQ(table["settings"]["usedhcp"], "false");
    EXPECT_EQ(table["settings"]["serialnumber"], "");
    EXPECT_EQ(table["settings"].count("ipaddress"), 0u);
    EXPECT_EQ(table["settings"]["gateway"], "10.0.0.1");
    EXPECT_EQ(table["hardware"]["maininterfaceboardversion"], "7");
    EXPECT_EQ(table["settings"]["version"], cSoftwareVersion);
    EXPECT_EQ(table["settings"]["speedinputs"], "1");
    EXPECT_EQ(table["wind"]["numbermhu"], "2");
    EXPECT_EQ(table["wind"].count("version"), 0u);
    EXPECT_EQ(table.count("connections"), 0u);
    EXPECT_EQ(table.count("gps position"), 0u);
    // The running store holds the restored configuration at once, so that nothing
    // written from it before the process stops brings an old value back; what the table
    // leaves out of the backup it leaves out as well.
    EXPECT_EQ(m_config->GetStringValue("Wind", "NumberMHU"), "2");
    EXPECT_FALSE(m_config->HasKey("Wind", "Version"));
    EXPECT_FALSE(m_config->HasKey("Settings", "IPAddress"));
    EXPECT_FALSE(m_config->HasSection("GPS Position"));
    EXPECT_EQ(m_config->GetStringValue("Connections", "UseDb"), "true");
    EXPECT_EQ(m_config->GetStringValue("Settings", "Gateway"), "10.0.0.1");
    EXPECT_EQ(m_config->GetStringValue("Settings", "Version"), cSoftwareVersion);
    m_database->QueueDatabaseUpdate("Wind", "NumberMHU", m_config->GetStringValue("Wind", "NumberMHU"));
    ASSERT_TRUE(m_database->ProcessQueue());
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "2");
}

TEST_F(ArchiveTest, TheSudoPasswordNeverReachesTheTable)
{
    m_home.WriteDefaults("[Settings]\nSudoPassword=shipped\nVersion=V2_14_4\n");
    m_home.WriteFile("database/ChannelNames.def", cDefinitions);
    // The first start copies the whole configuration with the channel names.
    Start();
    EXPECT_EQ(m_home.Table()["settings"].count("sudopassword"), 0u);
    EXPECT_TRUE(m_config->HasKey("Settings", "SudoPassword"));

    // A backup holding one (made by hand) does not bring it in; the device keeps its own.
    m_config->SetValue("Settings", "SudoPassword", "device");
    m_database->QueueDatabaseUpdate("Settings", "SudoPassword", "device");
    m_home.WriteFile("database/old.dbbackup", "\r\n[settings]\r\nsudopassword=other\r\n");
    ASSERT_TRUE(m_archive->RestoreDatabase("old.dbbackup"));
    m_database->ProcessQueue();
    EXPECT_EQ(m_home.Table()["settings"].count("sudopassword"), 0u);
    EXPECT_EQ(m_config->GetStringValue("Settings", "SudoPassword"), "device");
    EXPECT_FALSE(m_database->UpdateSectionAndKey("SETTINGS", "sudopassword", "x"));
    EXPECT_EQ(m_home.Table()["settings"].count("sudopassword"), 0u);

    // Nor does a backup file carry it.
    ASSERT_TRUE(m_archive->BackupDatabase("default"));
    EXPECT_EQ(ConfigTestHome::ReadFile(BackupPath("default")).find("sudopassword"), std::string::npos);
}

// A backup from another unit (a replaced processor, a sister boat) or made by hand may
// open the web interface to the network, move the database or carry another address:
// none of that is taken, whether or not the channel definitions file is there. That file
// still replaces the backup's display names of the same key.
TEST_F(ArchiveTest, TheBackupNeverBringsInTheIgnoredSettingsWithOrWithoutChannelDefinitions)
{
    m_home.WriteDefaults("[WebSocket]\nEnabled=true\nPort=8080\nAddress=127.0.0.1\n"
                         "[Settings]\nVersion=V2_14_4\n");
    m_home.WriteFile("database/sister.dbbackup",
                     Archive::MarkBackup("\r\n[WebSocket]\r\nAddress=0.0.0.0\r\nPort=8099\r\n"
                                         "\r\n[Database]\r\nDatabasePath=../outside.db\r\n"
                                         "\r\n[Settings]\r\nIPAddress=10.66.66.66\r\nSerialNumber=999\r\n"
                                         "UseDHCP=false\r\nName=Sister Boat\r\n"
                                         "\r\n[MFDChannelNames]\r\n1=0x0202,Restored\r\n3=0x0300,Backup Only\r\n"));
    struct Case
    {
        bool definitions;
        const char* ipAddress; // this unit's
    };
    std::map<std::string, std::map<bool, decltype(m_home.Table())>> tables; // by address, then definitions
    for (const Case c : {Case{true, ""}, Case{false, ""}, Case{true, "192.168.1.20"}, Case{false, "192.168.1.20"}})
    {
        SCOPED_TRACE(std::string(c.definitions ? "definitions file, " : "no definitions file, ") + "address '" +
                     c.ipAddress + "'");
        if (c.definitions)
            m_home.WriteFile("database/ChannelNames.def", cDefinitions);
        else
            std::remove((m_home.Path() + "/database/ChannelNames.def").c_str());
        Start();
        SetRows({{"Settings", "IPAddress", c.ipAddress},
                 {"Settings", "UseDHCP", "on"},
                 {"Settings", "SerialNumber", "42"}});
        m_database->ReadConfigurationData();
        auto before = m_home.Table();
        ASSERT_EQ(before["websocket"]["address"], "127.0.0.1") << "the first start's copy of the defaults";

        ASSERT_TRUE(m_archive->RestoreDatabase("sister.dbbackup"));
        ASSERT_TRUE(m_database->ProcessQueue());
        auto table = m_home.Table();
        // This unit's own rows of the sections never taken stay as they were.
        EXPECT_EQ(table["websocket"], before["websocket"]);
        EXPECT_EQ(table["database"], before["database"]);
        if (*c.ipAddress == '\0')
            EXPECT_EQ(table["settings"].count("ipaddress"), 0u);
        else
            EXPECT_EQ(table["settings"]["ipaddress"], c.ipAddress);
        EXPECT_EQ(table["settings"]["serialnumber"], "42");
        EXPECT_EQ(table["settings"]["usedhcp"], "true");
        EXPECT_EQ(table["settings"]["name"], "Sister Boat");
        EXPECT_EQ(table["mfdchannelnames"]["1"], c.definitions ? "0x1200,Boat Speed,BSP" : "0x0202,Restored");
        EXPECT_EQ(table["mfdchannelnames"]["3"], "0x0300,Backup Only");
        EXPECT_EQ(table["mfdchannelnames"].count("2"), c.definitions ? 1u : 0u);

        // The running store holds what the next start reads: this unit's own interface
        // address (loopback, as its table holds it), network address and database.
        const auto running = m_config->GetConfigMap();
        EXPECT_EQ(m_config->GetStringValue("WebSocket", "Address"), "127.0.0.1");
        EXPECT_EQ(m_config->GetStringValue("WebSocket", "Port"), "8080");
        EXPECT_EQ(m_config->GetStringValue("Database", "DatabasePath"), "config.db");
        EXPECT_EQ(m_config->GetStringValue("Settings", "IPAddress"), c.ipAddress);
        Start();
        EXPECT_EQ(m_config->GetConfigMap(), running);

        table.erase("mfdchannelnames");
        tables[c.ipAddress][c.definitions] = table;
    }
    // Apart from the display names, the definitions file changes nothing.
    for (auto& byAddress : tables)
        EXPECT_EQ(byAddress.second[true], byAddress.second[false]) << "address '" << byAddress.first << "'";
}

// The sections a restore never takes from a backup keep this unit's own rows, exactly as
// the table held them (after the updates still queued): its web interface, connections,
// database, simulation, barometer history and last known position, and its anchor
// position. The backup's rows of them never come in, whether or not the channel
// definitions file is there, from a backup or from the factory file, and a second restore
// on the same connection does the same.
TEST_F(ArchiveTest, TheUnitKeepsItsOwnRowsOfTheSectionsNeverTakenFromABackup)
{
    const char* const cOwnSections[] = {"websocket",  "chartdata", "simulateddata",
                                        "connections", "database", "last known position"};
    m_home.WriteDefaults("[WebSocket]\nEnabled=true\nPort=8080\nAddress=127.0.0.1\n"
                         "[SimulatedData]\nReadSimulatedData=false\n[Settings]\nVersion=V2_14_4\n");
    const std::string sister = "\r\n[WebSocket]\r\nAddress=10.9.9.9\r\nPort=8099\r\nEnabled=false\r\n"
                               "\r\n[Last Known Position]\r\nLatitude=-33.8\r\nLongitude=151.2\r\n"
                               "UpdateTimeStamp=1\r\n"
                               "\r\n[ChartData]\r\nBaroHistory=980,979\r\nChartItems=sister\r\n"
                               "\r\n[SimulatedData]\r\nReadSimulatedData=true\r\nSimulatedDataFile=sister.log\r\n"
                               "\r\n[Connections]\r\nUseDb=false\r\nSister=1\r\n"
                               "\r\n[Database]\r\nDatabasePath=../sister.db\r\n"
                               "\r\n[Alarms]\r\nAlarmAnchorPos=-33.8;151.2\r\nAnchor Alarm=50,true,false\r\n"
                               "\r\n[Settings]\r\nName=Sister Boat\r\n";
    m_home.WriteFile("database/sister.dbbackup", Archive::MarkBackup(sister));
    m_home.WriteFile("www/FactoryReset.dbbackup", sister);
    // This unit's own rows; the position is queued again after the last read, as the
    // calculation queues it.
    const std::vector<ConfigTestHome::Row> own = {{"WebSocket", "Address", "0.0.0.0"},
                                                  {"WebSocket", "Port", "8081"},
                                                  {"ChartData", "BaroHistory", "1013,1012.5"},
                                                  {"SimulatedData", "SimulatedDataFile", "own.log"},
                                                  {"Connections", "UseDb", "true"},
                                                  {"Database", "DatabasePath", "config.db"},
                                                  {"Last Known Position", "Latitude", "50.1"},
                                                  {"Last Known Position", "Longitude", "-1.3"},
                                                  {"Alarms", "AlarmAnchorPos", "50.1;-1.3"}};
    for (const bool definitions : {true, false})
    {
        if (definitions)
            m_home.WriteFile("database/ChannelNames.def", cDefinitions);
        else
            std::remove((m_home.Path() + "/database/ChannelNames.def").c_str());
        Start();
        SetRows(own);
        m_database->ReadConfigurationData();
        const auto runningBefore = m_config->GetConfigMap();
        auto expected = m_home.Table();
        m_database->QueueDatabaseUpdate("Last Known Position", "Latitude", "50.2");
        m_database->QueueDatabaseUpdate("Last Known Position", "UpdateTimeStamp", "1772670000000");
        expected["last known position"]["latitude"] = "50.2";
        expected["last known position"]["updatetimestamp"] = "1772670000000";
        ASSERT_EQ(expected["websocket"]["address"], "0.0.0.0");

        for (const char* name : {"sister.dbbackup", "FactoryReset.dbbackup"})
        {
            SCOPED_TRACE(std::string(definitions ? "definitions file, " : "no definitions file, ") + name);
            ASSERT_TRUE(m_archive->RestoreDatabase(name));
            ASSERT_TRUE(m_database->ProcessQueue());
            // Exactly the unit's own rows: the copy of the defaults the first start wrote,
            // the rows set here, the updates that were still queued; none of the backup's.
            auto table = m_home.Table();
            for (const char* section : cOwnSections)
                EXPECT_EQ(table[section], expected[section]) << section;
            EXPECT_EQ(table["alarms"]["alarmanchorpos"], "50.1;-1.3");
            // The rest of the backup is taken.
            EXPECT_EQ(table["alarms"]["anchor alarm"], "50,true,false");
            EXPECT_EQ(table["settings"]["name"], "Sister Boat");

            // The running store holds the unit's own sections as it held them, and
            // nothing of the backup's in them.
            const auto running = m_config->GetConfigMap();
            for (const char* section : cOwnSections)
                EXPECT_EQ(running.at(section), runningBefore.at(section)) << section;
            EXPECT_EQ(m_config->GetStringValue("WebSocket", "Enabled"), "true");
            EXPECT_EQ(m_config->GetStringValue("Alarms", "AlarmAnchorPos"), "50.1;-1.3");
            EXPECT_EQ(m_config->GetStringValue("Alarms", "Anchor Alarm"), "50,true,false");
            EXPECT_EQ(m_config->GetStringValue("Settings", "Name"), "Sister Boat");
        }
    }

    // A unit with none of these rows gets none from the backup: the defaults stand.
    m_home.Exec("DELETE FROM tblConfig WHERE lower(section) IN ('websocket', 'chartdata', 'simulateddata', "
                "'connections', 'database', 'last known position') OR lower(key) = 'alarmanchorpos';");
    Start();
    ASSERT_TRUE(m_archive->RestoreDatabase("sister.dbbackup"));
    ASSERT_TRUE(m_database->ProcessQueue());
    auto table = m_home.Table();
    for (const char* section : cOwnSections)
        EXPECT_EQ(table.count(section), 0u) << section;
    EXPECT_EQ(table["alarms"].count("alarmanchorpos"), 0u);
    EXPECT_EQ(m_config->GetStringValue("WebSocket", "Address"), "127.0.0.1");
    EXPECT_EQ(m_config->GetStringValue("SimulatedData", "ReadSimulatedData"), "false");
    EXPECT_FALSE(m_config->HasSection("Last Known Position"));
    EXPECT_FALSE(m_config->HasKey("Alarms", "AlarmAnchorPos"));
}

TEST_F(ArchiveTest, UpdatesQueuedBeforeTheRestoreDoNotOverwriteIt)
{
    Start();
    m_home.WriteFile("database/good.dbbackup", "\r\n[wind]\r\nnumbermhu=3\r\n");
    m_database->QueueDatabaseUpdate("Wind", "NumberMHU", "2");

    ASSERT_TRUE(m_archive->RestoreDatabase("good.dbbackup"));
    m_database->ProcessQueue();
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "3");

    // A queued update the table refuses (not for want of space) holds back no restore; it
    // would land over the restored table later (the rebuilt table has no trigger left), so
    // the restore leaves it out and names it.
    m_home.Exec("CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.value = 'stale' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    m_database->QueueDatabaseUpdate("Wind", "NumberMHU", "stale");
    m_database->QueueDatabaseUpdate("Wind", "Other", "5");
    m_home.WriteFile("database/other.dbbackup", "\r\n[wind]\r\nnumbermhu=4\r\n");
    EXPECT_TRUE(m_archive->RestoreDatabase("other.dbbackup"));
    EXPECT_NE(Log().find("Restore: settings queued before it that the configuration table refused are left out: "
                         "[Wind] NumberMHU\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(m_database->QueuedUpdateCount(), 0u);
    m_database->ProcessQueue();
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "4");
    EXPECT_EQ(m_home.Table()["wind"].count("other"), 0u) << "written before the restore, and replaced by it";
}

// What queues rows as things happen (the MOB) learns where a restore is: that it begins before
// the rows queued until then are written for the rebuild, and then that the table holds the
// restored rows, before the stop, or that it failed. A restore refused before it reaches the
// rebuild tells nothing.
TEST_F(ArchiveTest, TheStagesOfARestoreAreToldAroundTheRebuild)
{
    struct Case
    {
        const char* what;
        const char* name;
        bool holdTable; // another reader holds the table: the queue cannot be written for the rebuild
        const char* stages;
        int stops;
    };
    const Case cases[] = {
        {"made", "good.dbbackup", false, "begins queued 1 time 1710072000;rebuilt queued 0 time 1600000000;", 1},
        {"the table cannot be written", "good.dbbackup", true,
         "begins queued 1 time 1710072000;failed queued 1 time 1710072000;", 0},
        {"refused before the rebuild", "missing.dbbackup", false, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Start();
        SetRows({{"MOB", "Time", "1710072000"}});
        m_home.WriteFile("database/good.dbbackup", "\r\n[mob]\r\ntime=1600000000\r\n");
        m_database->QueueDatabaseUpdate("MOB", "Time", "1710075600");
        m_stages.clear();
        m_stops = 0;
        sqlite3* reader = nullptr;
        sqlite3_stmt* reading = nullptr;
        if (c.holdTable)
        {
            ASSERT_EQ(sqlite3_open(m_home.DatabasePath().c_str(), &reader), SQLITE_OK);
            sqlite3_exec(reader, "BEGIN;", nullptr, nullptr, nullptr);
            ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT * FROM tblConfig;", -1, &reading, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
        }
        m_archive->RestoreDatabase(c.name);
        if (c.holdTable)
        {
            sqlite3_finalize(reading);
            sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
        }
        EXPECT_EQ(m_stages, c.stages);
        EXPECT_EQ(m_stops, c.stops);
        EventLogger::ClearRateLimited();
    }
}

TEST_F(ArchiveTest, FailedRestoreChangesNothing)
{
    Start();
    SetRows({{"Settings", "Name", "Blue Boat"}, {"Wind", "NumberMHU", "2"}});
    m_database->ReadConfigurationData();
    const auto rows = m_home.Rows();
    m_home.WriteFile("database/good.dbbackup", "\r\n[settings]\r\nname=Red Boat\r\n");
    m_home.WriteFile("OZProc/conf/elsewhere.dbbackup", "\r\n[settings]\r\nname=Red Boat\r\n");

    for (const char* name : {"missing.dbbackup", "good", "../OZProc/conf/elsewhere.dbbackup",
                             "..%2fOZProc%2fconf%2felsewhere.dbbackup", "good.dbbackup/", ""})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(m_archive->RestoreDatabase(name));
        EXPECT_EQ(m_home.Rows(), rows);
        EXPECT_EQ(m_config->GetStringValue("Settings", "Name"), "Blue Boat");
    }
    EXPECT_NE(Log().find("Unable to Locate Recovery File"), std::string::npos);
    EXPECT_NE(Log().find("Exception Thrown in Database Restore"), std::string::npos);

    // A table that cannot be replaced (another reader holds the file) keeps every old row.
    sqlite3* reader = nullptr;
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(sqlite3_open(m_home.DatabasePath().c_str(), &reader), SQLITE_OK);
    sqlite3_exec(reader, "BEGIN;", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT * FROM tblConfig;", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
    std::string failure;
    EXPECT_FALSE(m_archive->RestoreDatabase("good.dbbackup", &failure));
    sqlite3_finalize(reading);
    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    // Not a full disk: the answer says what stopped the restore.
    EXPECT_EQ(failure, "the configuration table cannot be written");
    EXPECT_EQ(m_home.Rows(), rows);
    EXPECT_EQ(m_config->GetStringValue("Settings", "Name"), "Blue Boat");
    EXPECT_EQ(m_stops, 0);
    EXPECT_EQ(m_tripLogResets, 0);
    EXPECT_EQ(m_steps, "") << "a failed restore asks nothing of the devices";
}

// A failed restore says what stopped it, for its answer; only a write of its own that found
// no space says that the disk is full (the whole-process full-disk test shows that one).
TEST_F(ArchiveTest, AFailedRestoreSaysWhatStoppedIt)
{
    const std::string good = "\r\n[settings]\r\nname=Red Boat\r\n";
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        const char* failure;
    };
    const Case cases[] = {
        {"good", [] {}, "the file name must be a plain file name ending in .dbbackup"},
        {"missing.dbbackup", [] {}, "the file is missing"},
        {"twin.dbbackup",
         [&] {
             m_home.WriteFile("database/Twin.dbbackup", good);
             m_home.WriteFile("database/TWIN.dbbackup", good);
         },
         "more than one backup file has that name, letter case aside"},
        {"folder.dbbackup", [&] { ::mkdir((m_home.Path() + "/database/folder.dbbackup").c_str(), 0777); },
         "the file cannot be read"},
        {"large.dbbackup",
         [&] { m_home.WriteFile("database/large.dbbackup", good + std::string(Archive::cMaxBackupSize, '\n')); },
         "the file is larger than a backup"},
        {"junk.dbbackup", [&] { m_home.WriteFile("database/junk.dbbackup", "\r\nname=Red Boat\r\n"); },
         "the file is not a whole backup: line 2 is a row before any section"},
        {"nodefaults.dbbackup",
         [&] {
             m_home.WriteFile("database/nodefaults.dbbackup", good);
             std::remove((m_home.Path() + "/OZProc/conf/OZ_Config.cfg").c_str());
         },
         "the defaults file cannot be read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_home.WriteDefaults("[Settings]\nVersion=V2_14_4\nSpeedInputs=1\n[Wind]\nNumberMHU=1\n");
        m_home.Exec("DROP TRIGGER IF EXISTS refuse;");
        Start();
        SetRows({{"Settings", "Name", "Blue Boat"}});
        m_database->ReadConfigurationData();
        c.prepare();
        const auto rows = m_home.Rows();
        std::string failure = "unset";
        EXPECT_FALSE(m_archive->RestoreDatabase(c.name, &failure));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(m_home.Rows(), rows);
        EXPECT_EQ(m_config->GetStringValue("Settings", "Name"), "Blue Boat");
        EventLogger::ClearRateLimited();
    }
    EXPECT_EQ(m_stops, 0);

    // (A table another reader holds: FailedRestoreChangesNothing.) A restore made has no
    // failure to tell.
    m_home.WriteDefaults("[Settings]\nVersion=V2_14_4\nSpeedInputs=1\n[Wind]\nNumberMHU=1\n");
    Start();
    m_home.WriteFile("database/good.dbbackup", good);
    std::string failure = "unset";
    EXPECT_TRUE(m_archive->RestoreDatabase("good.dbbackup", &failure));
    EXPECT_EQ(failure, "");
}

TEST_F(ArchiveTest, RestoreWithoutDefaultsFileFails)
{
    Start();
    const auto rows = m_home.Rows();
    m_home.WriteFile("database/good.dbbackup", "\r\n[settings]\r\nname=Red Boat\r\n");
    std::remove((m_home.Path() + "/OZProc/conf/OZ_Config.cfg").c_str());

    EXPECT_FALSE(m_archive->RestoreDatabase("good.dbbackup"));
    EXPECT_EQ(m_home.Rows(), rows);
    EXPECT_NE(Log().find("Unable to Load Default Values into Database"), std::string::npos);
}

TEST_F(ArchiveTest, FactoryResetReadsTheWwwFolderUnderTheGivenName)
{
    Start();
    m_home.WriteFile("www/factoryreset.DBBACKUP", "\r\n[wind]\r\nnumbermhu=4\r\n");

    ASSERT_TRUE(m_archive->RestoreDatabase("factoryreset.DBBACKUP"));
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "4");
    EXPECT_NE(Log().find("Factory Reset of Database from file factoryreset.DBBACKUP"), std::string::npos);

    // The factory branch never looks in the backup folder, and finds its file whatever the
    // case of the name asked for.
    m_home.WriteFile("database/FactoryReset.dbbackup", "\r\n[wind]\r\nnumbermhu=5\r\n");
    ASSERT_TRUE(m_archive->RestoreDatabase("FactoryReset.dbbackup"));
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "4");

    // The web's query arrives in lower case: the shipped name is found as well.
    std::remove((m_home.Path() + "/www/factoryreset.DBBACKUP").c_str());
    m_home.WriteFile("www/FactoryReset.dbbackup", "\r\n[wind]\r\nnumbermhu=6\r\n");
    ASSERT_TRUE(m_archive->RestoreDatabase("factoryreset.dbbackup"));
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "6");
}
} // namespace

namespace
{
std::string SourceRoot()
{
    return OZP_SOURCE_DIR;
}

TEST_F(ArchiveTest, ShippedFactoryFileIsTheChannelDefinitionsInBackupForm)
{
    std::string definitions = ConfigTestHome::ReadFile(SourceRoot() + "/dist/home/database/ChannelNames.def");
    std::string factory = ConfigTestHome::ReadFile(SourceRoot() + "/dist/home/www/FactoryReset.dbbackup");
    ASSERT_FALSE(definitions.empty());
    m_home.WriteFile("database/ChannelNames.def", definitions);
    m_home.WriteFile("www/FactoryReset.dbbackup", factory);
    Start();

    ConfigManagerImplementation loaded;
    loaded.ClearConfigMap();
    ASSERT_TRUE(loaded.LoadValues(m_home.Path() + "/database/ChannelNames.def"));
    int skipped = 0;
    // The shipped file was written before the format line; a factory reset keeps no row
    // of the table either way.
    EXPECT_EQ(Archive::FormatBackup(loaded.GetConfigMap(), skipped),
              std::string(Archive::cFormatLine) + "\r\n" + factory);
    EXPECT_EQ(skipped, 0);

    SetRows({{"MFDChannelNames", "1", "0x0202,Renamed"}});
    ASSERT_TRUE(m_archive->RestoreDatabase("FactoryReset.dbbackup"));
    EXPECT_EQ(m_home.Table()["mfdchannelnames"]["1"], "0x1200,Boat Speed,BSP");
}

TEST(ArchiveMark, HeaderFirstMarkLastWithTheRowsAndTheCrc32OfAllBefore)
{
    // The CRC-32 is zlib's: zlib.crc32(header + lines) == 0x544EB105.
    const std::string lines = "\r\n[a]\r\nb=c\r\n\r\n[d]\r\n";
    const std::string marked = Archive::MarkBackup(lines);
    EXPECT_EQ(marked, std::string(Archive::cBackupHeader) + "\r\n" + lines +
                          "# End of backup: 1 rows, CRC-32 544EB105\r\n");
    std::string reason;
    EXPECT_TRUE(Archive::CheckBackup(marked, reason)) << reason;
}

// A restore reads the whole file before it uses any of it: a file that is not wholly a
// backup leaves the table, the running configuration and the process as they were.
TEST_F(ArchiveTest, ARestoreTakesOnlyWholeBackups)
{
    Start();
    SetRows({{"Wind", "NumberMHU", "2"},
             {"NetworkConnection:Nav", "Format", "NMEA0183"},
             {"Heading", "Source", "Compass"},
             {"NMEA", "NmeaTxFilter0", "GGA,RMC"}});
    m_database->ReadConfigurationData();
    ASSERT_TRUE(m_archive->BackupDatabase("real"));
    const std::string real = ConfigTestHome::ReadFile(BackupPath("real"));
    const std::string header = std::string(Archive::cBackupHeader) + "\r\n";
    ASSERT_EQ(real.rfind(header, 0), 0u);
    const size_t markStart = real.rfind("# End of backup: ");
    ASSERT_NE(markStart, std::string::npos);

    std::mt19937 random(7);
    std::string junk(3000, '\0');
    for (char& c : junk)
        c = static_cast<char>(random());
    std::string changed = real;
    changed.replace(changed.find("numbermhu=2"), 11, "numbermhu=5");
    const std::string half = real.substr(0, real.size() / 2);
    const std::string factory =
        ConfigTestHome::ReadFile(SourceRoot() + "/dist/home/www/FactoryReset.dbbackup");
    ASSERT_FALSE(factory.empty());

    struct Case
    {
        const char* what;
        std::string content;
        const char* reason; // empty: restored
        const char* section; // a row the restored table holds
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"random bytes", junk, "", "", "", ""},
        {"random bytes ending in a line end", junk + "\r\n", "is no backup line", "", "", ""},
        {"empty", "", "the file is empty", "", "", ""},
        {"half a backup", half, "", "", "", ""},
        {"a backup cut at a line end", real.substr(0, half.rfind('\n') + 1), "no mark line", "", "", ""},
        {"a backup without its mark line", real.substr(0, markStart), "no mark line", "", "", ""},
        {"a value changed under the mark", changed, "its mark line does not match", "", "", ""},
        {"a second mark", real + "# End of backup: 0 rows, CRC-32 00000000\r\n", "is no backup line", "", "", ""},
        {"a backup with a line after the mark", real + "x=1\r\n", "no mark line", "", "", ""},
        {"a mark without its header", real.substr(header.size()), "is no backup line", "", "", ""},
        {"unmarked, its last line cut", "\r\n[wind]\r\nnumbermhu=7\r\nname=Blu", "no line end", "", "", ""},
        {"unmarked, a comment", "\r\n[wind]\r\n# note\r\nnumbermhu=7\r\n", "line 3 is no backup line", "", "", ""},
        {"unmarked, text without =", "\r\n[wind]\r\nnumbermhu 7\r\n", "line 3 is no backup line", "", "", ""},
        {"unmarked, an empty key", "\r\n[wind]\r\n=7\r\n", "line 3 is no backup line", "", "", ""},
        {"unmarked, a NUL", std::string("\r\n[wind]\r\nnumbermhu=7") + '\0' + "\r\n", "line 3", "", "", ""},
        {"unmarked, a CR inside a line", "\r\n[wind]\r\nnumbermhu=7\rname=x\r\n", "line 3", "", "", ""},
        {"unmarked, a bad section", "\r\n[wind]x\r\nnumbermhu=7\r\n", "line 2 is no backup line", "", "", ""},
        {"unmarked, a row before any section", "numbermhu=7\r\n[wind]\r\n", "line 1 is a row before", "", "", ""},
        {"unmarked, no section", "\r\n\r\n", "it holds no section", "", "", ""},
        {"unmarked, an exact line with a blank in a name", "\r\n[wind]\r\n#exact [wind] number mhu=6\r\n",
         "line 3 is no backup line", "", "", ""},
        {"unmarked, an exact line with an escape cut short", "\r\n[wind]\r\n#exact [wind] numbermhu=6%2\r\n",
         "line 3 is no backup line", "", "", ""},
        {"unmarked, an exact line", "\r\n[wind]\r\n#exact [wind] numbermhu=6%20\r\n", nullptr, "wind", "numbermhu",
         "6 "},
        {"unmarked, well formed", "\r\n[wind]\r\nnumbermhu=3\r\n\r\n[empty]\r\n", nullptr, "wind", "numbermhu", "3"},
        {"unmarked, LF line ends", "[wind]\nnumbermhu = 4\nformula=a=b\n", nullptr, "wind", "numbermhu", "4"},
        {"the shipped factory file", factory, nullptr, "mfdmenuitems", "menuitems", "1,2,3"},
        {"a whole marked backup", real, nullptr, "heading", "source", "Compass"},
    };
    int restores = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_home.WriteFile("database/case.dbbackup", c.content);
        const auto rows = m_home.Rows();
        const std::string mhu = m_config->GetStringValue("Wind", "NumberMHU");
        const bool restored = m_archive->RestoreDatabase("case.dbbackup");
        if (c.reason != nullptr)
        {
            EXPECT_FALSE(restored);
            EXPECT_EQ(m_home.Rows(), rows);
            EXPECT_EQ(m_config->GetStringValue("Wind", "NumberMHU"), mhu);
            EXPECT_EQ(m_stops, restores);
            std::string reason;
            EXPECT_FALSE(Archive::CheckBackup(c.content, reason));
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            EXPECT_NE(Log().find("Restore refused: case.dbbackup is not a whole backup: " + reason),
                      std::string::npos);
            EventLogger::ClearRateLimited();
        }
        else
        {
            EXPECT_TRUE(restored);
            ++restores;
            EXPECT_EQ(m_stops, restores);
            EXPECT_EQ(m_home.Table()[c.section][c.key], c.value);
        }
    }
}

// Query values reach the daemon in lower case: an uploaded "Boat1.dbbackup" is found as
// "boat1.dbbackup"; a name two files share, letter case aside, is refused.
TEST_F(ArchiveTest, TheBackupFileIsFoundWhateverTheLetterCaseOfItsName)
{
    Start();
    SetRows({{"Wind", "NumberMHU", "2"}});
    m_database->ReadConfigurationData();
    m_home.WriteFile("database/Boat1.dbbackup", "\r\n[wind]\r\nnumbermhu=3\r\n");
    m_home.WriteFile("database/Twin.dbbackup", "\r\n[wind]\r\nnumbermhu=4\r\n");
    m_home.WriteFile("database/TWIN.dbbackup", "\r\n[wind]\r\nnumbermhu=5\r\n");
    const auto rows = m_home.Rows();

    for (const char* name : {"twin.dbbackup", "Twin.dbbackup"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(m_archive->RestoreDatabase(name));
        EXPECT_EQ(m_home.Rows(), rows);
        EventLogger::ClearRateLimited();
    }
    EXPECT_NE(Log().find("Restore refused: more than one backup file is named twin.dbbackup, letter case aside"),
              std::string::npos);
    EXPECT_EQ(m_stops, 0);

    ASSERT_TRUE(m_archive->RestoreDatabase("boat1.dbbackup"));
    EXPECT_EQ(m_home.Table()["wind"]["numbermhu"], "3");
    ASSERT_TRUE(m_archive->RestoreDatabase("BOAT1.DBBACKUP"));
    EXPECT_EQ(m_stops, 2);
}
} // namespace

// A backup or a restore that waits on a table another program holds ends at once when the
// daemon stops: the backup fails, and the restore fails saying why, with nothing changed and
// no stop asked for.
TEST_F(ArchiveTest, TheStopEndsTheWaitOfABackupOrARestoreAtOnce)
{
    Start();
    ASSERT_TRUE(m_archive->BackupDatabase("before"));
    const std::string backup = std::string("before_") + cDate + ".dbbackup";
    struct Case
    {
        const char* name;
        // The wait it is in: the backup reads the table, the restore first writes what is
        // queued.
        const char* busyLine;
        std::function<std::string(Archive&)> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"backup", "Database busy: ReadConfig retry 1",
         [](Archive& archive) { return std::string(archive.BackupDatabase("held") ? "Backup Ok" : "Backup Failed"); },
         "Backup Failed"},
        {"restore", "Database busy: write retry 1",
         [&backup](Archive& archive) {
             std::string failure;
             return archive.RestoreDatabase(backup, &failure) ? std::string("restored") : failure;
         },
         "the daemon is stopping"},
    };
    // Well inside the wait the stop cuts short (a busy statement's last try alone waits a
    // second).
    const auto atOnce = DatabaseAccessImplementation::cCommandWait / 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Start();
        m_database->QueueDatabaseUpdate("Settings", "StoredLog", "1852");
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(m_home.DatabasePath().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        const size_t logged = Log().size();
        auto run = std::async(std::launch::async, [&] { return c.run(*m_archive); });
        for (int i = 0; i < 1000 && Log().find(c.busyLine, logged) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(Log().find(c.busyLine, logged), std::string::npos) << Log().substr(logged);
        m_database->BeginStop();
        ASSERT_EQ(run.wait_for(atOnce), std::future_status::ready);
        EXPECT_EQ(run.get(), c.expected);
        EXPECT_EQ(m_stops, 0);
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(m_database->QueuedUpdateCount(), 1u);
    }
    EXPECT_EQ(FilesIn(m_home.Path() + "/database"), std::vector<std::string>{backup});
}
