#include "DatabaseFixture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
using Sections = std::map<std::string, std::map<std::string, std::string>>;

class MigrationTest : public DatabaseFixture
{
protected:
    // One start over what Seed left: the read, the migrations, then the drain at stop.
    void Migrate()
    {
        DatabaseAccessImplementation database(m_config);
        ASSERT_TRUE(database.ReadConfigurationData());
        database.ApplyDatabasePatches();
    }

    std::map<std::string, std::string> Section(const std::string& name) { return m_config.GetSection(name); }
};

bool Has(const Sections& sections, const std::string& section, const std::string& key)
{
    auto found = sections.find(section);
    return found != sections.end() && found->second.count(key) != 0;
}

// The fields of one depth source section.
std::map<std::string, std::string> DepthSource(const std::string& name, const std::string& source,
                                               const std::string& instance, const std::string& datum)
{
    return {{"name", name}, {"source", source}, {"instance", instance}, {"datum", datum}};
}
} // namespace

TEST_F(MigrationTest, PrimaryDepthSourceIsSwappedIntoTheFirstSection)
{
    Seed({{"FastnetOutput", "DepthSource0", "Secondary,3,true"},
          {"FastnetOutput", "depthsource2", "Primary,7,true"},
          {"DepthSource0", "Name", "Bow"},
          {"DepthSource0", "Source", "Speed Depth Board"},
          {"DepthSource0", "Instance", "0"},
          {"DepthSource0", "Datum", "0.5"},
          {"DepthSource2", "Name", "Keel"},
          {"DepthSource2", "Source", "NMEA0183"},
          {"DepthSource2", "Instance", "2"},
          {"DepthSource2", "Datum", "1.8"}});
    EventLogWatch log;
    Migrate();
    EXPECT_TRUE(log.Contains("Found old-style Depth configuration. Updating."));

    Sections stored = Stored();
    for (const Sections* view : {&stored})
    {
        const Sections& s = *view;
        EXPECT_EQ(s.at("depthsource0"), DepthSource("Keel", "NMEA0183", "2", "1.8"));
        EXPECT_EQ(s.at("depthsource2"), DepthSource("Bow", "Speed Depth Board", "0", "0.5"));
        EXPECT_EQ(s.at("fastnetoutput").at("depthsource2"), "Secondary,3,true");
        EXPECT_EQ(s.at("fastnetoutput").at("depthsource0"), ",,false");
        EXPECT_EQ(s.at("fastnetoutput").at("depthsourceprimary"), "Primary,7,true");
        EXPECT_EQ(s.at("depth").at("default"), "depthsource0");
    }
    // The running store was changed the same way.
    EXPECT_EQ(Section("DepthSource0"), DepthSource("Keel", "NMEA0183", "2", "1.8"));
    EXPECT_EQ(m_config.GetStringValue("FastnetOutput", "DepthSourcePrimary"), "Primary,7,true");
}

TEST_F(MigrationTest, PrimaryAlreadyInTheFirstSectionOnlyMovesItsOutputSetting)
{
    Seed({{"FastnetOutput", "depthsource0", "Primary,5,true"},
          {"FastnetOutput", "depthsource2", "Primary,9,true"},
          {"DepthSource0", "Name", "Bow"},
          {"DepthSource2", "Name", "Keel"}});
    Migrate();
    Sections stored = Stored();
    EXPECT_EQ(stored.at("fastnetoutput").at("depthsource0"), ",,false");
    EXPECT_EQ(stored.at("fastnetoutput").at("depthsource2"), "Primary,9,true");
    EXPECT_EQ(stored.at("fastnetoutput").at("depthsourceprimary"), "Primary,5,true");
    EXPECT_EQ(stored.at("depth").at("default"), "depthsource0");
    EXPECT_EQ(stored.at("depthsource0").at("name"), "Bow");
    EXPECT_EQ(stored.at("depthsource2").at("name"), "Keel");
}

TEST_F(MigrationTest, WithoutAPrimarySourceTheFirstSectionIsLeftAlone)
{
    // No entry names a primary, and the one that does has no source section.
    Seed({{"FastnetOutput", "DepthSource0", "Secondary,3,true"},
          {"FastnetOutput", "MainDepth", "Primary,4,true"},
          {"DepthSource0", "Name", "Bow"},
          {"DepthSource0", "Source", "Speed Depth Board"},
          {"DepthSource0", "Instance", "0"},
          {"DepthSource0", "Datum", "0.5"}});
    Migrate();
    Sections stored = Stored();
    EXPECT_EQ(stored.at("depthsource0"), DepthSource("Bow", "Speed Depth Board", "0", "0.5"));
    EXPECT_EQ(stored.at("fastnetoutput").at("depthsource0"), "Secondary,3,true");
    EXPECT_EQ(stored.at("fastnetoutput").at("maindepth"), "Primary,4,true");
    EXPECT_EQ(stored.at("fastnetoutput").at("depthsourceprimary"), "Primary,4,true");
    EXPECT_EQ(stored.at("depth").at("default"), "depthsource0");
    EXPECT_EQ(stored.count(""), 0u);
    EXPECT_FALSE(stored.count("maindepth"));
}

TEST_F(MigrationTest, PrimaryWithoutAChannelAndACurrentLayout)
{
    Seed({{"FastnetOutput", "depthsource1", "Primary"}, {"DepthSource1", "Name", "Keel"}});
    Migrate();
    EXPECT_EQ(Stored().at("fastnetoutput").at("depthsourceprimary"), "Primary,,true");

    // Now current: a further start finds nothing to do.
    EventLogWatch log;
    Seed({{"FastnetOutput", "depthsource3", "Primary,1,true"}});
    Migrate();
    EXPECT_FALSE(log.Contains("Found old-style Depth configuration"));
    EXPECT_EQ(Stored().at("fastnetoutput").at("depthsource3"), "Primary,1,true");
}

TEST_F(MigrationTest, AmplifierKeysGainTheirBoardIdentity)
{
    Seed({{"Display", "KVR Mast", "x,1234"},
          {"Display", "KVR Short", "x"},
          {"Display", "kvr boom", "a,77"},
          {"Loadcell", "KVR Mast", "1,2,3"},
          {"Loadcell", "KVR Short", "9"},
          {"Loadcell", "kvr boom", ""},
          {"Loadcell", "kvr2 board:55", "keep"},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"},
          {"FastnetOutput", "KVR Mast", "40,true"},
          {"FastnetOutput", "mydcell", "41,true"},
          {"FastnetOutput", "dcell:3", "43,true"},
          {"FastnetOutput", "dcell", ""}});
    Migrate();
    for (const Sections& s : {Stored(), [this] {
                                  Sections all;
                                  m_config.GetSectionPrefix("", all);
                                  return all;
                              }()})
    {
        const auto& loadcell = s.at("loadcell");
        EXPECT_EQ(loadcell.at("kvr2 board:1234"), "1,2,3");
        EXPECT_FALSE(loadcell.count("kvr mast"));
        EXPECT_EQ(loadcell.at("kvr short"), "9");
        EXPECT_EQ(loadcell.at("kvr boom"), "");
        EXPECT_EQ(loadcell.at("kvr2 board:55"), "keep");
        const auto& fastnet = s.at("fastnetoutput");
        EXPECT_EQ(fastnet.at("kvr2 board:1234"), "40,true");
        EXPECT_FALSE(fastnet.count("kvr mast"));
        EXPECT_EQ(fastnet.at("dcell:0"), "41,true");
        EXPECT_FALSE(fastnet.count("mydcell"));
        EXPECT_EQ(fastnet.at("dcell:3"), "43,true");
        EXPECT_EQ(fastnet.at("dcell"), "");
    }
}

TEST_F(MigrationTest, WindCorrectionRowsOfSevenFieldsGainAFifth)
{
    const std::string table0 = "Wind Correction Table:0";
    Seed({{table0, "r1", "a;b;c;d;e;f;g"},
          {table0, "r2", "a;b;c;d;e;f;g;"},
          {table0, "r3", "a;b;c;d;e;f"},
          {table0, "r4", "a;b;c;d;e;f;g;h;i"},
          {table0, "r5", "a;b;c;d;e;f;g;h"},
          {"Wind Correction Table:2", "r1", "1;2;3;4;5;6;7"},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});
    EventLogWatch log;
    Migrate();
    EXPECT_EQ(log.Count("Wind Correction Tables have been patched."), 1);
    Sections stored = Stored();
    const std::map<std::string, std::string> expected = {{"r1", "a;b;c;d;0.0;e;f;g"},
                                                         {"r2", "a;b;c;d;0.0;e;f;g;"},
                                                         {"r3", "a;b;c;d;e;f"},
                                                         {"r4", "a;b;c;d;e;f;g;h;i"},
                                                         {"r5", "a;b;c;d;e;f;g;h"}};
    EXPECT_EQ(stored.at("wind correction table:0"), expected);
    EXPECT_EQ(Section(table0), expected);
    EXPECT_EQ(stored.at("wind correction table:2").at("r1"), "1;2;3;4;0.0;5;6;7");

    // Patched rows no longer qualify.
    EventLogWatch again;
    Migrate();
    EXPECT_FALSE(again.Contains("Wind Correction Tables have been patched."));
    EXPECT_EQ(Stored().at("wind correction table:0"), expected);
}

TEST_F(MigrationTest, QueuedMigrationsSetTheStoreAndReachTheTableAtTheDrain)
{
    Seed({{"CanBusTransmit", "sensor", "true"},
          {"CanBusReceive", "depth", "1111"},
          {"CanBusReceive", "environment", "2222"},
          {"CanBusReceive", "wind", "3333"},
          {"DepthSource1", "Source", "CANBUS"},
          {"DepthSource2", "Source", "canbus"},
          {"DepthSource2", "uniqueid", ""},
          {"DepthSource3", "Source", "NMEA0183"},
          {"Environment", "AirTemp", "Canbus"},
          {"Environment", "SeaTemp", "canbus:1234"},
          {"Environment", "Baro", "Speed Board"},
          {"Settings", "WindInputs", "2"},
          {"WindSource0", "MastMotionEnabled", "true"},
          {"WindSource1", "MastMotionEnabled", "false"},
          {"WindSource1", "Source", "CanBus"},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});

    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    database.ApplyDatabasePatches();

    // The running store sees the values at once ...
    EXPECT_EQ(m_config.GetStringValue("CanBusTransmit", "Rudder"), "1");
    EXPECT_EQ(m_config.GetStringValue("DepthSource1", "uniqueid"), "1111");
    EXPECT_EQ(m_config.GetStringValue("DepthSource2", "uniqueid"), "");
    EXPECT_FALSE(m_config.HasKey("DepthSource3", "uniqueid"));
    EXPECT_EQ(m_config.GetStringValue("WindSource1", "uniqueid"), "3333");
    EXPECT_EQ(m_config.GetStringValue("Environment", "AirTemp"), "canbus:2222");
    EXPECT_EQ(m_config.GetStringValue("Environment", "SeaTemp"), "canbus:1234");
    EXPECT_EQ(m_config.GetStringValue("Environment", "Baro"), "Speed Board");
    EXPECT_EQ(m_config.GetStringValue("FastnetOutput", "HeelTrim"), ",,true");
    EXPECT_EQ(m_config.GetStringValue("WindSource0", "MastMotionAWAEnabled"), "1");
    EXPECT_EQ(m_config.GetStringValue("WindSource0", "MastMotionAWSEnabled"), "1");
    EXPECT_FALSE(m_config.HasKey("WindSource0", "MastMotionEnabled"));
    EXPECT_FALSE(m_config.HasKey("WindSource1", "MastMotionAWAEnabled"));
    EXPECT_FALSE(m_config.HasKey("WindSource1", "MastMotionEnabled"));

    // ... the table only after the drain; the removals went to it at once.
    Sections before = Stored();
    EXPECT_FALSE(Has(before, "canbustransmit", "rudder"));
    EXPECT_FALSE(Has(before, "windsource0", "mastmotionenabled"));
    EXPECT_FALSE(Has(before, "windsource1", "mastmotionenabled"));

    EXPECT_TRUE(database.ProcessQueue());
    Sections after = Stored();
    EXPECT_EQ(after.at("canbustransmit").at("rudder"), "1");
    EXPECT_EQ(after.at("depthsource1").at("uniqueid"), "1111");
    EXPECT_EQ(after.at("environment").at("airtemp"), "canbus:2222");
    EXPECT_EQ(after.at("windsource0").at("mastmotionawaenabled"), "1");
    EXPECT_EQ(after.at("fastnetoutput").at("heeltrim"), ",,true");
}

TEST_F(MigrationTest, RudderTransmitFollowsTheSensorSwitch)
{
    Seed({{"CanBusTransmit", "sensor", "false"}, {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});
    Migrate();
    Sections stored = Stored();
    ASSERT_TRUE(stored.at("canbustransmit").count("rudder"));
    EXPECT_EQ(stored.at("canbustransmit").at("rudder"), "");
}

TEST_F(MigrationTest, ExpeditionUserChannelsGainTheirBoard)
{
    // A field id is read as the channel reads it: 0x hexadecimal or decimal, whole; a leading
    // 0 (C's octal: 013022 would be 0x1612) or a sign other than '-' is no id, and the row
    // stays as it is.
    Seed({{"OZPExport", "user1", "0x1612,Label,old,fields"},
          {"OZPExport", "user2", "0x1606,Label"},
          {"OZPExport", "user3", "5650,Dec"},
          {"OZPExport", "user4", "013022,Oct"},
          {"OZPExport", "user5", " +0x1669,Kvr"},
          {"OZPExport", "user6", "0x1612 x,Bad"},
          {"OZPExport", "user7", "0x1601"},
          {"OZPExport", "user8", ",Label"},
          {"OZPExport", "user9", "0x1650,K"},
          {"OZPExport", "user10", "0x1603,Main"},
          {"OZPExport", "other", "0x1612,NotUser"},
          {"Expedition", "Port", "1"},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});
    Migrate();
    const std::map<std::string, std::string> expected = {
        {"user1", "0x1612,Label,0x0A,0x01"}, {"user2", "0x1606,Label"},
        {"user3", "5650,Dec,0x0A,0x01"},     {"user4", "013022,Oct"},
        {"user5", " +0x1669,Kvr"},           {"user6", "0x1612 x,Bad"},
        {"user7", "0x1601"},                 {"user8", ",Label"},
        {"user9", "0x1650,K,0x11,0x00"},     {"user10", "0x1603,Main,0x0E,0x00"},
        {"other", "0x1612,NotUser"}};
    Sections stored = Stored();
    EXPECT_EQ(stored.at("ozpexport"), expected);
    EXPECT_EQ(Section("OZPExport"), expected);
    EXPECT_EQ(stored.at("expedition").at("userdatapatched"), "true");

    // The marker stops a second pass.
    Seed({{"OZPExport", "user2", "0x1612,Later"}});
    Migrate();
    EXPECT_EQ(Stored().at("ozpexport").at("user2"), "0x1612,Later");
}

TEST_F(MigrationTest, AnaloguePointListsBecomeOneMultiLinearList)
{
    const std::string values = "0,50,100";
    const std::string volts = "0.5,2.5,4.5";
    const std::string pairs = "0.5,0;2.5,50;4.5,100";
    Seed({{"Boards", "Analogue Board:0", "x"},
          {"Boards", "Analogue Board:2", "x"},
          {"Boards", "Analogue Board:256", "x"},
          {"Boards", "Main Interface Board:0", "x"},
          {"Boards", "KVR2 Board:1", "x"},
          {"Boards", "Speed Board:0", "x"},
          {"Boards", "Analogue Board:abc", "x"},
          {"Boards", "Analogue Board", "x"},
          {"Analogue Board:0Ch4", "ValuePoints", values},
          {"Analogue Board:0Ch4", "VoltagePoints", volts},
          {"Analogue Board:0Ch5", "ValuePoints", values},
          {"Analogue Board:0Ch5", "VoltagePoints", volts},
          {"Analogue Board:2Ch5", "ValuePoints", values},
          {"Analogue Board:2Ch5", "VoltagePoints", "1,2"},
          {"Analogue Board:2Ch1", "ValuePoints", "5"},
          {"Analogue Board:2Ch1", "VoltagePoints", "1"},
          {"Analogue Board:2Ch2", "ValuePoints", values},
          {"Analogue Board:256Ch5", "ValuePoints", values},
          {"Analogue Board:256Ch5", "VoltagePoints", volts},
          {"Main Interface Board:0Ch4", "ValuePoints", values},
          {"Main Interface Board:0Ch4", "VoltagePoints", volts},
          {"KVR2 Board:1Ch1", "ValuePoints", values},
          {"KVR2 Board:1Ch1", "VoltagePoints", volts},
          {"KVR2 Board:1Ch2", "ValuePoints", values},
          {"KVR2 Board:1Ch2", "VoltagePoints", volts},
          {"Speed Board:0Ch1", "ValuePoints", values},
          {"Speed Board:0Ch1", "VoltagePoints", volts},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});
    EventLogWatch log;
    Migrate();
    EXPECT_TRUE(log.Contains("Error: Failed to patch multilinear analogue configuration for analogue board:abc"));
    EXPECT_TRUE(log.Contains("Patched multilinear analogue configurations"));

    const std::map<std::string, std::string> converted = {{"multilinear", pairs}};
    const std::map<std::string, std::string> untouched = {{"valuepoints", values}, {"voltagepoints", volts}};
    Sections stored = Stored();
    EXPECT_EQ(stored.at("analogue board:0ch4"), converted);
    EXPECT_EQ(stored.at("analogue board:0ch5"), untouched);
    EXPECT_EQ(stored.at("analogue board:2ch5").at("multilinear"), "1,0;2,50");
    EXPECT_FALSE(stored.count("analogue board:2ch1")) << "one point: both lists go, no pairs";
    EXPECT_EQ(stored.at("analogue board:2ch2").at("valuepoints"), values) << "one list alone stays";
    EXPECT_EQ(stored.at("analogue board:256ch5"), untouched);
    EXPECT_EQ(stored.at("main interface board:0ch4"), converted);
    EXPECT_EQ(stored.at("kvr2 board:1ch1"), converted);
    EXPECT_EQ(stored.at("kvr2 board:1ch2"), untouched);
    EXPECT_EQ(stored.at("speed board:0ch1"), untouched);
    EXPECT_EQ(stored.at("settings").at("multilinearanaloguepatched"), "true");
    EXPECT_EQ(Section("Analogue Board:0Ch4"), converted);
}

TEST_F(MigrationTest, CalibrationReplacementsReachTheTableWithTheRemovalOfTheOldKeys)
{
    Seed({{"Settings", "WindInputs", "1"},
          {"WindSource0", "MastMotionEnabled", "true"},
          {"Boards", "Analogue Board:0", "x"},
          {"Analogue Board:0Ch1", "ValuePoints", "0,100"},
          {"Analogue Board:0Ch1", "VoltagePoints", "0.5,4.5"},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});
    DatabaseAccessImplementation database(m_config);
    ASSERT_TRUE(database.ReadConfigurationData());
    database.ApplyDatabasePatches();

    // Before any drain of the queue (a power cut now): the old keys are gone from the
    // table only because the new ones are there.
    Sections stored = Stored();
    EXPECT_EQ(stored.at("windsource0"),
              (std::map<std::string, std::string>{{"mastmotionawaenabled", "1"}, {"mastmotionawsenabled", "1"}}));
    EXPECT_EQ(stored.at("analogue board:0ch1"), (std::map<std::string, std::string>{{"multilinear", "0.5,0;4.5,100"}}));

    // A table that refuses the new rows keeps the old ones, and the migration is not
    // marked done.
    Seed({{"WindSource0", "MastMotionEnabled", "true"},
          {"Analogue Board:0Ch1", "ValuePoints", "0,100"},
          {"Analogue Board:0Ch1", "VoltagePoints", "0.5,4.5"}});
    m_config.DeleteKey("Settings", "MultiLinearAnaloguePatched");
    ASSERT_TRUE(database.ProcessQueue());
    RawDatabase raw(Path());
    ASSERT_TRUE(raw.Exec("DELETE FROM tblConfig WHERE key IN ('multilinear', 'MastMotionAWAEnabled', "
                         "'MastMotionAWSEnabled', 'MultiLinearAnaloguePatched');"));
    ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.key IN ('MultiLinear', "
                         "'MastMotionAWAEnabled') BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // A row the read found is written over by an update, which the table refuses too.
    ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON tblConfig WHEN NEW.key IN ('MultiLinear', "
                         "'MastMotionAWAEnabled') BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    ASSERT_TRUE(database.ReadConfigurationData());
    database.ApplyDatabasePatches();
    stored = Stored();
    EXPECT_EQ(stored.at("windsource0").at("mastmotionenabled"), "true");
    EXPECT_EQ(stored.at("analogue board:0ch1").at("valuepoints"), "0,100");
    EXPECT_EQ(stored.at("analogue board:0ch1").at("voltagepoints"), "0.5,4.5");
    EXPECT_FALSE(Has(stored, "settings", "multilinearanaloguepatched"));
}

TEST_F(MigrationTest, HeelOffsetsAndGarminChannelsChangeTheTableOnly)
{
    Seed({{"Heel", "Enabled", "false"},
          {"Heel", "Heel Calibration", "2.5"},
          {"GarminUserData", "userdata3", "a,b,c,d"},
          {"GarminUserData", "userdata4", "a,b,c"},
          {"GarminUserData", "userdata", "a,b,c,d"},
          {"GarminUserData", "userdataX", "a,b,c,d"},
          {"FastnetOutput", "DepthSourcePrimary", "Primary,1,true"}});
    EventLogWatch log;
    Migrate();
    EXPECT_TRUE(log.Contains("Unexpected Garmin configuration for userdata4 - Failed to patch"));
    EXPECT_EQ(m_config.GetStringValue("Heel", "Heel Calibration"), "2.5");
    EXPECT_EQ(m_config.GetStringValue("GarminUserData", "userdata3"), "a,b,c,d");

    Sections stored = Stored();
    EXPECT_EQ(stored.at("heel").at("heel calibration"), "0.000000");
    EXPECT_EQ(stored.at("heel").at("trim calibration"), "0.000000");
    EXPECT_EQ(stored.at("heel").at("offsetpatchapplied"), "true");
    EXPECT_EQ(stored.at("garminuserdata").at("userdata3"), "a,b,c,d,0x0f00");
    EXPECT_EQ(stored.at("garminuserdata").at("userdata4"), "a,b,c");
    EXPECT_EQ(stored.at("garminuserdata").at("userdata"), "a,b,c,d");
    EXPECT_EQ(stored.at("garminuserdata").at("userdatax"), "a,b,c,d");
    EXPECT_EQ(stored.at("garmin").at("customchannelpatchapplied"), "true");
}

TEST_F(MigrationTest, SecondStartChangesNothing)
{
    Seed({{"FastnetOutput", "depthsource1", "Primary,2,true"},
          {"DepthSource1", "Name", "Keel"},
          {"DepthSource0", "Name", "Bow"},
          {"Display", "KVR Mast", "x,1234"},
          {"Loadcell", "KVR Mast", "1,2,3"},
          {"FastnetOutput", "dcell", "41,true"},
          {"Wind Correction Table:1", "r", "a;b;c;d;e;f;g"},
          {"CanBusReceive", "depth", "1111"},
          {"DepthSource2", "Source", "canbus"},
          {"Settings", "WindInputs", "1"},
          {"WindSource0", "MastMotionEnabled", "1"},
          {"OZPExport", "user1", "0x1612,L"},
          {"Boards", "KVR2 Board:0", "x"},
          {"KVR2 Board:0Ch1", "ValuePoints", "1,2"},
          {"KVR2 Board:0Ch1", "VoltagePoints", "3,4"},
          {"Heel", "Enabled", "false"},
          {"GarminUserData", "userdata1", "a,b,c,d"}});
    Migrate();
    Sections first = Stored();

    // The next start loads the migrated table into a fresh store.
    ConfigManagerImplementation next;
    next.InsertValue("Connections", "UseDb", "true");
    next.InsertValue("Database", "DatabasePath", m_fileName);
    {
        DatabaseAccessImplementation database(next);
        ASSERT_TRUE(database.ReadConfigurationData());
        database.ApplyDatabasePatches();
    }
    EXPECT_EQ(Stored(), first);
}
