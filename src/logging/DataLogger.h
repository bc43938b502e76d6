#pragma once

#include <fstream>

class TrafficLogSink;
#include <mutex>
#include <string>

// The traffic log: every board-link datagram handed to LogData becomes one binary
// record '!', u32 little-endian length n, the n bytes, '!' in DataLog_DD_MM_YYYY.log
// under www/logs/DataLogs. The file is opened when the first record arrives and kept
// until the recorder is deleted.
class DataLogger
{
public:
    // Appends one record, creating the recorder (and opening its file) on first use.
    static void LogData(const unsigned char* data, unsigned long length);

    static DataLogger* GetInstance();

    // The recorder as the board link's traffic sink: every datagram goes to LogData.
    static TrafficLogSink& Sink();

    // Deletes the recorder, if it was created, flushing its file. Called by the
    // application object after every component that logs has stopped.
    static void DeleteInstance();

    void WriteLogFile(const unsigned char* data, unsigned long length);

    // The path of the open file; empty when none is open.
    std::string GetLogFilePath() const;

    DataLogger(const DataLogger&) = delete;
    DataLogger& operator=(const DataLogger&) = delete;
    ~DataLogger();

    static DataLogger* s_pInstance;

private:
    DataLogger();
    void OpenLogFile();

    std::ofstream m_logFile;
    mutable std::mutex m_mutex;
    std::string m_path;

    // Guards creation, deletion and use of s_pInstance.
    static std::mutex s_instanceMutex;
};
