/*
 * Pins down the text DataElement::ToString() gives for a field id together with a double value, a
 * raw integer and a text. Tables of cases run through one parameterised test, which builds an
 * element by hand and compares the whole string, so padding and units count too. The field decides
 * whether the value or the raw integer is shown. Two plain tests cover what a table row cannot
 * hold: element texts, and user channels, whose formats are static state that has to be cleared
 * again afterwards.
 */
#include "core/DataElement.h"
#include "displays/UserChannels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// Fills the members directly and takes the id as an integer, so that a table can give a field by
// its number.
DataElement Element(int32_t field, double value, int64_t raw = 0, const std::string& text = std::string())
{
    DataElement element;
    element.m_fieldId = static_cast<eFieldId>(field);
    element.m_value = value;
    element.m_raw = raw;
    element.m_text = text;
    return element;
}

struct TextCase
{
    int32_t field;
    double value;
    int64_t raw;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failing row would be reported as a dump of the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << std::hex << "field 0x" << c.field << std::dec << " value " << c.value << " raw " << c.raw;
}

class ValueText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(ValueText, ShowsTheFieldsFormat)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(Element(c.field, c.value, c.raw).ToString(), c.expected);
}

// The number is padded to a width: 2.5 gets a leading blank, 10.0 does not. Without the dead band
// -0.004 would print as "-0.00". 3.25 is an exact tie in binary and goes to the even digit, 3.2.
INSTANTIATE_TEST_SUITE_P(Speeds, ValueText, ::testing::Values(
    TextCase{0x1200, -0.004, 0, " 0.00 kt"},   // inside the dead band
    TextCase{0x1200, -0.02, 0, "-0.02 kt"},
    TextCase{0x1200, cNaN, 0, " 0.00 kt"},
    TextCase{0x0121, 3.25, 0, " 3.2 kt"},
    TextCase{0x1315, 12.345, 0, "12.35 kt"},
    TextCase{0x1201, 2.5, 0, " 2.50 m/s"},
    TextCase{0x0205, 10.0, 0, "10.00 kmh"}));

// 0x0303 shows 270 as 270 - 360 = -90, but a raw 32767 overrides the value with "n/a". 0x0502
// turns the sign into E or W and pads with a zero. 0x1115 rounds 12.5 up to 13, where plain "%.0f"
// would give 12. 0x6102 reads the raw integer. 0x0766 flattens 0.08, which would otherwise round
// to 0.1.
INSTANTIATE_TEST_SUITE_P(Angles, ValueText, ::testing::Values(
    TextCase{0x0500, 359.996, 0, "360.00&deg;T"},  // no wrap
    TextCase{0x0500, 5.5, 0, "5.50&deg;T"},
    TextCase{0x0500, -0.005, 0, "0.00&deg;T"},
    TextCase{0x0501, 5.5, 0, "5.50&deg;M"},
    TextCase{0x1302, 45.0, 0, "45.00&deg;"},
    TextCase{0x1322, -45.0, 0, "-45.00&deg"},
    TextCase{0x0303, 270.0, 5, "-90.00&deg;"},
    TextCase{0x0303, 270.0, 32767, "n/a"},
    TextCase{0x0710, -0.05, 0, "0.0&deg;"},
    TextCase{0x0710, -12.34, 0, "-12.3&deg;"},
    TextCase{0x0502, -3.3, 0, "03.3&deg;W"},
    TextCase{0x0502, 2.0, 0, "02.0&deg;E"},
    TextCase{0x0502, cNaN, 0, " nan&deg;W"},
    TextCase{0x1115, 359.6, 0, "0&deg;T"},   // rounded to 360, shown as 0
    TextCase{0x1115, 12.5, 0, "13&deg;T"},
    TextCase{0x1116, 10.4, 0, "10&deg;M"},
    TextCase{0x6102, 0.0, -270, "-270&deg;"},
    TextCase{0x0766, 0.08, 0, " 0.0&deg;/s"}));

// A nautical mile is 1852 m. 0x0122 still shows metres at exactly 2 nm (3704) and changes above
// it, while 0x1114 changes at exactly 10 nm (18520). Below that limit 0x1114 cuts the fraction:
// 18519.9 gives 18519. For 0x0120 the sign picks R or L, and 926 / 1852 = 0.50.
INSTANTIATE_TEST_SUITE_P(DistancesAndDepths, ValueText, ::testing::Values(
    TextCase{0x0122, 3704.0, 0, "3704.00 m"},
    TextCase{0x0122, 3705.0, 0, " 2.00 nm"},
    TextCase{0x1114, 18519.9, 0, "18519 m"},
    TextCase{0x1114, 18520.0, 0, "10.00 nm"},
    TextCase{0x1114, cNaN, 0, " nan nm"},
    TextCase{0x0120, 926.0, 0, " 0.50 R"},
    TextCase{0x0120, -926.0, 0, "-0.50 L"},
    TextCase{0x1213, 2.5, 0, "3 nm"},
    TextCase{0x0401, -980.0, 0, "----"},
    TextCase{0x0401, 12.34, 0, "12.3m"},
    TextCase{0x0401, 1.5, 0, "01.5m"},
    TextCase{0x0402, 4.0, 0, "4.00 Ft"}));

// The "%u" rows never print a negative value as a huge unsigned number, and a
// value that is no number shows as such instead of a made-up integer.
INSTANTIATE_TEST_SUITE_P(WholeNumbers, ValueText, ::testing::Values(
    TextCase{0x0142, 123.9, 0, "123 m"},
    TextCase{0x0142, -12.7, 0, "-12 m"},
    TextCase{0x0142, -0.4, 0, "0 m"},
    TextCase{0x0142, cNaN, 0, "nan m"},
    TextCase{0x0142, 5.0e9, 0, "5000000000 m"},
    TextCase{0x1114, -5.5, 0, "-5 m"},
    TextCase{0x097F, 0.0, -1, "-1 (0-131071)"},
    TextCase{0x097F, 0.0, 131071, "131071 (0-131071)"},
    TextCase{0x0201, 70000.0, 0, "4464"},      // a 16-bit counter
    TextCase{0x0201, -3.0, 0, "-3"},
    TextCase{0x0211, 0.0, -4000, "4000 (0-4095)"},
    TextCase{0x0740, 0.0, 0xFFFF, "-1"},
    TextCase{0x0410, 7.9, 0, "7"},
    TextCase{0x5100, 0.0, 42, "42"},
    TextCase{0x14FF, 0.0, 0, "No Alarm"},
    TextCase{0x14FF, 3.7, 0, "3"},
    TextCase{0x5130, 0.0, 55, "55"},
    TextCase{0x5130, 0.0, -1, "-1"},
    TextCase{0x5132, 0.0, 0x0203, "Ldr Ver: 2.03"},
    TextCase{0x5132, 0.0, 0xFFFF, "No Ldr Info"},
    TextCase{0x0993, 0.0, 10, "Short"},
    TextCase{0x0993, 0.0, 11, "11 ohms"},
    TextCase{0x0993, 0.0, 200, "High"},
    TextCase{0x5201, 0.0, 0, "Log Closed"},
    TextCase{0x5201, 0.0, 5, "Rows Logged 5"}));

// For 0x1148 the magnitude picks the unit, so -90 becomes -1.500 mins, and exactly 60 stays in
// seconds. 0x1160 packs hours, minutes and seconds into one byte each, seconds lowest. 90061 is
// 86400 + 3600 + 60 + 1 seconds, and 0x0133 counts days from 1 January 1970. The clock times and
// dates for 1700000000 are UTC.
INSTANTIATE_TEST_SUITE_P(TimesAndDates, ValueText, ::testing::Values(
    TextCase{0x1148, 42.5, 0, "42.500 secs"},
    TextCase{0x1148, -90.0, 0, "-1.500 mins"},
    TextCase{0x1148, 7200.0, 0, "2.000 hours"},
    TextCase{0x1148, 60.0, 0, "60.000 secs"},
    TextCase{0x1160, 0.0, (1 << 24) | (4 << 8) | 48, "00:04:48"},  // running countdown bit not shown
    TextCase{0x1160, 0.0, (1 << 16) | (2 << 8) | 3, "01:02:03"},
    TextCase{0x5120, 0.0, 90061, "1d 01:01:01"},
    TextCase{0x0200, 0.0, 3723004, "01:02:03.004"},
    TextCase{0x0127, 0.0, 3725, "01:02:05"},
    TextCase{0x1143, 1700000000.0, 0, "22:13:20"},
    TextCase{0x1144, 1700000000.0, 0, "2023-11-14"},
    TextCase{0x1140, 1700000000.0, 0, "14 Nov 2023"},
    TextCase{0x1144, cNaN, 0, ""},
    TextCase{0x0133, 0.0, 19723, "01/01/2024"},
    TextCase{0x0133, 0.0, 0xFFFF, ""}));   // "date not available"

// 0x0100 takes decimal degrees: -33.5 is 33 degrees and 0.5 * 60 = 30 minutes south. 0x0110 takes
// degrees * 100 + minutes, so 5307.2726 is 53 degrees 7.27 minutes. A number outside an
// enumeration gives "Unknown" for 0x6101 but an empty text for 0x0143.
INSTANTIATE_TEST_SUITE_P(PositionsAndEnumerations, ValueText, ::testing::Values(
    TextCase{0x0100, -33.5, 0, "33&deg30.0000S"},
    TextCase{0x0101, 151.25, 0, "151&deg15.0000E"},
    TextCase{0x0110, 5307.2726, 0, "53&deg7.27"},
    TextCase{0x0111, 13.98, 0, "000&deg13.98"},
    TextCase{0x0112, 'N', 0, "N"},
    TextCase{0x1346, 0.0, 3, "Reaching"},
    TextCase{0x1346, 0.0, 9, "Upwind"},
    TextCase{0x1349, 0.0, 1, "Port"},
    TextCase{0x1349, 0.0, 0, "Starboard"},
    TextCase{0x6101, 0.0, 5, "Completed Ok"},
    TextCase{0x6101, 0.0, 9, "Unknown"},
    TextCase{0x0143, 2.0, 0, "GPS+GLONASS"},
    TextCase{0x0143, 9.0, 0, ""},
    TextCase{0x0144, 3.0, 0, "precise GNSS"},
    TextCase{0x0144, cNaN, 0, ""},
    TextCase{0x0102, 1.5, 0, "1.5000 "}));  // no row: the default

TEST(ValueTextTexts, TextRowsAreCutAt31CharactersButSentencesAreWhole)
{
    const std::string longText(40, 'x');
    EXPECT_EQ(Element(0x5131, 0.0, 0, longText).ToString(), std::string(31, 'x'));
    EXPECT_EQ(Element(0xFF00, 0.0, 0, "V2_14_4").ToString(), "V2_14_4");
    // The default format uses the element's text as the unit behind the number.
    EXPECT_EQ(Element(0x0102, 1.5, 0, "volts").ToString(), "1.5000 volts");

    // 68 characters, well past the 31 at which the text of 0x5131 is cut.
    const std::string sentence = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    EXPECT_EQ(Element(0x4005, 0.0, 0, sentence).ToString(), sentence);
}

TEST(ValueTextUserChannels, UseTheFormatOfTheNodeThatSendsTheChannel)
{
    DataElement element = Element(0x7005, 0.0, 1234);
    // Not registered: format 0x61, one decimal.
    EXPECT_EQ(element.ToString(1), "123.4");
    {
        // The block ends the lock before ToString() runs; a ToString() that takes the same mutex
        // would otherwise block on it.
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        // Channel 5 is the low byte of field 0x7005, and index 1 is the node passed to ToString()
        // below. Format 0x91 gives two decimals, so raw 1234 reads 12.34.
        UserChannels::m_channelInfo[5].formats[1] = 0x91;
    }
    EXPECT_EQ(element.ToString(1), "12.34");
    EXPECT_EQ(element.ToString(0x0201), "12.34");  // only the low byte names the node
    // Node 2 has no format of its own for this channel, so it still reads with one decimal.
    EXPECT_EQ(element.ToString(2), "123.4");
    // The form without a node does not know the channel's format.
    EXPECT_EQ(element.ToString(), "0.0000 ");
    // Other fields read as without a node.
    EXPECT_EQ(Element(0x1200, 6.5).ToString(1), " 6.50 kt");
    {
        // The channel table is static: left filled, it would make the "not registered" check above
        // fail when the test is repeated in one process.
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }
}
} // namespace
