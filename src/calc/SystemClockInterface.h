#pragma once

#include "calc/ClockInterface.h"

// The system clock's milliseconds since midnight UTC.
class SystemClockInterface : public ClockInterface
{
public:
    int32_t CurrentMillisecondsSinceMidnight() const override;
};
