/*
 * Checks the helpers that verify Expedition packets, convert channel values and store the channel
 * list. FindTail locates the packet's ending and reads the checksum stated there, CalcCrc computes
 * the XOR of the bytes before the first '*', and CheckCrC tells whether a packet passes.
 */
#include "distribution/ExpeditionUtility.h"

#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ExpeditionUtilityTest, ChecksumOfPackets)
{
    // Bytes from the first '*' on do not count, so a whole packet and a bare body both work.
    EXPECT_EQ(ExpeditionUtility::CalcCrc(Bytes("#0,1,5.00*39\r\n")), 0x39);
    EXPECT_EQ(ExpeditionUtility::CalcCrc(Bytes("#M,MOB")), 0x02);
    EXPECT_EQ(ExpeditionUtility::CalcCrc(Bytes("")), 0);
    EXPECT_EQ(ExpeditionUtility::CalcCrc(Bytes("*12")), 0);

    const struct
    {
        const char* packet;
        bool passes;
    } cases[] = {
        {"#0,1,5.00*39\r\n", true},
        {"#0,1,5.00*3A\r\n", false},
        {"#0,1,5.00*39", false},                         // no tail and the XOR is not 0
        {"#0,13,125.40,32,0.50,1,6.50*3b\r\n", true},    // lower-case digits
        {"#0,1,5.00*39\r\n#0,1,5.00*39\r\n", false},     // second '#' before the tail
        {"#0,1,5.00*39*00\r\n", false},                  // tested at the first tail-like '*'
        {"", true},
    };
    // The empty packet passes because, without a tail, the XOR is compared with 0, which no bytes
    // also give.
    for (const auto& c : cases)
        EXPECT_EQ(ExpeditionUtility::CheckCrC(Bytes(c.packet)), c.passes) << c.packet;
    // Two '*': the checksum covers the bytes before the first one.
    EXPECT_TRUE(ExpeditionUtility::CheckCrC(Bytes("#M,MOB*02\r\n*xx")));
}

TEST(ExpeditionUtilityTest, FindTail)
{
    int checksum = 7;
    // Nine bytes of body and five of tail: the result is the offset just past the tail, where the
    // next packet starts.
    EXPECT_EQ(ExpeditionUtility::FindTail(Bytes("#0,1,5.00*39\r\n#0"), checksum), 14u);
    EXPECT_EQ(checksum, 0x39);
    checksum = 7;
    // A second '#' before the tail gives 0 and -1. Without a tail the result is the full length
    // and checksum keeps its preset 7.
    EXPECT_EQ(ExpeditionUtility::FindTail(Bytes("#0,1#5.00*39\r\n"), checksum), 0u);
    EXPECT_EQ(checksum, -1);
    checksum = 7;
    EXPECT_EQ(ExpeditionUtility::FindTail(Bytes("#0,1,5"), checksum), 6u);
    EXPECT_EQ(checksum, 7);
    EXPECT_EQ(ExpeditionUtility::FindTail(Bytes(""), checksum), 0u);
}

TEST(ExpeditionUtilityTest, ConvertExpeditionValue)
{
    const struct
    {
        int channel;
        const char* text;
        double expected;
    } cases[] = {
        {88, "0.5", 43200.0},   {204, " -0.25", -21600.0}, {207, "0.1", 185.2},
        {116, "-1.7", -3148.4}, {207, "2", 2.0},           {1, "abc", 0.0},
        {1, "5.5xyz", 5.5},     {2, "", 0.0},
    };
    // Channel 88 turns a fraction of a day into seconds: 0.5 * 86400 = 43200. Channel 207 scales
    // 0.1 by 1852 to 185.2 but leaves 2 alone. Text without a leading number gives 0.
    for (const auto& c : cases)
        EXPECT_NEAR(ExpeditionUtility::ConvertExpeditionValue(static_cast<ExChannel>(c.channel), c.text), c.expected,
                    1e-9)
            << c.channel << " " << c.text;
}

TEST(ExpeditionUtilityTest, ChannelTableAndDatabaseList)
{
    EXPECT_EQ(expeditionMap.size(), 292u);
    EXPECT_EQ(expeditionMap.front().id, 1);
    EXPECT_EQ(expeditionMap.back().id, 386);
    // Index 32 holds id 36, so a row's position does not give its id.
    EXPECT_EQ(expeditionMap[32].id, 36); // the layline rows keep the link's own order

    RecordingDatabase database;
    ExpeditionUtility::UpdateDatabase(&database);
    const auto updates = database.Updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].section, "Expedition");
    EXPECT_EQ(updates[0].key, "channels");
    const std::string& text = updates[0].value;
    EXPECT_EQ(text.rfind("1,Bsp,2,Awa,3,Aws,", 0), 0u);
    const std::string tail = "302,Start time to port simple,303,Start time to starboard simple";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_NE(text.find(",58,Polar bsp%,"), std::string::npos);
    EXPECT_NE(text.find(",58,Polar bsp %,"), std::string::npos);
    // Id 386 is in expeditionMap but not in the stored text, so the text is no full dump of the
    // table.
    EXPECT_EQ(text.find("386"), std::string::npos);
    EXPECT_NE(text.find(",238,Target Bsp,304,Target Twd,240,Polar 5,"), std::string::npos);
}
} // namespace
