/*
 * Pins the texts and numbers that tie senders, instances, loadcell stations and reload hints
 * together. One table of named senders drives three checks: id to name, exact name back to id, and
 * the looser guess from a source name. Further tests cover the 16-bit sender pair, both turned
 * into text and built from an analogue channel name, and the table from reload hint to config id.
 * The tests share one piece of state, the FieldLookup singleton, which is destroyed around each of
 * them.
 */
#include "config/ConfigNames.h"
#include "model/FieldLookup.h"
#include "model/ReloadMap.h"
#include "core/SenderIds.h"
#include "core/EventLogger.h"
#include "model/BAndGLoadcellStation.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace
{
// Destroying the singleton on both sides of a test keeps lookup state from passing between tests,
// in whatever order they run. A pointer from GetInstance must therefore not be kept beyond the
// test that fetched it.
class SenderTest : public ::testing::Test
{
protected:
    void SetUp() override { FieldLookup::DestroyInstance(); }
    void TearDown() override { FieldLookup::DestroyInstance(); }
};

// The last column differs from the id in one row: "Heading Source" is sender 3 by exact name, but
// 20 when guessed, because the guess stops at "source".
struct SenderRow
{
    int id;
    const char* name;
    int fromSourceName; // what Sender::GetSenderIdFromString makes of the name
};

// Every named sender.
const SenderRow cSenders[] = {
    {0, "No Id", 0},
    {1, "Speed Board", 1},
    {2, "Speed Depth Board", 2},
    {3, "Heading Source", 20},
    {5, "Wind Board", 5},
    {6, "OZP2 ANA", 6},
    {7, "OZP2 8461", 7},
    {8, "OZP2 MFD", 8},
    {9, "TimeStamp", 9},
    {10, "Analogue Board", 10},
    {11, "Fastnet", 11},
    {12, "NMEA0183", 12},
    {13, "CanBus", 13},
    {14, "Main Interface Board", 14},
    {15, "OZ Processor", 15},
    {16, "Damping", 16},
    {17, "KVR2 Board", 17},
    {18, "Expedition", 18},
    {21, "Zarn", 21},
    {22, "VXR", 22},
    {31, "OZPilot", 31},
    {33, "DCell", 33},
    {35, "Loadcell", 35},
    {36, "KVR3", 36},
    {37, "NMEA Interface", 37},
    {153, "Dummy Id", 153},
};

// The cast lets tests pass numbers that have no name, such as 4 or 154, and ties the expectations
// to numeric values rather than to enumerators.
eSenderId Id(int value)
{
    return static_cast<eSenderId>(value);
}

eConfigId ConfigId(int value)
{
    return static_cast<eConfigId>(value);
}

TEST_F(SenderTest, EveryNamedSenderReadsItsNameAndTheOthersNotFound)
{
    // This count and the one after the loop work together. With 26 distinct ids in the table, each
    // matching its name, and 26 named ids found from 0 to 255, no id outside the table can have a
    // name. A new sender needs its row and both counts changed.
    EXPECT_EQ(std::size(cSenders), 26u);
    FieldLookup* lookup = FieldLookup::GetInstance();
    int named = 0;
    for (int id = 0; id <= 255; ++id)
    {
        std::string name = FieldLookup::GetStringForSenderId(Id(id));
        EXPECT_EQ(lookup->getStringForSenderId(Id(id)), name);
        if (name != "Not Found")
            ++named;
    }
    EXPECT_EQ(named, 26);
    for (const SenderRow& row : cSenders)
        EXPECT_EQ(FieldLookup::GetStringForSenderId(Id(row.id)), row.name);
    // These are gaps beside or between named ids. 20 is among them although guessing from a source
    // name can return it, so that result has no name to show.
    for (int id : {4, 19, 20, 32, 151, 152, 154})
        EXPECT_EQ(FieldLookup::GetStringForSenderId(Id(id)), "Not Found") << id;
}

TEST_F(SenderTest, TableNamesMapBackToTheirSenderIgnoringCase)
{
    FieldLookup* lookup = FieldLookup::GetInstance();
    for (const SenderRow& row : cSenders)
    {
        EXPECT_EQ(lookup->getSenderidForString(row.name), Id(row.id)) << row.name;
        EXPECT_EQ(lookup->getSenderidForString(string_toupper(std::string(row.name))), Id(row.id)) << row.name;
    }
    // The match is on the whole name, with no prefix match and no trimming. eSenderNone is 0,
    // which is also the id of "No Id", so the result alone can't tell a failed lookup from that
    // name.
    EXPECT_EQ(lookup->getSenderidForString("Speed"), eSenderNone);
    EXPECT_EQ(lookup->getSenderidForString("Speed Board "), eSenderNone);
    EXPECT_EQ(lookup->getSenderidForString(""), eSenderNone);
    // Looking up a nameless sender does not give it a name.
    FieldLookup::GetStringForSenderId(eSenderConfig);
    EXPECT_EQ(lookup->getSenderidForString("Not Found"), eSenderNone);
}

// The order of the keys decides when a name contains several: "Wind Source 2" is a source and not
// the wind board, and "Loadcell Speed" is the loadcell. Reordering the keys changes these results.
TEST_F(SenderTest, SourceNamesBecomeSendersByTheFirstKeyTheyContain)
{
    for (const SenderRow& row : cSenders)
        EXPECT_EQ(Sender::GetSenderIdFromString(row.name), Id(row.fromSourceName)) << row.name;

    const struct
    {
        const char* name;
        eSenderId sender;
    } cases[] = {
        {"Heading Source", eSenderSource},         // "source" before anything else
        {"Speed Depth Board", eSenderSpeedDepthBoard},
        {"NMEA Interface", eSenderNMEAInterface},
        {"Main Interface Board", eSenderMainInterfaceBoard},
        {"FASTNET", eSenderFastnet},
        {"Nmea2000", eSenderCanBus},
        {"N2K", eSenderCanBus},
        {"xdozab", eSenderOZP2ANA},                // "oza" where no earlier key matches
        {"OZD Display", eSenderOZDisplay},
        {"Firmware Loader", eSenderLoader},
        {"Wind Source 2", eSenderSource},
        {"True Wind", eSenderWindBoard},
        {"Loadcell Speed", eSenderLoadcell},
        {"No Id", eSenderNone},
        {"", eSenderNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sender::GetSenderIdFromString(c.name), c.sender) << c.name;
}

TEST_F(SenderTest, InstanceTextsFollowTheSender)
{
    const struct
    {
        // The sender id is the high byte and the instance the low byte. 0x0C45 is sender 12 with
        // instance 0x45; its low two bits give port 1 and the next four give interface 1. 0x0CC0
        // reads 0 for both, so the top two bits don't show. For sender 10 the remote numbers start
        // after 10: 0x0A0C is instance 12, "Remote 2".
        uint16_t pair;
        const char* text;
    } cases[] = {
        {0x0601, "Unit 1"},
        {0x0700, "Unit 0"},
        {0x08FF, "Unit 255"},
        {0x0B05, "Node 5"},
        {0x0C00, "Internal"},
        {0x0C01, "OZP Port 1"},
        {0x0C03, "OZP Port 3"},
        {0x0C04, "Speed Board:Internal"},
        {0x0C06, "Speed Board:2"},
        {0x0C08, "Speed Depth Board:Internal"},
        {0x0C0A, "Speed Depth Board:2"},
        {0x0C0B, "Speed Depth Board:3"},
        {0x0C0C, "Internal"},
        {0x0C14, "Net"},
        {0x0C45, "NMEA Interface:1:Port 1"},
        {0x0C7F, "NMEA Interface:15:Port 3"},
        {0x0CC0, "NMEA Interface:0:Port 0"},
        {0x0D2A, "Address 42"},
        {0x2300, "Forestay"},
        {0x231F, "V1 Starboard"},
        {0x2331, "Mast Base 2"},
        {0x2332, ""},
        {0x234A, "Code Zero Tack"},
        {0x234B, "Undefined"},
        {0x23FF, "Undefined"},
        {0x0A00, "Internal"},
        {0x0A03, "External 3"},
        {0x0A09, "External 9"},
        {0x0A0C, "Remote 2"},
        {0x0A13, "Remote 9"},
        {0x0A14, "Net"},
        {0x0A15, "Internal"},
        {0x0F00, "Internal"},
        {0x9700, "Internal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldLookup::GetInstanceStringForSenderPair(c.pair), c.text) << std::hex << c.pair;
}

TEST_F(SenderTest, StationTextsCoverTheirRangeAndNothingElse)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(BAndGEnumTypeToStr(BandG::eStationForestay), "Forestay");
    EXPECT_STREQ(BAndGEnumTypeToStr(BandG::eStationSpinHalyardStbd), "Spin Halyard Stbd");
    EXPECT_STREQ(BAndGEnumTypeToStr(BandG::eStationMastBase2), "Mast Base 2");
    // A gap inside the station range gives an empty text, while values past either end give
    // "Undefined".
    EXPECT_STREQ(BAndGEnumTypeToStr(static_cast<BandG::BAndGLoadcellStation>(55)), "");
    EXPECT_STREQ(BAndGEnumTypeToStr(BandG::eStationMainsailHead), "Mainsail Head");
    EXPECT_STREQ(BAndGEnumTypeToStr(BandG::eStationCodeZeroTack), "Code Zero Tack");
    EXPECT_STREQ(BAndGEnumTypeToStr(static_cast<BandG::BAndGLoadcellStation>(75)), "Undefined");
    EXPECT_STREQ(BAndGEnumTypeToStr(static_cast<BandG::BAndGLoadcellStation>(-1)), "Undefined");
}

// The text must have exactly three parts, split at colons: board, instance and channel. "Analogue
// Board" is sender 10, so instance 2 gives 0x0A02. "No Id" is refused like an unknown board.
TEST_F(SenderTest, AnalogueChannelNamesGiveSenderPairAndChannel)
{
    const struct
    {
        // The result reports on the pair, not on the channel: "Chan" or an empty last part still
        // returns true and leaves the channel alone. A caller has to preset the channel to notice
        // that.
        const char* text;
        bool ok;
        uint16_t pair;
        int channel;
    } cases[] = {
        {"Analogue Board:2:Ch5", true, 0x0A02, 5},
        {"analogue board:2:ch5", true, 0x0A02, 5},
        {"Main Interface Board:0:Ch3", true, 0x0E00, 3},
        {"Analogue Board:1:Ch12", true, 0x0A01, 2},
        {"Analogue Board: 3 :Ch1", true, 0x0A03, 1}, // blanks around the instance
        {"Analogue Board:08:Ch1", true, 0x0A08, 1},  // decimal, not octal
        {"Analogue Board:1:Chan", true, 0x0A01, -1},  // channel left as it was
        {"Analogue Board:1:", true, 0x0A01, -1},
        {"Analogue Board:2", false, 0xFFFF, -1},
        {"Analogue Board:2:Ch5:x", false, 0xFFFF, -1},
        {"Mast Board:2:Ch5", false, 0xFFFF, -1},
        {"No Id:2:Ch5", false, 0xFFFF, -1},
    };
    for (const auto& c : cases)
    {
        // Both outputs are reset for each row, so a refused text must show these same values
        // afterwards.
        uint16_t pair = 0xFFFF;
        int channel = -1;
        EXPECT_EQ(FieldLookup::ConvertAnalogueBoardToSenderPair(c.text, pair, channel), c.ok) << c.text;
        EXPECT_EQ(pair, c.pair) << c.text;
        EXPECT_EQ(channel, c.channel) << c.text;
    }
}

TEST_F(SenderTest, BadAnalogueInstanceIsLoggedAndRefused)
{
    // The watch is made before the conversions so that it is in place when they log.
    const EventLogWatch log;
    // The instance is one whole decimal number from 0 to 255, never its leading digits, its
    // low 8 bits or another base.
    for (const char* text : {"Analogue Board:two:Ch5", "Analogue Board:99999999999:Ch5", "Analogue Board:258:Ch1",
                             "Analogue Board:2x:Ch5", "Analogue Board:0x2:Ch5", "Analogue Board:+3:Ch1",
                             "Analogue Board:-1:Ch1", "Analogue Board::Ch1"})
    {
        // Neither preset can come from the texts: 258 cut to 8 bits would give 0x0A02, and the
        // channels written there are 1 and 5. Any partial write therefore shows.
        uint16_t pair = 0x1234;
        int channel = 7;
        EXPECT_FALSE(FieldLookup::ConvertAnalogueBoardToSenderPair(text, pair, channel)) << text;
        EXPECT_EQ(pair, 0x1234);
        EXPECT_EQ(channel, 7);
    }
    // One message stands for the eight refusals; it quotes the instance as written, "2x", not a
    // number read from it.
    EXPECT_TRUE(log.Contains("Error: Exception caught converting analogue board string instance \"2x\" is not a whole "
                             "decimal number from 0 to 255"))
        << log.NewText();
}

// Hints are unique but ids are not: "CanBus" and "CanBusFilter" share 5, "Heel" and
// "accelerometer" share 25. An id can't be turned back into one hint.
TEST_F(SenderTest, ReloadMapHasEveryHintWithItsId)
{
    const struct
    {
        const char* hint;
        eConfigId id;
    } rows[] = {
        {"Heading", ConfigId(2)},       {"CanBusAddress", ConfigId(1)}, {"CanBus", ConfigId(5)},
        {"Alarms", ConfigId(3)},        {"AnchorWatch", ConfigId(4)},   {"MFDMenus", ConfigId(13)},
        {"Fastnet", ConfigId(6)},       {"NmeaFilter", ConfigId(7)},    {"CanBusFilter", ConfigId(5)},
        {"Environment", ConfigId(14)},  {"WindData", ConfigId(15)},     {"Constants", ConfigId(16)},
        {"WindCorrections", ConfigId(17)}, {"SpeedLog", ConfigId(18)},  {"PolarData", ConfigId(19)},
        {"Damping", ConfigId(20)},      {"GPS", ConfigId(21)},          {"Depth", ConfigId(22)},
        {"Analogue", ConfigId(23)},     {"Heel", ConfigId(25)},         {"accelerometer", ConfigId(25)},
        {"MOB", ConfigId(26)},          {"Expedition", ConfigId(27)},   {"Networking", ConfigId(29)},
        {"Settings", ConfigId(28)},     {"AltChannels", ConfigId(24)},  {"ChannelDefs", ConfigId(10)},
        {"MenuDefs", ConfigId(8)},      {"PageDefs", ConfigId(9)},      {"Loadcell", ConfigId(31)},
        {"Garmin", ConfigId(32)},       {"CompassCorrection", ConfigId(34)}, {"Rudder", ConfigId(35)},
        {"TimeSource", ConfigId(36)},   {"MastMotion", ConfigId(37)},
    };
    // The sizes are asserted, not just expected, because the loop runs to the size of reloadMap
    // and indexes rows with it; a longer map would read past the end of rows.
    ASSERT_EQ(std::size(rows), 35u);
    ASSERT_EQ(reloadMap.size(), 35u);
    for (size_t i = 0; i < reloadMap.size(); ++i)
    {
        // Comparing by index fixes the order of the map as well as its content.
        EXPECT_EQ(reloadMap[i].hint, rows[i].hint) << "row " << i;
        EXPECT_EQ(reloadMap[i].id, rows[i].id) << "row " << i;
        // The lookup must take the whole hint: "CanBusAddress" gives 1, not the 5 of the "CanBus"
        // it begins with.
        EXPECT_EQ(FieldLookup::GetConfigIdFromString(rows[i].hint), rows[i].id) << rows[i].hint;
    }
}

TEST_F(SenderTest, ReloadHintsCompareCaseBlindReloadAllIsEverythingAndUnknownHintsGiveNone)
{
    EXPECT_EQ(FieldLookup::GetConfigIdFromString("windcorrections"), eConfigWindCorrections);
    EXPECT_EQ(FieldLookup::GetConfigIdFromString("WINDCORRECTIONS"), eConfigWindCorrections);
    EXPECT_EQ(FieldLookup::GetConfigIdFromString("Accelerometer"), eConfigHeel);
    // The hint for everything gives the notice every component takes.
    EXPECT_EQ(FieldLookup::GetConfigIdFromString("ReloadAll"), eConfigReloadAll);
    // 38 belongs to no row of the map, which has no "ReloadAll" entry, so this hint is resolved
    // apart from the table.
    EXPECT_EQ(FieldLookup::GetConfigIdFromString("reloadall"), ConfigId(38));
    // The two keys are reload hints without a config id, so they end as eConfigNone like unknown
    // text. A trailing blank or a shortened hint fails too. The list needs a single element type,
    // hence the explicit std::string around the literals.
    for (const std::string& hint : {Key::cDBReloadIPAddress, Key::cDBReloadSlotDefs,
                                    std::string(), std::string("Heading "), std::string("Head")})
        EXPECT_EQ(FieldLookup::GetConfigIdFromString(hint), eConfigNone) << hint;
}
} // namespace
