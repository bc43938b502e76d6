#pragma once

#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "support/ItemFields.h"

#include <atomic>
#include <cstdint>

// A test clock the navigation tests move by hand (ms since the epoch).
struct NavigationClock
{
    static std::atomic<int64_t>& Now()
    {
        static std::atomic<int64_t> now{1782907200000LL};  // 1 July 2026, 12:00 UTC
        return now;
    }
    static int64_t Read() { return Now().load(); }
    static void Install() { TimeUtility::SetClockForTesting(&Read); }
    static void Remove() { TimeUtility::SetClockForTesting(nullptr); }
    static void Advance(int64_t ms) { Now() += ms; }
};
