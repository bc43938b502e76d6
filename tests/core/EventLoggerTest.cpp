#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A fixed time of day, 2023-11-14 12:00 UTC: a line written and read back just either side of
// midnight would be looked for in the next day's file.
int64_t Noon()
{
    return 19675LL * 86400000LL + 43200000LL;
}

class EventLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(&Noon);
        // The counts of an earlier test's period go to the file that is removed next.
        EventLogger::ClearRateLimited();
        std::remove(EventLogger::GetInstance().GetLogFilePath().c_str());
        EventLogger::GetInstance().SetLogLevel(1);
        // Make sure the previous test's last line can never count as a repeat.
        EventLogger::LogEvent("--- %s ---", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        TimeUtility::SetClockForTesting(nullptr);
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
    EventLogger::SystemError(ENOENT, "Unable to open FieldId Log File");
    EventLogger::LogEvent("- Start up completed OK -");
    EventLogger::ErrorRateLimit(7, "NMEA: MWV parse error!");
    EventLogger::LogEvent("value %d %s %.2f", 5, "x", 1.5);
    // Whatever errno a plain error line meets is no part of it; a system error line
    // carries the error it is given, and none for 0.
    errno = EAGAIN;
    EventLogger::Error("Terminating");
    EventLogger::Error("Unable to open %s", "x.log");
    errno = ENOENT;
    EventLogger::SystemError(EACCES, "Unable to open %s", "y.log");
    EventLogger::SystemError(0, "Unable to write");
    errno = 0;
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1].size(), 10 + std::string(" Error: Unable to open FieldId Log File No such file or directory").size());
    EXPECT_EQ(lines[1][0], '[');
    EXPECT_EQ(lines[1][9], ']');
    EXPECT_EQ(Body(lines[1]), " Error: Unable to open FieldId Log File No such file or directory");
    EXPECT_EQ(Body(lines[2]), " - Start up completed OK -");
    EXPECT_EQ(Body(lines[3]), " Error: NMEA: MWV parse error! (Rate Limited)");
    EXPECT_EQ(Body(lines[4]), " value 5 x 1.50");
    EXPECT_EQ(Body(lines[5]), " Error: Terminating");
    EXPECT_EQ(Body(lines[6]), " Error: Unable to open x.log");
    EXPECT_EQ(Body(lines[7]), " Error: Unable to open y.log Permission denied");
    EXPECT_EQ(Body(lines[8]), " Error: Unable to write");

    struct stat st{};
    ASSERT_EQ(stat(EventLogger::GetInstance().GetLogFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The folders made for the log keep the file-creation mask: the file is only ever
    // reached through folders that its owner alone may change (with the usual mask).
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
    EventLogger::Error("A"); // an error with the same message is another text
    EXPECT_EQ(Bodies(), (std::vector<std::string>{" A", " B", " A", " Error: A"}));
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
    EventLogger::SystemError(ENOENT, "not at level 0");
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
                                                  " 1 more lines like \"Error: first\" left out (Rate Limited)",
                                                  " Error: first after clear (Rate Limited)"}));
}

// Lines of one id beyond the period's allowance are counted, and the end of the period
// says how many were left out; ids never limit each other.
TEST_F(EventLoggerTest, RateLimitedLinesAreCountedAndTheCountWrittenAtTheEndOfThePeriod)
{
    const int requests = 1000;
    for (int i = 0; i < requests; ++i)
    {
        EventLogger::LogEventRateLimit(70, "Handling Config Request from %s:%d:%d", i % 2 ? "Wind Board" : "Speed Board",
                                       i % 2, 0);
        EventLogger::ErrorRateLimit(71, "refused %d", i);
    }
    EventLogger::LogEventRateLimit(72, "other %d", 1);
    EventLogger::ClearRateLimited();
    EventLogger::LogEventRateLimit(70, "after %d", 1);
    EventLogger::ClearRateLimited(); // nothing was left out: no count line

    std::vector<std::string> expected;
    for (uint32_t i = 0; i < EventLogger::cRateLimitedEventLines; ++i)
    {
        expected.push_back(i % 2 ? " Handling Config Request from Wind Board:1:0"
                                 : " Handling Config Request from Speed Board:0:0");
        if (i == 0)
            expected.push_back(" Error: refused 0 (Rate Limited)");
    }
    expected.push_back(" other 1");
    const std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(bodies.size(), expected.size() + 3) << ::testing::PrintToString(bodies);
    EXPECT_EQ(std::vector<std::string>(bodies.begin(), bodies.begin() + static_cast<long>(expected.size())),
              expected);
    // The end of the period: one line per id that left lines out, in no fixed order.
    std::vector<std::string> counts(bodies.begin() + static_cast<long>(expected.size()), bodies.end() - 1);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<std::string>{
                          " 990 more lines like \"Handling Config Request from Speed Board:0:0\" left out (Rate Limited)",
                          " 999 more lines like \"Error: refused 0\" left out (Rate Limited)"}));
    EXPECT_EQ(bodies.back(), " after 1");
}

// The day's file stops short of its size limit: the line that would pass it is left
// out, one line says so, and a file that was removed takes lines again.
TEST_F(EventLoggerTest, FileIsCappedInSize)
{
    const uint64_t limit = 4096;
    EventLogger::SetSizeLimit(limit);
    const std::string path = EventLogger::GetInstance().GetLogFilePath();
    for (int i = 0; i < 500; ++i)
        EventLogger::LogEvent("line %d of a run that goes on for a long while", i);
    EventLogger::SetSizeLimit(EventLogger::cDefaultSizeLimit);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_size), limit);
    EXPECT_GT(static_cast<uint64_t>(st.st_size), limit - 512);
    const std::vector<std::string> bodies = Bodies();
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies.back(), " Event log file reached its size limit of 4096 bytes: further lines left out");
    for (size_t i = 0; i + 1 < bodies.size(); ++i)
        EXPECT_EQ(bodies[i], " line " + std::to_string(i) + " of a run that goes on for a long while");

    std::remove(path.c_str());
    EventLogger::LogEvent("after the file was removed");
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), " after the file was removed");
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
