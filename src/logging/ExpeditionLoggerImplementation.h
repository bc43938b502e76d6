#pragma once

#include "logging/DiagnosticLogger.h"
#include "logging/ExpeditionLogger.h"
#include "logging/RecentMessages.h"

#include <string>

// The Expedition protocol monitor: the most recent messages in both directions,
// shown on a page of their own, and while logging is on the file
// "ExpeditionLog_DD_MM_YYYY.log" (line count in field 0x5204).
class ExpeditionLoggerImplementation : public ExpeditionLogger, public DiagnosticLogger
{
public:
    explicit ExpeditionLoggerImplementation(MessageQueue<DataItem>& messageQueue);
    ~ExpeditionLoggerImplementation() override = default;

    void StoreMessage(const std::vector<unsigned char>& message, bool sent) override;
    std::string GetHTMLString() const override;
    void ClearLoggingMessages() override;
    std::string FileNamePrefix() const override;

private:
    RecentMessages m_messages; // the message bytes unchanged
};
