/*
 * Fixes the numbers of the load channels on the Expedition link and pairs B&G loadcell stations
 * with the channel that carries their load. The numbers travel over the link, so both ends must
 * agree on them and they cannot be renumbered for tidiness. A new station needs an enumerator and
 * a table row. The fixed underlying type lets a channel number read from the settings be cast to
 * the enum even when no enumerator has that value.
 */
#pragma once

#include "model/BAndGLoadcellStation.h"

#include <cstdint>
#include <map>

// Channel number of the Expedition link: the number sent before each value. Only the
// channels that carry loadcell stations are named so far.
enum ExChannel : int32_t
{
    eExForestayLoad = 22,
    // Starboard has the lower number here, 61 against 62, while the other port and starboard pairs
    // below give port the lower one.
    eExRunnerStarboard = 61,
    eExRunnerPort = 62,
    eExVang = 67,
    eExMainsheet = 69,
    eExBackstay = 171,
    // The deflector sides are ten apart, 281 and 291, so adding one to port does not give
    // starboard.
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
    // 320 and 322 are left out of this run, so the numbers cannot be had by counting on from 319.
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
    // The highest number named here, still inside the import limit of 385; as a received channel
    // its field is 0x6800 + 342 = 0x6956.
    eExMainHalyard = 342,
};

namespace Expedition
{
// Expedition channel that carries the load of each B&G loadcell station; stations that
// are not listed are not sent to Expedition.
inline const std::map<BandG::BAndGLoadcellStation, ExChannel> LoadcellStationChannels = {
    {BandG::eStationForestay, eExForestayLoad},
    {BandG::eStationBackstay, eExBackstay},
    {BandG::eStationBoomVang, eExVang},
    {BandG::eStationInnerForestay, eExForestayInnerLoad},
    {BandG::eStationInnerForestayHalyard, eExInnerForestayHalyard},
    {BandG::eStationJibHalyard, eExJibHalyard},
    {BandG::eStationOuthaul, eExOuthaul},
    {BandG::eStationBobstay, eExBobstay},
    {BandG::eStationJ1, eExJ1},
    {BandG::eStationJ2, eExJ2},
    {BandG::eStationJ3, eExJ3},
    {BandG::eStationMainsheet, eExMainsheet},
    {BandG::eStationD0Port, eExD0Port},
    {BandG::eStationD0Starboard, eExD0Starboard},
    {BandG::eStationRunnerPort, eExRunnerPort},
    {BandG::eStationRunnerStarboard, eExRunnerStarboard},
    {BandG::eStationFoilPort, eExFoilPort},
    {BandG::eStationFoilStarboard, eExFoilStarboard},
    {BandG::eStationDeflectPort, eExDeflectorPort},
    {BandG::eStationDeflectStarboard, eExDeflectorStarboard},
    {BandG::eStationD1Port, eExD1Port},
    {BandG::eStationD1Starboard, eExD1Starboard},
    {BandG::eStationV0Port, eExV0Port},
    {BandG::eStationV0Starboard, eExV0Starboard},
    {BandG::eStationV1Port, eExV1Port},
    {BandG::eStationV1Starboard, eExV1Starboard},
    {BandG::eStationReacher, eExReacher},
    {BandG::eStationBlade, eExBlade},
    {BandG::eStationStaysail, eExStaysail},
    {BandG::eStationTack, eExTack},
    {BandG::eStationJ4, eExJ4},
    {BandG::eStationSolent, eExSolent},
    {BandG::eStationTackPort, eExTackPort},
    {BandG::eStationTackStarboard, eExTackStarboard},
    {BandG::eStationDeflectUpper, eExDeflectUpper},
    {BandG::eStationDeflectLower, eExDeflectLower},
    {BandG::eStationWinchPort, eExWinchPort},
    {BandG::eStationWinchStarboard, eExWinchStarboard},
    {BandG::eStationSpinHalyardPort, eExSpinHalyardPort},
    {BandG::eStationSpinHalyardStbd, eExSpinHalyardStbd},
    {BandG::eStationMainHalyard, eExMainHalyard},
};
} // namespace Expedition
