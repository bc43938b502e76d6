#pragma once

#include "n2k/N2KMsg.h"

#include <cstdint>

// A chart plotter's navigation data (PGN 129284) from canboat's actisense-522 capture, stamped
// 2025-04-25 17:09:21 UT, byte for byte: 40 m to the waypoint at a closing velocity of
// 10.28 m/s (20 kn), 3 s to go, and an ETA of 19:09:21 on 2025-04-25, 2 h after the stamp (as
// if written in local time).
inline N2KMsg CapturedNavigationData()
{
    static const uint8_t cBytes[] = {0xFF, 0xA0, 0x0F, 0x00, 0x00, 0x44, 0x10, 0x9D, 0x1A, 0x29, 0xEB, 0x4E,
                                     0xDB, 0x53, 0x38, 0x55, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                     0x00, 0x60, 0xE3, 0x16, 0x00, 0xCA, 0x91, 0xFE, 0x04, 0x04};
    N2KMsg msg;
    msg.SetPGN(129284);
    msg.Priority = 4;
    for (uint8_t byte : cBytes)
        msg.AddByte(byte);
    return msg;
}
