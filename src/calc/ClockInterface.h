#pragma once

#include <cstdint>

// A source of the processor's time of day in milliseconds since midnight.
class ClockInterface
{
public:
    virtual ~ClockInterface() = default;
    virtual int32_t CurrentMillisecondsSinceMidnight() const = 0;
};
