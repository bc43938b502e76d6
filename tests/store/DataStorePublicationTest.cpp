/*
 * Drives a DataStoreImplementation over a real message queue and checks what it writes to a
 * recording database and to the configuration. Hear puts a board or display on the bus, then Run,
 * UpdateBoards or UpdateDisplays makes the store publish, and the test reads back the recorded
 * values. Items take their stamp from the fake clock in g_now, so a test sets the clock before it
 * calls Hear. Delivery happens on the bus thread, so each step waits for the queue to go idle
 * before results are read.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "support/RecordingDatabase.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
constexpr int64_t cNow = 1710072000000;
// Atomic because the tests move the clock while the bus thread started in SetUp is running.
std::atomic<int64_t> g_now{cNow};
int64_t FakeClock()
{
    return g_now.load();
}

class DataStorePublication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A previous test may have left the clock moved, so it goes back to cNow before the store
        // is built.
        g_now = cNow;
        TimeUtility::SetClockForTesting(&FakeClock);
        m_bus.StartThread();
        m_store = std::make_unique<DataStoreImplementation>(m_config, &m_database, &m_bus);
        // The application hands the device register's lookup to the store.
        m_store->SetSerialNumberLookup(
            [this](eSenderId sender, eSenderInstance instance, std::string& serialNumber)
            { return NetworkUtils::GetDeviceSerialNumber(m_config, serialNumber, sender, instance); });
    }

    void TearDown() override
    {
        // The store goes while the bus, configuration and database it was handed still exist, and
        // before the fake clock is taken away.
        m_store.reset();
        TimeUtility::SetClockForTesting(nullptr);
    }

    // An item from the sender pair, with a software version or loader version when asked.
    void Hear(unsigned short pair, bool version = false, bool loader = false)
    {
        // The pair holds the sender in its high byte and the instance in its low byte: 0x0C14 is
        // sender 12, instance 20. The item is stamped as it is constructed, so moving the clock
        // afterwards does not change its age.
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        if (version)
            item.AddMetaDataElement(eFieldSoftwareVersion, "1.2.3", false);
        if (loader)
            item.AddIntegerDataElement(eFieldLoaderVersion, 0x0203L, false);
        m_bus.PublishData(std::move(item));
        m_bus.WaitUntilIdle();
    }

    std::vector<RecordingDatabase::Update> Run(bool force = false)
    {
        // Cleared first, so that the returned updates are those of this run alone.
        m_database.Clear();
        m_store->UpdateDatabase(force);
        m_bus.WaitUntilIdle();
        return m_database.Updates();
    }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::unique_ptr<DataStoreImplementation> m_store;
};

TEST_F(DataStorePublication, NothingHeardWritesNothing)
{
    EXPECT_TRUE(Run().empty());
    m_store->UpdateBoards();
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(DataStorePublication, TheChannelListFollowsTheBoardsHeard)
{
    Hear(0x0E00);
    auto updates = Run();
    // Three channel names and the channel list itself make the four updates.
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(m_database.Value("NMEA1", "Name"), "OZP Port 1");
    EXPECT_EQ(m_database.Value("NMEA3", "Name"), "OZP Port 3");
    EXPECT_EQ(m_database.Value("NMEA", "channels"), "1;2;3");

    Hear(0x0E00);
    EXPECT_TRUE(Run().empty());  // nothing new
    EXPECT_EQ(Run(true).size(), 4u);

    Hear(0x0100);
    Hear(0x0201);
    Hear(0x0C14);  // NMEA 0183 from the LAN
    Run();
    EXPECT_EQ(m_database.Value("NMEA", "channels"), "1;2;3;4;9;20");
    EXPECT_EQ(m_database.Value("NMEA4", "Name"), "Speed Board:Internal");
    EXPECT_EQ(m_database.Value("NMEA9", "Name"), "Speed Depth Board:External 1");
    EXPECT_EQ(m_database.Value("NMEA20", "Name"), "TCP/UDP");
}

TEST_F(DataStorePublication, NmeaInterfacesShareChannelsByBitwiseOr)
{
    // The expected channels fit 64 | instance * 4 | port. Instance 1 gives 64 | 4 | 1 = 69, while
    // instance 16 gives 64 | 64 | 1 = 65, the same as instance 0; adding instead would give 129.
    Hear(0x2500);
    Hear(0x2510);
    Hear(0x2501);
    Run();
    EXPECT_EQ(m_database.Value("NMEA", "channels"), "65;66;67;69;70;71");
    EXPECT_EQ(m_database.Value("NMEA65", "Name"), "NMEA IF: 16 Port 1");  // the later pair names it
    EXPECT_EQ(m_database.Value("NMEA70", "Name"), "NMEA IF: 1 Port 2");
}

TEST_F(DataStorePublication, BoardsWithoutChannelsAreLookedAtEveryRun)
{
    Hear(0x0500, true);  // a wind board reporting its version
    auto updates = Run();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].section, "Boards");
    EXPECT_EQ(updates[0].key, "Wind Board:0");
    // Nothing was heard and the clock did not move between the two runs, yet the board's record is
    // written again.
    EXPECT_EQ(Run().size(), 1u);  // the count stayed 0
}

TEST_F(DataStorePublication, AFreshVersionRecordsTheBoardAndMarksItsFirmwareLoaded)
{
    g_now = cNow - 2000;
    Hear(0x0100, true);
    g_now = cNow;
    m_store->UpdateBoards();
    // The status item travels over the bus back to the store; without the wait the retrieval below
    // could come before it.
    m_bus.WaitUntilIdle();
    // The record carries the time the version was reported, not the time of the update.
    EXPECT_EQ(m_database.Value("Boards", "Speed Board:0"), std::to_string(cNow - 2000));
    std::string status;
    ASSERT_TRUE(m_store->RetrieveMetaData(eFieldFirmwareLoadStatus, 0x0100, status, 0));
    EXPECT_EQ(status, "Loaded OK");
    std::map<unsigned short, long> boards;
    m_store->GetUpdateMap(boards);
    EXPECT_EQ(boards.at(0x0100), cNow);  // the status item counts as hearing the board

    m_database.Clear();
    // Reported at cNow - 2000, the version is now 8 s old.
    g_now = cNow + 6000;  // the version is now too old
    m_store->UpdateBoards();
    EXPECT_TRUE(m_database.Updates().empty());
    // The version's stamp now lies 3598 s ahead of the clock; a bare upper limit on the age would
    // let that negative age pass as fresh.
    g_now = cNow - 3600000;  // the clock set back an hour: of unknown age
    m_store->UpdateBoards();
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(DataStorePublication, ALoaderReportRecordsTheBoardOnly)
{
    Hear(0x0A02, false, true);
    m_store->UpdateBoards();
    m_bus.WaitUntilIdle();
    EXPECT_EQ(m_database.Value("Boards", "Analogue Board:2"), std::to_string(cNow));
    std::string status;
    // A maximum age of 0 takes a value however old, so a failure here means no status was stored
    // at all.
    EXPECT_FALSE(m_store->RetrieveMetaData(eFieldFirmwareLoadStatus, 0x0A02, status, 0));
}

TEST_F(DataStorePublication, ADCellIsRecordedWithTheInterfaceBoardsTime)
{
    g_now = cNow - 3000;
    Hear(0x0E00);
    g_now = cNow;
    Hear(0x2100);
    m_store->UpdateBoards();
    EXPECT_EQ(m_database.Value("Boards", "DCell:0"), std::to_string(cNow - 3000));

    m_database.Clear();
    // The DCell itself was heard just 3 s ago, so it is the interface board's age that stops the
    // record.
    g_now = cNow + 3000;  // interface board last heard 6 s ago
    m_store->UpdateBoards();
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(DataStorePublication, DisplaysAreGivenANewLastSeenTimeAtMostOnceAMinute)
{
    DeviceDetails mfd{"172.16.8.41", "mfd41"};
    // The serial number is the link between the two: the register finds it from sender and
    // instance, and it is the key of the display's entry in the configuration. 0x0829 below is
    // sender 8, instance 41, hence "mfd41".
    NetworkUtils::AddDisplayDevice(eSenderOZP2MFD, static_cast<eSenderInstance>(41), mfd);
    m_config.InsertValue("Display", "mfd41", "a,b,1000,extra");
    DeviceDetails other{"172.16.7.42", "8461x"};
    NetworkUtils::AddDisplayDevice(eSenderOZP2_8461, static_cast<eSenderInstance>(42), other);
    m_config.InsertValue("Display", "8461x", "a,b,soon");

    Hear(0x0829);
    Hear(0x072A);
    Hear(0x0843);  // no serial number known: skipped
    m_store->UpdateDisplays();
    const std::string expected = "a,b," + std::to_string(cNow);
    EXPECT_EQ(m_config.GetStringValue("Display", "mfd41"), expected + ",extra") << "the fields after it stay";
    EXPECT_EQ(m_database.Value("Display", "mfd41"), expected + ",extra");
    EXPECT_EQ(m_database.Value("Display", "8461x"), expected);  // a third field that is no number reads 0

    m_database.Clear();
    // Exactly 60000 ms after the recorded time is still too soon; one millisecond more is enough.
    g_now = cNow + 60000;
    Hear(0x0829);
    m_store->UpdateDisplays();
    EXPECT_TRUE(m_database.Updates().empty());

    g_now = cNow + 60001;
    // The entry is old enough by now, but the run above already dealt with the last item heard, so
    // a new one is needed.
    m_store->UpdateDisplays();  // not heard since the last run
    EXPECT_TRUE(m_database.Updates().empty());
    Hear(0x0829);
    m_store->UpdateDisplays();
    EXPECT_EQ(m_database.Value("Display", "mfd41"), "a,b," + std::to_string(cNow + 60001) + ",extra");
}
TEST_F(DataStorePublication, ALastSeenTimeThatIsNotOneWholeNumberIsWrittenOver)
{
    // Leading digits of a recent time are no time: the entry gets the time now. A time later
// than the clock (set back since) is of unknown age: written over too.
    const std::string recent = std::to_string(cNow - 1000);
    // An entry 1 s old is left alone, being under a minute, so a rewrite shows that the text was
    // not accepted as a time. The twenty nines do not fit 64 bits. One millisecond ahead of the
    // clock is tolerated, an hour ahead is not.
    const struct
    {
        const char* serial;
        std::string lastSeen;
        bool rewritten;
    } cases[] = {
        {"mfd51", recent, false}, {"mfd52", recent + "x", true}, {"mfd53", recent + ".0", true},
        {"mfd54", "+" + recent, true}, {"mfd55", "99999999999999999999", true},
        {"mfd56", std::to_string(cNow + 3600000), true}, {"mfd57", std::to_string(cNow + 1), false},
    };
    // Counts along with the cases, so their order must match the serial numbers: the first is
    // instance 51, pair 0x0833.
    int instance = 51;
    for (const auto& c : cases)
    {
        DeviceDetails details{"172.16.8." + std::to_string(instance), c.serial};
        NetworkUtils::AddDisplayDevice(eSenderOZP2MFD, static_cast<eSenderInstance>(instance), details);
        m_config.InsertValue("Display", c.serial, "a,b," + c.lastSeen);
        Hear(static_cast<unsigned short>(0x0800 | instance));
        ++instance;
    }
    m_store->UpdateDisplays();
    for (const auto& c : cases)
        EXPECT_EQ(m_config.GetStringValue("Display", c.serial),
                  "a,b," + (c.rewritten ? std::to_string(cNow) : c.lastSeen))
            << c.serial;
}

TEST_F(DataStorePublication, OnlyTheFourDisplaySendersAreDisplays)
{
    const std::string lastSeen = "a,b,1000";
    // All seven are registered, configured and heard alike with a long-past time, so the sender
    // alone decides which entries change.
    for (int sender : {6, 7, 8, 32, 22, 1, 15})
    {
        DeviceDetails details{"172.16.9.1", "display" + std::to_string(sender)};
        NetworkUtils::AddDisplayDevice(static_cast<eSenderId>(sender), static_cast<eSenderInstance>(77), details);
        m_config.InsertValue("Display", details.serialNumber, lastSeen);
        Hear(static_cast<unsigned short>(sender << 8 | 77));
    }
    m_store->UpdateDisplays();
    const std::string now = "a,b," + std::to_string(cNow);
    for (int sender : {6, 7, 8, 32})
        EXPECT_EQ(m_config.GetStringValue("Display", "display" + std::to_string(sender)), now) << sender;
    for (int sender : {22, 1, 15})
        EXPECT_EQ(m_config.GetStringValue("Display", "display" + std::to_string(sender)), lastSeen) << sender;
}
} // namespace
