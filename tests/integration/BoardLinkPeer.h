#pragma once

#include "support/MulticastProbe.h"

#include <chrono>
#include <string>
#include <vector>

// What a simulated board or display on the board link sends to the processor and how it
// picks its own messages out of the request port's traffic.
namespace BoardLinkPeer
{
using Bytes = std::vector<unsigned char>;

// A board's text message to the processor (sender 15, instance 0): link 'A', version 1,
// one field holding the text (at most 65535 bytes).
inline Bytes TextMessage(unsigned char sender, unsigned char instance, char type, unsigned char bitField,
                         const std::string& text)
{
    Bytes message = {'A', 1, 0, 0, 0, 0, 1, sender, instance, 15, 0, static_cast<unsigned char>(type), bitField, 1,
                     static_cast<unsigned char>(text.size() & 0xFF), static_cast<unsigned char>(text.size() >> 8)};
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

// A ping carries field 0xFE08 with the byte to echo.
inline Bytes Ping(unsigned char sender, unsigned char instance)
{
    return {'A', 1, 0, 0, 0, 0, 2, sender, instance, 15, 0, 'P', 0, 1, 7, 0, 0x08, 0xFE, 0x40, 0x33, 0, 0, 0};
}

// The next message on the request port to the given device, skipping everything else.
inline bool NextMessageTo(MulticastProbe& probe, unsigned char sender, unsigned char instance, Bytes& message,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(5000))
{
    do
    {
        if (!probe.Receive(message, wait))
            return false;
    } while (message.size() < 16 || message[9] != sender || message[10] != instance);
    return true;
}

// The text of a processor's message.
inline std::string Text(const Bytes& message)
{
    return message.size() < 16 ? std::string() : std::string(message.begin() + 16, message.end());
}
} // namespace BoardLinkPeer
