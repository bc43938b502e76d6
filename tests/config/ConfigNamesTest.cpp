/*
 * Pins the text of the configuration names, so that a changed, lost or added string shows up as a
 * test failure. One test reads the headers as plain text from the source tree and counts
 * declarations per namespace, while the others compare the compiled constants with literal
 * expected strings. The two approaches complement each other: the counts notice additions and
 * removals, the samples notice altered wording. All checks are non-fatal EXPECT macros, so one run
 * can report several mismatches. The counting test needs the source directory to be present when
 * it runs, not just at build time.
 */
#include "config/BackwardCompatibilityUtils.h"
#include "config/ConfigDefinitions.h"
#include "config/ConfigNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
// Constants per namespace, as declared in a header of src/config.
std::map<std::string, int> CountConstants(const std::string& header)
{
    // OZP_SOURCE_DIR must expand to a string literal, since it is passed straight to the path
    // constructor.
    std::filesystem::path path = std::filesystem::path(OZP_SOURCE_DIR) / "src/config" / header;
    std::ifstream in(path);
    // A failed open does not stop the function: the loop reads nothing, the map stays empty, and
    // the caller's counts then fail as 0 as well.
    EXPECT_TRUE(in.is_open()) << path;
    std::map<std::string, int> counts;
    std::string current = "(global)";
    // The patterns depend on the headers' layout. The namespace line must end right after the
    // name, with the brace on the next line, and a constant must start in column one with its
    // opening quote on the same line. An indented declaration, or one whose value wraps to the
    // next line, is not counted.
    std::regex open("^namespace (\\w+)$");
    std::regex close("^\\} // namespace");
    std::regex constant("^inline const std::string c\\w+ = \"");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
    {
        // The match refers into line, so the name is copied to current before the next read
        // overwrites it. Namespaces are tracked flat, without a stack: any closing line returns to
        // "(global)", even if it ends a nested one.
        if (std::regex_search(line, m, open))
            current = m[1];
        else if (std::regex_search(line, close))
            current = "(global)";
        else if (std::regex_search(line, constant))
            ++counts[current];
    }
    return counts;
}

// Adding or removing a constant in these namespaces means changing the matching number here.
TEST(ConfigNamesTest, EveryConstantIsDeclared)
{
    auto names = CountConstants("ConfigNames.h");
    EXPECT_EQ(names["Section"], 73);
    EXPECT_EQ(names["Key"], 301);
    EXPECT_EQ(names["Source"], 5);
    // Looking up a missing name with [] inserts it with 0, so after the three lookups above the
    // size is at least 3. A larger size means that constants were found in a fourth namespace or
    // outside any, under "(global)".
    EXPECT_EQ(names.size(), 3u);
    auto shared = CountConstants("ConfigDefinitions.h");
    EXPECT_EQ(shared["ChangeOver"], 4);
    EXPECT_EQ(shared["Multicast"], 1);
}

// Values are used byte for byte: blanks, colons, slashes and semicolons belong to them.
TEST(ConfigNamesTest, SectionSamples)
{
    // The pairs hold references to the constants, and comparing a std::string with a const char*
    // compares the text, not addresses. Near twins are listed on purpose as separate entries:
    // "Wind Correction Table" and "WindCorrectionTable" differ only in their blanks.
    const std::pair<const std::string&, const char*> samples[] = {
        {Section::cGPSPosition, "GPS Position"},         {Section::cGPSSource, "GPS"},
        {Section::cDatabaseSection, "Database"},         {Section::cConnections, "Connections"},
        {Section::cWebSocket, "WebSocket"},              {Section::cWindSection, "Wind Calibration"},
        {Section::cWindCorrectnTable, "Wind Correction Table"}, {Section::cWindCorrTable, "WindCorrectionTable"},
        {Section::cSpeedCompEst, "SpeedComputationEstimator"}, {Section::cBoardUpdate, "Board Update"},
        {Section::cMOBHistory, "MOB History"},           {Section::cOZPExport, "OZPExport"},
        {Section::cCanBusReceive, "CanBusReceive"},      {Section::cImportedPolarData, "ImportedPolarData"},
        {Section::c8461SlotDef, "8461SlotDef"},          {Section::cVXRUpdate, "VXR Update"},
        {Section::cGarmin, "GarminUserData"},            {Section::cN2kLoadcells, "N2kLoadcells"},
    };
    for (const auto& s : samples)
        EXPECT_EQ(s.first, s.second);
}

TEST(ConfigNamesTest, KeySamples)
{
    // Different constants may share one text, as cName and cWindMHUName do with "Name", so
    // uniqueness is not a rule here. Case matters too: cTrue is "true" but cCompassTrue is "True".
    const std::pair<const std::string&, const char*> samples[] = {
        {Key::cDataBaseName, "Database Name"},
        {Key::cUseDb, "UseDb"},
        {Key::cWebSocketAddress, "Address"},
        {Key::cDatabasePath, "DatabasePath"},
        {Key::cHeadingOffset, "Offset"},
        {Key::cName, "Name"},
        {Key::cWindMHUName, "Name"},
        {Key::cChangeOverSourcesEnabled, "ChangeOverSource"},
        {Key::cOTWSStub, "OTWS"},
        {Key::cPrimaryDepth, "DepthSourcePrimary"},
        {Key::cChannels, "channels"},
        {Key::cSendNMEAAsync1, "SendNMEA_Serial1"},
        {Key::cExpChannelFormat, "formats"},
        {Key::cFormatLists, "NMEA0183;Expedition"},
        {Key::cOZPPort, "OZP Port"},
        {Key::cSpeedBoardInternal, "Speed Board:Internal"},
        {Key::cSpeedDptBrdExternal, "Speed Depth Board:External"},
        {Key::cPort, "Port"},
        {Key::cAltPort, "Port"},
        {Key::cCanUniqueId, "uniqueid"},
        {Key::cHeelOffset, "Heel Calibration"},
        {Key::cMOBTimestamps, "Timestamp"},
        {Key::cLoadcellChannels, "LoadCellChannels"},
        {Key::cTrue, "true"},
        {Key::cCompassTrue, "True"},
        {Key::cNetDevice, "NetInterface"},
        {Key::cMultiLinearAnaloguePatched, "MultiLinearAnaloguePatched"},
        {Key::cTCPUDP, "TCP/UDP"},
        {Key::cSeaTempOffset, "TempOffset"},
        {Key::cN2KStations, "Stations"},
    };
    for (const auto& s : samples)
        EXPECT_EQ(s.first, s.second);
}

// The reload hints are what the web front end sends: all of them, in header order.
TEST(ConfigNamesTest, ReloadHints)
{
    const std::vector<std::string> hints = {
        Key::cDBReloadSpeedLog,    Key::cDBReloadWindData,     Key::cDBReloadWindCorr,     Key::cDBReloadGPS,
        Key::cDBReloadHeading,     Key::cDBReloadDepth,        Key::cDBReloadSettings,     Key::cDBReloadIPAddress,
        Key::cDBReloadAccelerometer, Key::cDBReloadAnalog,     Key::cDBReloadConstants,    Key::cDBReloadDamping,
        Key::cDBReloadHeel,        Key::cDBReloadMOB,          Key::cDBReloadNMEA,         Key::cDBReloadNetworking,
        Key::cDBReloadFastnet,     Key::cDBReloadExpedition,   Key::cDBReloadAlarms,       Key::cDBReloadAnchor,
        Key::cDBReloadCanbus,      Key::cDBReloadCanbusAddr,   Key::cDBReloadCanbusFilter, Key::cDBReloadPolarData,
        Key::cDBReloadMenuDefs,    Key::cDBReloadChannelDefs,  Key::cDBReloadAltChs,       Key::cDBReloadAll,
        Key::cDBReloadTimeSource,  Key::cDBReloadEnvironment,  Key::cDBReloadPageDefs,     Key::cDBReloadSlotDefs,
        Key::cDBReloadMFDMenus,    Key::cDBReloadLoadcell,     Key::cDBReloadGarmin,       Key::cDBReloadCompassCorr,
        Key::cDBReloadRudder,      Key::cDBReloadMastMotion,
    };
    // Entries pair up with hints by position, although the rows there hold four items and here
    // six. The tenth hint, cDBReloadAnalog, for instance, meets the tenth text, "Analogue". A new
    // hint has to go into both lists at the same place, because vector equality checks length and
    // order.
    const std::vector<std::string> texts = {
        "SpeedLog",    "WindData",    "WindCorrections", "GPS",          "Heading",   "Depth",
        "Settings",    "IPAddress",   "accelerometer",   "Analogue",     "Constants", "Damping",
        "Heel",        "MOB",         "NmeaFilter",      "Networking",   "Fastnet",   "Expedition",
        "Alarms",      "AnchorWatch", "CanBus",          "CanBusAddress", "CanBusFilter", "PolarData",
        "MenuDefs",    "ChannelDefs", "AltChannels",     "ReloadAll",    "TimeSource", "Environment",
        "PageDefs",    "SlotDefs",    "MFDMenus",        "Loadcell",     "Garmin",    "CompassCorrection",
        "Rudder",      "MastMotion",
    };
    EXPECT_EQ(hints, texts);
}

TEST(ConfigNamesTest, SourceStemsChangeOverAndSharedValues)
{
    EXPECT_EQ(Source::cDepthSource, "DepthSource");
    EXPECT_EQ(Source::cGPSSource, "GPSSource");
    EXPECT_EQ(Source::cHeadingSource, "HeadingSource");
    EXPECT_EQ(Source::cSpeedSource, "SpeedSource");
    EXPECT_EQ(Source::cWindSource, "WindSource");
    // A numbered source name is the stem with the index appended and no separator, here
    // "DepthSource" plus "1".
    EXPECT_EQ(Source::cDepthSource + std::to_string(1), "DepthSource1");
    EXPECT_EQ(Key::cNetworkConnection + ":" + "Nav", "NetworkConnection:Nav");

    EXPECT_EQ(ChangeOver::cHeel, "Heel");
    EXPECT_EQ(ChangeOver::cTWA, "TWA");
    EXPECT_EQ(ChangeOver::cAWA, "AWA");
    EXPECT_EQ(ChangeOver::cWind, "Wind");
    EXPECT_EQ(Multicast::cMulticastGroup, "225.0.0.37");
    // Copying the range into a vector makes the comparison cover the number and order of the unit
    // names as well as their text. The extra parentheses around the expected vector keep the
    // preprocessor from splitting its commas into macro arguments.
    EXPECT_EQ(std::vector<std::string>(UnitTypeStr.begin(), UnitTypeStr.end()),
              (std::vector<std::string>{"metres", "knots", "angle", "direction", "volts", "mb", "none"}));
}

TEST(ConfigNamesTest, CanReceiveSourceSections)
{
    const auto& map = BackwardCompatibilityUtils::canbusReceiveKeyToSourceSectionName;
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    // The keys are compared in iteration order against an ascending list, so this also requires
    // the container to iterate in sorted order.
    EXPECT_EQ(keys, (std::vector<std::string>{"depth", "environment", "heading", "navigation", "position", "sensor",
                                              "speed", "system time", "wind"}));
    // The map is reached through a const reference, which rules out []. With at(), a missing key
    // throws and ends the test instead of yielding an empty list.
    EXPECT_EQ(map.at("position"),
              (std::vector<std::string>{"GpsSource0", "GpsSource1", "GpsSource2", "GpsSource3"}));
    EXPECT_EQ(map.at("sensor"), (std::vector<std::string>{"Heel", "Trim", "Rudder"}));
    EXPECT_EQ(map.at("speed"), (std::vector<std::string>{"SpeedSource0", "SpeedSource1"}));
    EXPECT_EQ(map.at("system time"), (std::vector<std::string>{"time source"}));
}
} // namespace
