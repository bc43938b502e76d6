#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// When each NMEA 2000 address was last claimed by a NAME other than the one it had (the
// clock of the values' time stamps, ms since the epoch). A value from that address made no
// later than that claim is another device's: nothing takes it for the device there now
// (the store's retrievals pass over it, as do the components that keep a device's values
// themselves). The receive side notes each claim before it tells the sources where the
// device sits, so that no source is bound to an address whose earlier values still count.
//
// A claim counts across a step of the system clock back: the claim also keeps the time of
// the clock that only runs forward, which places it on the clock as it is set now. Once
// the clock is behind a claim, a value stamped no later than that place predates the
// claim, and so does one stamped ahead of the clock and no later than the claim (made
// before the step); a value stamped between the two, at or before now, is taken as the
// device's own (a device still sending is current again with its next value).
class CanAddressClaims
{
public:
    // Another NAME claimed the address at nowMs.
    static void NoteClaim(unsigned char address, int64_t nowMs);
    // True when a value of the address made at timestamp predates its latest claim. The
    // clock is read only for a value no later than a claim.
    static bool Predates(unsigned char address, int64_t timestamp);
    // The same for a value of a sender pair: only NMEA 2000 pairs (sender 13) have claims.
    static bool PairPredates(unsigned short pair, int64_t timestamp);
    // True when a value of a sender pair was kept at keptSteadyMs on the steady clock
    // (TimeUtility::CoarseSteadyMilliseconds) before the latest claim of its address was noted:
    // whatever the system clock did since, it is not the claiming device's.
    static bool PairKeptBefore(unsigned short pair, int64_t keptSteadyMs);
    // Forgets every claim (a new registry, and tests).
    static void Clear();

private:
    static std::array<std::atomic<int64_t>, 256> s_claims;
    // The steady clock's time of each claim (TimeUtility::CoarseSteadyMilliseconds).
    static std::array<std::atomic<int64_t>, 256> s_claimsSteady;
};
