#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

// The adaptor the board link is sent and heard on. The internal board segment is the
// trust boundary: the link uses the adaptor of the internal network
// (NetworkUtils::GetInternalInterface) and, while the processor has none (its link not
// up yet at start), loopback; never the adaptor the routing table would pick, which is
// the LAN's. A user on loopback looks for the internal adaptor again every few seconds
// and moves to it once it is there.
class BoardLinkInterface
{
public:
    // How often a user on loopback looks for the internal adaptor.
    static constexpr std::chrono::seconds cLookupPeriod{2};

    // Finds the internal adaptor, or loopback when there is none.
    BoardLinkInterface();

    // The adaptor's IPv4 address, network byte order (loopback's while on loopback).
    uint32_t Address() const { return m_address.load(); }
    // The index of the adaptor that holds the address; 0 when none does.
    int Index() const { return m_index.load(); }
    bool OnLoopback() const { return m_onLoopback.load(); }

    // On loopback, at most once a period (at once when due, for a user that is told of
    // the adaptors' changes): when the internal adaptor is there, calls move(its address)
    // and, when that succeeds, takes it. True when it moved now. Cheap off loopback; safe
    // from several threads at once (one looks, the others go on).
    bool FollowInternal(const std::function<bool(uint32_t address)>& move, bool due = false);

private:
    std::atomic<uint32_t> m_address{0};
    std::atomic<int> m_index{0};
    std::atomic<bool> m_onLoopback{false};
    std::mutex m_lookupMutex;                           // one lookup at a time
    std::chrono::steady_clock::time_point m_lastLookup; // under m_lookupMutex
};
