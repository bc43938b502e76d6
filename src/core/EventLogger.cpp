#include "core/EventLogger.h"

#include "core/TimeUtility.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace
{
const char* const cLogDirectory = "www/logs/EventLogs";
const char* const cLogFilePrefix = "EventLog";
const char* const cLogFileSuffix = ".log";
// Owner read and write, everyone else read only (the web front end shows the logs).
constexpr mode_t cFileMode = 0644;
// Room kept below the size limit for the line that says the limit was reached.
constexpr uint64_t cLimitLineRoom = 256;

// Creates a directory and any missing parents, each with mode 0777 under the process's
// file-creation mask. The mask is not overridden: in a folder that anybody could write,
// a planted link would turn the mode of the log file onto another file.
void MakeDirectories(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos)
    {
        if (pos == path.size() || path[pos] == '/')
            ::mkdir(path.substr(0, pos).c_str(), 0777);
    }
}
} // namespace

std::unordered_map<int, EventLogger::RateLimitEntry> EventLogger::m_rateLimited;
std::mutex EventLogger::m_rateLimitedMutex;
std::atomic<uint32_t> EventLogger::s_rateLimitPeriod{0};
std::atomic<uint64_t> EventLogger::s_sizeLimit{EventLogger::cDefaultSizeLimit};

void EventLogger::SetSizeLimit(uint64_t bytes)
{
    s_sizeLimit = bytes;
}

EventLogger& EventLogger::GetInstance()
{
    static EventLogger instance;
    return instance;
}

EventLogger::EventLogger() : m_logLevel(1)
{
    // Without a home there is no log: never a file at the root of the file system.
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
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
    if (GetInstance().m_logLevel <= 0)
        return;
    WriteError(0, FormatLogString(message));
}

void EventLogger::SystemError(int error, const char* message)
{
    if (GetInstance().m_logLevel <= 0)
        return;
    WriteError(error, FormatLogString(message));
}

void EventLogger::Debug(const char* message)
{
    Debug("%s", message);
}

void EventLogger::WriteError(int error, const std::string& message)
{
    std::string text = " Error: " + message;
    if (error > 0)
    {
        char buffer[256];
        text += ' ';
        text += strerror_r(error, buffer, sizeof(buffer));
    }
    GetInstance().WriteLogFile(text.c_str());
}

void EventLogger::ErrorRateLimit(int id, const char* message)
{
    if (GetInstance().m_logLevel > 0 && ClaimRateLimit(id))
        WriteRateLimited(id, message);
}

bool EventLogger::DebugLineDue(int id)
{
    return GetInstance().m_logLevel > 1 && ClaimRateLimit(id, cRateLimitedEventLines);
}

bool EventLogger::ClaimRateLimit(int id, uint32_t allowance)
{
    std::lock_guard<std::mutex> lock(m_rateLimitedMutex);
    RateLimitEntry& entry = m_rateLimited[id];
    if (entry.written < allowance)
    {
        ++entry.written;
        return true;
    }
    ++entry.leftOut;
    return false;
}

void EventLogger::NoteRateLimitedText(int id, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_rateLimitedMutex);
    auto entry = m_rateLimited.find(id);
    if (entry != m_rateLimited.end() && entry->second.text.empty())
        entry->second.text = text;
}

void EventLogger::WriteRateLimited(int id, const std::string& message)
{
    std::string text = "Error: " + FormatLogString(message.c_str());
    NoteRateLimitedText(id, text);
    text = " " + text + " (Rate Limited)";
    GetInstance().WriteLogFile(text.c_str());
}

void EventLogger::ClearRateLimited()
{
    std::vector<std::pair<uint64_t, std::string>> leftOut;
    {
        std::lock_guard<std::mutex> lock(m_rateLimitedMutex);
        for (auto& entry : m_rateLimited)
            if (entry.second.leftOut > 0)
                leftOut.emplace_back(entry.second.leftOut, std::move(entry.second.text));
        m_rateLimited.clear();
        s_rateLimitPeriod.fetch_add(1, std::memory_order_relaxed);
    }
    for (const auto& kind : leftOut)
        LogEvent("%llu more lines like \"%s\" left out (Rate Limited)", static_cast<unsigned long long>(kind.first),
                 kind.second.c_str());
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
    const std::string time = "[" + TimeUtility::GetEventLogTimeString() + "]";
    std::string line = time + text;
    if (line.back() != '\n')
        line += '\n';
    if (!OpenLogFile())
        return;
    const std::string& path = m_openPath;
    struct stat status{};
    const uint64_t size = ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    const uint64_t limit = s_sizeLimit.load();
    if (size + line.size() + cLimitLineRoom <= limit)
    {
        m_logFile << line;
        m_cappedPath.clear();
    }
    else if (m_cappedPath != path)
    {
        // The line that would pass the limit is left out, and so is every later one
        // while the file stays this full; the room kept below the limit takes the note.
        m_cappedPath = path;
        const std::string note = time + " Event log file reached its size limit of " + std::to_string(limit) +
                                 " bytes: further lines left out\n";
        if (size + note.size() <= limit)
            m_logFile << note;
    }
    m_logFile.flush();
    CloseLogFile();
}

bool EventLogger::OpenLogFile()
{
    if (m_logDirectory.empty())
        return false;
    std::string path = GetLogFilePath();
    m_openPath = path;
    m_logFile.clear();
    m_logFile.open(path, std::ios::out | std::ios::app);
    if (!m_logFile.is_open())
    {
        std::perror("Unable to open Log File");
        return false;
    }
    // Also a file that an earlier version left writable by everyone.
    ::chmod(path.c_str(), cFileMode);
    return true;
}

void EventLogger::CloseLogFile()
{
    if (m_logFile.is_open())
        m_logFile.close();
}
