#pragma once

#include "support/BoardReading.h"

#include <cstdint>
#include <vector>

// A speed board's log-pulse reading as the board sends it to the multicast group: sender 1
// (speed board), two fields: 0x0200 the time of the newest pulse (ms since midnight), 0x0201
// the 16-bit pulse counter.
inline std::vector<unsigned char> SpeedBoardPulses(uint8_t sequence, uint32_t pulseTime, uint32_t counter)
{
    return BoardReading(1, sequence, pulseTime, {{0x0200, pulseTime}, {0x0201, counter}});
}
