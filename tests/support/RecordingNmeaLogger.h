#pragma once

#include "logging/NmeaLogger.h"

#include <mutex>
#include <string>
#include <vector>

// An NMEA 0183 monitor that keeps every sentence it is handed, with its kind and sender pair.
class RecordingNmeaLogger : public NmeaLogger
{
public:
    struct Entry
    {
        std::string type;
        unsigned short pair;
        std::string text;
    };
    void StoreSentence(std::string type, unsigned short pair, const std::string& sentence) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({type, pair, sentence});
    }
    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // The texts recorded for one output (sender pair).
    std::vector<std::string> For(unsigned short pair)
    {
        std::vector<std::string> texts;
        for (const Entry& entry : Entries())
            if (entry.pair == pair)
                texts.push_back(entry.text);
        return texts;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
