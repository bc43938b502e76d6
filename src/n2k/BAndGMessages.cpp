/*
 * Turns values into the payloads of proprietary messages and reads such payloads back. Each
 * builder begins with Start and then appends its fields in wire order, so reordering the Add calls
 * changes the format. Each parser checks the PGN and the proprietary word first, then reads from a
 * fixed offset with an index that moves on with the reads. Nothing is kept between calls; results
 * go into the caller's arguments.
 */
#include "n2k/BAndGMessages.h"

#include "core/EventLogger.h"
#include "n2k/N2kMessages.h"

#include <algorithm>
#include <cmath>

namespace
{
// 0x997D & 0x7FF = 0x17D = 381; the remaining 0x9800 is industry group 4 (4 << 13 = 0x8000) plus
// the two reserved bits (0x1800).
constexpr uint16_t cWordBAndG = 0x997D;     // manufacturer 381
constexpr uint16_t cWordNavico = 0x9F41;    // manufacturer 1857
constexpr uint16_t cManufacturerNavico = 1857;

void Start(N2KMsg& msg, uint32_t pgn, uint16_t word)
{
    msg.SetPGN(pgn);
    msg.Priority = 3;
    msg.Add2ByteUInt(word);
}

// Channel as its low byte, then its high byte with bit 6 set.
void AddChannel(N2KMsg& msg, uint16_t channel)
{
    // Channel 300 (0x012C) goes out as 0x2C, 0x41.
    msg.AddByte(static_cast<uint8_t>(channel & 0xFF));
    msg.AddByte(static_cast<uint8_t>((channel >> 8) | 0x40));
}

// The PGN matches and the proprietary word carries the manufacturer code 1857.
bool IsNavico(const N2KMsg& msg, uint32_t pgn)
{
    if (msg.PGN != pgn)
        return false;
    int index = 0;
    int start = index;
    uint16_t word = msg.Get2ByteUInt(index, 0);
    // An index that has not moved means that no word was read. Reserved and industry bits are
    // masked off and do not affect the match.
    return index != start && (word & 0x7FF) == cManufacturerNavico;
}

// PGNs 130850 and 130851 share their layout from offset 6 on, so one reader serves both. The four
// bytes between the word and that offset are skipped unchecked.
bool ParseCommandLayout(const N2KMsg& msg, uint32_t pgn, uint8_t& code, uint8_t& parameter3, uint8_t& parameter4,
                        uint16_t& parameter5, uint8_t& parameter6)
{
    if (!IsNavico(msg, pgn))
        return false;
    int index = 6;
    code = msg.GetByte(index);
    parameter3 = msg.GetByte(index);
    parameter4 = msg.GetByte(index);
    parameter5 = msg.Get2ByteUInt(index, 0xFFFF);
    parameter6 = msg.GetByte(index);
    return true;
}
} // namespace

void BAndGMessages::SetN2kPGN65330(N2KMsg& msg, uint16_t channel, double value)
{
    double scale = 100;
    if (channel >= 239 && channel <= 248)
        scale = 1000;
    else if (channel == 156)
        scale = 10000;
    Start(msg, 65330, cWordBAndG);
    AddChannel(msg, channel);
    double scaled = std::round(value * scale);
    int32_t raw = 0x7FFFFFFF;
    // The range is tested before the cast because converting an out-of-range double is undefined.
    // Channel 240 with 1.2346 gives 1235; NaN, infinity and overflow keep 0x7FFFFFFF, which no
    // accepted value can equal as the limit is excluded.
    if (std::isfinite(scaled) && scaled > -2147483648.0 && scaled < 2147483647.0)
        raw = static_cast<int32_t>(scaled);
    msg.Add4ByteInt(raw);
}

bool BAndGMessages::SetN2kPGN130824(N2KMsg& msg, const std::vector<uint16_t>& channels,
                                    const std::vector<double>& values)
{
    Start(msg, 130824, cWordBAndG);
    // Surplus entries of the longer list are ignored; two empty lists give a message with the
    // header alone, and true.
    size_t pairs = std::min(channels.size(), values.size());
    if (pairs > cMaxPairs130824)
    {
        EventLogger::Error("PGN 130824: %d channel values do not fit into one message, none sent",
                           static_cast<int>(pairs));
        return false;
    }
    for (size_t i = 0; i < pairs; ++i)
    {
        uint16_t channel = channels[i];
        AddChannel(msg, channel);
        bool fine = (channel >= 239 && channel <= 248) || channel == 117;
        // A step of 0.001 sends 12.345 as 12345; a step of 0.01 sends 12.34 as 1234.
        msg.Add4ByteDouble(values[i], fine ? 0.001 : 0.01, N2kDoubleNA);
    }
    return true;
}

void BAndGMessages::SetN2kPGN130833(N2KMsg& msg, uint16_t channel, uint8_t format, const std::string& shortName,
                                    const std::string& longName)
{
    Start(msg, 130833, cWordBAndG);
    // The channel is a plain 16-bit number here, without the marker bit that AddChannel sets.
    msg.Add2ByteUInt(channel);
    msg.AddByte(0xFF);
    // The -2 of GetFormatFromFastnet, narrowed to uint8_t, is 254 as well.
    msg.AddByte(format <= 4 ? format : 254);
    msg.AddStr(shortName.c_str(), 8, 0x00);
    msg.AddStr(longName.c_str(), 16, 0x00);
}

void BAndGMessages::SetN2kPGN130850(N2KMsg& msg, uint8_t target, uint8_t parameter1, uint8_t parameter2,
                                    uint8_t command, uint8_t parameter3, uint8_t parameter4, uint16_t parameter5,
                                    uint8_t parameter6)
{
    Start(msg, 130850, cWordNavico);
    msg.AddByte(target);
    msg.AddByte(0xFF);
    msg.AddByte(parameter1);
    msg.AddByte(parameter2);
    // This byte lands at offset 6, where ParseN2kPGN130850 starts reading.
    msg.AddByte(command);
    msg.AddByte(parameter3);
    msg.AddByte(parameter4);
    msg.Add2ByteUInt(parameter5);
    msg.AddByte(parameter6);
}

// The numbering differs from the parser's: parameter3 here comes back as status, parameter4 as
// parameter3, and so on up to parameter7 as parameter6.
void BAndGMessages::SetN2kPGN130851(N2KMsg& msg, uint8_t parameter1, uint8_t parameter2, uint8_t parameter3,
                                    uint8_t parameter4, uint8_t parameter5, uint16_t parameter6, uint8_t parameter7)
{
    Start(msg, 130851, cWordNavico);
    msg.AddByte(parameter1);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(parameter2);
    msg.AddByte(parameter3);
    msg.AddByte(parameter4);
    msg.AddByte(parameter5);
    msg.Add2ByteUInt(parameter6);
    msg.AddByte(parameter7);
}

void BAndGMessages::SetN2kPGN130845(N2KMsg& msg, uint8_t first, uint16_t key, uint8_t second, uint32_t value)
{
    Start(msg, 130845, cWordNavico);
    msg.AddByte(1);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(first);
    msg.Add2ByteUInt(key);
    msg.AddByte(second);
    msg.Add4ByteUInt(value);
}

bool BAndGMessages::ParseN2kPGN130850(const N2KMsg& msg, uint8_t& command, uint8_t& parameter3,
                                      uint8_t& parameter4, uint16_t& parameter5, uint8_t& parameter6)
{
    return ParseCommandLayout(msg, 130850, command, parameter3, parameter4, parameter5, parameter6);
}

bool BAndGMessages::ParseN2kPGN130851(const N2KMsg& msg, uint8_t& status, uint8_t& parameter3,
                                      uint8_t& parameter4, uint16_t& parameter5, uint8_t& parameter6)
{
    return ParseCommandLayout(msg, 130851, status, parameter3, parameter4, parameter5, parameter6);
}

bool BAndGMessages::ParseN2kPGN130845(const N2KMsg& msg, uint8_t& level)
{
    if (!IsNavico(msg, 130845))
        return false;
    int index = 7;
    uint16_t key = msg.Get2ByteUInt(index, 0xFFFF);
    uint8_t second = msg.GetByte(index);
    if (key != 18 || second != 1)
        return false;
    // Only the lowest byte of the value counts. Bytes 11 to 43 give quotients 1 to 3 and level 1,
    // 44 to 76 level 2, 77 to 109 level 3; anything lower or higher gives 0. For example 66 / 11 =
    // 6 and (6 + 2) / 3 = 2.
    int quotient = msg.GetByte(index) / 11;
    if (quotient == 0 || quotient > 9)
        level = 0;
    else
        level = static_cast<uint8_t>((quotient + 2) / 3);
    return true;
}

bool BAndGMessages::ParseN2kPGN61184(const N2KMsg& msg, uint8_t& level)
{
    if (!IsNavico(msg, 61184))
        return false;
    int index = 2;
    // The || reads the two bytes in order, so the switch below sees the byte at offset 4.
    if (msg.GetByte(index) != 16 || msg.GetByte(index) != 128)
        return false;
    switch (msg.GetByte(index))
    {
    case 1:
        level = 1;
        break;
    case 2:
        level = 2;
        break;
    case 4:
        level = 3;
        break;
    default:
        level = 0;
        break;
    }
    return true;
}

bool BAndGMessages::ParseN2kPGN65293(const N2KMsg& msg, BandG::BAndGLoadcellStation& station, double& value)
{
    if (msg.PGN != 65293)
        return false;
    int index = 0;
    if (msg.GetByte(index) != 0x81 || msg.GetByte(index) != 0x9A)
        return false;
    // The number is not range-checked, so a station can lie outside the enumerators.
    station = static_cast<BandG::BAndGLoadcellStation>(msg.GetByte(index));
    // Skips offset 3 to reach the value at 4.
    msg.GetByte(index);
    // A reading cut off reads as not available (far above any load), never as 0.
    value = msg.Get4ByteUInt(index, N2kUInt32NA) / 1000.0;
    return true;
}

// Matches the whole format byte, not a part of it.
int BAndGMessages::GetFormatFromFastnet(uint8_t fastnetFormat)
{
    switch (fastnetFormat)
    {
    case 19:
    case 0x31:
    case 5:
    case 8:
        return 0;
    case 0x61:
        return 1;
    case 0x91:
        return 2;
    default:
        return -2;
    }
}
