#include "nmea0183/NmeaUtility.h"

#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <mutex>

std::map<int32_t, eFieldId> NmeaUtility::m_NMEAeFieldIDMap;
int32_t NmeaUtility::m_nextId = eFieldNmeaFirst;
std::shared_mutex NmeaUtility::m_registryMutex;

namespace
{
// Numeric tokens are converted from a terminated copy on the stack.
constexpr int cNumberBufferSize = 256;

bool CopyNumber(const char* text, int length, char (&buffer)[cNumberBufferSize])
{
    if (text == nullptr || length < 1 || length >= cNumberBufferSize)
        return false;
    std::memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
    return true;
}

unsigned long ToUnsigned(const char* text, int length, int base)
{
    char buffer[cNumberBufferSize];
    if (!CopyNumber(text, length, buffer))
        return 0;
    return std::strtoul(buffer, nullptr, base);
}

// A field separator or the '*' before the checksum.
bool IsFieldEnd(char c)
{
    return c == ',' || c == '*';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsUpperCaseAlpha(char c)
{
    return c >= 'A' && c <= 'Z';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of the checksum field of a sentence: its last '*' (not at index 0), exactly two
// hexadecimal digits after it, then nothing but CR and LF up to length. -1 when there is none.
int ChecksumField(const char* sentence, int length)
{
    if (sentence == nullptr || length < 1)
        return -1;
    int star = length - 1;
    while (star >= 1 && sentence[star] != '*')
        --star;
    if (star < 1 || star + 2 > length - 1)
        return -1;
    const int high = HexDigit(sentence[star + 1]);
    const int low = HexDigit(sentence[star + 2]);
    if (high < 0 || low < 0)
        return -1;
    for (int index = star + 3; index < length; ++index)
    {
        if (sentence[index] != '\r' && sentence[index] != '\n')
            return -1;
    }
    return high * 16 + low;
}

// Where the sign of a negative zero field ("-0.0", " -0.00": a number written with a point,
// blanks before it, that rounds to zero from below) is; -1 for another field.
int NegativeZeroSign(const char* field, int length)
{
    int sign = 0;
    while (sign < length && IsBlank(field[sign]))
        ++sign;
    if (length - sign < 4 || field[sign] != '-' || field[sign + 1] != '0')
        return -1;
    int points = 0;
    for (int index = sign + 2; index < length; ++index)
    {
        if (field[index] == '.')
            ++points;
        else if (field[index] != '0')
            return -1;
    }
    return points == 1 ? sign : -1;
}

// Drops the sign of each field of text that is a negative zero (as a small negative value
// rounds): zero has no side. Returns the new length.
int UnsignZeros(char* text, int length)
{
    int out = 0;
    int in = 0;
    for (;;)
    {
        int end = in;
        while (end < length && !IsFieldEnd(text[end]))
            ++end;
        const int sign = NegativeZeroSign(text + in, end - in);
        for (int index = in; index < end; ++index)
        {
            if (index != in + sign)
                text[out++] = text[index];
        }
        if (end >= length)
            break;
        text[out++] = text[end];
        in = end + 1;
    }
    text[out] = '\0';
    return out;
}

// Stores one non-empty token. False when the destination cannot take it.
bool StoreToken(char conversion, const char* token, int length, const NmeaScanTarget& target)
{
    int base = 10;
    switch (conversion)
    {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        if (target.kind != NmeaScanTarget::eDouble)
            return false;
        NmeaUtility::ReadNumber(token, length, static_cast<double*>(target.destination));
        return true;
    case 'x':
    case 'X':
        base = 16;
        break;
    case 'o':
        base = 8;
        break;
    case 'd':
    case 'i':
    case 'u':
        break;
    case 'c':
    case 'C':
        if (target.kind == NmeaScanTarget::eChar)
            *static_cast<char*>(target.destination) = token[0];
        else if (target.kind == NmeaScanTarget::eInt)
            *static_cast<int*>(target.destination) = token[0];
        else
            return false;
        return true;
    case 's':
    case 'S':
    {
        // The token and its terminator must fit: a longer one refuses the whole scan.
        if (target.kind != NmeaScanTarget::eText || static_cast<size_t>(length) >= target.size)
            return false;
        char* text = static_cast<char*>(target.destination);
        std::memcpy(text, token, static_cast<size_t>(length));
        text[length] = '\0';
        return true;
    }
    default:
        return false;
    }
    if (target.kind == NmeaScanTarget::eInt)
        *static_cast<int*>(target.destination) = NmeaUtility::nmea_atoi(token, length, base);
    else if (target.kind == NmeaScanTarget::eUnsigned)
        *static_cast<unsigned*>(target.destination) = static_cast<unsigned>(ToUnsigned(token, length, base));
    else
        return false;
    return true;
}
} // namespace

int NmeaUtility::nmea_atoi(const char* text, int length, int base)
{
    char buffer[cNumberBufferSize];
    if (!CopyNumber(text, length, buffer))
        return 0;
    return static_cast<int>(std::strtol(buffer, nullptr, base));
}

bool NmeaUtility::ReadNumber(const char* text, int length, double* value)
{
    *value = std::numeric_limits<double>::quiet_NaN();
    if (text == nullptr || length < 1)
        return false;
    // Some instruments pad a number with blanks: those around it are passed over, a field of
    // blanks is empty.
    const char* const given = text;
    const int givenLength = length;
    while (length > 0 && IsBlank(text[0]))
    {
        ++text;
        --length;
    }
    while (length > 0 && IsBlank(text[length - 1]))
        --length;
    if (length == 0)
        return false;
    // Digits, sign, point and exponent only: strtod would also take "nan", "inf" and hexadecimal.
    bool digit = false;
    bool other = false;
    for (int index = 0; index < length; ++index)
    {
        const char c = text[index];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            other = true;
    }
    char buffer[cNumberBufferSize];
    char* end = nullptr;
    if (digit && !other && CopyNumber(text, length, buffer))
    {
        const double number = std::strtod(buffer, &end);
        if (end == buffer + length)
        {
            *value = number;
            return true;
        }
    }
    EventLogger::ErrorRateLimit(cNotANumberLogId, "NMEA field not a number, dropped: %s",
                                EscapeForLog(std::string(given, static_cast<size_t>(givenLength))).c_str());
    return false;
}

NmeaScanResult NmeaUtility::Scan(const char* input, int length, const char* format, const NmeaScanTarget* targets,
                                 size_t targetCount)
{
    NmeaScanResult result{0, false};
    if (input == nullptr || format == nullptr || format[0] == '\0' || length < 1)
        return result;

    int position = 0;
    size_t nextTarget = 0;
    const char* f = format;
    while (*f != '\0' && position < length)
    {
        if (*f != '%')
        {
            // The '*' that ends the fields read: fields appended after them (a later edition's)
            // are passed over.
            if (*f == '*' && input[position] == ',')
            {
                const void* star = std::memchr(input + position, '*', static_cast<size_t>(length - position));
                position = star != nullptr ? static_cast<int>(static_cast<const char*>(star) - input) : length;
                if (position >= length)
                    break;
            }
            if (*f != '?' && *f != input[position])
                break;
            ++position;
            ++f;
            continue;
        }

        ++f;
        int width = 0;
        while (*f >= '0' && *f <= '9')
        {
            if (width <= length)
                width = width * 10 + (*f - '0');
            ++f;
        }
        if (*f == '\0')
            break;
        const char conversion = *f++;
        const char follower = *f;
        const int remaining = length - position;
        const char* token = input + position;

        // A token is at most one field: it ends at the format's next literal, and never takes a
        // field separator or the checksum's '*'.
        int tokenLength = 0;
        if (width > 0)
        {
            if (remaining < width)
                break;
            tokenLength = width;
        }
        else if (conversion == 'c' || conversion == 'C')
            tokenLength = (*token == follower || IsFieldEnd(*token)) ? 0 : 1;
        else
        {
            while (tokenLength < remaining && token[tokenLength] != follower && !IsFieldEnd(token[tokenLength]))
                ++tokenLength;
        }

        if (nextTarget >= targetCount)
        {
            result.refused = true;
            return result;
        }
        const NmeaScanTarget& target = targets[nextTarget++];
        ++result.count;
        if (tokenLength > 0 && !StoreToken(conversion, token, tokenLength, target))
        {
            result.refused = true;
            return result;
        }
        position += tokenLength;
    }
    return result;
}

int NmeaUtility::nmea_printf(char* buffer, int size, const char* format, ...)
{
    if (buffer == nullptr || size < 1)
        return 0;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    if (length < 0 || length >= size)
    {
        // Cut text is never a sentence: nothing to send.
        buffer[0] = '\0';
        return 0;
    }
    length = UnsignZeros(buffer, length);
    if (length >= 1 && length < size - 8)
    {
        const int checksum = CalcCrc(buffer + 1, length - 1);
        std::snprintf(buffer + length, static_cast<size_t>(size - length), "*%02X\r\n", checksum);
        return length + 5;
    }
    return length;
}

bool NmeaUtility::CheckCrC(const char* sentence, int length)
{
    const int received = ChecksumField(sentence, length);
    return received >= 0 && received == CalcCrc(sentence + 1, length - 1);
}

int NmeaUtility::FindMessageCrc(const char* sentence, int length, int* checksum)
{
    const int received = ChecksumField(sentence, length);
    if (received < 0)
        return 0;
    *checksum = received;
    return 1;
}

int NmeaUtility::CalcCrc(const char* text, int length)
{
    int checksum = 0;
    for (int index = 0; index < length && text[index] != '*'; ++index)
        checksum ^= static_cast<unsigned char>(text[index]);
    return checksum;
}

int NmeaUtility::CheckHeader(char* sentence)
{
    const int last = sentence[1] == 'P' ? 4 : 5;
    for (int index = 1; index <= last; ++index)
    {
        if (!IsUpperCaseAlpha(sentence[index]))
            return 0;
    }
    return 1;
}

int NmeaUtility::CheckString(char* text)
{
    const size_t cut = std::strcspn(text, "\r\n*");
    text[cut] = '\0';
    return static_cast<int>(cut);
}

double NmeaUtility::ConvertNMEAPosToDecimal(double ddmm, char hemisphere)
{
    if (hemisphere == 'S' || hemisphere == 'W')
        ddmm = -ddmm;
    const double degrees = std::trunc(ddmm / 100.0);
    return (ddmm - 100.0 * degrees) / 60.0 + degrees;
}

double NmeaUtility::ConvertDecimalToNMEAPos(double degrees)
{
    const double magnitude = std::fabs(degrees);
    const double whole = std::trunc(magnitude);
    return (magnitude - whole) * 60.0 + whole * 100.0;
}

int NmeaUtility::eFieldIdtoNMEA(eFieldId field, char* code)
{
    std::shared_lock<std::shared_mutex> lock(m_registryMutex);
    for (const auto& entry : m_NMEAeFieldIDMap)
    {
        if (entry.second == field)
        {
            code[0] = static_cast<char>((entry.first >> 16) & 0xFF);
            code[1] = static_cast<char>((entry.first >> 8) & 0xFF);
            code[2] = static_cast<char>(entry.first & 0xFF);
            code[3] = '\0';
            return 1;
        }
    }
    return 0;
}

eFieldId NmeaUtility::NMEA2eFieldID(const char* sentence)
{
    const size_t length = sentence != nullptr ? strnlen(sentence, 8) : 0;
    const bool proprietary = length > 1 && sentence[1] == 'P';
    const size_t first = proprietary ? 2 : 3;
    if (length < first + 3)
    {
        EventLogger::ErrorRateLimit(cNoCodeErrorId, "NMEA: sentence too short to register a pass-through code");
        return eFieldNotConfigured;
    }
    auto byte = [](char c) { return static_cast<int32_t>(static_cast<unsigned char>(c)); };
    int32_t code = byte(sentence[first]) << 16 | byte(sentence[first + 1]) << 8 | byte(sentence[first + 2]);
    if (!proprietary && std::strncmp(sentence + 3, "XDR", 3) == 0)
    {
        // Each transducer type of XDR gets a code of its own: the type replaces the 'R'.
        if (length < 8)
        {
            EventLogger::ErrorRateLimit(cNoCodeErrorId, "NMEA: sentence too short to register a pass-through code");
            return eFieldNotConfigured;
        }
        code = (code & ~0xFF) | byte(sentence[7]);
    }

    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    const auto found = m_NMEAeFieldIDMap.find(code);
    if (found != m_NMEAeFieldIDMap.end())
        return found->second;
    if (m_nextId >= eFieldNmeaLast)
    {
        lock.unlock();
        EventLogger::ErrorRateLimit(cRegistryFullErrorId,
                                    "NMEA: pass-through fields full, sentence code not registered");
        return eFieldNotConfigured;
    }
    const eFieldId field = static_cast<eFieldId>(++m_nextId);
    m_NMEAeFieldIDMap.emplace(code, field);
    return field;
}
