/*
 * Subscribes to one field on the message bus and appends its values to a dated text file. The
 * constructor opens the file first and subscribes only if that worked. Each delivery enters
 * through Update, which picks the matching element, formats it through LogData and ends in
 * WriteLogFile.
 */
#include "logging/FieldLogger.h"

#include "core/DataItem.h"
#include "model/FieldLookup.h"
#include "core/MessageQueue.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

namespace
{
const char* const cFilePrefix = "FieldLog";
const char* const cFileSuffix = ".log";
} // namespace

FieldLogger::FieldLogger(eFieldId fieldId, unsigned short senderPair, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_fieldId(fieldId), m_senderPair(senderPair)
{
    m_opened = OpenLogFile();
    if (m_opened && m_messageQueue != nullptr)
        m_messageQueue->Subscribe(m_fieldId, this);
}

FieldLogger::~FieldLogger()
{
    // Off the bus before the file closes, so that no Update can reach it.
    LeaveBus();
}

bool FieldLogger::OpenLogFile()
{
    // The field id is padded to four hexadecimal digits, so id 0x41 gives a name starting
    // "FieldLog_0x0041_".
    const std::string name = std::string(cFilePrefix) + "_" +
                             EventLogger::FormatLogString("0x%04x", static_cast<unsigned int>(m_fieldId)) + "_" +
                             TimeUtility::GetFileDateString() + cFileSuffix;
    if (!m_logFile.Open(name, s_sizeLimit.load()))
    {
        EventLogger::SystemError(errno, "Unable to open FieldId Log File");
        return false;
    }
    return true;
}

void FieldLogger::Update(const DataItem& item)
{
    // An item yields at most one line: the first known element of this field ends the loop.
    for (const auto& element : item.m_elements)
    {
        // An unknown value (its source fell silent) is no row of the log.
        if (element->m_fieldId != m_fieldId || element->IsUnknown())
            continue;
        // With every sender in one file, the line has to name its source before the value. 12.3456
        // is written here as 12.346, but with four decimals when one sender pair is selected.
        if (m_senderPair == 0)
        {
            LogData(FieldLookup::GetStringForSenderId(item.m_sender) + ":" +
                    std::to_string(static_cast<int>(item.m_instance)) + "," +
                    EventLogger::FormatLogString("%5.3f", element->m_value));
            return;
        }
        // Sender and instance belong to the item: no later element can match either.
        if (item.GetSenderPair() != m_senderPair)
            return;
        LogData(element->m_value);
        return;
    }
}

void FieldLogger::LogData(const std::string& text)
{
    WriteLogFile(text.c_str());
}

void FieldLogger::LogData(const double& value)
{
    WriteLogFile(EventLogger::FormatLogString("%5.4f", value).c_str());
}

void FieldLogger::WriteLogFile(const char* text)
{
    // LimitReached comes once per file, since the file is then closed and later lines return
    // NotOpen.
    if (m_logFile.WriteLine(text) == TimedLineFile::eWrite::LimitReached)
        EventLogger::LogEventRateLimit(
            cSizeLimitLogId, "Field log %s reached its size limit of %llu bytes: recording stopped",
            m_logFile.Path().c_str(), static_cast<unsigned long long>(m_logFile.SizeLimit()));
}
