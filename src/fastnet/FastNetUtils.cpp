/*
 * Converts between raw Fastnet values and the text or numbers around them. Outgoing numbers are
 * scaled, rounded and paired with a format byte; incoming raw values go through
 * FormatStringFromInt, where the format byte picks one of a few bit layouts, a decimal count and a
 * minimum width. The layouts share the number helpers and the segment table, which supplies the
 * symbol packed beside a number. Both tables are filled once at static initialisation and only
 * read afterwards, so no call depends on an earlier one.
 */
#include "fastnet/FastNetUtils.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
// Text of each seven-segment pattern byte; patterns without a character are empty.
const std::array<const char*, 256> segment_char = [] {
    std::array<const char*, 256> table{};
    // Value-initialised entries are null pointers, which must not reach std::string; the fill lets
    // unlisted patterns be concatenated as nothing.
    table.fill("");
    // Every listed pattern is even. The packed layouts rely on this: they mask with 0xFE because
    // the lowest bit there belongs to the number or the layout.
    table[0x00] = " ";
    table[0x06] = "1";
    table[0x08] = "\u203E";
    table[0x0E] = "7";
    table[0x10] = "_";
    table[0x16] = "J";
    table[0x32] = "u";
    table[0x40] = "-";
    table[0x50] = "=";
    table[0x5E] = "3";
    table[0x60] = "r";
    table[0x62] = "N";
    table[0x72] = "O";
    table[0x76] = "d";
    table[0x7C] = "2";
    table[0xA0] = "I";
    table[0xA8] = "R";
    table[0xB0] = "L";
    table[0xB6] = "U";
    table[0xB8] = "C";
    table[0xBA] = "G";
    table[0xBE] = "0";
    table[0xC6] = "4";
    table[0xCC] = "\u00B0";
    table[0xD6] = "Y";
    table[0xDA] = "5";
    table[0xDE] = "9";
    table[0xE6] = "H";
    table[0xE8] = "F";
    table[0xEC] = "P";
    table[0xEE] = "A";
    table[0xF0] = "T";
    table[0xF2] = "B";
    table[0xF8] = "E";
    table[0xFA] = "6";
    table[0xFE] = "8";
    return table;
}();

// These must match the table's entries for 0xB0 and 0xA8, since the 0x63 format compares against
// them by text.
const char* const cPatternL = "L";
const char* const cPatternR = "R";

// A number in fixed notation with exactly the given decimals, right-aligned in at
// least width characters, filled with '0' (after the sign); never cut.
std::string NumberText(double number, int decimals, int width)
{
    char buffer[64];
    // The width counts the sign and the decimal point: -5 with width 4 and no decimals gives
    // "-005", 1.2 with one decimal gives "01.2".
    std::snprintf(buffer, sizeof(buffer), "%0*.*f", width, decimals, number);
    return buffer;
}

double Scale(int decimals)
{
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    return scale;
}

// The number of a family with decimals 0 to 3; empty above that.
std::string ScaledNumber(double value, unsigned char decimals, unsigned char width)
{
    if (decimals > 3)
        return std::string();
    return NumberText(value / Scale(decimals), decimals, width);
}

std::string TwoDigits(unsigned int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%02u", value);
    return buffer;
}
// Value lengths by format byte; every format not set carries no value.
const std::array<unsigned char, 256> format_length = [] {
    // Zero-initialised, so a format missing from both lists reads as length 0.
    std::array<unsigned char, 256> table{};
    for (unsigned char format : {0x01, 0x03, 0x08, 0x11, 0x13, 0x21, 0x31, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53,
                                 0x61, 0x62, 0x63, 0x71, 0x81, 0x83, 0x91, 0x92, 0xF1})
        table[format] = 2;
    for (unsigned char format : {0x04, 0x05, 0x06, 0x07, 0x0A, 0x15, 0x17, 0x47, 0x54, 0x57, 0x64, 0x67, 0x84, 0x87,
                                 0x94, 0x97, 0xA7})
        table[format] = 4;
    return table;
}();
} // namespace

unsigned char FastNetUtils::HeaderChecksum(const unsigned char* frame)
{
    return CalculateChecksum(frame, 0, 4);
}

unsigned char FastNetUtils::CalculateChecksum(const unsigned char* bytes, int offset, unsigned char count)
{
    unsigned int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[offset + i];
    // A sum that is already a multiple of 256 gives 0x100, which the cast turns into 0. Example:
    // 0x12 + 0x01 + 0x05 + 0x40 = 0x58 gives 0xA8.
    return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

bool FastNetUtils::ValidateChecksum(const unsigned char* bytes, int offset, unsigned char count)
{
    // Without this check, count - 1 would wrap to 255 and the comparison would read the byte
    // before offset.
    if (count == 0)
        return false;
    return bytes[offset + count - 1] == CalculateChecksum(bytes, offset, static_cast<unsigned char>(count - 1));
}

unsigned char FastNetUtils::GetFastnetDpFromFormat(unsigned char format)
{
    // 0x31 gives 0, 0x61 gives 1, 0x91 gives 2 and 0xF1 gives 3.
    return static_cast<unsigned char>(format >> 6);
}

unsigned char FastNetUtils::FormatLength(unsigned char format)
{
    return format_length[format];
}

std::string FastNetUtils::ConvertDebug(const unsigned char* bytes, int count)
{
    std::string text;
    char item[8];
    for (int i = 0; i < count; ++i)
    {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z')
            std::snprintf(item, sizeof(item), " %c", bytes[i]);
        else
            std::snprintf(item, sizeof(item), " %02X", bytes[i]);
        text += item;
        // The separator follows the fifth byte, so a shorter input has none.
        if (i == cHeaderSize - 1)
            text += " --";
    }
    return text;
}

unsigned char FastNetUtils::GetFastnetFormat(unsigned char decimals)
{
    switch (decimals)
    {
    case 1:
        return 0x61;
    case 2:
        return 0x91;
    default:
        return 0x31;
    }
}

unsigned char FastNetUtils::GetDepthFormat(double depth)
{
    // Both formats carry one decimal, so the caller scales by ten either way; only the minimum
    // width differs when the value is read back.
    return depth >= 100.0 ? 0x41 : 0x61;
}

// Changes the caller's variable in place, so a second call would scale it again. The range is
// chosen before rounding: 9.87 becomes 987, and 9.996 becomes 1000, still in hundredths. From 100
// on nothing is rounded.
unsigned char FastNetUtils::FormatDistance(double& distance)
{
    if (distance < 10.0)
    {
        distance = std::round(distance * 100.0);
        return 0x91;
    }
    if (distance < 100.0)
    {
        distance = std::round(distance * 10.0);
        return 0x61;
    }
    return 0x31;
}

void FastNetUtils::CheckFastnetValue(int& raw, unsigned char& decimals, double limit)
{
    if (decimals == 0 || raw / Scale(decimals) < limit)
        return;
    // With limit 100, raw 12345 and two decimals (123.45) become 1235 and one decimal (123.5). One
    // call drops a single decimal, so the result may still be at or above the limit.
    decimals = static_cast<unsigned char>(decimals - 1);
    raw = static_cast<int>(std::lround(raw / 10.0));
}

bool FastNetUtils::FormatValue(double value, int decimals, int& raw, unsigned char& format)
{
    if (decimals < 0 || decimals > 2)
        return false;
    // A value the 16-bit field cannot hold would show as another number: not sent.
    const double scaled = std::round(value * Scale(decimals));
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // With two decimals 327.67 fits as 32767 and 327.68 does not.
    if (!(scaled >= std::numeric_limits<int16_t>::min() && scaled <= std::numeric_limits<int16_t>::max()))
        return false;
    // The outputs are written only after both checks, so a false return leaves them untouched.
    format = GetFastnetFormat(static_cast<unsigned char>(decimals));
    raw = static_cast<int>(scaled);
    return true;
}

std::string FastNetUtils::FormatSignedInt(unsigned int raw, unsigned char decimals, unsigned char width)
{
    // The low 16 bits are two's complement: 0xFFFB in format 0x61 is -5 and reads "-0.5".
    const int16_t n = static_cast<int16_t>(raw & 0xFFFF);
    return ScaledNumber(n, decimals, width);
}

// The low byte is an unsigned number, bits 8 to 14 are the upper seven bits of a segment pattern,
// and bit 15 puts the symbol in front. In format 0x13, 0xD82D holds 45 and pattern 0xB0 and reads
// "L045"; 0x582D reads "045L".
std::string FastNetUtils::FormatTwoByteSegment(unsigned int raw, unsigned char decimals, unsigned char width)
{
    const std::string number = ScaledNumber(raw & 0xFF, decimals, width);
    const std::string symbol = segment_char[(raw >> 7) & 0xFE];
    return (raw & 0x8000) ? symbol + number : number + symbol;
}

std::string FastNetUtils::FormatTwoByteSingleSegment(unsigned int raw, unsigned char decimals, unsigned char width)
{
    if (decimals != 1 && decimals != 2)
        return std::string();
    // The low 11 bits hold the number, up to 2047, and the top five select a sign. In format 0x52,
    // 0xD07B has code 26 and number 123 and reads "-12.3". Codes not listed show the number alone.
    const std::string number = ScaledNumber(raw & 0x7FF, decimals, width);
    switch ((raw >> 11) & 0x1F)
    {
    case 31:
        return "^" + number;
    case 23:
        return "\u2304" + number;
    case 26:
    case 27:
        return "-" + number;
    default:
        return number;
    }
}

std::string FastNetUtils::FormatFourByteSegment(unsigned int raw, unsigned char decimals, unsigned char width)
{
    const int16_t n = static_cast<int16_t>(raw & 0xFFFF);
    // The number's own sign is dropped, leaving the symbol to tell the direction. Widening to int
    // first keeps -32768 valid for abs.
    const std::string number = ScaledNumber(std::abs(static_cast<int>(n)), decimals, width);
    // Same packing as the two-byte layout, moved up: bits 16 to 22 are the pattern and bit 23 the
    // side.
    const std::string symbol = segment_char[(raw >> 15) & 0xFE];
    return (raw & 0x800000) ? symbol + number : number + symbol;
}

std::string FastNetUtils::FormatStringFromInt(unsigned int raw, unsigned char format)
{
    // The whole byte is matched, so formats that share a layout still differ in decimals and
    // minimum width.
    switch (format)
    {
    case 0x01:
    case 0x0A:
        return FormatSignedInt(raw, 0, 4);
    case 0x03:
    case 0x07:
        return FormatTwoByteSegment(raw, 0, 4);
    case 0x04:
        return NumberText(raw, 0, 4);
    case 0x05:
    {
        // A time: hours, minutes and seconds whole, as the other durations read, so that
        // 12 h (12:00:00) never reads as 12 min (00:12:00). The top byte's low bit is set
        // for a time ahead (a countdown's time to go); a time past (since the start) reads
        // with a minus sign, as a negative duration does, and no time at all with none.
        const bool past = (raw & cTimeAhead) == 0 && (raw & 0xFFFFFF) != 0;
        // Each byte is plain binary: 0x00000530 is 5 minutes 48 seconds past and reads
        // "-00:05:48".
        return std::string(past ? "-" : "") + TwoDigits((raw >> 16) & 0xFF) + ":" + TwoDigits((raw >> 8) & 0xFF) +
               ":" + TwoDigits(raw & 0xFF);
    }
    case 0x06:
        // Highest byte first; 0x40404040 reads "----". A pattern without a character adds nothing,
        // so the text can be shorter than four characters.
        return std::string(segment_char[(raw >> 24) & 0xFF]) + segment_char[(raw >> 16) & 0xFF] +
               segment_char[(raw >> 8) & 0xFF] + segment_char[raw & 0xFF];
    case 0x08:
        // Bit 8 belongs to the nine-bit number, hence the 0xFE mask on the symbol: 0xCD0E is 270
        // with pattern 0xCC and reads as 270 followed by the degree sign.
        return NumberText(raw & 0x1FF, 0, 3) + segment_char[(raw >> 8) & 0xFE];
    case 0x11:
        return FormatSignedInt(raw, 0, 3);
    case 0x13:
        return FormatTwoByteSegment(raw, 0, 3);
    case 0x15:
        // Unlike 0x05, hours are not padded and the top byte is ignored: 0x00010203 reads
        // "1:02:03".
        return std::to_string((raw >> 16) & 0xFF) + ":" + TwoDigits((raw >> 8) & 0xFF) + ":" + TwoDigits(raw & 0xFF);
    case 0x17:
        return FormatFourByteSegment(raw, 0, 3);
    case 0x21:
        return FormatSignedInt(raw, 0, 2);
    case 0x31:
        return FormatSignedInt(raw, 0, 1);
    case 0x41:
        return FormatSignedInt(raw, 1, 4);
    case 0x42:
        return FormatTwoByteSingleSegment(raw, 1, 4);
    case 0x43:
        return FormatTwoByteSegment(raw, 1, 4);
    case 0x47:
        return FormatFourByteSegment(raw, 1, 4);
    case 0x51:
        return FormatSignedInt(raw, 1, 3);
    case 0x52:
        return FormatTwoByteSingleSegment(raw, 1, 3);
    case 0x53:
        return FormatTwoByteSegment(raw, 1, 3);
    case 0x54:
    case 0x64:
        // The full 32 bits are taken as unsigned tenths: 12345 reads "01234.5".
        return NumberText(raw / 10.0, 1, 7);
    case 0x57:
        return FormatFourByteSegment(raw, 1, 3);
    case 0x61:
        return FormatSignedInt(raw, 1, 2);
    case 0x62:
        return FormatTwoByteSingleSegment(raw, 1, 2);
    case 0x63:
    {
        // Port and starboard: the symbols L and R show as arrows.
        std::string symbol = segment_char[(raw >> 7) & 0xFE];
        if (symbol == cPatternL)
            symbol = "<";
        else if (symbol == cPatternR)
            symbol = ">";
        // Five characters including the point: 0xD82D reads "<004.5" and 0x542D reads "004.5>".
        const std::string number = NumberText((raw & 0xFF) / 10.0, 1, 5);
        return (raw & 0x8000) ? symbol + number : number + symbol;
    }
    case 0x67:
        return FormatFourByteSegment(raw, 1, 2);
    case 0x71:
        return FormatSignedInt(raw, 1, 1);
    case 0x81:
        return FormatSignedInt(raw, 2, 4);
    case 0x83:
        return FormatTwoByteSegment(raw, 2, 4);
    case 0x84:
    case 0x94:
        return NumberText((raw & 0xFFFF) / 100.0, 2, 7);
    case 0x87:
        return FormatFourByteSegment(raw, 2, 4);
    case 0x91:
        return FormatSignedInt(raw, 2, 3);
    case 0x92:
        return FormatTwoByteSingleSegment(raw, 2, 3);
    case 0x97:
        return FormatFourByteSegment(raw, 2, 3);
    case 0xA7:
        return FormatFourByteSegment(raw, 2, 2);
    case 0xC1:
        return FormatSignedInt(raw, 3, 4);
    case 0xF1:
        return FormatSignedInt(raw, 3, 3);
    default:
        return "    ";
    }
}

std::string FastNetUtils::GetPilotErrorCode(int code)
{
    // The position is the code minus 100, so inserting or removing an entry shifts the texts of
    // the codes after it; 108 gives "Poor Quality NMEA Data".
    static const char* const kTexts[] = {
        "Pilot Not Comissioned",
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
        "Drive Power Failure: Check Supply",
    };
    constexpr int kFirst = 100;
    // Taken from the table itself, so the accepted range follows when entries are appended.
    constexpr int kCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));
    if (code < kFirst || code >= kFirst + kCount)
        return "Unknown Pilot Error Code";
    return kTexts[code - kFirst];
}
