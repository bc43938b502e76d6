/*
 * Averages a fixed window of readings: Push overwrites the oldest slot, and Mean adds up all slots
 * afresh.
 */
#include "calc/SampleRing.h"

void SampleRing::Push(int16_t value)
{
    if (m_capacity == 0)
        return;
    if (!m_filled)
    {
        m_values.assign(m_capacity, value);
        m_filled = true;
        return;
    }
    // Slot 0 took the first reading, so the second lands in slot 1.
    ++m_writeIndex;
    m_values[static_cast<size_t>(m_writeIndex % m_capacity)] = value;
}

int16_t SampleRing::Mean() const
{
    if (!m_filled)
        return 0;
    int64_t sum = 0;
    for (int16_t value : m_values)
        sum += value;
    return static_cast<int16_t>(sum / static_cast<int64_t>(m_capacity));
}
