/*
 * Holds constant text about the data source kinds: a name table that is indexed by enum value, so
 * a new kind needs its row at the matching place, and the transmit group headings.
 */
#include "n2k/N2KSources.h"

namespace N2KSources
{
const SourceTypeName SourceTypeStr[19] = {
    {eSourceAny, "Any"},
    {eSourceDepth, "Depth"},
    {eSourceWind, "Wind"},
    {eSourceHeading, "Heading"},
    {eSourcePosition, "Position"},
    {eSourceNavigation, "Navigation"},
    {eSourceSpeed, "Speed"},
    {eSourceEnvironment, "Environment"},
    {eSourceAnalogue, "Analogue"},
    {eSourceTripLogs, "TripLogs"},
    {eSourceMOB, "MOB"},
    {eSourceSensor, "Sensor"},
    {eSourceTides, "Tides"},
    {eSourceSystemTime, "System Time"},
    {eSourceAddressClaim, "Address Claim"},
    {eSourceLoadCell, "Load Cell"},
    {eSourceRudder, "Rudder"},
    {eSourceUser, "User"},
    {eSourceNone, ""},
};

// The literals join, so the blank after "System" is needed to give "System Time".
const char* const cCanTxHeadings =
    "Speed,Position,Navigation,Heading,Depth,Wind,Sensor,Environment,Rudder,Analogue,TripLogs,MOB,Tides,System "
    "Time,User";
} // namespace N2KSources
