#pragma once

#include <atomic>

// A LAN UDP text output (NMEA 0183 or Expedition). So far only its message count.
class UDPSender
{
public:
    // Messages sent on every LAN UDP output; the processor statistics read and reset it.
    static std::atomic<int> m_sentMessages;
};
