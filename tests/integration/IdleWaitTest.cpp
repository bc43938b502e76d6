#include "integration/DaemonFixture.h"
#include "support/ThreadState.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace
{
// The daemon on a fresh home, with no board and no input: every thread without a cycle of
// its own must rest in a wait that only work ends (a datagram, a signal, a stop, a bus
// item), never in one that times out to look around. The calculation cycle, the
// maintenance beat and the history's boat-speed integration keep their timers.
class IdleWaitTest : public DaemonFixture
{
protected:
    static std::string NameOf(const std::filesystem::path& task)
    {
        std::ifstream in(task / "comm");
        std::string name;
        std::getline(in, name);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }
};
} // namespace

TEST_F(IdleWaitTest, ThreadsWithoutACycleSleepUntilWorkComes)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", 10000));
    const std::set<std::string> cycles = {"OZP/Calc", "OZP/Main", "OZP/DtaArry"};
    std::set<std::string> looked;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task"))
    {
        const std::string name = NameOf(task.path());
        if (cycles.count(name) != 0)
            continue;
        looked.insert(name);
        const ThreadState::Wait wait = ThreadState::RestingWait(task.path().string());
        EXPECT_EQ(wait, ThreadState::Wait::Untimed)
            << "thread " << name << " (" << task.path().filename().string() << ") waits "
            << (wait == ThreadState::Wait::Timed ? "with a time limit" : "in another call or runs");
    }
    // The main thread, the signal thread, the bus, the reader and the paced sends at least.
    EXPECT_TRUE(looked.count("ozprocessor") != 0 && looked.count("OZP/Reader") != 0 &&
                looked.count("OZPX/MsgQ") != 0)
        << looked.size() << " threads looked at";
    StopCleanly();
}
