#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

// The most recent messages of a protocol monitor (Fastnet, Expedition), oldest
// first, for its status page: at most cMaxMessages, each new one pushing out the
// oldest. Not locked: the monitor that owns it holds its m_mutex around every call.
class RecentMessages
{
public:
    static constexpr size_t cMaxMessages = 33;

    // Keeps the text as the newest message, stamped with the current time (ms
    // since the epoch); sent is its direction.
    void Add(const std::string& text, bool sent);
    void Clear();
    size_t Size() const { return m_messages.size(); }

    // The whole page: a row per message with its UTC time of day, its direction
    // ("Sent" or "Received") when withDirection, and its text, shown escaped.
    std::string GetHTMLString(bool withDirection) const;

private:
    struct Entry
    {
        int64_t time; // ms since the epoch
        std::string text;
        bool sent;
    };
    std::list<Entry> m_messages; // oldest first
};
