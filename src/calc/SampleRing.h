#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A fixed number of the latest raw sensor readings. The first reading fills the whole
// ring, so its mean is defined from the first reading on.
class SampleRing
{
public:
    explicit SampleRing(size_t capacity) : m_capacity(capacity) {}

    void Push(int16_t value);
    // The sum of the ring's values divided by its capacity, truncated toward zero.
    int16_t Mean() const;
    bool IsFilled() const { return m_filled; }
    size_t Capacity() const { return m_capacity; }

private:
    size_t m_capacity;
    bool m_filled = false;
    uint64_t m_writeIndex = 0;
    std::vector<int16_t> m_values;
};
