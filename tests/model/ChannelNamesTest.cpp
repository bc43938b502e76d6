#include "model/ChannelNames.h"

#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "core/EventLogger.h"
#include "support/ConfigTestHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
const char* const cDefinitions = "[MFDChannelNames]\n"
                                 "1=0x1200,Boat Speed,BSP\n"
                                 "2=0x1501,Heading,HDG\n"
                                 "[MFDMenuItems]\n"
                                 "MenuItems=1\n"
                                 "1=Speed,1\n";

class ChannelNamesTest : public ::testing::Test
{
protected:
    void SetUp() override { m_home.WriteDefaults(); }

    // Builds the store and the database over what the test put into the home folder.
    void Start(const std::string& channelSection = std::string())
    {
        if (!channelSection.empty())
            m_home.WriteDefaults("[MFDChannelNames]\n" + channelSection);
        m_config = std::make_unique<ConfigManagerImplementation>();
        m_database = std::make_unique<DatabaseAccessImplementation>(*m_config);
        m_database->ReadConfigurationData();
    }

    std::string Log() const { return ConfigTestHome::ReadFile(EventLogger::GetInstance().GetLogFilePath()); }

    ConfigTestHome m_home;
    std::unique_ptr<ConfigManagerImplementation> m_config;
    std::unique_ptr<DatabaseAccessImplementation> m_database;
};

TEST_F(ChannelNamesTest, ReadsEntriesOfEveryForm)
{
    Start("5=0x0202,Boat Speed,BSP\n"
          "6=0x0203,Two Fields\n"
          "7=0x0204,Four,Fields,Here\n"
          "8=0x0205,Empty Short,\n"
          "9=0x0206, Blank,Short\n"
          "10=010,Octal\n"
          "11=0x1A,Hex\n"
          "12=speed,No Number\n"
          "14=0x1200x,Trailing Text\n"
          "ChannelList=1,Old List\n"
          "1234=0x0100,Too Long\n"
          "13=0x0300\n");
    ChannelNames names(*m_config, m_database.get());

    EXPECT_EQ(names.GetFieldIdForChannel(5), 0x0202);
    EXPECT_EQ(names.GetLongNameForChannel(5), "Boat Speed");
    EXPECT_EQ(names.GetShortNameForChannel(5), "BSP");
    EXPECT_EQ(names.GetChannelForFieldId(static_cast<eFieldId>(0x0202)), 5);
    EXPECT_EQ(names.GetLongNameForFieldId(static_cast<eFieldId>(0x0202)), "Boat Speed");
    EXPECT_EQ(names.GetShortNameForFieldId(static_cast<eFieldId>(0x0202)), "BSP");

    EXPECT_EQ(names.GetShortNameForChannel(6), "Two Fields");
    EXPECT_EQ(names.GetShortNameForChannel(7), "Four");
    EXPECT_EQ(names.GetShortNameForChannel(8), "");
    EXPECT_EQ(names.GetLongNameForChannel(9), " Blank");
    // A field id is 0x hexadecimal or decimal, read whole: a leading 0 is no octal.
    EXPECT_EQ(names.GetFieldIdForChannel(10), 0);
    EXPECT_EQ(names.GetLongNameForChannel(10), "Octal");
    EXPECT_EQ(names.GetFieldIdForChannel(11), 26);
    EXPECT_EQ(names.GetFieldIdForChannel(12), 0);
    EXPECT_EQ(names.GetLongNameForChannel(12), "No Number");
    EXPECT_EQ(names.GetFieldIdForChannel(14), 0);
    // Keys of four or more characters and entries without a name are not channels.
    EXPECT_EQ(names.GetChannelForFieldId(static_cast<eFieldId>(0x0100)), 0);
    EXPECT_EQ(names.GetLongNameForChannel(13), "Ch 0x13");
}

TEST_F(ChannelNamesTest, LaterKeyWinsInBothTables)
{
    // Keys sort as text: "07" before "12" before "5" before "7".
    Start("07=0x0101,Early\n7=0x0102,Late\n12=0x0200,Twelve\n5=0x0200,Five\n");
    ChannelNames names(*m_config, m_database.get());

    EXPECT_EQ(names.GetLongNameForChannel(7), "Late");
    EXPECT_EQ(names.GetChannelForFieldId(static_cast<eFieldId>(0x0200)), 5);
    EXPECT_EQ(names.GetLongNameForChannel(12), "Twelve");
}

TEST_F(ChannelNamesTest, FallbackTexts)
{
    Start("1=0x1200,Boat Speed\n");
    ChannelNames names(*m_config, m_database.get());

    EXPECT_EQ(names.GetLongNameForChannel(7), "Ch 0x07");
    EXPECT_EQ(names.GetShortNameForChannel(142), "Ch 0x142");
    EXPECT_EQ(names.GetLongNameForFieldId(static_cast<eFieldId>(0x0101)), "Field 0x0101");
    EXPECT_EQ(names.GetShortNameForFieldId(static_cast<eFieldId>(0x1a2b)), "Field 0x1a2b");
    EXPECT_EQ(names.GetFieldIdForChannel(7), 0);
    EXPECT_EQ(names.GetChannelForFieldId(static_cast<eFieldId>(0x0101)), 0);
}

TEST_F(ChannelNamesTest, ChannelListSkipsChannels142To149)
{
    Start("2=0x1501,Heading\n1=0x1200,Boat Speed,BSP\n142=0x0900,Hidden\n149=0x0901,Hidden Too\n150=0x0902,Shown\n");
    ChannelNames names(*m_config, m_database.get());
    ASSERT_TRUE(m_database->ProcessQueue());

    EXPECT_EQ(m_home.Table()["mfdchannelnames"]["channellist"], "1,Boat Speed,2,Heading,150,Shown");
    EXPECT_EQ(names.GetLongNameForChannel(142), "Hidden");
}

TEST_F(ChannelNamesTest, OnlyUnlistedChannelsQueueNoList)
{
    Start("142=0x0900,Hidden\n145=0x0901,Hidden Too\n");
    ChannelNames names(*m_config, m_database.get());

    EXPECT_EQ(m_database->QueuedUpdateCount(), 0u);
}

TEST_F(ChannelNamesTest, KeyWithoutNumberEndsTheRebuild)
{
    // Keys in text order: " 5" (a number after a blank), "+x" (none), "1".
    Start("5=0x1200,Boat Speed\n");
    m_config->InsertValue("MFDChannelNames", " 5", "0x0202,Before");
    m_config->InsertValue("MFDChannelNames", "+x", "0x0100,Letters");
    m_config->InsertValue("MFDChannelNames", "1", "0x0300,After");
    ChannelNames names(*m_config, m_database.get());

    EXPECT_FALSE(names.LoadLookupTable());
    EXPECT_NE(Log().find("Exception caught loading Channel Names lookup Table"), std::string::npos);
    EXPECT_EQ(names.GetLongNameForChannel(5), "Before");
    EXPECT_EQ(names.GetLongNameForChannel(1), "Ch 0x01");
    EXPECT_EQ(m_database->QueuedUpdateCount(), 0u);
}

// A key is a channel only when it is a whole decimal number: "2n" is no channel 2, it ends
// the rebuild as a key without a number does.
TEST_F(ChannelNamesTest, KeyWithTextAfterTheNumberEndsTheRebuild)
{
    for (const char* key : {"2n", "2.5", "2e0", "2 3"})
    {
        Start("1=0x1200,Boat Speed\n");
        m_config->InsertValue("MFDChannelNames", key, "0x0100,Two");
        ChannelNames names(*m_config, m_database.get());

        EXPECT_FALSE(names.LoadLookupTable()) << key;
        EXPECT_EQ(names.GetLongNameForChannel(1), "Boat Speed") << key;
        EXPECT_EQ(names.GetLongNameForChannel(2), "Ch 0x02") << key;
        EXPECT_EQ(names.GetChannelForFieldId(static_cast<eFieldId>(0x0100)), 0) << key;
    }
    EXPECT_NE(Log().find("Exception caught loading Channel Names lookup Table"), std::string::npos);
}

TEST_F(ChannelNamesTest, EmptySectionWithoutDefinitionsFile)
{
    Start();
    ChannelNames names(*m_config, m_database.get());

    EXPECT_TRUE(names.LoadLookupTable());
    EXPECT_NE(Log().find("Unable to Locate Channel Definitions File"), std::string::npos);
    EXPECT_EQ(names.GetLongNameForChannel(1), "Ch 0x01");
    EXPECT_EQ(m_database->QueuedUpdateCount(), 0u);
    EXPECT_TRUE(m_home.Rows().empty());
}

TEST_F(ChannelNamesTest, EmptySectionLoadsDefinitionsAndWritesThemAtOnce)
{
    m_home.WriteFile("database/ChannelNames.def", cDefinitions);
    m_home.WriteDefaults("[Settings]\nSerialNumber=1234\n");
    Start();
    ChannelNames names(*m_config, m_database.get());

    EXPECT_EQ(names.GetShortNameForChannel(1), "BSP");
    EXPECT_EQ(names.GetFieldIdForChannel(2), 0x1501);
    // The display sections are in the table before any queued update has been written.
    auto table = m_home.Table();
    EXPECT_EQ(table["mfdchannelnames"]["1"], "0x1200,Boat Speed,BSP");
    EXPECT_EQ(table["mfdmenuitems"]["menuitems"], "1");
    EXPECT_EQ(table.count("settings"), 0u);
    // The rest of the configuration and the channel list follow through the queue.
    ASSERT_TRUE(m_database->ProcessQueue());
    table = m_home.Table();
    EXPECT_EQ(table["settings"]["serialnumber"], "1234");
    EXPECT_EQ(table["mfdchannelnames"]["channellist"], "1,Boat Speed,2,Heading");
}

TEST_F(ChannelNamesTest, DefinitionsFileFollowsLogDirectory)
{
    m_home.WriteFile("logs/database/ChannelNames.def", cDefinitions);
    m_home.WriteDefaults("[Logging]\nLogDirectory=logs\n");
    Start();
    ChannelNames names(*m_config, m_database.get());

    EXPECT_EQ(names.GetLongNameForChannel(1), "Boat Speed");
}

TEST_F(ChannelNamesTest, LogDirectoryOutsideHomeIsNotUsed)
{
    for (const char* directory : {"/tmp", "../elsewhere", "logs/../../x"})
    {
        SCOPED_TRACE(directory);
        m_home.WriteFile("database/ChannelNames.def", cDefinitions);
        m_home.WriteDefaults(std::string("[Logging]\nLogDirectory=") + directory + "\n");
        Start();
        ChannelNames names(*m_config, m_database.get());

        EXPECT_EQ(names.GetLongNameForChannel(1), "Ch 0x01");
        EXPECT_TRUE(m_home.Rows().empty());
    }
}

TEST_F(ChannelNamesTest, NamesQueuedEarlierNeverLandOverTheNewOnes)
{
    Start();
    ChannelNames names(*m_config, m_database.get());
    m_home.WriteFile("database/ChannelNames.def", cDefinitions);
    // An older name waits in the queue and cannot be written for the moment.
    m_home.Exec("CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.value = '0x0100,Stale' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    m_database->QueueDatabaseUpdate("MFDChannelNames", "1", "0x0100,Stale");

    EXPECT_TRUE(names.LoadDefaultsIntoDatabase());
    m_home.Exec("DROP TRIGGER refuse;");
    ASSERT_TRUE(m_database->ProcessQueue());
    EXPECT_EQ(m_home.Table()["mfdchannelnames"]["1"], "0x1200,Boat Speed,BSP");
}

TEST_F(ChannelNamesTest, ReplacedSectionsSurviveAFailedWrite)
{
    // Rows of an older set of names; the new set cannot be written completely.
    Start();
    m_home.Exec("INSERT INTO tblConfig (section,key,value) VALUES ('MFDChannelNames','9','0x0100,Old Name');"
                "CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.key = '2' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ChannelNames names(*m_config, m_database.get());
    m_home.WriteFile("database/ChannelNames.def", cDefinitions);

    EXPECT_TRUE(names.LoadDefaultsIntoDatabase());
    auto table = m_home.Table();
    EXPECT_EQ(table["mfdchannelnames"].size(), 1u);
    EXPECT_EQ(table["mfdchannelnames"]["9"], "0x0100,Old Name");
}

// The start writes the configuration into a table that holds no display names; a row
// another program writes between the start's read and the queue's drain is kept, whatever
// the start read for it, as is what a conversion queued for the table alone.
TEST_F(ChannelNamesTest, TheStartWritesOverNoRowChangedSinceItsRead)
{
    const std::string partial = "18446744069720004216"; // 0xFFFFFFFF12345678
    struct Case
    {
        const char* what;
        const char* section;
        const char* key;
        const char* defaults; // in the defaults file ("" for none)
        const char* read;     // in the table at the read (nullptr for no row)
        const char* change;   // written by another program after the read
        const char* kept;     // the table's row in the end (nullptr for no row)
    };
    const std::vector<Case> cases = {
        {"a changed value", "Damping", "0x1200;0x0f00", "2", "3",
         "UPDATE tblConfig SET value = '7' WHERE key = '0x1200;0x0f00';", "7"},
        {"a changed id", "HeadingSource1", "uniqueid", "", "11",
         "UPDATE tblConfig SET value = '12' WHERE section = 'HeadingSource1';", "12"},
        {"a changed partial id whose full id was adopted", "HeadingSource0", "uniqueid", "", partial.c_str(),
         "UPDATE tblConfig SET value = '45514022144202360' WHERE section = 'HeadingSource0';", "45514022144202360"},
        {"a deleted row", "Alarms", "Depth", "", "5", "DELETE FROM tblConfig WHERE section = 'Alarms';", nullptr},
        {"a row added", "Settings", "Added", "1", nullptr,
         "INSERT INTO tblConfig (section,key,value) VALUES ('Settings','Added','2');", "2"},
        {"a row only in the defaults file", "Settings", "Untouched", "4", nullptr, "", "4"},
        {"a partial id only in the defaults file whose full id was adopted", "HeadingSource2", "uniqueid",
         partial.c_str(), nullptr, "", "4603985352"},
        {"a row as read", "Settings", "Kept", "", "6", "", "6"},
        {"a conversion queued for the table alone", "Heel", "HeelOffset", "", "1.5", "", "0.000000"},
    };
    std::string defaults;
    for (const Case& c : cases)
        if (*c.defaults != '\0')
            defaults += std::string("[") + c.section + "]\n" + c.key + "=" + c.defaults + "\n";
    m_home.WriteDefaults(defaults);
    m_home.Exec(DatabaseAccessImplementation::cCreateConfigTableSql);
    for (const Case& c : cases)
        if (c.read != nullptr)
            m_home.Exec(std::string("INSERT INTO tblConfig (section,key,value) VALUES ('") + c.section + "','" + c.key +
                        "','" + c.read + "');");
    m_home.WriteFile("database/ChannelNames.def", cDefinitions);
    m_config = std::make_unique<ConfigManagerImplementation>();
    m_database = std::make_unique<DatabaseAccessImplementation>(*m_config);
    ASSERT_TRUE(m_database->ReadConfigurationData());
    // A conversion that changes the table only, as the start queues it before the names.
    m_database->QueueDefaultUpdate("Heel", "HeelOffset", "0.000000");

    ChannelNames names(*m_config, m_database.get());
    ASSERT_EQ(names.GetLongNameForChannel(1), "Boat Speed");
    // The full id adopted for the partial one, once its device is heard.
    m_database->QueueUpdateIfUnchanged("HeadingSource0", "uniqueid", "4603985352", partial);
    m_database->QueueUpdateIfUnchanged("HeadingSource2", "uniqueid", "4603985352", partial);
    for (const Case& c : cases)
        m_home.Exec(c.change);
    ASSERT_TRUE(m_database->DrainQueue());

    auto table = m_home.Table();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto& section = table[ConfigTestHome::Lower(c.section)];
        const auto row = section.find(ConfigTestHome::Lower(c.key));
        if (row == section.end())
        {
            if (c.kept != nullptr)
                ADD_FAILURE() << "no row where \"" << c.kept << "\" is due";
        }
        else if (c.kept == nullptr)
            ADD_FAILURE() << "the row holds " << row->second;
        else
            EXPECT_EQ(row->second, c.kept);
    }
    EXPECT_EQ(table["mfdchannelnames"]["1"], "0x1200,Boat Speed,BSP");
}
} // namespace
