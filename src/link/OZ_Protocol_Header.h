#pragma once

#include <cstdint>

// The 16-byte header that starts every board-link message; multi-byte numbers
// are little-endian on the wire.
#pragma pack(push, 1)
struct OZ_Protocol_Header
{
    uint8_t linkId;            // ASCII letter of the channel
    uint8_t protocolVersion;   // 2 or more announces the 2-byte trailer
    uint8_t timestamp[4];      // u32 milliseconds since the sender's midnight
    uint8_t sequence;
    uint8_t sender;
    uint8_t senderInstance;
    uint8_t recipient;
    uint8_t recipientInstance;
    uint8_t messageType;
    uint8_t bitField;
    uint8_t fieldCount;
    uint8_t length[2];         // u16 payload bytes after the header

    uint16_t GetLength() const { return static_cast<uint16_t>(length[0] | (length[1] << 8)); }
    void SetLength(uint16_t value)
    {
        length[0] = static_cast<uint8_t>(value & 0xFF);
        length[1] = static_cast<uint8_t>(value >> 8);
    }
};
#pragma pack(pop)

static_assert(sizeof(OZ_Protocol_Header) == 16, "board-link header is 16 bytes");
