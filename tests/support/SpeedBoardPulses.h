#pragma once

#include <cstdint>
#include <vector>

// A speed board's log-pulse reading as the board sends it to the multicast group: link
// 'A', version 1, sender 1 (speed board) instance 0 to everyone, type 'D', two 4-byte
// integer fields: 0x0200 the time of the newest pulse (ms since midnight), 0x0201 the
// 16-bit pulse counter. The header's time stamp is the pulse time.
inline std::vector<unsigned char> SpeedBoardPulses(uint8_t sequence, uint32_t pulseTime, uint32_t counter)
{
    std::vector<unsigned char> datagram = {'A', 1, 0, 0, 0, 0, sequence, 1, 0, 0xFF, 0xFF, 'D', 0, 2, 14, 0};
    for (int i = 0; i < 4; ++i)
        datagram[2 + i] = static_cast<unsigned char>(pulseTime >> (8 * i));
    const auto field = [&datagram](uint16_t id, uint32_t value) {
        datagram.insert(datagram.end(), {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), 0x40});
        for (int i = 0; i < 4; ++i)
            datagram.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    field(0x0200, pulseTime);
    field(0x0201, counter);
    return datagram;
}
