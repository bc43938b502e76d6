/*
 * Feeds text to LanTextInput and checks, byte by byte, the binary messages it passes to its
 * callback: a 16-byte header followed by the text. Wrap collects the messages of one Deliver call,
 * and Payload strips the header so that parts can be joined and compared with the input. The
 * sequence number comes from the static counter in OZProtocolCompiler, which all inputs share, so
 * the tests either set it first or compare numbers relative to each other.
 */
#include "core/DataItem.h"
#include "link/LanTextInput.h"
#include "link/OZProtocolCompiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Every message the input hands on, copied.
std::vector<Bytes> Wrap(LanTextInput& input, const Bytes& text)
{
    // The callback fills this local by reference, so the tests count on Deliver making its calls
    // before it returns.
    std::vector<Bytes> messages;
    input.Deliver(text.data(), text.size(), [&messages](ProtocolMessage& message) {
        messages.emplace_back(message.m_buffer, message.m_buffer + message.m_length);
    });
    return messages;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Payload(const Bytes& message)
{
    // The message must hold at least the 16 header bytes, or the range would be invalid.
    return Bytes(message.begin() + 16, message.end());
}
} // namespace

TEST(LanTextInputTest, ASentenceBecomesOneDataMessageOfItsLengthPlusTheHeader)
{
    // Set before the input exists, so its header number is known: 41 + 1 = 42 in byte 6.
    OZProtocolCompiler::m_SequenceNumber = 41;
    LanTextInput input("NMEA0183");
    const Bytes sentence = Text("$WIMWV,045.0,R,10.0,N,A*13\r\n");
    ASSERT_EQ(sentence.size(), 28U);

    const std::vector<Bytes> messages = Wrap(input, sentence);
    ASSERT_EQ(messages.size(), 1U);
    const Bytes& m = messages[0];
    ASSERT_EQ(m.size(), 44U);
    EXPECT_EQ(m[0], '3');
    EXPECT_EQ(m[1], 1) << "version 1: no trailer";
    EXPECT_EQ(m[6], 42) << "the next number of the shared counter";
    EXPECT_EQ(m[7], 12) << "sender NMEA0183";
    EXPECT_EQ(m[8], 20) << "instance 20";
    EXPECT_EQ(m[9], 0xFF);
    EXPECT_EQ(m[10], 0xFF);
    EXPECT_EQ(m[11], 'D');
    EXPECT_EQ(m[12], 0);
    EXPECT_EQ(m[13], 1) << "one field";
    // Bytes 14 and 15 are the field's length, low byte first: 28 + 0 * 256, and 28 + 16 header
    // bytes make the 44 above.
    EXPECT_EQ(m[14], 28);
    EXPECT_EQ(m[15], 0);
    EXPECT_EQ(Payload(m), sentence);
}

TEST(LanTextInputTest, OnlyTheFormatExpeditionInAnyCaseSelectsTheExpeditionLink)
{
    // "Expeditions" shows that the whole word must match, not just its beginning.
    const struct
    {
        const char* format;
        unsigned char link;
        unsigned char sender;
    } cases[] = {
        {"Expedition", 'E', 18}, {"EXPEDITION", 'E', 18}, {"expedition", 'E', 18}, {"NMEA0183", '3', 12},
        {"", '3', 12},           {"Expeditions", '3', 12},
    };
    for (const auto& c : cases)
    {
        LanTextInput input(c.format);
        const std::vector<Bytes> messages = Wrap(input, Text("#x*00\r\n"));
        ASSERT_EQ(messages.size(), 1U) << c.format;
        EXPECT_EQ(messages[0][0], c.link) << c.format;
        EXPECT_EQ(messages[0][7], c.sender) << c.format;
        EXPECT_EQ(messages[0][8], 20) << c.format;
    }
}

TEST(LanTextInputTest, TextLongerThanABusItemHoldsIsSplitInOrderAndNothingIsLost)
{
    LanTextInput input("NMEA0183");
    // The lengths sit around multiples of 1023: 1023 gives one message, 1024 and 1500 give two,
    // and 2047 = 2 * 1023 + 1 gives three.
    for (size_t length : {size_t{1023}, size_t{1024}, size_t{1500}, size_t{2047}})
    {
        // Text without line ends is cut at the limit.
        Bytes text(length);
        for (size_t i = 0; i < length; ++i)
        {
            // Multiplying by 7 runs through all 256 byte values, zero included. Line ends are
            // replaced because they would move the cut away from the limit.
            text[i] = static_cast<unsigned char>(i * 7);
            if (text[i] == '\n' || text[i] == '\r')
                text[i] = 'x';
        }
        const std::vector<Bytes> messages = Wrap(input, text);
        ASSERT_EQ(messages.size(), (length + 1022) / 1023) << length;
        Bytes joined;
        for (const Bytes& m : messages)
        {
            const size_t payload = m.size() - 16;
            EXPECT_LE(payload, static_cast<size_t>(DataItem::cMaxMessageLength));
            EXPECT_EQ(m[14] | (m[15] << 8), static_cast<int>(payload)) << "length word of each part";
            EXPECT_EQ(m[13], 1);
            EXPECT_EQ(m[6], messages[0][6]) << "the parts share the header";
            const Bytes part = Payload(m);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, text) << length;
    }
}

TEST(LanTextInputTest, EmptyTextGivesNoMessageAndANewHeaderTakesTheNextSequenceNumber)
{
    LanTextInput input("NMEA0183");
    EXPECT_TRUE(Wrap(input, {}).empty());
    const unsigned char first = Wrap(input, Text("a"))[0][6];
    EXPECT_EQ(Wrap(input, Text("b"))[0][6], first) << "same header until a new one is taken";
    input.NewHeader();
    // The cast keeps the comparison right when the one-byte number wraps from 255 to 0.
    EXPECT_EQ(Wrap(input, Text("c"))[0][6], static_cast<unsigned char>(first + 1));
}

TEST(LanTextInputTest, LongTextIsCutAfterALineEndSoNoSentenceIsSplit)
{
    LanTextInput input("NMEA0183");
    const std::string sentence = "$IIHDG,100.0,2.0,W,3.0,E*5B\r\n"; // 29 bytes
    std::string text;
    // Stops at 104 sentences, 3016 bytes. A part holds at most 35 of them (1015 bytes), since 36
    // would take 1044, so three parts are needed.
    while (text.size() < 3000)
        text += sentence;
    const std::vector<Bytes> messages = Wrap(input, Text(text));
    ASSERT_GT(messages.size(), 2u);
    Bytes joined;
    for (const Bytes& m : messages)
    {
        const Bytes part = Payload(m);
        EXPECT_LE(part.size(), static_cast<size_t>(DataItem::cMaxMessageLength));
        EXPECT_EQ(part.size() % sentence.size(), 0u) << "each part holds whole lines";
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, Text(text));
}
