#pragma once

#include <atomic>
#include <cstdint>

// How many times the Fastnet output has sent the user channels' enable lists since the
// last reset (a display announcing itself, the interface coming up): they go out four
// times after each. Reset from the bus thread, counted on the distribution thread.
class FastnetChannelEnable
{
public:
    std::atomic<int32_t> m_channelEnableCount{0};
};
