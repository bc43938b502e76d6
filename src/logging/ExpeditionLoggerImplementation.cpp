#include "logging/ExpeditionLoggerImplementation.h"

#include "core/StringUtils.h"
#include "core/TimeUtility.h"

namespace
{
const eFieldId cLineCountField = eFieldExpeditionLogRows;
}

ExpeditionLoggerImplementation::ExpeditionLoggerImplementation(MessageQueue<DataItem>& messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

ExpeditionLoggerImplementation::~ExpeditionLoggerImplementation()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

std::string ExpeditionLoggerImplementation::FileNamePrefix() const
{
    return "ExpeditionLog";
}

void ExpeditionLoggerImplementation::StoreMessage(const std::vector<unsigned char>& message, bool sent)
{
    std::string text(message.begin(), message.end());
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.size() >= cMaxMessages)
            m_messages.pop_front();
        m_messages.push_back({text, sent, TimeUtility::CurrentTimestampMilliseconds()});
        if (m_logging)
            count = WriteLogFile(text);
    }
    if (count > 0)
        PublishLineCount(cLineCountField, count);
}

int32_t ExpeditionLoggerImplementation::WriteLogFile(const std::string& text)
{
    return WriteTimeStampedLine(text);
}

void ExpeditionLoggerImplementation::ClearLoggingMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

std::string ExpeditionLoggerImplementation::GetHTMLString() const
{
    std::string html = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
                       "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
                       "\n        <th style=\"background-color:#bcbfc4;\">Sent</th>"
                       "\n        <th style=\"background-color:#bcbfc4;\">Message</th>"
                       "\n    ";
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& entry : m_messages)
    {
        html += "<tr><td align=\"left\">";
        html += TimeUtility::GetTimeString_ms(static_cast<long>(entry.time));
        html += "</td><td align=\"left\">";
        html += entry.sent ? "Sent" : "Received";
        html += "</td><td align=\"left\">";
        // Outside text: shown, never interpreted.
        html += html_escape(entry.text);
        html += "</td></tr>";
    }
    html += "</table></font></BODY></HTML>";
    return html;
}
