/*
 * Compares, rewrites, splits, escapes and parses byte strings, with case and blank rules that
 * cover ASCII alone. Most number readers end in ParseWholeText, which trims the text and accepts a
 * C parser's result only if nothing is left over and no range error was raised. Narrower readers
 * call a wider one and then check the range. The readers parse into a local and assign the
 * caller's variable last, so a false return leaves it unchanged. read_float works apart from them
 * because it accepts a number followed by other text.
 */
#include "core/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace
{
// Bytes from 0x80 up pass through unchanged, so the multi-byte characters of UTF-8 text survive a
// case change.
unsigned char LowerByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

unsigned char UpperByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

bool icompare_pred(unsigned char a, unsigned char b)
{
    return LowerByte(a) == LowerByte(b);
}

bool string_compare(const std::string& a, const std::string& b)
{
    // The sizes must be compared first: std::equal takes its length from a alone and would read
    // past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return icompare_pred(static_cast<unsigned char>(x), static_cast<unsigned char>(y));
           });
}

bool string_find(const std::string& text, const std::string& search)
{
    // Decides the case of two empty strings: an empty text contains nothing, not even an empty
    // search, though an empty search is found in every other text.
    if (text.empty())
        return false;
    auto it = std::search(text.begin(), text.end(), search.begin(), search.end(), [](char x, char y) {
        return UpperByte(static_cast<unsigned char>(x)) == UpperByte(static_cast<unsigned char>(y));
    });
    return it != text.end() || search.empty();
}

std::string string_tolower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(LowerByte(static_cast<unsigned char>(c)));
    return out;
}

// Overload resolution picks this one for a non-const variable, and it changes that variable as
// well as returning a copy. A const string or a temporary goes to the overload above and stays as
// it was.
std::string string_tolower(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(LowerByte(static_cast<unsigned char>(c)));
    return text;
}

std::string string_toupper(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(UpperByte(static_cast<unsigned char>(c)));
    return out;
}

// Changes the caller's string in place, just as the non-const string_tolower does.
std::string string_toupper(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(UpperByte(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    size_t first = 0;
    while (first < text.size() && IsSpace(static_cast<unsigned char>(text[first])))
        ++first;
    size_t last = text.size();
    // Stopping at first keeps the length from going negative: for three blanks both indexes end at
    // 3 and the result is empty.
    while (last > first && IsSpace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// Digits are joined across whatever separates them, and sign and point are lost: "-12.5" gives
// "125".
std::string getDigits(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

std::string ReplaceString(std::string text, const std::string& search, const std::string& replace)
{
    // An empty search matches at every position, so the loop below would never end.
    if (search.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos)
    {
        text.replace(pos, search.size(), replace);
        // Continues behind the inserted text, so a replacement that contains the search ("a" by
        // "aa") is not replaced again.
        pos += replace.size();
    }
    return text;
}

// Keeps empty fields, so n delimiters always give n + 1 fields: "a,,b," splits into "a", "", "b"
// and "". An empty text gives one empty field.
std::vector<std::string> string_split(const std::string& text, char delimiter)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true)
    {
        size_t pos = text.find(delimiter, start);
        if (pos == std::string::npos)
        {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return fields;
}

// The delimiters are alternatives tried in order, not a set: the first that yields two fields or
// more wins. With ",;" the text "1;2,3" becomes "1;2" and "3". If none occurs, the whole text is
// the single field; with no delimiters at all the result has no fields.
std::vector<std::string> string_split(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> fields;
    for (size_t i = 0; i < delimiters.size(); ++i)
    {
        fields = string_split(text, delimiters[i]);
        if (fields.size() >= 2)
            break;
    }
    return fields;
}

// Works in one pass, so the '&' of an entity it has just written is not escaped again. Text that
// is already escaped does get escaped a second time: "&lt;" becomes "&amp;lt;".
std::string html_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string format_text32(const char* format, ...)
{
    char buffer[32];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

namespace
{
// Parses the whole text (blanks around it aside) with parse(begin, &end); false when the
// text is empty, has more after the number or is out of the parser's range.
template <typename Number, typename Parse>
bool ParseWholeText(const std::string& text, Number& number, Parse parse)
{
    // The C parsers skip leading blanks but stop at trailing ones, which would then count as text
    // left over.
    const std::string t = trim(text);
    if (t.empty())
        return false;
    const int savedErrno = errno;
    // The parsers set errno on a range error but do not clear it on success, so an old ERANGE
    // would look like a new one. The caller's errno is put back afterwards.
    errno = 0;
    char* end = nullptr;
    // Written even when the result is then refused, which is why callers pass a local and not
    // their own output.
    number = parse(t.c_str(), &end);
    const bool rangeError = errno == ERANGE;
    errno = savedErrno;
    return !rangeError && *end == '\0';
}

// Sign, digits, point and exponent only: strtod and strtof also read hexadecimal ("0x10"),
// "nan" and "inf", which no number written in decimal is.
bool IsDecimalText(const std::string& text)
{
    // Checks characters, not their arrangement: "1-2" passes here and is refused by the parser,
    // which stops at the second sign.
    return text.find_first_not_of("0123456789+-.eE") == std::string::npos;
}
} // namespace

bool read_int(const std::string& text, int base, int& value)
{
    // Parsed wider than int so that a value such as 3000000000 is seen and refused, not cut down.
    long long parsed = 0;
    const auto parse = [base](const char* begin, char** end) { return std::strtoll(begin, end, base); };
    if (!ParseWholeText(text, parsed, parse) ||
        parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool read_setting_int(const std::string& text, int& value)
{
    const std::string t = trim(text);
    const size_t first = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // Looks behind the sign: "-0x1F" has its '0' at index 1 and is read in base 16 as -31, while
    // "012" stays in base 10 and gives 12.
    const bool hexadecimal = t.size() > first + 1 && t[first] == '0' && (t[first + 1] == 'x' || t[first + 1] == 'X');
    return read_int(t, hexadecimal ? 16 : 10, value);
}

bool read_id(const std::string& text, unsigned long long& value)
{
    // Nothing but the prefix and the digits: no sign, no blank or control character anywhere.
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // A bare "0x" is too short to count as hexadecimal, so it stays whole here and fails the
    // decimal check on its 'x'.
    const std::string digits = text.substr(hexadecimal ? 2 : 0);
    if (digits.empty() ||
        digits.find_first_not_of(hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
        (!hexadecimal && digits.size() > 1 && digits[0] == '0'))
        return false;
    // strtoull reads the prefix itself; the checks above left it nothing else (no sign).
    unsigned long long parsed = 0;
    const int base = hexadecimal ? 16 : 10;
    // With the characters already checked, only the range can fail now, as for
    // 18446744073709551616, one above the largest 64-bit value.
    if (!ParseWholeText(text, parsed, [base](const char* begin, char** end) { return std::strtoull(begin, end, base); }))
        return false;
    value = parsed;
    return true;
}

bool read_id(const std::string& text, long long& value)
{
    // The type of parsed selects the unsigned overload; declared as long long, it would make this
    // function call itself.
    unsigned long long parsed = 0;
    if (!read_id(text, parsed) || parsed > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return false;
    value = static_cast<long long>(parsed);
    return true;
}

bool read_id(const std::string& text, int& value)
{
    long long parsed = 0;
    if (!read_id(text, parsed) || parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool read_stored_id(const std::string& text, int& value)
{
    const std::string number = trim(text);
    const bool negative = !number.empty() && number[0] == '-';
    long long parsed = 0;
    // With blanks and one '-' removed, the rest has to satisfy read_id, so "--1", "- 1" and "+1"
    // are refused.
    if (!read_id(number.substr(negative ? 1 : 0), parsed))
        return false;
    // Negated before the range check because the smallest int has no positive counterpart:
    // "-2147483648" arrives as 2147483648, which fits only after the sign is back. The value is
    // not negative here, so negating cannot overflow.
    if (negative)
        parsed = -parsed;
    if (parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool read_whole_double(const std::string& text, double& value)
{
    double parsed = 0.0;
    if (!IsDecimalText(trim(text)) ||
        !ParseWholeText(text, parsed, [](const char* begin, char** end) { return std::strtod(begin, end); }) ||
        !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool read_decimal(const std::string& text, double& value)
{
    return read_whole_double(text, value);
}

bool read_whole_number(const std::string& text, long long minimum, long long maximum, long long& value)
{
    const std::string number = trim(text);
    const size_t digits = !number.empty() && number[0] == '-' ? 1 : 0;
    // The size test catches an empty text and a lone "-", which hold no digit for the second test
    // to object to.
    if (number.size() == digits || number.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    double parsed = 0.0;
    if (!read_whole_double(number, parsed) || parsed < static_cast<double>(minimum) ||
        parsed > static_cast<double>(maximum))
        return false;
    value = static_cast<long long>(parsed);
    return true;
}

bool read_whole_float(const std::string& text, float& value)
{
    double parsed = 0.0;
    // Compared while still a double, since converting a value beyond the float range is undefined.
    // "1e39" is refused here.
    if (!read_whole_double(text, parsed) || std::fabs(parsed) > static_cast<double>(std::numeric_limits<float>::max()))
        return false;
    value = static_cast<float>(parsed);
    return true;
}

bool read_float(const std::string& text, float& value)
{
    const int savedErrno = errno;
    errno = 0;
    const char* start = text.c_str();
    char* end = nullptr;
    const float result = std::strtof(start, &end);
    // The decimal check covers only the part strtof consumed: "12 kg" passes on "12", while "0x10"
    // is consumed whole and fails on its 'x'. The trim drops the leading blanks that strtof
    // skipped. If end equals start, no number was found.
    const bool ok = end != start && errno != ERANGE && std::isfinite(result) &&
                    IsDecimalText(trim(std::string(start, static_cast<const char*>(end))));
    errno = savedErrno;
    if (ok)
        value = result;
    return ok;
}

// maxLength counts bytes taken from the text, not characters written. An escaped byte takes four,
// so the result can reach four times maxLength plus the three dots.
std::string EscapeForLog(const std::string& text, std::size_t maxLength)
{
    std::string out;
    const std::size_t taken = std::min(text.size(), maxLength);
    out.reserve(taken + 3);
    for (std::size_t i = 0; i < taken; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Escaping the backslash keeps the output unambiguous: a newline becomes \x0A, while those
        // four characters typed out in the text become \x5Cx0A.
        if (c < 0x20 || c >= 0x7F || c == '\\')
        {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    if (text.size() > maxLength)
        out += "...";
    return out;
}
