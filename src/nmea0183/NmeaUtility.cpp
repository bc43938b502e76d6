#include "nmea0183/NmeaUtility.h"

#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <cerrno>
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

// A field separator or the '*' before the checksum.
bool IsFieldEnd(char c)
{
    return c == ',' || c == '*';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Passes over the blanks around a field (some instruments pad numbers); false when nothing
// else is left.
bool TrimBlanks(const char*& text, int& length)
{
    while (length > 0 && IsBlank(text[0]))
    {
        ++text;
        --length;
    }
    while (length > 0 && IsBlank(text[length - 1]))
        --length;
    return length > 0;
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

// A field of a received sentence for a log line.
std::string FieldText(const char* text, int length)
{
    return EscapeForLog(std::string(text, static_cast<size_t>(length)));
}

// An integer token read whole: digits of its base only, a sign only where the conversion has
// one (d, i), within the range of its destination. A free token may have blanks around it (as
// a number may); a fixed-width token is digits exactly. Writes the "not an integer" line
// and returns false otherwise; a free token of blanks is empty: nothing stored, true.
bool StoreInteger(char conversion, const char* token, int length, bool fixedWidth, const NmeaScanTarget& target)
{
    const int base = (conversion == 'x' || conversion == 'X') ? 16 : conversion == 'o' ? 8 : 10;
    const bool signedField = conversion == 'd' || conversion == 'i';
    const char* text = token;
    int size = length;
    if (!fixedWidth && !TrimBlanks(text, size))
        return true;
    const int first = (signedField && size > 0 && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool whole = size > first && size < cNumberBufferSize;
    for (int index = first; whole && index < size; ++index)
    {
        const int digit = HexDigit(text[index]);
        whole = digit >= 0 && digit < base;
    }
    if (whole)
    {
        char buffer[cNumberBufferSize];
        CopyNumber(text, size, buffer);
        errno = 0;
        const long long value = std::strtoll(buffer, nullptr, base);
        if (errno == 0 && target.kind == NmeaScanTarget::eInt && value >= std::numeric_limits<int>::min() &&
            value <= std::numeric_limits<int>::max())
        {
            *static_cast<int*>(target.destination) = static_cast<int>(value);
            return true;
        }
        if (errno == 0 && target.kind == NmeaScanTarget::eUnsigned && value >= 0 &&
            value <= static_cast<long long>(std::numeric_limits<unsigned>::max()))
        {
            *static_cast<unsigned*>(target.destination) = static_cast<unsigned>(value);
            return true;
        }
    }
    EventLogger::ErrorRateLimit(NmeaUtility::cNotAnIntegerLogId, "NMEA field not an integer, sentence dropped: %s",
                                FieldText(token, length).c_str());
    return false;
}

// Stores one non-empty token. False when the destination cannot take it or the token is not
// of its conversion's kind (the scan is refused).
bool StoreToken(char conversion, const char* token, int length, bool fixedWidth, const NmeaScanTarget& target)
{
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
    case 'o':
    case 'd':
    case 'i':
    case 'u':
        if (target.kind != NmeaScanTarget::eInt && target.kind != NmeaScanTarget::eUnsigned)
            return false;
        return StoreInteger(conversion, token, length, fixedWidth, target);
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
    if (!TrimBlanks(text, length))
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

bool NmeaUtility::ReadCharacter(const char* text, int length, char* value)
{
    if (length == 1)
        *value = text[0];
    if (length <= 1)
        return true;
    EventLogger::ErrorRateLimit(cNotACharacterLogId, "NMEA field not a single character, sentence dropped: %s",
                                FieldText(text, length).c_str());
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
    // Where the fixed-width tokens of the current field began (a date of "%2d%2d%2d"); -1 when
    // none of this field has taken characters yet.
    int fixedStart = -1;
    // The whole field of a fixed-width run that does not fill its tokens exactly.
    auto refuseFixed = [&]() {
        int end = fixedStart;
        while (end < length && !IsFieldEnd(input[end]))
            ++end;
        EventLogger::ErrorRateLimit(cNotAnIntegerLogId, "NMEA field not an integer, sentence dropped: %s",
                                    FieldText(input + fixedStart, end - fixedStart).c_str());
        result.refused = true;
        return result;
    };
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
            {
                // A field longer than its fixed-width tokens.
                if (fixedStart >= 0 && !IsFieldEnd(input[position]))
                    return refuseFixed();
                break;
            }
            fixedStart = -1;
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

        // A token is the whole of its field: it ends at the format's next literal, and never
        // takes a field separator or the checksum's '*'.
        int tokenLength = 0;
        while (tokenLength < remaining && !IsFieldEnd(token[tokenLength]) &&
               (width > 0 ? tokenLength < width : token[tokenLength] != follower))
            ++tokenLength;
        if (width > 0)
        {
            // Fixed-width tokens fill their field exactly, or the field is empty (unknown): an
            // empty one never takes the separator and what follows.
            if (tokenLength < width && tokenLength == remaining)
                break; // the input ends within the token
            if (tokenLength > 0 && fixedStart < 0)
                fixedStart = position;
            if ((tokenLength > 0 && tokenLength < width) || (tokenLength == 0 && fixedStart >= 0))
                return refuseFixed();
        }
        else if (conversion == 'c' || conversion == 'C')
        {
            char letter = '\0';
            if (!ReadCharacter(token, tokenLength, &letter))
            {
                result.refused = true;
                return result;
            }
        }

        if (nextTarget >= targetCount)
        {
            result.refused = true;
            return result;
        }
        const NmeaScanTarget& target = targets[nextTarget++];
        ++result.count;
        if (tokenLength > 0 && !StoreToken(conversion, token, tokenLength, width > 0, target))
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
