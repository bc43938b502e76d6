#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "link/OZProtocolHandler.h"
#include "logging/DataLogReader.h"
#include "logging/DataLogger.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// A data message on link 'A' with one 4-byte field 0x0201 holding value.
Bytes Message(unsigned char sender, unsigned char instance, uint32_t timestamp, int value, unsigned char type = 'D')
{
    Bytes m = {'A', 1, 0, 0, 0, 0, 1, sender, instance, 0xFF, 0xFF, type, 0, 1, 7, 0, 0x01, 0x02, 0x40};
    for (int i = 0; i < 4; ++i)
    {
        m[2 + i] = static_cast<unsigned char>(timestamp >> (8 * i));
        m.push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i)));
    }
    return m;
}

Bytes Record(const Bytes& payload, bool endMarker = true)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes r = {'!', static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
               static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    r.insert(r.end(), payload.begin(), payload.end());
    if (endMarker)
        r.push_back('!');
    return r;
}

std::string DataLogDirectory()
{
    return std::string(std::getenv("HOME")) + "/www/logs/DataLogs";
}

void WriteDataLog(const std::string& name, const Bytes& bytes)
{
    EventLogger::GetInstance(); // makes www/logs
    ::mkdir(DataLogDirectory().c_str(), 0777);
    std::ofstream out(DataLogDirectory() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Records the pacing waits instead of sleeping; once it has seen `until` of them it
// holds the reader thread until the replay is stopped, so nothing after that record
// is handed on.
class WaitRecorder
{
public:
    explicit WaitRecorder(size_t until) : m_until(until) {}

    DataLogReader::WaitFunction Function()
    {
        return [this](milliseconds wait) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_waits.push_back(static_cast<int>(wait.count()));
                if (m_waits.size() < m_until)
                    return;
            }
            m_changed.notify_all();
            while (m_reader.load() == nullptr || m_reader.load()->IsRunning())
                std::this_thread::sleep_for(milliseconds(1));
        };
    }
    void Watch(DataLogReader* reader) { m_reader = reader; }

    std::vector<int> WaitForAll()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_waits.size() >= m_until; });
        return m_waits;
    }

private:
    size_t m_until;
    std::atomic<DataLogReader*> m_reader{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_waits;
};

class DataLogReaderTest : public ::testing::Test
{
protected:
    DataLogReaderTest() : handler(capture.Bus(), nullptr) {}

    void Configure(const std::string& file, bool on = true)
    {
        config.InsertValue(Section::cSimulatedData, Key::cReadSimulatedData, on ? "true" : "false");
        config.InsertValue(Section::cSimulatedData, Key::cSimulatedDataFile, file);
    }

    // Replays until `waits` records have been paced, then stops.
    std::vector<int> Replay(size_t waits)
    {
        WaitRecorder recorder(waits);
        DataLogReader reader(&handler, config, recorder.Function());
        recorder.Watch(&reader);
        return recorder.WaitForAll();
    }

    std::vector<int> Values()
    {
        std::vector<int> values;
        for (const DataItem& item : capture.Wait())
            values.push_back(item.m_elements.empty() ? -1 : static_cast<int>(item.m_elements[0]->m_raw));
        return values;
    }

    BusCapture capture;
    OZProtocolHandler handler;
    ConfigManagerImplementation config;
};
} // namespace

TEST(DataLogReaderPacingTest, WaitsAThirdOfShortGapsAndAFixedTimeForLongOnes)
{
    struct Case
    {
        int32_t timestamp;
        int32_t last;
        int wait;
    };
    const Case cases[] = {
        {500, 0, 33},         // a new pair
        {60, 0, 20},          // a new pair early after midnight
        {1090, 1000, 30},     // 90 ms apart
        {1002, 1000, 0},      // 2 ms apart
        {1003, 1000, 1},      //
        {1100, 1000, 33},     // 100 ms
        {1101, 1000, 33},     // just over
        {1150, 1000, 33},     // 150 ms
        {950, 1000, 0},       // 50 ms back
        {800, 1000, 33},      // 200 ms back
        {100, 86399950, 33},  // midnight
        {1000, 1000, 0},      // same time
        {INT32_MIN, INT32_MAX, 0},     // the difference wraps to +1
        {INT32_MAX, INT32_MIN, 0},     // and to -1
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataLogReader::PacingDelay(c.timestamp, c.last), c.wait) << c.timestamp << " after " << c.last;
}

TEST(DataLogReaderPathTest, OnlyPlainFileNamesInTheDataLogFolderArePlayed)
{
    const std::string directory = DataLogDirectory();
    EXPECT_EQ(DataLogReader::DataLogPath("DataLog_01_03_2024.log"), directory + "/DataLog_01_03_2024.log");
    EventLogWatch log;
    const std::vector<std::string> refused = {"../../../etc/passwd", "/etc/passwd", "sub/file.log", "..", ".",
                                              "a..b", std::string(300, 'x')};
    for (const std::string& name : refused)
        EXPECT_EQ(DataLogReader::DataLogPath(name), "") << name;
    EXPECT_NE(log.NewText().find("Error: Simulated Data Log File ../../../etc/passwd refused"), std::string::npos);
}

TEST_F(DataLogReaderTest, ARecordedLogReplaysPacedAndFiltered)
{
    // Record the traffic as the link readers would.
    const Bytes traffic[] = {
        Message(1, 0, 1000, 11), Message(1, 0, 1090, 12), Message(1, 0, 1092, 13),
        Message(14, 0, 5000, 99),      // main interface board: paced, not handed on
        Message(1, 0, 1242, 14), Message(1, 0, 1192, 15),
        Message(2, 0, 50, 98, 'W'),    // status: paced, not handed on
        Message(2, 0, 60, 97, 'C'),    // command: paced, not handed on
        Message(10, 3, 70, 96),        // analogue board: paced, not handed on
    };
    EventLogger::GetInstance();
    for (const Bytes& message : traffic)
        DataLogger::LogData(message.data(), message.size());
    const std::string path = DataLogger::GetInstance()->GetLogFilePath();
    DataLogger::DeleteInstance();
    Configure(path.substr(path.rfind('/') + 1));

    // One pass and the first record of the next, which is paced against its pair's last
    // record of the previous pass (and then held until the replay stops).
    const std::vector<int> waits = Replay(10);
    EXPECT_EQ(waits, (std::vector<int>{33, 30, 0, 33, 33, 0, 16, 3, 23, 33}));
    EXPECT_EQ(Values(), (std::vector<int>{11, 12, 13, 14, 15}));
    const std::vector<DataItem> items = capture.Wait();
    EXPECT_EQ(items[0].m_sender, 1);
    EXPECT_EQ(items[0].m_linkId, eLinkA);
}

TEST_F(DataLogReaderTest, RecordLengthsOutsideTheLimitsAreSkipped)
{
    Bytes raw16 = {'A', 1, 0x10, 0, 0, 0, 1, 3, 0, 0xFF, 0xFF, 'Z', 0, 0, 0, 0}; // header only
    Bytes big = Message(4, 0, 0x20, 1499);                                     // 1499 bytes
    big[14] = static_cast<unsigned char>((1499 - 16) & 0xFF);
    big[15] = static_cast<unsigned char>((1499 - 16) >> 8);
    big.resize(1499, 0);
    Bytes file;
    // Out-of-range records without end markers, so the search resumes at the next record.
    for (const Bytes& r : {Record(Bytes(15, 0), false), Record(raw16), Record(Bytes(1500, 0), false), Record(big)})
        file.insert(file.end(), r.begin(), r.end());
    WriteDataLog("bounds.log", file);
    Configure("bounds.log");

    EXPECT_EQ(Replay(3), (std::vector<int>{5, 10, 0}));
    const std::vector<DataItem> items = capture.Wait();
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].m_sender, 3); // the 16-byte raw message
    EXPECT_EQ(items[1].m_sender, 4); // the 1499-byte field list
    EXPECT_EQ(items[1].m_elements[0]->m_raw, 1499);
}

TEST_F(DataLogReaderTest, ARecordCutShortAtTheEndIsDropped)
{
    Bytes file = Record(Message(1, 0, 40, 1));
    const Bytes cut = Record(Message(1, 0, 80, 2));
    file.insert(file.end(), cut.begin(), cut.begin() + 12);
    WriteDataLog("cut.log", file);
    Configure("cut.log");
    EXPECT_EQ(Replay(2), (std::vector<int>{13, 0}));
    EXPECT_EQ(Values(), (std::vector<int>{1}));
}

TEST_F(DataLogReaderTest, NoReplayWhenSwitchedOffOrTheFileIsRefused)
{
    EventLogWatch log;
    Configure("missing.log", false);
    {
        DataLogReader reader(&handler, config);
        EXPECT_FALSE(reader.IsRunning());
    }
    EXPECT_EQ(log.NewText(), "");

    Configure("../missing.log");
    DataLogReader reader(&handler, config);
    for (int i = 0; i < 500 && reader.IsRunning(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(reader.IsRunning());
    EXPECT_NE(log.NewText().find("Error: Simulated Data Log File ../missing.log refused"), std::string::npos);

    // A missing file ends the run; a reload once it exists starts it.
    Configure("later.log");
    reader.LoadConfig();
    for (int i = 0; i < 500 && reader.IsRunning(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_NE(log.NewText().find("Error: Unable to open Simulated Data Log File " + DataLogDirectory() +
                                 "/later.log"),
              std::string::npos);
    WriteDataLog("later.log", Record(Message(1, 0, 40, 5)));
    reader.LoadConfig();
    for (int i = 0; i < 500 && capture.Wait().empty(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(Values().at(0), 5);
}

TEST_F(DataLogReaderTest, AReloadRestartsTheReplayFromTheStartAndSwitchingOffStopsIt)
{
    Bytes file;
    for (int value = 1; value <= 3; ++value)
    {
        const Bytes r = Record(Message(1, 0, 990 + 10 * static_cast<uint32_t>(value), value));
        file.insert(file.end(), r.begin(), r.end());
    }
    WriteDataLog("reload.log", file);
    Configure("reload.log");

    // The second record of each run is held until that run is stopped; the test goes on
    // once a run has reached that hold, so its first record has been handed on.
    std::atomic<DataLogReader*> watched{nullptr};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> waits;
    auto wait = [&](milliseconds duration) {
        size_t calls = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waits.push_back(static_cast<int>(duration.count()));
            calls = waits.size();
        }
        changed.notify_all();
        if (calls % 2 == 0)
            while (watched.load() == nullptr || watched.load()->IsRunning())
                std::this_thread::sleep_for(milliseconds(1));
    };
    auto waitsAtLeast = [&](size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waits.size() >= count; });
    };

    DataLogReader reader(&handler, config, wait);
    watched = &reader;
    ASSERT_TRUE(waitsAtLeast(2));
    reader.LoadConfig(); // a reload with the replay still on
    ASSERT_TRUE(waitsAtLeast(4));
    EXPECT_TRUE(reader.IsRunning());

    Configure("reload.log", false);
    reader.LoadConfig();
    EXPECT_FALSE(reader.IsRunning());
    // Each run starts at the first record with a fresh pacing table.
    EXPECT_EQ(Values(), (std::vector<int>{1, 1}));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(waits, (std::vector<int>{33, 3, 33, 3}));
}

namespace
{
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

TEST_F(DataLogReaderTest, AFileWithoutRecordsDoesNotSpin)
{
    WriteDataLog("empty.log", {});
    WriteDataLog("noise.log", Bytes(4000, 'x'));
    EventLogger& logger = EventLogger::GetInstance();
    const int level = logger.GetLogLevel();
    logger.SetLogLevel(2); // the pause is told in a debug line
    for (const char* name : {"empty.log", "noise.log"})
    {
        SCOPED_TRACE(name);
        Configure(name);
        // Every pass over the file finds nothing to wait for, so each one ends in the pause.
        EXPECT_EQ(Replay(3), (std::vector<int>{1000, 1000, 1000}));

        // The reader's own wait: it reaches the pause without spinning and stops in it.
        EventLogWatch log;
        const double before = ProcessCpuSeconds();
        {
            DataLogReader reader(&handler, config);
            for (int i = 0; i < 1000 && !log.Contains("pass waited for nothing: pausing 1000 ms"); ++i)
                std::this_thread::sleep_for(milliseconds(10));
            EXPECT_TRUE(log.Contains("pass waited for nothing: pausing 1000 ms")) << log.NewText();
            EXPECT_TRUE(reader.IsRunning());
        }
        EXPECT_LT(ProcessCpuSeconds() - before, 0.2);
    }
    logger.SetLogLevel(level);
    EXPECT_TRUE(capture.Wait().empty());
}

TEST_F(DataLogReaderTest, APassThatWaitedForNothingPausesBeforeTheNext)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> messages;
        std::vector<int> waits; // pacing waits and pauses, in order
    };
    const Case cases[] = {
        // One record at midnight: no pacing wait ever, so every pass ends with a pause.
        {"single.log", {Message(1, 0, 0, 1)}, {0, 1000, 0, 1000}},
        // One record: the first pass waits for the new pair, the next ones do not.
        {"once.log", {Message(1, 0, 500, 1)}, {33, 0, 1000, 0, 1000}},
        // Identical time stamps of one sender.
        {"same.log", {Message(1, 0, 40, 1), Message(1, 0, 40, 2)}, {13, 0, 0, 0, 1000, 0, 0, 1000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file;
        for (const Bytes& message : c.messages)
        {
            const Bytes r = Record(message);
            file.insert(file.end(), r.begin(), r.end());
        }
        WriteDataLog(c.name, file);
        Configure(c.name);
        EXPECT_EQ(Replay(c.waits.size()), c.waits);
    }
}
