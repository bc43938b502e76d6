#pragma once

#include "distribution/ExChannel.h"
#include "distribution/ExpeditionUserConfiguration.h"

#include <string>
#include <vector>

// The Expedition settings that concern single channels, as the output threads read them:
// the label and display format under which an imported Expedition channel is shown, the
// export rows sent to Expedition's user channels, and whether channel names alternate.
class ExpeditionChannelInfo
{
public:
    virtual ~ExpeditionChannelInfo() = default;

    // The recorded label of the channel; empty when none.
    virtual std::string GetChannelLabel(ExChannel channel) = 0;
    // The display format byte recorded for node 9; 0x61 when none.
    virtual unsigned char GetChannelFormat(ExChannel channel) = 0;
    // A copy of the export rows, in their order.
    virtual std::vector<ExpeditionUserConfiguration> GetExportChannels() = 0;
    // The "SendChannelNames" setting.
    virtual bool IsAlternatingEnabled() = 0;
};
