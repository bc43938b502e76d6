/*
 * Narrows the time of day to int32_t, which a day's 86,400,000 milliseconds fit.
 */
#include "calc/SystemClockInterface.h"

#include "core/TimeUtility.h"

int32_t SystemClockInterface::CurrentMillisecondsSinceMidnight() const
{
    return static_cast<int32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
}
