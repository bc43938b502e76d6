#pragma once

#include <cstdint>
#include <limits>

// The answer of a position history query: the start and end fix (degrees, ms since the
// epoch) and the summed north and east dead-reckoning steps (degrees). A fresh result
// has no fixes and zero sums; the queries add to the sums they find.
struct DataArrayResult
{
    double startLatitude = std::numeric_limits<double>::quiet_NaN();
    double startLongitude = std::numeric_limits<double>::quiet_NaN();
    double endLatitude = std::numeric_limits<double>::quiet_NaN();
    double endLongitude = std::numeric_limits<double>::quiet_NaN();
    double northSum = 0.0;
    double eastSum = 0.0;
    int64_t startTime = 0;
    int64_t endTime = 0;
};
