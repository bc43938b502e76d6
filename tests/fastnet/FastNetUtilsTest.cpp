#include "fastnet/FastNetUtils.h"

#include <gtest/gtest.h>

namespace
{
struct FormatCase
{
    unsigned int raw;
    unsigned char format;
    const char* expected;
};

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
    FormatCase{0x010E1E05, 0x05, "14:30"},
    FormatCase{0x01001E05, 0x05, "30:05"},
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
    FormatCase{1, 0x02, "    "}));            // no such format
} // namespace

TEST(FastNetPilotError, KnownCodesHaveTheirTextOthersTheUnknownText)
{
    EXPECT_EQ(FastNetUtils::GetPilotErrorCode(100), "Pilot Not Comissioned");
    EXPECT_EQ(FastNetUtils::GetPilotErrorCode(107), "");
    EXPECT_EQ(FastNetUtils::GetPilotErrorCode(115), "Drive Power Failure: Check Supply");
    for (int code : {-1, 0, 99, 116, 1000})
        EXPECT_EQ(FastNetUtils::GetPilotErrorCode(code), "Unknown Pilot Error Code") << code;
}
