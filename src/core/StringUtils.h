#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Byte-wise text helpers in the C locale. Configuration names compare case-blind.
bool icompare_pred(unsigned char a, unsigned char b);
bool string_compare(const std::string& a, const std::string& b);
bool string_find(const std::string& text, const std::string& search);
std::string string_tolower(const std::string& text);
std::string string_tolower(std::string& text);
std::string string_toupper(const std::string& text);
std::string string_toupper(std::string& text);
std::string trim(const std::string& text);
std::string getDigits(const std::string& text);
std::string ReplaceString(std::string text, const std::string& search, const std::string& replace);
std::vector<std::string> string_split(const std::string& text, char delimiter);
std::vector<std::string> string_split(const std::string& text, const std::string& delimiters);

// A single-precision decimal number at the start of the text (leading white space
// skipped, text after the number ignored). False, and value untouched, when the text
// holds no number, one that is out of range or not finite, or one written otherwise than
// in decimal ("0x10").
bool read_float(const std::string& text, float& value);
// An integer that is the whole text (blanks around it aside) and fits 32 bits, in the base
// given (0: decimal, "0x" hexadecimal or leading-0 octal). False, value untouched, otherwise.
bool read_int(const std::string& text, int base, int& value);
// A whole number a setting holds, read as read_int reads it, in decimal ("08" and "012" are
// 8 and 12: a leading zero is no octal) or, after "0x" (or "0X"), in hexadecimal. The one
// reader of whole numbers in settings that have always taken both.
bool read_setting_int(const std::string& text, int& value);
// A whole number written as field ids and sender pairs are: "0x" (or "0X") and hexadecimal
// digits ("0x1213"), or decimal digits without a leading zero ("4627", "0"); nothing else in
// the text, within the range of a long long. False, value untouched, otherwise: "0x1213junk",
// "011023" (octal in C, never read so here), "0x", "-0x1", "+5", "12.0", and any blank or
// control character (" 0x1213", "0x1213\r\n"; a stored text whose blanks around the id are
// no part of it is trimmed by its reader first). The one reader of ids that settings and
// commands write in C notation.
bool read_id(const std::string& text, long long& value);
// The same within the range of an unsigned long long (a 64-bit NAME).
bool read_id(const std::string& text, unsigned long long& value);
// The same for an id that fits 32 bits (a field id, a sender pair); false, value untouched,
// for one beyond.
bool read_id(const std::string& text, int& value);
// An id of a stored row (a setting's key or value): read_id's form with the blanks around it
// aside and an optional '-' before it ("-1" and "-0x1" read as -1), as stored rows have
// always been read, within 32 bits. Ids from the web or a peer take read_id's form only.
bool read_stored_id(const std::string& text, int& value);
// A finite number written in decimal (sign, digits, point, exponent) that is the whole
// text (blanks around it aside) and fits a float. False, value untouched, otherwise
// ("0x10", "nan", "inf", "1,5", "12 kg"). The one reader of numbers in settings,
// commands and inputs that mean decimal.
bool read_whole_float(const std::string& text, float& value);
// The same in double precision (no float range limit).
bool read_whole_double(const std::string& text, double& value);
// read_whole_double, under the name the inputs' readers use.
bool read_decimal(const std::string& text, double& value);
// A whole number written in decimal that is the whole text (blanks around it aside), from
// minimum to maximum: an optional '-' and digits, read by read_whole_double ("08" is 8).
// False, value untouched, otherwise: "0x10", "+8", "8.0", "2abc" and numbers out of the
// range. The one reader of whole numbers that commands and settings mean in decimal
// (ranges within +-cLargestExactWholeNumber).
bool read_whole_number(const std::string& text, long long minimum, long long maximum, long long& value);
// The largest whole number a double holds exactly, and so the widest range
// read_whole_number reads (times in milliseconds or seconds of the epoch among them).
constexpr long long cLargestExactWholeNumber = 1LL << 53;

// printf-style text cut as a 32-byte buffer cuts it (at most 31 characters), for
// display texts and names whose width the displays rely on.
std::string format_text32(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Outside text made safe to place inside HTML: & < > " and ' become entities.
std::string html_escape(const std::string& text);
// Text from a peer made safe for one event-log line: every byte outside printable ASCII,
// and the backslash, becomes \xNN; at most maxLength characters of the text are taken, and
// "..." marks a cut.
std::string EscapeForLog(const std::string& text, std::size_t maxLength = 64);
