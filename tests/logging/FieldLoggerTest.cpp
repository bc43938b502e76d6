#include "LoggingTestSupport.h"

#include "logging/FieldLogger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace LoggingTest;

namespace
{
const eFieldId cField = eFieldGNSSCOGM; // 0x0105

DataItem Item(eSenderId sender, int instance, std::initializer_list<double> values, eFieldId field = cField)
{
    DataItem item(sender, static_cast<eSenderInstance>(instance), nullptr, 'A');
    for (double v : values)
        item.AddFloatDataElement(field, v, true);
    return item;
}

class FieldLoggerTest : public BusFixture
{
protected:
    std::string LogPath() { return DataLogs() + "/FieldLog_0x0105_11_12_2026.log"; }
    void Publish(DataItem item) { bus.PublishData(std::move(item)); }
    TestClock clock;
};
} // namespace

TEST_F(FieldLoggerTest, OneSenderPairLogsOnlyThatPair)
{
    {
        FieldLogger logger(cField, 0x0F00, &bus);
        Publish(Item(eSenderOZProcessor, 0, {6.12345}));
        Publish(Item(eSenderDamping, 0, {7.0}));
        Publish(Item(eSenderOZProcessor, 1, {8.0}));
        Publish(Item(eSenderOZProcessor, 0, {-2.5, 9.0})); // the field twice: the first only
        Publish(Item(eSenderOZProcessor, 0, {1.0}, eFieldGNSSCOGT));
        Settle();
    }
    EXPECT_EQ("14:05:09.250,6.1235\n14:05:09.250,-2.5000\n", ReadFile(LogPath()));
}

TEST_F(FieldLoggerTest, EverySenderLogsNameAndInstance)
{
    {
        FieldLogger logger(cField, 0, &bus);
        Publish(Item(eSenderDamping, 0, {6.1234}));
        Settle();
        clock.Advance(1500);
        Publish(Item(eSenderOZProcessor, 3, {12.0, 13.0}));
        Publish(Item(static_cast<eSenderId>(250), 1, {1e30}));
        Settle();
    }
    EXPECT_EQ("14:05:09.250,Damping:0,6.123\n"
              "14:05:10.750,OZ Processor:3,12.000\n"
              "14:05:10.750,Not Found:1,1000000000000000019884624838656.000\n",
              ReadFile(LogPath()))
        << "texts are never cut";
}

TEST_F(FieldLoggerTest, AppendsToTheDaysFile)
{
    {
        FieldLogger logger(cField, 0x0F00, &bus);
        logger.LogData(std::string("first"));
    }
    {
        FieldLogger logger(cField, 0x0F00, &bus);
        logger.LogData(1.5);
        logger.WriteLogFile(std::string(400, 'x').c_str());
    }
    EXPECT_EQ("14:05:09.250,first\n14:05:09.250,1.5000\n14:05:09.250," + std::string(400, 'x') + "\n",
              ReadFile(LogPath()));
}

// How often text occurs in the event log.
size_t EventLogCount(const std::string& text)
{
    const std::string log = EventLog();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

TEST_F(FieldLoggerTest, FileStopsAtItsSizeLimitAndALaterLoggerAppendsOnlyBelowIt)
{
    struct Limits
    {
        ~Limits() { FieldLogger::SetSizeLimit(FieldLogger::cDefaultSizeLimit); }
    } restore;
    EventLogger::ClearRateLimited();
    const std::string line = "14:05:09.250,1.0000\n"; // 20 bytes
    const std::string reached = "Field log " + LogPath() + " reached its size limit of ";
    const size_t before = EventLogCount(reached);

    // A flood of values: the file takes three lines (exactly the limit), the fourth and
    // every later one are dropped, and one line says so.
    FieldLogger::SetSizeLimit(60);
    {
        FieldLogger logger(cField, 0x0F00, &bus);
        for (int i = 0; i < 50; ++i)
            Publish(Item(eSenderOZProcessor, 0, {1.0}));
        Settle();
    }
    EXPECT_EQ(line + line + line, ReadFile(LogPath()));
    EXPECT_EQ(before + 1, EventLogCount(reached + "60 bytes: recording stopped"));

    // A later logger of the same field and day appends while the file is below the limit.
    FieldLogger::SetSizeLimit(80);
    {
        FieldLogger logger(cField, 0x0F00, &bus);
        EXPECT_TRUE(logger.IsOpen());
        for (int i = 0; i < 5; ++i)
            Publish(Item(eSenderOZProcessor, 0, {1.0}));
        Settle();
    }
    EXPECT_EQ(line + line + line + line, ReadFile(LogPath()));
    EXPECT_EQ(before + 2, EventLogCount(reached));

    // Below the limit, but not by a whole line: nothing is written.
    FieldLogger::SetSizeLimit(90);
    {
        FieldLogger logger(cField, 0x0F00, &bus);
        logger.LogData(2.0);
    }
    EXPECT_EQ(line + line + line + line, ReadFile(LogPath()));
    EXPECT_EQ(before + 1, EventLogCount(reached + "90 bytes: recording stopped"));
}

TEST_F(FieldLoggerTest, WithoutTheLogsFolderItStaysIdle)
{
    BareHome bare;
    {
        FieldLogger logger(cField, 0, &bus);
        Publish(Item(eSenderOZProcessor, 0, {1.0}));
        Settle();
        logger.LogData(2.0);
    }
    EXPECT_FALSE(FileExists(bare.Path() + "/www/logs/DataLogs"));
    EXPECT_NE(std::string::npos, EventLog().find(" Error: Unable to open FieldId Log File No such file or directory"));
}

// An observer of the sender that holds the bus thread inside its delivery until
// released, so that a logger can be deleted while an item is on its way to it.
class Gate : public IDataItemObserver
{
public:
    explicit Gate(MessageQueueImplementation<DataItem>& bus) : IDataItemObserver(&bus)
    {
        bus.Subscribe(eSenderOZProcessor, this);
    }
    ~Gate() override { LeaveBus(); }
    void Update(const DataItem&) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

TEST_F(FieldLoggerTest, DeletedLoggerGetsNoItemAlreadyOnItsWay)
{
    Gate gate(bus);
    auto* logger = new FieldLogger(cField, 0, &bus);
    Publish(Item(eSenderOZProcessor, 0, {1.0}));
    gate.WaitUntilEntered(); // the item is being delivered; the logger is next
    delete logger;
    gate.Open();
    Settle(); // under the sanitizers a call on the deleted logger would be reported here
    EXPECT_EQ("", ReadFile(LogPath()));
}

TEST_F(FieldLoggerTest, LoggersCanBeDeletedWhileItemsFlow)
{
    std::atomic<bool> stop{false};
    std::atomic<int> published{0};
    std::thread publisher([&] {
        while (!stop.load())
        {
            bus.PublishData(Item(eSenderOZProcessor, 0, {1.0}));
            ++published;
            std::this_thread::yield();
        }
    });
    while (published.load() < 100)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
    {
        FieldLogger logger(cField, i % 2 == 0 ? 0 : 0x0F00, &bus);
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
        FieldLogger last(cField, 0, &bus);
        WaitForText(LogPath());
    }
    stop = true;
    publisher.join();
    Settle();
    std::string text = ReadFile(LogPath());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back()) << "every line is whole";
}
