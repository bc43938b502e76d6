#pragma once

#include <mutex>

// The process-wide pointer to the one object of a kind that other components reach
// without owning it (a web request calling the object its owner may be deleting). The
// pointer is set, cleared and used under one lock: the owner clears it before the
// object goes, which waits for a call already running through it, and a call made
// afterwards finds no object.
template <typename T>
class InstancePointer
{
public:
    InstancePointer() = default;
    InstancePointer(const InstancePointer&) = delete;
    InstancePointer& operator=(const InstancePointer&) = delete;

    void Set(T* object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_object = object;
    }

    // Clears the pointer when it is still object's; returns once no call runs through it.
    void Clear(const T* object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_object == object)
            m_object = nullptr;
    }

    // Runs call(object) with the lock held, so the object stays while it runs; false,
    // without calling, when there is no object. The call must not reach this pointer again
    // nor wait for a thread that does.
    template <typename Call>
    bool Use(Call&& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_object == nullptr)
            return false;
        call(*m_object);
        return true;
    }

    // Whether the pointer is object's now (nullptr: whether there is none).
    bool Is(const T* object) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_object == object;
    }

private:
    mutable std::mutex m_mutex;
    T* m_object = nullptr;
};
