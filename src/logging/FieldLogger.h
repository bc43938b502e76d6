#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"

#include <fstream>
#include <string>

class DataItem;

// Records the values of one field, from one sender pair or from every sender, one
// line per value, to "FieldLog_0x<field>_DD_MM_YYYY.log" in www/logs/DataLogs.
// The web interface creates it on request and deletes it again: deletion takes
// the logger off the bus first, waiting for a delivery in progress, so no value
// reaches it afterwards.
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

    bool IsOpen() const { return m_logFile.is_open(); }

private:
    void Update(const DataItem& item) override;

    eFieldId m_fieldId;
    unsigned short m_senderPair;
    std::string m_lineBuffer; // each line is built here, reused
    std::ofstream m_logFile;
};
