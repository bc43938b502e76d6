#include "integration/DaemonFixture.h"
#include "support/ThreadState.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// The daemon on a fresh home, with no board and no input: every thread without a cycle of
// its own must rest in a wait that only work ends (a datagram, a signal, a stop, a bus
// item), never in one that times out to look around. The calculation and distribution
// cycles, the maintenance beat and the history's boat-speed integration keep their timers,
// and the alarms' first configuration load waits its few seconds once.
class IdleWaitTest : public DaemonFixture
{
protected:
    // The daemon's threads by name, once the named ones of the cycles and the reader
    // have named themselves (each does so a moment after it starts; at most 10 s).
    std::vector<std::pair<std::string, std::filesystem::path>> Threads() const
    {
        std::vector<std::pair<std::string, std::filesystem::path>> threads;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            threads.clear();
            std::set<std::string> names;
            for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task"))
            {
                threads.emplace_back(ThreadNameOf(task.path()), task.path());
                names.insert(threads.back().first);
            }
            const bool named = names.count("OZP/Calc") != 0 && names.count("OZP/Dist") != 0 &&
                               names.count("OZP/Main") != 0 &&
                               names.count("OZP/DtaArry") != 0 && names.count("OZP/Reader") != 0;
            if (named || std::chrono::steady_clock::now() >= end)
                return threads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};
} // namespace

TEST_F(IdleWaitTest, ThreadsWithoutACycleSleepUntilWorkComes)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    const std::set<std::string> cycles = {"OZP/Calc", "OZP/Dist", "OZP/Main", "OZP/DtaArry", "OZP/AlarmLoad"};
    std::set<std::string> looked;
    for (const auto& [listedAs, task] : Threads())
    {
        const ThreadState::Wait wait = ThreadState::RestingWait(task.string());
        // A thread names itself as it begins: one listed before that has its name by now, or
        // has ended (a start-up task), which is no thread resting between work either.
        const std::string name = wait == ThreadState::Wait::Untimed ? listedAs : ThreadNameOf(task);
        if (name.empty() || cycles.count(name) != 0)
            continue;
        looked.insert(name);
        EXPECT_EQ(wait, ThreadState::Wait::Untimed)
            << "thread " << name << " (" << task.filename().string() << ") waits "
            << (wait == ThreadState::Wait::Timed ? "with a time limit" : "in another call or runs");
    }
    // The main thread, the signal thread, the bus, the reader and the paced sends at least.
    EXPECT_TRUE(looked.count("ozprocessor") != 0 && looked.count("OZP/Reader") != 0 &&
                looked.count("OZPX/MsgQ") != 0)
        << looked.size() << " threads looked at";
    StopCleanly();
}
