#include "integration/DaemonFixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

namespace
{
class DistributionThreadTest : public DaemonFixture
{
protected:
    // Whether a thread of the daemon has named itself name (trailing blanks aside), waiting
    // up to 10 s for it to do so.
    bool HasThread(const std::string& name) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task"))
                if (ThreadNameOf(task.path()) == name)
                    return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};
} // namespace

// The running daemon drives its outputs from "OZP/Dist   " and a stop ends it with the rest:
// the thread leaves within a slot, so the process ends cleanly in the usual time.
TEST_F(DistributionThreadTest, TheDaemonRunsTheDistributionThreadAndStopsIt)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    EXPECT_TRUE(HasThread("OZP/Dist"));
    for (const std::string& line : EventLogLines())
    {
        EXPECT_EQ(line.find("No Senders are Configured"), std::string::npos) << line;
        EXPECT_EQ(line.find("Distribution Task List has no Tasks"), std::string::npos) << line;
        EXPECT_EQ(line.find("Failed to Start Distribution Thread"), std::string::npos) << line;
        EXPECT_EQ(line.find("Display output not started"), std::string::npos) << line;
    }
    const auto sent = std::chrono::steady_clock::now();
    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(6000, status)) << "daemon did not stop within 6 s";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(6));
    EXPECT_EQ(status, 0);
    const auto lines = EventLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Body(lines.back()), " Exit O+Z Processor!");
}
