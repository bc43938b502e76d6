#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// Every test starts a fresh period of the rate-limited log lines, as if it ran in a
// process of its own: a line a test waits for is written again when tests are repeated.
class RateLimitPeriodPerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { EventLogger::ClearRateLimited(); }
};

char s_home[] = "/tmp/ozp-test-home-XXXXXX";
pid_t s_homeOwner = 0;

// Removes the home when the process that made it ends, also through exit() (the child
// of a death test of the "threadsafe" style runs main again and so has a home of its
// own); a forked child, which shares its parent's home, leaves it alone.
void RemoveHome()
{
    if (s_homeOwner != ::getpid() || std::getenv("OZP_KEEP_TEST_HOME") != nullptr)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(s_home, ignored);
}
} // namespace

// Every test process gets its own fresh home, so logs and files never touch the
// user's; it is removed again when the process ends.
int main(int argc, char** argv)
{
    if (mkdtemp(s_home) != nullptr)
    {
        setenv("HOME", s_home, 1);
        s_homeOwner = ::getpid();
        std::atexit(RemoveHome);
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RateLimitPeriodPerTest);
    return RUN_ALL_TESTS();
}
