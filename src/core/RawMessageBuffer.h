#pragma once

#include <array>
#include <cstddef>
#include <memory>

// The raw body of a bus item that carries a board-link message: Size bytes, allocated
// only once a body is stored (items of field values never carry one) and kept when the
// item is reused. Without a body it reads as Size zero bytes.
class RawMessageBuffer
{
public:
    static constexpr size_t Size = 1024;

    RawMessageBuffer() = default;
    RawMessageBuffer(const RawMessageBuffer& other);
    RawMessageBuffer& operator=(const RawMessageBuffer& other);
    RawMessageBuffer(RawMessageBuffer&&) noexcept = default;
    RawMessageBuffer& operator=(RawMessageBuffer&&) noexcept = default;

    const unsigned char* data() const;
    static constexpr size_t size() { return Size; }
    unsigned char operator[](size_t index) const { return data()[index]; }
    bool Holds() const { return m_bytes != nullptr; }

    // Stores length bytes (at most Size) followed by zeros.
    void Store(const unsigned char* bytes, size_t length);
    // Back to all zeros; keeps the storage.
    void Clear();

private:
    std::unique_ptr<std::array<unsigned char, Size>> m_bytes;
};
