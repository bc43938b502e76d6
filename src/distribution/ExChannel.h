#pragma once

#include <cstdint>

// Channel number of the Expedition link: the number sent before each value. Only the
// channels that carry loadcell stations are named so far.
enum ExChannel : int32_t
{
    eExForestayLoad = 22,
    eExRunnerStarboard = 61,
    eExRunnerPort = 62,
    eExVang = 67,
    eExMainsheet = 69,
    eExBackstay = 171,
    eExDeflectorPort = 281,
    eExForestayInnerLoad = 286,
    eExDeflectorStarboard = 291,
    eExBobstay = 292,
    eExOuthaul = 293,
    eExD0Port = 294,
    eExD0Starboard = 295,
    eExD1Port = 296,
    eExD1Starboard = 297,
    eExV0Port = 298,
    eExV0Starboard = 299,
    eExV1Port = 300,
    eExV1Starboard = 301,
    // Loadcell channels beyond the named table of the link.
    eExInnerForestayHalyard = 319,
    eExJibHalyard = 321,
    eExJ1 = 323,
    eExJ2 = 324,
    eExJ3 = 325,
    eExJ4 = 326,
    eExFoilPort = 327,
    eExFoilStarboard = 328,
    eExReacher = 329,
    eExBlade = 330,
    eExStaysail = 331,
    eExSolent = 332,
    eExTack = 333,
    eExTackPort = 334,
    eExTackStarboard = 335,
    eExDeflectUpper = 336,
    eExDeflectLower = 337,
    eExWinchPort = 338,
    eExWinchStarboard = 339,
    eExSpinHalyardPort = 340,
    eExSpinHalyardStbd = 341,
    eExMainHalyard = 342,
};
