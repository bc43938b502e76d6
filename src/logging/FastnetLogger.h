#pragma once

#include <vector>

// What the Fastnet parser and frame sender see of the Fastnet protocol monitor.
class FastnetLogger
{
public:
    // One Fastnet frame; transmitted is true for a frame this system sent.
    virtual void StoreSentence(const std::vector<unsigned char>& frame, bool transmitted) = 0;

protected:
    // Monitors are never destroyed through this interface.
    ~FastnetLogger() = default;
};
