#pragma once

#include <vector>

// Sends one board-link message as one datagram. Components that send hold one of
// these, so tests can hand them a capturing sender.
class MulticastSenderInterface
{
public:
    virtual ~MulticastSenderInterface() = default;
    virtual void Send(const std::vector<unsigned char>& message) = 0;
};
