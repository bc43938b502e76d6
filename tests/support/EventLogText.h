#pragma once

#include "logging/EventLogger.h"

#include <fstream>
#include <iterator>
#include <string>

// The text of today's event log of this test process.
inline std::string EventLogText()
{
    std::ifstream in(EventLogger::GetInstance().GetLogFilePath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines written to the event log from the moment of construction on.
class EventLogWatch
{
public:
    EventLogWatch() : m_start(EventLogText().size()) {}
    std::string NewText() const
    {
        std::string text = EventLogText();
        return m_start <= text.size() ? text.substr(m_start) : text;
    }

private:
    size_t m_start;
};
