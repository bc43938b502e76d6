/*
 * Builds the payload of PGN 126720 for one Garmin item. SetN2kPGN126720 writes the header with the
 * slot, has FormatGarminData append the value, then adds the name block when one is due. The
 * format code picks one of three encodings: magnitude, signed integer or float. The order of the
 * Add calls is the byte order on the bus.
 */
#include "n2k/GarminMessages.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace
{
// The value to the nearest integer, halves away from zero, within a signed 32 bits.
int32_t Nearest(double value)
{
    double rounded = std::round(value);
    if (rounded >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

int VarIntLength(uint32_t value)
{
    // Seven bits fit in one byte: 127 takes one, 128 two, and a full 32-bit value five.
    int length = 1;
    while (value >= 0x80)
    {
        value >>= 7;
        ++length;
    }
    return length;
}

// Size byte, kind and length, then the bytes of the variable-length integer.
void AddVarIntValue(N2KMsg& msg, uint8_t kind, uint32_t value)
{
    int length = VarIntLength(value);
    uint64_t packed = GarminMessages::PackVarInt(value);
    // The size counts the value's bytes plus ten: 300 takes two bytes, so 0x0C. The 0x0E of the
    // float form is the same sum for four bytes.
    msg.AddByte(static_cast<uint8_t>(0x08 + length + 2));
    msg.AddByte(kind);
    msg.AddByte(static_cast<uint8_t>(length));
    for (int i = length - 1; i >= 0; --i)
        msg.AddByte(static_cast<uint8_t>(packed >> (8 * i)));
}

bool TakesMagnitude(uint8_t format)
{
    return format == 1 || format == 5 || format == 21;
}

bool TakesSigned(uint8_t format)
{
    return format == 2 || format == 6;
}
} // namespace

uint64_t GarminMessages::PackVarInt(uint32_t value)
{
    uint64_t packed = 0;
    do
    {
        uint8_t group = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        // The top bit says that another group follows: 300 gives 0xAC, then 0x02.
        if (value != 0)
            group |= 0x80;
        packed = (packed << 8) | group;
    } while (value != 0);
    return packed;
}

void GarminMessages::FormatGarminData(N2KMsg& msg, GarminData item)
{
    if (!std::isfinite(item.m_value) || item.m_format == 0)
    {
        for (uint8_t byte : {0x0A, 0x00, 0x00, 0x11, 0x00, 0x19, 0x00})
            msg.AddByte(byte);
        return;
    }
    if (TakesMagnitude(item.m_format))
    {
        int32_t n = Nearest(item.m_value);
        // Negated as unsigned, since the smallest int32_t has no positive counterpart.
        uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        AddVarIntValue(msg, 5, magnitude);
    }
    else if (TakesSigned(item.m_format))
    {
        int32_t n = Nearest(item.m_value);
        // Puts the sign in the lowest bit, so small negatives stay short: -3 becomes 5, 3 becomes
        // 6.
        uint32_t zigzag = (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31);
        AddVarIntValue(msg, 6, zigzag);
    }
    else
    {
        msg.AddByte(0x0E);
        msg.AddByte(3);
        msg.AddByte(4);
        msg.AddIEEE754Float(static_cast<float>(item.m_value), std::numeric_limits<float>::quiet_NaN());
    }
    // 0x88 0x27 is 5000 as a variable-length integer.
    for (uint8_t byte : {0x12, 0x88, 0x27, 0x19})
        msg.AddByte(byte);
    msg.AddByte(item.m_format);
}

void GarminMessages::SetN2kPGN126720(N2KMsg& msg, int slot, GarminData item, bool full)
{
    // The item is a copy, so the caller's m_nameChanged stays set after this call.
    const bool withName = (full || item.m_nameChanged) && item.m_name[0] != '\0';
    msg.SetPGN(126720);
    msg.Priority = 7;
    msg.Add2ByteUInt(0x98E5); // manufacturer 229, industry group 4
    msg.Add2ByteUInt(6044);
    msg.AddByte(2);
    msg.AddByte(2);
    msg.AddByte(withName ? 5 : 4);
    msg.AddByte(1);
    msg.AddByte(static_cast<uint8_t>(slot & 0xFF));
    FormatGarminData(msg, item);
    if (withName)
    {
        msg.AddByte(0x27);
        msg.AddByte(10);
        msg.AddStr(item.m_name, 10, 0xFF);
    }
}
