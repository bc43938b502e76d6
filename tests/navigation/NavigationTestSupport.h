#pragma once

#include "core/DataItem.h"
#include "core/TimeUtility.h"

#include <atomic>
#include <cstdint>
#include <vector>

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

// The elements of the items of that sender with the field, in order.
inline std::vector<double> ValuesOf(const std::vector<DataItem>& items, eFieldId field)
{
    std::vector<double> values;
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == field)
                values.push_back(element->m_value);
    return values;
}

inline bool HasField(const std::vector<DataItem>& items, eFieldId field)
{
    return !ValuesOf(items, field).empty();
}
