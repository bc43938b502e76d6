#pragma once

#include <cstdint>
#include <map>
#include <string>

// One user channel of the registry: the Fastnet node that owns it, its label, the
// format byte each node uses for it, the format of the last frame each node sent for it,
// how many more label hand-overs carry its label, and whether this processor outputs it.
struct ChannelInfo
{
    uint8_t node = 0;
    std::string label;
    // What each node shows the channel's numbers in: as configured, or as a peer's frames
    // give it. The processor sends the channel in its node's format.
    std::map<uint8_t, uint8_t> formats;
    // The format of the last frame of each node, the processor's own and a channel's off
    // frame included: what the raw value that frame carried is read in.
    std::map<uint8_t, uint8_t> frameFormats;
    int32_t labelSendCount = 3;
    bool enabled = false;
};
