/*
 * Picks the adaptor address at construction and, while that is loopback, lets callers retry until
 * the internal adaptor can be taken.
 */
#include "link/BoardLinkInterface.h"

#include "system/NetworkUtils.h"

#include <netinet/in.h>

BoardLinkInterface::BoardLinkInterface() : m_lastLookup(std::chrono::steady_clock::now())
{
    uint32_t address = NetworkUtils::GetInternalInterface();
    m_onLoopback = address == 0;
    if (address == 0)
        address = htonl(INADDR_LOOPBACK);
    m_address = address;
    m_index = NetworkUtils::GetInterfaceIndex(address);
}

bool BoardLinkInterface::FollowInternal(const std::function<bool(uint32_t address)>& move, bool due)
{
    if (!m_onLoopback.load())
        return false;
    std::unique_lock<std::mutex> lock(m_lookupMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_onLoopback.load())
        return false;
    const auto now = std::chrono::steady_clock::now();
    // The constructor's lookup counts too, so the first retry waits a full period unless due is
    // set.
    if (!due && now - m_lastLookup < cLookupPeriod)
        return false;
    m_lastLookup = now;
    const uint32_t address = NetworkUtils::GetInternalInterface();
    const int index = address == 0 ? 0 : NetworkUtils::GetInterfaceIndex(address);
    if (index == 0 || !move(address))
        return false;
    m_address = address;
    m_index = index;
    // Cleared last, so a thread that sees false here already reads the new address and index.
    m_onLoopback = false;
    return true;
}
