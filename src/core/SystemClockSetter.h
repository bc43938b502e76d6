#pragma once

class DatabaseAccess;

// Sets the operating-system clock when TimeUtility::CompareTimes finds a setting due.
// The application hands one in from above (the system layer knows how to set the
// clock and where to record it); without one the clock is never set.
class SystemClockSetter
{
public:
    virtual ~SystemClockSetter() = default;

    // Sets the clock to the UT reading (seconds since the epoch) and records when it
    // was set; the database is the one handed to CompareTimes. True when the clock was set.
    virtual bool SetSystemClock(DatabaseAccess* database, double utSeconds) = 0;
};
