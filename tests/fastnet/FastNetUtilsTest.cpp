/*
 * Pins down how FastNetUtils turns numbers into FastNet frames and back into display text. A table
 * of raw value, format byte and expected text drives a single parameterized check, instantiated
 * twice: once across the formats and once for times ahead and past. The plain tests below cover
 * pilot error texts, header checksums, value lengths, debug dumps and the choice of format and
 * scaling for outgoing values. Several of those helpers write results through their arguments, so
 * the tests check both the return value and the variables passed in. The tests share no state and
 * can run in any order.
 */
#include "fastnet/FastNetUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct FormatCase
{
    // Holds number and any extra symbol together; how the bits divide depends on the format. With
    // 0x61 the low 16 bits are signed, so 0xFFFB is -5 and reads "-0.5". With 0x42 the symbol sits
    // above bit 10, so (31 << 11) + 123 reads "^12.3".
    unsigned int raw;
    // The low hex digit picks the bit layout, the high one the decimals and padding: 5 reads "0.5"
    // with 0x61 but "0.05" with 0x81.
    unsigned char format;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase; without it a failing case would be listed as raw bytes. The cast matters because an
// unsigned char would print as a character.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << std::hex << "raw 0x" << c.raw << " format 0x" << static_cast<int>(c.format);
}

class FastNetFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(FastNetFormat, ShowsWhatTheDisplayShows)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(FastNetUtils::FormatStringFromInt(c.raw, c.format), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Families, FastNetFormat, ::testing::Values(
    FormatCase{123, 0x61, "12.3"},
    FormatCase{5, 0x61, "0.5"},
    FormatCase{0xFFFB, 0x61, "-0.5"},
    FormatCase{50, 0x41, "05.0"},
    FormatCase{1234, 0x91, "12.34"},
    FormatCase{7, 0x31, "7"},
    FormatCase{1500, 0xF1, "1.500"},
    FormatCase{0xFFFB, 0x11, "-05"},          // the fill goes after the sign
    FormatCase{0xCC00 + 45, 0x08, "045\u00B0"},
    FormatCase{0x00BEE8E8, 0x06, " 0FF"},
    // A time: hours, minutes and seconds, so that 12 h and 12 min differ.
    FormatCase{0x010E1E05, 0x05, "14:30:05"},
    FormatCase{0x01001E05, 0x05, "00:30:05"},
    FormatCase{0x010C0000, 0x05, "12:00:00"},
    FormatCase{0x01000C00, 0x05, "00:12:00"},
    FormatCase{0x01320000, 0x05, "50:00:00"},
    FormatCase{0x01000011, 0x05, "00:00:17"},
    FormatCase{0x01FF3B3B, 0x05, "255:59:59"},
    FormatCase{0x00050307, 0x15, "5:03:07"},
    FormatCase{0x000C0307, 0x15, "12:03:07"},
    FormatCase{0x2000 + 45, 0x03, "0045-"},
    FormatCase{0xA000 + 45, 0x03, "-0045"},
    FormatCase{0xA000 + 45, 0x13, "-045"},
    FormatCase{(31u << 11) + 123, 0x42, "^12.3"},
    FormatCase{123, 0x42, "12.3"},
    FormatCase{(26u << 11) + 123, 0x42, "-12.3"},
    FormatCase{0x00A0FFF6, 0x47, "-01.0"},    // |-10| with the minus pattern before it
    FormatCase{(0xB0u << 7) | 0x8000 | 25, 0x63, "<002.5"},
    FormatCase{(0xA8u << 7) | 25, 0x63, "002.5>"},
    FormatCase{12345, 0x04, "12345"},
    FormatCase{12345, 0x54, "01234.5"},
    FormatCase{0x10000 + 1234, 0x84, "0012.34"},
    FormatCase{1, 0x02, "    "},              // no such format
    FormatCase{0xFFFF, 0x01, "-001"},
    FormatCase{42, 0x0A, "0042"},
    FormatCase{0xDC0C, 0x07, "C0012"},         // pattern 0xB8 before the number
    FormatCase{(0xCCu << 15) | 45, 0x17, "045\u00B0"},
    FormatCase{7, 0x21, "07"},
    FormatCase{0x2000 + 55, 0x43, "05.5-"},
    FormatCase{5, 0x51, "0.5"},
    FormatCase{(23u << 11) + 45, 0x52, "\u23044.5"},
    FormatCase{0xA000 + 45, 0x53, "-4.5"},
    FormatCase{0xFFF6, 0x57, "1.0 "},          // pattern 0 is a blank
    FormatCase{5, 0x62, "0.5"},
    FormatCase{5, 0x64, "00000.5"},
    FormatCase{0xD00000u + 25, 0x67, "I2.5"},
    FormatCase{0xFF85, 0x71, "-12.3"},
    FormatCase{5, 0x81, "0.05"},
    FormatCase{0x2000 + 5, 0x83, "0.05-"},
    FormatCase{1234, 0x87, "12.34 "},
    FormatCase{(27u << 11) + 1234, 0x92, "-12.34"},
    FormatCase{0x10000 + 5, 0x94, "0000.05"},
    FormatCase{0xA0FF38u, 0x97, "-2.00"},
    FormatCase{7, 0xA7, "0.07 "},
    FormatCase{1500, 0xC1, "1.500"},
    FormatCase{0xFFFF, 0x11, "-01"}));

// A time ahead (a countdown's time to go, its top byte 1) and the same time past (since the
// start, top byte 0) differ by their sign, in hours, minutes and seconds alike; no time at
// all has none, and a channel's off frame reads as the display shows it.
INSTANTIATE_TEST_SUITE_P(TimesAheadAndPast, FastNetFormat, ::testing::Values(
    FormatCase{0x010C0000, 0x05, "12:00:00"},
    FormatCase{0x000C0000, 0x05, "-12:00:00"},
    FormatCase{0x01000C00, 0x05, "00:12:00"},
    FormatCase{0x00000C00, 0x05, "-00:12:00"},
    FormatCase{0x01000011, 0x05, "00:00:17"},
    FormatCase{0x00000011, 0x05, "-00:00:17"},
    FormatCase{0x00320000, 0x05, "-50:00:00"},
    FormatCase{0x00FF3B3B, 0x05, "-255:59:59"},
    FormatCase{0x01000000, 0x05, "00:00:00"},
    FormatCase{0x00000000, 0x05, "00:00:00"},
    FormatCase{0x00BEE8E8, 0x06, " 0FF"}));
} // namespace

TEST(FastNetPilotError, KnownCodesHaveTheirTextOthersTheUnknownText)
{
    // Index 0 is code 100, so the order is part of the expectation and the length must match the
    // loop below.
    const char* const texts[] = {"Pilot Not Comissioned",
                                 "Pilot Compass Failure",
                                 "Rudder Sensor Out Of Range",
                                 "Rudder Drive Fault",
                                 "Low Boat Speed",
                                 "System Compass Failure",
                                 "No NMEA Data",
                                 "",
                                 "Poor Quality NMEA Data",
                                 "No or Low Wind Speed",
                                 "No Optimum Wind Data",
                                 "Current Trip: Drive or Clutch",
                                 "Network Error",
                                 "Memory Card Changed: Reset End Stops",
                                 "Memory Card Error",
                                 "Drive Power Failure: Check Supply"};
    for (int code = 100; code <= 115; ++code)
        EXPECT_EQ(FastNetUtils::GetPilotErrorCode(code), texts[code - 100]) << code;
    // 99 and 116 sit just outside the known range and catch an off-by-one at either end.
    for (int code : {-1, 0, 99, 116, 1000})
        EXPECT_EQ(FastNetUtils::GetPilotErrorCode(code), "Unknown Pilot Error Code") << code;
}

TEST(FastNetFrameParts, HeaderChecksumMakesTheHeaderSumToZero)
{
    // The first four bytes add up to 267, which is 0x0B modulo 256; 0x100 - 0x0B gives the 0xF5
    // expected in the last byte.
    unsigned char header[5] = {255, 5, 6, 1, 0};
    header[4] = FastNetUtils::HeaderChecksum(header);
    EXPECT_EQ(header[4], 0xF5);
    EXPECT_TRUE(FastNetUtils::ValidateChecksum(header, 0, 5));
    // Raising one byte by 1 leaves a sum of 1 instead of 0.
    header[2] = 7;
    EXPECT_FALSE(FastNetUtils::ValidateChecksum(header, 0, 5));

    const unsigned char bytes[] = {9, 0x10, 0x20, 0xD0, 0};
    // The arguments are a start index and a count: three bytes from index 1 sum to 0x100, which
    // wraps to 0. Two bytes sum to 0x30 and need 0xD0.
    EXPECT_EQ(FastNetUtils::CalculateChecksum(bytes, 1, 3), 0x00);
    EXPECT_EQ(FastNetUtils::CalculateChecksum(bytes, 1, 2), 0xD0);
    EXPECT_EQ(FastNetUtils::CalculateChecksum(bytes, 0, 0), 0);
    EXPECT_TRUE(FastNetUtils::ValidateChecksum(bytes, 1, 3));
    EXPECT_TRUE(FastNetUtils::ValidateChecksum(bytes, 4, 1)); // a single zero byte
    EXPECT_FALSE(FastNetUtils::ValidateChecksum(bytes, 0, 1));
    // An empty range is refused, although its sum would be zero.
    EXPECT_FALSE(FastNetUtils::ValidateChecksum(bytes, 0, 0));
}

TEST(FastNetFrameParts, ValueLengthsAndDecimalsByFormat)
{
    int withLength = 0;
    // An int counter is needed: an unsigned char would wrap from 255 to 0 and never end the loop.
    for (int format = 0; format < 256; ++format)
    {
        const unsigned char length = FastNetUtils::FormatLength(static_cast<unsigned char>(format));
        EXPECT_TRUE(length == 0 || length == 2 || length == 4) << format;
        if (length != 0)
            ++withLength;
    }
    // Adding or removing a format with a length changes this total, so it must be updated along
    // with the helper.
    EXPECT_EQ(withLength, 39);
    struct Case
    {
        unsigned char format;
        unsigned char length;
    };
    // Having a text does not imply having a length: 0xC1 shows 1500 as "1.500" above, yet its
    // length is 0.
    for (const Case& c : {Case{0x00, 0}, Case{0x02, 0}, Case{0xC1, 0}, Case{0xF2, 0}, Case{0xF1, 2}, Case{0xA7, 4},
                          Case{0x08, 2}, Case{0x05, 4}, Case{0x06, 4}, Case{0x61, 2}, Case{0x64, 4}, Case{0x94, 4}})
        EXPECT_EQ(FastNetUtils::FormatLength(c.format), c.length) << static_cast<int>(c.format);
    EXPECT_EQ(FastNetUtils::GetFastnetDpFromFormat(0x91), 2);
    EXPECT_EQ(FastNetUtils::GetFastnetDpFromFormat(0x31), 0);
    EXPECT_EQ(FastNetUtils::GetFastnetDpFromFormat(0xF1), 3);
}

TEST(FastNetFrameParts, DebugTextMarksTheEndOfTheHeader)
{
    const unsigned char frame[] = {0xFF, 0x05, 0x03, 0x03, 0xF6, 'G', 'P', 0x2E};
    // The marker follows the fifth byte, the header checksum. G and P appear as letters, while
    // 0x2E stays in hex.
    EXPECT_EQ(FastNetUtils::ConvertDebug(frame, 8), " FF 05 03 03 F6 -- G P 2E");
    EXPECT_EQ(FastNetUtils::ConvertDebug(frame, 2), " FF 05");
    EXPECT_EQ(FastNetUtils::ConvertDebug(frame, 0), "");
    EXPECT_EQ(FastNetUtils::ConvertDebug(frame, -1), "");
}

TEST(FastNetValues, FormatsForDecimalsDepthAndDistance)
{
    EXPECT_EQ(FastNetUtils::GetFastnetFormat(0), 0x31);
    EXPECT_EQ(FastNetUtils::GetFastnetFormat(1), 0x61);
    EXPECT_EQ(FastNetUtils::GetFastnetFormat(2), 0x91);
    // Three decimals fall back to the whole-number format.
    EXPECT_EQ(FastNetUtils::GetFastnetFormat(3), 0x31);
    EXPECT_EQ(FastNetUtils::GetDepthFormat(99.9), 0x61);
    // From 100 on the format changes but still carries one decimal.
    EXPECT_EQ(FastNetUtils::GetDepthFormat(100.0), 0x41);

    struct Case
    {
        double distance;
        double scaled;
        unsigned char format;
    };
    // The distance is scaled in place to match the returned format: below 10 by 100, below 100 by
    // 10, otherwise not at all. So 3.456 becomes 345.6 and rounds to 346, while 10.0 already takes
    // one decimal and becomes 100.
    for (const Case& c : {Case{3.456, 346, 0x91}, Case{0.005, 1, 0x91}, Case{45.67, 457, 0x61}, Case{10.0, 100, 0x61},
                          Case{250, 250, 0x31}, Case{100, 100, 0x31}})
    {
        double distance = c.distance;
        EXPECT_EQ(FastNetUtils::FormatDistance(distance), c.format) << c.distance;
        EXPECT_DOUBLE_EQ(distance, c.scaled) << c.distance;
    }
    double unknown = std::nan("");
    EXPECT_EQ(FastNetUtils::FormatDistance(unknown), 0x31);
    // NaN never equals itself, so an equality check could not be used here.
    EXPECT_TRUE(std::isnan(unknown));
}

TEST(FastNetValues, FastValuesDropADecimalAtTheLimit)
{
    struct Case
    {
        int raw;
        unsigned char decimals;
        int rawAfter;
        unsigned char decimalsAfter;
    };
    // The limit applies to the shown value, not the raw one: 1000 with two decimals is 10.00 and
    // drops to 100 with one, while 999 is 9.99 and stays. Only one decimal goes, even though 12.3
    // is still above 10, and 1235 rounds up to 124.
    for (const Case& c : {Case{1234, 2, 123, 1}, Case{999, 2, 999, 2}, Case{1000, 2, 100, 1}, Case{1235, 2, 124, 1},
                          Case{5, 0, 5, 0}})
    {
        int raw = c.raw;
        unsigned char decimals = c.decimals;
        FastNetUtils::CheckFastnetValue(raw, decimals, 10.0);
        EXPECT_EQ(raw, c.rawAfter) << c.raw;
        EXPECT_EQ(decimals, c.decimalsAfter) << c.raw;
    }
}

TEST(FastNetValues, ValuesThatFitSixteenBitsOnly)
{
    int raw = 0;
    unsigned char format = 0;
    ASSERT_TRUE(FastNetUtils::FormatValue(12.34, 2, raw, format));
    EXPECT_EQ(raw, 1234);
    EXPECT_EQ(format, 0x91);
    // -0.05 scales to -0.5, and the half rounds away from zero to -1.
    ASSERT_TRUE(FastNetUtils::FormatValue(-0.05, 1, raw, format));
    EXPECT_EQ(raw, -1);
    EXPECT_EQ(format, 0x61);
    ASSERT_TRUE(FastNetUtils::FormatValue(7.4, 0, raw, format));
    EXPECT_EQ(raw, 7);
    EXPECT_EQ(format, 0x31);

    // Nothing changes for other decimals, or for a value the 16-bit field would show as
    // another number.
    raw = 99;
    format = 0x99;
    // 400.0 would scale to 40000, beyond the signed 16-bit maximum of 32767.
    for (double value : {400.0, -400.0, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(FastNetUtils::FormatValue(value, 2, raw, format)) << value;
    EXPECT_FALSE(FastNetUtils::FormatValue(1.0, 3, raw, format));
    EXPECT_FALSE(FastNetUtils::FormatValue(1.0, -1, raw, format));
    EXPECT_EQ(raw, 99);
    EXPECT_EQ(format, 0x99);
    // Scales to exactly 32767, the largest value accepted.
    ASSERT_TRUE(FastNetUtils::FormatValue(327.67, 2, raw, format));
    EXPECT_EQ(raw, 32767);
}
