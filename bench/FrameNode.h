#pragma once
// A node for the benchmarks whose driver keeps the frames it is given to send, so that a
// message can be taken apart into the frames a bus would carry. The board's link 'C'
// message of a frame is BoardCanFrame (support/BoardCanFrame.h).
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
        for (int i = 0; i < len && i < 8; ++i)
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
