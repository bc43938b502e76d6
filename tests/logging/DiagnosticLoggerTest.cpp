// The behaviour the four protocol monitors share: log file name, start and stop,
// truncation, the line cap and the line counts on the bus.

#include "LoggingTestSupport.h"

#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "n2k/N2KMsg.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

using namespace LoggingTest;

namespace
{
// One monitor under test, reached through its own interface.
struct Monitor
{
    const char* prefix;
    eFieldId countField;
    // Owns the monitor. The feed function holds a plain pointer to the same heap object, so it
    // stays valid when the Monitor is moved but must not be called once the logger is gone.
    std::unique_ptr<DiagnosticLogger> logger;
    std::function<void()> feed; // hands the monitor one message with data
};

// Builds the monitor for a prefix and pairs it with the field its counts are published under. A
// prefix that matches none of the three comparisons gets the Expedition monitor. The bus is held
// by the monitor and has to outlive it.
Monitor MakeMonitor(const std::string& prefix, MessageQueue<DataItem>& bus)
{
    if (prefix == "NMEALog")
    {
        // The concrete pointer is kept for the lambda, because the store methods differ in name
        // and arguments from monitor to monitor, while the tests drive the rest through
        // DiagnosticLogger.
        auto* m = new NmeaLoggerImplementation(bus);
        return {"NMEALog", eFieldNmeaLogRows, std::unique_ptr<DiagnosticLogger>(m),
                [m] { m->StoreSentence("RMC", 0x0E02, "$GPRMC,1*00\r\n"); }};
    }
    if (prefix == "CANbusLog")
    {
        auto* m = new N2kLoggerImplementation(bus);
        return {"CANbusLog", eFieldCanBusLogRows, std::unique_ptr<DiagnosticLogger>(m), [m] {
                    N2KMsg msg(22);
                    msg.SetPGN(128259);
                    msg.AddByte(1);
                    m->StoreSentence(msg);
                }};
    }
    if (prefix == "FastnetLog")
    {
        auto* m = new FastnetLoggerImplementation(bus);
        return {"FastnetLog", eFieldFastnetLogRows, std::unique_ptr<DiagnosticLogger>(m),
                [m] { m->StoreSentence({0xFF, 0x05, 0x03, 0x01, 0xF8}, false); }};
    }
    auto* m = new ExpeditionLoggerImplementation(bus);
    return {"ExpeditionLog", eFieldExpeditionLogRows, std::unique_ptr<DiagnosticLogger>(m),
            [m] { m->StoreMessage({'#', '1', '*', '0', '0'}, true); }};
}

const char* const cPrefixes[] = {"NMEALog", "CANbusLog", "FastnetLog", "ExpeditionLog"};

class DiagnosticLoggerTest : public BusFixture
{
protected:
    // The date is fixed, day before month, and matches only while the fixture's TestClock supplies
    // the time.
    std::string PathOf(const char* prefix) { return DataLogs() + "/" + prefix + "_11_12_2026.log"; }
    TestClock clock;
};
} // namespace

TEST_F(DiagnosticLoggerTest, EachMonitorLogsToItsOwnFileAndPublishesItsCount)
{
    for (const char* prefix : cPrefixes)
    {
        SCOPED_TRACE(prefix);
        Monitor monitor = MakeMonitor(prefix, bus);
        // Listens before logging starts, so that the very first count is not missed.
        FieldRecorder counts(bus, monitor.countField);
        EXPECT_EQ(monitor.prefix, monitor.logger->FileNamePrefix());

        monitor.feed(); // logging off: nothing written, nothing counted
        monitor.logger->StartLogging();
        EXPECT_TRUE(FileExists(PathOf(prefix)));
        monitor.feed();
        monitor.feed();
        monitor.logger->StopLogging();
        // Counts arrive through the bus on its own thread, so they are compared only after it has
        // settled.
        Settle();

        EXPECT_EQ(2u, Lines(ReadFile(PathOf(prefix))).size());
        // Three messages were fed, but the one before the start left no trace: the count begins at
        // 1 with the first message logged.
        EXPECT_EQ((std::vector<int64_t>{1, 2}), counts.Values());
        // FieldLoggerTest uses the same value 0x0F00 to select eSenderOZProcessor, instance 0.
        EXPECT_EQ((std::vector<unsigned short>{0x0F00, 0x0F00}), counts.SenderPairs());
        EXPECT_EQ((std::vector<bool>{true, true}), counts.Ages());
    }
}

TEST_F(DiagnosticLoggerTest, StartWhileOnAndStopWhileOffChangeNothing)
{
    Monitor monitor = MakeMonitor("FastnetLog", bus);
    monitor.logger->StopLogging();
    EXPECT_FALSE(monitor.logger->IsLogging());

    monitor.logger->StartLogging();
    monitor.feed();
    monitor.feed();
    monitor.logger->StartLogging(); // already on: same file, same count
    monitor.feed();
    EXPECT_EQ(3, monitor.logger->GetLineCount());
    // Read while logging is still on, so the lines must already have reached the file without a
    // stop.
    EXPECT_EQ(3u, Lines(ReadFile(PathOf("FastnetLog"))).size());

    monitor.logger->StopLogging();
    monitor.logger->StopLogging();
    EXPECT_EQ(3, monitor.logger->GetLineCount()) << "stopping never resets the count";
    EXPECT_FALSE(monitor.logger->IsLogging());
}

// The second start empties the day's file and restarts the count, so the bus sees 1, 2, 1 while
// the file ends with a single line.
TEST_F(DiagnosticLoggerTest, RestartOnTheSameDayTruncatesAndCountsFromOne)
{
    Monitor monitor = MakeMonitor("NMEALog", bus);
    FieldRecorder counts(bus, eFieldNmeaLogRows);
    monitor.logger->StartLogging();
    monitor.feed();
    monitor.feed();
    monitor.logger->StopLogging();
    monitor.logger->StartLogging();
    monitor.feed();
    monitor.logger->StopLogging();
    Settle();
    EXPECT_EQ(1u, Lines(ReadFile(PathOf("NMEALog"))).size());
    EXPECT_EQ((std::vector<int64_t>{1, 2, 1}), counts.Values());
}

TEST_F(DiagnosticLoggerTest, LoggingAcrossMidnightStaysInTheStartDaysFile)
{
    Monitor monitor = MakeMonitor("ExpeditionLog", bus);
    // The test clock starts at 14:05:09.250, and 9 hours 50 minutes later it is 23:55:09.250. The
    // name is settled at the start, so the line written after midnight opens no second file.
    clock.Set(TestClock::cStart + 9 * 3600 * 1000LL + 50 * 60 * 1000LL); // 23:55
    monitor.logger->StartLogging();
    monitor.feed();
    clock.Advance(10 * 60 * 1000LL); // 00:05 the next day
    monitor.feed();
    monitor.logger->StopLogging();
    EXPECT_EQ(2u, Lines(ReadFile(PathOf("ExpeditionLog"))).size());
    EXPECT_FALSE(FileExists(DataLogs() + "/ExpeditionLog_12_12_2026.log"));
}

TEST_F(DiagnosticLoggerTest, WithoutTheLogsFolderLoggingStaysOnAndCountsAreStillPublished)
{
    EventLogger::GetInstance(); // its folder is fixed when it is built
    BareHome bare;

    for (const char* prefix : cPrefixes)
    {
        SCOPED_TRACE(prefix);
        // The event log is begun afresh for each monitor, so the search for a single error line
        // cannot hit one left by the previous monitor.
        std::remove(EventLogger::GetInstance().GetLogFilePath().c_str());
        EventLogger::LogEvent("--- %s ---", prefix);
        Monitor monitor = MakeMonitor(prefix, bus);
        FieldRecorder counts(bus, monitor.countField);
        monitor.logger->StartLogging();
        EXPECT_TRUE(monitor.logger->IsLogging());
        monitor.feed();
        monitor.feed();
        Settle();
        std::string log = EventLog();
        EXPECT_NE(std::string::npos, log.find(" Error: Unable to open Log File No such file or directory"));
        // The first and the last occurrence are the same position only if the text occurs once.
        EXPECT_EQ(log.find("Unable to open"), log.rfind("Unable to open")) << "one error line";
        EXPECT_EQ(2, monitor.logger->GetLineCount());
        // The CAN bus monitor also counts both lines, as GetLineCount shows, but publishes nothing
        // when it has no file.
        if (std::string(prefix) == "CANbusLog")
            EXPECT_TRUE(counts.Values().empty());
        else
            EXPECT_EQ((std::vector<int64_t>{1, 2}), counts.Values());
    }
    EXPECT_FALSE(FileExists(bare.Path() + "/www/logs/DataLogs"));
}

TEST_F(DiagnosticLoggerTest, TheCapClosesTheFileAfter100000Lines)
{
    // What sets the monitors apart once the cap is reached: whether logging remains on, and
    // whether counts still go out for messages that are no longer written.
    struct Case
    {
        const char* prefix;
        bool logsOnAfterCap;
        bool publishesAfterCap;
    };
    const Case cases[] = {
        {"NMEALog", false, false},
        {"CANbusLog", true, false},
        {"FastnetLog", true, true},
        {"ExpeditionLog", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.prefix);
        Monitor monitor = MakeMonitor(c.prefix, bus);
        FieldRecorder counts(bus, monitor.countField);
        monitor.logger->StartLogging();
        // Goes three messages past the cap: the first one triggers the closing, the other two show
        // what happens afterwards.
        for (int i = 0; i < DiagnosticLogger::cMaxLogLines + 3; ++i)
        {
            monitor.feed();
            // The bus holds a few thousand items: on a busy machine a longer burst could
            // find it full and lose a count.
            if (i % 1000 == 999)
                Settle();
        }
        Settle();

        EXPECT_EQ(static_cast<size_t>(DiagnosticLogger::cMaxLogLines), Lines(ReadFile(PathOf(c.prefix))).size());
        EXPECT_EQ(c.logsOnAfterCap, monitor.logger->IsLogging());
        std::vector<int64_t> values = counts.Values();
        ASSERT_FALSE(values.empty());
        // With a cap of 5 and 8 messages, the counts would be 1 to 5, none for the sixth, then 7
        // and 8. That makes seven values, which is the cap plus 2, with the last being the cap
        // plus 3.
        if (c.publishesAfterCap)
        {
            // The cap's own call publishes nothing; every later one does.
            EXPECT_EQ(static_cast<size_t>(DiagnosticLogger::cMaxLogLines + 2), values.size());
            EXPECT_EQ(DiagnosticLogger::cMaxLogLines, values[DiagnosticLogger::cMaxLogLines - 1]);
            EXPECT_EQ(DiagnosticLogger::cMaxLogLines + 3, values.back());
        }
        else
        {
            // Here the counts end with the last line written, so there are exactly as many values
            // as lines.
            EXPECT_EQ(static_cast<size_t>(DiagnosticLogger::cMaxLogLines), values.size());
            EXPECT_EQ(DiagnosticLogger::cMaxLogLines, values.back());
        }

        // Only a stop and a new start begin a new file.
        monitor.logger->StopLogging();
        // Logging again truncates the full file and lifts the cap, leaving one line.
        monitor.logger->StartLogging();
        monitor.feed();
        monitor.logger->StopLogging();
        EXPECT_EQ(1u, Lines(ReadFile(PathOf(c.prefix))).size());
    }
}

// Three threads store 2000 messages each while the main thread toggles logging, builds the page
// and now and then clears the messages. Counts are not checked, since the number of lines written
// depends on timing; what must hold is that no crash occurs and the file ends on a complete line.
TEST_F(DiagnosticLoggerTest, StoresFromSeveralThreadsWhileThePageIsFetchedAndLoggingToggles)
{
    for (const char* prefix : cPrefixes)
    {
        SCOPED_TRACE(prefix);
        Monitor monitor = MakeMonitor(prefix, bus);
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&] {
                for (int i = 0; i < 2000; ++i)
                    monitor.feed();
            });
        for (int i = 0; i < 200; ++i)
        {
            (i % 2 == 0) ? monitor.logger->StartLogging() : monitor.logger->StopLogging();
            monitor.logger->GetHTMLString();
            // True in rounds 0, 50, 100 and 150, which are even and so have just switched logging
            // on.
            if (i % 50 == 0)
                monitor.logger->ClearLoggingMessages();
        }
        // The threads use the monitor by reference, so they have to end before it leaves scope.
        for (std::thread& t : senders)
            t.join();
        monitor.logger->StopLogging();
        // Each start truncates the file, so an empty result is as valid as one with lines.
        std::string text = ReadFile(PathOf(prefix));
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "every line is whole";
    }
}
