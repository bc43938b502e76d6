#pragma once

#include "n2k/NMEA2000.h"

#include <cstdint>
#include <mutex>
#include <vector>

// A node whose CAN driver keeps every frame handed to it; refuses from the given
// frame on when asked to. Safe to send from several threads.
class CanFrameCapture : public NMEA2000
{
public:
    struct Frame
    {
        uint32_t id = 0;
        std::vector<uint8_t> data;
    };

    bool CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refuseFrom >= 0 && static_cast<int>(m_frames.size()) >= m_refuseFrom)
            return false;
        m_frames.push_back(Frame{id, std::vector<uint8_t>(buf, buf + len)});
        return true;
    }
    bool CANOpen() override { return true; }
    bool CANGetFrame(uint32_t&, uint8_t&, uint8_t*) override { return false; }

    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }
    // Frames after the first count are refused; -1 accepts all.
    void RefuseAfter(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuseFrom = count;
    }

private:
    std::mutex m_mutex;
    std::vector<Frame> m_frames;
    int m_refuseFrom = -1;
};
