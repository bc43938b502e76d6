#pragma once

#include <string>

// A geographic position in decimal degrees. So far only the coordinate texts of
// the status pages are here.
class PositionData
{
public:
    // One coordinate in decimal degrees as degrees and decimal minutes with its
    // hemisphere letter; latitude when true, longitude when false.
    static std::string ToString(double degrees, bool latitude);

    // One coordinate in the NMEA 0183 form (degrees times 100 plus minutes) as
    // degrees and minutes, without sign or hemisphere letter.
    static std::string ToStringNMEA(double value, bool latitude);
};
