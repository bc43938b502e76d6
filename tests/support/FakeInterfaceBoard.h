#pragma once

#include "link/OZ_Protocol_Header.h"
#include "link/UdpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

// The main interface board as the processor's outputs meet it, for tests inside the test
// namespace (tests/netns and tests/integration): it hears the board-link group 225.0.0.37
// on ports 2040 and 2050 (Fastnet frames) and 2060 (the text for its serial ports and the
// CAN frames for its NMEA 2000 port), takes each message apart into its 16-byte header and
// the payload it carries, and acknowledges every message of port 2050 while acknowledging
// is on: an acknowledgement (type 'A') from 14/0 to the message's sender with its sequence
// number, sent to the group on port 2031, where the processor's reader hears the boards.
// It reads the Fastnet frames as a display on the bus would (ChannelValues, Position).
class FakeInterfaceBoard
{
public:
    struct Message
    {
        unsigned short port = 0;
        OZ_Protocol_Header header{};
        std::vector<unsigned char> frame; // the payload: one Fastnet frame on 2040 and 2050
        bool wellFormed = false;         // 16-byte header, length as announced, link 'F' on 2040 and 2050
    };

    // One value of a channel-data frame (command 0x01): the sending node, the channel, the
    // format byte and the value, a 2-byte value sign-extended.
    struct ChannelValue
    {
        unsigned char node = 0;
        unsigned char channel = 0;
        unsigned char format = 0;
        int32_t value = 0;
    };

    explicit FakeInterfaceBoard(bool acknowledge = true) : m_acknowledge(acknowledge)
    {
        Open(m_sockets[0], 2040);
        Open(m_sockets[1], 2050);
        Open(m_sockets[2], 2060);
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
        message.wellFormed = message.header.GetLength() == message.frame.size() &&
                             (port == 2060 || message.header.linkId == 'F');
        return message;
    }

    // The bytes of a value of the format: 2 or 4 for the formats that carry one, 0 for
    // every other (a display stops reading a frame there).
    static size_t FormatLength(unsigned char format)
    {
        static const std::vector<unsigned char> two = {0x01, 0x03, 0x08, 0x11, 0x13, 0x21, 0x31, 0x41, 0x42, 0x43,
                                                       0x51, 0x52, 0x53, 0x61, 0x62, 0x63, 0x71, 0x81, 0x83, 0x91,
                                                       0x92, 0xF1};
        static const std::vector<unsigned char> four = {0x04, 0x05, 0x06, 0x07, 0x0A, 0x15, 0x17, 0x47, 0x54,
                                                        0x57, 0x64, 0x67, 0x84, 0x87, 0x94, 0x97, 0xA7};
        for (unsigned char f : two)
            if (f == format)
                return 2;
        for (unsigned char f : four)
            if (f == format)
                return 4;
        return 0;
    }

    // The values of a channel-data frame: header (destination, source, data size, command
    // 0x01, checksum), then channel, format and big-endian value, field after field within
    // the declared size; nothing for any other frame.
    static std::vector<ChannelValue> ChannelValues(const std::vector<unsigned char>& frame)
    {
        std::vector<ChannelValue> values;
        if (frame.size() < 5 || frame[3] != 0x01)
            return values;
        const size_t end = std::min<size_t>(frame.size(), 5u + frame[2]);
        for (size_t at = 5; at + 2 <= end;)
        {
            const size_t length = FormatLength(frame[at + 1]);
            if (length == 0 || at + 2 + length > end)
                break;
            ChannelValue value;
            value.node = frame[1];
            value.channel = frame[at];
            value.format = frame[at + 1];
            uint32_t bits = 0;
            for (size_t i = 0; i < length; ++i)
                bits = (bits << 8) | frame[at + 2 + i];
            value.value = length == 2 ? static_cast<int16_t>(bits) : static_cast<int32_t>(bits);
            values.push_back(value);
            at += 2 + length;
        }
        return values;
    }

    // The position of a position frame (command 0x03: 'G', 'P', then the latitude as
    // "ddmm.mmm H" and the longitude as "dddmm.mmm H") in signed degrees; false for any
    // other frame.
    static bool Position(const std::vector<unsigned char>& frame, double& latitude, double& longitude)
    {
        if (frame.size() < 5 || frame[3] != 0x03 || frame.size() < 5u + frame[2] || frame[2] != 23 ||
            frame[5] != 'G' || frame[6] != 'P')
            return false;
        const std::string text(frame.begin() + 7, frame.begin() + 5 + frame[2]);
        const auto degrees = [](const std::string& part, size_t degreeDigits, char negative, double& out)
        {
            if (part.size() != degreeDigits + 8 || part[degreeDigits + 6] != ' ')
                return false;
            const double whole = std::strtod(part.substr(0, degreeDigits).c_str(), nullptr);
            const double minutes = std::strtod(part.substr(degreeDigits, 6).c_str(), nullptr);
            out = (whole + minutes / 60.0) * (part.back() == negative ? -1.0 : 1.0);
            return true;
        };
        return degrees(text.substr(0, 10), 2, 'S', latitude) && degrees(text.substr(10), 3, 'W', longitude);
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
            pollfd fds[3] = {{m_sockets[0].Descriptor(), POLLIN, 0},
                             {m_sockets[1].Descriptor(), POLLIN, 0},
                             {m_sockets[2].Descriptor(), POLLIN, 0}};
            if (::poll(fds, 3, 20) <= 0)
                continue;
            for (int i = 0; i < 3; ++i)
            {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                const long n = m_sockets[i].Receive(datagram.data(), datagram.size());
                if (n < 0)
                    continue;
                static const unsigned short cPorts[3] = {2040, 2050, 2060};
                Message message =
                    Decode(cPorts[i], std::vector<unsigned char>(datagram.begin(), datagram.begin() + n));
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

    UdpSocket m_sockets[3]; // ports 2040, 2050 (acknowledged) and 2060
    std::atomic<bool> m_acknowledge;
    std::atomic<bool> m_running{true};
    std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::thread m_thread;
};
