#pragma once
// A node for the benchmarks whose driver keeps the frames it is given to send, so that a
// message can be taken apart into the frames a bus would carry.
#include "link/OZProtocolCompiler.h"
#include "n2k/N2KMsg.h"
#include "n2k/NMEA2000.h"

#include <cstdint>
#include <vector>

struct Frame
{
    uint32_t id;
    uint8_t len;
    uint8_t data[8];
};

class FrameNode : public NMEA2000
{
public:
    bool CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool) override
    {
        Frame frame{id, len, {}};
        for (int i = 0; i < len; ++i)
            frame.data[i] = buf[i];
        frames.push_back(frame);
        return true;
    }
    bool CANOpen() override { return true; }
    bool CANGetFrame(uint32_t&, uint8_t&, uint8_t*) override { return false; }
    std::vector<Frame> frames;
};

// The frames of one message.
inline std::vector<Frame> FramesOf(const N2KMsg& msg)
{
    FrameNode node;
    node.SendMsgFrames(msg);
    return node.frames;
}

// The frame as the main interface board sends it: a link 'C' field list of identifier
// (0x0C01), data length (0x0C02) and the eight data bytes (0x0C03).
inline std::vector<unsigned char> LinkDatagram(const Frame& frame)
{
    uint64_t data = 0;
    for (int i = 0; i < frame.len; ++i)
        data |= static_cast<uint64_t>(frame.data[i]) << (8 * i);
    OZProtocolCompiler builder;
    builder.BuildHeader('C', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    builder.AddField(static_cast<eFieldId>(0x0C01), static_cast<int>(frame.id), 0);
    builder.AddField(static_cast<eFieldId>(0x0C02), static_cast<char>(frame.len), 0);
    builder.AddField(static_cast<eFieldId>(0x0C03), static_cast<long>(data), 0);
    std::vector<unsigned char> bytes;
    builder.GetBuffer(bytes);
    return bytes;
}
