/*
 * Turns a raw thermistor reading into degrees Celsius by the beta equation, using its ratio to the
 * reference.
 */
#include "sensors/OZPMathFunctions.h"

#include <cmath>

namespace
{
constexpr int cMinimumThermistorRaw = 20;
constexpr double cDefaultThermistorB = 3977.0;
constexpr double cKelvinAt25C = 298.15;
constexpr double cKelvinAt0C = 273.15;
} // namespace

bool OZPMathFunctions::ThermistorTempValue(int raw, int reference, int b, double& celsius)
{
    // Too low a reading leaves celsius untouched.
    if (raw <= cMinimumThermistorRaw)
        return false;
    const double invB = 1.0 / (b > 0 ? static_cast<double>(b) : cDefaultThermistorB);
    // With raw at half of reference the logarithm is 0, giving 298.15 - 273.15 = 25.
    celsius = 1.0 / (std::log(static_cast<double>(reference) / static_cast<double>(raw) - 1.0) * invB +
                     1.0 / cKelvinAt25C) -
              cKelvinAt0C;
    return true;
}
