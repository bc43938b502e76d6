#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "logging/TimedLineFile.h"

#include <atomic>
#include <cstdint>
#include <string>

class DataItem;

// Records the raw link messages of one sender, one line of decimal byte values per
// message, for one minute, to "RawDataLog_DD_MM_YYYY_HH_MM.log" in
// www/logs/DataLogs. The web interface creates it on request and deletes it
// again: deletion takes the logger off the bus first, waiting for a delivery in
// progress, so no message reaches it afterwards.
//
// The file holds at most the size limit, also within the minute (a flood of link
// messages fills it in seconds): the line that would pass it is not written, recording
// stops and one event-log line says so; a later logger started in the same minute
// appends only while the file is below the limit.
class RawDataLogger : private IDataItemObserver
{
public:
    static constexpr int64_t cLoggingWindowSeconds = 60;

    RawDataLogger(eSenderId senderId, MessageQueue<DataItem>* messageQueue);
    ~RawDataLogger() override;

    void LogData(const DataItem& item);
    void WriteLogFile(const char* text);
    bool OpenLogFile();
    // Whether the file opened at construction (and the logger records).
    bool IsOpen() const { return m_opened; }

    static constexpr uint64_t cDefaultSizeLimit = 16ULL * 1024 * 1024;
    // The size limit of a file in bytes, cDefaultSizeLimit unless set; it applies to
    // the loggers created after the call.
    static void SetSizeLimit(uint64_t bytes) { s_sizeLimit = bytes; }
    // The rate-limit id of the line that says a file reached its limit.
    static constexpr int cSizeLimitLogId = 9104;

private:
    void Update(const DataItem& item) override;

    eSenderId m_senderId;
    TimedLineFile m_logFile;
    bool m_logging = false; // read and written in bus deliveries once subscribed
    int64_t m_startTime = 0;
    bool m_opened = false; // set by the constructor only

    static inline std::atomic<uint64_t> s_sizeLimit{cDefaultSizeLimit};
};
