#pragma once

#include "core/Angle.h"

#include <cmath>

// The wind values handed to the output sinks; NaN when not available.
struct WindDataInfo
{
    double trueWindSpeed = NAN;              // knots (0x1320)
    double apparentWindSpeed = NAN;          // knots (0x1300)
    double correctedApparentWindSpeed = NAN; // knots (0x1350)
    Angle trueWindAngle;                     // degrees (0x1322)
    Angle apparentWindAngle;                 // degrees (0x1302)
    Angle correctedApparentWindAngle;        // degrees (0x1352)
    Angle trueWindDirection;                 // degrees true (0x1325)
    double vmg = NAN;                        // knots (0x1315)
    double leeway = NAN;                     // degrees (0x1348)
    Angle targetWindAngle;                   // degrees (0x1374)
    double targetBoatSpeed = NAN;            // knots (0x1373)
    double polarPerformance = NAN;           // (0x1370)
    double polarSpeed = NAN;                 // knots (0x1371)
    double oppositeTackCourse = NAN;         // degrees (0x1376)
    Angle mastheadWindAngle;                 // degrees (0x0307), Expedition only
    double mastheadWindSpeed = NAN;          // knots (0x0302), Expedition only
};
