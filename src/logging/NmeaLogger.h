#pragma once

#include <string>

// What the NMEA 0183 receiver and sender see of the NMEA 0183 protocol monitor.
class NmeaLogger
{
public:
    // One sentence: its type name, the sender pair it came from or went to
    // (sender << 8 | instance) and its text as received or sent (with CR LF).
    virtual void StoreSentence(std::string sentenceType, unsigned short senderPair, const std::string& sentence) = 0;

protected:
    // Monitors are never destroyed through this interface.
    ~NmeaLogger() = default;
};
