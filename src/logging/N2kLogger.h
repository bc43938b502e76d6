#pragma once

class N2KMsg;

// What the NMEA 2000 node and output sink see of the NMEA 2000 protocol monitor.
class N2kLogger
{
public:
    // One complete NMEA 2000 message, received or sent.
    virtual void StoreSentence(const N2KMsg& message) = 0;

protected:
    // Monitors are never destroyed through this interface.
    ~N2kLogger() = default;
};
