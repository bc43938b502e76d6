/*
 * Feeds traffic to the recorder through the static LogData and checks the resulting file byte by
 * byte: framing, naming, limits, permissions and use from two threads. The recorder is one
 * process-wide instance, so the fixture deletes it and its folder before a test and cleans up
 * again afterwards. Deleting the instance stands for the end of a run and also flushes the file. A
 * test therefore takes the path first, deletes the recorder, and reads the bytes last.
 */
#include "core/TimeUtility.h"
#include "logging/DataLogger.h"
#include "logging/DataLogDirectory.h"
#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<unsigned char> ReadFile(const std::string& path)
{
    // Binary mode keeps every byte as written. A file that cannot be opened gives an empty vector,
    // so a missing file shows up as a mismatch with the expected bytes.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class DataLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As in the daemon, the event log has made www/logs before any traffic is logged;
        // the recorder itself only makes the last level.
        EventLogger::GetInstance();
        // The old instance goes before the folder is removed, so that no recorder still holds a
        // file in it.
        DataLogger::DeleteInstance();
        home = std::getenv("HOME");
        // Earlier tests of this process may have left the folder behind.
        std::error_code ignored;
        // The error_code overload does not throw, so a folder that cannot be removed does not end
        // the test here.
        std::filesystem::remove_all(home + "/www/logs/DataLogs", ignored);
    }
    // The path comes from the instance, so it is fetched before the delete. It is empty when the
    // file could not be opened, and then there is nothing to unlink. HOME is put back last because
    // one test points it elsewhere.
    void TearDown() override
    {
        std::string path = Path();
        DataLogger::DeleteInstance();
        if (!path.empty())
            ::unlink(path.c_str());
        setenv("HOME", home.c_str(), 1);
    }
    static std::string Path() { return DataLogger::GetInstance()->GetLogFilePath(); }
    // The file as written so far: deleting the recorder flushes it.
    static std::vector<unsigned char> Flushed()
    {
        // Asking for the path after the delete would go through GetInstance and bring up a new
        // recorder.
        std::string path = Path();
        DataLogger::DeleteInstance();
        return ReadFile(path);
    }

    std::string home;
};
} // namespace

TEST_F(DataLoggerTest, NothingIsCreatedBeforeTheFirstRecord)
{
    // The pointer is read directly, as Path() would create the instance whose absence is being
    // checked.
    EXPECT_EQ(DataLogger::s_pInstance, nullptr);
    EXPECT_TRUE(Exists(home + "/www/logs"));
    EXPECT_FALSE(Exists(home + "/www/logs/DataLogs"));
}

// A record is the marker 0x21, four length bytes with the lowest first, the data, and the marker
// again: six bytes more than the data. Length 200 is therefore stored as C8 00 00 00. The large
// record consists of marker bytes and is stored unescaped, so a reader has to go by the length and
// cannot search for markers.
TEST_F(DataLoggerTest, RecordsAreFramedWithMarkersAndLittleEndianLength)
{
    const unsigned char abc[] = {0x41, 0x42, 0x43};
    DataLogger::LogData(abc, sizeof(abc));
    // A null pointer with size 0 is still a record: two markers around a zero length.
    DataLogger::LogData(nullptr, 0);
    const std::vector<unsigned char> big(200, 0x21);
    DataLogger::LogData(big.data(), big.size());

    const std::string path = Path();
    EXPECT_NE(path.find("/www/logs/DataLogs/DataLog_"), std::string::npos);
    EXPECT_EQ(path.substr(path.size() - 4), ".log");

    std::vector<unsigned char> expected = {0x21, 0x03, 0, 0, 0, 0x41, 0x42, 0x43, 0x21,
                                           0x21, 0, 0, 0, 0, 0x21,
                                           0x21, 0xC8, 0, 0, 0};
    expected.insert(expected.end(), big.begin(), big.end());
    expected.push_back(0x21);
    EXPECT_EQ(Flushed(), expected);
}

TEST_F(DataLoggerTest, ASecondRunOnTheSameDayAppends)
{
    const unsigned char first[] = {1};
    const unsigned char second[] = {2};
    DataLogger::LogData(first, 1);
    const std::string path = Path();
    // Ends the first run. The next LogData builds a new recorder, which must find the same name
    // and add its 7 bytes after the first 7.
    DataLogger::DeleteInstance();
    DataLogger::LogData(second, 1);
    EXPECT_EQ(Path(), path);
    const std::vector<unsigned char> expected = {0x21, 1, 0, 0, 0, 1, 0x21, 0x21, 1, 0, 0, 0, 2, 0x21};
    EXPECT_EQ(Flushed(), expected);
}

namespace
{
// The clock hook is a plain function pointer without context, so the time it returns has to live
// in a global.
std::atomic<int64_t> g_clock{0};
int64_t TestClock()
{
    return g_clock.load();
}
} // namespace

TEST_F(DataLoggerTest, TheFileKeepsItsNameOverMidnight)
{
    g_clock = 1709337599500LL; // 2024-03-01 23:59:59.5 UTC
    TimeUtility::SetClockForTesting(&TestClock);
    const unsigned char before[] = {1};
    const unsigned char after[] = {2};
    DataLogger::LogData(before, 1);
    g_clock = 1709337601000LL; // 2024-03-02 00:00:01
    DataLogger::LogData(after, 1);
    const std::string path = Path();
    TimeUtility::SetClockForTesting(nullptr);
    // The name carries the day before the month and keeps the start date, although the second
    // record came 1.5 seconds later on the next day.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "DataLog_01_03_2024.log");
    const std::vector<unsigned char> expected = {0x21, 1, 0, 0, 0, 1, 0x21, 0x21, 1, 0, 0, 0, 2, 0x21};
    EXPECT_EQ(Flushed(), expected);
}

TEST_F(DataLoggerTest, AFileThatCannotBeOpenedIsReportedOnceAndRecordsAreDropped)
{
    const std::string eventLog = EventLogger::GetInstance().GetLogFilePath();
    // The event log outlives single tests, so its present length is kept and only the text added
    // after it is searched.
    const size_t logBefore = ReadText(eventLog).size(); // earlier tests' (and repeats') lines
    setenv("HOME", "/nonexistent-ozp-home", 1);
    const unsigned char byte[] = {7};
    DataLogger::LogData(byte, 1);
    DataLogger::LogData(byte, 1);
    EXPECT_EQ(Path(), "");
    const std::string log = ReadText(eventLog).substr(logBefore);
    const std::string line = "Unable to open Log File /nonexistent-ozp-home/www/logs/DataLogs/DataLog_";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // Two records were dropped, but a second search starting just behind the first hit must find
    // nothing.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

// Two threads write records of different size and fill. Walking the file frame by frame then
// exposes any mixing, because a foreign byte breaks a marker, a length or the fill. The steps are
// 37 + 6 = 43 and 300 + 6 = 306 bytes.
TEST_F(DataLoggerTest, ConcurrentRecordsNeverInterleave)
{
    constexpr int cRecords = 500;
    auto writer = [](unsigned char fill, size_t size) {
        std::vector<unsigned char> data(size, fill);
        for (int i = 0; i < cRecords; ++i)
            DataLogger::LogData(data.data(), data.size());
    };
    std::thread a(writer, 0xAA, 37);
    std::thread b(writer, 0xBB, 300);
    a.join();
    b.join();

    const std::vector<unsigned char> file = Flushed();
    int countA = 0;
    int countB = 0;
    size_t p = 0;
    while (p < file.size())
    {
        ASSERT_EQ(file[p], 0x21);
        // The header must lie inside the file before its length bytes are read.
        ASSERT_LE(p + 5, file.size());
        // Length 300 is stored as 2C 01 00 00, giving 44 | 256 = 300. The top byte is widened
        // before the shift, since 0x80 or more shifted by 24 would not fit an int.
        const size_t n = file[p + 1] | (file[p + 2] << 8) | (file[p + 3] << 16) | (size_t(file[p + 4]) << 24);
        // Checked before the data is touched, so the fill byte, the loop and the closing marker
        // all stay within the vector.
        ASSERT_LE(p + 6 + n, file.size());
        const unsigned char fill = file[p + 5];
        ASSERT_EQ(n, fill == 0xAA ? 37U : 300U);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(file[p + 5 + i], fill);
        ASSERT_EQ(file[p + 5 + n], 0x21);
        (fill == 0xAA ? countA : countB)++;
        p += n + 6;
    }
    EXPECT_EQ(countA, cRecords);
    EXPECT_EQ(countB, cRecords);
}

TEST_F(DataLoggerTest, TheFileStopsAtItsSizeLimitOnAWholeRecordAndSaysSoOnce)
{
    const std::string eventLog = EventLogger::GetInstance().GetLogFilePath();
    const size_t logBefore = ReadText(eventLog).size(); // earlier tests' (and repeats') lines
    // The limit is static and outlasts DeleteInstance, so it also holds for the second run below.
    DataLogger::SetSizeLimit(100);
    // Three records take 78 bytes. A fourth would make 104, above the limit of 100, and is dropped
    // whole instead of being cut.
    const std::vector<unsigned char> data(20, 0x55); // 26 bytes a record
    for (int i = 0; i < 6; ++i)
        DataLogger::LogData(data.data(), data.size());
    const std::string path = Path();
    EXPECT_EQ(Flushed().size(), 78U); // three whole records

    // The next run of the day finds the file near its limit: a record of 23 bytes does
    // not fit in the 22 left.
    const std::vector<unsigned char> small(17, 0x66);
    DataLogger::LogData(small.data(), small.size());
    // Put back so that later tests in this process do not inherit the small limit.
    DataLogger::SetSizeLimit(DataLogger::cDefaultSizeLimit);
    EXPECT_EQ(Flushed().size(), 78U);

    const std::string log = ReadText(eventLog).substr(logBefore);
    const std::string line = "Datalog File " + path + " reached its size limit of 100 bytes: traffic recording stopped";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    const size_t second = log.find(line, first + 1);
    ASSERT_NE(second, std::string::npos); // once by each run
    EXPECT_EQ(log.find(line, second + 1), std::string::npos);
}

TEST_F(DataLoggerTest, TheFileIsNotWritableByOthers)
{
    // A file left by an earlier version with mode 0666 is mended when it is opened again.
    const unsigned char byte[] = {7};
    DataLogger::LogData(byte, 1);
    const std::string path = Path();
    DataLogger::DeleteInstance();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    DataLogger::LogData(byte, 1);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0644U);

    // Nor is the folder, whatever the file-creation mask: another user could replace the
    // log there or plant a link in its place.
    DataLogger::DeleteInstance();
    // With the folder gone, the next record has to create it under the mask set below.
    std::filesystem::remove_all(DataLogDirectory::GetPath());
    // A zero mask removes no permission bits, so 0755 can only come from the mode the recorder
    // itself asks for. The mask belongs to the whole process and is restored right after the call.
    const mode_t mask = ::umask(0);
    DataLogger::LogData(byte, 1);
    ::umask(mask);
    ASSERT_EQ(::stat(DataLogDirectory::GetPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755U);
}
