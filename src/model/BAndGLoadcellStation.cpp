/*
 * Translates a load cell station number into its display name by using the number as an index into
 * a fixed table. Numbers outside the table get a fallback text, so the caller receives a string
 * for them too.
 */
#include "model/BAndGLoadcellStation.h"

namespace
{
const char* const BAndGEnumTypeEmpty = "Undefined";

// Position is the key, so inserting or removing a line shifts every later name. Entries 50 to 59
// hold their places so that 60 still finds "Mainsail Head". More strings than the count fail to
// compile, but fewer would leave null pointers at the end.
const char* const tBAndGLoadcellStationStrs[BandG::cBAndGLoadcellStationCount] = {
    "Forestay", // 0
    "Backstay", // 1
    "Boom Vang", // 2
    "Inner Forestay", // 3
    "Inner Forestay Halyard", // 4
    "Jib Halyard", // 5
    "Outhaul", // 6
    "Code Zero", // 7
    "Bobstay", // 8
    "J1", // 9
    "J2", // 10
    "J3", // 11
    "Mast Base", // 12
    "Mainsheet", // 13
    "D0 Port", // 14
    "D0 Starboard", // 15
    "Runner Port", // 16
    "Runner Starboard", // 17
    "Foil Port", // 18
    "Foil Starboard", // 19
    "Sailtack Port", // 20
    "Sailtack Starboard", // 21
    "Deflect Port", // 22
    "Deflect Starboard", // 23
    "Rudder Port", // 24
    "Rudder Starboard", // 25
    "D1 Port", // 26
    "D1 Starboard", // 27
    "V0 Port", // 28
    "V0 Starboard", // 29
    "V1 Port", // 30
    "V1 Starboard", // 31
    "Reacher", // 32
    "Blade", // 33
    "Staysail", // 34
    "Tack", // 35
    "J4", // 36
    "Solent", // 37
    "Tack Port", // 38
    "Tack Starboard", // 39
    "Deflect Upper", // 40
    "Deflect Lower", // 41
    "Winch Port", // 42
    "Winch Starboard", // 43
    "Spin Halyard Port", // 44
    "Spin Halyard Stbd", // 45
    "Main Halyard", // 46
    "Load 1", // 47
    "Load 2", // 48
    "Mast Base 2", // 49
    "", // 50
    "", // 51
    "", // 52
    "", // 53
    "", // 54
    "", // 55
    "", // 56
    "", // 57
    "", // 58
    "", // 59
    "Mainsail Head", // 60
    "Mainsail Clew", // 61
    "Mainsail Tack", // 62
    "J1 Head", // 63
    "J1 Clew", // 64
    "J1 Tack", // 65
    "J2 Head", // 66
    "J2 Clew", // 67
    "J2 Tack", // 68
    "J3 Head", // 69
    "J3 Clew", // 70
    "J3 Tack", // 71
    "Code Zero Head", // 72
    "Code Zero Clew", // 73
    "Code Zero Tack", // 74
};
} // namespace

const char* BAndGEnumTypeToStr(BandG::BAndGLoadcellStation station)
{
    // Both ends are tested before indexing, as an enum can hold a number without a named value.
    if (station < 0 || station >= BandG::cBAndGLoadcellStationCount)
        return BAndGEnumTypeEmpty;
    // Points to a string literal that lives as long as the program, so the caller must not free
    // it; station 13 gives "Mainsheet".
    return tBAndGLoadcellStationStrs[station];
}
