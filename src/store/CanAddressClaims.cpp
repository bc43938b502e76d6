#include "store/CanAddressClaims.h"

#include "core/SenderIds.h"
#include "core/TimeUtility.h"

std::array<std::atomic<int64_t>, 256> CanAddressClaims::s_claims{};

namespace
{
constexpr unsigned cCanBusSender = eSenderCanBus;
} // namespace

void CanAddressClaims::NoteClaim(unsigned char address, int64_t nowMs)
{
    s_claims[address].store(nowMs, std::memory_order_release);
}

bool CanAddressClaims::Predates(unsigned char address, int64_t timestamp)
{
    const int64_t claim = s_claims[address].load(std::memory_order_acquire);
    return claim != 0 && timestamp <= claim && claim <= TimeUtility::CurrentTimestampMilliseconds();
}

bool CanAddressClaims::PairPredates(unsigned short pair, int64_t timestamp)
{
    return (pair >> 8) == cCanBusSender && Predates(static_cast<unsigned char>(pair & 0xFF), timestamp);
}

void CanAddressClaims::Clear()
{
    for (std::atomic<int64_t>& claim : s_claims)
        claim.store(0, std::memory_order_release);
}
