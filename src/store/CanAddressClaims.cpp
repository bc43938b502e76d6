/*
 * Separates a device's own values from those left by the previous holder of its address. NoteClaim
 * stores a claim's system and steady time in two tables indexed by address, without a lock.
 * Readers load the system time first, and 0 there means no claim. Predates compares system time
 * stamps, PairKeptBefore steady times.
 */
#include "store/CanAddressClaims.h"

#include "core/SenderIds.h"
#include "core/TimeUtility.h"

std::array<std::atomic<int64_t>, 256> CanAddressClaims::s_claims{};
std::array<std::atomic<int64_t>, 256> CanAddressClaims::s_claimsSteady{};

namespace
{
constexpr unsigned cCanBusSender = eSenderCanBus;
} // namespace

void CanAddressClaims::NoteClaim(unsigned char address, int64_t nowMs)
{
    // The steady time first: a reader that sees the new claim sees its steady time too.
    s_claimsSteady[address].store(TimeUtility::CoarseSteadyMilliseconds(), std::memory_order_relaxed);
    s_claims[address].store(nowMs, std::memory_order_release);
}

bool CanAddressClaims::Predates(unsigned char address, int64_t timestamp)
{
    const int64_t claim = s_claims[address].load(std::memory_order_acquire);
    // A stamp equal to the claim is not ruled out here and counts as made before it.
    if (claim == 0 || timestamp > claim)
        return false;
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    if (!TimeUtility::IsStampAhead(claim, now))
        return true;
    // The clock was set back since the claim: where the claim falls on the clock now.
    const int64_t sinceClaim =
        TimeUtility::CoarseSteadyMilliseconds() - s_claimsSteady[address].load(std::memory_order_relaxed);
    // With the clock set back to 400000 and 50000 ms passed since the claim, the claim now falls
    // at 350000: a stamp of 340000 predates it, one of 380000 does not.
    return timestamp <= now - sinceClaim || TimeUtility::IsStampAhead(timestamp, now);
}

bool CanAddressClaims::PairPredates(unsigned short pair, int64_t timestamp)
{
    return (pair >> 8) == cCanBusSender && Predates(static_cast<unsigned char>(pair & 0xFF), timestamp);
}

bool CanAddressClaims::PairKeptBefore(unsigned short pair, int64_t keptSteadyMs)
{
    if ((pair >> 8) != cCanBusSender)
        return false;
    const unsigned char address = static_cast<unsigned char>(pair & 0xFF);
    return s_claims[address].load(std::memory_order_acquire) != 0 &&
           keptSteadyMs < s_claimsSteady[address].load(std::memory_order_relaxed);
}

void CanAddressClaims::Clear()
{
    // The claims go to 0 first, as readers stop at a 0 without using the steady time.
    for (std::atomic<int64_t>& claim : s_claims)
        claim.store(0, std::memory_order_release);
    for (std::atomic<int64_t>& claim : s_claimsSteady)
        claim.store(0, std::memory_order_relaxed);
}
