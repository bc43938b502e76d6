#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A growable array with a size limit: appending beyond the limit drops the oldest
// elements from the front until the size equals the limit. It has no lock; its owner
// guards it.
template <typename T>
class LimitedVector
{
public:
    explicit LimitedVector(uint64_t limit) : m_limit(limit) {}

    void push_back(const T& value)
    {
        m_values.push_back(value);
        if (m_values.size() > m_limit)
            m_values.erase(m_values.begin(), m_values.begin() + static_cast<std::ptrdiff_t>(m_values.size() - m_limit));
    }

    uint64_t limit() const { return m_limit; }
    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    const T& operator[](size_t index) const { return m_values[index]; }
    typename std::vector<T>::const_iterator begin() const { return m_values.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_values.end(); }

private:
    uint64_t m_limit;
    std::vector<T> m_values;
};
