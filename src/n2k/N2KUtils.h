#pragma once

#include "n2k/N2kCANMsg.h"

#include <cstdint>

// The 29-bit CAN identifier of NMEA 2000 and the copying of frame bytes into a receive
// slot.
//
// Identifier: priority in bits 26-28, data page in bit 24, PDU format (PF) in bits
// 16-23, PDU specific in bits 8-15 (the destination when PF < 240, else the low byte of
// the PGN) and the source in bits 0-7.
class N2KUtils
{
public:
    static void CanIdToN2k(uint32_t canId, uint8_t& priority, uint32_t& pgn, uint8_t& source, uint8_t& destination);
    static uint32_t N2ktoCanID(uint8_t priority, uint32_t pgn, uint32_t source, uint8_t destination);

    // Appends buf[start .. end-1] at offset CopiedLen of the message.
    static void CopyBufToCANMsg(tN2kCANMsg& msg, uint8_t start, uint8_t end, const uint8_t* buf);
    // Places buf[start .. end-1] of a fast-packet frame where its frame counter (low 5
    // bits of buf[0]) puts them: frame 0 from data byte 0, frame k from byte 7k - 1.
    static void CopyBufToCANMsg2(tN2kCANMsg& msg, uint8_t start, uint8_t end, const uint8_t* buf);
};

// True for the proprietary PGNs that travel as fast packets: 126720 and 130816..131071.
bool IsProprietaryFastPacketMessage(uint64_t pgn);
