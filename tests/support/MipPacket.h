#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Builds packets of the inertial sensor's MIP protocol for tests, independently of the
// handler: big-endian field data, fields and whole packets with their Fletcher checksum.
namespace MipPacket
{
using Bytes = std::vector<unsigned char>;

// Big-endian field data.
struct Data
{
    Bytes bytes;
    Data& F32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(bits >> shift));
        return *this;
    }
    Data& F64(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(bits >> shift));
        return *this;
    }
    Data& U16(uint16_t value)
    {
        bytes.push_back(static_cast<unsigned char>(value >> 8));
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        return *this;
    }
    Data& U8(uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    Data& Zeros(size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
};

inline Bytes Field(uint8_t descriptor, const Data& data)
{
    Bytes field = {static_cast<unsigned char>(data.bytes.size() + 2), descriptor};
    field.insert(field.end(), data.bytes.begin(), data.bytes.end());
    return field;
}

// A packet of the descriptor set with the fields and its Fletcher checksum.
inline Bytes Packet(uint8_t set, const std::vector<Bytes>& fields)
{
    Bytes packet = {0x75, 0x65, set, 0};
    for (const Bytes& field : fields)
        packet.insert(packet.end(), field.begin(), field.end());
    packet[3] = static_cast<unsigned char>(packet.size() - 4);
    uint8_t s1 = 0;
    uint8_t s2 = 0;
    for (unsigned char byte : packet)
    {
        s1 = static_cast<uint8_t>(s1 + byte);
        s2 = static_cast<uint8_t>(s2 + s1);
    }
    packet.push_back(s1);
    packet.push_back(s2);
    return packet;
}

} // namespace MipPacket
