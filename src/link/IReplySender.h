#pragma once

#include "core/SenderIds.h"
#include "link/OZ_Protocol_Header.h"

#include <string>

// Where a device handler of the board link sends its text replies: one text message
// addressed to one board or display. The request handler of the displays implements
// it (port 2050), so that the handlers below it need not know it.
class IReplySender
{
public:
    virtual ~IReplySender() = default;

    // One text message to a device; an empty text sends nothing.
    virtual void SendReply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField,
                           eMessageType type) = 0;
};
