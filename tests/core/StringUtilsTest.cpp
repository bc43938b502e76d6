#include "core/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>

using Fields = std::vector<std::string>;

TEST(StringUtilsTest, CompareAndFind)
{
    EXPECT_TRUE(string_compare("Speed", "SPEED"));
    EXPECT_FALSE(string_compare("Speed", "Speed "));
    EXPECT_TRUE(string_compare("", ""));
    EXPECT_TRUE(string_find("Boat Speed", "speed"));
    EXPECT_FALSE(string_find("", ""));
    EXPECT_TRUE(string_find("x", ""));
    EXPECT_FALSE(string_find("Boat", "boats"));
    // Bytes above 0x7F are not letters and keep their value.
    EXPECT_FALSE(string_compare("\xC4", "\xE4"));
}

TEST(StringUtilsTest, CaseChanges)
{
    const std::string constant = "MiXed";
    EXPECT_EQ(string_tolower(constant), "mixed");
    EXPECT_EQ(constant, "MiXed");
    std::string modifiable = "MiXed";
    EXPECT_EQ(string_toupper(modifiable), "MIXED");
    EXPECT_EQ(modifiable, "MIXED");
}

TEST(StringUtilsTest, TrimDigitsReplace)
{
    EXPECT_EQ(trim(" \tabc \r\n"), "abc");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim("a b"), "a b");
    EXPECT_EQ(getDigits("-12.5"), "125");
    EXPECT_EQ(getDigits("abc"), "");
    EXPECT_EQ(ReplaceString("aa", "a", "aa"), "aaaa");
    EXPECT_EQ(ReplaceString("a-b-c", "-", ", "), "a, b, c");
    EXPECT_EQ(ReplaceString("abc", "", "x"), "abc");
}

TEST(StringUtilsTest, SplitByCharacter)
{
    EXPECT_EQ(string_split("", ','), Fields({""}));
    EXPECT_EQ(string_split("abc", ','), Fields({"abc"}));
    EXPECT_EQ(string_split("a,,b", ','), Fields({"a", "", "b"}));
    EXPECT_EQ(string_split("a,", ','), Fields({"a", ""}));
}

TEST(StringUtilsTest, SplitBySet)
{
    EXPECT_EQ(string_split("1;2,3", std::string(",;")), Fields({"1;2", "3"}));
    EXPECT_EQ(string_split("1;2,3", std::string(";,")), Fields({"1", "2,3"}));
    EXPECT_EQ(string_split("abc", std::string(",;")), Fields({"abc"}));
    EXPECT_TRUE(string_split("abc", std::string()).empty());
}

TEST(StringUtilsTest, ReadFloatTakesTheLeadingNumber)
{
    struct Case
    {
        const char* text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        {"7.5", true, 7.5f},   {"  -3", true, -3.0f}, {"6.5 deg", true, 6.5f}, {"1e3x", true, 1000.0f},
        {"", false, 0.0f},     {"abc", false, 0.0f},  {" ", false, 0.0f},    {"1e60", false, 0.0f},
        {"nan", false, 0.0f},  {"-inf", false, 0.0f}, {"0x10", false, 0.0f}, {" -0X1p4 m", false, 0.0f},
    };
    for (const Case& c : cases)
    {
        float value = 42.0f;
        EXPECT_EQ(read_float(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42.0f) << c.text;
    }
}

// A decimal number that is the whole text, or none: the value stays as it was. Settings,
// commands and inputs read numbers with the same rule, whichever of the readers they use.
TEST(StringUtilsTest, ReadDecimalTakesTheWholeTextWrittenInDecimal)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"5030.5", true, 5030.5}, {" -1.5e2 ", true, -150.0}, {"+7", true, 7.0},  {"12.5x", false, 0.0},
        {"0x10", false, 0.0},     {"nan", false, 0.0},        {"inf", false, 0.0}, {"1e999", false, 0.0},
        {"", false, 0.0},         {"1 2", false, 0.0},        {"1,5", false, 0.0}, {" 0X1P4", false, 0.0},
        {"-0x1", false, 0.0},     {"infinity", false, 0.0},   {"010", true, 10.0}, {"-.5", true, -0.5},
    };
    for (const Case& c : cases)
    {
        double value = 42.0;
        EXPECT_EQ(read_decimal(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42.0) << c.text;
        double whole = 42.0;
        EXPECT_EQ(read_whole_double(c.text, whole), c.ok) << c.text;
        EXPECT_EQ(whole, value) << c.text;
        float single = 42.0f;
        EXPECT_EQ(read_whole_float(c.text, single), c.ok) << c.text;
        EXPECT_EQ(single, c.ok ? static_cast<float>(c.value) : 42.0f) << c.text;
    }
}

// Whole numbers in decimal digits alone: another base, a sign other than '-', a fraction or
// anything after the digits is refused, as is a number outside the range.
TEST(StringUtilsTest, ReadWholeNumberTakesDecimalDigitsWithinTheRange)
{
    struct Case
    {
        const char* text;
        long long minimum;
        long long maximum;
        bool ok;
        long long value;
    };
    const Case cases[] = {
        {"8", 0, 254, true, 8},       {" 254 ", 0, 254, true, 254}, {"0", 0, 254, true, 0},
        {"-1", -1, 3, true, -1},      {"-0", 0, 3, true, 0},        {"2147483648", 0, 1LL << 40, true, 2147483648LL},
        {"08", 0, 254, true, 8},      {"010", 0, 254, true, 10},    {"-01", -5, 5, true, -1},
        {"255", 0, 254, false, 0},    {"-1", 0, 254, false, 0},
        {"264", 0, 254, false, 0},    {"2abc", 0, 254, false, 0},   {"0x09", 0, 254, false, 0},
        {"+8", 0, 254, false, 0},     {"8.0", 0, 254, false, 0},    {"8e0", 0, 254, false, 0},
        {"", 0, 254, false, 0},       {"-", 0, 254, false, 0},      {"1 2", 0, 254, false, 0},
        {"99999999999999999999", 0, 254, false, 0},
    };
    for (const Case& c : cases)
    {
        long long value = 42;
        EXPECT_EQ(read_whole_number(c.text, c.minimum, c.maximum, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
    }
}

// Ids as settings and commands write them: "0x" and hexadecimal digits, or decimal without a
// leading zero; C's octal ("011023", which strtol reads as 0x1213) and anything after the
// number are refused.
// Stored rows read their ids as they always have: blanks around aside, and a sign taken
// (an export row's instance -1 is 255 once cut to its byte); the id itself as read_id's.
TEST(StringUtilsTest, ReadStoredIdTakesASignAndBlanksAroundAnId)
{
    const struct
    {
        std::string text;
        bool ok;
        int value;
    } cases[] = {
        {"0x1213", true, 0x1213},
        {" 4627\t", true, 4627},
        {"-1", true, -1},
        {" -0x1 ", true, -1},
        {"-0", true, 0},
        {"-0x80000000", true, INT32_MIN},
        {"0x7fffffff", true, INT32_MAX},
        {"-0x80000001", false, 0},
        {"0x80000000", false, 0},
        {"- 1", false, 0},
        {"--1", false, 0},
        {"+1", false, 0},
        {"-", false, 0},
        {"-01", false, 0},
        {"-0x1x", false, 0},
        {"0x12\t13", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases)
    {
        int value = 42;
        EXPECT_EQ(read_stored_id(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
    }
}

TEST(StringUtilsTest, ReadIdTakesWholeHexadecimalWithItsPrefixOrDecimal)
{
    const struct
    {
        std::string text;
        bool ok;
        long long value;
    } cases[] = {
        {"0x1213", true, 0x1213},
        {"0X00ff", true, 0xFF},
        {"0xffffffffff", true, 0xFFFFFFFFFFLL},
        {"4627", true, 4627},
        {"0", true, 0},
        {"0x0", true, 0},
        {"011023", false, 0},
        {"00", false, 0},
        {"08", false, 0},
        {"0x1213junk", false, 0},
        {"1213junk", false, 0},
        {"0x", false, 0},
        {"0x 12", false, 0},
        {"0x-12", false, 0},
        // No sign, and no blank or control character anywhere: an id is never negative, and a
        // line end around one would split the line that names it.
        {"-0x12", false, 0},
        {"-1", false, 0},
        {"-0", false, 0},
        {" 0X00ff ", false, 0},
        {"0x1213\r\n", false, 0},
        {"\r\n4627", false, 0},
        {"0x12\t13", false, 0},
        {"4627\n", false, 0},
        {"\v0x1213", false, 0},
        {std::string("0x1213\0", 7), false, 0},
        {"0x1213\x7f", false, 0},
        {"-01", false, 0},
        {"--1", false, 0},
        {"-", false, 0},
        {"+5", false, 0},
        {"12.0", false, 0},
        {"1e3", false, 0},
        {"x12", false, 0},
        {"", false, 0},
        {"0x10000000000000000", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        long long value = 42;
        EXPECT_EQ(read_id(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
    }
    // The 32-bit form refuses what does not fit, and leaves the value as it was.
    const struct
    {
        const char* text;
        bool ok;
        int value;
    } narrow[] = {
        {"0x7fffffff", true, 0x7FFFFFFF}, {"-2147483648", false, 0}, {"0x1213", true, 0x1213},
        {"0x80000000", false, 0},         {"-2147483649", false, 0},             {"011023", false, 0},
    };
    for (const auto& c : narrow)
    {
        int value = 42;
        EXPECT_EQ(read_id(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
    }
}

TEST(StringUtilsTest, EscapeForLogEscapesControlAndHighBytesAndCaps)
{
    const struct
    {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"Wind_1", 64, "Wind_1"},
        {std::string("a\r\nb\x01\xff", 6), 64, "a\\x0D\\x0Ab\\x01\\xFF"},
        {"back\\slash", 64, "back\\x5Cslash"},
        {"abcdefgh", 4, "abcd..."},
        {"", 64, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForLog(c.text, c.max), c.expected) << c.text;
}
