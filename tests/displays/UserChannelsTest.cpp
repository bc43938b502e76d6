#include "config/ConfigManagerImplementation.h"
#include "displays/UserChannels.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class UserChannelsTest : public ::testing::Test
{
protected:
    UserChannelsTest() { Clear(); }
    ~UserChannelsTest() override { Clear(); }
    static void Clear()
    {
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
    EXPECT_EQ(Entries(), 0U);
}

TEST_F(UserChannelsTest, ChannelZeroIsNeverStored)
{
    EXPECT_FALSE(UserChannels::SetChannelEnabled(0));
    UserChannels::SetChannelLabel(0, 5, "X");
    UserChannels::SetChannelNode(0, 5, true);
    UserChannels::SetChannelFormat(0, 5, 0x31);
    EXPECT_EQ(Entries(), 0U);
}

TEST_F(UserChannelsTest, EnabledFlagReportsWhetherItWasSet)
{
    EXPECT_FALSE(UserChannels::SetChannelEnabled(65));
    EXPECT_TRUE(UserChannels::GetChannelEnabled(65));
    EXPECT_TRUE(UserChannels::SetChannelEnabled(65));
    EXPECT_EQ(UserChannels::GetChannelInfo(65).node, 0);
}

TEST_F(UserChannelsTest, OnlyTheOwningNodeLabelsAndANewLabelArmsThreeSends)
{
    UserChannels::SetChannelLabel(300, 9, "NEW");
    ChannelInfo info = UserChannels::GetChannelInfo(300);
    EXPECT_EQ(info.node, 0);
    EXPECT_EQ(info.label, "NEW");
    EXPECT_EQ(info.labelSendCount, 3);
    EXPECT_FALSE(info.enabled);

    UserChannels::SetChannelNode(73, 5, true);
    UserChannels::SetChannelLabel(73, 9, "HDG");
    EXPECT_EQ(UserChannels::GetChannelLabel(73), "") << "node 5 owns channel 73";
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo[73].labelSendCount = 0;
    }
    UserChannels::SetChannelLabel(73, 5, "HDG");
    EXPECT_EQ(UserChannels::GetChannelLabel(73), "HDG");
    EXPECT_EQ(UserChannels::GetChannelInfo(73).labelSendCount, 3);
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo[73].labelSendCount = 1;
    }
    UserChannels::SetChannelLabel(73, 5, "HDG");
    EXPECT_EQ(UserChannels::GetChannelInfo(73).labelSendCount, 1) << "the same label keeps its count";
}

TEST_F(UserChannelsTest, FormatsAreKeptPerNode)
{
    UserChannels::SetChannelNode(28, 5, true);
    UserChannels::SetChannelFormat(28, 5, 0x51);
    UserChannels::SetChannelNode(30, 1, true);
    UserChannels::SetChannelFormat(30, 1, 0x51);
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
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo[60].labelSendCount = 0;
        UserChannels::m_channelInfo[61].labelSendCount = 2;
    }
    UserChannels::ResetLabelSendCount();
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
    channels.SetChannelSource(241, static_cast<eFieldId>(0x6800 + 3), 0x1214);
    auto sources = channels.GetChannelSources();
    ASSERT_EQ(sources.size(), 1U);
    EXPECT_EQ(sources[241].first, static_cast<eFieldId>(0x6803));
    EXPECT_EQ(sources[241].second, 0x1214);
    sources.clear();
    EXPECT_EQ(channels.GetChannelSources().size(), 1U);
}
