#include "link/LanTextInput.h"

#include "core/DataItem.h"
#include "core/StringUtils.h"
#include "link/OZProtocolHandler.h"

#include <algorithm>

namespace
{
const char* const cExpeditionFormat = "Expedition";
constexpr size_t cMaxPayload = static_cast<size_t>(DataItem::cMaxMessageLength);
} // namespace

LanTextInput::LanTextInput(const std::string& format)
    : m_linkId(string_compare(format, cExpeditionFormat) ? 'E' : '3'),
      m_sender(string_compare(format, cExpeditionFormat) ? eSenderExpedition : eSenderNMEA0183)
{
    m_message.reserve(OZProtocolCompiler::cHeaderSize + cMaxPayload);
    NewHeader();
}

void LanTextInput::NewHeader()
{
    m_compiler.BuildHeader(m_linkId, m_sender, eInstanceNet, eMessageData, eBitFieldNone);
}

int LanTextInput::Deliver(const unsigned char* data, size_t length, const Sink& sink)
{
    int messages = 0;
    for (size_t offset = 0, count = 0; offset < length; offset += count)
    {
        // A part that does not reach the end ends after its last line end, so no line is
        // cut in two (a receiver drops a part's unfinished last line); a part without a line
        // end is cut at the limit.
        count = std::min(cMaxPayload, length - offset);
        if (offset + count < length)
        {
            size_t end = count;
            while (end > 0 && data[offset + end - 1] != '\n' && data[offset + end - 1] != '\r')
                --end;
            if (end > 0)
                count = end;
        }
        m_compiler.ResetMessageBuffer();
        if (!m_compiler.AddRawData(data + offset, count))
            break;
        m_compiler.GetBuffer(m_message);
        ProtocolMessage message;
        message.m_buffer = m_message.data();
        message.m_length = m_message.size();
        sink(message);
        ++messages;
    }
    return messages;
}

int LanTextInput::Deliver(const unsigned char* data, size_t length, OZProtocolHandler* handler)
{
    if (handler == nullptr)
        return 0;
    return Deliver(data, length, [handler](ProtocolMessage& message) { handler->ProcessMessage(message); });
}
