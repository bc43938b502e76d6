// Board-link traffic for bench/daemon_load.sh, run inside the test network namespace.
//
//   link_traffic send <frames per second> <seconds>
//     Sends NMEA 2000 frames as the main interface board does: each frame one link 'C'
//     datagram to 225.0.0.37:2030, in bursts every 10 ms. The frames are those of a wind
//     message (single frame) and a GNSS position (a fast packet of seven frames) in turn.
//     Prints the number of datagrams sent.
//   link_traffic floor
//     The floor of receiving at all: joins the group on port 2030 and only reads the
//     datagrams (epoll and recvmmsg, no work) until SIGTERM or SIGINT, then prints how
//     many it read.
#include "link/UdpSocket.h"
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

int Send(int rate, int seconds)
{
    UdpSocket socket;
    if (!socket.Open() || !socket.SetMulticastInterface(htonl(INADDR_LOOPBACK)))
    {
        std::perror("send socket");
        return 1;
    }
    const std::vector<Bytes> traffic = Traffic();
    const sockaddr_in destination = UdpSocket::MakeAddress(cGroup, cPort);
    const auto period = std::chrono::milliseconds(10);
    const long perBurst = rate / 100;
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    size_t next = 0;
    for (long burst = 0; burst < static_cast<long>(seconds) * 100; ++burst)
    {
        std::this_thread::sleep_until(start + burst * period);
        for (long i = 0; i < perBurst; ++i)
        {
            const Bytes& datagram = traffic[next++ % traffic.size()];
            if (socket.SendTo(datagram.data(), datagram.size(), destination))
                ++sent;
        }
    }
    std::printf("%ld\n", sent);
    return 0;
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
    if (argc == 2 && std::strcmp(argv[1], "floor") == 0)
        return Floor();
    std::fprintf(stderr, "usage: link_traffic send <frames per second> <seconds> | link_traffic floor\n");
    return 2;
}
