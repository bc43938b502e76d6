#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>

// The process-wide event log: one text file per UTC day in www/logs/EventLogs under
// the home directory, opened and closed for every line.
class EventLogger
{
public:
    static EventLogger& GetInstance();

    static void LogEvent(const char* message);
    static void Error(const char* message);
    static void Debug(const char* message);
    static void ErrorRateLimit(int id, const char* message);
    // As ErrorRateLimit(id, message); the text is only formatted when the line is written.
    template <typename... Args>
    static void ErrorRateLimit(int id, const char* format, Args... args);

    template <typename... Args>
    static void LogEvent(const char* format, Args... args);
    template <typename... Args>
    static void Error(const char* format, Args... args);
    template <typename... Args>
    static void Debug(const char* format, Args... args);

    static std::string FormatLogString(const char* message);
    template <typename... Args>
    static std::string FormatLogString(const char* format, Args... args);

    void WriteLogFile(const char* text);
    bool OpenLogFile();
    void CloseLogFile();

    int GetLogLevel() const { return m_logLevel; }
    void SetLogLevel(int level) { m_logLevel = level; }
    const std::string& GetLogDirectory() const { return m_logDirectory; }
    std::string GetLogFilePath() const;

    // Ids of the rate-limited errors already reported in the current period; the
    // maintenance loop empties it every minute.
    // True when a rate-limited line of this id is to be written now (and marks it written).
    static bool ClaimRateLimit(int id);
    static void WriteRateLimited(const std::string& message);
    static std::unordered_set<int> m_rateLimited;
    static std::mutex m_rateLimitedMutex;
    static void ClearRateLimited();
    // Counts the periods (ClearRateLimited calls), so that a caller that drops often can
    // skip claiming a line it has claimed in this period already.
    static uint32_t RateLimitPeriod() { return s_rateLimitPeriod.load(std::memory_order_relaxed); }

    ~EventLogger();

private:
    EventLogger();
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    static void WriteError(int savedErrno, const std::string& message);
    static std::atomic<uint32_t> s_rateLimitPeriod;

    std::mutex m_mutex;
    std::fstream m_logFile;
    std::string m_logDirectory;
    std::atomic<int> m_logLevel;
    std::string m_lastMessage;
};

namespace EventLoggerDetail
{
template <typename T>
constexpr bool IsFormatArgument()
{
    using U = std::decay_t<T>;
    return std::is_arithmetic_v<U> || std::is_pointer_v<U>;
}
} // namespace EventLoggerDetail

template <typename... Args>
std::string EventLogger::FormatLogString(const char* format, Args... args)
{
    static_assert((EventLoggerDetail::IsFormatArgument<Args>() && ...),
                  "log arguments must be numbers or C strings");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0)
    {
        if (length == 0)
            std::perror("Unable to format Error message");
        return std::string();
    }
    std::string out(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, args...);
#pragma GCC diagnostic pop
    out.resize(static_cast<size_t>(length));
    return out;
}

template <typename... Args>
void EventLogger::LogEvent(const char* format, Args... args)
{
    std::string text = " " + FormatLogString(format, args...);
    GetInstance().WriteLogFile(text.c_str());
}

template <typename... Args>
void EventLogger::Error(const char* format, Args... args)
{
    int savedErrno = errno;
    if (GetInstance().m_logLevel <= 0)
        return;
    WriteError(savedErrno, FormatLogString(format, args...));
}

template <typename... Args>
void EventLogger::ErrorRateLimit(int id, const char* format, Args... args)
{
    if (ClaimRateLimit(id))
        WriteRateLimited(FormatLogString(format, args...));
}

template <typename... Args>
void EventLogger::Debug(const char* format, Args... args)
{
    if (GetInstance().m_logLevel <= 1)
        return;
    std::string text = "Debug: " + FormatLogString(format, args...);
    GetInstance().WriteLogFile(text.c_str());
}
