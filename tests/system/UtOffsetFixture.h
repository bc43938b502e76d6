/*
 * Gives the time tests a controlled world: a clock that moves when a test advances it, clock
 * commands that are recorded instead of run, and a bus whose published offsets are kept. A tracker
 * under test reads the test clock through TimeUtility, queues its offset for the database and
 * publishes it; Stored and Published first drain the queue or the bus, then read the result.
 * TimeUtility, TimeDelta and SystemUtility hold process-wide state, so SetUp resets it before a
 * test and TearDown detaches the fixture's objects again.
 */
#pragma once

#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "system/TimeDelta.h"
#include "core/TimeUtility.h"
#include "system/CommandRunner.h"
#include "system/SystemClock.h"
#include "system/SystemUtility.h"

#include "support/UtcMs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UtOffsetTest
{
// Milliseconds since the epoch. It is inline so that the test sources including this header share
// one clock, and atomic because threads other than the test's may read it.
inline std::atomic<int64_t> g_nowMs{0};
inline int64_t TestClock()
{
    return g_nowMs.load();
}

// Records the privileged commands instead of running them; fails them on request.
class ClockCommands : public CommandRunner
{
public:
    // The command is recorded before the result is chosen, so a command made to fail still appears
    // in Commands().
    int Run(const std::vector<std::string>& arguments, const std::string&, std::string*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(arguments);
        return m_fail ? 1 : 0;
    }
    std::vector<std::vector<std::string>> Commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    void Fail(bool fail) { m_fail = fail; }

private:
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_commands;
    std::atomic<bool> m_fail{false};
};

// Keeps every published "ST->UT Time Delta".
class OffsetRecorder : public IDataItemObserver
{
public:
    explicit OffsetRecorder(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        bus->Subscribe(eFieldSTUTTimeDelta, this);
    }
    // Leaves the bus in this destructor's body, while the mutex and the values that Update uses
    // still exist.
    ~OffsetRecorder() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An item can carry several elements; those of other fields are skipped and the order of
        // arrival is kept.
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == eFieldSTUTTimeDelta)
                m_values.push_back(element->m_value);
    }
    std::vector<double> Values()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::vector<double> m_values;
};

// A test clock, a real configuration database in the test's home, the bus with a
// recorder of the published offset, and recorded clock commands. Every process-wide
// time state starts cleared.
class UtOffsetFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nowMs = UtcMs(2024, 3, 5, 10, 0, 0);
        TimeUtility::SetClockForTesting(&TestClock);
        TimeUtility::m_systemTimetoUTOffset_s = 0.0;
        TimeUtility::m_setSystemTime = false;
        TimeUtility::m_setSystemTimeCounter = 0;
        // No day of the month is 0, so the first mean of a test is not held back as a second one
        // of the same day.
        TimeDelta::m_dayOfTimeSet = 0;
        // Marked as loaded, so constructing a tracker neither loads nor publishes an offset; a
        // test of the loading sets this to false first.
        TimeDelta::m_timeOffsetLoaded = true;

        // One file per test name, removed first so that rows stored by an earlier run cannot be
        // read back.
        std::string file = std::string("ut_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
        std::remove((std::string(std::getenv("HOME")) + "/" + file).c_str());
        m_config.InsertValue("Connections", "UseDb", "true");
        m_config.InsertValue("Database", "DatabasePath", file);
        m_database = std::make_unique<DatabaseAccessImplementation>(m_config);
        ASSERT_TRUE(m_database->ReadConfigurationData());

        ASSERT_TRUE(m_bus.StartThread());
        m_recorder = std::make_unique<OffsetRecorder>(&m_bus);
        m_commands = std::make_shared<ClockCommands>();
        SystemUtility::SetCommandRunner(m_commands);
        // No sudo password, as at the start of the process (another test may have set one).
        SystemUtility::LoadConfig(m_config);
        m_clock = std::make_unique<SystemClock>(m_config);
        TimeUtility::SetSystemClockSetter(m_clock.get());
    }

    void TearDown() override
    {
        // The setter is a raw pointer to m_clock, which is destroyed with the fixture after
        // TearDown, so it has to be cleared here.
        TimeUtility::SetSystemClockSetter(nullptr);
        SystemUtility::SetCommandRunner(nullptr);
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::m_systemTimetoUTOffset_s = 0.0;
        TimeUtility::m_setSystemTime = false;
    }

    void Advance(int64_t ms) { g_nowMs += ms; }
    // Seconds with a fraction: the start of 1709632800000 ms gives 1709632800.0.
    double Now() const { return static_cast<double>(g_nowMs.load()) / 1000.0; }

    // What the table holds after the queue has been written.
    std::string Stored(const std::string& key)
    {
        // Offsets are written through a queue; without this step the read could miss the newest
        // one.
        EXPECT_TRUE(m_database->ProcessQueue());
        std::string value;
        return m_database->ReadSectionAndKey("Time Source", key, value) == 1 ? value : "<none>";
    }

    std::vector<double> Published()
    {
        m_bus.WaitUntilIdle();
        return m_recorder->Values();
    }

    ConfigManagerImplementation m_config;
    std::unique_ptr<DatabaseAccessImplementation> m_database;
    MessageQueueImplementation<DataItem> m_bus;
    // Declared after the bus and therefore destroyed before it, so the recorder can still leave a
    // living bus.
    std::unique_ptr<OffsetRecorder> m_recorder;
    std::shared_ptr<ClockCommands> m_commands;
    std::unique_ptr<SystemClock> m_clock;
};
} // namespace UtOffsetTest
