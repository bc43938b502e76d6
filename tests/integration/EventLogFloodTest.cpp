#include "integration/DaemonFixture.h"
#include "link/UdpSocket.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// A configuration request of a board (link 'A', sender, instance 0) to the processor.
Bytes Request(unsigned char sender)
{
    return {'A', 1, 0, 0, 0, 0, 3, sender, 0, 15, 0, 'R', 0, 0, 0, 0};
}

// A display's ping to the processor: field 0xFE08 = the value.
Bytes Ping(unsigned char value)
{
    return {'A', 1, 0, 0, 0, 0, 6, 22, 1, 15, 0, 'P', 0, 1, 7, 0, 0x08, 0xFE, 0x40, value, 0, 0, 0};
}

class EventLogFloodTest : public DaemonFixture
{
protected:
    // CPU time (user and system) the daemon has used, in clock ticks.
    long CpuTicks() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the command name (which ends with the last ')'): 14 and 15 of the line.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stol(field);
        return ticks;
    }

    long LogSize() const
    {
        long size = 0;
        for (const std::string& line : EventLogLines())
            size += static_cast<long>(line.size()) + 1;
        return size;
    }
};
} // namespace

// 100,000 configuration requests alternating between two senders: every one is handled,
// the event log grows by a few lines, and the daemon spends little time on them and is
// back to idle when they end.
TEST_F(EventLogFloodTest, AFloodOfRequestsGrowsTheLogByABoundedAmount)
{
    MulticastProbe replies(2050);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    const long sizeBefore = LogSize();
    const long ticksBefore = CpuTicks();

    UdpSocket board;
    ASSERT_TRUE(board.Open());
    ASSERT_TRUE(board.SetMulticastLoop(true));
    const sockaddr_in group = UdpSocket::MakeAddress("225.0.0.37", 2030);
    const Bytes requests[] = {Request(1), Request(2)};
    constexpr int cRequests = 100000;
    constexpr int cBurst = 200;
    int lostPings = 0;
    for (int sent = 0; sent < cRequests;)
    {
        for (int i = 0; i < cBurst; ++i, ++sent)
            ASSERT_TRUE(board.SendTo(requests[sent % 2].data(), requests[sent % 2].size(), group));
        // The answer to a ping sent after the burst shows the burst was taken (a ping
        // lost with a full receive buffer is sent again).
        const unsigned char value = static_cast<unsigned char>(sent / cBurst);
        const Bytes ping = Ping(value);
        bool answered = false;
        for (int attempt = 0; attempt < 10 && !answered; ++attempt)
        {
            ASSERT_TRUE(board.SendTo(ping.data(), ping.size(), group));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            Bytes answer;
            while (!answered && std::chrono::steady_clock::now() < deadline &&
                   replies.Receive(answer, milliseconds(2000)))
                answered = answer.size() == 23 && answer[11] == 'P' && answer[19] == value;
            lostPings += answered ? 0 : 1;
        }
        ASSERT_TRUE(answered) << "after " << sent << " requests";
    }
    const long ticksFlood = CpuTicks() - ticksBefore;
    const long grown = LogSize() - sizeBefore;

    // Back to idle: over the next second (a measuring window, not a wait for an
    // event) the daemon uses a small share of a core.
    const long ticksAfter = CpuTicks();
    const long hz = ::sysconf(_SC_CLK_TCK);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long ticksIdle = CpuTicks() - ticksAfter;

    ASSERT_TRUE(IsRunning());
    StopCleanly();
    EXPECT_LT(grown, 4096) << "bytes the event log grew by";
    // Each line written opens, writes and closes the file: a hundred thousand of them
    // cost seconds on their own.
    std::fprintf(stderr,
                 "daemon CPU: %ld ticks for %d requests, %ld ticks in the second after (%ld a second); %d pings "
                 "sent again\n",
                 ticksFlood, cRequests, ticksIdle, hz, lostPings);
    EXPECT_LT(ticksFlood, 5 * hz);
    EXPECT_LT(ticksIdle, hz / 5);
}
