#pragma once

#include "core/SenderIds.h"
#include "link/OZ_Protocol_Header.h"

#include <string>

// One queued reply to a device; always sent as a type 'S' message.
struct ReplyData
{
    eSenderId sender = eSenderNone;
    eSenderInstance instance = static_cast<eSenderInstance>(0);
    std::string text;
    eBitField bitField = eBitFieldNone;
};
