/*
 * Keeps an optional fixed-size body on the heap, allocated by the first Store or by copying a
 * filled buffer, and reads as zeros until then.
 */
#include "core/RawMessageBuffer.h"

#include <cstring>

namespace
{
// Shared by every buffer without storage, so data() never returns null.
const std::array<unsigned char, RawMessageBuffer::Size> cZeros{};
}

RawMessageBuffer::RawMessageBuffer(const RawMessageBuffer& other)
    : m_bytes(other.m_bytes ? std::make_unique<std::array<unsigned char, Size>>(*other.m_bytes) : nullptr)
{
}

RawMessageBuffer& RawMessageBuffer::operator=(const RawMessageBuffer& other)
{
    if (this == &other)
        return *this;
    // Existing storage is zeroed, not freed, so Holds() stays true after assigning from an empty
    // buffer.
    if (!other.m_bytes)
        Clear();
    else if (m_bytes)
        *m_bytes = *other.m_bytes;
    else
        m_bytes = std::make_unique<std::array<unsigned char, Size>>(*other.m_bytes);
    return *this;
}

const unsigned char* RawMessageBuffer::data() const
{
    return m_bytes ? m_bytes->data() : cZeros.data();
}

void RawMessageBuffer::Store(const unsigned char* bytes, size_t length)
{
    if (length > Size)
        length = Size;
    if (!m_bytes)
        m_bytes = std::make_unique<std::array<unsigned char, Size>>();
    if (length > 0)
        std::memcpy(m_bytes->data(), bytes, length);
    // Wipes what a longer earlier body left behind the new one.
    std::memset(m_bytes->data() + length, 0, Size - length);
}

void RawMessageBuffer::Clear()
{
    if (m_bytes)
        m_bytes->fill(0);
}
