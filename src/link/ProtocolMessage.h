#pragma once

#include <cstdint>

// One received board-link datagram as handed to the receive side: the bytes (header
// first) and how many of them are valid. The receive side may shorten the count (it
// strips a version-2 trailer); it never reads beyond it.
struct ProtocolMessage
{
    unsigned char* m_buffer = nullptr;
    uint64_t m_length = 0;
};
