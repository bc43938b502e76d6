#include "core/EventLogger.h"

#include "core/TimeUtility.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace
{
const char* const cLogDirectory = "www/logs/EventLogs";
const char* const cLogFilePrefix = "EventLog";
const char* const cLogFileSuffix = ".log";

// Creates a directory and any missing parents, each with mode 0777 under the process's
// file-creation mask. The mask is not overridden: in a folder that anybody could write,
// a planted link would turn the 0666 of the log file onto another file.
void MakeDirectories(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos)
    {
        if (pos == path.size() || path[pos] == '/')
            ::mkdir(path.substr(0, pos).c_str(), 0777);
    }
}
} // namespace

std::unordered_set<int> EventLogger::m_rateLimited;
std::mutex EventLogger::m_rateLimitedMutex;
std::atomic<uint32_t> EventLogger::s_rateLimitPeriod{0};

EventLogger& EventLogger::GetInstance()
{
    static EventLogger instance;
    return instance;
}

EventLogger::EventLogger() : m_logLevel(1)
{
    const char* home = std::getenv("HOME");
    if (home != nullptr)
    {
        m_logDirectory = std::string(home) + "/" + cLogDirectory;
        // A fresh home has no www/logs yet: create the whole path so that no line is lost.
        MakeDirectories(m_logDirectory);
    }
}

EventLogger::~EventLogger()
{
    CloseLogFile();
}

std::string EventLogger::FormatLogString(const char* message)
{
    return FormatLogString("%s", message);
}

void EventLogger::LogEvent(const char* message)
{
    LogEvent("%s", message);
}

void EventLogger::Error(const char* message)
{
    int savedErrno = errno;
    if (GetInstance().m_logLevel <= 0)
        return;
    WriteError(savedErrno, FormatLogString(message));
}

void EventLogger::Debug(const char* message)
{
    Debug("%s", message);
}

void EventLogger::WriteError(int savedErrno, const std::string& message)
{
    std::string errorText;
    if (savedErrno > 0)
    {
        char buffer[256];
        errorText = strerror_r(savedErrno, buffer, sizeof(buffer));
    }
    std::string text = " Error: " + message + " " + errorText;
    GetInstance().WriteLogFile(text.c_str());
}

void EventLogger::ErrorRateLimit(int id, const char* message)
{
    if (ClaimRateLimit(id))
        WriteRateLimited(message);
}

bool EventLogger::ClaimRateLimit(int id)
{
    if (GetInstance().m_logLevel <= 0)
        return false;
    std::lock_guard<std::mutex> lock(m_rateLimitedMutex);
    return m_rateLimited.insert(id).second;
}

void EventLogger::WriteRateLimited(const std::string& message)
{
    std::string text = " Error: " + FormatLogString(message.c_str()) + " (Rate Limited)";
    GetInstance().WriteLogFile(text.c_str());
}

void EventLogger::ClearRateLimited()
{
    std::lock_guard<std::mutex> lock(m_rateLimitedMutex);
    m_rateLimited.clear();
    s_rateLimitPeriod.fetch_add(1, std::memory_order_relaxed);
}

std::string EventLogger::GetLogFilePath() const
{
    return m_logDirectory + "/" + cLogFilePrefix + "_" + TimeUtility::GetFileDateString() + cLogFileSuffix;
}

void EventLogger::WriteLogFile(const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lastMessage == text)
        return;
    m_lastMessage = text;
    std::string line = "[" + TimeUtility::GetEventLogTimeString() + "]" + text;
    if (line.back() != '\n')
        line += '\n';
    if (OpenLogFile())
    {
        m_logFile << line;
        m_logFile.flush();
        CloseLogFile();
    }
}

bool EventLogger::OpenLogFile()
{
    std::string path = GetLogFilePath();
    m_logFile.clear();
    m_logFile.open(path, std::ios::out | std::ios::app);
    if (!m_logFile.is_open())
    {
        std::perror("Unable to open Log File");
        return false;
    }
    ::chmod(path.c_str(), 0666);
    return true;
}

void EventLogger::CloseLogFile()
{
    if (m_logFile.is_open())
        m_logFile.close();
}
