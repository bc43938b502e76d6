#include "logging/FastnetLoggerImplementation.h"

#include "core/TimeUtility.h"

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

FastnetLoggerImplementation::~FastnetLoggerImplementation()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

std::string FastnetLoggerImplementation::FileNamePrefix() const
{
    return "FastnetLog";
}

std::string FastnetLoggerImplementation::FrameText(const std::vector<unsigned char>& frame, bool transmitted)
{
    std::string text = transmitted ? "TX : " : "RX : ";
    text.reserve(text.size() + frame.size() * 3 + 3);
    for (size_t i = 0; i < frame.size(); ++i)
    {
        if (i == cFrameHeaderLength)
            text += "-- ";
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X ", frame[i]);
        text += hex;
    }
    return text;
}

void FastnetLoggerImplementation::StoreSentence(const std::vector<unsigned char>& frame, bool transmitted)
{
    std::string text = FrameText(frame, transmitted);
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.size() >= cMaxMessages)
            m_messages.pop_front();
        m_messages.push_back({TimeUtility::CurrentTimestampMilliseconds(), text});
        if (m_logging)
            count = WriteLogFile(text);
    }
    if (count > 0)
        PublishLineCount(cLineCountField, count);
}

int32_t FastnetLoggerImplementation::WriteLogFile(const std::string& text)
{
    return WriteTimeStampedLine(text);
}

void FastnetLoggerImplementation::ClearLoggingMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

std::string FastnetLoggerImplementation::GetHTMLString() const
{
    std::string html = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
                       "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
                       "\n        <th style=\"background-color:#bcbfc4;\">Message</th>"
                       "\n    ";
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& entry : m_messages)
    {
        html += "<tr><td align=\"left\">";
        html += TimeUtility::GetTimeString_ms(static_cast<long>(entry.time));
        html += "</td><td align=\"left\">";
        html += entry.text;
        html += "</td></tr>";
    }
    html += "</table></font></BODY></HTML>";
    return html;
}
