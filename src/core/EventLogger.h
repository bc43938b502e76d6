#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

// The process-wide event log: one text file per UTC day in www/logs/EventLogs under
// the home directory, opened and closed for every line.
//
// A day's file is capped in size: a line that would take it past the limit is not
// written, and one line says that the limit was reached. The file is readable by
// everyone but writable by its owner only.
//
// Lines that other devices can cause (a request, a connection) go through the rate
// limit: per id at most a few lines a period (a minute, ended by the maintenance loop's
// ClearRateLimited); the rest are counted, and the end of the period writes one line
// with the count of those left out.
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
    // As ErrorRateLimit, with up to `lines` lines of the id a period: for an event a device may
    // rightly cause again soon after (a board that restarts twice), each of which is to be read.
    template <typename... Args>
    static void ErrorRateLimitLines(int id, uint32_t lines, const char* format, Args... args);
    // An event line (as LogEvent) that other devices can cause: at most
    // cRateLimitedEventLines lines of this id a period; the text is only formatted when
    // the line is written.
    template <typename... Args>
    static void LogEventRateLimit(int id, const char* format, Args... args);
    static constexpr uint32_t cRateLimitedEventLines = 10;

    template <typename... Args>
    static void LogEvent(const char* format, Args... args);
    // " Error: <text>". The text says what failed; no system error text is added.
    template <typename... Args>
    static void Error(const char* format, Args... args);
    // " Error: <text> <system error text>": for a failed system call (open, socket, bind,
    // write, rename ...), with the errno that call left, taken right after it. An error
    // of 0 (none known) adds nothing.
    static void SystemError(int error, const char* message);
    template <typename... Args>
    static void SystemError(int error, const char* format, Args... args);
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

    static constexpr uint64_t cDefaultSizeLimit = 16ULL * 1024 * 1024;
    // The size limit of a day's file in bytes, cDefaultSizeLimit unless set; it applies
    // to the lines written after the call.
    static void SetSizeLimit(uint64_t bytes);

    // True when a rate-limited line of this id is to be written now: fewer than
    // allowance lines of the id were written in this period (the line is counted as
    // written). Otherwise the line is counted as left out.
    static bool ClaimRateLimit(int id, uint32_t allowance = 1);
    // Whether a debug line that other devices can cause is written now: debugging is on and
    // fewer than cRateLimitedEventLines lines of this id were written in this period.
    static bool DebugLineDue(int id);
    static void WriteRateLimited(int id, const std::string& message);
    // Per id of a rate-limited line written in the current period: the lines written
    // and left out, and the text of the first one; the maintenance loop empties it
    // every minute (ClearRateLimited).
    struct RateLimitEntry
    {
        uint32_t written = 0;
        uint64_t leftOut = 0;
        std::string text;
    };
    static std::unordered_map<int, RateLimitEntry> m_rateLimited;
    static std::mutex m_rateLimitedMutex;
    // Ends the period: for every id with lines left out, one line with their count.
    static void ClearRateLimited();
    // Counts the periods (ClearRateLimited calls), so that a caller that drops often can
    // skip claiming a line it has claimed in this period already.
    static uint32_t RateLimitPeriod() { return s_rateLimitPeriod.load(std::memory_order_relaxed); }

    ~EventLogger();

private:
    EventLogger();
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    // The error line; the system's text of error follows the message when error > 0.
    static void WriteError(int error, const std::string& message);
    // Remembers the text of a rate-limited line written as the first of its id.
    static void NoteRateLimitedText(int id, const std::string& text);
    static std::atomic<uint32_t> s_rateLimitPeriod;
    static std::atomic<uint64_t> s_sizeLimit;

    std::mutex m_mutex;
    std::fstream m_logFile;
    std::string m_logDirectory;
    std::atomic<int> m_logLevel;
    std::string m_lastMessage;
    // The path of the file OpenLogFile opened last.
    std::string m_openPath;
    // The file whose size limit stopped a line; the line saying so is written once.
    std::string m_cappedPath;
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
    if (GetInstance().m_logLevel <= 0)
        return;
    WriteError(0, FormatLogString(format, args...));
}

template <typename... Args>
void EventLogger::SystemError(int error, const char* format, Args... args)
{
    if (GetInstance().m_logLevel <= 0)
        return;
    WriteError(error, FormatLogString(format, args...));
}

template <typename... Args>
void EventLogger::ErrorRateLimit(int id, const char* format, Args... args)
{
    ErrorRateLimitLines(id, 1, format, args...);
}

template <typename... Args>
void EventLogger::ErrorRateLimitLines(int id, uint32_t lines, const char* format, Args... args)
{
    if (GetInstance().m_logLevel > 0 && ClaimRateLimit(id, lines))
        WriteRateLimited(id, FormatLogString(format, args...));
}

template <typename... Args>
void EventLogger::LogEventRateLimit(int id, const char* format, Args... args)
{
    if (!ClaimRateLimit(id, cRateLimitedEventLines))
        return;
    const std::string message = FormatLogString(format, args...);
    NoteRateLimitedText(id, message);
    std::string text = " " + message;
    GetInstance().WriteLogFile(text.c_str());
}

template <typename... Args>
void EventLogger::Debug(const char* format, Args... args)
{
    if (GetInstance().m_logLevel <= 1)
        return;
    std::string text = "Debug: " + FormatLogString(format, args...);
    GetInstance().WriteLogFile(text.c_str());
}
