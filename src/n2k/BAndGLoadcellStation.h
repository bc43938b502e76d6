#pragma once

#include <cstdint>

namespace BandG
{
// B&G loadcell station numbers as NMEA 2000 loadcell readings carry them (0 to 74; 50 to 59 are
// unused). Enumerators: "eStation" and the station text in CamelCase (rule of FieldIds.h).
enum BAndGLoadcellStation : int32_t
{
    eStationForestay = 0,
    eStationBackstay = 1,
    eStationBoomVang = 2,
    eStationInnerForestay = 3,
    eStationInnerForestayHalyard = 4,
    eStationJibHalyard = 5,
    eStationOuthaul = 6,
    eStationCodeZero = 7,
    eStationBobstay = 8,
    eStationJ1 = 9,
    eStationJ2 = 10,
    eStationJ3 = 11,
    eStationMastBase = 12,
    eStationMainsheet = 13,
    eStationD0Port = 14,
    eStationD0Starboard = 15,
    eStationRunnerPort = 16,
    eStationRunnerStarboard = 17,
    eStationFoilPort = 18,
    eStationFoilStarboard = 19,
    eStationSailtackPort = 20,
    eStationSailtackStarboard = 21,
    eStationDeflectPort = 22,
    eStationDeflectStarboard = 23,
    eStationRudderPort = 24,
    eStationRudderStarboard = 25,
    eStationD1Port = 26,
    eStationD1Starboard = 27,
    eStationV0Port = 28,
    eStationV0Starboard = 29,
    eStationV1Port = 30,
    eStationV1Starboard = 31,
    eStationReacher = 32,
    eStationBlade = 33,
    eStationStaysail = 34,
    eStationTack = 35,
    eStationJ4 = 36,
    eStationSolent = 37,
    eStationTackPort = 38,
    eStationTackStarboard = 39,
    eStationDeflectUpper = 40,
    eStationDeflectLower = 41,
    eStationWinchPort = 42,
    eStationWinchStarboard = 43,
    eStationSpinHalyardPort = 44,
    eStationSpinHalyardStbd = 45,
    eStationMainHalyard = 46,
    eStationLoad1 = 47,
    eStationLoad2 = 48,
    eStationMastBase2 = 49,
    eStationMainsailHead = 60,
    eStationMainsailClew = 61,
    eStationMainsailTack = 62,
    eStationJ1Head = 63,
    eStationJ1Clew = 64,
    eStationJ1Tack = 65,
    eStationJ2Head = 66,
    eStationJ2Clew = 67,
    eStationJ2Tack = 68,
    eStationJ3Head = 69,
    eStationJ3Clew = 70,
    eStationJ3Tack = 71,
    eStationCodeZeroHead = 72,
    eStationCodeZeroClew = 73,
    eStationCodeZeroTack = 74,
};

constexpr int32_t cBAndGLoadcellStationCount = 75;
} // namespace BandG

// The display text of a station; "" for the unused numbers 50 to 59 and "Undefined" for any
// number outside 0 to 74.
const char* BAndGEnumTypeToStr(BandG::BAndGLoadcellStation station);
