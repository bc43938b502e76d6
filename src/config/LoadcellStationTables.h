#pragma once

#include "distribution/ExChannel.h"
#include "model/BAndGLoadcellStation.h"

#include <map>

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
