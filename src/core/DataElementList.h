#pragma once

#include "core/DataElement.h"

#include <cstddef>
#include <iterator>
#include <vector>

// The values of one bus item, held by value in the item (no allocation per value; the
// storage is kept when the item is cleared and reused). Elements are reached through
// handles that read like pointers (element->m_value, *element, element.get()).
// The storage of a list that goes away is kept by its thread for the next new list
// (a few per thread), so items made, published and dropped in a loop do not allocate.
class DataElementList
{
public:
    // Storage for this many values comes with the first one.
    static constexpr size_t cFirstCapacity = 8;
    // Storages a thread keeps for new lists.
    static constexpr size_t cKeptPerThread = 32;

    DataElementList() = default;
    DataElementList(const DataElementList& other) = default;
    DataElementList(DataElementList&& other) noexcept = default;
    DataElementList& operator=(const DataElementList& other) = default;
    DataElementList& operator=(DataElementList&& other) noexcept
    {
        if (this != &other)
        {
            Keep(std::move(m_elements));
            m_elements = std::move(other.m_elements);
            other.m_elements = std::vector<DataElement>();
        }
        return *this;
    }
    ~DataElementList() { Keep(std::move(m_elements)); }

    template <typename E>
    class Handle
    {
    public:
        explicit Handle(E* element) : m_element(element) {}
        E* operator->() const { return m_element; }
        E& operator*() const { return *m_element; }
        E* get() const { return m_element; }
        operator E&() const { return *m_element; }
        explicit operator bool() const { return m_element != nullptr; }

    private:
        E* m_element;
    };

    template <typename E, typename Base>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Handle<E>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Handle<E>;

        explicit Iterator(Base position) : m_position(position) {}
        Handle<E> operator*() const { return Handle<E>(&*m_position); }
        Iterator& operator++()
        {
            ++m_position;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_position;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_position == other.m_position; }
        bool operator!=(const Iterator& other) const { return m_position != other.m_position; }

    private:
        Base m_position;
    };

    using iterator = Iterator<DataElement, std::vector<DataElement>::iterator>;
    using const_iterator = Iterator<const DataElement, std::vector<DataElement>::const_iterator>;

    iterator begin() { return iterator(m_elements.begin()); }
    iterator end() { return iterator(m_elements.end()); }
    const_iterator begin() const { return const_iterator(m_elements.begin()); }
    const_iterator end() const { return const_iterator(m_elements.end()); }

    size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.empty(); }
    size_t capacity() const { return m_elements.capacity(); }
    // Never less than cFirstCapacity: storage is reused for items of other sizes.
    void reserve(size_t count) { m_elements.reserve(count < cFirstCapacity ? cFirstCapacity : count); }
    // Removes the values and keeps the storage.
    void clear() { m_elements.clear(); }
    // Removes the values after the first count.
    void Truncate(size_t count)
    {
        if (count < m_elements.size())
            m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(count), m_elements.end());
    }

    Handle<DataElement> operator[](size_t index) { return Handle<DataElement>(&m_elements[index]); }
    Handle<const DataElement> operator[](size_t index) const { return Handle<const DataElement>(&m_elements[index]); }
    Handle<DataElement> front() { return Handle<DataElement>(&m_elements.front()); }
    Handle<const DataElement> front() const { return Handle<const DataElement>(&m_elements.front()); }
    Handle<DataElement> back() { return Handle<DataElement>(&m_elements.back()); }
    Handle<const DataElement> back() const { return Handle<const DataElement>(&m_elements.back()); }

    // Appends a default value and returns it.
    DataElement& Append()
    {
        if (m_elements.capacity() == 0)
            Reuse();
        m_elements.emplace_back();
        return m_elements.back();
    }

private:
    // Hands storage to the thread's store (or frees it when the store is full or gone).
    static void Keep(std::vector<DataElement>&& storage) noexcept;
    // Takes kept storage, or reserves cFirstCapacity.
    void Reuse();

    std::vector<DataElement> m_elements;
};
