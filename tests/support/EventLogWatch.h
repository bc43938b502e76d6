#pragma once

#include "core/EventLogger.h"

#include <fstream>
#include <sstream>
#include <string>

// Reads what the event log gained since the watch was made, for tests that check
// log lines. The log file is the one of the day of the (possibly test) clock; over
// midnight the two days' files are read one after the other.
class EventLogWatch
{
public:
    EventLogWatch() : m_path(EventLogger::GetInstance().GetLogFilePath()), m_start(FileText(m_path).size()) {}

    std::string NewText() const
    {
        std::string path = EventLogger::GetInstance().GetLogFilePath();
        std::string text = FileText(path);
        if (path == m_path)
            return m_start <= text.size() ? text.substr(m_start) : text;
        // The day changed since the watch was made: what the old day's file gained, then
        // the new day's.
        const std::string before = FileText(m_path);
        return (m_start <= before.size() ? before.substr(m_start) : before) + text;
    }

    int Count(const std::string& fragment) const
    {
        std::string text = NewText();
        int count = 0;
        for (size_t pos = text.find(fragment); pos != std::string::npos; pos = text.find(fragment, pos + 1))
            ++count;
        return count;
    }

    bool Contains(const std::string& fragment) const { return Count(fragment) > 0; }

private:
    static std::string FileText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    std::string m_path;
    size_t m_start;
};
