#include "navigation/PositionData.h"

#include <GeographicLib/DMS.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
// Whole degrees of a coordinate: far beyond any position, only to keep the
// conversion to int defined.
constexpr double cMaxDegrees = 1.0e9;
// A hundredth of a degree, less a margin for the binary fractions of the coordinates:
// 50.010 - 50.000 is 0.00999999999999801 in doubles and counts as a change.
constexpr double cEqualityTolerance = 0.01 - 1e-9;
} // namespace

PositionData::PositionData()
    : m_latitude(std::numeric_limits<double>::quiet_NaN()), m_longitude(std::numeric_limits<double>::quiet_NaN())
{
}

PositionData::PositionData(double latitude, double longitude) : m_latitude(latitude), m_longitude(longitude) {}

PositionData::PositionData(const std::string& latitude, const std::string& longitude)
    : m_latitude(FromString(latitude)), m_longitude(FromString(longitude))
{
}

void PositionData::SetDecimalPosition(double latitude, double longitude)
{
    m_latitude = latitude;
    m_longitude = longitude;
}

void PositionData::SetStringPosition(const std::string& latitude, const std::string& longitude)
{
    const double lat = FromString(latitude);
    const double lon = FromString(longitude);
    m_latitude = lat;
    m_longitude = lon;
}

void PositionData::GetDecimalPosition(double& latitude, double& longitude) const
{
    latitude = m_latitude;
    longitude = m_longitude;
}

void PositionData::GetStringPosition(std::string& latitude, std::string& longitude) const
{
    latitude = ToString(m_latitude, true);
    longitude = ToString(m_longitude, false);
}

double PositionData::FromString(const std::string& text)
{
    GeographicLib::DMS::flag hemisphere = GeographicLib::DMS::NONE;
    return GeographicLib::DMS::Decode(text, hemisphere);
}

bool PositionData::operator==(const PositionData& other) const
{
    // Comparisons with NaN are false, so no position equals anything.
    return std::fabs(m_latitude - other.m_latitude) < cEqualityTolerance &&
           std::fabs(m_longitude - other.m_longitude) < cEqualityTolerance;
}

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
