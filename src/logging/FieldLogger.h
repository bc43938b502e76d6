#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "logging/TimedLineFile.h"

#include <atomic>
#include <cstdint>
#include <string>

class DataItem;

// Records the values of one field, from one sender pair or from every sender, one
// line per value, to "FieldLog_0x<field>_DD_MM_YYYY.log" in www/logs/DataLogs.
// The web interface creates it on request and deletes it again: deletion takes
// the logger off the bus first, waiting for a delivery in progress, so no value
// reaches it afterwards.
//
// A file holds at most the size limit (a day of one field at 10 values a second, about
// 29 MB, fits): the line that would pass it is not written, recording stops and one
// event-log line says so; a later logger of the same field and day appends only while
// the file is below the limit.
class FieldLogger : private IDataItemObserver
{
public:
    // senderPair is sender << 8 | instance, 0 for every sender.
    FieldLogger(eFieldId fieldId, unsigned short senderPair, MessageQueue<DataItem>* messageQueue);
    ~FieldLogger() override;

    void LogData(const std::string& text);
    void LogData(const double& value);
    void WriteLogFile(const char* text);
    bool OpenLogFile();

    // Whether the file opened at construction (and the logger records).
    bool IsOpen() const { return m_opened; }

    static constexpr uint64_t cDefaultSizeLimit = 32ULL * 1024 * 1024;
    // The size limit of a file in bytes, cDefaultSizeLimit unless set; it applies to
    // the loggers created after the call.
    static void SetSizeLimit(uint64_t bytes) { s_sizeLimit = bytes; }
    // The rate-limit id of the line that says a file reached its limit.
    static constexpr int cSizeLimitLogId = 9103;

private:
    void Update(const DataItem& item) override;

    eFieldId m_fieldId;
    unsigned short m_senderPair;
    TimedLineFile m_logFile;
    bool m_opened = false; // set by the constructor only

    static inline std::atomic<uint64_t> s_sizeLimit{cDefaultSizeLimit};
};
