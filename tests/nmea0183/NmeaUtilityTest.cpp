#include "nmea0183/NmeaUtility.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
int Length(const char* text)
{
    return static_cast<int>(std::strlen(text));
}

TEST(NmeaChecksumTest, SentencesPassOnlyWithTwoMatchingHexDigits)
{
    struct Case
    {
        const char* line;
        bool passes;
    };
    const Case cases[] = {
        {"$IIHDT,123.4,T*26", true},
        {"$IIHDT,123.4,T*26\r\n", true},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", true}, // lower case
        {"$IIHDT,123.4,T*27", false},                                                     // wrong value
        {"$IIHDT,123.4,T", false},                                                        // no '*'
        {"$IIHDT,123.4,T*", false},                                                       // nothing after it
        {"$IIHDT,123.4,T*2", false},                                                      // one digit
        {"$IIHDT,123.4,T*2\r", false},                                                    // one digit and CR
        {"$IIHDT,123.4,T*263", false},                                                    // three digits
        {"$IIHDT,123.4,T*2G", false},                                                     // not hexadecimal
        {"$IIHDT,123.4,T*26 ", false},                                                    // trailing text
        {"*", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NmeaUtility::CheckCrC(c.line, Length(c.line)), c.passes) << c.line;

    // A length that ends before the '*' never passes, and nothing past length is read.
    const char* line = "$IIHDT,123.4,T*26";
    EXPECT_FALSE(NmeaUtility::CheckCrC(line, 14));
    EXPECT_FALSE(NmeaUtility::CheckCrC(line, 16));

    int checksum = -1;
    EXPECT_EQ(NmeaUtility::FindMessageCrc("$IIHDT,123.4,T*2g", 17, &checksum), 0);
    EXPECT_EQ(checksum, -1);
    EXPECT_EQ(NmeaUtility::FindMessageCrc("$IIHDT,123.4,T*27", 17, &checksum), 1);
    EXPECT_EQ(checksum, 0x27);
}

TEST(NmeaChecksumTest, HeaderAndStringChecks)
{
    char good[] = "$IIHDT,1";
    char proprietary[] = "$PASHR,1";
    char lower[] = "$IIhDT,1";
    char shortLine[] = "$II";
    char ais[] = "!AIVDM,1";
    EXPECT_EQ(NmeaUtility::CheckHeader(good), 1);
    EXPECT_EQ(NmeaUtility::CheckHeader(proprietary), 1);
    EXPECT_EQ(NmeaUtility::CheckHeader(lower), 0);
    EXPECT_EQ(NmeaUtility::CheckHeader(shortLine), 0);
    EXPECT_EQ(NmeaUtility::CheckHeader(ais), 1);

    char name[] = "HOME*12\r\n";
    EXPECT_EQ(NmeaUtility::CheckString(name), 4);
    EXPECT_STREQ(name, "HOME");
    char plain[] = "MARK";
    EXPECT_EQ(NmeaUtility::CheckString(plain), 4);
    EXPECT_EQ(NmeaUtility::CalcCrc("*ABC", 4), 0);
    EXPECT_EQ(NmeaUtility::CalcCrc("AB*C", 4), 'A' ^ 'B');
}

TEST(NmeaScanTest, FieldsAreDelimitedCountedAndStored)
{
    const char* hdg = "$IIHDG,123.4,,,5.0,E*";
    double heading = 0.0;
    double deviation = -1.0;
    char deviationEW = 'x';
    double variation = 0.0;
    char variationEW = ' ';
    EXPECT_EQ(NmeaUtility::nmea_scanf(hdg, Length(hdg), "$??HDG,%f,%f,%c,%f,%c*", &heading, &deviation, &deviationEW,
                                      &variation, &variationEW),
              5);
    EXPECT_DOUBLE_EQ(heading, 123.4);
    EXPECT_DOUBLE_EQ(deviation, -1.0); // empty: unchanged
    EXPECT_EQ(deviationEW, 'x');
    EXPECT_DOUBLE_EQ(variation, 5.0);
    EXPECT_EQ(variationEW, 'E');

    // Another sentence code fails at its first differing literal.
    const char* gga = "$GPGGA,123519,4807.038,N*";
    EXPECT_EQ(NmeaUtility::nmea_scanf(gga, Length(gga), "$??HDG,%f,%f,%c,%f,%c*", &heading, &deviation, &deviationEW,
                                      &variation, &variationEW),
              0);

    // A character conversion at the end of the format takes its whole field: one character,
    // or the scan is refused.
    const char* vbw = "$IIVBW,5.5,0.1,A";
    double longitudinal = 0.0;
    double transverse = 0.0;
    char status = ' ';
    EXPECT_EQ(NmeaUtility::nmea_scanf(vbw, Length(vbw), "$??VBW,%f,%f,%c", &longitudinal, &transverse, &status), 3);
    EXPECT_EQ(status, 'A');
    status = ' ';
    const char* twoLetters = "$IIVBW,5.5,0.1,AV";
    EXPECT_EQ(
        NmeaUtility::nmea_scanf(twoLetters, Length(twoLetters), "$??VBW,%f,%f,%c", &longitudinal, &transverse, &status),
        -1);
    EXPECT_EQ(status, ' ');

    // Widths, integers of other bases, unsigned and a character into an int.
    const char* mixed = "230394,1F,777,4000000000,A";
    int day = 0;
    int month = 0;
    int year = 0;
    int hex = 0;
    int octal = 0;
    unsigned big = 0;
    int letter = 0;
    EXPECT_EQ(NmeaUtility::nmea_scanf(mixed, Length(mixed), "%2d%2d%2d,%x,%o,%u,%c", &day, &month, &year, &hex,
                                      &octal, &big, &letter),
              7);
    EXPECT_EQ(day, 23);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(year, 94);
    EXPECT_EQ(hex, 0x1F);
    EXPECT_EQ(octal, 0777);
    EXPECT_EQ(big, 4000000000u);
    EXPECT_EQ(letter, 'A');

    // Fields past the end of the input are neither counted nor stored; a width longer than
    // what is left is not counted.
    EXPECT_EQ(NmeaUtility::nmea_scanf("12", 2, "%d,%d", &day, &month), 1);
    EXPECT_EQ(NmeaUtility::nmea_scanf("1234", 4, "%2d%3d", &day, &month), 1);
    EXPECT_EQ(NmeaUtility::nmea_scanf("", 0, "%d", &day), 0);
    EXPECT_EQ(NmeaUtility::nmea_scanf("12", 2, "", &day), 0);
}

// Each field kind is read whole: the scan counts it, leaves it empty, or is refused (-1);
// never a part of a field, never the next field.
TEST(NmeaScanTest, EveryFieldKindIsReadWhole)
{
    const struct
    {
        const char* format;
        const char* input;
        int count;
        long long value; // of the last target, when the scan is taken and the field not empty
    } cases[] = {
        // Letters: one character or empty.
        {"$X,%c*", "$X,T*00", 1, 'T'},
        {"$X,%c*", "$X,TX*00", -1, 0},
        {"$X,%c,%c*", "$X,T,MX*00", -1, 0},
        {"$X,%c*", "$X,  *00", -1, 0},
        // Integers: digits of their base, a sign only for %d and %i, blanks around passed over.
        {"$X,%d*", "$X,-12*00", 1, -12},
        {"$X,%i*", "$X,+12*00", 1, 12},
        {"$X,%d*", "$X, 12 *00", 1, 12},
        {"$X,%d*", "$X,   *00", 1, -7},
        {"$X,%d*", "$X,08 09*00", -1, 0},
        {"$X,%d*", "$X,12ab*00", -1, 0},
        {"$X,%d*", "$X,1.5*00", -1, 0},
        {"$X,%d*", "$X,-*00", -1, 0},
        {"$X,%d*", "$X,2147483648*00", -1, 0},
        {"$X,%u*", "$X,-1*00", -1, 0},
        {"$X,%u*", "$X,+1*00", -1, 0},
        {"$X,%u*", "$X,4294967295*00", 1, 4294967295LL},
        {"$X,%u*", "$X,4294967296*00", -1, 0},
        {"$X,%x*", "$X,1f*00", 1, 0x1F},
        {"$X,%x*", "$X,0x1f*00", -1, 0},
        {"$X,%x*", "$X,1g*00", -1, 0},
        {"$X,%o*", "$X,17*00", 1, 017},
        {"$X,%o*", "$X,18*00", -1, 0},
        // Fixed width: the field filled exactly, or empty: three empty tokens, then the next field.
        {"$X,%2u%2u%2u,%d*", "$X,230394,5*00", 4, 5},
        {"$X,%2u%2u%2u,%d*", "$X,,5*00", 4, 5},
        {"$X,%2u%2u%2u*", "$X,2303*00", -1, 0},
        {"$X,%2u%2u%2u*", "$X,23039*00", -1, 0},
        {"$X,%2u%2u%2u,%d*", "$X,2303945,5*00", -1, 0},
        {"$X,%2u%2u%2u*", "$X,23O394*00", -1, 0},
        {"$X,%2u%2u%2u*", "$X,-20394*00", -1, 0},
        {"$X,%2u%2u%2u*", "$X, 30394*00", -1, 0},
        // Text: the whole field.
        {"$X,%s,%d*", "$X,AB C,5*00", 2, 5},
    };
    for (const auto& c : cases)
    {
        int ints[3] = {-7, -7, -7};
        int last = -7;
        unsigned lastUnsigned = 7;
        char text[8] = "";
        char letter = '-';
        char other = '-';
        int count = 0;
        long long value = 0;
        const std::string format = c.format;
        const int length = Length(c.input);
        if (format == "$X,%c*")
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, &letter);
            value = letter;
        }
        else if (format == "$X,%c,%c*")
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, &letter, &other);
            value = other;
        }
        else if (format == "$X,%u*")
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, &lastUnsigned);
            value = lastUnsigned;
        }
        else if (format.rfind("$X,%2u%2u%2u,", 0) == 0)
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, &ints[0], &ints[1], &ints[2], &last);
            value = last;
        }
        else if (format.rfind("$X,%2u", 0) == 0)
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, &ints[0], &ints[1], &ints[2]);
            value = ints[2];
        }
        else if (format.rfind("$X,%s", 0) == 0)
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, text, &last);
            value = last;
        }
        else
        {
            count = NmeaUtility::nmea_scanf(c.input, length, c.format, &last);
            value = last;
        }
        EXPECT_EQ(count, c.count) << c.format << " " << c.input;
        if (count > 0)
        {
            EXPECT_EQ(value, c.value) << c.format << " " << c.input;
        }
    }
}

TEST(NmeaScanTest, TextTokensNeverPassTheirDestination)
{
    struct Guarded
    {
        char text[8];
        char guard[8];
    };
    Guarded g{};
    std::memset(g.guard, 'G', sizeof(g.guard));
    const char* fits = "$X,1234567,9";
    int after = 0;
    EXPECT_EQ(NmeaUtility::nmea_scanf(fits, Length(fits), "$X,%s,%d", g.text, &after), 2);
    EXPECT_STREQ(g.text, "1234567");
    EXPECT_EQ(after, 9);

    const char* tooLong = "$X,12345678,9";
    std::strcpy(g.text, "old");
    after = 0;
    EXPECT_EQ(NmeaUtility::nmea_scanf(tooLong, Length(tooLong), "$X,%s,%d", g.text, &after), -1);
    EXPECT_STREQ(g.text, "old");
    EXPECT_EQ(after, 0);
    EXPECT_EQ(std::memcmp(g.guard, "GGGGGGGG", 8), 0);

    // A pointer and size given apart are bounded the same way.
    char buffer[4] = "";
    EXPECT_EQ(NmeaUtility::nmea_scanf("abcd", 4, "%s", NmeaText{buffer, sizeof(buffer)}), -1);
    EXPECT_EQ(NmeaUtility::nmea_scanf("abc", 3, "%s", NmeaText{buffer, sizeof(buffer)}), 1);
    EXPECT_STREQ(buffer, "abc");

    // A conversion its target cannot take, or one without a target, refuses the scan.
    double number = 0.0;
    EXPECT_EQ(NmeaUtility::nmea_scanf("abc", 3, "%s", &number), -1);
    EXPECT_EQ(NmeaUtility::nmea_scanf("1,2", 3, "%f,%f", &number), -1);
}

TEST(NmeaScanTest, NumberTokens)
{
    EXPECT_EQ(NmeaUtility::nmea_atoi("12ab", 4, 10), 12);
    EXPECT_EQ(NmeaUtility::nmea_atoi("2f", 2, 16), 0x2F);
    EXPECT_EQ(NmeaUtility::nmea_atoi("xyz", 3, 10), 0);
    const std::string longToken(300, '7');
    EXPECT_EQ(NmeaUtility::nmea_atoi(longToken.c_str(), 300, 10), 0);

    // A number field is the whole token or nothing: NaN (unknown) otherwise.
    double value = 0.0;
    EXPECT_TRUE(NmeaUtility::ReadNumber("5.25,", 4, &value));
    EXPECT_DOUBLE_EQ(value, 5.25);
    EXPECT_TRUE(NmeaUtility::ReadNumber("-1e2", 4, &value));
    EXPECT_DOUBLE_EQ(value, -100.0);
    EXPECT_TRUE(NmeaUtility::ReadNumber("1e999", 5, &value));
    EXPECT_TRUE(std::isinf(value)); // for the range check to refuse
    for (const std::string& token : {std::string("5.25,"), std::string("nan"), std::string("inf"),
                                     std::string("0x1A"), std::string("12a"), std::string("-"), std::string("")})
    {
        EXPECT_FALSE(NmeaUtility::ReadNumber(token.c_str(), static_cast<int>(token.size()), &value)) << token;
        EXPECT_TRUE(std::isnan(value)) << token;
    }
    EXPECT_FALSE(NmeaUtility::ReadNumber(longToken.c_str(), 256, &value));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_FALSE(NmeaUtility::ReadNumber(longToken.c_str(), -1, &value));
    EXPECT_TRUE(std::isnan(value));

    // Blanks around a number are passed over; blanks within one make it no number, and a
    // field of blanks is empty (no line).
    const struct
    {
        std::string token;
        double value;
    } padded[] = {{" 45.0", 45.0}, {"12.5  ", 12.5}, {"\t-1.5 ", -1.5}};
    for (const auto& p : padded)
    {
        EXPECT_TRUE(NmeaUtility::ReadNumber(p.token.c_str(), static_cast<int>(p.token.size()), &value)) << p.token;
        EXPECT_DOUBLE_EQ(value, p.value) << p.token;
    }
    for (const std::string& token : {std::string("4 5"), std::string("- 1"), std::string(" 1. 5 ")})
    {
        EXPECT_FALSE(NmeaUtility::ReadNumber(token.c_str(), static_cast<int>(token.size()), &value)) << token;
        EXPECT_TRUE(std::isnan(value)) << token;
    }
    EventLogger::ClearRateLimited();
    const EventLogWatch log;
    EXPECT_FALSE(NmeaUtility::ReadNumber("   ", 3, &value));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_FALSE(log.Contains("not a number")) << log.NewText();
}

TEST(NmeaScanTest, ATokenIsOneFieldAndFieldsAfterThoseReadArePassedOver)
{
    // The last field read ends at its ',': a later edition's fields up to the '*' are passed over.
    const char* dpt = "$SDDPT,4.7,0.0,100.0*57";
    double depth = 0.0;
    double offset = -1.0;
    EXPECT_EQ(NmeaUtility::nmea_scanf(dpt, Length(dpt), "$??DPT,%f,%f*", &depth, &offset), 2);
    EXPECT_DOUBLE_EQ(depth, 4.7);
    EXPECT_DOUBLE_EQ(offset, 0.0);

    // A line with fewer fields: a token never takes the checksum.
    const char* shortLine = "$X,AB*00";
    char text[8] = "";
    char letter = '-';
    EXPECT_EQ(NmeaUtility::nmea_scanf(shortLine, Length(shortLine), "$X,%s,%c*", text, &letter), 1);
    EXPECT_STREQ(text, "AB");
    EXPECT_EQ(letter, '-');

    // An empty character field stays empty, whatever follows it.
    for (const char* line : {"$X,,5*00", "$X,*00", "$X,,*00"})
    {
        letter = '-';
        EXPECT_EQ(NmeaUtility::nmea_scanf(line, Length(line), "$X,%c*", &letter), 1) << line;
        EXPECT_EQ(letter, '-') << line;
    }
}

TEST(NmeaPrintTest, ChecksumTailOnlyWhenThereIsRoom)
{
    char buffer[100];
    EXPECT_EQ(NmeaUtility::nmea_printf(buffer, sizeof(buffer), "$IIHDT,%.1f,T", 123.4), 19);
    EXPECT_EQ(std::string(buffer, 19), "$IIHDT,123.4,T*26\r\n");
    EXPECT_TRUE(NmeaUtility::CheckCrC(buffer, 19));

    char small[20];
    std::memset(small, '#', sizeof(small));
    EXPECT_EQ(NmeaUtility::nmea_printf(small, sizeof(small), "$IIHDT,%.1f,T", 123.4), 14);
    EXPECT_EQ(std::string(small, 14), "$IIHDT,123.4,T");
    EXPECT_EQ(small[14], '\0');

    // A text that does not fit is nothing to send: no cut sentence, no terminator byte.
    char tight[14];
    EXPECT_EQ(NmeaUtility::nmea_printf(tight, sizeof(tight), "$IIHDT,%.1f,T", 123.4), 0);
    EXPECT_EQ(tight[0], '\0');
    char tiny[4];
    EXPECT_EQ(NmeaUtility::nmea_printf(tiny, sizeof(tiny), "$IIHDT,%.1f,T", 123.4), 0);
    EXPECT_EQ(NmeaUtility::nmea_printf(tiny, 0, "$IIHDT"), 0);

    EXPECT_EQ(NmeaUtility::nmea_printf(buffer, sizeof(buffer), "$"), 6);
    EXPECT_EQ(std::string(buffer, 6), "$*00\r\n");
}

// The body of a printed sentence whose checksum tail is right; "" otherwise.
std::string Printed(const char* sentence, int length)
{
    if (length < 5 || !NmeaUtility::CheckCrC(sentence, length))
        return "";
    return std::string(sentence, static_cast<size_t>(length - 5));
}

TEST(NmeaPrintTest, ANegativeZeroIsWrittenWithoutItsSign)
{
    char b[64];
    EXPECT_EQ(Printed(b, NmeaUtility::nmea_printf(b, sizeof(b), "$IIDPT,%3.2f,%3.2f,", -0.0, 0.0)),
              "$IIDPT,0.00,0.00,");
    EXPECT_EQ(Printed(b, NmeaUtility::nmea_printf(b, sizeof(b), "$IIROT,%4.2f,A", -0.004)), "$IIROT,0.00,A");
    EXPECT_EQ(Printed(b, NmeaUtility::nmea_printf(b, sizeof(b), "$IIVLW,%6.2f,N,%6.2f,N", -0.001, 1.5)),
              "$IIVLW, 0.00,N,  1.50,N");
    // Only numbers with a point, as numbers are written; other negatives keep their sign.
    EXPECT_EQ(Printed(b, NmeaUtility::nmea_printf(b, sizeof(b), "$X,%06.3f,%s,%.1f,%.2f,%s", -0.0, "-0", -0.5,
                                                  -10.0, "-0.0x")),
              "$X,0.000,-0,-0.5,-10.00,-0.0x");
}

TEST(NmeaPositionTest, DegreesAndMinutes)
{
    EXPECT_NEAR(NmeaUtility::ConvertNMEAPosToDecimal(5130.5, 'N'), 51.508333333, 1e-9);
    EXPECT_NEAR(NmeaUtility::ConvertNMEAPosToDecimal(7.25, 'W'), -0.120833333, 1e-9);
    EXPECT_DOUBLE_EQ(NmeaUtility::ConvertNMEAPosToDecimal(4530.0, 'S'), -45.5);
    EXPECT_DOUBLE_EQ(NmeaUtility::ConvertNMEAPosToDecimal(4530.0, 's'), 45.5);
    EXPECT_NEAR(NmeaUtility::ConvertDecimalToNMEAPos(-0.120833333), 7.25, 1e-6);
    EXPECT_NEAR(NmeaUtility::ConvertDecimalToNMEAPos(51.508333333), 5130.5, 1e-6);
}

TEST(NmeaFieldRegistryTest, CodesGetFieldsUpToTheEndOfTheRangeAndNoFurther)
{
    const eFieldId hdt = NmeaUtility::NMEA2eFieldID("$IIHDT,1.0,T*00");
    ASSERT_GT(hdt, eFieldNmeaFirst);
    ASSERT_LE(hdt, eFieldNmeaLast);
    EXPECT_EQ(NmeaUtility::NMEA2eFieldID("$GPHDT,2.0,T*00"), hdt); // the talker does not count

    char code[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(NmeaUtility::eFieldIdtoNMEA(hdt, code), 1);
    EXPECT_STREQ(code, "HDT");

    // Each transducer type of XDR is a code of its own; proprietary codes are read from 2.
    const eFieldId pressure = NmeaUtility::NMEA2eFieldID("$IIXDR,P,1.013,B,BARO*00");
    const eFieldId temperature = NmeaUtility::NMEA2eFieldID("$IIXDR,C,19.5,C,AIR*00");
    EXPECT_NE(pressure, temperature);
    EXPECT_EQ(NmeaUtility::eFieldIdtoNMEA(pressure, code), 1);
    EXPECT_STREQ(code, "XDP");
    const eFieldId ashr = NmeaUtility::NMEA2eFieldID("$PASHR,1*00");
    EXPECT_EQ(NmeaUtility::eFieldIdtoNMEA(ashr, code), 1);
    EXPECT_STREQ(code, "ASH");

    const EventLogWatch log;
    EXPECT_EQ(NmeaUtility::NMEA2eFieldID("$II"), eFieldNotConfigured);

    // Fill the range: the last field handed out is eFieldNmeaLast, then nothing more.
    eFieldId last = eFieldNotConfigured;
    int refused = 0;
    for (int n = 0; n < 1100; ++n)
    {
        char sentence[16];
        std::snprintf(sentence, sizeof(sentence), "$II%c%c%c,1", 'A' + n / 676, 'A' + n / 26 % 26, 'A' + n % 26);
        const eFieldId field = NmeaUtility::NMEA2eFieldID(sentence);
        if (field == eFieldNotConfigured)
            ++refused;
        else
            last = field;
    }
    EXPECT_EQ(last, eFieldNmeaLast);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(log.Count("pass-through fields full"), 1) << log.NewText();
    EXPECT_EQ(NmeaUtility::NMEA2eFieldID("$IIHDT,1.0,T*00"), hdt); // known codes still answer
    EXPECT_EQ(NmeaUtility::eFieldIdtoNMEA(static_cast<eFieldId>(eFieldNmeaLast + 1), code), 0);
}

TEST(NmeaFieldRegistryTest, ReadersAndTheWriterShareTheRegistry)
{
    // Field names are asked from every thread while a sentence may register its code. The
    // reader sees each field either without a code or with the one code it keeps; after the
    // writer ends, it sees every code the writer registered under the writer's field.
    constexpr int cCodes = 200;
    const auto codeOf = [](int n) { return std::string("Q") + char('A' + n / 26 % 26) + char('A' + n % 26); };
    std::atomic<bool> stop{false};
    std::map<int, std::string> seen; // the reader's, read after it ends
    int malformed = 0;
    int changed = 0;
    std::thread reader([&] {
        bool last = false;
        do
        {
            // A pass begun after the stop still runs whole: it sees everything written.
            last = stop.load();
            for (int field = eFieldNmeaFirst + 1; field <= eFieldNmeaLast; ++field)
            {
                char code[4] = {'x', 'x', 'x', 'x'};
                if (NmeaUtility::eFieldIdtoNMEA(static_cast<eFieldId>(field), code) == 0)
                    continue;
                if (code[3] != '\0' || !std::isupper(static_cast<unsigned char>(code[0])) ||
                    !std::isupper(static_cast<unsigned char>(code[1])) ||
                    !std::isupper(static_cast<unsigned char>(code[2])))
                {
                    ++malformed;
                    continue;
                }
                const auto entry = seen.emplace(field, code);
                if (entry.first->second != code)
                    ++changed;
            }
        } while (!last);
    });
    std::vector<eFieldId> fields;
    for (int n = 0; n < cCodes; ++n)
        fields.push_back(NmeaUtility::NMEA2eFieldID(("$II" + codeOf(n) + ",1").c_str()));
    stop = true;
    reader.join();

    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(seen.empty());
    for (const auto& [field, code] : seen)
    {
        char now[4] = {};
        ASSERT_EQ(NmeaUtility::eFieldIdtoNMEA(static_cast<eFieldId>(field), now), 1);
        EXPECT_EQ(code, now) << "field " << field;
    }
    // Unless an earlier test of this process filled the range, the codes are new.
    for (int n = 0; n < cCodes; ++n)
    {
        if (fields[static_cast<size_t>(n)] == eFieldNotConfigured)
            continue;
        const auto found = seen.find(fields[static_cast<size_t>(n)]);
        ASSERT_NE(found, seen.end()) << codeOf(n);
        EXPECT_EQ(found->second, codeOf(n));
    }
}
} // namespace
