#pragma once

// The NMEA 2000 receive dispatcher. So far only the once-a-second source check of the
// maintenance loop.
class N2KHandler
{
public:
    // Drops the devices of the configured NMEA 2000 sources that have fallen silent.
    // The source tracking comes with the handler: until then there is nothing to check.
    static void CheckCanSources();
};
