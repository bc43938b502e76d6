/*
 * Checks how the Expedition settings become export rows, channel labels, format bytes and
 * displayed user channels. Each test fills a configuration first and then builds
 * ExpeditionChannelInfoImplementation, because the settings are read during construction and again
 * on certain notices from the bus. The bus and the user channels are optional pointers, given just
 * to the tests that need them. The displayed channels live in static members of UserChannels,
 * which the tests share.
 */
#include "distribution/ExpeditionChannelInfoImplementation.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "displays/UserChannels.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
class ExpeditionChannelInfoTest : public ::testing::Test
{
protected:
    // Cleared before as well as after, so that channels left by one test cannot satisfy or break
    // another.
    ExpeditionChannelInfoTest() { Clear(); }
    ~ExpeditionChannelInfoTest() override { Clear(); }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }

    std::vector<ExpeditionUserConfiguration> Export(const std::string& key, const std::string& value)
    {
        // Empties the section so that rows of an earlier case cannot add to this one.
        config.DeleteSection(Section::cOZPExport);
        config.InsertValue(Section::cOZPExport, key, value);
        ExpeditionChannelInfoImplementation info(config, nullptr, nullptr);
        return info.GetExportChannels();
    }

    ConfigManagerImplementation config;
    RecordingDatabase database;
};
} // namespace

// Found by the comparisons of std::vector (the row type is a global one).
static bool operator==(const ExpeditionUserConfiguration& a, const ExpeditionUserConfiguration& b)
{
    return a.field == b.field && a.senderPair == b.senderPair && a.channel == b.channel && a.enabled == b.enabled;
}

// The digits after "user" are added to 172 to give the channel: user5 gives 177, user010 gives
// 182. A key without digits or with too large a number gives no row, nor does a value whose second
// field is missing or false. The sender is the high byte of the pair and the instance the low one:
// 16 and 4 give 0x1004. They count only when a fifth field follows; otherwise the pair is 0x0F00.
// An unreadable sender falls back to 0x0F, an unreadable instance to 0.
TEST_F(ExpeditionChannelInfoTest, ExportRowsFromTheUserKeys)
{
    const struct
    {
        const char* key;
        const char* value;
        // Two ids come back changed: 0x1652 as 0x197F with pair 0x1102, and 0x1661 as 0x1801 with
        // pair 0x1101, though neither value names a sender.
        std::vector<ExpeditionUserConfiguration> rows;
    } cases[] = {
        {"user5", "0x1200,true", {{static_cast<eFieldId>(0x1200), 0x0F00, 177, true}}},
        {"user5", "0x1200,false", {}},
        {"user5", "0x1200", {}},
        {"user0", "0x1652,1", {{static_cast<eFieldId>(0x197F), 0x1102, 172, true}}},
        {"user1", "0x1661,enabled", {{static_cast<eFieldId>(0x1801), 0x1101, 173, true}}},
        {"user3", "0x0710,on,16,0,x", {{static_cast<eFieldId>(0x0710), 0x1000, 175, true}}},
        {"user3", "0x0710,on,16,0", {{static_cast<eFieldId>(0x0710), 0x0F00, 175, true}}},
        {"user3", "0x0710,on,q,4,x", {{static_cast<eFieldId>(0x0710), 0x0F04, 175, true}}},
        {"user2", "abc,true", {{static_cast<eFieldId>(0), 0x0F00, 174, true}}},
        // Ids are 0x hexadecimal or decimal, read whole: C's octal (03420 would be 0x0710,
        // 020 sender 16) or text after an id is none.
        {"user2", "03420,true", {{static_cast<eFieldId>(0), 0x0F00, 174, true}}},
        {"user2", "0x0710x,true", {{static_cast<eFieldId>(0), 0x0F00, 174, true}}},
        {"user3", "0x0710,on,020,04,x", {{static_cast<eFieldId>(0x0710), 0x0F00, 175, true}}},
        {"user3", "1808,on,0x10,4,x", {{static_cast<eFieldId>(0x0710), 0x1004, 175, true}}},
        // A stored sender or instance with a sign reads as rows always have: -1 as 255.
        {"user3", "0x0710,on,16,-1,x", {{static_cast<eFieldId>(0x0710), 0x10FF, 175, true}}},
        {"user3", " 0x0710 ,on, -0x1 , -2 ,x", {{static_cast<eFieldId>(0x0710), 0xFFFE, 175, true}}},
        {"user3", "0x0710,on,16,--1,x", {{static_cast<eFieldId>(0x0710), 0x1000, 175, true}}},
        {"user2", "-0x0710,true", {{static_cast<eFieldId>(0), 0x0F00, 174, true}}},
        {"other5", "0x1200,true", {}},
        {"user", "0x1200,true", {}},
        {"user99999999999", "0x1200,true", {}},
        // The channel number is decimal: a leading zero is no octal.
        {"user08", "0x1200,true", {{static_cast<eFieldId>(0x1200), 0x0F00, 180, true}}},
        {"user010", "0x1200,true", {{static_cast<eFieldId>(0x1200), 0x0F00, 182, true}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Export(c.key, c.value), c.rows) << c.key << "=" << c.value;
}

TEST_F(ExpeditionChannelInfoTest, FormatsRecordLabelsAndFormatBytes)
{
    // Records are triples of channel, format code and label. The x in "x,1,NO" is no channel, so
    // that triple is skipped whole and 0109 still starts the next one.
    config.InsertValue(Section::cExpedition, Key::cExpChannelFormat, "105,2,RANGE,106,9,BRG,107,x,TIME,x,1,NO,0109,03,LEAD,108,3");
    ExpeditionChannelInfoImplementation info(config, nullptr, nullptr);
    EXPECT_EQ(info.GetChannelLabel(static_cast<ExChannel>(105)), "RANGE");
    EXPECT_EQ(info.GetChannelFormat(static_cast<ExChannel>(105)), 0x91);
    EXPECT_EQ(info.GetChannelLabel(static_cast<ExChannel>(106)), "BRG");
    // Code 9 lies outside 1 to 7 yet gives 0x31, unlike the unreadable code of channel 107, which
    // gives 0x61.
    EXPECT_EQ(info.GetChannelFormat(static_cast<ExChannel>(106)), 0x31);
    // Channel and code are decimal whatever their leading zeros.
    EXPECT_EQ(info.GetChannelLabel(static_cast<ExChannel>(109)), "LEAD");
    EXPECT_EQ(info.GetChannelFormat(static_cast<ExChannel>(109)), 0x13);
    // A bad format code: the label, but no format.
    EXPECT_EQ(info.GetChannelLabel(static_cast<ExChannel>(107)), "TIME");
    EXPECT_EQ(info.GetChannelFormat(static_cast<ExChannel>(107)), 0x61);
    // The trailing incomplete triple is ignored.
    EXPECT_EQ(info.GetChannelLabel(static_cast<ExChannel>(108)), "");
    EXPECT_EQ(info.GetChannelFormat(static_cast<ExChannel>(108)), 0x61);
    // The list is indexed by code - 1: code 1 expects 0x61, code 7 expects 0x31.
    for (int code = 1; code <= 7; ++code)
        EXPECT_EQ(ExpeditionChannelInfoImplementation::FormatForCode(code),
                  (std::vector<int>{0x61, 0x91, 0x13, 0x31, 0x08, 0x05, 0x31}[static_cast<size_t>(code - 1)]));
}

TEST_F(ExpeditionChannelInfoTest, RemoteKeysShowReceivedChannelsOnUserChannels239AndUp)
{
    MessageQueueImplementation<DataItem> bus;
    UserChannels userChannels(config, &database, &bus);
    config.InsertValue(Section::cExpedition, Key::cExpChannelFormat, "105,2,RANGE");
    config.InsertValue(Section::cExpedition, "remote0", "91");
    config.InsertValue(Section::cExpedition, "remote2", "105,x,MARK");
    config.InsertValue(Section::cExpedition, "remote3", "0");
    config.InsertValue(Section::cExpedition, "remote4", "-5");
    config.InsertValue(Section::cExpedition, "remote5", "x");
    config.InsertValue(Section::cExpedition, "remote6", "2048");
    // Must exist before the object below, whose constructor reads the remote keys and logs refused
    // ones.
    EventLogWatch watch;
    ExpeditionChannelInfoImplementation info(config, nullptr, &userChannels);

    EXPECT_TRUE(UserChannels::GetChannelEnabled(239));
    EXPECT_EQ(UserChannels::GetChannelNode(239), 9);
    EXPECT_EQ(UserChannels::GetChannelLabel(239), "");
    EXPECT_EQ(UserChannels::GetChannelFormat(239, 9), 0x61);
    EXPECT_TRUE(UserChannels::GetChannelEnabled(241));
    EXPECT_EQ(UserChannels::GetChannelLabel(241), "MARK");
    // The label of a remote key also replaces RANGE, the one from the format record, for the
    // received channel itself.
    EXPECT_EQ(info.GetChannelLabel(static_cast<ExChannel>(105)), "MARK");
    // The x in remote2 is no format code, so the 0x91 from code 2 of the format record stays.
    EXPECT_EQ(UserChannels::GetChannelFormat(241, 9), 0x91);
    // remote5 (x) and remote6 (beyond the channels the input takes) are refused with a line
    // (a line equal to the one before is not written twice).
    EXPECT_TRUE(watch.Contains("Invalid Expedition import configuration"));

    const auto sources = userChannels.GetChannelSources();
    ASSERT_EQ(sources.count(239), 1u);
    // The field id is 0x6800 plus the received channel: 91 is 0x5B and gives 0x685B, 105 is 0x69
    // and gives 0x6869.
    EXPECT_EQ(sources.at(239).first, static_cast<eFieldId>(0x685B));
    EXPECT_EQ(sources.at(239).second, 0x1214);
    EXPECT_EQ(sources.at(241).first, static_cast<eFieldId>(0x6869));
    // remoteN goes to user channel 239 + N, so remote3 to remote6 would be 242 to 245; their
    // values 0, -5, x and 2048 must register no source.
    for (uint16_t channel : {242, 243, 244, 245})
        EXPECT_EQ(sources.count(channel), 0u) << channel;
}

TEST_F(ExpeditionChannelInfoTest, ReloadNoticesRebuildWhileOutputThreadsRead)
{
    config.InsertValue(Section::cOZPExport, "user1", "0x1200,true");
    config.InsertValue(Section::cDistribution, Key::cSendChannelNames, "false");
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    ExpeditionChannelInfoImplementation info(config, &bus, nullptr);
    EXPECT_FALSE(info.IsAlternatingEnabled());
    // Asserted before the reader starts: a failed ASSERT returns at once, and destroying a
    // joinable std::thread ends the process.
    ASSERT_EQ(info.GetExportChannels().size(), 1u);

    // An output thread reads all the time while the bus thread reloads (a race the
    // sanitizer build would report).
    std::atomic<bool> stop{false};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                // A read may fall before or after the first reload, so one or two rows are right;
                // an empty list would expose a half-done rebuild.
                const auto rows = info.GetExportChannels();
                EXPECT_TRUE(rows.size() == 1u || rows.size() == 2u);
                info.GetChannelLabel(static_cast<ExChannel>(1));
                info.GetChannelFormat(static_cast<ExChannel>(1));
                info.IsAlternatingEnabled();
            }
        });
    config.InsertValue(Section::cOZPExport, "user2", "0x1300,true");
    config.SetValue(Section::cDistribution, Key::cSendChannelNames, "true");
    // Repeated to give reloads more chances to overlap the reads; the settings stay the same
    // throughout.
    for (int i = 0; i < 20; ++i)
        bus.PublishData(DataItem(0x9700, eConfigExpedition, nullptr));
    bus.PublishData(DataItem(0x9700, eConfigDamping, nullptr));
    // The reader is stopped only after the notices are handled, so reloads happen while it runs.
    // It uses locals by reference and must be joined before they go.
    bus.WaitUntilIdle();
    stop = true;
    reader.join();
    EXPECT_EQ(info.GetExportChannels().size(), 2u);
    EXPECT_TRUE(info.IsAlternatingEnabled());

    // Another notice leaves it as it is; reload all loads again.
    config.DeleteKey(Section::cOZPExport, "user2");
    bus.PublishData(DataItem(0x9700, eConfigDamping, nullptr));
    bus.WaitUntilIdle();
    EXPECT_EQ(info.GetExportChannels().size(), 2u);
    bus.PublishData(DataItem(0x9700, eConfigReloadAll, nullptr));
    bus.WaitUntilIdle();
    EXPECT_EQ(info.GetExportChannels().size(), 1u);
}
