/*
 * Records Fastnet frames under a lock, so one thread may store while another reads; the getters
 * return copies that later frames don't change.
 */
#pragma once

#include "logging/FastnetLogger.h"

#include <mutex>
#include <vector>

// A Fastnet monitor that keeps every frame handed to it, with its direction.
class RecordingFastnetLogger : public FastnetLogger
{
public:
    using Bytes = std::vector<unsigned char>;

    void StoreSentence(const Bytes& frame, bool transmitted) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
        if (!transmitted)
            m_received.push_back(frame);
        // One received frame turns this false for good; later transmitted ones can't restore it.
        // Before any frame is stored it is true.
        m_allTransmitted = m_allTransmitted && transmitted;
    }
    std::vector<Bytes> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    // The frames stored as received.
    std::vector<Bytes> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    bool AllTransmitted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_allTransmitted;
    }

private:
    std::mutex m_mutex;
    std::vector<Bytes> m_frames;
    std::vector<Bytes> m_received;
    bool m_allTransmitted = true;
};
