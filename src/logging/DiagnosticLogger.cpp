/*
 * Gives the protocol monitors their shared logging switch, log file and line count. StartLogging
 * resets the count and opens the file; a line then passes through NextLine, which counts it and
 * decides whether it is written. StoreRecentMessage keeps the text even while logging is off, and
 * publishes the count once the mutex is released. OpenLogFile, CloseLogFile, NextLine and
 * WriteTimeStampedLine run with the mutex already held; it is not recursive, so they must not lock
 * it.
 */
#include "logging/DiagnosticLogger.h"

#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "core/TimeUtility.h"
#include "logging/DataLogDirectory.h"
#include "core/EventLogger.h"
#include "logging/RecentMessages.h"

namespace
{
const char* const cLogFileNameSuffix = ".log";
const unsigned short cThisProcessor = eSenderOZProcessor << 8; // instance 0
} // namespace

DiagnosticLogger::DiagnosticLogger(MessageQueue<DataItem>& messageQueue) : m_messageQueue(messageQueue) {}

DiagnosticLogger::~DiagnosticLogger()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseLogFile();
}

void DiagnosticLogger::StartLogging()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_logging)
        return;
    m_logging = true;
    m_lineCount = 0;
    // The result is ignored: without a file, lines are still counted and the count can be
    // published.
    OpenLogFile();
}

void DiagnosticLogger::StopLogging()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_logging)
        return;
    CloseLogFile();
    m_logging = false;
}

bool DiagnosticLogger::IsLogging() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logging;
}

int32_t DiagnosticLogger::GetLineCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineCount;
}

bool DiagnosticLogger::OpenLogFile()
{
    if (m_logFile.is_open())
        return true;
    std::string directory = DataLogDirectory::Create();
    if (!directory.empty())
    {
        // The date is taken once, at opening, so logging past midnight stays in the same file.
        std::string path = directory + "/" + FileNamePrefix() + "_" + TimeUtility::GetFileDateString() +
                           cLogFileNameSuffix;
        // Drops failure bits that an earlier open or close may have left.
        m_logFile.clear();
        m_logFile.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    }
    if (!m_logFile.is_open())
    {
        // errno belongs to a failed open; without a directory none was tried, so 0 is passed.
        EventLogger::SystemError(directory.empty() ? 0 : errno, "Unable to open Log File");
        return false;
    }
    return true;
}

void DiagnosticLogger::CloseLogFile()
{
    if (!m_logFile.is_open())
        return;
    m_logFile.flush();
    // A failing close marks the stream failed; nothing more is reported.
    m_logFile.close();
}

DiagnosticLogger::eLineAction DiagnosticLogger::NextLine()
{
    // Counted on every call, also when nothing is written.
    if (m_lineCount < INT32_MAX)
        ++m_lineCount;
    if (m_lineCount > cMaxLogLines && m_logFile.is_open())
    {
        CloseLogFile();
        return eLineAction::Capped;
    }
    return m_logFile.is_open() ? eLineAction::Write : eLineAction::Publish;
}

int32_t DiagnosticLogger::WriteTimeStampedLine(const std::string& text)
{
    eLineAction action = NextLine();
    if (action == eLineAction::Capped)
        return 0;
    if (action == eLineAction::Write)
    {
        m_logFile << TimeUtility::GetTimeString_ms(TimeUtility::CurrentTimestampDecimalSeconds()) << ' ' << text
                  << '\n';
        m_logFile.flush();
    }
    return m_lineCount;
}

void DiagnosticLogger::StoreRecentMessage(RecentMessages& messages, const std::string& text, bool sent,
                                          eFieldId countField)
{
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.Add(text, sent);
        if (m_logging)
            count = WriteTimeStampedLine(text);
    }
    // Zero can stand for nothing to publish because a counted line gives at least 1.
    if (count > 0)
        PublishLineCount(countField, count);
}

void DiagnosticLogger::PublishLineCount(eFieldId countField, int32_t count)
{
    DataItem item(cThisProcessor, eConfigNone, nullptr);
    item.AddIntegerDataElement(countField, static_cast<long>(count), true);
    m_messageQueue.PublishData(std::move(item));
}
