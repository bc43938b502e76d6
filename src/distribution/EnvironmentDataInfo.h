#pragma once

#include <cmath>

// Temperatures, pressure and supply voltage handed to the output sinks; NaN when not
// available.
struct EnvironmentDataInfo
{
    double seaTemperatureC = NAN;
    double seaTemperatureF = NAN;
    double airTemperatureC = NAN;
    double airTemperatureF = NAN;
    double barometer = NAN;      // millibar (0x1720)
    double pressureChange = NAN; // millibar over one hour (0x1721)
    double supplyVoltage = NAN;  // volts (0x1836)
};
