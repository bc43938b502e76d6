#pragma once

#include "core/FieldIds.h"

#include <cstdint>
#include <map>

// Text helpers of the NMEA 0183 codec; stateless apart from the pass-through field registry.
class NmeaUtility
{
public:
    // The sentence code registered for a pass-through field: writes its three letters and a
    // terminator into code (at least 4 bytes) and returns 1; returns 0 and leaves code untouched
    // when no code has that field.
    static int eFieldIdtoNMEA(eFieldId field, char* code);

    // Pass-through field registry: sentence code (three characters packed as
    // c0 << 16 | c1 << 8 | c2) to its field in the range eFieldNmeaFirst..eFieldNmeaLast.
    // It is read from every thread that names fields and has no lock: fill it only before
    // those threads run, or give it a lock first.
    static std::map<int32_t, eFieldId> m_NMEAeFieldIDMap;
};
