/*
 * Holds a direction as degrees, as a sine and cosine, or as both, with NaN marking a form that is
 * not set. GetAngle and GetCartesian derive a missing form from the other on request and store it,
 * so both can change the object. Code that turns the direction must therefore drop the stored
 * components, as SetDegrees and RoundMember do. Wrapping moves a value by one turn at most, so
 * larger inputs stay outside the range.
 */
#include "core/Angle.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
}

double Angle::OneTurn(double v)
{
    if (v < 0.0)
    {
        // A tiny negative value plus one turn rounds to exactly 360: that is 0.
        const double turned = v + 360.0;
        return turned >= 360.0 ? 0.0 : turned;
    }
    // Only one turn comes off: 370 gives 10, but 750 gives 390. NaN fails each comparison and is
    // returned as it came.
    if (v > 360.0)
        return v - 360.0;
    if (v == 360.0)
        return 0.0;
    return v;
}

Angle::Angle() : m_degrees(cNaN), m_sine(cNaN), m_cosine(cNaN) {}

Angle::Angle(double degrees) : m_degrees(OneTurn(degrees)), m_sine(cNaN), m_cosine(cNaN) {}

Angle::Angle(double degrees, bool /*signedRange*/) : Angle(degrees)
{
    // The delegated constructor has already wrapped the value, so 270 becomes -90 here, while
    // exactly 180 stays positive.
    if (m_degrees > 180.0)
        m_degrees -= 360.0;
}

Angle::Angle(double sine, double cosine) : m_degrees(cNaN), m_sine(sine), m_cosine(cosine) {}

void Angle::NormaliseDegrees(bool signedRange)
{
    double degrees = OneTurn(m_degrees);
    // -1e-15 + 360 rounds to exactly 360.
    if (degrees >= 360.0)
        degrees = 0.0;
    if (signedRange && degrees > 180.0)
        degrees -= 360.0;
    m_degrees = degrees;
}

void Angle::SetDegrees(double degrees)
{
    m_degrees = degrees;
    m_sine = cNaN;
    m_cosine = cNaN;
}

// Prefers the degrees held and falls back to the components; with neither set it returns false and
// leaves the argument untouched.
bool Angle::GetAngle(double& degrees)
{
    if (std::isfinite(m_degrees))
    {
        degrees = m_degrees;
        return true;
    }
    if (std::isfinite(m_sine) && std::isfinite(m_cosine))
    {
        // atan2 gives a signed angle: sine -1 with cosine 0 yields -90, not 270.
        m_degrees = std::atan2(m_sine, m_cosine) * cDegreesPerRadian;
        degrees = m_degrees;
        return true;
    }
    return false;
}

bool Angle::GetCartesian(double& sine, double& cosine)
{
    if (std::isfinite(m_sine) && std::isfinite(m_cosine))
    {
        sine = m_sine;
        cosine = m_cosine;
        return true;
    }
    if (std::isfinite(m_degrees))
    {
        ConvertPolarToCartesian();
        sine = m_sine;
        cosine = m_cosine;
        return true;
    }
    return false;
}

void Angle::ConvertCartesianToPolar()
{
    m_degrees = std::atan2(m_sine, m_cosine) * cDegreesPerRadian;
}

void Angle::ConvertPolarToCartesian()
{
    m_sine = std::sin(m_degrees * cRadiansPerDegree);
    m_cosine = std::cos(m_degrees * cRadiansPerDegree);
}

int Angle::GetMultiplier(eDecimalPlaces places)
{
    switch (places)
    {
    case eDecimalPlaces1:
        return 10;
    case eDecimalPlaces2:
        return 100;
    default:
        return 1;
    }
}

// Writes the rounded value back through the reference as well as returning it; NaN and infinities
// pass unchanged.
double Angle::Round(double& value, eDecimalPlaces places)
{
    if (!std::isfinite(value))
        return value;
    const double m = GetMultiplier(places);
    value = std::round(value * m) / m;
    return value;
}

// Rounds first and wraps afterwards, because rounding can itself reach a limit. With one decimal
// place 190.26 becomes 190.3 and then -169.7. On false, result is not written.
bool Angle::Rounded180(double value, eDecimalPlaces places, double& result)
{
    if (!std::isfinite(value))
        return false;
    const double m = GetMultiplier(places);
    double r = std::round(value * m) / m;
    if (r < 0.0)
        r += 360.0;
    else if (r > 360.0)
        r -= 360.0;
    else if (r == 360.0)
    {
        result = 0.0;
        return true;
    }
    if (r > 180.0)
        r -= 360.0;
    // An input of -540 arrives here as -180 after its one turn; it is reported as 180 so that the
    // half turn has a single form.
    result = (r == -180.0) ? 180.0 : r;
    return true;
}

bool Angle::Rounded360(double value, eDecimalPlaces places, double& result)
{
    if (!std::isfinite(value))
        return false;
    const double m = GetMultiplier(places);
    double r = std::round(value * m) / m;
    if (r < 0.0)
        r += 360.0;
    else if (r > 360.0)
        r -= 360.0;
    // Rounding can reach a full turn: 359.96 with one decimal place becomes 360.0, which is given
    // as 0.
    result = (r == 360.0) ? 0.0 : r;
    return true;
}

void Angle::RoundAngle_180(double& value, eDecimalPlaces places) const
{
    double r;
    if (Rounded180(value, places, r))
        value = r;
}

void Angle::RoundAngle_360(double& value, eDecimalPlaces places) const
{
    double r;
    if (Rounded360(value, places, r))
        value = r;
}

// Rounds the held degrees in place with the given function and returns a separate angle carrying
// only the rounded degrees. Degrees that are not finite give an unset angle.
Angle Angle::RoundMember(bool (*rounding)(double, eDecimalPlaces, double&), eDecimalPlaces places)
{
    double r;
    if (!rounding(m_degrees, places, r))
    {
        m_degrees = cNaN;
        return Angle();
    }
    m_degrees = r;
    m_sine = cNaN; // the cached components belong to the unrounded value
    m_cosine = cNaN;
    Angle out;
    out.m_degrees = r;
    return out;
}

Angle Angle::RoundAngle_180(eDecimalPlaces places)
{
    return RoundMember(&Rounded180, places);
}

Angle Angle::RoundAngle_360(eDecimalPlaces places)
{
    return RoundMember(&Rounded360, places);
}

Angle Angle::operator+(double degrees) const
{
    // The constructor wraps the sum, so 350 plus 20 gives 10; unset degrees make the result's
    // degrees unset too.
    return Angle(m_degrees + degrees);
}

Angle Angle::operator+(const Angle& other) const
{
    return Angle(m_degrees + other.m_degrees);
}

Angle Angle::operator-(double degrees) const
{
    return Angle(m_degrees - degrees);
}

Angle Angle::operator-(const Angle& other) const
{
    return Angle(m_degrees - other.m_degrees);
}

std::string Angle::to_string() const
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%.4f", m_degrees);
    return buffer;
}
