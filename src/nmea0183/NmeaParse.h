#pragma once

#include "nmea0183/SentenceHeader.h"

#include <string>

// Sentence-table lookups of the NMEA 0183 codec.
class NmeaParse
{
public:
    // "header,description,header,description,..." for every known sentence kind (end marker
    // and NON excluded) that has a description and whose proprietary flag equals the argument,
    // in table order; "" when none qualifies.
    static std::string GetSentenceTypes(bool proprietary);
};
