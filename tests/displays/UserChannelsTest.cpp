/*
 * Checks the Fastnet channel registry, a static map of node, label, formats and enabled flag per
 * channel, and the UserChannels object that fills it. Building an object or sending it a reload
 * notice loads the built-in entries and then applies the configured outputs; each object also
 * keeps its own table of channel sources. Because the registry is static it outlives a test, so
 * the fixture empties it before and after each one. Later tests cover the Expedition import, the
 * display channel names, the hand-over of labels to the senders and the HTML page.
 */
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "displays/UserChannels.h"
#include "distribution/ExpeditionChannelInfoImplementation.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Clears on both sides of a test: before, so that nothing registered elsewhere is seen, and after,
// so that nothing is left for other tests in the same program.
class UserChannelsTest : public ::testing::Test
{
protected:
    UserChannelsTest() { Clear(); }
    ~UserChannelsTest() override { Clear(); }
    static void Clear()
    {
        // Direct access to the map needs the registry's mutex. The tests below that change a send
        // count do the same, each in a short block, so that the lock is released before a registry
        // function is called that may need it.
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }
    static size_t Entries()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        return UserChannels::m_channelInfo.size();
    }
};
} // namespace

// Without force a node takes a channel only if its number is lower than the owner's: 9 does not
// replace 7, but 3 does. With force even 20 replaces 3.
TEST_F(UserChannelsTest, LowestNodeOwnsAChannelUnlessForced)
{
    UserChannels::SetChannelNode(100, 7, false);
    EXPECT_EQ(UserChannels::GetChannelNode(100), 7);
    UserChannels::SetChannelNode(100, 9, false);
    EXPECT_EQ(UserChannels::GetChannelNode(100), 7);
    UserChannels::SetChannelNode(100, 3, false);
    EXPECT_EQ(UserChannels::GetChannelNode(100), 3);
    UserChannels::SetChannelNode(100, 20, true);
    EXPECT_EQ(UserChannels::GetChannelNode(100), 20);
}

TEST_F(UserChannelsTest, UnregisteredChannelsReadAsDefaultsAndAreNotCreated)
{
    struct Case
    {
        unsigned short channel;
        unsigned char node;
    };
    // An unregistered channel has a default node that depends on its number, for example 13 for
    // channel 20 and 9 for 245. GetChannelInfo does not use it and reports node 0, as the check on
    // channel 65 shows.
    for (const Case& c : {Case{20, 13}, Case{16, 13}, Case{27, 13}, Case{28, 5}, Case{245, 9}, Case{239, 9},
                          Case{249, 5}, Case{57, 5}, Case{300, 5}})
        EXPECT_EQ(UserChannels::GetChannelNode(c.channel), c.node) << c.channel;
    EXPECT_FALSE(UserChannels::GetChannelEnabled(65));
    EXPECT_EQ(UserChannels::GetChannelLabel(65), "");
    EXPECT_EQ(UserChannels::GetChannelFormat(65), 0x61);
    EXPECT_EQ(UserChannels::GetChannelFormat(65, 5), 0x61);
    const ChannelInfo info = UserChannels::GetChannelInfo(65);
    EXPECT_EQ(info.node, 0);
    EXPECT_EQ(info.labelSendCount, 3);
    EXPECT_FALSE(info.enabled);
    // The reads above must not add entries. A lookup with the map's operator[] would create one
    // for each channel asked for and make it look registered.
    EXPECT_EQ(Entries(), 0U);
}

TEST_F(UserChannelsTest, ChannelZeroIsNeverStored)
{
    // Channel 0 is refused by all four setters, even with force. Nothing is returned to tell the
    // caller, apart from the false of SetChannelEnabled, which a new channel gives too.
    EXPECT_FALSE(UserChannels::SetChannelEnabled(0));
    UserChannels::SetChannelLabel(0, 5, "X");
    UserChannels::SetChannelNode(0, 5, true);
    UserChannels::SetChannelFormat(0, 5, 0x31);
    EXPECT_EQ(Entries(), 0U);
}

TEST_F(UserChannelsTest, EnabledFlagReportsWhetherItWasSet)
{
    // The result is the flag's earlier value, so false means that this call switched the channel
    // on. Enabling registers the channel but gives it no owner: the node stays 0.
    EXPECT_FALSE(UserChannels::SetChannelEnabled(65));
    EXPECT_TRUE(UserChannels::GetChannelEnabled(65));
    EXPECT_TRUE(UserChannels::SetChannelEnabled(65));
    EXPECT_EQ(UserChannels::GetChannelInfo(65).node, 0);
}

TEST_F(UserChannelsTest, OnlyTheOwningNodeLabelsAndANewLabelArmsThreeSends)
{
    // A channel without an owner accepts a label from any node, and the sender does not become the
    // owner by labelling it.
    UserChannels::SetChannelLabel(300, 9, "NEW");
    ChannelInfo info = UserChannels::GetChannelInfo(300);
    EXPECT_EQ(info.node, 0);
    EXPECT_EQ(info.label, "NEW");
    EXPECT_EQ(info.labelSendCount, 3);
    EXPECT_FALSE(info.enabled);

    UserChannels::SetChannelNode(73, 5, true);
    // Node 9 is not the owner, so its label is ignored and the channel keeps its empty one.
    UserChannels::SetChannelLabel(73, 9, "HDG");
    EXPECT_EQ(UserChannels::GetChannelLabel(73), "") << "node 5 owns channel 73";
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        // Sets the count down by hand, so that the 3 seen afterwards must come from the new label
        // and not from the entry's starting value.
        UserChannels::m_channelInfo[73].labelSendCount = 0;
    }
    UserChannels::SetChannelLabel(73, 5, "HDG");
    EXPECT_EQ(UserChannels::GetChannelLabel(73), "HDG");
    EXPECT_EQ(UserChannels::GetChannelInfo(73).labelSendCount, 3);
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo[73].labelSendCount = 1;
    }
    // Sending the same label again must not raise the count. If it did, a source repeating its
    // label would keep it going out without end.
    UserChannels::SetChannelLabel(73, 5, "HDG");
    EXPECT_EQ(UserChannels::GetChannelInfo(73).labelSendCount, 1) << "the same label keeps its count";
}

// A channel stores one format for each node that set one. A read without a node uses the owner's
// format, and a node without a format reads as the default 0x61.
TEST_F(UserChannelsTest, FormatsAreKeptPerNode)
{
    UserChannels::SetChannelNode(28, 5, true);
    UserChannels::SetChannelFormat(28, 5, 0x51);
    UserChannels::SetChannelNode(30, 1, true);
    UserChannels::SetChannelFormat(30, 1, 0x51);
    // Storing a format creates the entry but no owner. Reading channel 40 without a node therefore
    // gives the default, while asking for node 7 gives the stored 0x31.
    UserChannels::SetChannelFormat(40, 7, 0x31); // registered, no node
    EXPECT_EQ(UserChannels::GetChannelFormat(28), 0x51);
    EXPECT_EQ(UserChannels::GetChannelFormat(28, 1), 0x61);
    EXPECT_EQ(UserChannels::GetChannelFormat(30, 1), 0x51);
    EXPECT_EQ(UserChannels::GetChannelFormat(40), 0x61);
    EXPECT_EQ(UserChannels::GetChannelFormat(40, 7), 0x31);
    UserChannels::SetChannelFormat(28, 5, 0x61);
    EXPECT_EQ(UserChannels::GetChannelFormat(28), 0x61) << "replaced";
}

TEST_F(UserChannelsTest, ResetGivesRunDownLabelsThreeSendsMore)
{
    UserChannels::SetChannelLabel(60, 5, "ROLL RATE");
    UserChannels::SetChannelLabel(61, 5, "STBD V1");
    UserChannels::SetChannelEnabled(62);
    {
        // Prepares one count that has run out and one that still has two sends left. Channel 62
        // keeps its starting 3.
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo[60].labelSendCount = 0;
        UserChannels::m_channelInfo[61].labelSendCount = 2;
    }
    UserChannels::ResetLabelSendCount();
    // Only a count of 0 is raised to 3. Channel 61 stays at 2, so a reset does not add sends to a
    // label that is still going out.
    EXPECT_EQ(UserChannels::GetChannelInfo(60).labelSendCount, 3);
    EXPECT_EQ(UserChannels::GetChannelInfo(61).labelSendCount, 2);
    EXPECT_EQ(UserChannels::GetChannelInfo(62).labelSendCount, 3);
    ConfigManagerImplementation config;
    UserChannels channels(config, nullptr, nullptr);
    channels.ResetLabelSendCount(); // also through an object, as its holders call it
}

TEST_F(UserChannelsTest, UserOutputTableIsHandedOutAsACopy)
{
    ConfigManagerImplementation config;
    UserChannels channels(config, nullptr, nullptr);
    // The source is a field and a 16-bit value with the sender in the high byte and the instance
    // in the low byte, so 0x1214 is sender 0x12, instance 0x14.
    channels.SetChannelSource(241, static_cast<eFieldId>(0x6800 + 3), 0x1214);
    auto sources = channels.GetChannelSources();
    ASSERT_EQ(sources.size(), 1U);
    EXPECT_EQ(sources[241].first, static_cast<eFieldId>(0x6803));
    EXPECT_EQ(sources[241].second, 0x1214);
    // Emptying the returned map must leave the object's own table untouched. Callers can therefore
    // walk their copy while a reload changes the original.
    sources.clear();
    EXPECT_EQ(channels.GetChannelSources().size(), 1U);
}

namespace
{
// A configuration with the [FastnetOutput] entries given (key, value).
using OutputEntries = std::vector<std::pair<std::string, std::string>>;

// Must run before the UserChannels object is built, or be followed by a reload notice, since the
// entries are only read during a load.
void Fill(ConfigManagerImplementation& config, const OutputEntries& entries)
{
    for (const auto& entry : entries)
        config.InsertValue(Section::cFastnetOutput, entry.first, entry.second);
}

// Each channel's (node, label, count, enabled, format of its node) as one comparable text.
std::string Describe(unsigned short channel)
{
    const ChannelInfo info = UserChannels::GetChannelInfo(channel);
    // The size passed to snprintf cuts a very long label short and does not overflow. Reading an
    // unregistered channel is fine here too: it gives node 0, an empty label and format 0x61, and
    // adds no entry.
    char text[160];
    std::snprintf(text, sizeof(text), "node %u label '%s' count %d %s format 0x%02X", info.node, info.label.c_str(),
                  info.labelSendCount, info.enabled ? "on" : "off", UserChannels::GetChannelFormat(channel));
    return text;
}
} // namespace

// Compares the default labels and the built-in entries with fixed totals and samples. The totals
// catch a lost or doubled row, the samples catch a shifted one.
TEST_F(UserChannelsTest, TablesAreTranscribedWhole)
{
    int labelled = 0;
    for (unsigned short channel = 1; channel <= 256; ++channel)
        labelled += UserChannels::GetDefaultLabel(channel).empty() ? 0 : 1;
    EXPECT_EQ(labelled, 136);
    // The samples include gaps in the table and both sides of its range: 0 and 257 must give an
    // empty label and not read outside it.
    const std::vector<std::pair<unsigned short, std::string>> labels = {
        {1, ""},           {2, ""},         {3, "LOADCELL 1"},  {11, "RUDDER ANGLE"}, {12, ""},
        {45, "PORT V1"},   {72, "VARIATION"}, {100, "TRIP AVERAGE BOAT SPEED 1"},   {101, ""},
        {183, "BATTERY CURRENT"}, {199, "AFT DEPTH"}, {249, ""}, {254, "IP ADDRESS"}, {255, ""},
        {256, "BOAT POSITION"}, {257, ""}, {0, ""}};
    for (const auto& label : labels)
        EXPECT_EQ(UserChannels::GetDefaultLabel(label.first), label.second) << label.first;

    ConfigManagerImplementation config;
    UserChannels channels(config, nullptr, nullptr);
    // With an empty configuration the registry holds just the built-in entries, so this is the
    // base that each load starts from.
    EXPECT_EQ(Entries(), 63U);
    // A built-in label is not the default label: channel 72 has "MAG.VAR %" here but "VARIATION"
    // above. The entries with a label start at count 0, so those labels are not sent until a
    // reset; entries without one start at 3.
    const std::vector<std::pair<unsigned short, std::string>> builtIns = {
        {28, "node 5 label '' count 3 on format 0x51"},   {141, "node 5 label '' count 3 on format 0x51"},
        {31, "node 1 label '' count 3 on format 0x51"},   {65, "node 1 label '' count 3 on format 0x31"},
        {235, "node 5 label '' count 3 on format 0x61"},  {81, "node 5 label '' count 3 on format 0x13"},
        {109, "node 5 label '' count 3 on format 0x08"},  {117, "node 5 label '' count 3 on format 0x05"},
        {127, "node 5 label '' count 3 on format 0x57"},  {207, "node 1 label '' count 3 on format 0x61"},
        {205, "node 1 label '' count 3 on format 0x04"},  {239, "node 9 label '' count 3 on format 0x61"},
        {248, "node 9 label '' count 3 on format 0x61"},  {155, "node 5 label '' count 3 off format 0x61"},
        {73, "node 5 label '' count 3 off format 0x08"},  {233, "node 5 label '' count 3 off format 0x64"},
        {72, "node 5 label 'MAG.VAR %' count 0 on format 0x61"},
        {90, "node 5 label 'MEAS W/A %' count 0 on format 0x13"},
        {200, "node 1 label 'AFT DPTHFM' count 0 on format 0x61"},
        {214, "node 5 label 'MOB RANGE' count 0 on format 0x31"},
        {253, "node 1 label 'DPTH REL' count 0 on format 0x31"},
        {254, "node 5 label 'IP ADDR' count 0 on format 0x31"}};
    for (const auto& entry : builtIns)
        EXPECT_EQ(Describe(entry.first), entry.second) << entry.first;
    // Channel 28 belongs to node 5, and its format is stored for that node alone. Node 1 gets the
    // default for it, but has a format of its own on channel 30.
    EXPECT_EQ(UserChannels::GetChannelFormat(28, 1), 0x61);
    EXPECT_EQ(UserChannels::GetChannelFormat(30, 1), 0x51);
    EXPECT_EQ(UserChannels::GetChannelInfo(28).formats.size(), 1U);
}

// Covers outputs whose key names the quantity. The value is "node,label,enabled,format code", and
// one key can set more than one channel, as COG does with 234 and 233.
TEST_F(UserChannelsTest, KeyedOutputsTakeTheirNodeLabelAndFormat)
{
    struct Case
    {
        OutputEntries entries;
        std::vector<std::pair<unsigned short, std::string>> expected;
        const char* logged;
    };
    // The code selects the format: 1 gives 0x61, 2 gives 0x91, and a missing or unknown one such
    // as 9 gives 0x31. Only the exact word "true" switches an output on; "True" leaves the
    // built-in entry as it was. With node "x" the channel 73, off by default, is still on
    // afterwards, so enabling comes before the node is read, while node and format keep their
    // built-in values. Node 0 leaves the built-in owner in place, and node 8 replaces owner 5
    // although it is higher.
    const std::vector<Case> cases = {
        {{{"GPS", "5,POS,true,2"}}, {{256, "node 5 label 'POS' count 3 on format 0x91"}}, nullptr},
        {{{"Heading", "7,,true"}}, {{73, "node 7 label '' count 3 on format 0x31"}}, nullptr},
        {{{"COG", "5,,true,1"}},
         {{234, "node 5 label '' count 3 on format 0x61"}, {233, "node 5 label '' count 3 on format 0x61"}},
         nullptr},
        {{{"Heading", "5,,True"}}, {{73, "node 5 label '' count 3 off format 0x08"}}, nullptr},
        {{{"Heading", "x,,true"}}, {{73, "node 5 label '' count 3 on format 0x08"}},
         "Exception thrown processing fastnet output config \"x\" is not a whole number from 0 to 255"},
        {{{"Heading", "0,,true,9"}}, {{73, "node 5 label '' count 3 on format 0x31"}}, nullptr},
        {{{"Heading", "5,HDG"}}, {{73, "node 5 label '' count 3 off format 0x08"}}, nullptr},
        // The label goes in under the entry's node, also where a built-in entry owns the channel.
        {{{"Rudder", "5,RUDDER,true"}}, {{11, "node 5 label 'RUDDER' count 3 on format 0x31"}}, nullptr},
        {{{"Heading", "8,HDG,true,1"}}, {{73, "node 8 label 'HDG' count 3 on format 0x61"}}, nullptr},
        {{{"HeelTrim", "5,HEEL,true,1"}},
         {{52, "node 5 label 'HEEL' count 3 on format 0x61"}, {155, "node 5 label 'HEEL' count 3 on format 0x61"}},
         nullptr},
        // A node is one byte: "261" is no node 5.
        {{{"COG", "261,COG,true"}},
         {{234, "node 5 label '' count 3 on format 0x64"}},
         "Exception thrown processing fastnet output config \"261\" is not a whole number from 0 to 255"},
    };
    for (const Case& c : cases)
    {
        EventLogWatch log;
        ConfigManagerImplementation config;
        Fill(config, c.entries);
        // Building a new object reloads the registry from the built-in entries, so one case cannot
        // affect the next although the map is static.
        UserChannels channels(config, nullptr, nullptr);
        for (const auto& expected : c.expected)
            EXPECT_EQ(Describe(expected.first), expected.second) << c.entries.front().second;
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << log.NewText();
        }
        else
        {
            // A valid entry must not leave a parse message behind, even when the channel ends up
            // with the right values.
            EXPECT_FALSE(log.Contains("fastnet output config")) << log.NewText();
        }
    }
}

// Covers outputs whose key names a device, such as "analogue board:1:ch3", and whose value starts
// with the channel number. They fill the registry and also the object's source table, which tells
// where the channel's value comes from.
TEST_F(UserChannelsTest, SectionScanPicksTheBuilderByKey)
{
    using Source = std::optional<UserChannels::ChannelSource>;
    struct Case
    {
        OutputEntries entries;
        unsigned short channel;
        std::string described;
        Source source;
        const char* logged;
    };
    // Builds the expected pair of field and sender value. Analogue board 1, channel 3 gives field
    // 0x1803 and 0x0A01: sender 0x0A in the high byte, instance 1 in the low byte.
    const auto source = [](int field, int pair) { return Source(UserChannels::ChannelSource(static_cast<eFieldId>(field), static_cast<uint16_t>(pair))); };
    // The expected values show how far a bad entry gets. "loadcell:x" leaves channel 61 switched
    // on under node 112 but without a source, because the channel is set up before the board
    // number is read. The kvr3 keys are checked first, so a bad one leaves channel 64
    // unregistered. A board "z" counts as instance 0 on an analogue board. "258" must be rejected,
    // as cutting it to one byte would give board 2. Where two boards name channel 56, the second
    // entry wins.
    const std::vector<Case> cases = {
        {{{"analogue board:1:ch3", "56,MAST,true,1"}}, 56, "node 5 label 'MAST' count 3 on format 0x61",
         source(0x1803, 0x0A01), nullptr},
        {{{"analogue board:1", "56,,true"}}, 56, "node 5 label '' count 3 on format 0x31", std::nullopt,
         "Unexpected user output configuration analogue board:1"},
        {{{"analogue board:z:ch3", "56,,true"}}, 56, "node 5 label '' count 3 on format 0x31",
         source(0x1803, 0x0A00), nullptr},
        {{{"analogue board:1:ch", "20,,true"}}, 20, "node 13 label '' count 3 on format 0x31", std::nullopt,
         "Could not parse analogue channel from output configuration for analogue board:1:ch"},
        {{{"analogue board:1:ch2", "56,,true"}, {"analogue board:2:ch4", "56,TWO,true,2"}}, 56,
         "node 5 label 'TWO' count 3 on format 0x91", source(0x1804, 0x0A02), nullptr},
        {{{"analogue board:1:ch2", "56"}}, 56, "node 5 label '' count 3 on format 0x61", std::nullopt,
         "Invalid user channel configuration for analogue board:1:ch2"},
        {{{"analogue board:1:ch2", "x,,true"}}, 56, "node 5 label '' count 3 on format 0x61", std::nullopt,
         "Could not parse user channel from output configuration for analogue board:1:ch2"},
        {{{"interface:0:input5", "245,,true"}}, 245, "node 9 label '' count 3 on format 0x31",
         source(0x1805, 0x0E00), nullptr},
        {{{"kvr2 board:2", "42,,true"}}, 42, "node 112 label '' count 3 on format 0x31", source(0x197F, 0x1102),
         nullptr},
        {{{"kvr2 board:2:ch1", "57,,true"}}, 57, "node 5 label '' count 3 on format 0x31", source(0x1801, 0x1102),
         nullptr},
        {{{"kvr3:1:4", "64,,true"}}, 64, "node 112 label '' count 3 on format 0x31", source(0x0984, 0x2401), nullptr},
        {{{"kvr3:1", "64,,true"}}, 64, "node 0 label '' count 3 off format 0x61", std::nullopt, nullptr},
        {{{"kvr3:1:x", "64,,true"}}, 64, "node 0 label '' count 3 off format 0x61", std::nullopt,
         "Invalid configuration for kvr3:1:x"},
        {{{"kvr3:1:40", "64,,true"}}, 64, "node 0 label '' count 3 off format 0x61", std::nullopt,
         "Invalid configuration for kvr3:1:40"},
        {{{"cyclops loadcells:3", "62,MAIN,true,2"}}, 62, "node 112 label 'MAIN' count 3 on format 0x91",
         source(0x0981, eSenderLoadcell << 8 | 3), nullptr},
        {{{"dcell:4", "63,,true"}}, 63, "node 112 label '' count 3 on format 0x31", source(0x19A0, eSenderDCell << 8 | 4), nullptr},
        {{{"loadcell:2", "61,,true"}}, 61, "node 112 label '' count 3 on format 0x31", source(0x19A0, 0x2302),
         nullptr},
        {{{"loadcell:x", "61,,true"}}, 61, "node 112 label '' count 3 on format 0x31", std::nullopt,
         "Exception thrown processing fastnet output config \"x\" is not a whole number from 0 to 255"},
        // Numbers are whole decimal numbers of their range: "258" is no board 2, "56x" no
        // channel 56.
        {{{"kvr2 board:258", "42,,true"}}, 42, "node 112 label '' count 3 on format 0x31", std::nullopt,
         "Exception thrown processing fastnet output config \"258\" is not a whole number from 0 to 255"},
        {{{"loadcell:0x2", "61,,true"}}, 61, "node 112 label '' count 3 on format 0x31", std::nullopt,
         "Exception thrown processing fastnet output config \"0x2\" is not a whole number from 0 to 255"},
        {{{"analogue board:1:ch2", "56x,,true"}}, 56, "node 5 label '' count 3 on format 0x61", std::nullopt,
         "Could not parse user channel from output configuration for analogue board:1:ch2"},
        {{{"kvr3:1:4x", "64,,true"}}, 64, "node 0 label '' count 3 off format 0x61", std::nullopt,
         "Invalid configuration for kvr3:1:4x"},
        {{{"depth", "primary,DEPTH,true"}}, 193, "node 1 label 'DEPTH' count 3 on format 0x61", std::nullopt,
         nullptr},
        {{{"aftdepth", "Aft,,true"}}, 199, "node 1 label 'AFT DPTHFT' count 0 on format 0x61", std::nullopt, nullptr},
        {{{"depth", "0,,true"}}, 0, "node 0 label '' count 3 off format 0x61", std::nullopt, nullptr},
        {{{"depth", "150,KEEL DEPTH,true"}}, 150, "node 1 label 'KEEL DEPTH' count 3 on format 0x61", std::nullopt,
         nullptr},
        {{{"depth", "deep,,true"}}, 150, "node 0 label '' count 3 off format 0x61", std::nullopt,
         "Invalid user channel configuration for depth"},
        {{{"compasstype", "5,,true"}, {"bgmoboutput", "150,,true"}}, 150, "node 0 label '' count 3 off format 0x61",
         std::nullopt, nullptr},
    };
    for (const Case& c : cases)
    {
        EventLogWatch log;
        ConfigManagerImplementation config;
        Fill(config, c.entries);
        UserChannels channels(config, nullptr, nullptr);
        const std::string what = c.entries.front().first + " = " + c.entries.front().second;
        EXPECT_EQ(Describe(c.channel), c.described) << what;
        const auto sources = channels.GetChannelSources();
        // Looks up the channel in a copy that stays alive to the end of the loop body, so the
        // iterator remains valid for the checks below.
        const auto found = sources.find(c.channel);
        if (c.source)
        {
            ASSERT_NE(found, sources.end()) << what;
            EXPECT_EQ(found->second, *c.source) << what;
        }
        else
        {
            EXPECT_EQ(found, sources.end()) << what;
        }
        // Checks the size as well as the one channel, so that a source stored under a wrong
        // channel number is noticed.
        EXPECT_EQ(sources.size(), c.source ? 1U : 0U) << what;
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << what << "\n" << log.NewText();
        }
    }
}

TEST_F(UserChannelsTest, DepthOutputsSwitchOnTheirChannelsUnderNodeOne)
{
    ConfigManagerImplementation config;
    Fill(config, {{"depth", "primary,DEPTH,true"}, {"aft depth", "aft,,true"}});
    UserChannels channels(config, nullptr, nullptr);
    // The word "primary" switches on 193 to 195 and "aft" switches on 198 to 200, all under node
    // 1. A single entry in the section thus stands for three channels.
    for (unsigned short channel : {193, 194, 195, 198, 199, 200})
    {
        EXPECT_TRUE(UserChannels::GetChannelEnabled(channel)) << channel;
        EXPECT_EQ(UserChannels::GetChannelNode(channel), 1) << channel;
    }
    EXPECT_EQ(UserChannels::GetChannelLabel(193), "DEPTH");
    // The configured label goes to the first of the three channels only. Channel 194 was enabled
    // by the same entry and still has no label.
    EXPECT_EQ(UserChannels::GetChannelLabel(194), "");
    EXPECT_EQ(UserChannels::GetChannelLabel(198), "AFT DPTH M") << "no label given: the built-in one stays";
}

TEST_F(UserChannelsTest, NoticesReloadAndDropSourcesNoLongerConfigured)
{
    ConfigManagerImplementation config;
    Fill(config, {{"analogue board:1:ch3", "56,MAST,true,1"}, {"kvr2 board:2", "42,,true"}});
    UserChannels channels(config, nullptr, nullptr);
    channels.SetChannelSource(241, static_cast<eFieldId>(0x6803), 0x1B00); // an Expedition import
    UserChannels::SetChannelNode(300, 4, false);                           // heard on the bus
    ASSERT_EQ(channels.GetChannelSources().size(), 3U);

    config.InsertValue(Section::cFastnetOutput, "analogue board:1:ch3", "56,MAST,false,1");
    // The entry is already changed in the configuration, but a depth notice is not one that
    // reloads the registry. Channel 56 therefore stays on until the Fastnet notice below.
    channels.Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigDepth, nullptr));
    EXPECT_TRUE(UserChannels::GetChannelEnabled(56)) << "not a reload for the registry";
    channels.Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigFastnet, nullptr));
    // The load rebuilds channel 56 from its built-in entry, so the label MAST of the output that
    // is now switched off does not survive.
    EXPECT_EQ(UserChannels::GetChannelLabel(56), "");
    EXPECT_EQ(UserChannels::GetChannelNode(300), 5) << "a load starts from the built-in entries";
    auto sources = channels.GetChannelSources();
    // Of the three sources, 56 goes because its output is off, 42 stays because it is still
    // configured, and 241 stays although the section never named it: it belongs to the import and
    // not to this load.
    EXPECT_EQ(sources.size(), 2U);
    EXPECT_EQ(sources.count(56), 0U);
    EXPECT_EQ(sources.count(42), 1U);
    EXPECT_EQ(sources.count(241), 1U);

    config.InsertValue(Section::cFastnetOutput, "kvr2 board:2", "42,,false");
    // The notice to reload all has the same effect on the registry as the Fastnet one: 42 goes and
    // the imported 241 is left.
    channels.Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigReloadAll, nullptr));
    sources = channels.GetChannelSources();
    ASSERT_EQ(sources.size(), 1U);
    EXPECT_EQ(sources.begin()->first, 241);
}

// The Expedition import sets up its user channels (239 and up) once per Expedition load:
// a Fastnet load in between keeps them as the import left them, unless [FastnetOutput]
// now configures the channel itself.
TEST_F(UserChannelsTest, FastnetLoadKeepsTheExpeditionImport)
{
    ConfigManagerImplementation config;
    // The format list holds groups of three: number, format code, label. Entry remote1 refers to
    // number 5 and becomes channel 240, and remote3 refers to 7 and becomes 242. A label given in
    // the remote entry wins, so 240 is called SPEED and not BSP EXP.
    config.InsertValue(Section::cExpedition, Key::cExpChannelFormat, "5,2,BSP EXP,7,2,TWA EXP");
    config.InsertValue(Section::cExpedition, "remote1", "5,x,SPEED");
    config.InsertValue(Section::cExpedition, "remote3", "7");
    UserChannels channels(config, nullptr, nullptr);
    // The import is built once, before the loop, and gets a pointer to the object whose loads are
    // tested. Nothing in the loop repeats it, so what is found after each notice was kept by the
    // load itself.
    ExpeditionChannelInfoImplementation import(config, nullptr, &channels);
    const unsigned char format = ExpeditionChannelInfoImplementation::FormatForCode(2);
    UserChannels::SetChannelNode(300, 4, false); // heard on the bus

    // Both kinds of reload are sent, and the Fastnet one twice, so that the import must also
    // survive a load that follows another load.
    for (const eConfigId reload : {eConfigFastnet, eConfigReloadAll, eConfigFastnet})
    {
        channels.Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), reload, nullptr));
        for (const unsigned short channel : {240, 242})
        {
            EXPECT_TRUE(UserChannels::GetChannelEnabled(channel)) << channel;
            EXPECT_EQ(UserChannels::GetChannelNode(channel), ExpeditionChannelInfoImplementation::cNode) << channel;
            EXPECT_EQ(UserChannels::GetChannelFormat(channel), format) << channel;
        }
        EXPECT_EQ(UserChannels::GetChannelLabel(240), "SPEED");
        EXPECT_EQ(UserChannels::GetChannelLabel(242), "TWA EXP") << "the label of the Formats entry";
        EXPECT_EQ(UserChannels::GetChannelFormat(241), 0x61) << "not imported: the built-in entry";
        EXPECT_EQ(UserChannels::GetChannelNode(300), 5) << "what the bus taught goes with a load";
        EXPECT_EQ(channels.GetChannelSources().count(240), 1U);
    }

    // Now the section names channel 240 itself, which ranks above the import. Label and source
    // change to those of the analogue output, while 242 is still the imported one.
    config.InsertValue(Section::cFastnetOutput, "analogue board:1:ch3", "240,MAST,true,1");
    channels.Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigFastnet, nullptr));
    EXPECT_EQ(UserChannels::GetChannelLabel(240), "MAST") << "the section's own output takes the channel";
    EXPECT_EQ(channels.GetChannelSources().at(240).first, eFieldAnalogueValCh3);
    EXPECT_EQ(UserChannels::GetChannelLabel(242), "TWA EXP");
}

// A label is also written to the display's channel name list and the database, but only into an
// entry that exists and has field 0x00. Entries that show a field, such as channel 11, keep their
// names.
TEST_F(UserChannelsTest, LabelsReachAnMFDChannelNameEntryOnlyWhenItChanges)
{
    ConfigManagerImplementation config;
    RecordingDatabase database;
    config.InsertValue(Section::cMFDChannelNames, "60", "0x00,OLD,OLD");
    config.InsertValue(Section::cMFDChannelNames, "256", "0x00,,");
    config.InsertValue(Section::cMFDChannelNames, "11", "0x0104,Course Over Ground,COG");
    Fill(config, {{"GPS", "5,POS,true"}, {"Rudder", "5,RUDDER,true"}});
    UserChannels channels(config, &database, nullptr);
    EXPECT_EQ(config.GetStringValue(Section::cMFDChannelNames, "256"), "0x00,POS,POS");
    EXPECT_EQ(config.GetStringValue(Section::cMFDChannelNames, "11"), "0x0104,Course Over Ground,COG")
        << "a display channel that shows a field keeps it";
    // Two labels were configured but only the one for channel 256 changed an entry, so there is
    // one database update and not two.
    ASSERT_EQ(database.Updates().size(), 1U);

    struct Step
    {
        std::string label;
        std::string stored;
        size_t updates;
    };
    // The second ROLL changes nothing and so writes nothing. "A,B" and the label with a line break
    // are kept in the registry but not written, since the stored entry is comma-separated text on
    // one line and would be split wrongly.
    for (const Step& step : {Step{"ROLL", "0x00,ROLL,ROLL", 2}, Step{"ROLL", "0x00,ROLL,ROLL", 2},
                             Step{"A,B", "0x00,ROLL,ROLL", 2}, Step{"A\r\nB", "0x00,ROLL,ROLL", 2},
                             Step{"RATE", "0x00,RATE,RATE", 3}})
    {
        UserChannels::SetChannelLabel(60, 5, step.label);
        EXPECT_EQ(UserChannels::GetChannelLabel(60), step.label);
        EXPECT_EQ(config.GetStringValue(Section::cMFDChannelNames, "60"), step.stored) << step.label;
        EXPECT_EQ(database.Updates().size(), step.updates) << step.label;
    }
    EXPECT_EQ(database.Value(Section::cMFDChannelNames, "60"), "0x00,RATE,RATE");
    // Channel 61 has no entry in the list. Labelling it must not create one, so neither the
    // configuration nor the number of updates changes.
    UserChannels::SetChannelLabel(61, 5, "NONE");
    EXPECT_FALSE(config.HasKey(Section::cMFDChannelNames, "61"));
    EXPECT_EQ(database.Updates().size(), 3U);
}

TEST_F(UserChannelsTest, HandOverCountsTheLabelsSentDown)
{
    ConfigManagerImplementation config;
    UserChannels channels(config, nullptr, nullptr);
    // Puts the counts that have run out back to 3, so the passes below start from a known value.
    UserChannels::ResetLabelSendCount();
    std::vector<int> counts;
    for (int pass = 0; pass < 4; ++pass)
        UserChannels::HandOverChannels([&](const UserChannels::ChannelMap& map)
                                       { counts.push_back(map.at(60).labelSendCount); });
    // The callback sees the count before this pass is deducted: 3, 2, 1. The fourth pass sees 0,
    // and the count then stays there and does not go negative.
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(UserChannels::GetChannelInfo(60).labelSendCount, 0);

    // A label changed while the sinks send the old one goes out three times still.
    UserChannels::ResetLabelSendCount();
    // The callback changes the registry during its own hand-over, so it must not run under a lock
    // that the setter needs. The new label was not part of this pass, so its 3 sends must not be
    // reduced, while the untouched channel 57 drops to 2.
    UserChannels::HandOverChannels([](const UserChannels::ChannelMap&)
                                   { UserChannels::SetChannelLabel(56, 5, "MAST"); });
    EXPECT_EQ(UserChannels::GetChannelInfo(56).labelSendCount, 3);
    EXPECT_EQ(UserChannels::GetChannelInfo(57).labelSendCount, 2);
}

// Runs 200 reloads in one thread while the main thread keeps handing the channels over. A reader
// must see the state before or after a load and never one that is only partly built.
TEST_F(UserChannelsTest, ReloadsNeverRaceTheHandOver)
{
    ConfigManagerImplementation config;
    Fill(config, {{"GPS", "5,POS,true,2"}, {"analogue board:1:ch3", "56,MAST,true,1"}});
    UserChannels channels(config, nullptr, nullptr);
    std::atomic<bool> done{false};
    std::thread reloads(
        [&]
        {
            for (int i = 0; i < 200; ++i)
                channels.Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigFastnet, nullptr));
            done = true;
        });
    size_t walks = 0;
    // The second condition makes sure of at least one hand-over, even if all the reloads are
    // finished before this thread gets going.
    while (!done || walks == 0)
    {
        UserChannels::HandOverChannels(
            [&](const UserChannels::ChannelMap& map)
            {
                // A load that emptied the shared map and refilled it in place could show fewer
                // than the 63 built-in entries here, or channel 256 without its configured label.
                EXPECT_GE(map.size(), 63U);
                EXPECT_EQ(map.at(256).label, "POS");
            });
        // The source table must be replaced as a whole as well: channel 56 is configured during
        // the entire run, so it may not be missing at any moment.
        EXPECT_EQ(channels.GetChannelSources().count(56), 1U);
        ++walks;
    }
    reloads.join();
    EXPECT_EQ(UserChannels::GetChannelFormat(256), 0x91);
}

TEST_F(UserChannelsTest, RegistryPageShowsEachChannelOnce)
{
    ConfigManagerImplementation config;
    UserChannels channels(config, nullptr, nullptr);
    // The label contains characters with a meaning in HTML. The row expected below has them
    // escaped, so that a label cannot change the structure of the page.
    UserChannels::SetChannelLabel(56, 5, "<MAST & BOOM>");
    const std::string page = UserChannels::GetUserChannelHTMLString();
    // Goes into the cells of enabled channels only. Channel 100 in the rows below is off and has
    // plain cells, but still shows its default label, as it has no label of its own.
    const std::string on = "style=\"background-color:rgba(171,245,144,0.4);\">";
    // Searching backwards from position 0 can only match at the very start, so this checks how the
    // page begins. The line breaks and spaces are part of the expected text.
    EXPECT_EQ(page.rfind("<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">\n        "
                         "<th style=\"background-color:#bcbfc4;\">Channel</th> \n        ",
                         0),
              0U);
    EXPECT_NE(page.find("Sent By OZPX</th> \n    <tr><td>1</td><td align=\"center\"></td><td align=\"center\">"
                        "False</td></tr>"),
              std::string::npos);
    for (const std::string& row :
         {"<tr><td " + on + "60</td><td align=\"center\" " + on + "ROLL RATE</td><td align=\"center\" " + on +
              "True</td></tr>",
          "<tr><td " + on + "89</td><td align=\"center\" " + on + "TWA</td><td align=\"center\" " + on +
              "True</td></tr>",
          "<tr><td " + on + "56</td><td align=\"center\" " + on + "&lt;MAST &amp; BOOM&gt;</td>",
          std::string("<tr><td>100</td><td align=\"center\">TRIP AVERAGE BOAT SPEED 1</td><td align=\"center\">"
                      "False</td></tr>")})
        EXPECT_NE(page.find(row), std::string::npos) << row;
    // The page must have one row for each of the channels 1 to 256, registered or not. The header
    // cells are not inside a counted "<tr>", so they do not add to the total.
    size_t rows = 0;
    for (size_t at = page.find("<tr>"); at != std::string::npos; at = page.find("<tr>", at + 1))
        ++rows;
    EXPECT_EQ(rows, 256U);
    // The closing tags are 34 characters long, so this compares exactly the end of the page and
    // fails if anything follows them.
    EXPECT_EQ(page.substr(page.size() - 34), "</tr></table></font></BODY></HTML>");
}
