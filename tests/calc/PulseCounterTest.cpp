#include "calc/ClockInterface.h"
#include "calc/PulseCounter.h"
#include "calc/SpeedSource.h"
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// No other measure of the input's speed (a paddle wheel's speed over ground) is known.
constexpr double cNoOtherSpeed = NAN;
// A board's time between two readings that is the time between their arrival.
constexpr int64_t cAsArrived = INT64_MIN;

// The processor's time of day, set by the test.
class TestClock : public ClockInterface
{
public:
    int32_t CurrentMillisecondsSinceMidnight() const override { return s_now; }
    static inline int32_t s_now = 0;
};

class PulseCounterTest : public ::testing::Test
{
protected:
    // A reading of count pulses whose newest pulse is at the processor's time now (the
    // board's clock runs with an offset of 0).
    void Pulse(int32_t now, uint32_t counter)
    {
        TestClock::s_now = now;
        m_counter.AddPulseSample(static_cast<uint32_t>(now), counter, 5.0, cNoOtherSpeed);
    }
    double Speed(int32_t now, int32_t window, double pulsesPerUnit = 5.0)
    {
        TestClock::s_now = now;
        m_frequency = -1.0;
        return m_counter.CalculateSpeed(window, pulsesPerUnit, m_frequency);
    }

    PulseCounter<TestClock> m_counter;
    double m_frequency = 0.0;
};

TEST_F(PulseCounterTest, ASteadyInputGivesItsRate)
{
    // Count 1 every 100 ms, the newest at board now: 50 pulses in the 5 s window.
    uint32_t counter = 0;
    for (int32_t t = 30000000; t <= 30010000; t += 100)
        Pulse(t, ++counter);
    EXPECT_NEAR(Speed(30010000, 5000), 2.0, 1e-12);
    EXPECT_NEAR(m_frequency, 10.0, 1e-12);
    EXPECT_EQ(m_counter.GetLastPulseInterval(), 100);
}

TEST_F(PulseCounterTest, AFewPulsesAndAPauseCountThePause)
{
    struct Case
    {
        int32_t now;
        double expected;
    };
    const Case cases[] = {
        {4500, (3.0 / 4.5) / 5.0},  // A x 3/4 = 0.15 > R: R
        {2500, 0.2},                // R = 0.24: A
        {4000, 0.2},                // R = 0.15 equals A x 3/4: A
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.now);
        PulseCounter<TestClock> counter;
        for (int32_t t : {0, 1000, 2000})
        {
            TestClock::s_now = t;
            counter.AddPulseSample(static_cast<uint32_t>(t), static_cast<uint32_t>(t / 1000 + 1), 5.0,
                                   cNoOtherSpeed);
        }
        TestClock::s_now = c.now;
        double frequency = 0.0;
        EXPECT_NEAR(counter.CalculateSpeed(5000, 5.0, frequency), c.expected, 1e-12);
    }
}

TEST_F(PulseCounterTest, ASinglePulseInTheWindowGivesOnePulsePerWindow)
{
    Pulse(20000000, 5);  // outside the window
    Pulse(20009800, 5);  // no new pulse
    Pulse(20010000, 6);  // one pulse, 200 ms after the previous reading: S = 1.0 kn
    EXPECT_NEAR(Speed(20010000, 5000), 0.04, 1e-12);  // S x 0.5 > M = 0.04: M

    PulseCounter<TestClock> slow;
    TestClock::s_now = 20000000;
    slow.AddPulseSample(20000000, 1, 5.0, cNoOtherSpeed);
    TestClock::s_now = 20004000;
    slow.AddPulseSample(20004000, 2, 5.0, cNoOtherSpeed);  // 4 s apart: S = 0.05, S x 0.5 is below M = 0.0667
    double frequency = 0.0;
    TestClock::s_now = 20004100;
    EXPECT_NEAR(slow.CalculateSpeed(3000, 5.0, frequency), 0.05, 1e-12);
}

TEST_F(PulseCounterTest, TheLastValueIsHeldForTwiceTheLastInterval)
{
    uint32_t counter = 0;
    for (int32_t t = 40000000; t <= 40001000; t += 100)
        Pulse(t, ++counter);
    const double speed = Speed(40001000, 500);
    EXPECT_GT(speed, 0.0);
    // No pulse in a 100 ms window: the value is held for 200 ms after the newest pulse.
    EXPECT_DOUBLE_EQ(Speed(40001150, 100), speed);
    EXPECT_DOUBLE_EQ(Speed(40001200, 100), speed);
    EXPECT_DOUBLE_EQ(Speed(40001201, 100), 0.0);
}

TEST_F(PulseCounterTest, SpeedsAreLimitedButTheFrequencyIsNot)
{
    uint32_t counter = 0;
    for (int32_t t = 50000000; t <= 50001000; t += 1)
        Pulse(t, counter += 1);
    const double speed = Speed(50001000, 500);
    EXPECT_DOUBLE_EQ(speed, 100.0);
    EXPECT_NEAR(m_frequency, 1000.0, 1e-9);  // 1000 pulses per second, unclipped
}

TEST_F(PulseCounterTest, OnlyTheNewest4096ReadingsCount)
{
    // 5000 readings of 1 pulse, 1 ms apart, all inside a 10 s window.
    uint32_t counter = 0;
    for (int32_t t = 60000000; t < 60005000; ++t)
        Pulse(t, ++counter);
    Speed(60004999, 10000, 1.0);
    // 4096 pulses, 4095 intervals over 4095 ms: 1000 pulses per second.
    EXPECT_NEAR(m_frequency, 1000.0, 1e-9);
}

TEST_F(PulseCounterTest, TheWindowReachesBackAcrossMidnight)
{
    uint32_t counter = 0;
    for (int32_t t = 86399000 - 2000; t < 86400000; t += 100)
        Pulse(t, ++counter);
    for (int32_t t = 0; t <= 2000; t += 100)
        Pulse(t, ++counter);
    EXPECT_NEAR(Speed(2000, 5000), 2.0, 1e-9);
}

// The steady clock the counter times the readings' arrival by, set by the test.
int64_t g_steadyNow = 0;
int64_t SteadyTestClock()
{
    return g_steadyNow;
}

class PulseCounterSilenceTest : public ::testing::Test
{
protected:
    void SetUp() override { TimeUtility::SetSteadyClockForTesting(&SteadyTestClock); }
    void TearDown() override { TimeUtility::SetSteadyClockForTesting(nullptr); }
};

// A board sends a reading every 100 ms of a wheel turning at 30 pulses a second (6 knots at
// 5 pulses per knot), falls silent while its counter runs on, and speaks again. The first
// reading after the silence carries every pulse of the silence: they fell over its length,
// never all at its end. Checked after every reading, and just before the next, until the
// window has long passed the silence; a silence shorter than the window counts as well, once
// the readings before it leave the window.
TEST_F(PulseCounterSilenceTest, AReadingAfterASilenceGivesTheRateOverTheTimeItCovers)
{
    struct Case
    {
        int32_t silenceMs;
        int32_t windowMs;
    };
    const Case cases[] = {{8000, 5000}, {20000, 5000}, {3000, 5000}, {8000, 1000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.silenceMs << " ms silent, window " << c.windowMs);
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        uint32_t pulses = 1000;
        auto tick = [&] {
            now += 100;
            g_steadyNow += 100;
            pulses += 3;
        };
        auto speed = [&] {
            TestClock::s_now = now;
            double frequency = 0.0;
            return counter.CalculateSpeed(c.windowMs, 5.0, frequency);
        };
        auto reading = [&] {
            TestClock::s_now = now;
            counter.AddPulseSample(static_cast<uint32_t>(now), pulses, 5.0, cNoOtherSpeed);
        };
        for (int i = 0; i < 100; ++i, tick())
            reading();
        // What the estimate gives for these readings: a little above 6 knots, as the oldest
        // reading's pulses count in the window without the time they took.
        const double steady = speed();
        EXPECT_NEAR(steady, 6.0, 0.5);
        for (int elapsed = 0; elapsed < c.silenceMs; elapsed += 100)
            tick();
        for (int i = 0; i < 120; ++i, tick())
        {
            SCOPED_TRACE(testing::Message() << "reading " << i << " after the silence");
            reading();
            const double first = speed();
            EXPECT_GE(first, 5.9);
            EXPECT_LE(first, steady + 1e-9);
            TestClock::s_now = now + 99;
            const double later = speed();
            EXPECT_GE(later, 5.9);
            EXPECT_LE(later, steady + 1e-9);
        }
    }
}

// A wheel that stops while its board reports on: readings that add nothing, its newest
// pulse time standing still. It reads 0 once its last pulses have left the window, and the
// board is heard all along; a board that sends nothing is heard no more 5 s after its last reading.
TEST_F(PulseCounterSilenceTest, AStoppedWheelReadsNoughtWhileASilentBoardIsNotHeard)
{
    PulseCounter<TestClock> counter;
    EXPECT_FALSE(counter.ReadingArrivedWithin(4999));  // nothing yet
    int32_t now = 36000000;
    g_steadyNow = 1000000;
    uint32_t pulses = 1000;
    for (int i = 0; i < 50; ++i, now += 100, g_steadyNow += 100, pulses += 3)
    {
        TestClock::s_now = now;
        counter.AddPulseSample(static_cast<uint32_t>(now), pulses, 5.0, cNoOtherSpeed);
    }
    const uint32_t lastPulse = static_cast<uint32_t>(now - 100);
    double frequency = 0.0;
    for (int i = 0; i < 200; ++i, now += 100, g_steadyNow += 100)
    {
        TestClock::s_now = now;
        counter.AddPulseSample(lastPulse, pulses, 5.0, cNoOtherSpeed);
        if (i >= 51)
        {
            EXPECT_EQ(counter.CalculateSpeed(5000, 5.0, frequency), 0.0) << i;
        }
        EXPECT_TRUE(counter.ReadingArrivedWithin(4999));
    }
    g_steadyNow += 4899;  // 4999 ms since the last reading
    EXPECT_TRUE(counter.ReadingArrivedWithin(4999));
    g_steadyNow += 1;
    EXPECT_FALSE(counter.ReadingArrivedWithin(4999));
}

// Readings of a wheel of 5 pulses per knot whose counter has made no estimate yet (no speed of
// its own: the 100-knot cap, or the speed over ground where given), each with the time since the one
// before by the steady clock, the board's time between their newest pulses (the same unless
// given; below 0 its clock ran back) and the speed over ground given beside it: what each
// adds, and the lines a restart and a counter no wheel could turn to write, each restart its
// own line.
TEST_F(PulseCounterSilenceTest, ReadingsAddTheAdvanceAndARestartThePulsesSinceNought)
{
    struct Reading
    {
        int64_t afterMs;
        uint32_t counter;
        uint16_t added;
        double ground = cNoOtherSpeed;
        int64_t boardMs = cAsArrived;
    };
    struct Case
    {
        const char* what;
        std::vector<Reading> readings;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"steps and wraps",
         {{0, 40000, 1},  // the first reading counts one
          {100, 40005, 5},
          {100, 40005, 0},
          {60000, 41805, 1800, 6.0},  // a minute silent, the wheel turning on at 6 knots over ground
          {100, 30000, 0},            // no wheel falls that far
          {100, 30150, 150},          // a rise the wheel turns at 100 knots
          {100, 65534, 0},            // nor rises that far
          {100, 1, 3},                // the wrap
          {100, 0x10003, 2}},         // only the low 16 bits count
         {"Log pulse counter went from 41805 to 30000 in 100 ms, more than the input can turn at 100.0 kn even "
          "from 0: nothing counted",
          "Log pulse counter rose from 30150 to 65534 in 100 ms, more than the input can turn at 100.0 kn: nothing "
          "counted"}},
        {"a restart from the middle of the range",
         {{0, 40800, 1}, {100, 40830, 30}, {1500, 66, 0}, {100, 96, 96}},
         {"Log pulse counter went from 40830 to 66 in 1500 ms, more than the input can turn at 100.0 kn: counted as "
          "a restart, 66 pulses since 0"}},
        {"a restart from a high count",
         {{0, 60000, 1}, {2000, 30, 0}, {100, 60, 60}},
         {"Log pulse counter went from 60000 to 30 in 2000 ms"}},
        {"a restart from a low count",
         {{0, 2950, 1}, {100, 3000, 50}, {100, 20, 0}, {100, 50, 50}},
         {"Log pulse counter went from 3000 to 20 in 100 ms"}},
        {"a restart from 40,000 after a minute, at 6 knots over ground",
         {{0, 40000, 1}, {61000, 30, 0, 6.0}, {100, 60, 60, 6.0}},
         {"Log pulse counter went from 40000 to 30 in 61000 ms, more than the input can turn at 12.0 kn"}},
        {"a counter no wheel falls to",
         {{0, 30000, 1}, {100, 1000, 0}, {100, 1010, 10}},
         {"Log pulse counter went from 30000 to 1000 in 100 ms, more than the input can turn at 100.0 kn even from 0: "
          "nothing counted"}},
        {"two restarts within a minute, each its own line",
         {{0, 40000, 1}, {100, 40030, 30}, {1500, 66, 0}, {100, 96, 96}, {1500, 20, 0}, {100, 50, 50}},
         {"Log pulse counter went from 40030 to 66 in 1500 ms", "Log pulse counter went from 96 to 20 in 1500 ms"}},
        // Readings that came together (a stall of the network or of the reader, the ones between
        // lost) are judged by what the wheel turned between them, as the board measured it.
        {"readings that came together, 4 s of pulses across the top at 6 knots",
         {{0, 65497, 1}, {100, 65500, 3, 6.0}, {10, 84, 120, 6.0, 4000}, {100, 87, 3, 6.0}},
         {}},
        {"readings that came together, 5 s of pulses",
         {{0, 800, 1}, {100, 900, 100}, {0, 1050, 150, cNoOtherSpeed, 5000}},
         {}},
        // A counter read wrong once at 6 knots, a reading every 200 ms: nothing near its jump,
        // and the reading after it counts on from the one before it.
        {"a counter read 0 once",
         {{0, 31188, 1}, {200, 31194, 6}, {200, 0, 0}, {200, 31200, 6}, {200, 31206, 6}},
         {"Log pulse counter went from 31194 to 0 in 200 ms"}},
        {"a counter read 30,000 too high once",
         {{0, 31188, 1}, {200, 31194, 6}, {200, 61200, 0}, {200, 31206, 12}, {200, 31212, 6}},
         {"Log pulse counter rose from 31194 to 61200 in 200 ms"}},
        {"a counter read 30,000 too high once, a low count",
         {{0, 148, 1}, {200, 154, 6}, {200, 30160, 0}, {200, 166, 12}, {200, 172, 6}},
         {"Log pulse counter rose from 154 to 30160 in 200 ms"}},
        {"a counter read 30,000 too low once",
         {{0, 31188, 1}, {200, 31194, 6}, {200, 1200, 0}, {200, 31206, 12}},
         {"Log pulse counter went from 31194 to 1200 in 200 ms"}},
        {"a bit of the counter that flips and stays",
         {{0, 31188, 1}, {200, 31194, 6}, {200, 32224, 0}, {200, 32230, 6}, {200, 32236, 6}},
         {"Log pulse counter rose from 31194 to 32224 in 200 ms"}},
        // A counter read wrong once to a count low enough to pass for a restart's: the reading
        // after it counts on from the one before it, and none of the "restart's" pulses count.
        {"a counter read 100 once",
         {{0, 31188, 1}, {200, 31194, 6}, {200, 100, 0}, {200, 31200, 6}, {200, 31206, 6}},
         {"Log pulse counter went from 31194 to 100 in 200 ms"}},
        // A bit that flips and stays at 6 knots over ground, read at 1 Hz and at 0.5 Hz: the
        // reading after it is judged from the one before the flip at the speed that one was
        // judged at (12 knots), not at 100 knots over the two intervals, and counts on from the
        // flipped count; at 0.5 Hz, the flip itself is judged at 12 knots over the board's pace.
        {"bit 10 flips and stays, read at 1 Hz",
         {{0, 31170, 1, 6.0}, {1000, 31200, 30, 6.0}, {1000, 32254, 0, 6.0}, {1000, 32284, 30, 6.0},
          {1000, 32314, 30, 6.0}},
         {"Log pulse counter rose from 31200 to 32254 in 1000 ms"}},
        {"bit 8 flips and stays, read at 0.5 Hz",
         {{0, 31140, 1, 6.0}, {2000, 31200, 60, 6.0}, {2000, 31260, 60, 6.0}, {2000, 31576, 0, 6.0},
          {2000, 31636, 60, 6.0}, {2000, 31696, 60, 6.0}},
         {"Log pulse counter rose from 31260 to 31576 in 2000 ms"}},
        // One reading overtaken on its way (300 ms late, its newest pulse older than the newest
        // taken): it adds nothing and the next counts on from the newest taken.
        {"a reading overtaken by newer ones",
         {{0, 31188, 1}, {100, 31191, 3}, {100, 31194, 3}, {0, 31188, 0, cNoOtherSpeed, -200},
          {100, 31197, 3, cNoOtherSpeed, 300}},
         {}},
        {"a reading overtaken across the top of the range",
         {{0, 65530, 1}, {100, 65533, 3}, {100, 0, 3}, {0, 65530, 0, cNoOtherSpeed, -200},
          {100, 3, 3, cNoOtherSpeed, 300}},
         {}},
        // A board whose clock restarted with it (counting from its boot): judged over the
        // arrival, a restart near the top of the range is a restart, not a wrap.
        {"a restart near the top whose clock restarted",
         {{0, 64994, 1}, {100, 65000, 6, 6.0}, {1300, 60, 0, 6.0, -35998800}, {100, 63, 63, 6.0}},
         {"Log pulse counter went from 65000 to 60 in 1300 ms"}},
        // A clock that ran back more than a reading is overtaken by: judged over the arrival,
        // and counting on from it.
        {"a clock that jumped back a minute",
         {{0, 31188, 1}, {100, 31191, 3}, {100, 31194, 3, cNoOtherSpeed, -60000}, {100, 31197, 3}},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        PulseCounter<TestClock> counter;
        g_steadyNow = 1000000;
        uint32_t pulseTime = 36000000;
        for (const Reading& r : c.readings)
        {
            g_steadyNow += r.afterMs;
            pulseTime += static_cast<uint32_t>(r.boardMs != cAsArrived ? r.boardMs : r.afterMs);
            EXPECT_EQ(counter.AddPulseSample(pulseTime, r.counter, 5.0, r.ground), r.added) << r.counter;
        }
        for (const std::string& line : c.lines)
            EXPECT_EQ(log.Count(line), 1) << line;
        EXPECT_EQ(log.Count("pulse counter "), static_cast<int>(c.lines.size()));
    }
}

// Readings a minute apart that each fall to a count the wheel could turn since 0 (a board
// gone wrong, read as restarting again and again) hold their pulses since 0 for the next
// advance; together they hand on no more than a counter's range.
TEST_F(PulseCounterSilenceTest, RestartsWithNoAdvanceBetweenHandOnAtMostACountersRange)
{
    EventLogger::ClearRateLimited();
    PulseCounter<TestClock> counter;
    g_steadyNow = 1000000;
    uint32_t pulseTime = 36000000;
    PulseCounter<TestClock>::Judged judged{};
    for (const uint32_t reading : {40000u, 30000u, 29000u, 28000u})
    {
        counter.AddPulseSample(pulseTime, reading, 5.0, cNoOtherSpeed, &judged);
        g_steadyNow += 60000;
        pulseTime += 60000;
    }
    ASSERT_EQ(judged.step.kind, PulseAdvance::Kind::eRestart);
    g_steadyNow -= 59900;
    pulseTime -= 59900;
    EXPECT_EQ(counter.AddPulseSample(pulseTime, 28010, 5.0, cNoOtherSpeed, &judged), 0xFFFF);
    EXPECT_EQ(judged.step.kind, PulseAdvance::Kind::eRestart);
    EXPECT_EQ(judged.step.pulses, 0xFFFFu + 10u);
}

// A wheel turning at 30 pulses a second (6 knots at 5 pulses per knot), a reading every 100 ms
// and the speed estimated after each, whose board falls silent for a while (the estimate asked
// for all along, as the calculations do) and speaks again with the given counter, the speed
// over ground given beside it. The advance is judged at the speed the counter held through the
// silence (6 knots: 12 plausible), never at the 100-knot cap: a restart after a long silence
// adds only the pulses since 0, a board that stayed on (its counter running on) adds them all.
TEST_F(PulseCounterSilenceTest, AfterASilenceTheAdvanceIsJudgedAtTheSpeedBefore)
{
    struct Case
    {
        const char* what;
        uint32_t counterBefore;  // its last reading before the silence
        int64_t silentMs;
        uint32_t counterAfter;
        double ground;
        uint16_t added;
    };
    const Case cases[] = {
        {"a restart from 40,000 after a minute", 40000, 60000, 30, cNoOtherSpeed, 30},
        {"a restart from 60,000 after 10 s and a second's boot", 60000, 11000, 30, cNoOtherSpeed, 30},
        {"a restart from 65,000, 1.2 s dark", 65000, 1200, 0, cNoOtherSpeed, 0},
        {"a restart from 65,400 at once", 65400, 100, 0, cNoOtherSpeed, 0},
        {"a minute's loss, the counter wrapping", 64000, 60000, 264, cNoOtherSpeed, 1800},
        {"a minute's loss, the boat sped up to 14 knots over ground", 64000, 60000, 2664, 14.0, 4200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        uint32_t pulses = c.counterBefore - 300;
        double frequency = 0.0;
        for (int i = 0; i < 101; ++i, now += 100, g_steadyNow += 100, pulses += 3)
        {
            TestClock::s_now = now;
            counter.AddPulseSample(static_cast<uint32_t>(now), pulses & 0xFFFF, 5.0, cNoOtherSpeed);
            counter.CalculateSpeed(5000, 5.0, frequency);
        }
        ASSERT_NEAR(counter.CalculateSpeed(5000, 5.0, frequency), 6.0, 0.5);
        for (int64_t silent = 100; silent < c.silentMs; silent += 100, now += 100, g_steadyNow += 100)
        {
            TestClock::s_now = now;
            counter.CalculateSpeed(5000, 5.0, frequency);
        }
        TestClock::s_now = now;
        // A restart's pulses since 0 come with the next reading.
        uint16_t added = counter.AddPulseSample(static_cast<uint32_t>(now), c.counterAfter, 5.0, c.ground);
        now += 100;
        g_steadyNow += 100;
        TestClock::s_now = now;
        added += counter.AddPulseSample(static_cast<uint32_t>(now), c.counterAfter + 3, 5.0, c.ground);
        EXPECT_EQ(added, c.added + 3);
    }
}

// An input already turning fast when its first readings come (a start under way, a gale at
// the cups), or that turns fast after a silence in which it stood still (cups calm before a
// minute's silence): before an estimate was made from a second of readings, the 0 the
// estimate starts at (or held through the silence) is no speed to judge an advance at, and
// an advance taken for no count says nothing of the next. The speed read is the input's within
// seconds, never held at 0 by advances taken for restarts or for counters no input turns to.
TEST_F(PulseCounterSilenceTest, AnInputTurningFastFromItsFirstReadingIsCounted)
{
    struct Case
    {
        const char* what;
        double speed;  // units
        int intervalMs;
        bool stillBeforeASilence;
    };
    const Case cases[] = {
        {"a wheel at 30 knots read every second", 30.0, 1000, false},
        {"cups at 45 knots read every 500 ms", 45.0, 500, false},
        {"a wheel at 12 knots read every 100 ms", 12.0, 100, false},
        {"cups still, a minute silent, then 45 knots read every 500 ms", 45.0, 500, true},
        {"cups still, a minute silent, then 30 knots read every second", 30.0, 1000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        uint32_t pulses = 20000;
        double frequency = 0.0;
        double speed = 0.0;
        auto run = [&](int forMs, int intervalMs, uint32_t perReading) {
            for (int elapsed = 0; elapsed <= forMs; elapsed += 100, now += 100, g_steadyNow += 100)
            {
                TestClock::s_now = now;
                if (intervalMs > 0 && elapsed % intervalMs == 0)
                {
                    counter.AddPulseSample(static_cast<uint32_t>(now), pulses & 0xFFFF, 5.0, cNoOtherSpeed);
                    pulses += perReading;
                }
                speed = counter.CalculateSpeed(5000, 5.0, frequency);
            }
        };
        if (c.stillBeforeASilence)
        {
            run(3000, c.intervalMs, 0);
            ASSERT_LT(speed, 0.1);  // the first reading's one pulse
            run(60000, 0, 0);
            pulses += static_cast<uint32_t>(c.speed * 5.0 * 20.0);  // the wind rose 20 s before the board spoke
        }
        run(8000, c.intervalMs, static_cast<uint32_t>(c.speed * 5.0 * c.intervalMs / 1000.0));
        // Within what the estimate's whole readings give at a coarse interval.
        EXPECT_NEAR(speed, c.speed, c.speed * 0.15);
    }
}

// A board whose wheel turns at 30 pulses a second (6 knots at 5 pulses per knot), a reading
// every 100 ms, restarts: silent for a while, then counting again from 0, its first reading
// after it carrying the pulses since the restart. Whatever its counter stood at, the speed
// is unknown (NaN) until a second of readings after the restart gives it, then read after
// every reading it is the wheel's: never the burst a restart taken for a wrap gives (from
// 40,800 more than 24,000 pulses), nor a low one made from part of the window (the readings
// before the restart with the pulses since 0 over the whole), until the window has long
// passed the restart. A counter no wheel falls to is the same.
TEST_F(PulseCounterSilenceTest, ABoardThatRestartsReadsTheWheelsSpeed)
{
    struct Case
    {
        uint32_t restartFrom;
        int64_t darkMs;  // from the last reading to the restart's first
        uint32_t counterAfter;
    };
    const Case cases[] = {{40800, 1500, 15}, {60000, 1500, 15}, {64000, 1500, 15}, {3000, 1500, 15},
                          {40800, 2000, 30}, {40800, 800, 0},   {62300, 10000, 39}, {40800, 100, 30000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.restartFrom << ", " << c.darkMs << " ms dark");
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        uint32_t pulses = c.restartFrom - 300;
        auto reading = [&] {
            TestClock::s_now = now;
            counter.AddPulseSample(static_cast<uint32_t>(now), pulses, 5.0, cNoOtherSpeed);
        };
        auto speed = [&] {
            TestClock::s_now = now;
            double frequency = 0.0;
            return counter.CalculateSpeed(5000, 5.0, frequency);
        };
        for (int i = 0; i < 100; ++i, now += 100, g_steadyNow += 100, pulses += 3)
            reading();
        const double steady = speed();
        EXPECT_NEAR(steady, 6.0, 0.5);
        now += static_cast<int32_t>(c.darkMs - 100);
        g_steadyNow += c.darkMs - 100;
        pulses = c.counterAfter;
        for (int i = 0; i < 120; ++i, now += 100, g_steadyNow += 100, pulses += 3)
        {
            SCOPED_TRACE(testing::Message() << "reading " << i << " after the restart");
            reading();
            const double read = speed();
            if (i < 10)
            {
                EXPECT_TRUE(std::isnan(read)) << read;
                continue;
            }
            EXPECT_NEAR(read, 6.0, 0.5);
        }
        EXPECT_NEAR(speed(), 6.0, 0.5);
    }
}

// A wheel turning at 30 pulses a second (6 knots at 5 pulses per knot), a reading every 100 ms
// and the speed estimated after each, whose readings go wrong once 15 s in: a counter read
// wrong once, a bit of it that flips and stays, a reading overtaken on its way by newer ones,
// readings held back by a stall on the way (the one at its start delivered with the first after
// it, those between lost, or all of them delivered together), a restart near the top of the
// counter whose clock restarts with it, a board's clock set back.
// What the readings add is the run the board counted (less the few pulses of a reading gone
// wrong), never thousands of pulses more; the speed is the wheel's after every reading, or
// unknown, never a spike.
TEST_F(PulseCounterSilenceTest, AReadingGoneWrongAddsNoRunAndNoSpike)
{
    enum class Glitch
    {
        eZeroOnce,
        eHighOnce,
        eLowOnce,
        eBit10Stays,
        eBit15Stays,
        eOvertaken300,
        eOvertaken500,
        eStall,
        eHeldTogether,
        eClockRestart,
        eClockBack,
    };
    struct Case
    {
        const char* what;
        Glitch glitch;
    };
    const Case cases[] = {
        {"read 0 once", Glitch::eZeroOnce},
        {"30,000 too high once", Glitch::eHighOnce},
        {"30,000 too low once", Glitch::eLowOnce},
        {"bit 10 flips and stays", Glitch::eBit10Stays},
        {"bit 15 flips and stays", Glitch::eBit15Stays},
        {"one reading 300 ms late", Glitch::eOvertaken300},
        {"one reading 500 ms late", Glitch::eOvertaken500},
        {"readings held back 4.4 s", Glitch::eStall},
        {"readings held back 4.4 s, then delivered together", Glitch::eHeldTogether},
        {"a restart near the top, the board's clock restarting", Glitch::eClockRestart},
        {"the board's clock set back a minute", Glitch::eClockBack},
    };
    constexpr int cAt = 150;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        // The board's count stands at 31,194 before the glitch; at 65,000 before the restart.
        uint32_t wheel = c.glitch == Glitch::eClockRestart ? 64550 : 30744;
        uint32_t counted = 0;    // what the board counted of it
        uint32_t sinceBoot = 0;
        int64_t added = 0;
        int32_t bootedAt = 0;
        struct Sent
        {
            uint32_t pulseTime;
            uint32_t counter;
        };
        Sent held{0, 0};
        std::vector<Sent> together;
        for (int i = 0; i < 300; ++i)
        {
            now += 100;
            g_steadyNow += 100;
            TestClock::s_now = now;
            wheel += 3;
            const bool restarting = c.glitch == Glitch::eClockRestart && i >= cAt;
            // Dark for 0.6 s (its pulses lost), then a second's boot counting from 0.
            if (restarting && i < cAt + 6)
                continue;
            counted += i == 0 ? 1 : 3;
            if (restarting && i == cAt + 6)
                bootedAt = now - 500;
            sinceBoot += restarting ? 3 : 0;
            Sent reading{static_cast<uint32_t>(now - (c.glitch == Glitch::eClockBack && i >= cAt ? 60000 : 0)),
                         wheel & 0xFFFF};
            if (restarting)
                reading = Sent{static_cast<uint32_t>(now - bootedAt), sinceBoot};
            if (restarting && i < cAt + 16)
                continue;
            std::vector<Sent> delivered{reading};
            if (i == cAt)
            {
                switch (c.glitch)
                {
                case Glitch::eZeroOnce: delivered[0].counter = 0; break;
                case Glitch::eHighOnce: delivered[0].counter = (reading.counter + 30000) & 0xFFFF; break;
                case Glitch::eLowOnce: delivered[0].counter = (reading.counter + 65536 - 30000) & 0xFFFF; break;
                case Glitch::eOvertaken300:
                case Glitch::eOvertaken500:
                case Glitch::eStall:
                    held = reading;
                    delivered.clear();
                    break;
                default: break;
                }
            }
            if ((c.glitch == Glitch::eBit10Stays || c.glitch == Glitch::eBit15Stays) && i >= cAt)
                for (Sent& sent : delivered)
                    sent.counter = (sent.counter + (c.glitch == Glitch::eBit10Stays ? 1024 : 32768)) & 0xFFFF;
            // The stall's readings are lost; the one at its start comes with the first after it.
            if (c.glitch == Glitch::eStall && i > cAt && i < cAt + 44)
                delivered.clear();
            if (c.glitch == Glitch::eStall && i == cAt + 44)
                delivered.insert(delivered.begin(), held);
            if (c.glitch == Glitch::eHeldTogether && i >= cAt && i < cAt + 44)
            {
                together.push_back(reading);
                delivered.clear();
            }
            if (c.glitch == Glitch::eHeldTogether && i == cAt + 44)
                delivered.insert(delivered.begin(), together.begin(), together.end());
            if ((c.glitch == Glitch::eOvertaken300 && i == cAt + 3) || (c.glitch == Glitch::eOvertaken500 && i == cAt + 5))
                delivered.push_back(held);
            for (const Sent& sent : delivered)
                added += counter.AddPulseSample(sent.pulseTime, sent.counter, 5.0, cNoOtherSpeed);
            double frequency = 0.0;
            const double speed = counter.CalculateSpeed(5000, 5.0, frequency);
            if (i >= 60 && !std::isnan(speed))
            {
                EXPECT_GE(speed, 5.4) << "reading " << i;
                EXPECT_LE(speed, 6.6) << "reading " << i;
            }
        }
        EXPECT_LE(added, static_cast<int64_t>(counted));
        EXPECT_GE(added, static_cast<int64_t>(counted) - 6);
        double frequency = 0.0;
        EXPECT_NEAR(counter.CalculateSpeed(5000, 5.0, frequency), 6.0, 0.5);
    }
}

// A board whose clock counts from its boot, a wheel or cups at 6 knots (30 pulses a second at 5
// pulses per knot, a reading every 100 ms, the speed estimated after each), restarts twice: dark
// for 0.2 s (its pulses lost), a second's boot counting from 0, then its readings; the second
// restart 2, 4 or 8 s after the first, so that the first readings of its second boot are older
// by the board's clock than the newest of the first. Each restart is a restart, with its line, at
// the second reading after it at the latest; what the readings add is every pulse the board
// counted; every reading is heard (the input is never silent while it reads); and the speed is
// unknown from the first reading after each restart (never the estimate from before it) until a
// second of readings gives the wheel's again.
TEST_F(PulseCounterSilenceTest, ABoardsSecondRestartWithinSecondsIsARestart)
{
    using Counter = PulseCounter<TestClock>;
    for (const int input : {Counter::cLogInput, Counter::cWindInput})
        for (const int32_t apartMs : {2000, 4000, 8000})
        {
            SCOPED_TRACE(testing::Message() << (input == Counter::cLogInput ? "log" : "wind") << ", restarts "
                                            << apartMs << " ms apart");
            EventLogger::ClearRateLimited();
            EventLogWatch log;
            Counter counter(input);
            int32_t now = 36000000;
            g_steadyNow = 1000000;
            uint32_t board = 20000;  // the board's counter
            int64_t counted = 0;     // what the board counted of the wheel's pulses
            int64_t added = 0;
            int32_t poweredAt = -1;  // the board's clock: the time of day until its first restart
            int32_t readingsSinceRestart = -1;
            constexpr int cFirst = 100;
            const int second = cFirst + apartMs / 100;
            for (int i = 0; i < second + 60; ++i, now += 100, g_steadyNow += 100)
            {
                TestClock::s_now = now;
                const bool restarting = i == cFirst || i == second;
                if (restarting)
                {
                    poweredAt = now + 200;
                    board = 0;
                    readingsSinceRestart = 0;
                }
                const int32_t sincePower = now - poweredAt;
                if (poweredAt >= 0 && sincePower < 0)
                    continue;  // dark: the pulses are lost
                if (i > 0)
                {
                    board += 3;
                    counted += 3;
                }
                else
                {
                    counted = 1;
                }
                if (poweredAt >= 0 && sincePower < 1000)
                    continue;  // booting
                const uint32_t pulseTime = static_cast<uint32_t>(poweredAt >= 0 ? sincePower : now);
                added += counter.AddPulseSample(pulseTime, board, 5.0, cNoOtherSpeed);
                EXPECT_TRUE(counter.ReadingArrivedWithin(0)) << "reading " << i;
                double frequency = 0.0;
                const double speed = counter.CalculateSpeed(5000, 5.0, frequency);
                if (readingsSinceRestart >= 0)
                    ++readingsSinceRestart;
                if (readingsSinceRestart >= 1 && readingsSinceRestart <= 2)
                {
                    EXPECT_TRUE(std::isnan(speed)) << "reading " << readingsSinceRestart << " after a restart: " << speed;
                }
                else if (i >= 60 && !std::isnan(speed))
                {
                    EXPECT_GE(speed, 5.4) << "reading " << i;
                    EXPECT_LE(speed, 6.6) << "reading " << i;
                }
            }
            EXPECT_EQ(added, counted);
            EXPECT_EQ(log.Count("counted as a restart"), 2);
            EXPECT_EQ(log.Count("pulse counter "), 2);
            double frequency = 0.0;
            EXPECT_NEAR(counter.CalculateSpeed(5000, 5.0, frequency), 6.0, 0.5);
        }
}

// A stall of the reader (the daemon stopped for a while): the board reads on at 6 knots (30
// pulses a second, a reading every 100 ms), the reader's socket holds the first 20 of its
// readings, which arrive at once when the reader goes on, and the rest are lost; the first
// reading after them comes with them, its board's time across the readings lost. Its step is
// judged over the board's time (up to the stall's length), so the whole run is counted, with no
// line and no speed unknown; a stall after a stall the same. A board whose clock jumped an hour
// on in the stall, or that restarted in it (its clock from its boot), still jumps: its run is
// counted over the time since the reading before was sent, the speed unknown for a second, a
// restart with its line.
TEST_F(PulseCounterSilenceTest, AStallOfTheReaderCountsTheWholeRun)
{
    enum class Board
    {
        eSteady,
        eClockOnAnHour,
        eRestarted,
    };
    struct Case
    {
        const char* what;
        std::vector<int> stallsMs;  // each after 10 s of readings
        Board board = Board::eSteady;
        int lines = 0;
        int readingsBetween = 100;  // before each stall after the first, and 3 s after each
    };
    const Case cases[] = {
        {"a stall of 15 s", {15000}},
        {"a stall of 200 s", {200000}},
        {"a stall of 15 s after one of 30 s", {30000, 15000}},
        {"a stall of 12 s, 3 s after one of 12 s", {12000, 12000}, Board::eSteady, 0, 0},
        {"a stall of 30 s in which the board's clock jumped an hour on", {30000}, Board::eClockOnAnHour},
        {"a stall of 30 s in which the board restarted", {30000}, Board::eRestarted, 1},
    };
    constexpr int cQueued = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        uint32_t board = 20000;
        int64_t counted = 1;
        int64_t added = 0;
        int32_t clockOffset = 0;
        struct Sent
        {
            uint32_t pulseTime;
            uint32_t counter;
        };
        auto tick = [&] {
            now += 100;
            board += 3;
            counted += 3;
            return Sent{static_cast<uint32_t>(((now + clockOffset) % 86400000 + 86400000) % 86400000), board & 0xFFFF};
        };
        auto take = [&](const Sent& sent) {
            TestClock::s_now = now;
            added += counter.AddPulseSample(sent.pulseTime, sent.counter, 5.0, cNoOtherSpeed);
            double frequency = 0.0;
            return counter.CalculateSpeed(5000, 5.0, frequency);
        };
        TestClock::s_now = now;
        counter.AddPulseSample(static_cast<uint32_t>(now), board, 5.0, cNoOtherSpeed);
        added = 1;
        uint32_t queuedBoard = board;
        for (size_t stall = 0; stall < c.stallsMs.size(); ++stall)
        {
            const int stallMs = c.stallsMs[stall];
            for (int i = 0; i < (stall == 0 ? 100 : c.readingsBetween); ++i)
            {
                g_steadyNow += 100;
                const double speed = take(tick());
                EXPECT_FALSE(std::isnan(speed)) << "before the stall, reading " << i;
            }
            std::vector<Sent> queued;
            for (int elapsed = 0; elapsed < stallMs; elapsed += 100)
            {
                if (elapsed == stallMs / 2 && c.board == Board::eClockOnAnHour)
                    clockOffset += 3600000;
                if (elapsed == stallMs / 2 && c.board == Board::eRestarted)
                {
                    clockOffset = -now;             // counting from its boot
                    counted -= board - queuedBoard;  // the pulses of readings lost before it
                    board = 0;
                }
                const Sent sent = tick();
                if (queued.size() < static_cast<size_t>(cQueued))
                {
                    queued.push_back(sent);
                    queuedBoard = board;
                }
            }
            g_steadyNow += stallMs;
            queued.push_back(tick());  // the first reading after the stall, with those queued
            const bool jumps = c.board != Board::eSteady;
            for (size_t i = 0; i < queued.size(); ++i)
            {
                const double speed = take(queued[i]);
                if (!jumps || i + 1 < queued.size())
                {
                    EXPECT_FALSE(std::isnan(speed)) << "reading " << i << " after the stall";
                }
                else
                {
                    EXPECT_TRUE(std::isnan(speed)) << "after the jump of the board's clock: " << speed;
                }
                if (!std::isnan(speed))
                {
                    EXPECT_GE(speed, 5.4) << "reading " << i << " after the stall";
                    EXPECT_LE(speed, 6.6) << "reading " << i << " after the stall";
                }
            }
            g_steadyNow += 100;
            for (int i = 0; i < 30; ++i, g_steadyNow += 100)
            {
                const double speed = take(tick());
                if (!std::isnan(speed))
                {
                    EXPECT_GE(speed, 5.4) << "reading " << i << " after the stall's";
                    EXPECT_LE(speed, 6.6) << "reading " << i << " after the stall's";
                }
            }
        }
        EXPECT_EQ(added, counted);
        EXPECT_EQ(log.Count("pulse counter "), c.lines);
    }
}

// A bit of the counter that flips and stays (256, 1,024 or 32,768 more from some moment on) of a
// wheel at 6 knots (30 pulses a second at 5 pulses per knot), the speed estimated after every
// reading, read at 5, 2, 1 or 0.5 Hz: nothing of the flip is counted, the reading after it
// included: what the readings add is the run the board counted, less the pulses of the reading
// the flip came in; one line says so.
TEST_F(PulseCounterSilenceTest, ABitThatFlipsCountsNothingAtAnyRate)
{
    for (const int intervalMs : {200, 500, 1000, 2000})
        for (const uint32_t flip : {256u, 1024u, 32768u})
        {
            SCOPED_TRACE(testing::Message() << "a reading every " << intervalMs << " ms, " << flip << " flipped");
            EventLogger::ClearRateLimited();
            EventLogWatch log;
            PulseCounter<TestClock> counter;
            int32_t now = 36000000;
            g_steadyNow = 1000000;
            uint32_t board = 20000;
            int64_t counted = 0;
            int64_t added = 0;
            const uint32_t perReading = static_cast<uint32_t>(30 * intervalMs / 1000);
            const int flipAt = 60000 / intervalMs;
            for (int i = 0; i < flipAt + 20; ++i, now += intervalMs, g_steadyNow += intervalMs)
            {
                TestClock::s_now = now;
                board += i == 0 ? 0 : perReading;
                counted += i == 0 ? 1 : perReading;
                added += counter.AddPulseSample(static_cast<uint32_t>(now), (board + (i >= flipAt ? flip : 0)) & 0xFFFF,
                                                5.0, cNoOtherSpeed);
                double frequency = 0.0;
                counter.CalculateSpeed(5000, 5.0, frequency);
            }
            EXPECT_EQ(added, counted - perReading);
            EXPECT_EQ(log.Count("pulse counter "), 1);
        }
}

// A wheel at 6 knots (30 pulses a second at 5 pulses per knot) whose speed over ground is far
// lower (a boat moored or beating in a stream: 0 or 1 knot), its speed estimated after every
// reading, and something that leaves its own speed unknown for a moment: its board restarts
// (counting from 0, its clock running on), a counter read 30,000 too high once, or the wheel,
// fouled, stands still and then turns again at once. The readings after it are counted again
// within seconds, and the speed is the wheel's: the speed over ground alone never has them all
// refused.
TEST_F(PulseCounterSilenceTest, AWheelFasterThanItsSpeedOverGroundIsReadAgainAfterAMoment)
{
    enum class Event
    {
        eRestart,
        eReadWrongOnce,
        eStoodStill,
    };
    for (const int intervalMs : {200, 1000, 2000})
        for (const double overGround : {0.0, 1.0})
            for (const Event event : {Event::eRestart, Event::eReadWrongOnce, Event::eStoodStill})
            {
                SCOPED_TRACE(testing::Message() << "a reading every " << intervalMs << " ms, " << overGround
                                                << " kn over ground, event " << static_cast<int>(event));
                EventLogger::ClearRateLimited();
                PulseCounter<TestClock> counter;
                int32_t now = 36000000;
                g_steadyNow = 1000000;
                uint32_t board = 20000;
                const uint32_t perReading = static_cast<uint32_t>(30 * intervalMs / 1000);
                const int eventAt = 30000 / intervalMs;
                const int stillFor = event == Event::eStoodStill ? 30000 / intervalMs : 0;
                const int end = eventAt + stillFor + 60000 / intervalMs;
                const int lastAt = end - 20000 / intervalMs;
                int64_t lastCounted = 0;
                int64_t lastAdded = 0;
                double read = NAN;
                for (int i = 0; i < end; ++i, now += intervalMs, g_steadyNow += intervalMs)
                {
                    TestClock::s_now = now;
                    const bool still = i >= eventAt && i < eventAt + stillFor;
                    const uint32_t step = i == 0 || still ? 0 : perReading;
                    board += step;
                    if (event == Event::eRestart && i == eventAt)
                        board = perReading;
                    uint32_t sent = board;
                    if (event == Event::eReadWrongOnce && i == eventAt)
                        sent += 30000;
                    const uint16_t added =
                        counter.AddPulseSample(static_cast<uint32_t>(now), sent & 0xFFFF, 5.0, overGround);
                    if (i >= lastAt)
                    {
                        lastCounted += step;
                        lastAdded += added;
                    }
                    double frequency = 0.0;
                    read = counter.CalculateSpeed(5000, 5.0, frequency);
                }
                EXPECT_EQ(lastAdded, lastCounted);
                EXPECT_NEAR(read, 6.0, 0.5);
            }
}

// A wheel at 6 knots (30 pulses a second, a reading every 100 ms) that stands still for a while,
// its board reporting on (its newest pulse time and counter repeated), and turns again: its
// speed reads 0.0 once it has stood for the window, and is known from the first readings after
// (never unknown as after a jump of the board's clock, which a pulse time far from the one
// before is not where the board repeated that one all along), the wheel's once the window
// lies after the standstill.
TEST_F(PulseCounterSilenceTest, AWheelThatStoodStillIsReadAtOnceWhenItTurnsAgain)
{
    for (const int32_t stillMs : {3000, 20000, 600000})
    {
        SCOPED_TRACE(stillMs);
        PulseCounter<TestClock> counter;
        int32_t now = 36000000;
        g_steadyNow = 1000000;
        uint32_t pulses = 1000;
        uint32_t lastPulse = 0;
        double frequency = 0.0;
        auto tick = [&](bool turning) {
            now += 100;
            g_steadyNow += 100;
            TestClock::s_now = now;
            if (turning)
            {
                pulses += 3;
                lastPulse = static_cast<uint32_t>(now);
            }
            counter.AddPulseSample(lastPulse, pulses, 5.0, cNoOtherSpeed);
            return counter.CalculateSpeed(5000, 5.0, frequency);
        };
        for (int i = 0; i < 100; ++i)
            tick(true);
        for (int32_t still = 0; still < stillMs; still += 100)
            tick(false);
        if (stillMs > 5000)
        {
            EXPECT_EQ(tick(false), 0.0);
        }
        for (int i = 0; i < 60; ++i)
            EXPECT_FALSE(std::isnan(tick(true))) << i;
        EXPECT_NEAR(tick(true), 6.0, 0.5);
    }
}

// Two paddle wheels (and two cups) whose boards restart six times within a minute, their
// readings interleaved: each input writes the first five of its restarts' lines, whatever the
// other did.
TEST_F(PulseCounterSilenceTest, EachInputHasItsOwnRestartLinesAMinute)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    using Counter = PulseCounter<TestClock>;
    Counter log0(Counter::cLogInput, 0), log1(Counter::cLogInput, 1);
    Counter wind0(Counter::cWindInput, 0), wind1(Counter::cWindInput, 1);
    Counter* const inputs[] = {&log0, &log1, &wind0, &wind1};
    g_steadyNow = 1000000;
    uint32_t pulseTime = 36000000;
    auto low = [](int restart, int input) { return static_cast<uint32_t>(10 + restart + 20 * input); };
    // Each restart from below the one before: no advance from it.
    auto rise = [](int restart) { return static_cast<uint32_t>(500 - 50 * restart); };
    for (int i = 0; i < 4; ++i)
        inputs[i]->AddPulseSample(pulseTime, low(0, i), 5.0, cNoOtherSpeed);
    for (int restart = 0; restart < 6; ++restart)
    {
        // A rise the input turns in a second (with the pulses since 0 of the restart before it),
        // then a restart.
        g_steadyNow += 1000;
        pulseTime += 1000;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(inputs[i]->AddPulseSample(pulseTime, low(restart, i) + rise(restart), 5.0, cNoOtherSpeed),
                      rise(restart) + (restart > 0 ? low(restart, i) : 0));
        g_steadyNow += 100;
        pulseTime += 100;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(inputs[i]->AddPulseSample(pulseTime, low(restart + 1, i), 5.0, cNoOtherSpeed), 0);
    }
    for (int i = 0; i < 4; ++i)
        for (int restart = 0; restart < 6; ++restart)
        {
            const std::string line = std::string(i < 2 ? "Log" : "Wind") + " pulse counter went from " +
                                     std::to_string(low(restart, i) + rise(restart)) + " to " +
                                     std::to_string(low(restart + 1, i)) + " in 100 ms";
            EXPECT_EQ(log.Count(line), restart < 5 ? 1 : 0) << line;
        }
}

TEST(SpeedSourceTest, ANewInputHasItsDefaults)
{
    ConfigManagerImplementation config;
    SpeedSource source(config);
    EXPECT_EQ(source.m_pulsesPerKnot, 5.0);
    EXPECT_EQ(source.m_calibrationFactor, 1.0);
    EXPECT_EQ(source.m_damping.GetWindow(), 5000);
    ASSERT_NE(source.m_heelCorrection, nullptr);
    EXPECT_EQ(source.m_heelCorrection->CorrectBoatSpeed(5.0, Angle(10.0)), 1.0);
    EXPECT_EQ(source.m_sender, eSenderNone);
    EXPECT_EQ(source.m_instance, eInstanceAll);
    EXPECT_EQ(source.m_uniqueId, 0U);
    EXPECT_FALSE(source.m_enabled);
    EXPECT_EQ(source.AddPulseSample(1000, 123, source.m_pulsesPerKnot, cNoOtherSpeed), 1);
}
} // namespace
