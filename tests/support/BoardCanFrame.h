#pragma once

#include "link/OZProtocolCompiler.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// One CAN frame as the main interface board forwards it: a link 'C' data message from
// the board (sender 14, instance 0) with the identifier (0x6001), the length (0x6002) and
// the eight data bytes as two words, most significant byte first (0x6010, 0x6011).
inline std::vector<unsigned char> BoardCanFrame(uint32_t id, const std::vector<uint8_t>& data)
{
    uint8_t bytes[8] = {};
    std::copy(data.begin(), data.begin() + static_cast<long>(std::min<size_t>(data.size(), 8)), bytes);
    const auto word = [&](int first) {
        return static_cast<int>((uint32_t(bytes[first]) << 24) | (uint32_t(bytes[first + 1]) << 16) |
                                (uint32_t(bytes[first + 2]) << 8) | bytes[first + 3]);
    };
    OZProtocolCompiler compiler;
    compiler.BuildHeader('C', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    compiler.AddField(static_cast<eFieldId>(0x6001), static_cast<int>(id), 0);
    compiler.AddField(static_cast<eFieldId>(0x6002), static_cast<int>(data.size()), 0);
    compiler.AddField(static_cast<eFieldId>(0x6010), word(0), 0);
    compiler.AddField(static_cast<eFieldId>(0x6011), word(4), 0);
    std::vector<unsigned char> message;
    compiler.GetBuffer(message);
    return message;
}
