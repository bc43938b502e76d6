#pragma once

#include <vector>

// What the Expedition receiver and sender see of the Expedition protocol monitor.
class ExpeditionLogger
{
public:
    // One Expedition message; sent is true for a message this system sent.
    virtual void StoreMessage(const std::vector<unsigned char>& message, bool sent) = 0;

protected:
    // Monitors are never destroyed through this interface.
    ~ExpeditionLogger() = default;
};
