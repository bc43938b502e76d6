/*
 * Checks that two separately kept settings agree: the map from loadcell station to default Fastnet
 * channel, and the comma-separated text that lists channels with their labels. The test compares
 * the map as a whole, splits the text into a second map and looks up each default channel in it.
 */
#include "model/BAndGLoadcellStation.h"

#include "config/ConfigDefinitions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
TEST(BAndGLoadcellStationTest, DefaultFastnetChannels)
{
    // Each default Fastnet channel is one of the default loadcell channel list, with the
    // label given there.
    const std::map<int, std::string> labels = {{64, "Forestay Tension"}, {42, "Backstay Tension"},
                                               {62, "Mainsheet"},        {43, "Port Runner"},
                                               {44, "Starboard Runner"}, {45, "Port V1"},
                                               {61, "Starboard V1"}};
    const auto& defaults = BandG::BAndGLoadcellStationsDefaultChannels;
    EXPECT_EQ(defaults, (std::map<BandG::BAndGLoadcellStation, int>{{BandG::eStationForestay, 64},
                                                                    {BandG::eStationBackstay, 42},
                                                                    {BandG::eStationMainsheet, 62},
                                                                    {BandG::eStationRunnerPort, 43},
                                                                    {BandG::eStationRunnerStarboard, 44},
                                                                    {BandG::eStationV1Port, 45},
                                                                    {BandG::eStationV1Starboard, 61}}));
    std::vector<std::string> items;
    std::string item;
    // An item is stored only when a comma is met, so the added comma brings in the last label as
    // well.
    for (char c : cFastNetLoadcellChannels + ",")
    {
        if (c == ',')
        {
            items.push_back(item);
            item.clear();
        }
        else
            item += c;
    }
    // 32 items are 16 pairs of number and label. The loop below reads items[i + 1] and relies on
    // this even count.
    ASSERT_EQ(items.size(), 32u);
    std::map<int, std::string> listed;
    for (size_t i = 0; i < items.size(); i += 2)
        listed[std::stoi(items[i])] = items[i + 1];
    // A channel listed twice would overwrite its first label and leave fewer than 16 entries.
    EXPECT_EQ(listed.size(), 16u);
    for (const auto& entry : defaults)
        EXPECT_EQ(listed.at(entry.second), labels.at(entry.second));
    EXPECT_EQ(listed.at(63), "Inner Stay");
    EXPECT_EQ(listed.at(10), "Loadcell 8");
}
} // namespace
