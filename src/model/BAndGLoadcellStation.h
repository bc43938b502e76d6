#pragma once

#include <cstdint>
#include <map>

namespace BandG
{
// Station number of a B&G loadcell (NMEA 2000 PGN 65293), 0 to 74; 50 to 59 are unnamed.
enum BAndGLoadcellStation : int32_t
{
    eStationForestay = 0, // "Forestay"
    eStationBackstay = 1, // "Backstay"
    eStationBoomVang = 2, // "Boom Vang"
    eStationInnerForestay = 3, // "Inner Forestay"
    eStationInnerForestayHalyard = 4, // "Inner Forestay Halyard"
    eStationJibHalyard = 5, // "Jib Halyard"
    eStationOuthaul = 6, // "Outhaul"
    eStationCodeZero = 7, // "Code Zero"
    eStationBobstay = 8, // "Bobstay"
    eStationJ1 = 9, // "J1"
    eStationJ2 = 10, // "J2"
    eStationJ3 = 11, // "J3"
    eStationMastBase = 12, // "Mast Base"
    eStationMainsheet = 13, // "Mainsheet"
    eStationD0Port = 14, // "D0 Port"
    eStationD0Starboard = 15, // "D0 Starboard"
    eStationRunnerPort = 16, // "Runner Port"
    eStationRunnerStarboard = 17, // "Runner Starboard"
    eStationFoilPort = 18, // "Foil Port"
    eStationFoilStarboard = 19, // "Foil Starboard"
    eStationSailtackPort = 20, // "Sailtack Port"
    eStationSailtackStarboard = 21, // "Sailtack Starboard"
    eStationDeflectPort = 22, // "Deflect Port"
    eStationDeflectStarboard = 23, // "Deflect Starboard"
    eStationRudderPort = 24, // "Rudder Port"
    eStationRudderStarboard = 25, // "Rudder Starboard"
    eStationD1Port = 26, // "D1 Port"
    eStationD1Starboard = 27, // "D1 Starboard"
    eStationV0Port = 28, // "V0 Port"
    eStationV0Starboard = 29, // "V0 Starboard"
    eStationV1Port = 30, // "V1 Port"
    eStationV1Starboard = 31, // "V1 Starboard"
    eStationReacher = 32, // "Reacher"
    eStationBlade = 33, // "Blade"
    eStationStaysail = 34, // "Staysail"
    eStationTack = 35, // "Tack"
    eStationJ4 = 36, // "J4"
    eStationSolent = 37, // "Solent"
    eStationTackPort = 38, // "Tack Port"
    eStationTackStarboard = 39, // "Tack Starboard"
    eStationDeflectUpper = 40, // "Deflect Upper"
    eStationDeflectLower = 41, // "Deflect Lower"
    eStationWinchPort = 42, // "Winch Port"
    eStationWinchStarboard = 43, // "Winch Starboard"
    eStationSpinHalyardPort = 44, // "Spin Halyard Port"
    eStationSpinHalyardStbd = 45, // "Spin Halyard Stbd"
    eStationMainHalyard = 46, // "Main Halyard"
    eStationLoad1 = 47, // "Load 1"
    eStationLoad2 = 48, // "Load 2"
    eStationMastBase2 = 49, // "Mast Base 2"
    eStationMainsailHead = 60, // "Mainsail Head"
    eStationMainsailClew = 61, // "Mainsail Clew"
    eStationMainsailTack = 62, // "Mainsail Tack"
    eStationJ1Head = 63, // "J1 Head"
    eStationJ1Clew = 64, // "J1 Clew"
    eStationJ1Tack = 65, // "J1 Tack"
    eStationJ2Head = 66, // "J2 Head"
    eStationJ2Clew = 67, // "J2 Clew"
    eStationJ2Tack = 68, // "J2 Tack"
    eStationJ3Head = 69, // "J3 Head"
    eStationJ3Clew = 70, // "J3 Clew"
    eStationJ3Tack = 71, // "J3 Tack"
    eStationCodeZeroHead = 72, // "Code Zero Head"
    eStationCodeZeroClew = 73, // "Code Zero Clew"
    eStationCodeZeroTack = 74, // "Code Zero Tack"
};
} // namespace BandG

namespace BandG
{
constexpr int32_t cBAndGLoadcellStationCount = 75;
} // namespace BandG

// The display text of a station; "" for the unused numbers 50 to 59 and "Undefined" for any
// number outside 0 to 74.
const char* BAndGEnumTypeToStr(BandG::BAndGLoadcellStation station);

namespace BandG
{
// Fastnet channel on which the load of a B&G loadcell station is put out unless the
// configuration says otherwise; the labels are those of cFastNetLoadcellChannels.
inline const std::map<BAndGLoadcellStation, int> BAndGLoadcellStationsDefaultChannels = {
    {BandG::eStationForestay, 64}, // "Forestay Tension"
    {BandG::eStationBackstay, 42}, // "Backstay Tension"
    {BandG::eStationMainsheet, 62}, // "Mainsheet"
    {BandG::eStationRunnerPort, 43}, // "Port Runner"
    {BandG::eStationRunnerStarboard, 44}, // "Starboard Runner"
    {BandG::eStationV1Port, 45}, // "Port V1"
    {BandG::eStationV1Starboard, 61}, // "Starboard V1"
};
} // namespace BandG
