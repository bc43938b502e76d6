/*
 * Checks the table that maps loadcell stations to Expedition channels: its size, sample entries
 * and stations that must stay out of it.
 */
#include "distribution/ExChannel.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
TEST(ExChannelTest, LoadcellStationChannels)
{
    const auto& expedition = Expedition::LoadcellStationChannels;
    EXPECT_EQ(expedition.size(), 41u);
    const std::pair<int, int> samples[] = {{0, 22},   {1, 171},  {2, 67},   {3, 286},  {4, 319},  {13, 69},
                                           {16, 62},  {17, 61},  {22, 281}, {23, 291}, {31, 301}, {36, 326},
                                           {37, 332}, {45, 341}, {46, 342}};
    // at() throws for a station absent from the table, so a lost entry fails the test too.
    for (const auto& s : samples)
        EXPECT_EQ(expedition.at(static_cast<BandG::BAndGLoadcellStation>(s.first)), s.second) << s.first;
    for (int station : {7, 12, 20, 21, 24, 25, 47, 48, 49, 60, 74})
        EXPECT_EQ(expedition.count(static_cast<BandG::BAndGLoadcellStation>(station)), 0u) << station;
}
} // namespace
