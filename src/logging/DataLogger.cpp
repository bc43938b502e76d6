/*
 * Records board-link datagrams through a single recorder created on demand. Sink hands datagrams
 * to LogData, which creates the recorder if needed and calls WriteLogFile; creation opens the
 * day's file and takes over its current size, against which each record is checked. Locks are
 * taken in the order s_instanceMutex, then m_mutex, and new code must keep to it. After
 * DeleteInstance the next record creates a new recorder, which appends to the file of that day.
 */
#include "logging/DataLogger.h"

#include "logging/DataLogDirectory.h"

#include "core/TimeUtility.h"
#include "core/EventLogger.h"
#include "link/TrafficLogSink.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace
{
const char* const cDataLogPrefix = "DataLog";
const char* const cDataLogSuffix = ".log";
constexpr unsigned char cRecordMarker = '!';
// Owner read and write, everyone else read only (the web front end shows the logs).
constexpr mode_t cFileMode = 0644;

class DataLoggerSink : public TrafficLogSink
{
public:
    void LogTraffic(const unsigned char* data, unsigned long length) override { DataLogger::LogData(data, length); }
};
} // namespace

TrafficLogSink& DataLogger::Sink()
{
    static DataLoggerSink sink;
    return sink;
}

DataLogger* DataLogger::s_pInstance = nullptr;
std::mutex DataLogger::s_instanceMutex;
std::atomic<uint64_t> DataLogger::s_sizeLimit{DataLogger::cDefaultSizeLimit};

void DataLogger::SetSizeLimit(uint64_t bytes)
{
    s_sizeLimit = bytes;
}

DataLogger::DataLogger()
{
    OpenLogFile();
}

DataLogger::~DataLogger()
{
    if (m_logFile.is_open())
    {
        m_logFile.flush();
        m_logFile.close();
        EventLogger::LogEvent("Closing Datalog File");
    }
}

void DataLogger::LogData(const unsigned char* data, unsigned long length)
{
    // Held through the write, so that DeleteInstance cannot delete the recorder in the middle of a
    // record.
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_pInstance == nullptr)
        s_pInstance = new DataLogger();
    s_pInstance->WriteLogFile(data, length);
}

DataLogger* DataLogger::GetInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_pInstance == nullptr)
        s_pInstance = new DataLogger();
    // The caller uses the pointer after the lock is gone, so it is valid only until
    // DeleteInstance.
    return s_pInstance;
}

void DataLogger::DeleteInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    delete s_pInstance;
    s_pInstance = nullptr;
}

void DataLogger::OpenLogFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string date = TimeUtility::GetFileDateString();
    const std::string directory = DataLogDirectory::Create();
    if (directory.empty())
    {
        EventLogger::Error("Unable to open Log File: HOME is not set");
        return;
    }
    const std::string path = directory + "/" + cDataLogPrefix + "_" + date + cDataLogSuffix;

    m_logFile.open(path, std::ios::out | std::ios::binary | std::ios::app);
    if (m_logFile.is_open())
    {
        m_path = path;
        EventLogger::LogEvent("Opened Datalog File %s", path.c_str());
        // Also a file that an earlier version left writable by everyone.
        ::chmod(path.c_str(), cFileMode);
        // Appending continues an existing file, so the bytes already there count towards the
        // limit.
        struct stat status{};
        if (::stat(path.c_str(), &status) == 0)
            m_size = static_cast<uint64_t>(status.st_size);
    }
    else
    {
        EventLogger::SystemError(errno, "Unable to open Log File %s", path.c_str());
    }
}

void DataLogger::WriteLogFile(const unsigned char* data, unsigned long length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_logFile.is_open() || m_full)
        return;
    const uint32_t n = static_cast<uint32_t>(length);
    const uint64_t limit = s_sizeLimit.load();
    // Six bytes surround the data: two markers and four length bytes. With a limit of 1000 and
    // m_size at 980, 14 data bytes are still written and 15 stop the recording, after which
    // shorter records are dropped too.
    if (m_size + n + 6 > limit)
    {
        m_full = true;
        m_logFile.flush();
        EventLogger::LogEvent("Datalog File %s reached its size limit of %llu bytes: traffic recording stopped",
                              m_path.c_str(), static_cast<unsigned long long>(limit));
        return;
    }
    m_size += static_cast<uint64_t>(n) + 6;
    std::vector<unsigned char> record(static_cast<size_t>(n) + 6);
    record[0] = cRecordMarker;
    // Lowest byte first: n = 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        record[1 + i] = static_cast<unsigned char>(n >> (8 * i));
    // With a null pointer the vector's zeros stay in place, so the record keeps its stated length.
    if (n > 0 && data != nullptr)
        std::copy(data, data + n, record.begin() + 5);
    record[5 + n] = cRecordMarker;
    m_logFile.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
}

std::string DataLogger::GetLogFilePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}
