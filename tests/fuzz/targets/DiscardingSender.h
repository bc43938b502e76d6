#pragma once

#include "link/MulticastSenderInterface.h"

// A sender that drops what it is given: replies to fuzzed requests go nowhere and
// use no memory.
class DiscardingSender : public MulticastSenderInterface
{
public:
    void Send(const std::vector<unsigned char>&) override {}
};
