/*
 * Checks the recorder that writes one sender's raw messages to a file for about a minute. Each
 * logger lives in an inner block, so its destructor has run before the file is read. Items travel
 * over the real bus thread, while the time comes from the settable clock. Besides the line format,
 * the tests cover the two ends of a recording, time and size, a home without the log folder, and
 * loggers destroyed during delivery.
 */
#include "LoggingTestSupport.h"

#include "logging/RawDataLogger.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace LoggingTest;

namespace
{
const eSenderId cSender = eSenderSpeedBoard;

// The item carries bytes but no data elements, which is what makes it a raw message for the
// logger; an item with both is left out of the file.
DataItem Raw(eSenderId sender, std::vector<unsigned char> bytes)
{
    DataItem item(sender, static_cast<eSenderInstance>(0), nullptr, 'A');
    item.SetMessageData(bytes.data(), static_cast<int>(bytes.size()));
    return item;
}

class RawDataLoggerTest : public BusFixture
{
protected:
    std::string LogPath() { return DataLogs() + "/RawDataLog_11_12_2026_14_05.log"; }
    // Waits for the delivery, so an item is handled before the test moves the clock on or destroys
    // the logger.
    void Publish(DataItem item)
    {
        bus.PublishData(std::move(item));
        bus.WaitUntilIdle();
    }
    TestClock clock;
};
} // namespace

TEST_F(RawDataLoggerTest, LogsTheSendersRawMessagesForOneMinute)
{
    {
        RawDataLogger logger(cSender, &bus);
        Publish(Raw(cSender, {36, 65, 0, 255}));
        Publish(Raw(eSenderWindBoard, {1, 2, 3})); // another sender never reaches the file
        // 14:05:09.250 plus 60.749 s is 14:06:09.999. The window counts whole seconds from the
        // start, so it closes at 14:06:10.000 and not at 14:06:09.250.
        clock.Advance(60 * 1000 + 749);            // the last millisecond of second S + 60
        Publish(Raw(cSender, {7}));
        clock.Advance(1);                          // second S + 61: the window ends here
        Publish(Raw(cSender, {8}));
        clock.Advance(10 * 1000);
        Publish(Raw(cSender, {9}));
    }
    EXPECT_EQ("14:05:09.250,36,65,0,255,\n14:06:09.999,7,\n", ReadFile(LogPath()));
}

TEST_F(RawDataLoggerTest, OnlyItemsThatAreARawMessageAreRecorded)
{
    {
        RawDataLogger logger(cSender, &bus);
        DataItem values(cSender, static_cast<eSenderInstance>(0), nullptr, 'A');
        values.AddFloatDataElement(eFieldGNSSCOGM, 1.0, true);
        unsigned char byte = 5;
        values.SetMessageData(&byte, 1);
        Publish(std::move(values));
        Publish(DataItem(cSender, static_cast<eSenderInstance>(0), nullptr, 'A')); // empty item
    }
    EXPECT_EQ("14:05:09.250,\n", ReadFile(LogPath()));
}

TEST_F(RawDataLoggerTest, LongestMessageIsLoggedWhole)
{
    std::vector<unsigned char> bytes(DataItem::cMaxMessageLength, 255);
    {
        RawDataLogger logger(cSender, &bus);
        Publish(Raw(cSender, bytes));
    }
    std::string expected = "14:05:09.250,";
    for (size_t i = 0; i < bytes.size(); ++i)
        expected += "255,";
    expected += "\n";
    EXPECT_EQ(expected, ReadFile(LogPath()));
}

TEST_F(RawDataLoggerTest, FileStopsAtItsSizeLimitWithinItsMinute)
{
    struct Limits
    {
        // The limit is static and would carry over to later tests; the destructor resets it even
        // when an ASSERT leaves the test early.
        ~Limits() { RawDataLogger::SetSizeLimit(RawDataLogger::cDefaultSizeLimit); }
    } restore;
    EventLogger::ClearRateLimited();
    const std::string reached =
        "Raw data log " + LogPath() + " reached its size limit of 45 bytes: recording stopped";
    const std::string before = EventLog();
    RawDataLogger::SetSizeLimit(45);
    {
        RawDataLogger logger(cSender, &bus);
        Publish(Raw(cSender, {1, 2, 3})); // 20 bytes a line
        clock.Advance(1000);              // well inside the minute
        for (int i = 0; i < 20; ++i)
            Publish(Raw(cSender, {4, 5, 6}));
    }
    // Two lines make 40 bytes and a third would make 60, over the limit of 45. The file therefore
    // ends after a whole line instead of being cut at byte 45.
    EXPECT_EQ("14:05:09.250,1,2,3,\n14:05:10.250,4,5,6,\n", ReadFile(LogPath()));
    const std::string log = EventLog().substr(before.size());
    const size_t first = log.find(reached);
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log.find(reached, first + 1)) << "one line";
}

TEST_F(RawDataLoggerTest, WithoutTheLogsFolderItStaysIdle)
{
    // Must come before the logger, so that HOME already points to the bare folder when the logger
    // looks for its log path.
    BareHome bare;
    {
        RawDataLogger logger(cSender, &bus);
        Publish(Raw(cSender, {1}));
        logger.WriteLogFile("x");
    }
    EXPECT_FALSE(FileExists(bare.Path() + "/www/logs/DataLogs"));
    EXPECT_NE(std::string::npos, EventLog().find(" Error: Unable to open Raw Data Log File No such file or directory"));
}

TEST_F(RawDataLoggerTest, LoggersCanBeDeletedWhileItemsFlow)
{
    std::atomic<bool> stop{false};
    std::atomic<int> published{0};
    std::thread publisher([&] {
        while (!stop.load())
        {
            bus.PublishData(Raw(cSender, {1, 2, 3}));
            ++published;
            std::this_thread::yield();
        }
    });
    // Waits until items are flowing, so that even the first loggers subscribe and unsubscribe on a
    // busy bus.
    while (published.load() < 100)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
    {
        RawDataLogger logger(cSender, &bus);
        // Most die at once, some live long enough to be inside a delivery.
        if (i % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            std::this_thread::yield();
    }
    {
        // On a loaded machine the short-lived loggers may all be gone before the bus
        // thread applied their subscriptions; one that stays until it has written makes
        // sure the file holds lines to check.
        RawDataLogger last(cSender, &bus);
        // The clock stands still, so the minute cannot run out during this wait. If nothing
        // arrives in time, the check for an empty text below fails.
        WaitForText(LogPath());
    }
    // The publisher has to end first: once it is joined nothing new is queued, and after the bus
    // is idle the file no longer changes.
    stop = true;
    publisher.join();
    bus.WaitUntilIdle();
    std::string text = ReadFile(LogPath());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back()) << "every line is whole";
}
