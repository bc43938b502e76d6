#pragma once

#include <cmath>

// Directions of the wind calculations brought into one turn, whatever their size; NaN
// stays NaN.
namespace AngleRange
{
// Into (-180, 180]: -180 gives 180.
inline double Signed180(double degrees)
{
    double r = std::fmod(degrees, 360.0);
    if (r > 180.0)
        r -= 360.0;
    else if (r <= -180.0)
        r += 360.0;
    return r;
}

// Into [0, 360): 360 (and a tiny negative value that rounds to it) gives 0.
inline double Unsigned360(double degrees)
{
    double r = std::fmod(degrees, 360.0);
    if (r < 0.0)
        r += 360.0;
    if (r >= 360.0)
        r = 0.0;
    return r;
}
} // namespace AngleRange
