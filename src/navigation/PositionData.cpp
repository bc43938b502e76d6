#include "navigation/PositionData.h"

#include <cmath>
#include <cstdio>

namespace
{
// Whole degrees of a coordinate: far beyond any position, only to keep the
// conversion to int defined.
constexpr double cMaxDegrees = 1.0e9;
} // namespace

std::string PositionData::ToString(double degrees, bool latitude)
{
    // No position (NaN) or nonsense shows as nothing rather than as a made-up number.
    if (!std::isfinite(degrees) || std::fabs(degrees) > cMaxDegrees)
        return std::string();
    const double whole = std::trunc(degrees);
    const int wholeDegrees = static_cast<int>(std::fabs(whole));
    const double minutes = std::fabs(60.0 * (degrees - whole));
    char buffer[32];
    if (latitude)
        std::snprintf(buffer, sizeof(buffer), "%02d&deg%4.4f%c", wholeDegrees, minutes, degrees >= 0.0 ? 'N' : 'S');
    else
        std::snprintf(buffer, sizeof(buffer), "%03d&deg%4.4f%c", wholeDegrees, minutes, degrees >= 0.0 ? 'E' : 'W');
    return buffer;
}

std::string PositionData::ToStringNMEA(double value, bool latitude)
{
    if (!std::isfinite(value) || std::fabs(value) > cMaxDegrees * 100.0)
        return std::string();
    const double hundreds = std::trunc(value / 100.0);
    const int wholeDegrees = static_cast<int>(std::fabs(hundreds));
    const double minutes = std::fabs(value - 100.0 * hundreds);
    char buffer[32];
    if (latitude)
        std::snprintf(buffer, sizeof(buffer), "%02d&deg%4.2f", wholeDegrees, minutes);
    else
        std::snprintf(buffer, sizeof(buffer), "%03d&deg%4.2f", wholeDegrees, minutes);
    return buffer;
}
