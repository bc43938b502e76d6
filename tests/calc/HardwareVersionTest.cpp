/*
 * Checks how HardwareVersion settles the board's hardware and interface versions: from the version
 * fields of bus items, or by default when a board item arrives more than three seconds after
 * creation and no version is known. The results are static atomics, written while the bus handles
 * an item and read by the test, so each Send() waits for the bus to be idle before anything is
 * checked. Time comes from an injected clock and moves only when a test sets it.
 */
#include "calc/HardwareVersion.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace
{
class HardwareVersionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The versions are static and would carry over from one test to the next; they are reset
        // before the bus thread starts.
        HardwareVersion::hardwareVersion = 0;
        HardwareVersion::interfaceVersion = 1;
        m_bus.StartThread();
    }
    // A negative argument leaves its field out, so Send(pair) alone publishes an item without any
    // version.
    void Send(unsigned short pair, long hardware = -1, long interface = -1)
    {
        DataItem item(pair, eConfigNone, nullptr);
        if (hardware >= 0)
            item.AddIntegerDataElement(eFieldHardwareVersion, hardware, false);
        if (interface >= 0)
            item.AddIntegerDataElement(eFieldInterfaceVersion, interface, false);
        m_bus.PublishData(std::move(item));
        m_bus.WaitUntilIdle();
    }
    // The injected clock: the given seconds after creation.
    void At(int seconds) { m_now = m_created + std::chrono::seconds(seconds); }

    HardwareVersion::Clock::time_point m_created{std::chrono::hours(100)};
    HardwareVersion::Clock::time_point m_now = m_created;
    MessageQueueImplementation<DataItem> m_bus;
    RecordingDatabase m_database;
    // Declared last because it uses the bus, the database and both time points: they are
    // initialised before it and destroyed after it.
    HardwareVersion m_version{&m_bus, &m_database, m_created, [this] { return m_now; }};
};

// Pins the types, since the versions are shared between threads; a plain integer would make those
// reads a data race.
static_assert(std::is_same_v<decltype(HardwareVersion::hardwareVersion), std::atomic<int32_t>>);
static_assert(std::is_same_v<decltype(HardwareVersion::interfaceVersion), std::atomic<int32_t>>);

TEST_F(HardwareVersionTest, DefaultsApplyOnlyToABoardItemAfterThreeSeconds)
{
    EventLogWatch log;
    At(2);
    Send(0x0E00);
    EXPECT_EQ(HardwareVersion::hardwareVersion, 0);
    EXPECT_EQ(HardwareVersion::interfaceVersion, 1);
    At(4);
    Send(0x0F00);  // not the board
    EXPECT_EQ(HardwareVersion::hardwareVersion, 0);
    Send(0x0E00);
    EXPECT_EQ(HardwareVersion::hardwareVersion, 3);
    EXPECT_EQ(HardwareVersion::interfaceVersion, 1);
    EXPECT_EQ(log.Count("Hardware Version 3 set by default"), 1);
    EXPECT_EQ(log.Count("Interface version OZP1 set by default"), 1);
    Send(0x0E00);
    // Two lines in total, one for each version: a further board item does not set the defaults
    // again.
    EXPECT_EQ(log.Count("set by default"), 2);

    // A version field still wins later.
    Send(0x0E00, 2);
    EXPECT_EQ(HardwareVersion::hardwareVersion, 2);
    EXPECT_TRUE(log.Contains("Found Hardware Version 2"));
    // Neither the defaults nor a received hardware version is written to the database.
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(HardwareVersionTest, TheInterfaceVersionIsPersistedEveryTime)
{
    EventLogWatch log;
    At(1);
    Send(0x0E00, -1, 1);  // equal to the current value: no line, still persisted
    Send(0x0E00, 4, 2);
    Send(0x0E00, -1, 2);
    EXPECT_EQ(HardwareVersion::hardwareVersion, 4);
    EXPECT_EQ(HardwareVersion::interfaceVersion, 2);
    // Three interface fields but a single line, for the change from 1 to 2; repeating a known
    // value is not logged.
    EXPECT_EQ(log.Count("Found Interface Version"), 1);
    EXPECT_TRUE(log.Contains("Found Interface Version 2"));
    EXPECT_TRUE(log.Contains("Found Hardware Version 4"));
    const auto updates = m_database.Updates();
    // One write for each interface field received. Hardware version 4 adds none.
    ASSERT_EQ(updates.size(), 3U);
    for (const auto& update : updates)
    {
        EXPECT_EQ(update.section, "Hardware");
        EXPECT_EQ(update.key, "OZPVersion");
    }
    EXPECT_EQ(updates[0].value, "1");
    EXPECT_EQ(updates[2].value, "2");

    // Both settled by their fields: no defaults later.
    At(10);
    Send(0x0E00);
    EXPECT_FALSE(log.Contains("set by default"));
    EXPECT_EQ(HardwareVersion::hardwareVersion, 4);
}
} // namespace
