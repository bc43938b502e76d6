#pragma once

namespace OZPMathFunctions
{
// The temperature (degrees Celsius) of a thermistor from its raw count, the reference
// (supply) count and its B value in kelvin (0 or less: 3977). False, celsius untouched,
// for a raw count of 20 or less.
bool ThermistorTempValue(int raw, int reference, int b, double& celsius);
} // namespace OZPMathFunctions
