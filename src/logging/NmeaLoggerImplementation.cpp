/*
 * Keeps the last sentence for each type and sender pair in a nested map, shows that map as an HTML
 * table, and appends sentences to a log file while logging is on. StoreSentence does the table and
 * file work under one hold of m_mutex, then publishes the line count after releasing it. The table
 * is bounded: when it is full, known entries are still refreshed but new ones are refused.
 */
#include "logging/NmeaLoggerImplementation.h"

#include "model/FieldLookup.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

namespace
{
const eFieldId cLineCountField = eFieldNmeaLogRows;

// Rate-limited error ids of this monitor.
const int cImplausibleTypeErrorId = 9101;
const int cTableFullErrorId = 9102;

const char* const cHeaderCell = "\n        ";
const char* const cHeaders[] = {
    "<th style=\"background-color:#bcbfc4;\">Message<br>Type</th>",
    "<th style=\"background-color:#bcbfc4;\">Sender</th>",
    "<th style=\"background-color:#bcbfc4;\">Port</th>",
    "<th style=\"background-color:#bcbfc4;\">Message</th>",
    "<th style=\"background-color:#bcbfc4;\">System Time</th>",
};

bool IsLetterOrDigit(char c)
{
    // Plain range tests do not depend on the locale and, unlike std::isalnum, are defined for
    // negative char values.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string SenderName(unsigned short senderPair)
{
    // The sender is the high byte: pair 0x0302 is sender 3, instance 2.
    return FieldLookup::GetStringForSenderId(static_cast<eSenderId>(senderPair >> 8));
}
} // namespace

NmeaLoggerImplementation::NmeaLoggerImplementation(MessageQueue<DataItem>& messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

NmeaLoggerImplementation::~NmeaLoggerImplementation()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sentences.clear();
}

std::string NmeaLoggerImplementation::FileNamePrefix() const
{
    return "NMEALog";
}

bool NmeaLoggerImplementation::IsPlausibleSentenceType(const std::string& sentenceType)
{
    if (sentenceType.size() < 3 || sentenceType.size() > 6)
        return false;
    for (size_t i = 0; i < sentenceType.size(); ++i)
    {
        char c = sentenceType[i];
        // The index is zero-based, so "XDR-a" passes with its '-' at 3, while "XD-a" fails with it
        // at 2.
        if (!IsLetterOrDigit(c) && !(c == '-' && i >= 3))
            return false;
    }
    return true;
}

void NmeaLoggerImplementation::StoreSentence(std::string sentenceType, unsigned short senderPair,
                                             const std::string& sentence)
{
    // Stays 0, meaning nothing to publish, when logging is off or the cap has been reached.
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The outcome for the table does not affect the log: a sentence refused here is still
        // passed to WriteLogFile below.
        StoreInTable(std::move(sentenceType), senderPair, sentence);
        if (m_logging)
        {
            std::string source = SenderName(senderPair) + ":" + std::to_string(senderPair & 0xFF);
            count = WriteLogFile(source, sentence);
        }
    }
    if (count > 0)
        PublishLineCount(cLineCountField, count);
}

void NmeaLoggerImplementation::StoreInTable(std::string sentenceType, unsigned short senderPair,
                                            const std::string& sentence)
{
    long now = static_cast<long>(TimeUtility::CurrentTimestampMilliseconds());
    if (!IsPlausibleSentenceType(sentenceType))
    {
        EventLogger::ErrorRateLimit(cImplausibleTypeErrorId, "NMEA monitor: sentence type not plausible, not shown");
        return;
    }
    auto type = m_sentences.find(sentenceType);
    if (type != m_sentences.end())
    {
        auto entry = type->second.find(senderPair);
        if (entry != type->second.end())
        {
            // Replacing an entry leaves m_entryCount alone and comes before the bounds check, so
            // it works in a full table too.
            entry->second = std::make_pair(sentence, now);
            return;
        }
    }
    // A new entry must fit both bounds. With 64 types stored, a known type can still gain a sender
    // pair but a 65th type is refused; at 1024 entries nothing new is added.
    if (m_entryCount >= cMaxEntries || (type == m_sentences.end() && m_sentences.size() >= cMaxSentenceTypes))
    {
        EventLogger::ErrorRateLimit(cTableFullErrorId, "NMEA monitor: table full, sentence not shown");
        return;
    }
    // Creates the inner map too if the type is new. The count must rise with every insertion here,
    // because it stands for the sum of all inner map sizes.
    m_sentences[sentenceType][senderPair] = std::make_pair(sentence, now);
    ++m_entryCount;
}

int32_t NmeaLoggerImplementation::WriteLogFile(const std::string& source, const std::string& sentence)
{
    switch (NextLine())
    {
    case eLineAction::Capped:
        // This monitor stops logging at the cap.
        m_logging = false;
        return 0;
    case eLineAction::Write:
        // The sentence carries its own CR LF; the stream is flushed when it fills
        // or the file is closed.
        m_logFile << TimeUtility::GetEventLogTimeString() << ' ' << source << ' ' << sentence;
        break;
    case eLineAction::Publish:
        break;
    }
    // Reached for Publish as well as Write, so a call that wrote no line can still report the
    // count.
    return m_lineCount;
}

void NmeaLoggerImplementation::ClearLoggingMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sentences.clear();
    // Must be reset together with the map, or an empty table would go on refusing entries as if it
    // were full.
    m_entryCount = 0;
}

std::string NmeaLoggerImplementation::GetHTMLString() const
{
    std::string html = "<font size=\"10\" face=\"Courier New\"><table width=\"100%\">";
    for (const char* header : cHeaders)
    {
        html += cHeaderCell;
        html += header;
        html += ' ';
    }
    html += "\n    ";

    // Held for the whole walk, since StoreSentence may change the map from another thread. The
    // fixed header above needs no lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    int row = 0;
    for (const auto& type : m_sentences)
    {
        bool firstOfType = true;
        for (const auto& entry : type.second)
        {
            // Counted across all types, so the grey stripes on odd rows keep alternating from one
            // type to the next.
            ++row;
            html += (row % 2 == 1) ? "<tr style=\"background-color:#e6e6e6;\">" : "<tr>";
            html += "<td>";
            // The map keeps the rows of a type together, so its name appears only in the first of
            // them.
            if (firstOfType)
                html += html_escape(type.first);
            html += "</td><td>";
            html += SenderName(entry.first);
            html += "</td><td>";
            html += FieldLookup::GetInstanceStringForSenderPair(entry.first);
            html += "</td><td>";
            html += html_escape(entry.second.first);
            html += "</td><td align=\"right\">";
            html += TimeUtility::GetTimeString_ms(entry.second.second);
            html += "</td></tr>";
            firstOfType = false;
        }
    }
    html += "</table></font>";
    return html;
}
