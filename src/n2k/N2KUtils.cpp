/*
 * Packs and unpacks the 29-bit CAN identifier and sorts frame bytes into a receive slot;
 * identifier 0x09F80123 gives priority 2, PGN 0x1F801 (129025) and source 0x23.
 */
#include "n2k/N2KUtils.h"

void N2KUtils::CanIdToN2k(uint32_t canId, uint8_t& priority, uint32_t& pgn, uint8_t& source, uint8_t& destination)
{
    priority = static_cast<uint8_t>((canId >> 26) & 0x7);
    source = static_cast<uint8_t>(canId & 0xFF);
    const uint32_t pf = (canId >> 16) & 0xFF;
    const uint32_t ps = (canId >> 8) & 0xFF;
    const uint32_t dataPage = (canId >> 24) & 1;
    if (pf < 240)
    {
        destination = static_cast<uint8_t>(ps);
        pgn = (dataPage << 16) | (pf << 8);
    }
    else
    {
        // These PGNs have no destination field, so they count as broadcast.
        destination = 0xFF;
        pgn = (dataPage << 16) | (pf << 8) | ps;
    }
}

uint32_t N2KUtils::N2ktoCanID(uint8_t priority, uint32_t pgn, uint32_t source, uint8_t destination)
{
    // Only the 18 bits of a PGN and the 8 of a source have room in the identifier.
    pgn &= 0x3FFFF;
    source &= 0xFF;
    const uint32_t pf = (pgn >> 8) & 0xFF;
    // The low byte of such a PGN must be 0, since the destination is ORed into the same bits.
    if (pf < 240)
        return (static_cast<uint32_t>(priority & 0x7) << 26) | (pgn << 8) |
               (static_cast<uint32_t>(destination) << 8) | source;
    return (static_cast<uint32_t>(priority & 0x7) << 26) | (pgn << 8) | source;
}

void N2KUtils::CopyBufToCANMsg(tN2kCANMsg& msg, uint8_t start, uint8_t end, const uint8_t* buf)
{
    for (int i = start; i < end && msg.CopiedLen < N2KMsg::MaxDataLen; ++i)
        msg.N2kMsg.Data[msg.CopiedLen++] = buf[i];
}

void N2KUtils::CopyBufToCANMsg2(tN2kCANMsg& msg, uint8_t start, uint8_t end, const uint8_t* buf)
{
    const int counter = buf[0] & 0x1F;
    // Frame 0 holds 6 data bytes, later ones 7, so frame 2 starts at 13. CopiedLen counts bytes
    // and does not mark where the data ends.
    int offset = counter == 0 ? 0 : 7 * counter - 1;
    for (int i = start; i < end && offset < N2KMsg::MaxDataLen && msg.CopiedLen < N2KMsg::MaxDataLen; ++i)
    {
        msg.N2kMsg.Data[offset++] = buf[i];
        ++msg.CopiedLen;
    }
}

bool IsProprietaryFastPacketMessage(uint64_t pgn)
{
    return pgn == 126720 || (pgn >= 130816 && pgn <= 131071);
}
