/*
 * Turns each Fastnet frame into one line of hexadecimal text, then stores that text instead of the
 * raw bytes. Clearing and page building take m_mutex around the shared m_messages list.
 */
#include "logging/FastnetLoggerImplementation.h"

#include <cstdio>

namespace
{
const eFieldId cLineCountField = eFieldFastnetLogRows;
const size_t cFrameHeaderLength = 5;
} // namespace

FastnetLoggerImplementation::FastnetLoggerImplementation(MessageQueue<DataItem>& messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

std::string FastnetLoggerImplementation::FileNamePrefix() const
{
    return "FastnetLog";
}

std::string FastnetLoggerImplementation::FrameText(const std::vector<unsigned char>& frame, bool transmitted)
{
    std::string text = transmitted ? "TX : " : "RX : ";
    // Prefix, three characters per byte and the separator: a 7-byte frame needs 5 + 21 + 3 = 29.
    text.reserve(text.size() + frame.size() * 3 + 3);
    for (size_t i = 0; i < frame.size(); ++i)
    {
        if (i == cFrameHeaderLength)
            text += "-- ";
        // Two digits, a space and the terminating zero fill it exactly.
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X ", frame[i]);
        text += hex;
    }
    return text;
}

void FastnetLoggerImplementation::StoreSentence(const std::vector<unsigned char>& frame, bool transmitted)
{
    StoreRecentMessage(m_messages, FrameText(frame, transmitted), transmitted, cLineCountField);
}

void FastnetLoggerImplementation::ClearLoggingMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.Clear();
}

std::string FastnetLoggerImplementation::GetHTMLString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No direction column, because each text already starts with its direction.
    return m_messages.GetHTMLString(false);
}
