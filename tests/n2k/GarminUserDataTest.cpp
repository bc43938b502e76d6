/*
 * Checks how rows of the "GarminUserData" configuration section become numbered data items, and
 * how those items are encoded into PGN 126720. The fixture tests fill a configuration first and
 * then construct GarminUserData, which loads the rows at once; later changes show only after a
 * reload, started by a bus notice or by LoadConfig. Items are reached through the WithItems
 * callback, which a concurrent reload must not disturb. The remaining tests need neither bus nor
 * configuration and compare encoded bytes.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "n2k/GarminMessages.h"
#include "n2k/GarminUserData.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Takes only the DataLen bytes in use, so comparing two results checks the length as well as the
// content.
Bytes Data(const N2KMsg& msg)
{
    return Bytes(msg.Data, msg.Data + msg.DataLen);
}

// Encodes one value into an otherwise empty message, so the result is the value block alone,
// without the lead bytes and name that SetN2kPGN126720 puts around it.
Bytes ValueBlock(uint8_t format, double value)
{
    GarminData item;
    item.m_format = format;
    item.m_value = value;
    N2KMsg msg(15);
    GarminMessages::FormatGarminData(msg, item);
    return Data(msg);
}

class GarminUserDataTest : public ::testing::Test
{
protected:
    // Notices are handled on the bus's own thread, which has to run before a test publishes one
    // and waits for it.
    void SetUp() override { m_bus.StartThread(); }

    // A copy of the items as slot -> item.
    static std::map<int, GarminData> Items(GarminUserData& data)
    {
        // The map given to the callback holds pointers, and a reload replaces what they point to.
        // Copying the items themselves inside the callback keeps the result valid afterwards.
        std::map<int, GarminData> copy;
        data.WithItems([&](GarminUserData::Items& items) {
            for (auto& entry : items)
                copy[entry.first] = *entry.second;
        });
        return copy;
    }

    // Both members outlive the GarminUserData that a test body creates with references to them,
    // because locals are destroyed before the fixture.
    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
};
} // namespace

TEST_F(GarminUserDataTest, ItemsComeFromTheUserdataKeys)
{
    // The parts are field id, format, enabled flag, name and an optional source. Of the flags
    // tried here "true" and "1" keep the item, while "True" and "yes" leave it out, as does a row
    // without a name.
    m_config.InsertValue("GarminUserData", "userdata3", "0x1200,1,true,BSP");
    m_config.InsertValue("GarminUserData", "userdata12", "4608,3,true,Boat speed,0x1000");
    m_config.InsertValue("GarminUserData", "userdata4", "0x1200,1,True,BSP");
    m_config.InsertValue("GarminUserData", "userdata5", "0x1200,1,yes,BSP");
    m_config.InsertValue("GarminUserData", "userdata6", "0x1200,1,1,BSP");
    m_config.InsertValue("GarminUserData", "userdata7", "0x1200,1,true");
    m_config.InsertValue("GarminUserData", "userdata8", "0x1200,1,true,LongNameHere");
    m_config.InsertValue("GarminUserData", "userdata9", "0x1200,1,true,BSP,abc");
    m_config.InsertValue("GarminUserData", "userdata10", "0x1200,1,true,BSP,0x10000");
    // A field id with a sign reads as stored rows always have (the item is kept).
    m_config.InsertValue("GarminUserData", "userdata11", " -1 ,1,true,Signed");
    // A key with no number after "userdata" lands in slot 0; a key with another prefix, as in the
    // next row, is ignored.
    m_config.InsertValue("GarminUserData", "userdata", "8,2,1,Decimal");
    m_config.InsertValue("GarminUserData", "slot2", "0x1200,1,true,Other");
    // The watch must exist before the constructor runs, since loading and its log lines happen
    // there.
    EventLogWatch log;
    GarminUserData data(m_config, &m_bus);
    EXPECT_TRUE(log.Contains("Loading Garmin User Data"));

    auto items = Items(data);
    std::vector<int> slots;
    for (const auto& entry : items)
        slots.push_back(entry.first);
    EXPECT_EQ(slots, (std::vector<int>{0, 3, 6, 8, 9, 10, 11, 12}));
    // The -1 wraps to the largest unsigned 32-bit value.
    EXPECT_EQ(items.at(11).m_fieldId, 0xFFFFFFFFu);

    const GarminData& bsp = items.at(3);
    EXPECT_EQ(bsp.m_fieldId, 0x1200u);
    EXPECT_EQ(bsp.m_format, 1);
    EXPECT_EQ(bsp.GetName(), "BSP");
    EXPECT_EQ(bsp.m_sender, 15);
    EXPECT_EQ(bsp.m_instance, 0);
    // A freshly loaded name counts as changed, so it goes out with the item's next message even
    // when the caller does not ask for it.
    EXPECT_TRUE(bsp.m_nameChanged);
    EXPECT_EQ(bsp.m_displayFormat, 0u);

    EXPECT_EQ(items.at(12).m_fieldId, 4608u);
    EXPECT_EQ(items.at(12).GetName(), "Boat speed");
    // The source splits into two bytes: 0x1000 gives sender 0x10 = 16 and instance 0. A row
    // without a source gets sender 15, instance 0.
    EXPECT_EQ(items.at(12).m_sender, 16);
    EXPECT_EQ(items.at(12).m_instance, 0);
    // Names are cut to ten characters, the width of the name field in the message.
    EXPECT_EQ(items.at(8).GetName(), "LongNameHe");
    EXPECT_EQ(items.at(0).m_fieldId, 8u);
    EXPECT_EQ(items.at(0).m_format, 2);

    // A source that cannot be read: an error line with the key, the item with the default source.
    EXPECT_TRUE(log.Contains("Error: Unexpected Garmin user configuration - userdata9"));
    EXPECT_TRUE(log.Contains("Error: Unexpected Garmin user configuration - userdata10"));
    EXPECT_EQ(items.at(9).m_sender, 15);
    EXPECT_EQ(items.at(10).m_sender, 15);
}

TEST_F(GarminUserDataTest, AFormatOrSourceThatIsNotOneWholeNumberIsRefused)
{
    // The format code is one whole decimal number of a byte: never its low 8 bits, its
    // leading digits or another base. The item is left out.
    const char* formats[] = {"258", "1x", "0x1", "+1", "-1", "1.0"};
    // Six formats and three field ids take slots 1 to 9, so slot ends at 10 and the loop over
    // refused rows stops before it.
    int slot = 1;
    for (const char* format : formats)
        m_config.InsertValue("GarminUserData", "userdata" + std::to_string(slot++),
                             std::string("0x1200,") + format + ",true,BSP");
    // The field id is 0x hexadecimal or decimal, the whole part: no octal (011000 would be
    // 0x1200), no text after it.
    for (const char* field : {"011000", "0x1200junk", "4608x"})
        m_config.InsertValue("GarminUserData", "userdata" + std::to_string(slot++),
                             std::string(field) + ",1,true,BSP");
    // The source is the whole part: text after it leaves the item with the default source.
    m_config.InsertValue("GarminUserData", "userdata20", "0x1200,1,true,BSP,0x1000x");
    m_config.InsertValue("GarminUserData", "userdata21", "0x1200,1,true,BSP,4096 2");
    m_config.InsertValue("GarminUserData", "userdata22", "0x1200, 003 ,true,BSP, 0x1002 ");
    m_config.InsertValue("GarminUserData", "userdata23", "0x1200,1,true,BSP,010000"); // no octal 0x1000
    EventLogWatch log;
    GarminUserData data(m_config, &m_bus);

    auto items = Items(data);
    std::vector<int> slots;
    for (const auto& entry : items)
        slots.push_back(entry.first);
    EXPECT_EQ(slots, (std::vector<int>{20, 21, 22, 23}));
    // The line end is part of the search because "userdata2" alone would also match the error
    // lines of userdata20, 21 and 23.
    for (int refused = 1; refused < slot; ++refused)
        EXPECT_TRUE(log.Contains("Error: Unexpected Garmin user configuration - userdata" + std::to_string(refused) +
                                 "\n"))
            << refused;
    for (int key : {20, 21, 23})
    {
        EXPECT_TRUE(log.Contains("Error: Unexpected Garmin user configuration - userdata" + std::to_string(key)));
        EXPECT_EQ(items.at(key).m_sender, 15) << key;
        EXPECT_EQ(items.at(key).m_instance, 0) << key;
    }
    // Blanks around the numbers are no part of them.
    EXPECT_EQ(items.at(22).m_format, 3);
    EXPECT_EQ(items.at(22).m_sender, 16);
    EXPECT_EQ(items.at(22).m_instance, 2);
}

TEST_F(GarminUserDataTest, AGarminNoticeOrReloadAllRebuildsTheItems)
{
    m_config.InsertValue("GarminUserData", "userdata1", "0x1200,1,true,BSP");
    GarminUserData data(m_config, &m_bus);
    ASSERT_EQ(Items(data).size(), 1u);
    m_bus.WaitUntilIdle();

    m_config.InsertValue("GarminUserData", "userdata2", "0x1300,1,true,AWS");
    m_bus.PublishData(DataItem(0x9700, eConfigWindData, nullptr));
    // Without this wait the count of 1 could be read before the notice was handled, and the check
    // would pass for the wrong reason.
    m_bus.WaitUntilIdle();
    EXPECT_EQ(Items(data).size(), 1u) << "not its reload id";

    m_bus.PublishData(DataItem(0x9700, eConfigGarmin, nullptr));
    m_bus.WaitUntilIdle();
    EXPECT_EQ(Items(data).size(), 2u);

    // A reload rebuilds the map instead of merging into it, so the slot of a deleted row
    // disappears.
    m_config.DeleteKey("GarminUserData", "userdata1");
    m_bus.PublishData(DataItem(0x9700, eConfigReloadAll, nullptr));
    m_bus.WaitUntilIdle();
    auto items = Items(data);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, 2);
}

TEST_F(GarminUserDataTest, AReloadNeverFreesItemsWhileTheyAreRead)
{
    for (int slot = 0; slot < 20; ++slot)
        m_config.InsertValue("GarminUserData", "userdata" + std::to_string(slot), "0x1200,1,true,BSP");
    // With no bus, the only reloads are the direct LoadConfig calls below, which race with the
    // reader thread.
    GarminUserData data(m_config, nullptr);
    std::atomic<bool> stop{false};
    // The distribution refreshes values and encodes the items while the bus reloads them.
    std::thread reader([&] {
        N2KMsg msg(15);
        while (!stop)
            data.WithItems([&](GarminUserData::Items& items) {
                for (auto& entry : items)
                {
                    entry.second->m_value += 1;
                    GarminMessages::SetN2kPGN126720(msg, entry.first, *entry.second, false);
                }
            });
    });
    for (int i = 0; i < 200; ++i)
        data.LoadConfig();
    // The reader loops until it sees stop, so this must come before join; join in turn must come
    // before data, which the reader uses by reference, is destroyed.
    stop = true;
    reader.join();
    EXPECT_EQ(Items(data).size(), 20u);
}

TEST(GarminMessagesTest, UserDataMessageBytes)
{
    GarminData item;
    item.m_format = 1;
    item.m_value = 5.0;
    item.SetName("BSP");
    N2KMsg msg(15);
    GarminMessages::SetN2kPGN126720(msg, 3, item, true);
    EXPECT_EQ(msg.PGN, 126720u);
    EXPECT_EQ(msg.Priority, 7);
    // Nine lead bytes, with the slot last (0x03), are followed by the nine-byte value block and a
    // twelve-byte name part: two bytes, then "BSP" filled up with 0xFF to ten.
    EXPECT_EQ(Data(msg), (Bytes{0xE5, 0x98, 0x9C, 0x17, 0x02, 0x02, 0x05, 0x01, 0x03, 0x0B, 0x05, 0x01, 0x05, 0x12,
                                0x88, 0x27, 0x19, 0x01, 0x27, 0x0A, 0x42, 0x53, 0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF}));

    GarminMessages::SetN2kPGN126720(msg, 3, item, false);
    // Without the name part 9 + 9 = 18 bytes remain, and the byte at index 6 drops from 5 to 4.
    EXPECT_EQ(msg.DataLen, 18);
    EXPECT_EQ(msg.Data[6], 0x04);
    item.m_nameChanged = true;
    GarminMessages::SetN2kPGN126720(msg, 3, item, false);
    EXPECT_EQ(msg.DataLen, 30) << "a changed name goes with the next message";
    item.SetName("");
    GarminMessages::SetN2kPGN126720(msg, 259, item, true);
    EXPECT_EQ(msg.DataLen, 18) << "an empty name is never sent";
    EXPECT_EQ(msg.Data[8], 3) << "the low byte of the slot";
}

TEST(GarminMessagesTest, ValueBlocksByFormat)
{
    // The third byte counts the value bytes that follow. Format 2 is zigzag coded: -300 becomes 2
    // * 300 - 1 = 599, sent in groups of seven bits, lowest first, as 0xD7 0x04.
    EXPECT_EQ(ValueBlock(2, -300.0), (Bytes{0x0C, 0x06, 0x02, 0xD7, 0x04, 0x12, 0x88, 0x27, 0x19, 0x02}));
    EXPECT_EQ(ValueBlock(6, 0.0), (Bytes{0x0B, 0x06, 0x01, 0x00, 0x12, 0x88, 0x27, 0x19, 0x06}));
    // Format 3 carries a 32-bit float, low byte first: 3.5 is 0x40600000.
    EXPECT_EQ(ValueBlock(3, 3.5), (Bytes{0x0E, 0x03, 0x04, 0x00, 0x00, 0x60, 0x40, 0x12, 0x88, 0x27, 0x19, 0x03}));
    // Format 1 drops the sign and rounds: -7.6 is sent as 8.
    EXPECT_EQ(ValueBlock(1, -7.6), (Bytes{0x0B, 0x05, 0x01, 0x08, 0x12, 0x88, 0x27, 0x19, 0x01}));
    EXPECT_EQ(ValueBlock(21, 300.0), (Bytes{0x0C, 0x05, 0x02, 0xAC, 0x02, 0x12, 0x88, 0x27, 0x19, 21}));
    EXPECT_EQ(ValueBlock(6, -1.0), (Bytes{0x0B, 0x06, 0x01, 0x01, 0x12, 0x88, 0x27, 0x19, 0x06}));
    EXPECT_EQ(ValueBlock(2, 2.5), (Bytes{0x0B, 0x06, 0x01, 0x06, 0x12, 0x88, 0x27, 0x19, 0x02})) << "3 zigzag";
    // NaN, infinity and format 0 all give this same block, which carries no value.
    const Bytes none = {0x0A, 0x00, 0x00, 0x11, 0x00, 0x19, 0x00};
    EXPECT_EQ(ValueBlock(1, std::nan("")), none);
    EXPECT_EQ(ValueBlock(3, INFINITY), none);
    EXPECT_EQ(ValueBlock(0, 5.0), none);
    // Beyond 32 bits the value is held at the limit, five bytes of variable-length integer.
    EXPECT_EQ(ValueBlock(1, -1e12).size(), 3u + 5 + 5);
}

TEST(GarminMessagesTest, VariableLengthIntegersAndFormats)
{
    EXPECT_EQ(GarminMessages::PackVarInt(0), 0u);
    EXPECT_EQ(GarminMessages::PackVarInt(100), 100u);
    EXPECT_EQ(GarminMessages::PackVarInt(127), 127u);
    // The result holds the bytes in sending order, the first one most significant. 128 has low
    // seven bits 0, sent as 0x80 because more follows, and then 1.
    EXPECT_EQ(GarminMessages::PackVarInt(128), 0x8001u);
    EXPECT_EQ(GarminMessages::PackVarInt(300), 0xAC02u);
    EXPECT_EQ(GarminMessages::PackVarInt(5000), 0x8827u);
    // 32 bits need five groups of seven, the last holding only four bits (0x0F), so the result
    // does not fit in 32 bits.
    EXPECT_EQ(GarminMessages::PackVarInt(0xFFFFFFFF), 0xFFFFFFFF0FULL);

    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(5), 21);
    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(8), 5);
    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(0x31), 2);
    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(19), 6);
    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(0x61), 3);
    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(0x91), 3);
    // The result 0 is the format that ValueBlock encodes as a block without a value.
    EXPECT_EQ(GarminUserData::ConvertFastnetFormat(7), 0);
}
