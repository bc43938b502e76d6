#include "core/PulseAdvance.h"

#include <algorithm>
#include <cmath>
#include <limits>

int64_t PulseAdvance::MostPulses(int64_t elapsedMs, double pulsesPerUnit)
{
    if (!(pulsesPerUnit > 0.0) || !std::isfinite(pulsesPerUnit))
        return std::numeric_limits<int64_t>::max();
    const double milliseconds = static_cast<double>(std::max<int64_t>(elapsedMs, 0) + cMarginMs);
    const double most = std::floor(cSpeedLimit * pulsesPerUnit * milliseconds / 1000.0);
    // More than the counter's range is no bound on its advance.
    return most >= static_cast<double>(cCounterRange) ? static_cast<int64_t>(cCounterRange) : static_cast<int64_t>(most);
}

PulseAdvance::Step PulseAdvance::Of(uint32_t lastCounter, uint32_t counter, int64_t elapsedMs, double pulsesPerUnit)
{
    const uint32_t advance = (counter - lastCounter) & (cCounterRange - 1);
    const int64_t most = MostPulses(elapsedMs, pulsesPerUnit);
    if (advance <= most)
        return Step{advance, Kind::eAdvance};
    const uint32_t sinceNought = counter & (cCounterRange - 1);
    if (sinceNought <= most)
        return Step{sinceNought, Kind::eRestart};
    return Step{0, Kind::eNoCount};
}
