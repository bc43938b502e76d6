#pragma once

#include <cstddef>
#include <cstdint>

// Kind of a board-link message (header byte 11), an ASCII letter.
enum eMessageType : uint8_t
{
    eMessageAck = 'A',      // acknowledges the message whose sequence number it carries
    eMessageCommand = 'C',  // command to a board
    eMessageData = 'D',     // data values
    eMessageLCD = 'I',      // interface-board LCD text
    eMessagePing = 'P',     // ping request and answer
    eMessageRequest = 'R',  // configuration or registration request
    eMessageService = 'S',  // service report or reply
    eMessageStatus = 'W',   // status of a device
    eMessageRawData = 'Z',  // raw data
};

// Qualifier of a request, reply or command (header byte 12); 0 in data and status messages.
enum eBitField : uint8_t
{
    eBitFieldNone = 0,
    eBitFieldRegistration = 3,
    eBitFieldMFDMenu = 4,
    eBitFieldChannelNames = 8,
    eBitFieldMFDPage = 16,
    eBitFieldVXRUpdate = 17,
    eBitFieldVXRPageConfig = 18,
    eBitFieldVXRSplashImage = 19,
    eBitFieldVXRSplash = 20,
    eBitFieldVXRLighting = 21,
    eBitFieldAmplifierConfig = 26,
    eBitFieldAmplifierZero = 27,
    eBitFieldInterfaceBoardCommand = 0x80,
};

// The 16-byte header that starts every board-link message; multi-byte numbers
// are little-endian on the wire.
#pragma pack(push, 1)
struct OZ_Protocol_Header
{
    static constexpr uint8_t cBaseVersion = 1;     // every message this system builds
    static constexpr uint8_t cTrailerVersion = 2;  // from this version on a 2-byte trailer follows
    static constexpr uint8_t cBroadcast = 0xFF;    // recipient and recipient instance of "everyone"
    static constexpr int cMaxFieldCount = 32;
    static constexpr int cTextFieldMarker = 0xFF00; // field words from here on start a text field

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

    uint32_t GetTimestamp() const
    {
        return static_cast<uint32_t>(timestamp[0]) | (static_cast<uint32_t>(timestamp[1]) << 8) |
               (static_cast<uint32_t>(timestamp[2]) << 16) | (static_cast<uint32_t>(timestamp[3]) << 24);
    }
    void SetTimestamp(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            timestamp[i] = static_cast<uint8_t>(value >> (8 * i));
    }
};
#pragma pack(pop)

static_assert(sizeof(OZ_Protocol_Header) == 16, "board-link header is 16 bytes");

// The 2-byte trailer of a version-2 message over the given header and payload bytes:
// with A and B starting at 0, for every byte A ^= byte, then B ^= A. Byte 0 is A, byte 1 is B.
struct OZ_Protocol_Trailer
{
    uint8_t a = 0;
    uint8_t b = 0;

    static OZ_Protocol_Trailer Compute(const unsigned char* data, size_t count)
    {
        OZ_Protocol_Trailer t;
        for (size_t i = 0; i < count; ++i)
        {
            t.a = static_cast<uint8_t>(t.a ^ data[i]);
            t.b = static_cast<uint8_t>(t.b ^ t.a);
        }
        return t;
    }
};
