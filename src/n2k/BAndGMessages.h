#pragma once

#include "model/BAndGLoadcellStation.h"
#include "n2k/N2KMsg.h"

#include <cstdint>
#include <string>
#include <vector>

// Encoders and parsers of the B&G proprietary NMEA 2000 PGNs. Every PGN starts with the
// 16-bit proprietary word (manufacturer code in the low 11 bits, reserved bits set,
// industry group 4 in the top 3 bits); every message built here has priority 3.
class BAndGMessages
{
public:
    // Most channel-value pairs a PGN 130824 holds: 2 + 6 x 36 = 218 of the 223 bytes.
    static constexpr size_t cMaxPairs130824 = 36;

    // One channel value: x1000 for channels 239-248, x10000 for 156, x100 otherwise.
    static void SetN2kPGN65330(N2KMsg& msg, uint16_t channel, double value);
    // Channel values, one pair per index below both list lengths. False, with an error
    // line and only the header in the message, for more than 36 pairs.
    static bool SetN2kPGN130824(N2KMsg& msg, const std::vector<uint16_t>& channels,
                                const std::vector<double>& values);
    // Channel name: format 0..4 as given, anything else 254; names cut at 8 and 16
    // characters and padded with zero bytes.
    static void SetN2kPGN130833(N2KMsg& msg, uint16_t channel, uint8_t format, const std::string& shortName,
                                const std::string& longName);
    static void SetN2kPGN130850(N2KMsg& msg, uint8_t target, uint8_t parameter1, uint8_t parameter2,
                                uint8_t command, uint8_t parameter3, uint8_t parameter4, uint16_t parameter5,
                                uint8_t parameter6);
    static void SetN2kPGN130851(N2KMsg& msg, uint8_t parameter1, uint8_t parameter2, uint8_t parameter3,
                                uint8_t parameter4, uint8_t parameter5, uint16_t parameter6, uint8_t parameter7);
    static void SetN2kPGN130845(N2KMsg& msg, uint8_t first, uint16_t key, uint8_t second, uint32_t value);

    // Each parser returns false, leaving its outputs untouched, when the PGN or the
    // proprietary word does not match.
    static bool ParseN2kPGN130850(const N2KMsg& msg, uint8_t& command, uint8_t& parameter3, uint8_t& parameter4,
                                  uint16_t& parameter5, uint8_t& parameter6);
    static bool ParseN2kPGN130851(const N2KMsg& msg, uint8_t& status, uint8_t& parameter3, uint8_t& parameter4,
                                  uint16_t& parameter5, uint8_t& parameter6);
    // Display lighting level 0..3; also false when the setting is not the lighting key.
    static bool ParseN2kPGN130845(const N2KMsg& msg, uint8_t& level);
    static bool ParseN2kPGN61184(const N2KMsg& msg, uint8_t& level);
    static bool ParseN2kPGN65293(const N2KMsg& msg, BandG::BAndGLoadcellStation& station, double& value);

    // The B&G format code of a Fastnet display format; -2 when there is none.
    static int GetFormatFromFastnet(uint8_t fastnetFormat);
};
