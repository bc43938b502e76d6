#pragma once

#include "distribution/ExpeditionSender.h"

#include <string>
#include <vector>

// The Expedition sink with its transports replaced by a list of the packets it would send.
class CapturingExpeditionSender : public ExpeditionSender
{
public:
    using ExpeditionSender::ExpeditionSender;
    std::vector<std::string> packets;

protected:
    bool Transmit(const char* packet, size_t length) override
    {
        packets.emplace_back(packet, length);
        return true;
    }
};
