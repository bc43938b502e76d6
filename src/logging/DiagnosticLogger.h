#pragma once

#include "core/FieldIds.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

class DataItem;
class RecentMessages;
template <typename T>
class MessageQueue;

// Common base of the four protocol monitors (NMEA 0183, NMEA 2000, Fastnet,
// Expedition). Each keeps a picture of its protocol's recent traffic for the web
// status pages and, while protocol logging is on, writes one line per message to
// "<prefix>_DD_MM_YYYY.log" in www/logs/DataLogs, publishing the running line
// count on the bus. A file is truncated when logging starts and holds at most
// cMaxLogLines lines.
//
// Every operation runs on its caller's thread and holds m_mutex while it touches
// the store, the file, the count or the logging flag. Under m_mutex a monitor calls
// only the event log and the time and naming functions; the count is published
// after m_mutex has been released.
class DiagnosticLogger
{
public:
    static constexpr int32_t cMaxLogLines = 100000;

    explicit DiagnosticLogger(MessageQueue<DataItem>& messageQueue);
    DiagnosticLogger(const DiagnosticLogger&) = delete;
    DiagnosticLogger& operator=(const DiagnosticLogger&) = delete;
    virtual ~DiagnosticLogger();

    // Empties the monitor's in-memory store.
    virtual void ClearLoggingMessages() = 0;
    // The monitor's status page (or fragment).
    virtual std::string GetHTMLString() const = 0;
    // The first part of the monitor's log-file name.
    virtual std::string FileNamePrefix() const = 0;

    // Switches logging on: truncates and opens today's file and counts from 0.
    // Nothing happens while logging is already on. Logging stays on when the file
    // cannot be opened.
    void StartLogging();
    // Switches logging off and closes the file; the count keeps its value.
    void StopLogging();

    bool IsLogging() const;
    int32_t GetLineCount() const;

protected:
    // What WriteLogFile does with one line, from NextLine.
    enum class eLineAction
    {
        Write,   // the file is open: write the line, then publish the count
        Publish, // the file is not open: write nothing (the count may still be published)
        Capped,  // the cap was passed just now: the file is closed, publish nothing
    };

    // Opens today's file, truncating it; true when the file is open afterwards.
    // Caller holds m_mutex.
    bool OpenLogFile();
    // Flushes and closes an open file. Caller holds m_mutex.
    void CloseLogFile();
    // Counts one line and applies the cap. Caller holds m_mutex.
    eLineAction NextLine();
    // The Fastnet and Expedition store: keeps the text among the recent messages
    // and, while logging is on, writes it as a time-stamped line and publishes the
    // count in countField. Takes m_mutex.
    void StoreRecentMessage(RecentMessages& messages, const std::string& text, bool sent, eFieldId countField);
    // Publishes a line count as this processor (sender pair 0x0F00). Called
    // without m_mutex.
    void PublishLineCount(eFieldId countField, int32_t count);

    MessageQueue<DataItem>& m_messageQueue;
    std::ofstream m_logFile;
    int32_t m_lineCount = 0;
    std::atomic<bool> m_logging{false}; // written under m_mutex; read without it on hot paths
    mutable std::mutex m_mutex;

private:
    // The Fastnet and Expedition line: the UTC time of day with milliseconds, a
    // blank, the text and a line feed, flushed at once; at the cap the file closes
    // and logging stays on. Caller holds m_mutex. Returns the count to publish, 0
    // for none.
    int32_t WriteTimeStampedLine(const std::string& text);
};
