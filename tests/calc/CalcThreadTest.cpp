#include "calc/BoatSpeed.h"
#include "calc/CalcThread.h"
#include "calc/DampingManager.h"
#include "calc/DepthData.h"
#include "calc/HardwareVersion.h"
#include "calc/HeadingData.h"
#include "calc/HeelAngle.h"
#include "calc/ThreadPriority.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WindData.h"
#include "sensors/Analogue.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Ten o'clock UTC on some day.
constexpr int64_t cMorning = 1700000000000LL - (1700000000000LL % 86400000LL) + 36000000LL;
std::atomic<int64_t> g_now{cMorning};
int64_t TestClock()
{
    return g_now.load();
}
std::atomic<int64_t> g_steady{0};

TEST(ThreadPriorityTest, TheCalculationCycleHasItsFourteenSlots)
{
    std::list<eTask> tasks{eTaskEnd};
    EXPECT_TRUE(ThreadPriority::BuildTaskList(tasks));
    const std::list<eTask> expected{eTaskEnd,     eTaskSpeed, eTaskHeading, eTaskWind,  eTaskSpeed,
                                    eTaskHeading, eTaskWind,  eTaskTripLog, eTaskSpeed, eTaskHeading,
                                    eTaskWind,    eTaskSpeed, eTaskHeading, eTaskWind,  eTaskDepth};
    EXPECT_EQ(tasks, expected);  // appended after what the list held
}

// Starts the thread, waits until its sleep has set stopped (and waits there until the
// thread is stopped), stops it and gives what the bus carried after the start.
std::vector<DataItem> StartAndStop(CalcThread& thread, BusCapture& capture, std::promise<void>& stopped)
{
    const size_t before = capture.Wait().size();
    EXPECT_TRUE(thread.StartThread());
    EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    thread.StopThread();
    std::vector<DataItem> items = capture.Wait();
    items.erase(items.begin(), items.begin() + static_cast<long>(before));
    return items;
}

// A time of day that moves on by a second at every reading.
class SteppingClock : public ClockInterface
{
public:
    int32_t CurrentMillisecondsSinceMidnight() const override
    {
        return 36000000 + 1000 * m_reads.fetch_add(1);
    }
    mutable std::atomic<int> m_reads{0};
};

// The calculation objects over a data store the test fills, the calculation thread on a
// stepping clock and a sleep that only counts, and the bus it publishes to.
class CalcThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cMorning;
        TimeUtility::SetClockForTesting(&TestClock);
        MagneticVariation::SetForTesting(10.0);
        m_config.InsertValue("SpeedSource0", "Source", "NMEA0183");
        m_config.InsertValue("Damping", "0x1200;0x0f00", "0");
        m_config.InsertValue("Settings", "TripLog", "1852");
        m_config.InsertValue("Heading", "Default", "HeadingSource0");
        m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
        m_config.InsertValue("HeadingSource0", "Offset", "2");
        m_config.InsertValue("Heel", "Enabled", "true");  // the interface board's sensor
        m_config.InsertValue("Wind", "Default", "WindSource0");
        m_config.InsertValue("WindSource0", "Source", "NMEA0183");
    }
    void TearDown() override
    {
        m_thread.reset();
        m_wind.reset();
        m_depth.reset();
        m_heading.reset();
        m_heel.reset();
        m_boatSpeed.reset();
        m_damping.reset();
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(nullptr);
    }

    void Build()
    {
        m_damping = std::make_unique<DampingManager>(m_config, &m_database, m_capture.Bus());
        m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, m_store, m_capture.Bus());
        m_heel = std::make_unique<HeelAngle>(m_config, &m_database, m_store, m_capture.Bus());
        m_heading = std::make_unique<HeadingData>(m_config, &m_database, m_store, m_capture.Bus());
        m_depth = std::make_unique<DepthData>(m_config, &m_database, m_store, m_capture.Bus(), nullptr);
        m_wind = std::make_unique<WindData>(m_config, m_damping.get(), &m_database, m_store, nullptr,
                                            m_capture.Bus());
        m_capture.Wait();
    }

    // A boat at 6 knots through the water on 100 degrees, heeled 10 degrees with 2 degrees
    // of trim, with the wind 45 degrees on the starboard bow at 12 knots, as the inputs
    // give them.
    void Sailing()
    {
        m_store.Set(eFieldHeelAngleDeg, 0x0E00, 10.0);
        m_store.Set(eFieldTrimAngle, 0x0E00, 2.0);
        m_store.Set(eFieldHeelGyroRate, 0x0E00, 1.0);
        m_store.Set(eFieldPitchGyroRate, 0x0E00, 2.0);
        m_store.Set(eFieldYawGyroRate, 0x0E00, 3.0);
        DataItem speed(0x0C00, eConfigNone, nullptr);
        speed.AddFloatDataElement(eFieldBoatSpeedKts_0202, 6.0, true);
        m_capture.Bus()->PublishData(std::move(speed));
        m_store.Set(eFieldHeadingDegT_0500, 0x0B00, 100.0);
        m_store.Set(eFieldHeadingDegT_1500, 0x0F00, 102.0);
        m_store.Set(eFieldBoatSpeedKts_1200, 0x0F00, 6.0);
        for (eFieldId field : {eFieldRawMAWSKts, eFieldMAWSKts, eFieldMCMAWS, eFieldCAWSKts})
            m_store.Set(field, 0x0C00, 12.0);
        for (eFieldId field : {eFieldRawMAWADeg, eFieldMAWADeg, eFieldMCMAWA, eFieldCAWADeg})
            m_store.Set(field, 0x0C00, 45.0);
        m_capture.Wait();
    }

    // Runs the thread until the sleep before slot stopAt (counting from 1 over the passes)
    // clears its running flag; gives everything published after the start. Each sleep
    // lasts until the bus has delivered what was published.
    std::vector<DataItem> RunUntilSlot(int stopAt)
    {
        m_sleeps.clear();
        std::promise<void> stopped;
        m_thread = std::make_unique<CalcThread>(
            m_boatSpeed.get(), m_damping.get(), m_store, m_depth.get(), nullptr, m_heading.get(), m_heel.get(),
            m_capture.Bus(), m_wind.get(), m_clock, [this, stopAt, &stopped](int milliseconds) {
                m_sleeps.push_back(milliseconds);
                // What the slot's sleep gives the bus: the wind component is not busy with
                // the items of the previous slot (its getters only try its lock).
                m_capture.Bus()->WaitUntilIdle();
                if (m_onSleep)
                    m_onSleep(static_cast<int>(m_sleeps.size()));
                if (static_cast<int>(m_sleeps.size()) == stopAt)
                {
                    // The test stops the thread now; the sleep lasts until it has. (A thread
                    // that stopped itself would race its starter, which may still be storing
                    // the thread.)
                    stopped.set_value();
                    while (m_thread->IsRunning())
                        std::this_thread::yield();
                }
            });
        return StartAndStop(*m_thread, m_capture, stopped);
    }

    // How often the field came from the sender as a value (unknown false) or as unknown.
    static size_t Count(const std::vector<DataItem>& list, eSenderId sender, eFieldId field, bool unknown)
    {
        size_t n = 0;
        for (const DataItem& item : list)
            if (item.m_sender == sender)
                for (const auto& element : item.m_elements)
                    if (element->m_fieldId == field && element->IsUnknown() == unknown)
                        ++n;
        return n;
    }

    static std::vector<DataItem> From(const std::vector<DataItem>& items, eSenderId sender, eFieldId marker)
    {
        std::vector<DataItem> found;
        for (const DataItem& item : items)
            if (item.m_sender == sender && HasField({item}, marker))
                found.push_back(item);
        return found;
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
    SteppingClock m_clock;
    std::vector<int> m_sleeps;
    // Called at each sleep with its number, once the bus is idle (on the thread).
    std::function<void(int)> m_onSleep;
    std::unique_ptr<DampingManager> m_damping;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<HeelAngle> m_heel;
    std::unique_ptr<HeadingData> m_heading;
    std::unique_ptr<DepthData> m_depth;
    std::unique_ptr<WindData> m_wind;
    std::unique_ptr<CalcThread> m_thread;
};

TEST_F(CalcThreadTest, OnePassPublishesEachTaskInItsSlotsWithOneTimePerPass)
{
    Build();
    Sailing();
    // Stopped in the sleep before the first slot of the second pass.
    const std::vector<DataItem> items = RunUntilSlot(15);

    EXPECT_EQ(m_sleeps, std::vector<int>(15, 14));
    EXPECT_EQ(m_clock.m_reads.load(), 2);  // once per pass, not per task

    const auto speed = From(items, eSenderOZProcessor, eFieldRawBoatSpeedKts);
    const auto heading = From(items, eSenderOZProcessor, eFieldAdvHeadingOffset);
    const auto wind = From(items, eSenderOZProcessor, eFieldRawMAWSKts);
    const auto tripLog = From(items, eSenderOZProcessor, eFieldWaterTripLogNm);
    const auto depth = From(items, eSenderOZProcessor, eFieldCurrentDepthSource);
    const auto heel = From(items, eSenderOZProcessor, eFieldHeelGyroRate);
    EXPECT_EQ(speed.size(), 4u);
    EXPECT_EQ(heel.size(), 4u);
    EXPECT_EQ(heading.size(), 4u);
    EXPECT_EQ(wind.size(), 4u);
    EXPECT_EQ(tripLog.size(), 1u);
    EXPECT_EQ(depth.size(), 1u);

    // Speed: knots and metres per second; a network speed has no pulse frequency.
    EXPECT_DOUBLE_EQ(ValuesOf(speed, eFieldBoatSpeedKts_1200).at(0), 6.0);
    EXPECT_DOUBLE_EQ(ValuesOf(speed, eFieldRawBoatSpeedKts).at(0), 6.0);
    EXPECT_NEAR(ValuesOf(speed, eFieldBoatSpeedMS_1201).at(0), 6.0 * 0.51445, 1e-12);
    EXPECT_FALSE(HasField(speed, eFieldLogPulseFreq));

    // Heel and trim with the rates; the yaw rate is also the rate of turn.
    EXPECT_DOUBLE_EQ(ValuesOf(heel, eFieldHeelAngleDeg).at(0), 10.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heel, eFieldTrimAngle).at(0), 2.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heel, eFieldHeelGyroRate).at(0), 1.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heel, eFieldPitchGyroRate).at(0), 2.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heel, eFieldYawGyroRate).at(0), 3.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heel, eFieldRateOfTurnDegSec).at(0), 3.0);

    // Heading: the raw 100 with the fixed offset of 2, magnetic with 10 degrees east.
    EXPECT_DOUBLE_EQ(ValuesOf(heading, eFieldHeadingDegT_1500).at(0), 102.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heading, eFieldHeadingDegM_1501).at(0), 92.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heading, eFieldHeadingOffset).at(0), 2.0);
    EXPECT_DOUBLE_EQ(ValuesOf(heading, eFieldAdvHeadingOffset).at(0), 0.0);

    // Wind: the measured values, then the true wind; no mast rotation configured.
    EXPECT_DOUBLE_EQ(ValuesOf(wind, eFieldCAWSKts).at(0), 12.0);
    EXPECT_DOUBLE_EQ(ValuesOf(wind, eFieldCAWADeg).at(0), 45.0);
    EXPECT_FALSE(HasField(wind, eFieldMastRotation));
    EXPECT_TRUE(HasField(wind, eFieldTrueWindSpeedKts));
    EXPECT_TRUE(HasField(wind, eFieldCourseDegT));
    EXPECT_TRUE(HasField(wind, eFieldOppositeTackCrse));
    const double tws = ValuesOf(wind, eFieldCalcWaterTWSMS).at(0);
    EXPECT_NEAR(ValuesOf(wind, eFieldTrueWindSpeedKts).at(0), 1.943784 * tws, 1e-9);

    // Trip log: 1852 m configured is one nautical mile.
    EXPECT_NEAR(ValuesOf(tripLog, eFieldWaterTripLogM).at(0), 1852.0, 1e-6);
    EXPECT_NEAR(ValuesOf(tripLog, eFieldWaterTripLogNm).at(0), 1.0, 1e-12);
    EXPECT_EQ(ValuesOf(depth, eFieldCurrentDepthSource), std::vector<double>{0.0});

    // Every element this thread publishes ages.
    for (const auto* list : {&speed, &heel, &heading, &wind, &tripLog, &depth})
        for (const DataItem& item : *list)
            for (const auto& element : item.m_elements)
                EXPECT_TRUE(element->m_ages) << std::hex << element->m_fieldId;

    // The damped copies come as sender 16: the damping service's and the heading and
    // course items of the thread.
    std::vector<DataItem> damped;
    for (const DataItem& item : items)
        if (item.m_sender == eSenderDamping)
            damped.push_back(item);
    for (eFieldId field : {eFieldBoatSpeedKts_1200, eFieldHeadingDegT_1500, eFieldHeadingDegM_1501,
                           eFieldAppWindSpeedKts, eFieldAppWindAngle, eFieldTrueWindAngle, eFieldVMGKts,
                           eFieldCourseDegT, eFieldCourseDegM, eFieldOppositeTackCrse})
        EXPECT_TRUE(HasField(damped, field)) << std::hex << field;
    EXPECT_EQ(ValuesOf(damped, eFieldHeadingDegM_1501).size(), 4u);
    EXPECT_DOUBLE_EQ(ValuesOf(damped, eFieldHeadingDegM_1501).at(0), 92.0);
}

TEST_F(CalcThreadTest, AStopIsSeenBeforeTheNextSlot)
{
    Build();
    Sailing();
    struct Case
    {
        int stopAt;
        size_t speed, heading, wind, tripLog;
    } cases[] = {
        {1, 0, 0, 0, 0},
        {5, 2, 1, 1, 0},
        {8, 2, 2, 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stopAt);
        const std::vector<DataItem> items = RunUntilSlot(c.stopAt);
        EXPECT_EQ(From(items, eSenderOZProcessor, eFieldRawBoatSpeedKts).size(), c.speed);
        EXPECT_EQ(From(items, eSenderOZProcessor, eFieldAdvHeadingOffset).size(), c.heading);
        EXPECT_EQ(From(items, eSenderOZProcessor, eFieldRawMAWSKts).size(), c.wind);
        EXPECT_EQ(From(items, eSenderOZProcessor, eFieldWaterTripLogM).size(), c.tripLog);
        EXPECT_EQ(static_cast<int>(m_sleeps.size()), c.stopAt);
    }
}

TEST_F(CalcThreadTest, MissingInputsSkipTheirItemsOnly)
{
    // No heel and no rates: no heel item, while the heading still goes out. No calculated
    // heading, so no course: the wind item has no course, true wind directions or
    // opposite-tack course, not even damped. No raw wind angle: left out, not sent as 0.
    Build();
    Sailing();
    for (eFieldId field : {eFieldHeelAngleDeg, eFieldTrimAngle, eFieldHeelGyroRate, eFieldPitchGyroRate,
                           eFieldYawGyroRate})
        m_store.Remove(field, 0x0E00);
    m_store.Remove(eFieldHeadingDegT_1500, 0x0F00);
    m_store.Remove(eFieldRawMAWADeg, 0x0C00);
    const std::vector<DataItem> items = RunUntilSlot(15);

    EXPECT_FALSE(HasField(items, eFieldHeelAngleDeg));
    EXPECT_FALSE(HasField(items, eFieldRateOfTurnDegSec));
    EXPECT_EQ(From(items, eSenderOZProcessor, eFieldAdvHeadingOffset).size(), 4u);
    const auto wind = From(items, eSenderOZProcessor, eFieldRawMAWSKts);
    ASSERT_EQ(wind.size(), 4u);
    for (eFieldId field : {eFieldCourseDegT, eFieldCourseDegM, eFieldTrueWindDirDegT, eFieldTrueWindDirDegM,
                           eFieldInstTWDDegT, eFieldInstTWDDegM, eFieldOppositeTackCrse, eFieldRawMAWADeg})
    {
        EXPECT_FALSE(HasField(items, field)) << std::hex << field;
    }
    EXPECT_TRUE(HasField(wind, eFieldTrueWindAngle));
    EXPECT_TRUE(HasField(wind, eFieldRawMAWSKts));
    EXPECT_EQ(From(items, eSenderOZProcessor, eFieldRawBoatSpeedKts).size(), 4u);
}

TEST_F(CalcThreadTest, AValueWhoseInputIsGoneIsUnknownAtOnceAndBackWithIt)
{
    // Each input falls silent in the second pass and is back in the third: in the second
    // the values made from it, and their damped copies, are published once as unknown (so
    // no reader takes the last ones until they age); in the third they are values again.
    struct Case
    {
        const char* name;
        std::function<void()> silence;
        std::function<void()> resume;
        std::vector<eFieldId> made;   // sender 15
        std::vector<eFieldId> damped; // sender 16
    };
    const auto speedInput = [this]
    {
        DataItem speed(0x0C00, eConfigNone, nullptr);
        speed.AddFloatDataElement(eFieldBoatSpeedKts_0202, 6.0, true);
        m_capture.Bus()->PublishData(std::move(speed));
    };
    const std::vector<eFieldId> windMade = {eFieldCAWSKts,    eFieldCAWADeg,    eFieldAppWindSpeedKts,
                                            eFieldAppWindAngle, eFieldTrueWindAngle, eFieldTrueWindSpeedKts,
                                            eFieldVMGKts,     eFieldCourseDegT};
    // The true wind speed and direction are damped by the wind component, on this thread.
    const std::vector<eFieldId> windDamped = {eFieldAppWindSpeedKts, eFieldAppWindAngle, eFieldTrueWindAngle,
                                              eFieldVMGKts,          eFieldCourseDegT,   eFieldOppositeTackCrse,
                                              eFieldInstTWSMS,       eFieldInstTWDDegT};
    const Case cases[] = {
        {"heading", [this] { m_store.Remove(eFieldHeadingDegT_0500, 0x0B00); },
         [this] { m_store.Set(eFieldHeadingDegT_0500, 0x0B00, 100.0); },
         {eFieldHeadingDegT_1500, eFieldHeadingDegM_1501, eFieldHeadingOffset},
         {eFieldHeadingDegT_1500, eFieldHeadingDegM_1501}},
        {"apparent and true wind",
         [this]
         {
             for (eFieldId field : {eFieldCAWSKts, eFieldCAWADeg})
                 m_store.Remove(field, 0x0C00);
         },
         [this]
         {
             m_store.Set(eFieldCAWSKts, 0x0C00, 12.0);
             m_store.Set(eFieldCAWADeg, 0x0C00, 45.0);
         },
         windMade, windDamped},
        // The network speed input is silent for more than 5 s.
        {"boat speed", [] { g_now += 6000; }, speedInput,
         {eFieldBoatSpeedKts_1200, eFieldBoatSpeedMS_1201, eFieldRawBoatSpeedKts},
         {eFieldBoatSpeedKts_1200}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_now = cMorning;
        Build();
        Sailing();
        std::vector<size_t> passStarts;
        m_onSleep = [&](int sleep)
        {
            if (sleep == 15)
                c.silence();
            else if (sleep == 29)
                c.resume();
            else
                return;
            m_capture.Bus()->WaitUntilIdle();
            passStarts.push_back(m_capture.Wait().size());
        };
        const size_t before = m_capture.Wait().size();
        std::vector<DataItem> items = RunUntilSlot(43);
        m_onSleep = nullptr;
        ASSERT_EQ(passStarts.size(), 2u);
        const auto begin = items.begin();
        const std::vector<DataItem> first(begin, begin + static_cast<long>(passStarts[0] - before));
        const std::vector<DataItem> silent(begin + static_cast<long>(passStarts[0] - before),
                                           begin + static_cast<long>(passStarts[1] - before));
        const std::vector<DataItem> resumed(begin + static_cast<long>(passStarts[1] - before), items.end());
        const auto count = &CalcThreadTest::Count;
        for (const auto& kind : {std::make_pair(eSenderOZProcessor, &c.made), std::make_pair(eSenderDamping, &c.damped)})
            for (eFieldId field : *kind.second)
            {
                SCOPED_TRACE(testing::Message() << "sender " << kind.first << " field 0x" << std::hex << field);
                EXPECT_GT(count(first, kind.first, field, false), 0u);
                EXPECT_EQ(count(first, kind.first, field, true), 0u);
                EXPECT_EQ(count(silent, kind.first, field, false), 0u);
                // Once, not at every task: the damped heading and course have two
                // publishers (the damping service and the thread's damped item).
                EXPECT_GE(count(silent, kind.first, field, true), 1u);
                EXPECT_LE(count(silent, kind.first, field, true), 2u);
                EXPECT_GT(count(resumed, kind.first, field, false), 0u);
                EXPECT_EQ(count(resumed, kind.first, field, true), 0u);
            }
        TearDown();
        SetUp();
    }
}

// A speed board's reading counted as a restart leaves the boat speed unknown for a second
// of readings: through that moment the wind task works the true wind out with the speed
// last worked out, so the true and apparent wind go on as values and none of the wind's
// filters forgets its samples (no damped copy is published unknown). A board silent for
// 5 s is gone: the true wind is unknown at once and its filters forget.
TEST_F(CalcThreadTest, AMomentWithoutABoatSpeedLeavesTheWindAndItsMeans)
{
    struct Case
    {
        const char* what;
        bool restart;  // else silent for 6 s
    };
    const Case cases[] = {{"the board restarts", true}, {"the board falls silent", false}};
    const std::vector<eFieldId> made = {eFieldTrueWindSpeedKts, eFieldTrueWindAngle, eFieldAppWindSpeedKts,
                                        eFieldAppWindAngle,     eFieldVMGKts,        eFieldCourseDegT};
    const std::vector<eFieldId> damped = {eFieldAppWindSpeedKts, eFieldAppWindAngle, eFieldTrueWindAngle,
                                          eFieldVMGKts,          eFieldCourseDegT,   eFieldInstTWSMS,
                                          eFieldInstTWDDegT};
    uint32_t counter = 1000;
    const auto reading = [this, &counter]
    {
        DataItem item(0x0100, eConfigNone, nullptr);
        item.AddIntegerDataElement(eFieldLogPulseTimeMs, static_cast<long>(g_now.load() % 86400000), false);
        item.AddIntegerDataElement(eFieldLogPulseCount, static_cast<long>(counter), false);
        m_capture.Bus()->PublishData(std::move(item));
        m_capture.Bus()->WaitUntilIdle();
    };
    TimeUtility::SetSteadyClockForTesting(&TestClock);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_now = cMorning;
        m_config.InsertValue("SpeedSource0", "Source", "Speed Board");
        m_config.InsertValue("SpeedSource0", "PulseFreq", "5.0");
        Build();
        Sailing();
        // 6 knots: 30 pulses a second, a reading every 100 ms.
        for (int i = 0; i < 60; ++i, counter += 3)
        {
            g_now += 100;
            reading();
        }
        size_t second = 0;
        m_onSleep = [&](int sleep)
        {
            if (sleep != 15)
                return;
            // What the speed task's unknown boat speed does to the store.
            m_store.Remove(eFieldBoatSpeedKts_1200, 0x0F00);
            if (c.restart)
            {
                g_now += 100;
                counter = 3;
                reading();
            }
            else
            {
                g_now += 6000;
            }
            second = m_capture.Wait().size();
        };
        const size_t before = m_capture.Wait().size();
        const std::vector<DataItem> items = RunUntilSlot(29);
        m_onSleep = nullptr;
        ASSERT_GT(second, before);
        const std::vector<DataItem> first(items.begin(), items.begin() + static_cast<long>(second - before));
        const std::vector<DataItem> moment(items.begin() + static_cast<long>(second - before), items.end());
        const auto count = &CalcThreadTest::Count;
        // The boat speed is unknown in the second pass either way.
        EXPECT_GT(count(first, eSenderOZProcessor, eFieldBoatSpeedKts_1200, false), 0u);
        EXPECT_EQ(count(moment, eSenderOZProcessor, eFieldBoatSpeedKts_1200, false), 0u);
        EXPECT_EQ(count(moment, eSenderOZProcessor, eFieldBoatSpeedKts_1200, true), 1u);
        for (const auto& kind : {std::make_pair(eSenderOZProcessor, &made), std::make_pair(eSenderDamping, &damped)})
            for (eFieldId field : *kind.second)
            {
                SCOPED_TRACE(testing::Message() << "sender " << kind.first << " field 0x" << std::hex << field);
                EXPECT_GT(count(first, kind.first, field, false), 0u);
                EXPECT_EQ(count(moment, kind.first, field, false) > 0, c.restart);
                EXPECT_EQ(count(moment, kind.first, field, true) > 0, !c.restart);
            }
        if (c.restart)
        {
            // Worked out with the wheel's 6 knots before the restart.
            EXPECT_NEAR(ValuesOf(From(moment, eSenderOZProcessor, eFieldRawMAWSKts), eFieldTrueWindSpeedKts).back(),
                        ValuesOf(From(first, eSenderOZProcessor, eFieldRawMAWSKts), eFieldTrueWindSpeedKts).back(),
                        0.1);
        }
        TearDown();
        SetUp();
        TimeUtility::SetSteadyClockForTesting(&TestClock);
    }
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

TEST_F(CalcThreadTest, WithoutCalculationObjectsNothingIsPublished)
{
    Build();
    m_thread = std::make_unique<CalcThread>(nullptr, nullptr, m_store, nullptr, nullptr, nullptr, nullptr,
                                            m_capture.Bus(), nullptr, m_clock, [](int) {});
    const size_t before = m_capture.Wait().size();
    ASSERT_TRUE(m_thread->StartThread());
    while (m_clock.m_reads.load() < 3)
        std::this_thread::yield();
    m_thread->StopThread();
    EXPECT_EQ(m_capture.Wait().size(), before);
}

TEST_F(CalcThreadTest, TheRealThreadRunsAndStops)
{
    EventLogger::GetInstance().SetLogLevel(2);
    EventLogWatch log;
    Build();
    Sailing();
    CalcThread thread(m_boatSpeed.get(), m_damping.get(), m_store, m_depth.get(), nullptr, m_heading.get(),
                      m_heel.get(), m_capture.Bus(), m_wind.get());
    ASSERT_TRUE(thread.StartThread());
    EXPECT_TRUE(thread.StartThread());  // a second start changes nothing
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (From(m_capture.Wait(), eSenderOZProcessor, eFieldCurrentDepthSource).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    thread.StopThread();
    EXPECT_FALSE(From(m_capture.Wait(), eSenderOZProcessor, eFieldCurrentDepthSource).empty());
    EXPECT_TRUE(log.Contains("Debug: #OZP/Calc    Thread Started"));
    EXPECT_TRUE(log.Contains("Debug: $OZP/Calc    Thread Exit"));
    EventLogger::GetInstance().SetLogLevel(1);
}

// The heel and trim of the analogue inputs' channels through the whole path: the board's
// readings (analogue, bus, data store), the heel source, the calculation's passes on their
// own clock and the store's ages. A board that reads once a second sees five passes, and
// twenty heel tasks, between its readings.
class HeelFromTheAnalogueInputsTest : public ::testing::Test
{
protected:
    static constexpr int cSlotMs = CalcThread::cPassLengthMs / 14;
    static constexpr int64_t cStart = 100000;

    void SetUp() override
    {
        g_now = cMorning;
        g_steady = cStart;
        TimeUtility::SetClockForTesting(&TestClock);
        TimeUtility::SetSteadyClockForTesting(&SteadyClock);
        m_hardware = HardwareVersion::hardwareVersion.load();
        m_interface = HardwareVersion::interfaceVersion.load();
        HardwareVersion::hardwareVersion = 3;
        HardwareVersion::interfaceVersion = 1;
        Analogue::ClearForTesting();
        // Channel 1 heel, channel 2 trim, both on 12 V: the value is the count less 100.
        m_config.InsertValue("Boards", "Analogue Board:1", "");
        for (const auto& channel : {std::make_pair("Analogue Board:1:Ch1", "3"), std::make_pair("Analogue Board:1:Ch2", "4")})
            for (const auto& key : {std::make_pair("Enabled", "true"), std::make_pair("Function", channel.second),
                                    std::make_pair("ReferenceVoltage", "12V"), std::make_pair("MinimumVoltage", "0"),
                                    std::make_pair("MinimumValue", "-100"), std::make_pair("MaximumVoltage", "10"),
                                    std::make_pair("MaximumValue", "3280")})
                m_config.InsertValue(channel.first, key.first, key.second);
    }
    void TearDown() override
    {
        m_thread.reset();
        m_heel.reset();
        m_analogue.reset();
        m_store.reset();
        Analogue::ClearForTesting();
        HardwareVersion::hardwareVersion = m_hardware;
        HardwareVersion::interfaceVersion = m_interface;
        TimeUtility::SetSteadyClockForTesting(nullptr);
        TimeUtility::SetClockForTesting(nullptr);
    }
    static int64_t SteadyClock() { return g_steady.load(); }
    static void Advance(int milliseconds)
    {
        g_now += milliseconds;
        g_steady += milliseconds;
    }

    void Build()
    {
        m_store = std::make_unique<DataStoreImplementation>(m_config, &m_database, m_capture.Bus());
        m_analogue = std::make_unique<Analogue>(m_config, nullptr, &m_database, nullptr, m_capture.Bus());
        m_heel = std::make_unique<HeelAngle>(m_config, &m_database, *m_store, m_capture.Bus());
        m_capture.Wait();
    }

    // Runs the calculation for the given number of slots, a slot's length of both clocks
    // passing at each sleep, with onSlot(slot) called before the slot (from 0); gives
    // everything published meanwhile.
    std::vector<DataItem> Run(int slots, const std::function<void(int)>& onSlot)
    {
        std::promise<void> stopped;
        int sleeps = 0;
        m_thread = std::make_unique<CalcThread>(
            nullptr, nullptr, *m_store, nullptr, nullptr, nullptr, m_heel.get(), m_capture.Bus(), nullptr, m_clock,
            [&](int) {
                m_capture.Bus()->WaitUntilIdle();
                if (sleeps == slots)
                {
                    stopped.set_value();
                    while (m_thread->IsRunning())
                        std::this_thread::yield();
                    return;
                }
                Advance(cSlotMs);
                onSlot(sleeps++);
                m_capture.Bus()->WaitUntilIdle();
            });
        return StartAndStop(*m_thread, m_capture, stopped);
    }

    void Reading(int heelCount, int trimCount)
    {
        DataItem item(eSenderAnalogueBoard, eInstanceExternal1, nullptr, 'A');
        item.AddIntegerDataElement(eFieldRawAnaVal1_2_5v, heelCount, true);
        item.AddIntegerDataElement(static_cast<eFieldId>(eFieldRawAnaVal1_2_5v + 1), trimCount, true);
        m_capture.Bus()->PublishData(std::move(item));
    }

    BusCapture m_capture;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    SteppingClock m_clock;
    std::unique_ptr<DataStoreImplementation> m_store;
    std::unique_ptr<Analogue> m_analogue;
    std::unique_ptr<HeelAngle> m_heel;
    std::unique_ptr<CalcThread> m_thread;
    int32_t m_hardware = 0;
    int32_t m_interface = 0;
};

TEST_F(HeelFromTheAnalogueInputsTest, TheHeelIsTheReadingWithTheCalibrationAtEveryPassAndAgesWithIt)
{
    // The processor's heel and trim (sender 15, instance 0) at every heel task: the board's
    // reading with the calibration added once, however many passes run between readings;
    // once the last reading is older than the 5-s age limit, unknown, and nothing after.
    // The main interface board's rates, heard once at the start, leave likewise. With the
    // LAN's NMEA 0183 as the source, reading 7 and -3 with the board, the board's readings
    // are no part of the heel sent.
    struct Case
    {
        const char* name;
        const char* source;  // [Heel] Source (Instance 20); none when empty
        const char* heelCalibration;
        const char* trimCalibration;
        int heelCount, trimCount;
        double heel, trim;  // as sent
    };
    const Case cases[] = {
        {"no calibration", "", "0", "0", 107, 97, 7.0, -3.0},
        {"a calibration of 2 degrees", "", "2", "2", 107, 97, 9.0, -1.0},
        {"to port, calibrations of either sign", "", "2", "-1.5", 95, 104, -3.0, 2.5},
        {"the analogue board named as the source", "Analogue Board", "2", "2", 107, 97, 9.0, -1.0},
        {"NMEA 0183 as the source beside the board", "NMEA0183", "2", "2", 95, 104, 9.0, -1.0},
    };
    constexpr int cSlotsPerReading = 1000 / cSlotMs + 1;  // a reading a second
    constexpr int cReadings = 8;
    constexpr int cSilentSlots = 6500 / cSlotMs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_config.InsertValue("Heel", "Enabled", "false");
        m_config.InsertValue("Heel", "Source", c.source);
        m_config.InsertValue("Heel", "Instance", "20");
        m_config.InsertValue("Heel", "Heel Calibration", c.heelCalibration);
        m_config.InsertValue("Heel", "Trim Calibration", c.trimCalibration);
        Build();
        int64_t lastReading = 0;
        const int64_t ratesHeard = g_now.load();
        DataItem rates(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
        rates.AddFloatDataElement(eFieldHeelGyroRate, 1.0, true);
        rates.AddFloatDataElement(eFieldPitchGyroRate, 2.0, true);
        m_capture.Bus()->PublishData(std::move(rates));
        const std::vector<DataItem> items = Run(cReadings * cSlotsPerReading + cSilentSlots, [&](int slot) {
            if (slot % cSlotsPerReading == 0 && slot / cSlotsPerReading < cReadings)
            {
                Reading(c.heelCount, c.trimCount);
                DataItem xdr(0x0C14, eConfigNone, nullptr);
                xdr.AddFloatDataElement(eFieldHeelAngleDeg, 7.0, true);
                xdr.AddFloatDataElement(eFieldTrimAngle, -3.0, true);
                m_capture.Bus()->PublishData(std::move(xdr));
                lastReading = g_now.load();
            }
        });

        size_t known = 0;
        bool leftAfterReadings = false;
        for (const DataItem& item : items)
        {
            if (item.GetSenderPair() != 0x0F00)
                continue;
            for (const auto& element : item.m_elements)
            {
                if ((element->m_fieldId == eFieldHeelGyroRate || element->m_fieldId == eFieldPitchGyroRate) &&
                    !element->IsUnknown())
                {
                    EXPECT_LE(item.m_timestamp, ratesHeard + 5000 + cSlotMs) << "a rate sent after its board fell silent";
                }
                const double expected = element->m_fieldId == eFieldHeelAngleDeg ? c.heel
                                        : element->m_fieldId == eFieldTrimAngle  ? c.trim
                                                                                 : NAN;
                if (std::isnan(expected))
                    continue;
                if (element->IsUnknown())
                {
                    leftAfterReadings = item.m_timestamp > lastReading + 5000;
                    continue;
                }
                ++known;
                EXPECT_NEAR(element->m_value, expected, 1e-9) << "at " << item.m_timestamp - cMorning << " ms";
                EXPECT_LE(item.m_timestamp, lastReading + 5000 + cSlotMs) << "sent after the board fell silent";
            }
        }
        // Heel and trim at four heel tasks a pass, while the readings lasted.
        EXPECT_GE(known, 2u * 4u * 5u * (cReadings - 1));
        EXPECT_TRUE(leftAfterReadings) << "no unknown heel once the readings aged out";
        Angle heel;
        EXPECT_FALSE(m_store->RetrieveAngleData(eFieldHeelAngleDeg, 0x0F00, heel, 5000));
        TearDown();
        SetUp();
    }
}
} // namespace
