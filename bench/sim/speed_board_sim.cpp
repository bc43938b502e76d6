// The simulated boat of the calculation benchmarks: a speed board's paddle wheel turning at
// 50 pulses a second, one reading every 100 ms to the board-link multicast group (port
// 2030), for the given number of seconds (70 unless given). Run it only inside the private
// network namespace of tests/integration/netns_run.sh.
#include "core/TimeUtility.h"
#include "link/UdpSocket.h"
#include "support/SpeedBoardPulses.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 70;
    UdpSocket socket;
    if (!socket.Open() || !socket.SetMulticastLoop(true))
    {
        std::fprintf(stderr, "speed_board_sim: no socket\n");
        return 1;
    }
    const auto group = UdpSocket::MakeAddress("225.0.0.37", 2030);
    uint32_t counter = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 10; ++i)
    {
        const auto pulseTime = static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
        const auto datagram = SpeedBoardPulses(static_cast<uint8_t>(i), pulseTime, counter);
        socket.SendTo(datagram.data(), datagram.size(), group);
        counter += 5;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
    return 0;
}
