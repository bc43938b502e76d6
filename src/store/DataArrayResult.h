#pragma once

#include <cstdint>
#include <limits>

// The answer of a position history query: the start and end fix (degrees, ms since the
// epoch) and the summed north and east dead-reckoning steps (degrees). A fresh result
// has no fixes and zero sums; the queries add to the sums they find. The steps' metres are
// turned into degrees at the history's reference position (its newest fix; before the first
// fix of the run, the position the history started with), given with the sums: running from
// there by the sums is the run in metres, whether or not the boat's position is known.
struct DataArrayResult
{
    double startLatitude = std::numeric_limits<double>::quiet_NaN();
    double startLongitude = std::numeric_limits<double>::quiet_NaN();
    double endLatitude = std::numeric_limits<double>::quiet_NaN();
    double endLongitude = std::numeric_limits<double>::quiet_NaN();
    double northSum = 0.0;
    double eastSum = 0.0;
    double referenceLatitude = std::numeric_limits<double>::quiet_NaN();
    double referenceLongitude = std::numeric_limits<double>::quiet_NaN();
    int64_t startTime = 0;
    int64_t endTime = 0;
};
