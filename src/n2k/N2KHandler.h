#pragma once

#include "n2k/N2KSources.h"

#include <cstdint>
#include <string>

// The NMEA 2000 receive dispatcher. So far only the once-a-second source check of the
// maintenance loop.
class N2KHandler
{
public:
    // Drops the devices of the configured NMEA 2000 sources that have fallen silent.
    // The source tracking comes with the handler: until then there is nothing to check.
    static void CheckCanSources();
    // The source type of a name (case-blind), eSourceNone when it names none.
    static eSourceType GetSourceTypeFromString(const std::string& name);
    // The unique number of this processor's NAME from its serial number: 1234 for 10
    // characters or fewer, else made of characters 5 to 10.
    static uint32_t UniqueNumberFromSerialNumber(const std::string& serialNumber);
};
