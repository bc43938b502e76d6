#include "logging/N2kLoggerImplementation.h"

#include "core/TimeUtility.h"
#include "n2k/N2KMsg.h"
#include "n2k/ProductInfo.h"

#include <cstdio>

namespace
{
const eFieldId cLineCountField = eFieldCanBusLogRows;
}

N2kLoggerImplementation::N2kLoggerImplementation(MessageQueue<DataItem>& messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

std::string N2kLoggerImplementation::FileNamePrefix() const
{
    return "CANbusLog";
}

std::string N2kLoggerImplementation::GetHTMLString() const
{
    return std::string();
}

void N2kLoggerImplementation::ClearLoggingMessages() {}

void N2kLoggerImplementation::StoreSentence(const N2KMsg& message)
{
    // Called for every received message: logging off costs no lock (WriteLogFile
    // checks again under the lock).
    if (!m_logging.load(std::memory_order_relaxed))
        return;
    std::string data;
    int length = message.ValidDataLen();
    data.reserve(static_cast<size_t>(length) * 3);
    for (int i = 0; i < length; ++i)
    {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X ", message.Data[i]);
        data += hex;
    }
    WriteLogFile(message.Source, message.PGN, data);
}

void N2kLoggerImplementation::WriteLogFile(unsigned char source, unsigned long pgn, const std::string& data)
{
    // The registry takes its own lock: never while m_mutex is held.
    unsigned long uniqueId = 0;
    if (!ProductInfo::GetUniqueIdFromAddress(source, uniqueId))
        uniqueId = 0;

    int32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logging may have been switched off during the lookup.
        if (!m_logging)
            return;
        // A message without data bytes is counted but not written.
        if (NextLine() != eLineAction::Write || data.size() < 2)
            return;
        m_logFile << TimeUtility::GetEventLogTimeString() << " -- "
                  << (uniqueId != 0 ? std::to_string(uniqueId) : std::string("Unknown Device")) << " -- " << pgn
                  << " -- " << data << '\n';
        m_logFile.flush();
        count = m_lineCount;
    }
    PublishLineCount(cLineCountField, count);
}
