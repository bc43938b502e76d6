// The simulated boat of the calculation benchmarks: a speed board's paddle wheel turning at
// 50 pulses a second, one reading every 100 ms to the board-link multicast group (port
// 2030), for the given number of seconds (70 unless given). Run it only inside the private
// network namespace of tests/integration/netns_run.sh.
//
//   speed_board_sim [seconds [first counter [restart every seconds [dark seconds]]]]
//
// The counter starts at the first counter given (0 unless given). With a restart period the
// board restarts that often, as after a power glitch: dark for 0.2 s (or the dark seconds
// given, tenths counting; the wheel's pulses of that time are never counted), then booting
// for a second while it counts again from 0, then sending again, its sequence from 0; each
// restart is printed with the counter it restarted from.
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
    uint32_t counter = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) & 0xFFFF : 0;
    const int restartEvery = argc > 3 ? std::atoi(argv[3]) : 0;  // seconds; 0: never
    const double darkSeconds = argc > 4 ? std::atof(argv[4]) : 0.2;
    UdpSocket socket;
    if (!socket.Open() || !socket.SetMulticastLoop(true))
    {
        std::fprintf(stderr, "speed_board_sim: no socket\n");
        return 1;
    }
    const auto group = UdpSocket::MakeAddress("225.0.0.37", 2030);
    const int darkTicks = darkSeconds > 0.0 ? static_cast<int>(darkSeconds * 10.0 + 0.5) : 2;
    constexpr int cBootTicks = 10;  // 1 s
    int restartTick = -1;           // the tick of the newest restart
    uint8_t sequence = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 10; ++i)
    {
        if (restartEvery > 0 && i > 0 && i % (restartEvery * 10) == 0)
        {
            std::printf("restart from %u\n", counter);
            std::fflush(stdout);
            restartTick = i;
            counter = 0;
            sequence = 0;
        }
        const int sinceRestart = restartTick < 0 ? darkTicks + cBootTicks : i - restartTick;
        if (sinceRestart >= darkTicks + cBootTicks)
        {
            const auto pulseTime = static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
            const auto datagram = SpeedBoardPulses(sequence++, pulseTime, counter);
            socket.SendTo(datagram.data(), datagram.size(), group);
        }
        if (sinceRestart >= darkTicks)
            counter = (counter + 5) & 0xFFFF;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
    return 0;
}
