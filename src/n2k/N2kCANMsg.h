#pragma once

#include "n2k/N2KMsg.h"

#include <cstdint>

// One receive slot: a message being assembled from CAN frames.
struct tN2kCANMsg
{
    N2KMsg N2kMsg;               // MsgTime holds the time of the last frame taken
    bool Ready = false;          // the message is complete
    bool FreeMessage = true;     // the slot is free
    bool SystemMessage = false;  // the PGN is a system message
    bool KnownMessage = false;   // the PGN is on a list
    bool FirstFrameSeen = false; // the frame carrying the length has arrived
    uint8_t SequenceId = 255;    // of the fast packet being assembled; 255 when none
    uint8_t CopiedLen = 0;       // data bytes taken so far (at most 223)
    uint8_t LastFrame = 0;       // frame counter of the last fast-packet frame taken
    uint64_t LastUse = 0;        // the node's count of frames taken when this slot took its last

    // Frees the slot.
    void Release()
    {
        FreeMessage = true;
        Ready = false;
        SystemMessage = false;
        FirstFrameSeen = false;
        N2kMsg.Clear();
        N2kMsg.Source = 0;
        SequenceId = 255;
        CopiedLen = 0;
        LastFrame = 0;
    }
};
