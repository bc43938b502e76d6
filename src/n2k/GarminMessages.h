#pragma once

#include "n2k/GarminData.h"
#include "n2k/N2KMsg.h"

#include <cstdint>

// Encoder of the Garmin proprietary PGN 126720 that carries one user-data item.
class GarminMessages
{
public:
    // Builds the item's message for its slot (priority 7). The name block goes with it
    // when full or the item's name changed, and the name is not empty.
    static void SetN2kPGN126720(N2KMsg& msg, int slot, GarminData item, bool full);
    // Appends the value block: the value in the item's format, or the fixed "no value"
    // block when the value is not finite or the format is 0.
    static void FormatGarminData(N2KMsg& msg, GarminData item);
    // The base-128 variable-length integer of value (7 bits a byte, lowest group first,
    // bit 7 set on all but the last byte), packed into a word with its first byte in
    // the most significant used position.
    static uint64_t PackVarInt(uint32_t value);
};
