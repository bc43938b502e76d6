#pragma once

#include <cstdint>

// Identifier of every value on the bus, in the data store and on the interfaces.
//   0x0000-0x2FFF fixed fields, grouped by high byte
//   0x3000-0x3100 dynamic fields named at run time
//   0x4000-0x4400 NMEA 0183 pass-through sentences
//   0x7000-0x7FFF user data channels
enum eFieldId : int32_t
{
    eFieldNotConfigured = 0x0000,
};
