#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// Every test starts a fresh period of the rate-limited log lines, as if it ran in a
// process of its own: a line a test waits for is written again when tests are repeated.
class RateLimitPeriodPerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { EventLogger::ClearRateLimited(); }
};
} // namespace

// Every test process gets its own fresh home, so logs and files never touch the
// user's; it is removed again when the tests end.
int main(int argc, char** argv)
{
    char pattern[] = "/tmp/ozp-test-home-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir != nullptr)
        setenv("HOME", dir, 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RateLimitPeriodPerTest);
    int result = RUN_ALL_TESTS();
    if (dir != nullptr && std::getenv("OZP_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return result;
}
