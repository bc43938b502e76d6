#pragma once

#include "n2k/N2kMessages.h"
#include "support/N2kTestBus.h"
#include "support/N2kTestNode.h"

#include <cstdint>
#include <string>
#include <vector>

// What a peer device sends about itself, as frames, and their delivery to a node in the
// orders the bus may bring them.
namespace N2kDeviceFrames
{
using Frame = N2kTestBus::Frame;

// Its address claim (60928) with its NAME.
inline std::vector<Frame> Claim(unsigned char address, uint64_t name)
{
    N2KMsg claim(address);
    SetN2kPGN60928(claim, 255, name);
    return N2kTestBus::PeerFrames(claim);
}

// Its product information (126996), a fast packet of 20 frames.
inline std::vector<Frame> ProductInformation(unsigned char address, const std::string& serial = "SN115")
{
    N2KMsg info(address);
    SetN2kPGN126996(info, 2100, 1234, "Test transducer", "1.0", "1.0", serial.c_str(), 1, 1);
    return N2kTestBus::PeerFrames(info);
}

// The node takes the frames (the test clock moved on 20 ms first); with gapAt, the clock
// moves on gapMs between frame gapAt - 1 and frame gapAt.
inline void Deliver(N2kTestNode& node, const std::vector<Frame>& frames, size_t gapAt = 0, int64_t gapMs = 0)
{
    N2kTestBus::Clock::Advance(20);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (gapAt != 0 && i == gapAt)
        {
            node.ParseMessages();
            N2kTestBus::Clock::Advance(gapMs);
        }
        node.received.push_back(frames[i]);
    }
    node.ParseMessages();
}
} // namespace N2kDeviceFrames
