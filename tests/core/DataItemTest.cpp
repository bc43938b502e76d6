/*
 * Checks DataItem, which carries sender, link and configuration data, a raw message and a list of
 * decoded elements. The tests fill an item through its constructors, a protocol header or the Add
 * calls, then read the public members back. Element values are derived from a raw integer and a
 * number of decimals, and elements share the item's timestamp. The ageing test replaces the global
 * clock, so it has to put the real one back before it ends.
 */
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "link/OZ_Protocol_Header.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
const eFieldId cField = static_cast<eFieldId>(0x0202);
}

TEST(DataItemTest, DefaultItem)
{
    DataItem item;
    EXPECT_EQ(item.m_linkId, eLinkNone);
    EXPECT_EQ(item.m_sender, 0);
    EXPECT_EQ(item.m_instance, 255);
    EXPECT_EQ(item.m_configId, 0);
    EXPECT_TRUE(item.m_elements.empty());
    unsigned char* p = nullptr;
    // Without a message the length is 0 and the caller's pointer is not written, so callers must
    // look at the length first.
    EXPECT_EQ(item.GetMessageData(&p), 0);
    EXPECT_EQ(p, nullptr);
}

TEST(DataItemTest, LinkByteTable)
{
    // Bytes without a link of their own, such as 0xFF and 0x00, share the result 0xE101 with '2',
    // 'B' and 'O'.
    struct Case
    {
        unsigned char byte;
        uint32_t link;
    } cases[] = {{'3', 0xE104}, {'A', 0xE102}, {'D', 0xE10B}, {'E', 0xE106}, {'F', 0xE103}, {'M', 0xE107},
                 {'N', 0xE105}, {'2', 0xE101}, {'B', 0xE101}, {'O', 0xE101}, {0xFF, 0xE101}, {0x00, 0xE101}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(DataItem::ConvertLinkIdtoEnum(c.byte), c.link) << int(c.byte);
        // The constructor has to map the byte exactly as the static conversion does.
        EXPECT_EQ(DataItem(static_cast<eSenderId>(1), static_cast<eSenderInstance>(0), nullptr, c.byte).m_linkId,
                  c.link);
    }
}

TEST(DataItemTest, SenderPairConstructor)
{
    // The pair packs the sender in the high byte and the instance in the low one: 0x97 is 151,
    // 0x00 is 0.
    DataItem item(0x9700, static_cast<eConfigId>(38), nullptr);
    EXPECT_EQ(item.m_sender, 151);
    EXPECT_EQ(item.m_instance, 0);
    EXPECT_EQ(item.m_configId, 38);
    EXPECT_EQ(item.m_linkId, eLinkA);
    EXPECT_EQ(item.GetSenderPair(), 0x9700);
}

TEST(DataItemTest, RawMessageLimits)
{
    DataItem item;
    std::vector<unsigned char> bytes(1024, 0xAB);
    // 1023 bytes is the longest message accepted; the zero checked at index 1023 is the byte kept
    // behind it.
    ASSERT_TRUE(item.SetMessageData(bytes.data(), 1023));
    unsigned char* p = nullptr;
    EXPECT_EQ(item.GetMessageData(&p), 1023);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[1022], 0xAB);
    EXPECT_EQ(p[1023], 0);

    // Too long: refused, the previous message and its length remain.
    std::vector<unsigned char> other(1024, 0x11);
    EXPECT_FALSE(item.SetMessageData(other.data(), 1024));
    EXPECT_EQ(item.GetMessageData(&p), 1023);
    EXPECT_EQ(p[0], 0xAB);

    // Length 0 is a valid call that clears the message. The pointer is set to null afterwards
    // because GetMessageData will not touch it.
    EXPECT_TRUE(item.SetMessageData(other.data(), 0));
    p = nullptr;
    EXPECT_EQ(item.GetMessageData(&p), 0);
    EXPECT_EQ(p, nullptr);
}

TEST(DataItemTest, HeaderCopy)
{
    OZ_Protocol_Header h{};
    h.linkId = 'F';
    h.sequence = 77;
    h.sender = 14;
    h.senderInstance = 3;
    // 300 does not fit in one byte, so a length cut to its low byte would show up as 44.
    h.SetLength(300);
    DataItem item(0x9700, static_cast<eConfigId>(5), nullptr);
    // Only what the header carries is replaced; the configuration id and the originator keep their
    // constructor values.
    item.SetHeaderData(h);
    EXPECT_EQ(item.m_linkId, eLinkFastnet);
    EXPECT_EQ(item.m_sequence, 77);
    EXPECT_EQ(item.m_sender, 14);
    EXPECT_EQ(item.m_instance, 3);
    EXPECT_EQ(item.m_messageLength, 300);
    EXPECT_EQ(item.m_configId, 5);
    EXPECT_EQ(item.m_originator, nullptr);

    // A header announcing more than the item can hold never leaves a length beyond its bytes.
    h.SetLength(5000);
    item.SetHeaderData(h);
    // Just the upper bound is fixed here, not which length the item settles on.
    EXPECT_LE(item.m_messageLength, DataItem::cMaxMessageLength);
}

TEST(DataItemTest, AddElements)
{
    DataItem item;
    // The byte holds both decimals and flag: 0x2A gives 2 decimals and flag 0, so -1234 becomes
    // -12.34; 0x11 gives 1 decimal and flag 1, so 5 becomes 0.5.
    item.AddIntegerDataElement(cField, static_cast<unsigned char>(0x2A), -1234L, true);
    item.AddIntegerDataElement(cField, static_cast<unsigned char>(0x11), 5L, true);
    // Here decimals and flag are separate arguments: 12345 with 3 decimals is 12.345.
    item.AddIntegerDataElement(cField, static_cast<unsigned char>(3), true, 12345L, false);
    item.AddIntegerDataElement(cField, 42L, true);
    item.AddFloatDataElement(cField, 1.5, true);
    item.AddAngleDataElement(cField, Angle(359.5), true);
    // An unset angle still adds an element, with the value 0, so the indexes below stay in step
    // with the calls.
    item.AddAngleDataElement(cField, Angle(), true);
    item.AddAngleDataElement(cField, Angle(0.6, 0.8), true);
    // 0xFF must arrive as -1 and not 255, also on platforms where plain char is unsigned.
    item.AddCharDataElement(cField, static_cast<char>(0xFF), true);
    item.AddMetaDataElement(cField, "text", false);
    // An assertion that ends the test, since the lines below index up to element 9.
    ASSERT_EQ(item.m_elements.size(), 10u);

    const auto& e = item.m_elements;
    EXPECT_DOUBLE_EQ(e[0]->m_value, -12.34);
    EXPECT_EQ(e[0]->m_decimalPlaces, 2);
    EXPECT_EQ(e[0]->m_flag, 0);
    EXPECT_EQ(e[0]->m_raw, -1234);
    EXPECT_TRUE(e[0]->IsInteger());
    EXPECT_DOUBLE_EQ(e[1]->m_value, 0.5);
    EXPECT_EQ(e[1]->m_decimalPlaces, 1);
    EXPECT_EQ(e[1]->m_flag, 1);
    EXPECT_DOUBLE_EQ(e[2]->m_value, 12.345);
    EXPECT_EQ(e[2]->m_flag, 1);
    EXPECT_FALSE(e[2]->m_ages);
    EXPECT_DOUBLE_EQ(e[3]->m_value, 42.0);
    EXPECT_DOUBLE_EQ(e[4]->m_value, 1.5);
    EXPECT_FALSE(e[4]->IsInteger());
    EXPECT_DOUBLE_EQ(e[5]->m_value, 359.5);
    EXPECT_DOUBLE_EQ(e[6]->m_value, 0.0);
    EXPECT_DOUBLE_EQ(e[7]->m_value, 0.0);
    EXPECT_EQ(e[8]->m_raw, -1);
    EXPECT_DOUBLE_EQ(e[8]->m_value, -1.0);
    EXPECT_EQ(e[9]->m_text, "text");
    for (const auto& el : e)
        EXPECT_EQ(el->m_timestamp, item.m_timestamp);
}

namespace
{
// The clock hook takes a plain function, which cannot capture anything, so the time it returns
// lives at namespace scope.
std::atomic<int64_t> g_testNow{1700000000000};
int64_t TestNow()
{
    return g_testNow.load();
}
} // namespace

TEST(DataItemTest, AgeingAndReset)
{
    // The clock is replaced before the item exists, so that its first timestamp already comes from
    // the test time.
    TimeUtility::SetClockForTesting(&TestNow);
    DataItem item;
    item.AddFloatDataElement(cField, 1.0, false);
    item.AddFloatDataElement(cField, 1.0, true);
    g_testNow += 3;
    EXPECT_FALSE(item.m_elements[0]->m_ages);
    EXPECT_TRUE(item.m_elements[1]->m_ages);
    // The clock has moved on by 3, yet the element keeps the time at which it was added.
    EXPECT_EQ(item.m_elements[1]->m_timestamp, g_testNow - 3);

    // A copy holds its own values: the same, and changing them leaves the original alone.
    auto copy = item;
    ASSERT_EQ(copy.m_elements.size(), 2u);
    // The elements are held through pointers, so a copy that shared them would pass the value
    // checks but not this one.
    EXPECT_NE(copy.m_elements[0].get(), item.m_elements[0].get());
    EXPECT_EQ(copy.m_elements[1]->m_ages, true);
    copy.m_elements[0]->m_value = 2.0;
    EXPECT_EQ(item.m_elements[0]->m_value, 1.0);

    int64_t before = item.m_timestamp;
    unsigned char b = 1;
    item.SetMessageData(&b, 1);
    g_testNow += 1;
    // A reset drops elements, message and link, and takes a new timestamp, by now 4 later than the
    // first.
    item.ResetDataItem();
    TimeUtility::SetClockForTesting(nullptr);
    EXPECT_GT(item.m_timestamp, before);
    EXPECT_TRUE(item.m_elements.empty());
    unsigned char* p = nullptr;
    EXPECT_EQ(item.GetMessageData(&p), 0);
    EXPECT_EQ(item.m_linkId, eLinkNone);
}

TEST(DataItemTest, RemoveNegZero)
{
    EXPECT_EQ(RemoveNegZero(0.05, 0.1), 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus is gone. The limit
    // itself, 0.1, still counts as zero.
    EXPECT_FALSE(std::signbit(RemoveNegZero(-0.1, 0.1)));
    EXPECT_EQ(RemoveNegZero(-0.2, 0.1), -0.2);
    EXPECT_EQ(RemoveNegZero(0.2, 0.1), 0.2);
}
