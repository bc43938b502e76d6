/*
 * Holds a bounded list of time-stamped messages and renders it as a complete HTML page. Add
 * appends at the back and drops from the front, so list order is age order and the page runs from
 * oldest to newest without sorting.
 */
#include "logging/RecentMessages.h"

#include "core/StringUtils.h"
#include "core/TimeUtility.h"

namespace
{
const char* const cHeaderCell = "\n        ";
const char* const cTimeHeader = "<th style=\"background-color:#bcbfc4;\">System Time</th>";
const char* const cSentHeader = "<th style=\"background-color:#bcbfc4;\">Sent</th>";
const char* const cMessageHeader = "<th style=\"background-color:#bcbfc4;\">Message</th>";
} // namespace

void RecentMessages::Add(const std::string& text, bool sent)
{
    // Dropping before adding keeps the list within its bound at every moment: the 34th message
    // pushes out the first.
    if (m_messages.size() >= cMaxMessages)
        m_messages.pop_front();
    m_messages.push_back({TimeUtility::CurrentTimestampMilliseconds(), text, sent});
}

void RecentMessages::Clear()
{
    m_messages.clear();
}

std::string RecentMessages::GetHTMLString(bool withDirection) const
{
    std::string html = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">";
    html += cHeaderCell;
    html += cTimeHeader;
    if (withDirection)
    {
        html += cHeaderCell;
        html += cSentHeader;
    }
    html += cHeaderCell;
    html += cMessageHeader;
    html += "\n    ";
    for (const Entry& entry : m_messages)
    {
        html += "<tr><td align=\"left\">";
        html += TimeUtility::GetTimeString_ms(static_cast<long>(entry.time));
        html += "</td><td align=\"left\">";
        // Must follow the same condition as the header above, or the cells would no longer line up
        // with their columns.
        if (withDirection)
        {
            html += entry.sent ? "Sent" : "Received";
            html += "</td><td align=\"left\">";
        }
        // Outside text: shown, never interpreted.
        html += html_escape(entry.text);
        html += "</td></tr>";
    }
    html += "</table></font></BODY></HTML>";
    return html;
}
