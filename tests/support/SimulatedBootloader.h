#pragma once

#include "link/UdpSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

// A board's bootloader on UDP port 16388 of an address of the test's namespace (add it to
// loopback first): answers each command at once as a board does (0: version 1.02, 3:
// loading, 7: ready, data and reset: acknowledged) unless silent, and keeps every
// packet it received. Inside the test namespace only (tests/netns, tests/integration,
// bench). The update's source address and port are kept for impostor tests, the times of
// the first data packet and of the reset for rates.
class SimulatedBootloader
{
public:
    // keepPackets false: the packets are only counted (long runs).
    explicit SimulatedBootloader(const char* address, bool silent = false, bool keepPackets = true)
        : m_silent(silent), m_keep(keepPackets)
    {
        if (!m_socket.Open() || !m_socket.Bind(address, 16388))
            throw std::runtime_error(std::string("bootloader socket on ") + address);
        m_thread = std::thread([this] { Run(); });
    }
    ~SimulatedBootloader()
    {
        m_running = false;
        m_thread.join();
    }
    SimulatedBootloader(const SimulatedBootloader&) = delete;
    SimulatedBootloader& operator=(const SimulatedBootloader&) = delete;

    std::vector<std::vector<unsigned char>> Packets()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    // Waits up to the time-out until count packets have arrived (or the reset was answered
    // when count is 0); true when they have.
    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return count == 0 ? m_resetAnswered : m_count >= count; });
    }
    using Clock = std::chrono::steady_clock;
    // When the first data packet and the reset command arrived.
    std::pair<Clock::time_point, Clock::time_point> UploadTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_firstData, m_reset};
    }
    size_t PacketCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

    // Where the update sends from (valid once a packet has arrived).
    sockaddr_in UpdateAddress()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_updateAddress;
    }

    // The reply a board gives: 19 bytes, magic, the sequence number, a status, version
    // 1.02 and token 0x0BEE.
    static std::vector<unsigned char> Reply(unsigned sequence, unsigned char status)
    {
        std::vector<unsigned char> reply(19, 0);
        reply[0] = 0x5A;
        reply[1] = 0xA5;
        reply[4] = static_cast<unsigned char>(sequence & 0xFF);
        reply[5] = static_cast<unsigned char>(sequence >> 8);
        reply[6] = status;
        reply[8] = 1;
        reply[9] = 2;
        reply[10] = 0xEE;
        reply[11] = 0x0B;
        return reply;
    }

private:
    void Run()
    {
        unsigned char buffer[2048];
        while (m_running)
        {
            if (m_socket.WaitReadable(20) != 1)
                continue;
            sockaddr_in from{};
            const long count = m_socket.ReceiveFrom(buffer, sizeof(buffer), from);
            if (count < 7)
                continue;
            const unsigned sequence = buffer[4] | (buffer[5] << 8);
            const unsigned char command = buffer[6];
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_keep)
                    m_packets.emplace_back(buffer, buffer + count);
                ++m_count;
                m_updateAddress = from;
                if (command == 4 && m_count == 4)
                    m_firstData = Clock::now();
                if (command == 9)
                    m_reset = Clock::now();
            }
            if (!m_silent)
            {
                // Commands 0, 3 and 7 are answered with the same status; data and reset acknowledged.
                const unsigned char status = (command == 0 || command == 3 || command == 7) ? command : 0;
                const std::vector<unsigned char> reply = Reply(sequence, status);
                m_socket.SendTo(reply.data(), reply.size(), from);
                if (command == 9)
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_resetAnswered = true;
                }
            }
            m_changed.notify_all();
        }
    }

    bool m_silent;
    bool m_keep;
    UdpSocket m_socket;
    std::atomic<bool> m_running{true};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<unsigned char>> m_packets;
    sockaddr_in m_updateAddress{};
    bool m_resetAnswered = false;
    size_t m_count = 0;
    Clock::time_point m_firstData;
    Clock::time_point m_reset;
    std::thread m_thread;
};
