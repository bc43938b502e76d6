#pragma once

// The Expedition channel map as the Expedition output scheduler reads it. So far it has
// no operations: they come with the channel configuration.
class ExpeditionChannelInfo
{
public:
    virtual ~ExpeditionChannelInfo() = default;
};
