#pragma once

#include "link/OZProtocolCompiler.h"
#include "n2k/NMEA2000_OZProcessor.h"

#include <cstdint>
#include <vector>

// One CAN frame as the main interface board forwards it: the link 'C' data message of
// the frame from the board's CAN port (sender 13, instance 0) to this processor, in the
// form the node itself sends its frames.
inline std::vector<unsigned char> BoardCanFrame(uint32_t id, uint8_t length, const uint8_t* data)
{
    OZProtocolCompiler compiler;
    std::vector<unsigned char> message;
    NMEA2000_OZProcessor::BuildFrameMessage(compiler, eSenderCanBus, eSenderOZProcessor, id, length, data, message);
    return message;
}

inline std::vector<unsigned char> BoardCanFrame(uint32_t id, const std::vector<uint8_t>& data)
{
    return BoardCanFrame(id, static_cast<uint8_t>(data.size()), data.data());
}
