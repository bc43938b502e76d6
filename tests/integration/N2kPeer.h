#pragma once

#include "n2k/N2KMsg.h"
#include "n2k/N2kMessages.h"
#include "support/BoardCanFrame.h"
#include "support/CanFrameCapture.h"
#include "support/MulticastProbe.h"

#include <cstdint>

// A device on the NMEA 2000 bus as the running processor meets it: every CAN frame of the
// device reaches the processor as one link 'C' data message of the main interface board
// to 225.0.0.37 port 2030.
namespace N2kPeer
{
// The device's message, frame by frame, from the given source address.
inline void Send(N2KMsg msg, uint8_t source)
{
    msg.Source = source;
    CanFrameCapture peer;
    peer.SendMsgFrames(msg);
    for (const CanFrameCapture::Frame& frame : peer.Frames())
        MulticastProbe::SendToGroup(2030, BoardCanFrame(frame.id, frame.data));
}

// The device's address claim and product information (the model text given).
inline void Announce(uint64_t name, uint8_t address, const char* model)
{
    N2KMsg claim;
    SetN2kPGN60928(claim, 255, name);
    Send(claim, address);
    N2KMsg product;
    SetN2kPGN126996(product, 2100, 4321, model, "3.40", "Rev B", "GP-7001", 1, 1);
    Send(product, address);
}
} // namespace N2kPeer
