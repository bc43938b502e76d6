#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// A board's reading as it sends it to the multicast group: link 'A', version 1, the board's
// sender and instance 0 to everyone, type 'D', and 4-byte integer fields (type 0x40), each
// an id and its value. The header's time stamp is the time given (the newest pulse's, for a
// board that counts pulses).
inline std::vector<unsigned char> BoardReading(uint8_t sender, uint8_t sequence, uint32_t time,
                                               const std::vector<std::pair<uint16_t, uint32_t>>& fields)
{
    const size_t length = 7 * fields.size();
    std::vector<unsigned char> datagram = {'A',  1,    0,   0, 0, 0, sequence, sender, 0, 0xFF, 0xFF, 'D', 0,
                                           static_cast<unsigned char>(fields.size()),
                                           static_cast<unsigned char>(length & 0xFF),
                                           static_cast<unsigned char>(length >> 8)};
    datagram.reserve(datagram.size() + length);
    for (int i = 0; i < 4; ++i)
        datagram[2 + i] = static_cast<unsigned char>(time >> (8 * i));
    for (const auto& field : fields)
    {
        datagram.push_back(static_cast<unsigned char>(field.first));
        datagram.push_back(static_cast<unsigned char>(field.first >> 8));
        datagram.push_back(0x40);
        for (int i = 0; i < 4; ++i)
            datagram.push_back(static_cast<unsigned char>(field.second >> (8 * i)));
    }
    return datagram;
}
