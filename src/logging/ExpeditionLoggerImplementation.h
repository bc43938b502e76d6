#pragma once

#include "logging/DiagnosticLogger.h"
#include "logging/ExpeditionLogger.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

// The Expedition protocol monitor: the most recent messages in both directions,
// shown on a page of their own, and while logging is on the file
// "ExpeditionLog_DD_MM_YYYY.log" (line count in field 0x5204).
class ExpeditionLoggerImplementation : public ExpeditionLogger, public DiagnosticLogger
{
public:
    static constexpr size_t cMaxMessages = 33;

    explicit ExpeditionLoggerImplementation(MessageQueue<DataItem>& messageQueue);
    ~ExpeditionLoggerImplementation() override;

    void StoreMessage(const std::vector<unsigned char>& message, bool sent) override;
    std::string GetHTMLString() const override;
    void ClearLoggingMessages() override;
    std::string FileNamePrefix() const override;

private:
    // Writes one line; caller holds m_mutex. Returns the count to publish, 0 for none.
    int32_t WriteLogFile(const std::string& text);

    struct Entry
    {
        std::string text; // the message bytes unchanged
        bool sent;
        int64_t time; // ms since the epoch
    };
    std::list<Entry> m_messages; // oldest first
};
