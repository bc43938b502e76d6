#pragma once

#include "logging/N2kLogger.h"
#include "n2k/N2KMsg.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The NMEA 2000 traffic monitor: counts what the sink sends and keeps the last message.
class CountingN2kMonitor : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_last = message;
        m_sent.notify_all();
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    N2KMsg Last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    // Waits until the last message sent is of the PGN and returns it.
    N2KMsg WaitForPgn(uint32_t pgn)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sent.wait(lock, [&] { return m_count > 0 && m_last.PGN == pgn; });
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_sent;
    int m_count = 0;
    N2KMsg m_last;
};
