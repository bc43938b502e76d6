/*
 * Stands in for the CAN driver under NMEA2000: frames the node transmits collect in sent, and
 * frames a test pushes into received are handed to the node oldest first. The lock covers sent
 * alone, so received should be filled and drained on one thread.
 */
#pragma once

#include "n2k/NMEA2000.h"
#include "support/CanFrameCapture.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

// The node with its device registry; its driver keeps the frames it is given and hands
// out the frames a test queues (ParseMessages takes them).
class N2kTestNode : public NMEA2000
{
public:
    using Frame = CanFrameCapture::Frame;

    N2kTestNode(ConfigManager& config, DatabaseAccess* database, N2kLogger& logger)
        : NMEA2000(config, database, nullptr, logger)
    {
    }
    bool CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.push_back(Frame{id, std::vector<uint8_t>(buf, buf + len)});
        return true;
    }
    bool CANOpen() override { return true; }
    bool CANGetFrame(uint32_t& id, uint8_t& len, uint8_t* buf) override
    {
        // False reports that no frame is waiting; id, len and buf then stay untouched.
        if (received.empty())
            return false;
        id = received.front().id;
        len = static_cast<uint8_t>(received.front().data.size());
        // The whole payload is copied, so buf needs room for the longest frame queued.
        std::copy(received.front().data.begin(), received.front().data.end(), buf);
        received.pop_front();
        return true;
    }
    std::vector<Frame> Sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return sent;
    }
    void ClearSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.clear();
    }

    std::vector<Frame> sent;
    std::deque<Frame> received;

private:
    std::mutex m_mutex;
};
