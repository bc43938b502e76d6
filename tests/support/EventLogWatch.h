#pragma once

#include "core/EventLogger.h"

#include <fstream>
#include <sstream>
#include <string>

// Reads what the event log gained since the watch was made, for tests that check
// log lines. The log file is the one of the day of the (possibly test) clock.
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
        return text;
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
