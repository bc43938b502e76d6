#pragma once

#include <cstdint>

// Kinds of data an NMEA 2000 device can supply.
enum eSourceType : uint32_t
{
    eSourceAny = 0,
    eSourceDepth = 1,
    eSourceWind = 2,
    eSourceHeading = 3,
    eSourcePosition = 4,
    eSourceNavigation = 5,
    eSourceSpeed = 6,
    eSourceEnvironment = 7,
    eSourceAnalogue = 8,
    eSourceTripLogs = 9,
    eSourceMOB = 10,
    eSourceSensor = 11,
    eSourceTides = 12,
    eSourceSystemTime = 13,
    eSourceAddressClaim = 14,
    eSourceLoadCell = 15,
    eSourceRudder = 16,
    eSourceUser = 17,
    eSourceNone = 18, // no type
};

namespace N2KSources
{
struct SourceTypeName
{
    eSourceType type;
    const char* name;
};

// The name of every type, indexed by its value; the row {18, ""} ends the table.
extern const SourceTypeName SourceTypeStr[19];

// Every transmit group of the NMEA 2000 output, comma-separated.
extern const char* const cCanTxHeadings;
} // namespace N2KSources
