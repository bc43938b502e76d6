#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>

class TrafficLogSink;
#include <mutex>
#include <string>

// The traffic log: every board-link datagram handed to LogData becomes one binary
// record '!', u32 little-endian length n, the n bytes, '!' in DataLog_DD_MM_YYYY.log
// under www/logs/DataLogs. The file is opened when the first record arrives and kept
// until the recorder is deleted.
//
// The file is capped in size: a record that would take it past the size limit is not
// written, recording stops (the file ends on a whole record, so it still replays) and
// one event-log line says so; a later run on the same day appends only while the file
// is below the limit. The file is readable by everyone but writable by its owner only.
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

    static constexpr uint64_t cDefaultSizeLimit = 128ULL * 1024 * 1024;
    // The size limit of the file in bytes, cDefaultSizeLimit unless set; it applies to
    // the records written after the call.
    static void SetSizeLimit(uint64_t bytes);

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
    uint64_t m_size = 0; // of the file, records not yet flushed included
    bool m_full = false; // the limit was reached: nothing more is written

    static std::atomic<uint64_t> s_sizeLimit;

    // Guards creation, deletion and use of s_pInstance.
    static std::mutex s_instanceMutex;
};
