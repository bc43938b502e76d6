#pragma once

#include "logging/DiagnosticLogger.h"
#include "logging/FastnetLogger.h"
#include "logging/RecentMessages.h"

#include <string>

// The Fastnet protocol monitor: the most recent frames in both directions as
// text, shown on a page of their own, and while logging is on the file
// "FastnetLog_DD_MM_YYYY.log" (line count in field 0x5202).
class FastnetLoggerImplementation : public FastnetLogger, public DiagnosticLogger
{
public:
    explicit FastnetLoggerImplementation(MessageQueue<DataItem>& messageQueue);
    ~FastnetLoggerImplementation() override = default;

    void StoreSentence(const std::vector<unsigned char>& frame, bool transmitted) override;
    std::string GetHTMLString() const override;
    void ClearLoggingMessages() override;
    std::string FileNamePrefix() const override;

    // "TX : " or "RX : " and the bytes in hexadecimal, "-- " after the five
    // header bytes.
    static std::string FrameText(const std::vector<unsigned char>& frame, bool transmitted);

private:
    RecentMessages m_messages;
};
