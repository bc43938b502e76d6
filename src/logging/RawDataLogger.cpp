/*
 * Records the raw messages of one sender as lines of decimal byte values for a limited time. The
 * constructor opens the file, sets the start state and only then subscribes; Update checks the
 * time window, then the sender, and LogData formats the bytes. No timer ends the recording: the
 * first item delivered after the window closes the file.
 */
#include "logging/RawDataLogger.h"

#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

namespace
{
const char* const cFilePrefix = "RawDataLog";
const char* const cFileSuffix = ".log";
} // namespace

RawDataLogger::RawDataLogger(eSenderId senderId, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_senderId(senderId)
{
    if (!OpenLogFile())
        return;
    m_opened = true;
    // Set before subscribing: from then on only bus deliveries (one at a time) touch them.
    m_logging = true;
    m_startTime = TimeUtility::CurrentTimestampSeconds();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(m_senderId, this);
}

RawDataLogger::~RawDataLogger()
{
    // Off the bus before the file closes, so that no Update can reach it.
    LeaveBus();
}

bool RawDataLogger::OpenLogFile()
{
    const std::string name = std::string(cFilePrefix) + "_" + TimeUtility::GetFileDateTimeString() + cFileSuffix;
    if (!m_logFile.Open(name, s_sizeLimit.load()))
    {
        EventLogger::SystemError(errno, "Unable to open Raw Data Log File");
        return false;
    }
    return true;
}

void RawDataLogger::Update(const DataItem& item)
{
    if (!m_logging)
        return;
    // The comparison is strict: with a start at 1000, an item at 1060 is still recorded and one at
    // 1061 ends the recording.
    if (TimeUtility::CurrentTimestampSeconds() - cLoggingWindowSeconds > m_startTime)
    {
        m_logging = false;
        m_logFile.Close();
        return;
    }
    if (item.m_sender == m_senderId)
        LogData(item);
}

void RawDataLogger::LogData(const DataItem& item)
{
    // Only items that consist of a raw message are recorded.
    if (!item.m_elements.empty())
        return;
    unsigned char* bytes = nullptr;
    int length = item.GetMessageData(&bytes);
    std::string text;
    // Without bytes the text stays empty, and a line holding just the time is still written.
    if (bytes != nullptr && length > 0)
    {
        // At most three digits and a comma per byte; the bytes 10 and 255 become "10,255," with
        // the comma kept at the end.
        text.reserve(static_cast<size_t>(length) * 4);
        for (int i = 0; i < length; ++i)
        {
            text += std::to_string(static_cast<int>(bytes[i]));
            text += ',';
        }
    }
    WriteLogFile(text.c_str());
}

void RawDataLogger::WriteLogFile(const char* text)
{
    if (m_logFile.WriteLine(text) == TimedLineFile::eWrite::LimitReached)
        EventLogger::LogEventRateLimit(
            cSizeLimitLogId, "Raw data log %s reached its size limit of %llu bytes: recording stopped",
            m_logFile.Path().c_str(), static_cast<unsigned long long>(m_logFile.SizeLimit()));
}
