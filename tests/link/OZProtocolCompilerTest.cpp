/*
 * Builds board-link messages and compares them byte for byte with hand-written ones: the 16-byte
 * header, value and text fields, blobs, the limits at which an addition is refused, and the two
 * check bytes of the trailer. Each fixture test starts with a fixed clock, a sequence counter at
 * zero and one header already built, which makes the header bytes predictable. Counter and clock
 * are shared by the whole process, so SetUp sets both and TearDown takes the clock away again. A
 * header has to exist before anything can be added, and a refused addition leaves the message as
 * it was.
 */
#include "core/TimeUtility.h"
#include "link/OZProtocolCompiler.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// 2024-03-01 12:34:56.789 UTC: 45,296,789 ms since midnight = 0x02B32C95.
int64_t FixedClock()
{
    return 1709296496789LL;
}

const eFieldId cField = static_cast<eFieldId>(0x1234);
const eSenderId cProcessor = static_cast<eSenderId>(15);
const eSenderInstance cInstance0 = static_cast<eSenderInstance>(0);

class OZProtocolCompilerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(&FixedClock);
        // The counter is static and outlives a test. It has to be zero before BuildHeader, which
        // then gives this first message the number 1.
        OZProtocolCompiler::m_SequenceNumber = 0;
        builder = std::make_unique<OZProtocolCompiler>();
        builder->BuildHeader('A', cProcessor, cInstance0, eMessageData, eBitFieldNone);
    }
    void TearDown() override { TimeUtility::SetClockForTesting(nullptr); }

    std::vector<unsigned char> Message()
    {
        std::vector<unsigned char> bytes;
        builder->GetBuffer(bytes);
        return bytes;
    }
    std::vector<unsigned char> Payload()
    {
        std::vector<unsigned char> bytes = Message();
        // Needs a built header: with fewer than 16 bytes, begin() + 16 would lie past the end.
        return std::vector<unsigned char>(bytes.begin() + 16, bytes.end());
    }

    std::unique_ptr<OZProtocolCompiler> builder;
};
} // namespace

TEST_F(OZProtocolCompilerTest, HeaderOfAnEmptyMessage)
{
    builder->SetRecipient(static_cast<eSenderId>(14), cInstance0);
    unsigned char buffer[OZProtocolCompiler::cBufferSize];
    ASSERT_EQ(builder->GetBuffer(buffer), 16UL);
    // Numbers wider than a byte go low byte first, so the time 0x02B32C95 reads 95 2C B3 02.
    // Sequence 1, sender 15/0, recipient 14/0 and type 'D' follow, then a zero bit field, field
    // count and two-byte length.
    const std::vector<unsigned char> expected = {'A', 1, 0x95, 0x2C, 0xB3, 0x02, 1, 15, 0, 14, 0, 'D', 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 16), expected);
}

TEST_F(OZProtocolCompilerTest, SequenceCounterIsSharedAndWraps)
{
    // SetUp built the first message of the "process": sequence 1.
    EXPECT_EQ(builder->GetHeader().sequence, 1);
    OZProtocolCompiler other;
    other.BuildHeader('A', cProcessor, cInstance0, eMessageData, eBitFieldNone);
    EXPECT_EQ(other.GetHeader().sequence, 2);
    // Two headers exist so far, so these 253 take the numbers 3 to 255 and the next one overflows
    // the single byte.
    for (int i = 3; i <= 255; ++i)
        builder->BuildHeader('A', cProcessor, cInstance0, eMessageData, eBitFieldNone);
    EXPECT_EQ(builder->GetHeader().sequence, 255);
    other.BuildHeader('A', cProcessor, cInstance0, eMessageData, eBitFieldNone);
    EXPECT_EQ(other.GetHeader().sequence, 0); // the 256th message
}

TEST_F(OZProtocolCompilerTest, ValueFieldsOfEverySize)
{
    struct Case
    {
        const char* name;
        bool (*add)(OZProtocolCompiler&);
        std::vector<unsigned char> bytes;
    };
    // The type byte holds the value's size in its high half, and in its low half 8 for a negative
    // value plus the decimals: -5 with 2 decimals gives 0x40 + 0x08 + 0x02 = 0x4A, while +5 gives
    // 0x42. A text has no type byte: its length stands in the low byte of the field word and 0xFF
    // in the high one.
    const Case cases[] = {
        {"int -5, 2 decimals", [](OZProtocolCompiler& b) { return b.AddField(cField, -5, 2); },
         {0x34, 0x12, 0x4A, 0xFB, 0xFF, 0xFF, 0xFF}},
        {"int +5, 2 decimals", [](OZProtocolCompiler& b) { return b.AddField(cField, 5, 2); },
         {0x34, 0x12, 0x42, 0x05, 0x00, 0x00, 0x00}},
        {"long 1234, 3 decimals", [](OZProtocolCompiler& b) { return b.AddField(cField, 1234L, 3); },
         {0x34, 0x12, 0x83, 0xD2, 0x04, 0, 0, 0, 0, 0, 0}},
        {"char -1", [](OZProtocolCompiler& b) { return b.AddField(cField, static_cast<char>(-1), 0); },
         {0x34, 0x12, 0x18, 0xFF}},
        {"short 300, 1 decimal", [](OZProtocolCompiler& b) { return b.AddField(cField, static_cast<short>(300), 1); },
         {0x34, 0x12, 0x21, 0x2C, 0x01}},
        {"type byte only", [](OZProtocolCompiler& b) { return b.AddField(cField, static_cast<unsigned char>(0x40)); },
         {0x34, 0x12, 0x40}},
        {"text abc", [](OZProtocolCompiler& b) { return b.AddTextField("abc", 3); },
         {0x03, 0xFF, 'a', 'b', 'c'}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new header drops the field of the previous case, so payload, length and count belong
        // to this case alone.
        builder->BuildHeader('A', cProcessor, cInstance0, eMessageData, eBitFieldNone);
        ASSERT_TRUE(c.add(*builder));
        EXPECT_EQ(Payload(), c.bytes);
        EXPECT_EQ(builder->GetHeader().GetLength(), c.bytes.size());
        EXPECT_EQ(builder->GetHeader().fieldCount, 1);
    }
}

TEST_F(OZProtocolCompilerTest, FieldsFollowEachOtherAndLengthsAddUp)
{
    ASSERT_TRUE(builder->AddField(cField, 7, 0));
    ASSERT_TRUE(builder->AddTextField("xy", 2));
    ASSERT_TRUE(builder->AddField(cField, 1L, 0));
    // An int takes 2 + 1 + 4 bytes, the text 2 + 2, and a long 2 + 1 + 8.
    EXPECT_EQ(builder->GetHeader().GetLength(), 7 + 4 + 11);
    EXPECT_EQ(builder->GetHeader().fieldCount, 3);
    EXPECT_EQ(Message().size(), 16U + 22U);
}

TEST_F(OZProtocolCompilerTest, TheThirtyThirdFieldIsRefused)
{
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(builder->AddField(cField, i, 0));
    const std::vector<unsigned char> before = Message();
    EXPECT_FALSE(builder->AddField(cField, 99, 0));
    EXPECT_FALSE(builder->AddTextField("abc", 3));
    EXPECT_FALSE(builder->AddField(cField, static_cast<unsigned char>(0x40)));
    EXPECT_FALSE(builder->AddStringData("x"));
    EXPECT_EQ(Message(), before);
    EXPECT_EQ(builder->GetHeader().fieldCount, 32);
}

TEST_F(OZProtocolCompilerTest, BlobLimitsAndSeries)
{
    // With the 16 header bytes this makes 65535, one more than the largest message of 65534.
    std::vector<unsigned char> big(65519, 0x55);
    EventLogWatch log;
    EXPECT_FALSE(builder->AddRawData(big.data(), big.size()));
    EXPECT_TRUE(log.Contains("Error: Received Data larger than Raw Buffer"));
    EXPECT_EQ(builder->GetHeader().fieldCount, 0);
    big.resize(65518);
    ASSERT_TRUE(builder->AddRawData(big.data(), big.size()));
    EXPECT_EQ(Message().size(), 65534U);
    EXPECT_EQ(builder->GetHeader().GetLength(), 65518);
    EXPECT_FALSE(builder->AddField(cField, 1, 0)); // a full buffer takes nothing more

    // One header, a series of blobs.
    const uint8_t sequence = builder->GetHeader().sequence;
    // Drops the payload, its length and the field count but keeps the header, so the next blob
    // goes out under the same sequence number.
    builder->ResetMessageBuffer();
    const unsigned char small[] = {1, 2, 3};
    ASSERT_TRUE(builder->AddRawData(small, sizeof(small)));
    EXPECT_EQ(builder->GetHeader().GetLength(), 3);
    EXPECT_EQ(builder->GetHeader().fieldCount, 1);
    EXPECT_EQ(builder->GetHeader().sequence, sequence);
    EXPECT_EQ(Payload(), std::vector<unsigned char>(small, small + 3));

    builder->ResetMessageBuffer();
    EXPECT_TRUE(builder->AddStringData(std::string(65518, 'x')));
    // Without this the buffer would still be full, and the next refusal would not show the size
    // limit.
    builder->ResetMessageBuffer();
    EXPECT_FALSE(builder->AddStringData(std::string(65519, 'x')));
}

TEST_F(OZProtocolCompilerTest, NothingIsAddedBeforeAHeader)
{
    OZProtocolCompiler fresh;
    EXPECT_FALSE(fresh.AddField(cField, 1, 0));
    EXPECT_FALSE(fresh.AddTextField("a", 1));
    EXPECT_FALSE(fresh.AddStringData("a"));
    std::vector<unsigned char> bytes;
    EXPECT_EQ(fresh.GetBuffer(bytes), 0UL);
}

TEST(OZProtocolTrailerTest, XorChain)
{
    // The first check byte is the XOR of all bytes, the second the XOR of the first one's running
    // values. The second therefore depends on order: 02, 01, 04 would also end at 07 in the first
    // but at 06 in the second.
    const unsigned char bytes[] = {0x01, 0x02, 0x04};
    // A: 01, 03, 07; B: 01, 02, 05.
    OZ_Protocol_Trailer t = OZ_Protocol_Trailer::Compute(bytes, sizeof(bytes));
    EXPECT_EQ(t.a, 0x07);
    EXPECT_EQ(t.b, 0x05);
}
