/*
 * Copies each Expedition message byte for byte into a string and passes it to StoreRecentMessage
 * with its direction and the line-count field. The page is built from the same m_messages list,
 * under m_mutex.
 */
#include "logging/ExpeditionLoggerImplementation.h"

namespace
{
const eFieldId cLineCountField = eFieldExpeditionLogRows;
}

ExpeditionLoggerImplementation::ExpeditionLoggerImplementation(MessageQueue<DataItem>& messageQueue)
    : DiagnosticLogger(messageQueue)
{
}

std::string ExpeditionLoggerImplementation::FileNamePrefix() const
{
    return "ExpeditionLog";
}

void ExpeditionLoggerImplementation::StoreMessage(const std::vector<unsigned char>& message, bool sent)
{
    // The iterator pair fixes the length, so zero bytes inside a message are kept.
    StoreRecentMessage(m_messages, std::string(message.begin(), message.end()), sent, cLineCountField);
}

void ExpeditionLoggerImplementation::ClearLoggingMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.Clear();
}

std::string ExpeditionLoggerImplementation::GetHTMLString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.GetHTMLString(true);
}
