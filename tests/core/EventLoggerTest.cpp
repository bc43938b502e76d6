#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> ReadLines()
{
    std::ifstream in(EventLogger::GetInstance().GetLogFilePath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Text of a line after its "[hh:mm:ss]" stamp.
std::string Body(const std::string& line)
{
    return line.size() >= 10 ? line.substr(10) : line;
}

class EventLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::remove(EventLogger::GetInstance().GetLogFilePath().c_str());
        EventLogger::GetInstance().SetLogLevel(1);
        EventLogger::ClearRateLimited();
        // Make sure the previous test's last line can never count as a repeat.
        EventLogger::LogEvent("--- %s ---", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::vector<std::string> Bodies()
    {
        std::vector<std::string> out;
        auto lines = ReadLines();
        for (size_t i = 1; i < lines.size(); ++i)
            out.push_back(Body(lines[i]));
        return out;
    }
};
} // namespace

TEST_F(EventLoggerTest, FileNameAndLineFormat)
{
    std::string home = getenv("HOME");
    EXPECT_EQ(EventLogger::GetInstance().GetLogFilePath(),
              home + "/www/logs/EventLogs/EventLog_" + TimeUtility::GetFileDateString() + ".log");
    errno = ENOENT;
    EventLogger::Error("Unable to open FieldId Log File");
    errno = 0;
    EventLogger::LogEvent("- Start up completed OK -");
    EventLogger::ErrorRateLimit(7, "NMEA: MWV parse error!");
    EventLogger::LogEvent("value %d %s %.2f", 5, "x", 1.5);
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].size(), 10 + std::string(" Error: Unable to open FieldId Log File No such file or directory").size());
    EXPECT_EQ(lines[1][0], '[');
    EXPECT_EQ(lines[1][9], ']');
    EXPECT_EQ(Body(lines[1]), " Error: Unable to open FieldId Log File No such file or directory");
    EXPECT_EQ(Body(lines[2]), " - Start up completed OK -");
    EXPECT_EQ(Body(lines[3]), " Error: NMEA: MWV parse error! (Rate Limited)");
    EXPECT_EQ(Body(lines[4]), " value 5 x 1.50");

    struct stat st{};
    ASSERT_EQ(stat(EventLogger::GetInstance().GetLogFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // The folders made for the log keep the file-creation mask: the 0666 file is only
    // ever reached through folders that its owner alone may change (with the usual mask).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* folder : {"/www", "/www/logs", "/www/logs/EventLogs"})
    {
        ASSERT_EQ(stat((home + folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask) << folder;
    }
}

TEST_F(EventLoggerTest, RepeatsAreDroppedOnlyWhenConsecutive)
{
    EventLogger::LogEvent("A");
    EventLogger::LogEvent("A");
    EventLogger::LogEvent("B");
    EventLogger::LogEvent("A");
    errno = 0;
    EventLogger::Error("A"); // an error with the same message is another text
    EXPECT_EQ(Bodies(), (std::vector<std::string>{" A", " B", " A", " Error: A "}));
}

TEST_F(EventLoggerTest, LevelsLineFeedsAndPercent)
{
    EventLogger::Debug("hidden %d", 1);
    EventLogger::Debug("hidden");
    EventLogger::LogEvent("100% literal");
    EventLogger::LogEvent("ends with feed\n");
    EventLogger::GetInstance().SetLogLevel(2);
    EventLogger::Debug("Received signal %d\n", 10);
    EventLogger::GetInstance().SetLogLevel(0);
    EventLogger::Error("not at level 0");
    EventLogger::ErrorRateLimit(1, "not at level 0");
    EventLogger::LogEvent("always");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{" 100% literal", " ends with feed", "Debug: Received signal 10",
                                                  " always"}));
}

TEST_F(EventLoggerTest, RateLimitPerIdUntilCleared)
{
    EventLogger::ErrorRateLimit(1, "first");
    EventLogger::ErrorRateLimit(1, "first again");
    EventLogger::ErrorRateLimit(2, "second");
    EventLogger::ClearRateLimited();
    EventLogger::ErrorRateLimit(1, "first after clear");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{" Error: first (Rate Limited)", " Error: second (Rate Limited)",
                                                  " Error: first after clear (Rate Limited)"}));
}

TEST_F(EventLoggerTest, LongMessagesAndDeletedFile)
{
    std::string longText(5000, 'x');
    EventLogger::LogEvent("%s", longText.c_str());
    EXPECT_EQ(Bodies().back(), " " + longText);
    std::remove(EventLogger::GetInstance().GetLogFilePath().c_str());
    EventLogger::LogEvent("recreated");
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), " recreated");
}

TEST_F(EventLoggerTest, ConcurrentWritersNeverInterleave)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
            {
                EventLogger::LogEvent("thread %d line %d", t, i);
                EventLogger::ErrorRateLimit(1000 + i, "limited");
            }
        });
    for (auto& th : threads)
        th.join();
    auto bodies = Bodies();
    size_t plain = 0;
    for (const auto& b : bodies)
    {
        if (b.rfind(" thread ", 0) == 0)
            ++plain;
        else
            EXPECT_EQ(b, " Error: limited (Rate Limited)");
    }
    EXPECT_EQ(plain, 800u);
}
