#include "core/IThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// A thread whose loop ends by itself after one pass.
class OnePass : public IThread
{
public:
    ~OnePass() override { StopThread(); }
    bool StartThread() override
    {
        return StartThreadWith(
            [this] {
                ++m_passes;
                m_running = false;
            },
            "Unable to start test thread");
    }
    bool WaitUntilEnded()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (IsRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return !IsRunning();
    }
    std::atomic<int> m_passes{0};
};
} // namespace

// A thread whose loop ended is joined before the next one starts (starting over a
// thread that was never joined would end the process).
TEST(IThreadTest, AThreadThatEndedByItselfCanBeStartedAgain)
{
    OnePass owner;
    for (int run = 1; run <= 3; ++run)
    {
        ASSERT_TRUE(owner.StartThread());
        ASSERT_TRUE(owner.WaitUntilEnded());
    }
    owner.StopThread();
    EXPECT_EQ(owner.m_passes.load(), 3);
}
