#pragma once

#include "link/OZ_Protocol_Header.h"
#include "link/UdpSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

// The main interface board as the processor's Fastnet output meets it, for tests inside
// the test namespace (tests/netns and tests/integration): it hears the board-link group
// 225.0.0.37 on ports 2040 and 2050, takes each message apart into its 16-byte header and
// the Fastnet frame it carries, and acknowledges every message of port 2050 while
// acknowledging is on: an acknowledgement (type 'A') from 14/0 to the message's sender with
// its sequence number, sent to the group on port 2031, where the processor's reader hears
// the boards.
class FakeInterfaceBoard
{
public:
    struct Message
    {
        unsigned short port = 0;
        OZ_Protocol_Header header{};
        std::vector<unsigned char> frame; // the payload: one Fastnet frame
        bool wellFormed = false;         // 16-byte header, link 'F', length as announced
    };

    explicit FakeInterfaceBoard(bool acknowledge = true) : m_acknowledge(acknowledge)
    {
        Open(m_plain, 2040);
        Open(m_acknowledged, 2050);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeInterfaceBoard()
    {
        m_running = false;
        m_thread.join();
    }

    void SetAcknowledge(bool acknowledge) { m_acknowledge = acknowledge; }

    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // The messages heard on one port whose frame passes the filter.
    std::vector<Message> Heard(unsigned short port, const std::function<bool(const Message&)>& filter = nullptr)
    {
        std::vector<Message> heard;
        for (const Message& message : Messages())
            if (message.port == port && (!filter || filter(message)))
                heard.push_back(message);
        return heard;
    }
    static Message Decode(unsigned short port, const std::vector<unsigned char>& datagram)
    {
        Message message;
        message.port = port;
        if (datagram.size() < sizeof(OZ_Protocol_Header))
            return message;
        std::memcpy(&message.header, datagram.data(), sizeof(OZ_Protocol_Header));
        message.frame.assign(datagram.begin() + sizeof(OZ_Protocol_Header), datagram.end());
        message.wellFormed = message.header.linkId == 'F' && message.header.GetLength() == message.frame.size();
        return message;
    }

private:
    static void Open(UdpSocket& socket, unsigned short port)
    {
        EXPECT_TRUE(socket.Open());
        EXPECT_TRUE(socket.SetReuseAddress());
        EXPECT_TRUE(socket.Bind("225.0.0.37", port));
        EXPECT_TRUE(socket.JoinGroup("225.0.0.37", 0));
    }

    void Run()
    {
        std::vector<unsigned char> datagram(65536);
        while (m_running)
        {
            pollfd fds[2] = {{m_plain.Descriptor(), POLLIN, 0}, {m_acknowledged.Descriptor(), POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i)
            {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                UdpSocket& socket = i == 0 ? m_plain : m_acknowledged;
                const long n = socket.Receive(datagram.data(), datagram.size());
                if (n < 0)
                    continue;
                Message message =
                    Decode(i == 0 ? 2040 : 2050, std::vector<unsigned char>(datagram.begin(), datagram.begin() + n));
                const bool acknowledge = i == 1 && m_acknowledge && message.wellFormed;
                const OZ_Protocol_Header header = message.header;
                {
                    // Kept before it is acknowledged: whoever sees the acknowledgement
                    // finds the message here.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_messages.push_back(std::move(message));
                }
                if (acknowledge)
                    Acknowledge(header);
            }
        }
    }

    void Acknowledge(const OZ_Protocol_Header& received)
    {
        OZ_Protocol_Header ack{};
        ack.linkId = 'A';
        ack.protocolVersion = OZ_Protocol_Header::cBaseVersion;
        ack.sequence = received.sequence;
        ack.sender = 14;
        ack.senderInstance = 0;
        ack.recipient = received.sender;
        ack.recipientInstance = received.senderInstance;
        ack.messageType = 'A';
        UdpSocket socket;
        EXPECT_TRUE(socket.Open());
        EXPECT_TRUE(socket.SetMulticastLoop(true));
        EXPECT_TRUE(socket.SendTo(reinterpret_cast<const unsigned char*>(&ack), sizeof(ack),
                                  UdpSocket::MakeAddress("225.0.0.37", 2031)));
    }

    UdpSocket m_plain;
    UdpSocket m_acknowledged;
    std::atomic<bool> m_acknowledge;
    std::atomic<bool> m_running{true};
    std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::thread m_thread;
};
