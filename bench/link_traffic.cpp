// Board-link traffic for bench/daemon_load.sh, run inside the test network namespace.
//
//   link_traffic send <frames per second> <seconds>
//     Sends NMEA 2000 frames as the main interface board does: each frame one link 'C'
//     datagram to 225.0.0.37:2030, in bursts every 10 ms. The frames are those of a wind
//     message (single frame) and a GNSS position (a fast packet of seven frames) in turn.
//     Prints the number of datagrams sent.
//   link_traffic flood <datagrams per second> <seconds> [seed]
//     The review's flood: random and crafted board-link datagrams to 225.0.0.37:2030 in
//     bursts every 10 ms. A mix of random bytes, field lists of random senders,
//     instances and fields (known ones most), NMEA 0183 and inertial-sensor links with
//     random payloads, and CAN frames: wind from every address, address claims with small
//     NAMEs from every address (each contests whatever address the node holds), ISO
//     requests, product information, positions off the earth, frames whose length field
//     is above 8 and random frames. Prints the number of datagrams sent.
//   link_traffic floor
//     The floor of receiving at all: joins the group on port 2030 and only reads the
//     datagrams (epoll and recvmmsg, no work) until SIGTERM or SIGINT, then prints how
//     many it read.
#include "link/OZProtocolCompiler.h"
#include "link/UdpSocket.h"
#include "model/FieldLookup.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000.h"
#include "support/BoardCanFrame.h"
#include "FrameNode.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
const char* const cGroup = "225.0.0.37";
constexpr uint16_t cPort = 2030;

std::vector<Bytes> Traffic()
{
    FrameNode node;
    N2KMsg wind(21);
    SetN2kPGN130306(wind, 0, 5.0, 0.7854, N2kWind_Apparent);
    node.SendMsgFrames(wind);
    N2KMsg position(22);
    SetN2kPGN129029(position, 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9,
                    1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
    node.SendMsgFrames(position);
    std::vector<Bytes> datagrams;
    for (const Frame& frame : node.frames)
        datagrams.push_back(BoardCanFrame(frame.id, frame.len, frame.data));
    return datagrams;
}

// The flood's datagrams, made one at a time from a seeded generator.
class Flood
{
public:
    explicit Flood(unsigned seed) : m_random(seed)
    {
        for (int id = 1; id < 0x10000; ++id)
            if (FieldLookup::IsKnownField(static_cast<eFieldId>(id)))
                m_known.push_back(static_cast<eFieldId>(id));
    }

    // The datagrams of one pick: one, or the frames of a fast packet.
    void Next(std::vector<Bytes>& out)
    {
        out.clear();
        const unsigned pick = Below(100);
        if (pick < 15)
            out.push_back(RandomBytes());
        else if (pick < 40)
            out.push_back(FieldList());
        else if (pick < 48)
            out.push_back(Blob(Below(2) == 0 ? '3' : 'M'));
        else
            CanTraffic(out);
    }

private:
    unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random); }

    Bytes RandomBytes()
    {
        Bytes bytes(Below(400));
        for (auto& byte : bytes)
            byte = static_cast<unsigned char>(Below(256));
        // Half of them look like a link message to us at first sight.
        if (bytes.size() >= 16 && Below(2) == 0)
        {
            bytes[0] = static_cast<unsigned char>("AC3MFND"[Below(7)]);
            bytes[9] = 15;
        }
        return bytes;
    }

    Bytes FieldList()
    {
        m_builder.BuildHeader('A', static_cast<eSenderId>(Below(4) == 0 ? Below(256) : 1 + Below(37)),
                              static_cast<eSenderInstance>(Below(256)), eMessageData, eBitFieldNone);
        m_builder.SetRecipient(eSenderOZProcessor, eInstanceInternal);
        const unsigned fields = 1 + Below(32);
        for (unsigned i = 0; i < fields; ++i)
        {
            const eFieldId field = Below(8) != 0 && !m_known.empty() ? m_known[Below(static_cast<unsigned>(m_known.size()))]
                                                                     : static_cast<eFieldId>(1 + Below(0xFFFF));
            if (Below(10) == 0)
            {
                const std::string text(Below(40), static_cast<char>('A' + Below(26)));
                m_builder.AddTextField(text.c_str(), static_cast<unsigned char>(text.size()));
            }
            else
                m_builder.AddField(field, static_cast<int>(m_random()), static_cast<unsigned char>(Below(4)));
        }
        Bytes message;
        m_builder.GetBuffer(message);
        return message;
    }

    Bytes Blob(char link)
    {
        m_builder.BuildHeader(link, link == '3' ? eSenderNMEA0183 : eSenderMainInterfaceBoard,
                              static_cast<eSenderInstance>(Below(256)), eMessageData, eBitFieldNone);
        m_builder.SetRecipient(eSenderOZProcessor, eInstanceInternal);
        std::string text = link == '3' ? "$GPGLL," : "";
        const unsigned length = Below(200);
        for (unsigned i = 0; i < length; ++i)
            text += static_cast<char>(link == '3' ? ' ' + Below(95) : Below(256));
        m_builder.AddStringData(text);
        Bytes message;
        m_builder.GetBuffer(message);
        return message;
    }

    void Frames(const N2KMsg& msg, std::vector<Bytes>& out)
    {
        FrameNode node;
        node.SendMsgFrames(msg);
        for (const Frame& frame : node.frames)
            out.push_back(BoardCanFrame(frame.id, frame.len, frame.data));
    }

    void CanTraffic(std::vector<Bytes>& out)
    {
        const uint8_t source = static_cast<uint8_t>(Below(254));
        N2KMsg msg(source);
        switch (Below(8))
        {
        case 0:
        case 1:
            SetN2kPGN130306(msg, 0, Below(30), Below(628) / 100.0, N2kWind_Apparent);
            break;
        case 2:
            // A NAME smaller than any the node can have: it loses every address it holds.
            SetN2kPGN60928(msg, 255, 0x0000000000100000ULL | Below(0x100000));
            break;
        case 3:
            SetN2kPGN59904(msg, 255, Below(2) == 0 ? 60928 : 126996 + Below(3));
            break;
        case 4:
            SetN2kPGN126996(msg, 2100, static_cast<uint16_t>(Below(65535)), "Flood", "1.0", "A",
                            std::to_string(m_random()).c_str(), 1, 1);
            break;
        case 5:
            SetN2kPGN129029(msg, 1, 19675, 43200.0, 95.0 + Below(100), 200.0, 12.0, N2kGNSSt_GPS,
                            N2kGNSSm_GNSSfix, 9, 0.9, 1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
            break;
        case 6:
        {
            // A frame whose length field is above 8 (264 reads as 8 when cut to a byte).
            const uint8_t data[8] = {0x00, 0xF4, 0x01, 0xEB, 0x0F, 0xFA, 0xFF, 0xFF};
            out.push_back(BoardCanFrame(0x09FD0200u | source, 8, data));
            Bytes& message = out.back();
            // The length field's value is the four bytes after its id and type byte.
            message[23 + 3] = 0x08;
            message[23 + 4] = 0x01;
            return;
        }
        default:
        {
            uint8_t data[8];
            for (auto& byte : data)
                byte = static_cast<uint8_t>(Below(256));
            out.push_back(BoardCanFrame(static_cast<uint32_t>(m_random()) & 0x1FFFFFFF, Below(9), data));
            return;
        }
        }
        Frames(msg, out);
    }

    std::mt19937 m_random;
    std::vector<eFieldId> m_known;
    OZProtocolCompiler m_builder;
};

// Sends what next() makes, in bursts every 10 ms: rate datagrams a second for seconds.
template <typename Next>
int SendBursts(int rate, int seconds, Next next)
{
    UdpSocket socket;
    if (!socket.Open() || !socket.SetMulticastInterface(htonl(INADDR_LOOPBACK)))
    {
        std::perror("send socket");
        return 1;
    }
    const sockaddr_in destination = UdpSocket::MakeAddress(cGroup, cPort);
    const auto period = std::chrono::milliseconds(10);
    const long perBurst = rate / 100;
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    std::vector<Bytes> pending;
    size_t at = 0;
    for (long burst = 0; burst < static_cast<long>(seconds) * 100; ++burst)
    {
        std::this_thread::sleep_until(start + burst * period);
        for (long i = 0; i < perBurst; ++i)
        {
            if (at == pending.size())
            {
                next(pending);
                at = 0;
            }
            const Bytes& datagram = pending[at++];
            if (socket.SendTo(datagram.data(), datagram.size(), destination))
                ++sent;
        }
    }
    std::printf("%ld\n", sent);
    return 0;
}

int Send(int rate, int seconds)
{
    const std::vector<Bytes> traffic = Traffic();
    return SendBursts(rate, seconds, [&](std::vector<Bytes>& out) { out = traffic; });
}

int SendFlood(int rate, int seconds, unsigned seed)
{
    Flood flood(seed);
    return SendBursts(rate, seconds, [&](std::vector<Bytes>& out) { flood.Next(out); });
}

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

int Floor()
{
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    UdpSocket socket;
    if (!socket.Open() || !socket.SetReuseAddress() || !socket.Bind(cGroup, cPort) ||
        !socket.JoinGroup(cGroup, htonl(INADDR_LOOPBACK)))
    {
        std::perror("floor socket");
        return 1;
    }
    const int poll = epoll_create1(0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socket.Descriptor();
    epoll_ctl(poll, EPOLL_CTL_ADD, socket.Descriptor(), &event);
    constexpr int cBatch = 64;
    static unsigned char buffers[cBatch][2048];
    iovec vectors[cBatch];
    mmsghdr messages[cBatch];
    long received = 0;
    while (!g_stop)
    {
        epoll_event ready{};
        if (epoll_wait(poll, &ready, 1, 200) <= 0)
            continue;
        for (;;)
        {
            for (int i = 0; i < cBatch; ++i)
            {
                vectors[i] = {buffers[i], sizeof(buffers[i])};
                std::memset(&messages[i], 0, sizeof(messages[i]));
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = recvmmsg(socket.Descriptor(), messages, cBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                break;
            received += n;
        }
    }
    std::printf("%ld\n", received);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "send") == 0)
        return Send(std::atoi(argv[2]), std::atoi(argv[3]));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "flood") == 0)
        return SendFlood(std::atoi(argv[2]), std::atoi(argv[3]),
                         argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1u);
    if (argc == 2 && std::strcmp(argv[1], "floor") == 0)
        return Floor();
    std::fprintf(stderr, "usage: link_traffic send <frames per second> <seconds> | link_traffic flood <datagrams "
                         "per second> <seconds> [seed] | link_traffic floor\n");
    return 2;
}
