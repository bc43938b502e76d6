#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"

#include <cstdint>
#include <fstream>
#include <string>

class DataItem;

// Records the raw link messages of one sender, one line of decimal byte values per
// message, for one minute, to "RawDataLog_DD_MM_YYYY_HH_MM.log" in
// www/logs/DataLogs. The web interface creates it on request and deletes it
// again: deletion takes the logger off the bus first, waiting for a delivery in
// progress, so no message reaches it afterwards.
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

private:
    void Update(const DataItem& item) override;

    std::string m_lineBuffer; // each line is built here, reused
    eSenderId m_senderId;
    std::ofstream m_logFile;
    bool m_logging = false; // read and written in bus deliveries once subscribed
    int64_t m_startTime = 0;
    bool m_opened = false; // set by the constructor only
};
