#pragma once

#include "core/SenderIds.h"
#include "link/OZProtocolCompiler.h"
#include "link/ProtocolMessage.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class OZProtocolHandler;

// Turns text received on the LAN (a UDP datagram, a block read from a TCP client) into
// board-link data messages, so the dispatcher treats it like text from a board's serial
// port: the format "Expedition" (any letter case) gives link 'E' and sender 18, any other
// format link '3' and sender 12; the instance is 20, the recipient everyone.
//
// A bus item holds at most DataItem::cMaxMessageLength body bytes, so longer text is
// handed on as several messages, in order, under the same header; nothing is dropped. A
// part that is not the last ends after a line end where it holds one.
// One instance belongs to one thread.
class LanTextInput
{
public:
    using Sink = std::function<void(ProtocolMessage&)>;

    explicit LanTextInput(const std::string& format);

    // A new header: the time stamp and sequence number of the messages that follow.
    void NewHeader();

    // Wraps the bytes and hands every message to the sink; the number of messages.
    int Deliver(const unsigned char* data, size_t length, const Sink& sink);
    // The same to the protocol handler's ProcessMessage.
    int Deliver(const unsigned char* data, size_t length, OZProtocolHandler* handler);

    char LinkId() const { return m_linkId; }
    eSenderId Sender() const { return m_sender; }

private:
    char m_linkId;
    eSenderId m_sender;
    OZProtocolCompiler m_compiler;
    std::vector<unsigned char> m_message;
};
