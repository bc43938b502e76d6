/*
 * Checks how N2KMsg encodes and decodes a payload by writing fields into a message, comparing the
 * raw bytes, and reading them back through a running index. Writers append at DataLen, while
 * readers take the index by reference and move it on by the field's width only when the whole
 * field lies inside the message. Later tests use the same encodings on plain buffers and check the
 * printed text. The clock is replaced for every test because a new message stamps itself with the
 * time of day.
 */
#include "n2k/N2KMsg.h"
#include "n2k/N2kStream.h"

#include "core/TimeUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Passed both as the value to write and as the default to return, so it must lie far outside every
// real value used here and is compared exactly.
constexpr double cNA = -1e9;

// Copies just the DataLen bytes in use, so one vector comparison checks length and content
// together.
std::vector<uint8_t> Bytes(const N2KMsg& msg)
{
    return std::vector<uint8_t>(msg.Data, msg.Data + msg.DataLen);
}

// Milliseconds since the Unix epoch. Modulo 86400000 this leaves 80012345, the time of day a new
// message is expected to carry.
int64_t FixedClock()
{
    return 1700000000000LL + 12345; // 22:13:20.000 + 12.345 s UTC
}

class N2KMsgTest : public ::testing::Test
{
protected:
    // Must run before a test builds its first message, since the constructor already reads the
    // clock.
    void SetUp() override { TimeUtility::SetClockForTesting(&FixedClock); }
    void TearDown() override { TimeUtility::SetClockForTesting(nullptr); }
};
} // namespace

// Three resets differ in reach. The constructor sets defaults, SetPGN empties the payload but
// keeps source and destination, and Clear also zeroes PGN and MsgTime while priority, source and
// destination survive.
TEST_F(N2KMsgTest, StartAndClearKeepTheAddressingFields)
{
    N2KMsg msg(15);
    EXPECT_EQ(6, msg.Priority);
    EXPECT_EQ(0u, msg.PGN);
    EXPECT_EQ(15, msg.Source);
    EXPECT_EQ(255, msg.Destination);
    EXPECT_EQ(0, msg.DataLen);
    EXPECT_EQ(static_cast<uint32_t>(FixedClock() % 86400000), msg.MsgTime);

    // The arguments are priority, PGN, source and destination. 0xFE is 1111 1110 in binary, and
    // its low three bits, 110, give priority 6.
    msg.Init(0xFE, 128259, 22, 7);
    EXPECT_EQ(6, msg.Priority) << "only the low three bits are kept";
    msg.AddByte(0xAA);
    msg.Add2ByteUInt(0xBBCC);

    msg.SetPGN(130306);
    EXPECT_EQ(130306u, msg.PGN);
    EXPECT_EQ(22, msg.Source);
    EXPECT_EQ(7, msg.Destination);
    EXPECT_EQ(0, msg.DataLen);
    // The old bytes are wiped as well as the length, so 0xAA and the 0xCC behind it must not
    // linger in the data area.
    EXPECT_EQ(0, msg.Data[0]);
    EXPECT_EQ(0, msg.Data[1]);

    msg.AddByte(1);
    msg.Clear();
    EXPECT_EQ(0u, msg.PGN);
    EXPECT_EQ(0u, msg.MsgTime);
    EXPECT_EQ(0, msg.DataLen);
    EXPECT_EQ(0, msg.Data[0]);
    EXPECT_EQ(6, msg.Priority);
    EXPECT_EQ(22, msg.Source);
    EXPECT_EQ(7, msg.Destination);
}

// Each getter must undo the writer of the same width, so the reads below follow the order of the
// writes and share one index.
TEST_F(N2KMsgTest, IntegersAreLittleEndianAndReadBack)
{
    N2KMsg msg;
    msg.AddByte(0x12);
    msg.Add2ByteUInt(0xBEEF);
    // -2 is 0xFFFE in two's complement, so the low byte 0xFE comes first.
    msg.Add2ByteInt(-2);
    msg.Add3ByteInt(1193046); // 0x123456
    msg.Add4ByteUInt(0xDEADBEEF);
    msg.Add4ByteInt(-5);
    msg.AddUInt64(0x0102030405060708ULL);
    std::vector<uint8_t> expected = {0x12, 0xEF, 0xBE, 0xFE, 0xFF, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE,
                                     0xFB, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(expected, Bytes(msg));

    int index = 0;
    EXPECT_EQ(0x12, msg.GetByte(index));
    EXPECT_EQ(0xBEEF, msg.Get2ByteUInt(index, 0));
    EXPECT_EQ(-2, msg.Get2ByteInt(index, 0));
    // Written signed but read unsigned. The two agree because the top bit of 0x123456 is clear in
    // 24 bits.
    EXPECT_EQ(0x123456u, msg.Get3ByteUInt(index, 0));
    EXPECT_EQ(0xDEADBEEFu, msg.Get4ByteUInt(index, 0));
    EXPECT_EQ(static_cast<uint32_t>(-5), msg.Get4ByteUInt(index, 0));
    EXPECT_EQ(0x0102030405060708ULL, msg.GetUInt64(index, 0));
    EXPECT_EQ(msg.DataLen, index);
    // GetByte takes no default: past the end it answers 0xFF and leaves the index alone.
    EXPECT_EQ(0xFF, msg.GetByte(index)) << "past the end";
    EXPECT_EQ(msg.DataLen, index);
}

// The stored integer is value divided by precision. 12.345 at 0.01 is 1234.5, which rounds to
// 1235, or 0x04D3; -0.00005 at 0.0001 is -0.5, which rounds to -1. A result too wide for its field
// is cut, not clamped: 300 is 0x12C, so one byte keeps 0x2C.
TEST_F(N2KMsgTest, ScaledFieldsRoundHalvesAwayFromZeroAndKeepLowBytes)
{
    struct Case
    {
        const char* what;
        // The scaled writers share one signature (value, precision, not-available value), which
        // lets a single table drive every width.
        void (N2KMsg::*add)(double, double, double);
        double value;
        double precision;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"2-byte unsigned 12.345 @0.01", &N2KMsg::Add2ByteUDouble, 12.345, 0.01, {0xD3, 0x04}},
        {"2-byte signed -0.00005 @0.0001", &N2KMsg::Add2ByteDouble, -0.00005, 0.0001, {0xFF, 0xFF}},
        {"2-byte signed 0.00005 @0.0001", &N2KMsg::Add2ByteDouble, 0.00005, 0.0001, {0x01, 0x00}},
        {"1-byte signed -3 @1", &N2KMsg::Add1ByteDouble, -3, 1, {0xFD}},
        {"1-byte unsigned 2.5 @0.5", &N2KMsg::Add1ByteUDouble, 2.5, 0.5, {0x05}},
        {"3-byte signed -1 @1", &N2KMsg::Add3ByteDouble, -1, 1, {0xFF, 0xFF, 0xFF}},
        {"4-byte signed -1.5 @0.1", &N2KMsg::Add4ByteDouble, -1.5, 0.1, {0xF1, 0xFF, 0xFF, 0xFF}},
        {"4-byte unsigned 100000 @0.01", &N2KMsg::Add4ByteUDouble, 100000, 0.01, {0x80, 0x96, 0x98, 0x00}},
        {"2-byte unsigned out of range keeps low bytes", &N2KMsg::Add2ByteUDouble, 65537, 1, {0x01, 0x00}},
        {"1-byte signed out of range keeps low byte", &N2KMsg::Add1ByteDouble, 300, 1, {0x2C}},
    };
    for (const Case& c : cases)
    {
        N2KMsg msg;
        (msg.*c.add)(c.value, c.precision, cNA);
        EXPECT_EQ(c.bytes, Bytes(msg)) << c.what;
    }
}

// Signed fields mark a missing value with their largest positive number, unsigned ones with all
// bits set. The marker must come back as the caller's default, not as a scaled number.
TEST_F(N2KMsgTest, NotAvailableIsWrittenAsTheReservedValueAndReadsAsTheDefault)
{
    struct Case
    {
        const char* what;
        void (N2KMsg::*add)(double, double, double);
        double (N2KMsg::*get)(double, int&, double) const;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"1 signed", &N2KMsg::Add1ByteDouble, &N2KMsg::Get1ByteDouble, {0x7F}},
        {"1 unsigned", &N2KMsg::Add1ByteUDouble, &N2KMsg::Get1ByteUDouble, {0xFF}},
        {"2 signed", &N2KMsg::Add2ByteDouble, &N2KMsg::Get2ByteDouble, {0xFF, 0x7F}},
        {"2 unsigned", &N2KMsg::Add2ByteUDouble, &N2KMsg::Get2ByteUDouble, {0xFF, 0xFF}},
        {"3", &N2KMsg::Add3ByteDouble, &N2KMsg::Get3ByteDouble, {0xFF, 0xFF, 0x7F}},
        {"4 signed", &N2KMsg::Add4ByteDouble, &N2KMsg::Get4ByteDouble, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"4 unsigned", &N2KMsg::Add4ByteUDouble, &N2KMsg::Get4ByteUDouble, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"8", &N2KMsg::Add8ByteDouble, &N2KMsg::Get8ByteDouble,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases)
    {
        N2KMsg msg;
        (msg.*c.add)(cNA, 0.01, cNA);
        EXPECT_EQ(c.bytes, Bytes(msg)) << c.what;
        int index = 0;
        // Exact equality is meant: the getter hands back the default itself, without multiplying
        // it by the precision.
        EXPECT_EQ(cNA, (msg.*c.get)(0.01, index, cNA)) << c.what;
        EXPECT_EQ(static_cast<int>(c.bytes.size()), index) << c.what << ": the index advances past it";

        // A value that is no number is never sent as one.
        N2KMsg nan;
        (nan.*c.add)(std::numeric_limits<double>::quiet_NaN(), 0.01, cNA);
        EXPECT_EQ(c.bytes, Bytes(nan)) << c.what << " NaN";
        // 1e300 divided by 0.01 fits no 64-bit integer, so there are no low bytes to keep and the
        // marker is written. This differs from a value like 300 in one byte, which is merely cut.
        N2KMsg huge;
        (huge.*c.add)(1e300, 0.01, cNA);
        EXPECT_EQ(c.bytes, Bytes(huge)) << c.what << " beyond 64 bits";
    }
}

// The top three values of every scaled field (not available, out of range, reserved) read as
// the default, never as a number; the fourth from the top is the largest number. Signed
// fields have them at the top of the positive range, as canboat reads them.
TEST_F(N2KMsgTest, TheMarkersAtTheTopOfEveryFieldAreUnknown)
{
    struct Case
    {
        const char* what;
        double (N2KMsg::*get)(double, int&, double) const;
        int width;
        uint64_t top; // not available
        bool isSigned;
    };
    const Case cases[] = {
        {"1 signed", &N2KMsg::Get1ByteDouble, 1, 0x7F, true},
        {"1 unsigned", &N2KMsg::Get1ByteUDouble, 1, 0xFF, false},
        {"2 signed", &N2KMsg::Get2ByteDouble, 2, 0x7FFF, true},
        {"2 unsigned", &N2KMsg::Get2ByteUDouble, 2, 0xFFFF, false},
        {"3 (read unsigned)", &N2KMsg::Get3ByteDouble, 3, 0xFFFFFF, false},
        {"4 signed", &N2KMsg::Get4ByteDouble, 4, 0x7FFFFFFF, true},
        {"4 unsigned", &N2KMsg::Get4ByteUDouble, 4, 0xFFFFFFFF, false},
        {"8 signed", &N2KMsg::Get8ByteDouble, 8, 0x7FFFFFFFFFFFFFFF, true},
    };
    for (const Case& c : cases)
    {
        // For a signed byte this walks 0x7F, 0x7E and 0x7D, which read as the default, and then
        // 0x7C, which reads as 124.
        for (uint64_t below = 0; below <= 3; ++below)
        {
            const uint64_t raw = c.top - below;
            N2KMsg msg;
            // Writes eight bytes low byte first, then shortens DataLen to the field's width. For
            // width 2 and 0x7FFF the message is FF 7F, and the zeros behind it are out of reach.
            msg.AddUInt64(raw);
            msg.DataLen = c.width;
            int index = 0;
            const double value = (msg.*c.get)(1.0, index, cNA);
            EXPECT_EQ(index, c.width) << c.what;
            if (below < 3)
                EXPECT_EQ(value, cNA) << c.what << " top - " << below;
            else
                EXPECT_EQ(value, static_cast<double>(raw)) << c.what << " top - 3 is a number";
            // The helper takes its width in bits and must agree with the getter about each raw
            // value.
            EXPECT_EQ(N2kFieldUnknown(raw, 8 * c.width, c.isSigned), below < 3) << c.what << " top - " << below;
        }
        // The signed fields' markers are their positive top, not the all-ones pattern (-1).
        if (c.isSigned)
        {
            N2KMsg minusOne;
            minusOne.AddUInt64(~uint64_t{0});
            minusOne.DataLen = c.width;
            int index = 0;
            EXPECT_EQ((minusOne.*c.get)(1.0, index, cNA), -1.0) << c.what;
        }
    }
    // The encoder's own not-available value of the 3-byte field stays one.
    N2KMsg written;
    // The writer stores 0x7FFFFF, yet the getter treats the field as unsigned with its top at
    // 0xFFFFFF. It has to recognise this value too, or a missing value would read as 8388.607.
    written.Add3ByteDouble(cNA, 0.001, cNA);
    int index = 0;
    EXPECT_EQ(written.Get3ByteDouble(0.001, index, cNA), cNA);

    // Integer fields of other widths (a 12-bit station id, a 4-bit code); fields of fewer than
    // 4 bits are enumerations without markers.
    EXPECT_TRUE(N2kFieldUnknown(0xFFD, 12, false));
    // In 12 bits the markers are 4095, 4094 and 4093, so 4092 is the largest number.
    EXPECT_FALSE(N2kFieldUnknown(0xFFC, 12, false));
    EXPECT_TRUE(N2kFieldUnknown(13, 4, false));
    EXPECT_FALSE(N2kFieldUnknown(12, 4, false));
    EXPECT_FALSE(N2kFieldUnknown(3, 2, false));
}

// Mixes widths and precisions in one message, so a getter that advanced by the wrong width would
// spoil every field after it.
TEST_F(N2KMsgTest, ScaledFieldsReadBack)
{
    N2KMsg msg;
    msg.Add2ByteUDouble(12.345, 0.01, cNA);
    msg.Add2ByteDouble(-1.2345, 0.0001, cNA);
    msg.Add1ByteDouble(-100, 1, cNA);
    msg.Add3ByteDouble(300.15, 0.001, cNA);
    msg.Add4ByteDouble(-12.5, 1e-7, cNA);
    msg.Add4ByteUDouble(4000000.5, 0.01, cNA);
    msg.Add1ByteUDouble(250, 1, cNA);

    int index = 0;
    // The written 12.345 comes back as 12.35, because the half step was rounded up to 1235 when it
    // was stored.
    EXPECT_DOUBLE_EQ(12.35, msg.Get2ByteUDouble(0.01, index, cNA));
    EXPECT_NEAR(-1.2345, msg.Get2ByteDouble(0.0001, index, cNA), 1e-12);
    EXPECT_DOUBLE_EQ(-100, msg.Get1ByteDouble(1, index, cNA));
    EXPECT_NEAR(300.15, msg.Get3ByteDouble(0.001, index, cNA), 1e-9);
    EXPECT_NEAR(-12.5, msg.Get4ByteDouble(1e-7, index, cNA), 1e-9);
    EXPECT_NEAR(4000000.5, msg.Get4ByteUDouble(0.01, index, cNA), 1e-6);
    EXPECT_DOUBLE_EQ(250, msg.Get1ByteUDouble(1, index, cNA));
    EXPECT_EQ(msg.DataLen, index);
}

// Only six decimals of the value survive the 8-byte field. 45.1234567891 becomes 45123456
// millionths, and the rest is cut off, not rounded, before scaling to 1e-16.
TEST_F(N2KMsgTest, EightByteDoubleKeepsMicroUnitsOfTheValue)
{
    N2KMsg msg;
    msg.Add8ByteDouble(45.1234567891, 1e-16, cNA);
    msg.Add8ByteDouble(-122.5, 1e-16, cNA);
    int index = 0;
    EXPECT_EQ(451234560000000000ULL, msg.GetUInt64(index, 0)) << "degrees x 1e6, truncated, times 1e10";
    EXPECT_EQ(static_cast<uint64_t>(-1225000000000000000LL), msg.GetUInt64(index, 0));
    // The second pass reads the same bytes again, this time through the scaling getter.
    index = 0;
    EXPECT_NEAR(45.123456, msg.Get8ByteDouble(1e-16, index, cNA), 1e-9);
    EXPECT_NEAR(-122.5, msg.Get8ByteDouble(1e-16, index, cNA), 1e-9);
}

// A float equal to its not-available argument is stored as 0x7FFFFFFF. AddStr writes exactly the
// given length: longer text is cut, shorter text is filled up with the last argument, and a length
// of 0 adds nothing.
TEST_F(N2KMsgTest, FloatAndStrings)
{
    N2KMsg msg;
    msg.AddIEEE754Float(1.5f, -1e9f);
    msg.AddIEEE754Float(-1e9f, -1e9f);
    msg.AddStr("ABCDE", 3, 0xFF);
    msg.AddStr("", 4, 0xFF);
    msg.AddStr("XY", 4, 0x00);
    msg.AddStr("Z", 0, 0x00);
    std::vector<uint8_t> expected = {0x00, 0x00, 0xC0, 0x3F, 0xFF, 0xFF, 0xFF, 0x7F, 'A', 'B', 'C',
                                     0xFF, 0xFF, 0xFF, 0xFF, 'X', 'Y', 0x00, 0x00};
    EXPECT_EQ(expected, Bytes(msg));
}

// Text ends at a 0x00, 0xFF or '@' byte, and another unprintable byte such as 0x07 turns into a
// space. The index still moves over the whole field, so the next field is found however short the
// text was.
TEST_F(N2KMsgTest, GetStrStopsAtTerminatorsAndBlanksUnprintables)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{0x41, 0x42, 0x40, 0x40, 0x40, 0x40}, "AB"},
        {{0x41, 0x07, 0x43, 0xFF, 0xFF, 0xFF}, "A C"},
        {{0x41, 0x00, 0x43, 0x44, 0x45, 0x46}, "A"},
        {{0x41, 0x42, 0x43, 0x44, 0x45, 0x46}, "ABCDEF"},
    };
    for (const Case& c : cases)
    {
        N2KMsg msg;
        for (uint8_t b : c.bytes)
            msg.AddByte(b);
        // One byte more than the field, for the terminator. Filling it with 'x' first exposes each
        // position GetStr fails to overwrite.
        char buf[7];
        std::memset(buf, 'x', sizeof(buf));
        int index = 0;
        EXPECT_TRUE(msg.GetStr(buf, 6, index));
        EXPECT_STREQ(c.text, buf);
        EXPECT_EQ(6, index);
        for (int i = static_cast<int>(std::strlen(c.text)); i < 7; ++i)
            EXPECT_EQ('\0', buf[i]) << "NULs after the text";
    }

    // A field longer than the data is refused as a whole: the text becomes empty and the index
    // stays put, although one character was there.
    N2KMsg shortMsg;
    shortMsg.AddByte('A');
    char buf[8] = "xxxxxxx";
    int index = 0;
    EXPECT_FALSE(shortMsg.GetStr(buf, 6, index));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(0, index);
}

// A field that is only partly present counts as absent. The caller gets its default and an unmoved
// index, also for a negative index.
TEST_F(N2KMsgTest, ReadsNeverPassTheDataLength)
{
    N2KMsg msg;
    msg.AddByte(1);
    msg.AddByte(2);
    msg.AddByte(3);
    int index = 0;
    EXPECT_EQ(77u, msg.Get4ByteUInt(index, 77));
    EXPECT_EQ(0, index);
    EXPECT_EQ(-9.0, msg.Get4ByteDouble(1, index, -9.0));
    EXPECT_EQ(0, index);
    index = 2;
    EXPECT_EQ(55, msg.Get2ByteUInt(index, 55));
    EXPECT_EQ(2, index);
    index = -1;
    EXPECT_EQ(0xFF, msg.GetByte(index));
    EXPECT_EQ(-1, index);

    // A length set from outside beyond the data area is not trusted.
    msg.DataLen = 5000;
    // Two bytes from here would need one beyond the array, though DataLen claims 5000. The array's
    // size must therefore limit reads as well as DataLen.
    index = N2KMsg::MaxDataLen - 1;
    EXPECT_EQ(0xABCDu, msg.Get2ByteUInt(index, 0xABCD));
}

// With one byte of room left, each wider field must be dropped whole, leaving DataLen unchanged. A
// single byte still fits, and after that even a byte is ignored.
TEST_F(N2KMsgTest, FieldsThatDoNotFitAreNotWritten)
{
    N2KMsg msg;
    for (int i = 0; i < N2KMsg::MaxDataLen - 1; ++i)
        msg.AddByte(static_cast<uint8_t>(i));
    msg.Add2ByteUInt(0xFFFF);
    msg.Add8ByteDouble(1.0, 1e-16, cNA);
    msg.AddStr("AB", 2, 0);
    EXPECT_EQ(N2KMsg::MaxDataLen - 1, msg.DataLen);
    msg.AddByte(0x55);
    EXPECT_EQ(N2KMsg::MaxDataLen, msg.DataLen);
    msg.AddByte(0x66);
    EXPECT_EQ(N2KMsg::MaxDataLen, msg.DataLen);
    EXPECT_EQ(0x55, msg.Data[N2KMsg::MaxDataLen - 1]);
}

// Overwriting never lengthens the message. With three bytes, index 1 covers bytes 1 and 2, while
// index 2 would need a fourth, so the call fails and changes neither index nor length.
TEST_F(N2KMsgTest, Set2ByteUIntOverwritesOnlyInsideTheMessage)
{
    N2KMsg msg;
    msg.Add2ByteUInt(0);
    msg.AddByte(0);
    int index = 1;
    EXPECT_TRUE(msg.Set2ByteUInt(0x1234, index));
    EXPECT_EQ(3, index);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x34, 0x12}), Bytes(msg));
    index = 2;
    EXPECT_FALSE(msg.Set2ByteUInt(0xFFFF, index));
    EXPECT_EQ(2, index);
    EXPECT_EQ(3, msg.DataLen);
}

// The free functions must produce the same bytes as the members, here 2 + 3 + 3 = 8 of them. They
// get no length, so the caller has to provide a large enough buffer.
TEST_F(N2KMsgTest, BufferTwinsEncodeLikeTheMessage)
{
    uint8_t buf[16] = {};
    int index = 0;
    SetBuf2ByteUDouble(12.345, 0.01, index, buf);
    SetBuf3ByteInt(1193046, index, buf);
    SetBufStr("Hi", 3, index, buf, '@');
    EXPECT_EQ(8, index);
    EXPECT_EQ((std::vector<uint8_t>{0xD3, 0x04, 0x56, 0x34, 0x12, 'H', 'i', '@'}), std::vector<uint8_t>(buf, buf + 8));
    index = 0;
    EXPECT_DOUBLE_EQ(12.35, GetBuf2ByteUDouble(0.01, index, buf, cNA));
    EXPECT_EQ(0x123456u, GetBuf3ByteUInt(index, buf));

    uint8_t framed[8] = {};
    uint8_t at = 0;
    int sum = 0;
    // A 0x10 byte is written twice but added to the sum once. The two calls thus fill three bytes
    // while the sum is 0x10 + 0x03 = 0x13.
    AddByteEscapedToBuf(0x10, at, framed, sum);
    AddByteEscapedToBuf(0x03, at, framed, sum);
    EXPECT_EQ(3, at);
    EXPECT_EQ(0x13, sum);
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x10, 0x03}), std::vector<uint8_t>(framed, framed + 3));
}

// Data bytes print as hex without leading zeros, and passing true leaves the data out. A cleared
// message, whose PGN is 0, and a null stream both print nothing.
TEST_F(N2KMsgTest, PrintWritesOneLineOrNothing)
{
    N2kStream stream;
    N2KMsg msg(15);
    msg.SetPGN(128259);
    msg.AddByte(0x0A);
    msg.AddByte(0xFF);
    msg.AddByte(0x01);

    testing::internal::CaptureStdout();
    msg.Print(&stream);
    msg.Print(&stream, true);
    PrintBuf(&stream, 2, msg.Data, true);
    msg.Clear();
    msg.Print(&stream);
    msg.Print(nullptr);
    // Negative numbers in base 16 keep their sign and print the magnitude, not the two's
    // complement pattern.
    stream.println(-255, 16);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Pri:6 PGN:128259 Source:15 Dest:255 Len:3 Data:a,ff,1\r\n"
              "Pri:6 PGN:128259 Source:15 Dest:255 Len:3\r\n"
              "a,ff\r\n"
              "-ff\r\n",
              out);
}
