#pragma once

#include <cstdint>
#include <map>
#include <string>

// One user channel of the registry: the Fastnet node that owns it, its label, the
// format byte each node uses for it, how many more label hand-overs carry its
// label, and whether this processor outputs it.
struct ChannelInfo
{
    uint8_t node = 0;
    std::string label;
    std::map<uint8_t, uint8_t> formats;
    int32_t labelSendCount = 3;
    bool enabled = false;
};
