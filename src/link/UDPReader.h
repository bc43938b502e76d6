#pragma once

#include <atomic>

// A LAN UDP text input (NMEA 0183 or Expedition). So far only its message count.
class UDPReader
{
public:
    // Messages received on every LAN UDP input; the processor statistics read and reset it.
    static std::atomic<int> m_receivedMsgs;
};
