#pragma once

#include <cstdint>

// The processor's traffic counters and up-time for the status message to the displays;
// a counter that could not be read is 0.
struct StatusDistributionData
{
    uint32_t interface1Received = 0; // 0x5102
    uint32_t interface1Sent = 0;     // 0x5103
    uint32_t processorReceived = 0;  // 0x5100
    uint32_t processorSent = 0;      // 0x5101
    uint32_t upTime = 0;             // 0x5120
};
