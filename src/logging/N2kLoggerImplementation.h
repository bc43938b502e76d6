#pragma once

#include "logging/DiagnosticLogger.h"
#include "logging/N2kLogger.h"

#include <string>

// The NMEA 2000 protocol monitor. It keeps no picture of the traffic; while
// logging is on it writes every message with the sending device's unique number
// to "CANbusLog_DD_MM_YYYY.log" (line count in field 0x5203).
class N2kLoggerImplementation : public N2kLogger, public DiagnosticLogger
{
public:
    explicit N2kLoggerImplementation(MessageQueue<DataItem>& messageQueue);
    ~N2kLoggerImplementation() override = default;

    void StoreSentence(const N2KMsg& message) override;
    std::string GetHTMLString() const override;
    void ClearLoggingMessages() override;
    std::string FileNamePrefix() const override;

    // Writes one line: time, device unique number, PGN, data bytes in hexadecimal.
    void WriteLogFile(unsigned char source, unsigned long pgn, const std::string& data);
};
