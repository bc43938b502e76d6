#pragma once

#include "core/FieldIds.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <type_traits>
#include <utility>

// Where one conversion of a scan stores its token: the kind of the destination and its size.
// Made by NmeaUtility::nmea_scanf from its targets; a text destination is a char array, whose
// size comes with it, or an NmeaText.
struct NmeaScanTarget
{
    enum Kind : uint8_t
    {
        eDouble,
        eInt,
        eUnsigned,
        eChar,
        eText,
    };
    Kind kind;
    void* destination;
    size_t size; // eText: bytes of the buffer, terminator included
};

// A text destination given by pointer and size.
struct NmeaText
{
    char* buffer;
    size_t size;
};

// What a scan delimited: the number of conversions counted, and whether it was refused
// (a text token longer than its destination, or a conversion its destination cannot take).
struct NmeaScanResult
{
    int count;
    bool refused;
};

// Text helpers of the NMEA 0183 codec; stateless apart from the pass-through field registry.
// Scanning and printing work in the caller's buffers and allocate nothing.
class NmeaUtility
{
public:
    // strtol / strtod of the first length characters (a copy on the stack); 0 for a length
    // of 256 or more or below 1.
    static int nmea_atoi(const char* text, int length, int base);
    // A number field of a received sentence: the whole of the first length characters, blanks
    // around it aside, must be a decimal number (sign, digits, point, exponent; "nan", "inf"
    // and hexadecimal are not; a field of blanks is empty).
    // Stores it and returns true (a number too large for a double is stored as an infinity,
    // for the range check to refuse); otherwise stores NaN, writes the rate-limited "not a
    // number" line (not for an empty field) and returns false.
    static bool ReadNumber(const char* text, int length, double* value);

    // A character field of a received sentence: exactly what stands between its separators.
    // One character is stored; an empty field leaves value and is taken; a longer one writes
    // the rate-limited "not a single character" line and returns false (the sentence is
    // refused).
    static bool ReadCharacter(const char* text, int length, char* value);

    // Splits the first length characters of input by format (literals, '?' matching any
    // character, conversions %f %e %g %d %i %u %x %o %c %s with an optional width), storing
    // each non-empty token in the next target. A token without a width is its whole field:
    // it ends at the format's next literal, a ',' or a '*'. Tokens with a width share one
    // field (a date "%2d%2d%2d"): they fill it exactly, or the field is empty and each of
    // them is an empty token; they never take a separator. A '*' of the format met by a ','
    // passes over the input's further fields up to its '*' (fields a later edition appends).
    // Targets: double* (read by ReadNumber: NaN when the token is not a number), int*,
    // unsigned* (%d %i with an optional sign, %u %x %o without; blanks around a token
    // without a width are passed over), char* (%c: a field of one character; an int* takes a
    // character too), a char array or an NmeaText (text).
    // Returns the number of conversions delimited, empty tokens included; -1 when the scan
    // is refused: a text token does not fit its destination, a target does not suit its
    // conversion (nothing is written past a destination), a character field holds more than
    // one character, or an integer field holds anything but its digits (and sign), does not
    // fit its destination or does not fill its width: such a field writes the rate-limited
    // "not a single character" or "not an integer" line.
    template <typename... Targets>
    static int nmea_scanf(const char* input, int length, const char* format, Targets&&... targets)
    {
        const std::array<NmeaScanTarget, sizeof...(Targets)> list = {ScanTarget(std::forward<Targets>(targets))...};
        const NmeaScanResult result = Scan(input, length, format, list.data(), list.size());
        return result.refused ? -1 : result.count;
    }
    static NmeaScanResult Scan(const char* input, int length, const char* format, const NmeaScanTarget* targets,
                               size_t targetCount);

    // Formats a sentence body into buffer and appends "*hh\r\n" when there is room (the body
    // shorter than size - 8). A field that is a negative zero ("-0.00", a small negative value
    // rounded) is written without its sign. Returns the characters written. Returns 0 (and leaves an empty
    // text) when the body does not fit at all: the caller has nothing to send, never a cut
    // sentence.
    static int nmea_printf(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The checksum test of a received sentence: an address character, the body, '*', exactly
    // two hexadecimal digits (either case) matching the XOR of the body, then at most CR and
    // LF up to length. Nothing at or past length is read.
    static bool CheckCrC(const char* sentence, int length);
    // Finds the checksum as CheckCrC does and stores its value: 1, or 0 (checksum untouched).
    static int FindMessageCrc(const char* sentence, int length, int* checksum);
    // XOR of at most length characters from the first, stopping before a '*'.
    static int CalcCrc(const char* text, int length);
    // 1 when the address field is upper-case letters: characters 1-4 for a proprietary ('P')
    // address, else 1-5. The sentence is terminated.
    static int CheckHeader(char* sentence);
    // Cuts the text at its first CR, LF or '*'; returns the resulting length.
    static int CheckString(char* text);

    // ddmm.mmmm and a hemisphere letter ('S', 'W' negate) to signed decimal degrees.
    static double ConvertNMEAPosToDecimal(double ddmm, char hemisphere);
    // Decimal degrees to the ddmm.mmmm of their absolute value.
    static double ConvertDecimalToNMEAPos(double degrees);

    // The sentence code registered for a pass-through field: writes its three letters and a
    // terminator into code (at least 4 bytes) and returns 1; returns 0 and leaves code untouched
    // when no code has that field. Read from every thread that names fields.
    static int eFieldIdtoNMEA(eFieldId field, char* code);
    // Registers the code of a terminated sentence (characters 3-5, 2-4 for a proprietary one;
    // an XDR's code ends in the type of its first transducer) and returns its field, the next
    // free one of eFieldNmeaFirst + 1 .. eFieldNmeaLast when new. When the range is full, or the
    // sentence too short to hold a code, logs a rate-limited error and returns eFieldNotConfigured.
    static eFieldId NMEA2eFieldID(const char* sentence);

    static constexpr int cRegistryFullErrorId = 44;
    static constexpr int cNoCodeErrorId = 45;
    static constexpr int cNotANumberLogId = 0xA117;
    static constexpr int cNotAnIntegerLogId = 0xA11B;
    static constexpr int cNotACharacterLogId = 0xA11C;

    // The scan target of one destination (see nmea_scanf); other types do not compile.
    template <typename T>
    static NmeaScanTarget ScanTarget(T&& target)
    {
        using Type = std::remove_cv_t<std::remove_reference_t<T>>;
        if constexpr (std::is_array_v<Type>)
        {
            static_assert(std::is_same_v<std::remove_extent_t<Type>, char>, "a text target is a char array");
            return {NmeaScanTarget::eText, target, std::extent_v<Type>};
        }
        else if constexpr (std::is_same_v<Type, NmeaText>)
            return {NmeaScanTarget::eText, target.buffer, target.size};
        else if constexpr (std::is_same_v<Type, double*>)
            return {NmeaScanTarget::eDouble, target, sizeof(double)};
        else if constexpr (std::is_same_v<Type, int*>)
            return {NmeaScanTarget::eInt, target, sizeof(int)};
        else if constexpr (std::is_same_v<Type, unsigned*>)
            return {NmeaScanTarget::eUnsigned, target, sizeof(unsigned)};
        else
        {
            static_assert(std::is_same_v<Type, char*>, "targets: double*, int*, unsigned*, char*, char[N], NmeaText");
            return {NmeaScanTarget::eChar, target, 1};
        }
    }

private:
    // Pass-through field registry: sentence code (three characters packed as
    // c0 << 16 | c1 << 8 | c2) to its field, and the last field handed out.
    static std::map<int32_t, eFieldId> m_NMEAeFieldIDMap;
    static int32_t m_nextId;
    static std::shared_mutex m_registryMutex;
};
