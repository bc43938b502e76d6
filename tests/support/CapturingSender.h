#pragma once

#include "link/MulticastSenderInterface.h"

#include <mutex>
#include <vector>

// A sender that keeps every message instead of putting it on the network.
class CapturingSender : public MulticastSenderInterface
{
public:
    void Send(const std::vector<unsigned char>& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(message);
    }
    std::vector<std::vector<unsigned char>> Sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<unsigned char>> m_sent;
};
