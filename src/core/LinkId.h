#pragma once

#include <cstdint>

// Board-link channel of a bus item, selected by the first byte of a board-link header.
enum eLinkId : uint32_t
{
    eLinkNone = 0xE101,       // any other byte; not routed by link
    eLinkA = 0xE102,          // 'A'
    eLinkFastnet = 0xE103,    // 'F'
    eLinkNmea0183 = 0xE104,   // '3'
    eLinkN = 0xE105,          // 'N'
    eLinkExpedition = 0xE106, // 'E'
    eLinkInertial = 0xE107,   // 'M'
    eLinkD = 0xE10B,          // 'D'
};
