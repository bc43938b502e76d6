/*
 * Checks the setters and parsers of BAndGMessages byte by byte. Setters are compared with complete
 * expected payloads, while parsers are fed both with messages from the setters and with hand-made
 * bytes. The parsers return false for a message that is not theirs, and the tests preset the
 * outputs to unlikely values to show that a refusal leaves them untouched. Multi-byte numbers are
 * stored low byte first throughout.
 */
#include "n2k/BAndGMessages.h"
#include "n2k/N2kMessages.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes Data(const N2KMsg& msg)
{
    return Bytes(msg.Data, msg.Data + msg.DataLen);
}

// Builds a message from arbitrary bytes, so that parsers can be given headers and values the
// setters don't produce.
N2KMsg Raw(uint32_t pgn, const Bytes& bytes)
{
    N2KMsg msg(35);
    msg.SetPGN(pgn);
    for (uint8_t byte : bytes)
        msg.AddByte(byte);
    return msg;
}
} // namespace

TEST(BAndGMessagesTest, SingleChannelValuesAreScaledByChannel)
{
    struct Row
    {
        uint16_t channel;
        double value;
        // The six bytes after the common header: two for the channel and four for the scaled
        // value.
        Bytes tail;
    };
    // The value is a signed 32-bit integer: 0.00625 x 10000 = 62.5 becomes 63 (0x3F), 1.5 x 1000 =
    // 1500 is 0x05DC, and -2.25 x 100 = -225 is 0xFFFFFF1F. Channel 299 is 0x012B, and with bit 6
    // set its high byte becomes 0x41.
    const Row rows[] = {
        {156, 0.00625, {0x9C, 0x40, 0x3F, 0x00, 0x00, 0x00}},  // x10000, the half away from zero
        {240, 1.5, {0xF0, 0x40, 0xDC, 0x05, 0x00, 0x00}},      // x1000
        {20, -2.25, {0x14, 0x40, 0x1F, 0xFF, 0xFF, 0xFF}},     // x100
        {299, 1.0, {0x2B, 0x41, 0x64, 0x00, 0x00, 0x00}},      // high byte with bit 6
    };
    // One message object serves all rows, so the setter has to discard the previous content;
    // otherwise the comparison fails from the second row on.
    N2KMsg msg(15);
    for (const Row& row : rows)
    {
        BAndGMessages::SetN2kPGN65330(msg, row.channel, row.value);
        EXPECT_EQ(msg.PGN, 65330u);
        EXPECT_EQ(msg.Priority, 3);
        Bytes expected = {0x7D, 0x99};
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(Data(msg), expected) << row.channel;
    }
}

TEST(BAndGMessagesTest, ChannelValueListsHoldAtMost36Pairs)
{
    N2KMsg msg(15);
    ASSERT_TRUE(BAndGMessages::SetN2kPGN130824(msg, {105}, {31.4159}));
    EXPECT_EQ(msg.Priority, 3);
    // Channel 105 is scaled by 100: 3141.59 is rounded to 3142, which is 0x0C46.
    EXPECT_EQ(Data(msg), (Bytes{0x7D, 0x99, 0x69, 0x40, 0x46, 0x0C, 0x00, 0x00}));

    // Channels 239-248 and 117 in thousandths; not available as 0x7FFFFFFF.
    ASSERT_TRUE(BAndGMessages::SetN2kPGN130824(msg, {117, 300, 20}, {1.5, N2kDoubleNA, 1.0, 5.0}));
    // Three channels meet four values, so the surplus 5.0 is dropped and the length is 2 + 3 x 6 =
    // 20 bytes.
    EXPECT_EQ(Data(msg), (Bytes{0x7D, 0x99, 0x75, 0x40, 0xDC, 0x05, 0x00, 0x00, 0x2C, 0x41, 0xFF, 0xFF, 0xFF,
                                0x7F, 0x14, 0x40, 0x64, 0x00, 0x00, 0x00}));

    // A longer channel list than value list: as many pairs as values.
    ASSERT_TRUE(BAndGMessages::SetN2kPGN130824(msg, {1, 2, 3}, {1.0}));
    EXPECT_EQ(msg.DataLen, 8);
    // A list without any pair is valid and gives just the two header bytes.
    ASSERT_TRUE(BAndGMessages::SetN2kPGN130824(msg, {}, {1.0}));
    EXPECT_EQ(msg.DataLen, 2);

    std::vector<uint16_t> channels(36, 100);
    std::vector<double> values(36, 2.0);
    ASSERT_TRUE(BAndGMessages::SetN2kPGN130824(msg, channels, values));
    // 2 + 36 x 6 = 218 bytes. One more pair would need 224, and a fast packet carries at most 223.
    EXPECT_EQ(msg.DataLen, 218);

    EventLogWatch log;
    channels.push_back(101);
    values.push_back(3.0);
    // A list that is too long is refused as a whole, not shortened to the pairs that would fit.
    EXPECT_FALSE(BAndGMessages::SetN2kPGN130824(msg, channels, values));
    EXPECT_EQ(msg.DataLen, 2) << "a refused list leaves only the header";
    EXPECT_TRUE(log.Contains("PGN 130824: 37 channel values do not fit into one message"));
    // 200 pairs would take 1202 bytes, far past the buffer and not just by one pair.
    channels.resize(200, 7);
    values.resize(200, 1.0);
    EXPECT_FALSE(BAndGMessages::SetN2kPGN130824(msg, channels, values));
    EXPECT_LE(msg.DataLen, N2KMsg::MaxDataLen);
}

TEST(BAndGMessagesTest, ChannelNamesAndCommands)
{
    N2KMsg msg(15);
    BAndGMessages::SetN2kPGN130833(msg, 299, 7, "", "A long name of twenty");
    // 6 bytes of header, 8 for the short name and 16 for the long one. The lengths are fixed:
    // shorter names are filled with zeros, longer ones are cut without a terminator.
    ASSERT_EQ(msg.DataLen, 30);
    // Here the high byte of channel 299 is 0x01, without the bit 6 that the value messages set.
    // Format 7 is sent as 254.
    EXPECT_EQ(Bytes(msg.Data, msg.Data + 6), (Bytes{0x7D, 0x99, 0x2B, 0x01, 0xFF, 254}));
    EXPECT_EQ(Bytes(msg.Data + 6, msg.Data + 14), Bytes(8, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.Data + 14), 16), "A long name of t");
    BAndGMessages::SetN2kPGN130833(msg, 105, 4, "BSPEEDLONG", "Boat");
    EXPECT_EQ(msg.Data[5], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.Data + 6), 8), "BSPEEDLO");
    // "Boat" occupies bytes 14 to 17, so byte 18 is the first one of the padding.
    EXPECT_EQ(msg.Data[18], 0);

    BAndGMessages::SetN2kPGN130850(msg, 255, 1, 255, 107, 0, 255, 0xFFFF, 255);
    EXPECT_EQ(Data(msg), (Bytes{0x41, 0x9F, 255, 0xFF, 1, 255, 107, 0, 255, 0xFF, 0xFF, 255}));
    uint8_t command = 0, p3 = 0, p4 = 0, p6 = 0;
    uint16_t p5 = 0;
    // The parser returns the bytes from 6 on: the command, p3 and p4, the 16-bit p5 and then p6.
    // The arguments stored before the command are not returned.
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN130850(msg, command, p3, p4, p5, p6));
    EXPECT_EQ(command, 107);
    EXPECT_EQ(p3, 0);
    EXPECT_EQ(p4, 255);
    EXPECT_EQ(p5, 0xFFFF);
    EXPECT_EQ(p6, 255);

    // All arguments differ, so two swapped positions would show; 0x0706 appears as 06 07.
    BAndGMessages::SetN2kPGN130851(msg, 1, 2, 3, 4, 5, 0x0706, 8);
    EXPECT_EQ(Data(msg), (Bytes{0x41, 0x9F, 1, 0xFF, 0xFF, 2, 3, 4, 5, 0x06, 0x07, 8}));
    uint8_t status = 0;
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN130851(msg, status, p3, p4, p5, p6));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(p4, 5);
    EXPECT_EQ(p5, 0x0706);

    // Any upper bits with manufacturer 1857 are accepted; another manufacturer is not.
    N2KMsg result = Raw(130850, {0x41, 0x07, 12, 0xFF, 0, 0, 2, 0, 9, 0, 0, 0});
    // The manufacturer is in the low 11 bits of the first two bytes: 0x0741 and 0x9F41 both give
    // 0x741, which is 1857.
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN130850(result, command, p3, p4, p5, p6));
    EXPECT_EQ(command, 2);
    EXPECT_EQ(p4, 9);
    command = 77;
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN130850(Raw(130850, {0x7D, 0x99, 12, 0xFF, 0, 0, 2}), command, p3, p4,
                                                  p5, p6));
    // The manufacturer fits but the message is a 130850, so the parser for 130851 refuses it and
    // command keeps its 77.
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN130851(result, command, p3, p4, p5, p6));
    EXPECT_EQ(command, 77);
}

TEST(BAndGMessagesTest, LightingLevels)
{
    N2KMsg msg(15);
    struct Row
    {
        uint8_t raw;
        uint8_t level;
    };
    // The rows sit on both sides of each step: 11 to 43 is level 1, 44 to 76 level 2 and 77 to 109
    // level 3. Values from 110 up fall back to 0 rather than staying at 3.
    for (const Row& row : {Row{0, 0}, Row{10, 0}, Row{11, 1}, Row{43, 1}, Row{44, 2}, Row{50, 2}, Row{76, 2},
                           Row{77, 3}, Row{109, 3}, Row{110, 0}, Row{120, 0}, Row{255, 0}})
    {
        BAndGMessages::SetN2kPGN130845(msg, 0, 18, 1, row.raw);
        EXPECT_EQ(msg.DataLen, 14);
        uint8_t level = 99;
        ASSERT_TRUE(BAndGMessages::ParseN2kPGN130845(msg, level)) << int(row.raw);
        EXPECT_EQ(level, row.level) << int(row.raw);
    }
    uint8_t level = 99;
    // Only a message with 18 and 1 in these two places is a lighting level; changing either one
    // makes the parser refuse it.
    BAndGMessages::SetN2kPGN130845(msg, 0, 19, 1, 50);
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN130845(msg, level));
    BAndGMessages::SetN2kPGN130845(msg, 0, 18, 2, 50);
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN130845(msg, level));
    EXPECT_EQ(level, 99);

    struct CodeRow
    {
        uint8_t code;
        uint8_t level;
    };
    // The codes 1, 2 and 4 stand for levels 1, 2 and 3. Other codes, such as 3, still parse
    // successfully but give level 0.
    for (const CodeRow& row : {CodeRow{1, 1}, CodeRow{2, 2}, CodeRow{4, 3}, CodeRow{3, 0}, CodeRow{0, 0}})
    {
        level = 99;
        ASSERT_TRUE(BAndGMessages::ParseN2kPGN61184(Raw(61184, {0x41, 0x9F, 0x10, 0x80, row.code}), level));
        EXPECT_EQ(level, row.level) << int(row.code);
    }
    level = 99;
    // Each of the three messages differs from an accepted one in a single respect: the third byte,
    // the manufacturer and the PGN.
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN61184(Raw(61184, {0x41, 0x9F, 0x11, 0x80, 1}), level));
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN61184(Raw(61184, {0x81, 0x9A, 0x10, 0x80, 1}), level));
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN61184(Raw(130845, {0x41, 0x9F, 0x10, 0x80, 1}), level));
    EXPECT_EQ(level, 99);
}

TEST(BAndGMessagesTest, LoadcellReadings)
{
    // Preset to a station that neither message carries, so the checks prove that the parser wrote
    // it.
    BandG::BAndGLoadcellStation station = BandG::eStationForestay;
    double value = 0;
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN65293(Raw(65293, {0x81, 0x9A, 13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), station,
                                                value));
    EXPECT_EQ(station, BandG::eStationMainsheet);
    // The reading is unsigned and in thousandths. All bits set is a normal value of 4294967295 /
    // 1000, not a mark for missing data.
    EXPECT_DOUBLE_EQ(value, 4294967.295);
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN65293(Raw(65293, {0x81, 0x9A, 1, 0x00, 0x39, 0x30, 0x00, 0x00}), station,
                                                value));
    EXPECT_EQ(station, BandG::eStationBackstay);
    // 0x3039 is 12345, which gives 12.345.
    EXPECT_DOUBLE_EQ(value, 12.345);

    value = -1;
    // 0x9B changes the manufacturer bits, unlike 0x9A above; the next message has the right bytes
    // under another PGN.
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN65293(Raw(65293, {0x81, 0x9B, 1, 0, 1, 0, 0, 0}), station, value));
    EXPECT_FALSE(BAndGMessages::ParseN2kPGN65293(Raw(65330, {0x81, 0x9A, 1, 0, 1, 0, 0, 0}), station, value));
    EXPECT_EQ(value, -1);
}

TEST(BAndGMessagesTest, FormatsFromFastnet)
{
    // For the non-zero inputs here the result equals the two highest bits of the byte: 0x61 is
    // 01100001 and gives 1, 0x91 is 10010001 and gives 2. Zero is a case of its own and gives -2.
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(19), 0);
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(0x61), 1);
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(0x91), 2);
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(0x31), 0);
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(5), 0);
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(8), 0);
    EXPECT_EQ(BAndGMessages::GetFormatFromFastnet(0), -2);
    N2KMsg msg(15);
    BAndGMessages::SetN2kPGN130833(msg, 1, static_cast<uint8_t>(BAndGMessages::GetFormatFromFastnet(0)), "a", "b");
    // Cast to an unsigned byte, -2 becomes 256 - 2 = 254, and the setter passes it on unchanged.
    EXPECT_EQ(msg.Data[5], 254);
}
