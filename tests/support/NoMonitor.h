#pragma once

#include "logging/FastnetLogger.h"

#include <vector>

// A Fastnet monitor that keeps nothing, for frame senders under test.
class NoMonitor : public FastnetLogger
{
public:
    void StoreSentence(const std::vector<unsigned char>&, bool) override {}
};
