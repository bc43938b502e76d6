#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "core/Angle.h"
#include "store/DataArray.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "support/BusGate.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr int64_t cNow = 1710072000000;  // 2024-03-10 12:00:00 UTC
std::atomic<int64_t> g_now{cNow};
int64_t FakeClock()
{
    return g_now.load();
}
// The steps the system clock was set by: the steady clock runs as the system clock does
// apart from them.
std::atomic<int64_t> g_clockSet{0};
int64_t FakeSteadyClock()
{
    return g_now.load() - g_clockSet.load();
}
void SetClockBy(int64_t stepMs)
{
    g_clockSet += stepMs;
    g_now += stepMs;
}
// The time the machine was suspended: the system and steady clocks run on through it, the
// coarse steady clock (the kernel's monotonic one) stands still.
std::atomic<int64_t> g_asleep{0};
int64_t FakeCoarseSteadyClock()
{
    return FakeSteadyClock() - g_asleep.load();
}
void Suspend(int64_t forMs)
{
    g_asleep += forMs;
    g_now += forMs;
}

constexpr double cMetresPerPulse = 0.51445 / 5.0;  // a paddle wheel of 5 pulses per second per knot

// The change of latitude (north) or longitude (east) of running metres from a position
// along a course, on the WGS84 ellipsoid.
double Step(double latitude, double longitude, double course, double metres, bool north)
{
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    double lat2 = 0.0, lon2 = 0.0;
    wgs84.Direct(latitude, longitude, course, metres, lat2, lon2);
    return north ? lat2 - latitude : lon2 - longitude;
}

class DataArrayTest : public ::testing::Test
{
protected:
    static constexpr double cLatitude = 50.0;
    static constexpr double cLongitude = -1.0;

    void SetUp() override
    {
        g_now = cNow;
        g_clockSet = 0;
        g_asleep = 0;
        TimeUtility::SetClockForTesting(&FakeClock);
        TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
        TimeUtility::SetCoarseSteadyClockForTesting(&FakeCoarseSteadyClock);
        TimeUtility::SetAwakeClockForTesting(&FakeCoarseSteadyClock);
        m_bus.StartThread();
        m_config.InsertValue("Last Known Position", "Latitude", "50.0");
        m_config.InsertValue("Last Known Position", "Longitude", "-1.0");
        m_store = std::make_unique<DataStoreImplementation>(m_config, &m_database, &m_bus);
    }

    void TearDown() override
    {
        m_history.reset();
        m_boatSpeed.reset();
        m_store.reset();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
        TimeUtility::SetCoarseSteadyClockForTesting(nullptr);
        TimeUtility::SetAwakeClockForTesting(nullptr);
    }

    void UsePaddleWheel()
    {
        m_config.InsertValue("SpeedSource0", "Source", "Speed Board");
        m_config.InsertValue("SpeedSource0", "Instance", "0");
        m_config.InsertValue("SpeedSource0", "PulseFreq", "5.0");
    }

    // The history with its thread stopped, so that only the test adds records.
    void Build(bool withBoatSpeed = true)
    {
        if (withBoatSpeed)
            m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, *m_store, &m_bus);
        m_history = std::make_unique<DataArray>(m_boatSpeed.get(), m_config, *m_store, &m_bus);
        m_history->StopThread();
        m_bus.WaitUntilIdle();
    }

    void Publish(DataItem&& item)
    {
        m_bus.PublishData(std::move(item));
        m_bus.WaitUntilIdle();
    }

    // The processor's course (or its heading) as the calculations publish it.
    void SetCourse(double degrees, eFieldId field = eFieldCourseDegT)
    {
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        item.AddAngleDataElement(field, Angle(degrees), true);
        Publish(std::move(item));
    }

    // A reading of the board's counter; its newest pulse at pulseTime on the board's clock
    // (milliseconds since midnight).
    void PublishPulses(long count, eSenderId sender = eSenderSpeedBoard, bool withTime = true, long pulseTime = 1000L)
    {
        DataItem item(sender, eInstanceInternal, nullptr, 'A');
        if (withTime)
            item.AddIntegerDataElement(eFieldLogPulseTimeMs, pulseTime, true);
        item.AddIntegerDataElement(eFieldLogPulseCount, count, true);
        Publish(std::move(item));
    }

    size_t RecordCount() { return m_history->CleanRecordData(0); }

    // The history built, the boat at rest on 000 (a boat speed of 0: a paddle wheel's first
    // reading adds no distance) and its steps reaching 5 s back before now, which it returns.
    long StartAtRest()
    {
        Build();
        PublishBoatSpeed(true, 0.0);
        SetCourse(0.0);
        const auto since = static_cast<long>(g_now.load());
        for (long before = 5000; before > 0; before -= 1000)
            m_history->AddPulseDataRecord(since - before, 0.0);
        return since;
    }

    // The calculated boat speed (m/s; 5 kn by default), or unknown. A paddle wheel's first
    // reading runs the time since the newest step at it.
    void PublishBoatSpeed(bool known, double metresPerSecond = 5.0 * 0.51445)
    {
        DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        if (known)
            speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, metresPerSecond, true);
        else
            speed.AddUnknownDataElement(eFieldBoatSpeedMS_1201);
        Publish(std::move(speed));
    }

    // The processor's fix, as the calculations publish it: stamped when it reaches the bus.
    void PublishFix(double latitude, double longitude)
    {
        DataItem fix(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        fix.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
        fix.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
        fix.AddIntegerDataElement(eFieldGNSSFixTime, static_cast<unsigned char>(0), false, 43200, true);
        Publish(std::move(fix));
    }

    // The processor's GNSS speed over ground (knots), as the GNSS source publishes it.
    void PublishGroundSpeed(double knots)
    {
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        item.AddFloatDataElement(eFieldGNSSSOGKts, knots, true);
        Publish(std::move(item));
    }

    // The summed north steps of the records newer than sinceTime, given that the record
    // just before them is a step of distance 0.
    double NorthSince(long sinceTime)
    {
        DataArrayResult result;
        EXPECT_EQ(m_history->GetDRPositionDeltasOverTime(sinceTime, result), DataArray::cResultOk);
        return result.northSum;
    }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::unique_ptr<DataStoreImplementation> m_store;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<DataArray> m_history;
};

TEST_F(DataArrayTest, CountsLogPulsesOfTheCurrentPaddleWheel)
{
    UsePaddleWheel();
    Build();
    SetCourse(0.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 10000), 0.0);

    PublishBoatSpeed(true, 0.0);
    PublishPulses(65530);  // the first count: no distance at a boat speed of 0
    PublishPulses(4);      // the 16-bit counter wrapped: 65531..65535, 0..4: 10 pulses
    PublishPulses(14);
    PublishPulses(20, eSenderSpeedBoard, false);  // a count without a pulse time: not counted
    PublishPulses(99, eSenderSpeedDepthBoard);     // not the current input
    PublishPulses(20);
    PublishPulses(20);
    EXPECT_EQ(RecordCount(), 6u);

    const double expected = Step(cLatitude, cLongitude, 0.0, 10 * cMetresPerPulse, true) +
                            Step(cLatitude, cLongitude, 0.0, 10 * cMetresPerPulse, true) +
                            Step(cLatitude, cLongitude, 0.0, 6 * cMetresPerPulse, true);
    EXPECT_NEAR(NorthSince(static_cast<long>(cNow - 5000)), expected, 1e-12);
}

// A board that restarts (its counter back to 0) adds the pulses since 0, never the rest of the
// counter's range as though it had wrapped; a genuine wrap and the advance of a board silent
// while its wheel turned on count whole. Each reading the given time after the one before, at
// 5 pulses per knot, the wheel judged as the boat speed judges it: at its plausible speed (no
// estimate of its own yet: 3 knots; with the GNSS speed over ground given with each reading,
// that half as much again and 3 knots more) over the time, and 100 pulses more. So a restart
// after a long silence adds no run the boat did not make.
TEST_F(DataArrayTest, ARestartOfTheBoardAddsThePulsesSinceNought)
{
    struct Reading
    {
        int64_t afterMs;
        long counter;
        int pulses;
    };
    struct Case
    {
        const char* what;
        long first;
        std::vector<Reading> readings;
        double ground = NAN;  // knots
    };
    const Case cases[] = {
        {"a wrap", 65530, {{100, 4, 10}, {100, 14, 10}}},
        {"a restart from the middle of the range", 40800, {{100, 40830, 30}, {1500, 66, 66}, {100, 96, 30}}},
        {"a restart from a high count", 60000, {{2000, 30, 30}, {100, 60, 30}}},
        {"a restart from a low count", 3000, {{100, 20, 20}, {100, 50, 30}}},
        {"a minute silent, the wheel turning on", 64000, {{60000, 1264, 2800}, {100, 1294, 30}}, 9.5},
        {"a counter no wheel falls to", 30000, {{100, 1000, 0}, {100, 1010, 10}}},
        {"a rise the wheel turns at 100 knots is its run", 1000, {{200, 1200, 200}, {100, 1210, 10}}},
        {"a rise beyond 100 knots is no run", 1000, {{100, 30000, 0}, {100, 30010, 10}}},
        {"a restart from 40,000 after a minute", 40000, {{61000, 30, 30}, {100, 60, 30}}, 6.0},
        {"a restart from 60,000 after 10 s", 60000, {{11000, 30, 30}, {100, 60, 30}}, 6.0},
        {"a restart from 10,000 after ten minutes", 10000, {{601000, 30, 30}, {100, 60, 30}}, 6.0},
        {"a restart from 65,000, 1.2 s dark", 65000, {{1200, 0, 0}, {100, 30, 30}}, 6.0},
    };
    UsePaddleWheel();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const long since = StartAtRest();
        PublishPulses(c.first);  // the first count: no distance at a boat speed of 0
        double expected = 0.0;
        for (const Reading& r : c.readings)
        {
            g_now += r.afterMs;
            SetCourse(0.0);
            if (std::isfinite(c.ground))
                PublishGroundSpeed(c.ground);
            PublishPulses(r.counter);
            expected += Step(cLatitude, cLongitude, 0.0, r.pulses * cMetresPerPulse, true);
        }
        EXPECT_NEAR(NorthSince(since), expected, 1e-10);
        m_history.reset();
        m_boatSpeed.reset();
    }
}

// The history counts each reading of the paddle wheel as the boat speed's pulse ring judged
// it: the same verdict and pulses. A wheel at 6 kn (5 pulses per knot, a reading every 100 ms,
// the boat speed asked after each) whose board goes dark and comes back, no GNSS speed: judged
// at the wheel's own speed (12 kn plausible), a restart adds the pulses since 0, never the
// wrap a judgement at 100 kn (the ring's own speed forgotten once it took the reading) makes
// of it: 3,275 pulses from 62,300.
TEST_F(DataArrayTest, TheHistoryCountsAReadingAsTheBoatSpeedDoes)
{
    struct Case
    {
        const char* what;
        long before;  // the counter's last reading before the dark
        int64_t darkMs;
        long after;
        long pulses;  // what the reading after adds
    };
    const Case cases[] = {
        {"a restart from 62,300 after 10 s dark", 62300, 10000, 39, 39},
        {"a restart from 40,300 after 60 s dark", 40300, 60000, 30, 30},
        {"a wrap after 2 s of readings lost", 65500, 2000, 24, 60},
    };
    UsePaddleWheel();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const long since = StartAtRest();
        auto reading = [&](long count) {
            PublishPulses(count, eSenderSpeedBoard, true, static_cast<long>(g_now.load() % 86400000));
            double raw = 0.0, corrected = 0.0, frequency = 0.0;
            m_boatSpeed->GetBoatSpeed(raw, corrected, frequency);
        };
        long count = c.before - 90;
        reading(count);  // the first count: no distance at a boat speed of 0
        for (int i = 0; i < 30; ++i)
        {
            g_now += 100;
            reading(count += 3);
        }
        g_now += c.darkMs;
        SetCourse(0.0);
        reading(c.after);
        // A restart's pulses since 0 come with the next reading.
        g_now += 100;
        SetCourse(0.0);
        reading(c.after + 3);
        EXPECT_NEAR(NorthSince(since), Step(cLatitude, cLongitude, 0.0, static_cast<double>(90 + c.pulses + 3) * cMetresPerPulse, true),
                    1e-10);
        m_history.reset();
        m_boatSpeed.reset();
    }
}

// A reading gone wrong or overtaken on its way adds to the history what the boat speed's ring
// found in it: nothing. A wheel at 6 kn (5 pulses per knot, a reading every 100 ms, its newest
// pulse then), one reading a counter read wrong, or one that comes behind newer ones (its
// newest pulse older than theirs): the history counts the wheel's run, once (less, where a
// bit of the counter flipped and stays, the pulses of the reading it flipped in).
TEST_F(DataArrayTest, AReadingGoneWrongOrOvertakenAddsNothing)
{
    struct Reading
    {
        int64_t afterMs;
        long counter;
        int64_t olderMs = 0;  // its newest pulse this much before the time it comes
    };
    struct Case
    {
        const char* what;
        std::vector<Reading> readings;
        long pulses;  // what the readings after the first add
    };
    const Case cases[] = {
        {"a reading overtaken on its way",
         {{100, 31191}, {100, 31194}, {0, 31188, 200}, {100, 31197}, {100, 31200}},
         12},
        {"a counter read 30,000 too high once", {{100, 31191}, {100, 61194}, {100, 31197}, {100, 31200}}, 12},
        {"a counter read 0 once", {{100, 31191}, {100, 0}, {100, 31197}, {100, 31200}}, 12},
        {"a counter read 100 once, as a restart's might", {{100, 31191}, {100, 100}, {100, 31197}, {100, 31200}}, 12},
        {"a bit of the counter that flips and stays", {{100, 31191}, {100, 32218}, {100, 32221}}, 6},
    };
    UsePaddleWheel();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const long since = StartAtRest();
        auto reading = [&](long count, int64_t olderMs) {
            PublishPulses(count, eSenderSpeedBoard, true, static_cast<long>((g_now.load() - olderMs) % 86400000));
        };
        reading(31188, 0);  // the first count: no distance at a boat speed of 0
        for (const Reading& r : c.readings)
        {
            g_now += r.afterMs;
            SetCourse(0.0);
            reading(r.counter, r.olderMs);
        }
        EXPECT_NEAR(NorthSince(since), Step(cLatitude, cLongitude, 0.0, static_cast<double>(c.pulses) * cMetresPerPulse, true),
                    1e-10);
        m_history.reset();
        m_boatSpeed.reset();
    }
}

TEST_F(DataArrayTest, CountingStartsAfreshAfterAReloadOrASourceChange)
{
    UsePaddleWheel();
    Build();
    SetCourse(0.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 10000), 0.0);
    PublishPulses(100);  // no boat speed worked out yet: no step
    PublishBoatSpeed(true, 0.0);
    PublishPulses(100);  // the first count: no distance at a boat speed of 0
    Publish(DataItem(0x9700, eConfigSpeedLog, nullptr));
    PublishPulses(200);  // first count after the reload
    m_history->SpeedSourceChanged();
    PublishPulses(300);  // first count after the change
    PublishPulses(305);
    PublishPulses(305);  // no pulses: a step of 0
    ASSERT_EQ(RecordCount(), 6u);
    EXPECT_NEAR(NorthSince(static_cast<long>(cNow - 5000)),
                Step(cLatitude, cLongitude, 0.0, 5 * cMetresPerPulse, true), 1e-12);
}

// The history and the boat-speed component both take the reload notice; whichever the
// bus calls first, the pulses of the input that is current afterwards are counted.
TEST_F(DataArrayTest, PulsesCountWhenTheBoatSpeedReloadsAfterTheHistory)
{
    Build();  // no speed input configured yet
    SetCourse(0.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 10000), 0.0);
    // The history has reloaded; only now does the boat-speed component learn its paddle wheel.
    UsePaddleWheel();
    m_boatSpeed->LoadConfig();
    PublishBoatSpeed(true, 0.0);
    PublishPulses(10);
    PublishPulses(20);
    EXPECT_EQ(RecordCount(), 3u) << "the pulses of the new input were not heard";
}

// A fix is the processor's position with its fix time, as the default GNSS source's fixes
// are published; a source's own position is not, nor is the position stored at the last
// stop, which the calculations publish (with the variation there, or without one) at the
// start and at a "GPS" reload: it is no fix of now.
TEST_F(DataArrayTest, OnlyCalculatedFixesWithTheirFixTimeAreRecorded)
{
    const struct
    {
        const char* what;
        eSenderId sender;
        bool fixTime;
        bool variation;
        size_t records;
    } cases[] = {
        {"a source's own position", eSenderMainInterfaceBoard, true, false, 0},
        {"the stored position with its variation", eSenderOZProcessor, false, true, 0},
        {"the stored position without a variation", eSenderOZProcessor, false, false, 0},
        {"the processor's fix", eSenderOZProcessor, true, false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Build(false);
        DataItem fix(c.sender, eInstanceInternal, nullptr, 'A');
        fix.AddFloatDataElement(eFieldGNSSLatitude, 50.1, true);
        fix.AddFloatDataElement(eFieldGNSSLongitude, -1.1, true);
        if (c.fixTime)
            fix.AddIntegerDataElement(eFieldGNSSFixTime, static_cast<unsigned char>(0), false, 43200, true);
        if (c.variation)
            fix.AddAngleDataElement(eFieldMagneticVariationDeg, Angle(-1.5), false);
        Publish(std::move(fix));
        EXPECT_EQ(RecordCount(), c.records);
    }
}

// Course north, a paddle wheel (no step-gap rule), and a recorded day built by the test.
class PositionDeltas : public DataArrayTest
{
protected:
    void SetUp() override
    {
        DataArrayTest::SetUp();
        UsePaddleWheel();
        Build();
        SetCourse(0.0);
    }

    void Fix(int64_t secondsAgo, double latitude, double longitude)
    {
        m_history->AddPositionDataRecord(static_cast<long>(cNow - secondsAgo * 1000), latitude, longitude);
    }

    void Pulse(int64_t secondsAgo, double metres)
    {
        m_history->AddPulseDataRecord(static_cast<long>(cNow - secondsAgo * 1000), metres);
    }

    // A voyage heading north at 5 knots through the water in a current of 1 knot setting
    // east, from 50N 1W, on its way from the steady clock's time now.
    static constexpr double cMetresPerSecondPerKnot = 0.51445;
    // Its log steps from the paddle wheel, or integrated from the calculated boat speed.
    void CastOff(bool paddleWheel = true)
    {
        if (!paddleWheel)
        {
            m_history.reset();
            m_boatSpeed.reset();
            Build(false);
            PublishBoatSpeed(true);
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
        }
        else if (!m_boatSpeed)
        {
            m_history.reset();
            Build();
        }
        m_paddleWheel = paddleWheel;
        m_history->EmptyRecordData();
        m_latitude = cLatitude;
        m_longitude = cLongitude;
        m_run = 0.0;
        m_sailedTo = TimeUtility::SteadyMilliseconds();
    }

    // Sails on to the steady clock's time now: a log step of the run through the water since
    // the last one (the paddle wheel's board counts on through a suspend), then a fix where
    // the boat is, both stamped with the system clock's time.
    void SailOn()
    {
        const int64_t steadyNow = TimeUtility::SteadyMilliseconds();
        const double seconds = static_cast<double>(steadyNow - m_sailedTo) / 1000.0;
        m_sailedTo = steadyNow;
        const double water = 5.0 * cMetresPerSecondPerKnot * seconds;
        const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
        wgs84.Direct(m_latitude, m_longitude, 0.0, water, m_latitude, m_longitude);
        wgs84.Direct(m_latitude, m_longitude, 90.0, 1.0 * cMetresPerSecondPerKnot * seconds, m_latitude, m_longitude);
        m_run += water;
        if (m_paddleWheel)
            m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), water);
        else
            m_history->IntegrateBoatSpeed(g_now.load(), steadyNow);
        m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
    }

    // The current's rate in knots over the window, worked out as the current calculation
    // does; NaN when the history gives none.
    double CurrentKnots(long windowMs)
    {
        DataArrayResult result;
        if (m_history->GetPositionDeltasOverTime(windowMs, result) != DataArray::cResultOk)
            return NAN;
        double distance = 0.0;
        GeographicLib::Geodesic::WGS84().Inverse(result.startLatitude + result.northSum,
                                                 result.startLongitude + result.eastSum, result.endLatitude,
                                                 result.endLongitude, distance);
        return distance / (static_cast<double>(result.endTime - result.startTime) / 1000.0) / cMetresPerSecondPerKnot;
    }

    // The current's rate (knots) and set (degrees true) over the window, worked out as the
    // current calculation does, and the history's result code.
    int Current(long windowMs, double& knots, double& set)
    {
        DataArrayResult result;
        const int code = m_history->GetPositionDeltasOverTime(windowMs, result);
        if (code != DataArray::cResultOk)
            return code;
        double distance = 0.0, azimuth = 0.0, unused = 0.0;
        GeographicLib::Geodesic::WGS84().Inverse(result.startLatitude + result.northSum,
                                                 result.startLongitude + result.eastSum, result.endLatitude,
                                                 result.endLongitude, distance, azimuth, unused);
        knots = distance / (static_cast<double>(result.endTime - result.startTime) / 1000.0) / cMetresPerSecondPerKnot;
        set = azimuth < 0.0 ? azimuth + 360.0 : azimuth;
        return code;
    }

    // At each whole second of elapsed, a fix where the boat is and, from two seconds after the
    // window is covered, the current over the window asked for: when given, the true one of
    // 1 kn setting m_set within the tolerances (knots, degrees). The history's code, or
    // cNotAsked.
    static constexpr int cNotAsked = -1;
    int FixAndTrueCurrent(int64_t elapsed, long windowMs, double knotsWithin, double degreesWithin)
    {
        if (elapsed % 1000 != 0)
            return cNotAsked;
        m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
        if (elapsed < windowMs + 2000)
            return cNotAsked;
        double rate = NAN, set = NAN;
        const int code = Current(windowMs, rate, set);
        if (code == DataArray::cResultOk)
        {
            EXPECT_NEAR(rate, 1.0, knotsWithin) << elapsed << " ms";
            EXPECT_LT(std::fabs(std::remainder(set - m_set, 360.0)), degreesWithin)
                << set << " at " << elapsed << " ms";
        }
        return code;
    }

    // The end of a tick of a voyage through a hold: the time kept at keepAt for the dead
    // reckoning, which is checked along the track after it when asked, then FixAndTrueCurrent;
    // passes counts the currents asked for.
    int EndTick(int64_t elapsed, int64_t keepAt, bool checkDeadReckoning, long windowMs, double knotsWithin,
                double degreesWithin, int& passes)
    {
        if (elapsed == keepAt)
            KeepTime();
        if (checkDeadReckoning && elapsed > keepAt)
            ExpectDeadReckoningAlongTheTrack(elapsed);
        const int code = FixAndTrueCurrent(elapsed, windowMs, knotsWithin, degreesWithin);
        passes += code == cNotAsked ? 0 : 1;
        return code;
    }

    // The boat's run of a tick: 5 kn through the water on 000 unless told otherwise, in the
    // current of 1 kn setting m_set (090 unless a test changes it).
    void SailTick(int64_t tickMs, double knots = 5.0, double course = 0.0)
    {
        const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
        const double water = knots * cMetresPerSecondPerKnot * static_cast<double>(tickMs) / 1000.0;
        wgs84.Direct(m_latitude, m_longitude, course, water, m_latitude, m_longitude);
        wgs84.Direct(m_latitude, m_longitude, m_set, 1.0 * cMetresPerSecondPerKnot * static_cast<double>(tickMs) / 1000.0,
                     m_latitude, m_longitude);
        m_run += water;
        m_waterNorth += water * std::cos(course * M_PI / 180.0);
        m_waterEast += water * std::sin(course * M_PI / 180.0);
    }

    // The boat's run of a tick (SailTick) and its log step: the paddle wheel's counter runs on
    // (5 pulses a second per knot, whole knots) and its board sends it when it speaks, and the
    // history's thread ticks.
    void LogTick(int64_t tickMs, double knots, double course, long& count, bool boardSpeaks)
    {
        SailTick(tickMs, knots, course);
        count = (count + std::lround(knots * static_cast<double>(tickMs) / 200.0)) % 65536;
        if (boardSpeaks)
            PublishPulses(count);
        m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
    }

    // The dead-reckoned run (metres) from a steady-clock time kept before, as man overboard
    // asks for it; NaN with the history's code when it gives none.
    double DeadReckonedRun(int64_t keptSteady, int& code)
    {
        DataArrayResult deltas;
        code = m_history->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(keptSteady)),
                                                      deltas);
        double run = NAN;
        if (code == DataArray::cResultOk)
            GeographicLib::Geodesic::WGS84().Inverse(cLatitude, cLongitude, cLatitude + deltas.northSum,
                                                     cLongitude + deltas.eastSum, run);
        return run;
    }

    // Keeps the steady clock's time now, as man overboard keeps its trigger's.
    void KeepTime()
    {
        m_keptSteady = TimeUtility::SteadyMilliseconds();
        m_runAtKept = m_run;
        m_waterNorthAtKept = m_waterNorth;
        m_waterEastAtKept = m_waterEast;
    }

    // Expects the dead reckoning from the kept time to put the boat where its water track
    // (its ticks' runs, each along its course) took it since.
    void ExpectDeadReckoningAlongTheTrack(int64_t elapsed)
    {
        DataArrayResult deltas;
        const int drCode = m_history->GetDRPositionDeltasOverTime(
            static_cast<long>(TimeUtility::PlaceOnClockNow(m_keptSteady)), deltas);
        double distance = NAN, azimuth = NAN, unused = NAN;
        GeographicLib::Geodesic::WGS84().Inverse(cLatitude, cLongitude, cLatitude + deltas.northSum,
                                                 cLongitude + deltas.eastSum, distance, azimuth, unused);
        const double radians = azimuth * M_PI / 180.0;
        EXPECT_EQ(drCode, DataArray::cResultOk) << elapsed << " ms";
        EXPECT_NEAR(distance * std::cos(radians), m_waterNorth - m_waterNorthAtKept, 0.5)
            << "north at " << elapsed << " ms";
        EXPECT_NEAR(distance * std::sin(radians), m_waterEast - m_waterEastAtKept, 0.5)
            << "east at " << elapsed << " ms";
    }

    // Whether a current worked out is the true one and, when asked, the dead reckoning from
    // the kept time (as man overboard asks for it) the run through the water since; a
    // failure when not.
    bool TrueAt(int tick, double knots, bool deadReckoning)
    {
        if (!(std::fabs(knots - 1.0) <= 0.005))
        {
            ADD_FAILURE() << knots << " kn at tick " << tick;
            return false;
        }
        if (!deadReckoning)
            return true;
        DataArrayResult deltas;
        double run = NAN;
        if (m_history->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(m_keptSteady)),
                                                   deltas) == DataArray::cResultOk)
            GeographicLib::Geodesic::WGS84().Inverse(cLatitude, cLongitude, cLatitude + deltas.northSum,
                                                     cLongitude + deltas.eastSum, run);
        if (!(std::fabs(run - (m_run - m_runAtKept)) <= 0.5))
        {
            ADD_FAILURE() << "dead reckoning " << run << " m, not " << m_run - m_runAtKept << " m, at tick " << tick;
            return false;
        }
        return true;
    }

    bool m_paddleWheel = true;
    double m_set = 90.0;
    double m_latitude = cLatitude, m_longitude = cLongitude;
    double m_run = 0.0;  // metres through the water since casting off
    double m_waterNorth = 0.0, m_waterEast = 0.0;  // its north and east parts
    double m_waterNorthAtKept = 0.0, m_waterEastAtKept = 0.0;
    int64_t m_sailedTo = 0;
    int64_t m_keptSteady = 0;
    double m_runAtKept = 0.0;
};

TEST_F(PositionDeltas, SumsTheStepsBetweenTheOldestAndNewestFixOfTheWindow)
{
    Pulse(120, 5.0);
    Pulse(95, 7.0);  // older than the oldest fix in the window
    Fix(70, 50.01, -1.01);
    for (int64_t ago : {60, 40, 20, 5})
        Pulse(ago, 10.0);
    Fix(2, 50.02, -1.02);
    Pulse(1, 3.0);  // newer than the newest fix

    // Steps this far apart are the catch-up steps of outages: no current over them, the sums
    // as the walk makes them.
    DataArrayResult result;
    ASSERT_EQ(m_history->GetPositionDeltasOverTime(100000, result), DataArray::cResultStepGap);
    EXPECT_EQ(result.startLatitude, 50.01);
    EXPECT_EQ(result.startLongitude, -1.01);
    EXPECT_EQ(result.startTime, cNow - 70000);
    EXPECT_EQ(result.endLatitude, 50.02);
    EXPECT_EQ(result.endLongitude, -1.02);
    EXPECT_EQ(result.endTime, cNow - 2000);
    // Each step runs the time since the one before, evenly: of the step at -60 s (run from
    // -95 s) its 10 s after the oldest fix count, of the step at -1 s (run from -5 s) its 3 s
    // before the newest.
    EXPECT_NEAR(result.northSum,
                (3.0 + 10.0 / 35.0) * Step(50.01, -1.01, 0.0, 10.0, true) + 0.75 * Step(50.02, -1.02, 0.0, 3.0, true),
                1e-12);
    EXPECT_NEAR(result.eastSum, 0.0, 1e-12);
}

TEST_F(PositionDeltas, NeedsAFreshFixAndACoveredWindow)
{
    DataArrayResult result;
    EXPECT_EQ(m_history->GetPositionDeltasOverTime(100000, result), DataArray::cResultNotCovered);

    for (int64_t ago = 300; ago >= 10; ago -= 10)
        Fix(ago, 50.0, -1.0);
    EXPECT_EQ(m_history->GetPositionDeltasOverTime(600000, result), DataArray::cResultNotCovered);
    EXPECT_TRUE(std::isnan(result.endLatitude));

    Pulse(0, 1.0);
    EXPECT_EQ(m_history->GetPositionDeltasOverTime(100000, result), DataArray::cResultNoRecentFix);

    // A fix stamped later than the clock was made before the clock was set back and came
    // after it: it is placed as of when it came, the newest record.
    Fix(-3600, 50.0, -1.0);
    result = DataArrayResult();
    EXPECT_EQ(m_history->GetPositionDeltasOverTime(100000, result), DataArray::cResultOk);
    EXPECT_EQ(result.endTime, cNow);
}

TEST_F(PositionDeltas, ARecordWithoutCourseEndsTheWalk)
{
    Pulse(120, 1.0);
    Fix(60, 50.0, -1.0);
    g_now += 6000;  // the course is now too old
    Fix(20 + 6, 50.0, -1.0);
    g_now -= 6000;
    Fix(1, 50.0, -1.0);
    DataArrayResult result;
    EXPECT_EQ(m_history->GetPositionDeltasOverTime(100000, result), DataArray::cResultNoHeading);
}

TEST_F(DataArrayTest, IntegratedStepsMustNotLeaveGaps)
{
    Build(false);  // no paddle wheel: the steps come from integrated boat speed
    SetCourse(0.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 120000), 1.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 10000), 1.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 2000), 1.0);
    m_history->AddPositionDataRecord(static_cast<long>(cNow - 1000), 50.0, -1.0);
    DataArrayResult result;
    EXPECT_EQ(m_history->GetPositionDeltasOverTime(100000, result), DataArray::cResultStepGap);
}

TEST_F(DataArrayTest, DeadReckoningSinceAGivenTime)
{
    Build(false);
    SetCourse(90.0);
    DataArrayResult result;
    result.northSum = 0.5;
    for (int i = 0; i < 5; ++i)
        m_history->AddPulseDataRecord(static_cast<long>(cNow - 1000 * (5 - i)), 10.0);
    EXPECT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(cNow - 60000), result),
              DataArray::cResultNotCovered);
    EXPECT_EQ(result.northSum, 0.5);  // fewer than six records: untouched

    m_history->AddPositionDataRecord(static_cast<long>(cNow), 50.0, -1.0);
    result = DataArrayResult();
    // Each step runs the second before it: the step at -1 s counts whole, the one at -2 s by
    // its half after the time, the one at -3 s not at all; the second since the newest step
    // runs at the speed of the newest steps.
    EXPECT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(cNow - 2500), result), DataArray::cResultOk);
    EXPECT_NEAR(result.eastSum, 2.5 * Step(cLatitude, cLongitude, 90.0, 10.0, false), 1e-12);

    // A run without a course is held, no step made: the dead reckoning is unknown until the
    // course is back.
    g_now += 10000;
    m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 10.0);
    EventLogWatch log;
    result = DataArrayResult();
    EXPECT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(cNow - 4500), result),
              DataArray::cResultNoHeading);
    EXPECT_EQ(RecordCount(), 6u);
    EXPECT_FALSE(log.Contains("Detected null heading"));
}

// A boat sails east at 6 kn with no fix yet in this run (GNSS not up after a start), from a
// home that stored no position, one stored 10 degrees of latitude off, or one where the boat
// is. Once the first fix comes (at 50.5 N), the run before it counts at the boat's latitude:
// the dead reckoning from a time kept before the fix (a man overboard raised then), turned
// back into metres at the fix as man overboard does, is the run through the water since.
TEST_F(DataArrayTest, TheRunBeforeTheFirstFixCountsAtTheBoatsLatitude)
{
    struct Case
    {
        const char* what;
        const char* latitude;  // the stored position; null for none
        const char* longitude;
    };
    const Case cases[] = {{"no stored position", nullptr, nullptr},
                          {"a stored position 10 degrees south", "40.5", "-1.0"},
                          {"the stored position where the boat is", "50.5", "-1.0"}};
    constexpr double cKnots = 6.0;
    constexpr int64_t cTickMs = 200;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_history.reset();
        m_config.DeleteSection("Last Known Position");
        if (c.latitude != nullptr)
        {
            m_config.InsertValue("Last Known Position", "Latitude", c.latitude);
            m_config.InsertValue("Last Known Position", "Longitude", c.longitude);
        }
        Build(false);
        PublishBoatSpeed(true, cKnots * 0.51445);
        m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
        int64_t kept = 0;
        double run = 0.0;  // metres east through the water since the kept time
        for (int64_t elapsed = cTickMs; elapsed <= 60000; elapsed += cTickMs)
        {
            g_now += cTickMs;
            SetCourse(90.0);
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (kept != 0)
                run += cKnots * 0.51445 * static_cast<double>(cTickMs) / 1000.0;
            if (elapsed == 15000)
                kept = TimeUtility::SteadyMilliseconds();
        }
        m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), 50.5, -1.0);
        DataArrayResult deltas;
        ASSERT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(kept)),
                                                         deltas),
                  DataArray::cResultOk);
        EXPECT_EQ(deltas.referenceLatitude, 50.5);
        double metres = NAN;
        GeographicLib::Geodesic::WGS84().Inverse(50.5, -1.0, 50.5 + deltas.northSum, -1.0 + deltas.eastSum, metres);
        EXPECT_NEAR(metres, run, 0.5);
    }
}

// Before the run's first fix the dead reckoning is exact at the position it gives with its
// sums, whatever that is: the range and bearing of a run need no fix.
TEST_F(DataArrayTest, TheRunBeforeAnyFixIsExactAtTheReferenceItGives)
{
    m_history.reset();
    m_config.DeleteSection("Last Known Position");
    Build(false);
    PublishBoatSpeed(true, 5.0 * 0.51445);
    m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
    int64_t kept = 0;
    for (int tick = 1; tick <= 110; ++tick)
    {
        g_now += 200;
        SetCourse(45.0);
        m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
        if (tick == 10)
            kept = TimeUtility::SteadyMilliseconds();
    }
    DataArrayResult deltas;
    ASSERT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(TimeUtility::PlaceOnClockNow(kept)), deltas),
              DataArray::cResultOk);
    double metres = NAN, azimuth = NAN, unused = NAN;
    GeographicLib::Geodesic::WGS84().Inverse(deltas.referenceLatitude, deltas.referenceLongitude,
                                             deltas.referenceLatitude + deltas.northSum,
                                             deltas.referenceLongitude + deltas.eastSum, metres, azimuth, unused);
    EXPECT_NEAR(metres, 20.0 * 5.0 * 0.51445, 0.01);
    EXPECT_NEAR(azimuth, 45.0, 0.01);
}

TEST_F(DataArrayTest, StepsAcrossTheDateLineAreSmall)
{
    m_config.InsertValue("Last Known Position", "Latitude", "0.0");
    m_config.InsertValue("Last Known Position", "Longitude", "179.9999");
    Build(false);
    SetCourse(90.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 10000), 0.0);
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 6000), 0.0);
    for (int i = 5; i >= 0; --i)
        m_history->AddPulseDataRecord(static_cast<long>(cNow - 1000 * i), 100.0);
    DataArrayResult result;
    ASSERT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(cNow - 8000), result), DataArray::cResultOk);
    const double oneStep = 100.0 / (6378137.0 * M_PI / 180.0);
    EXPECT_NEAR(result.eastSum, 6 * oneStep, 1e-6);
}

TEST_F(DataArrayTest, HistoryStaysBoundedWhenNobodyAsks)
{
    Build(false);
    DataItem course(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    course.AddAngleDataElement(eFieldCourseDegT, Angle(0.0), false);  // known for good
    Publish(std::move(course));
    for (int i = 0; i < 100; ++i)
        m_history->AddPulseDataRecord(static_cast<long>(cNow - (99 - i) * 1000), 1.0);
    EXPECT_EQ(RecordCount(), 100u);

    g_now = cNow + DataArray::cHistoryLengthMs;  // the newest record is exactly the history's length old
    m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 1.0);
    EXPECT_EQ(RecordCount(), 2u);
    g_now += 1;
    m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), 50.0, -1.0);
    EXPECT_EQ(RecordCount(), 2u);

    EXPECT_EQ(m_history->CleanRecordData(static_cast<long>(g_now.load())), 1u);
    m_history->EmptyRecordData();
    EXPECT_EQ(RecordCount(), 0u);
}

// The clock set back: the records made before the step are placed on the clock as set now
// and keep their ages, and the history still holds only what its length covers (a year
// back would otherwise keep every record for a year).
TEST_F(DataArrayTest, HistoryStaysBoundedAfterTheClockIsSetBack)
{
    Build(false);
    DataItem course(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    course.AddAngleDataElement(eFieldCourseDegT, Angle(0.0), false);  // known for good
    Publish(std::move(course));
    struct Case
    {
        const char* what;
        int64_t backMs;
    };
    const Case cases[] = {{"a year", 365LL * 24 * 3600000}, {"the history's length", DataArray::cHistoryLengthMs}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_history->EmptyRecordData();
        SetClockBy(cNow - g_now.load());
        for (int i = 0; i < 100; ++i)
            m_history->AddPulseDataRecord(static_cast<long>(cNow - (99 - i) * 1000), 1.0);
        SetClockBy(-c.backMs);
        m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 1.0);
        EXPECT_EQ(RecordCount(), 101u);
        EXPECT_EQ(m_history->CleanRecordData(static_cast<long>(g_now.load() - 99000)), 101u);
        EXPECT_EQ(m_history->CleanRecordData(static_cast<long>(g_now.load() - 98000)), 100u) << "the oldest, 99 s old";
        // A record a minute for the history's length and more: the oldest go as they age.
        const int64_t minutes = DataArray::cHistoryLengthMs / 60000 + 10;
        for (int64_t i = 0; i < minutes; ++i)
        {
            g_now += 60000;
            m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 1.0);
        }
        EXPECT_EQ(RecordCount(), static_cast<size_t>(DataArray::cHistoryLengthMs / 60000 + 1));
    }
}

// Half an hour of the voyage, a fix and a log step every 2 s, the course calculated before
// each; then the clock is set between a calculation of the course and the next log step,
// and the boat goes on for ten minutes more. Every current worked out from the 5-minute
// window (as the current calculation does) is the true one, never inflated or shrunk by the
// step, and it stays known across the step; so is the dead reckoning from a time kept on
// the steady clock before the step.
TEST_F(PositionDeltas, AStepOfTheClockLeavesTheCurrentTrue)
{
    constexpr int64_t cTickMs = 2000;
    constexpr long cWindowMs = 300000;
    struct Case
    {
        const char* what;
        int64_t stepMs;
    };
    const Case cases[] = {{"none", 0},
                          {"60 s back", -60000},
                          {"10 min back", -600000},
                          {"longer than the history back", -4 * 3600000LL},
                          {"10 min forward", 600000},
                          {"longer than the history forward", 4 * 3600000LL}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff();
        int firstKnown = 0;
        for (int tick = 1; tick <= 1200; ++tick)
        {
            SetCourse(0.0);
            if (tick == 885)
                KeepTime();
            if (tick == 900)
                SetClockBy(c.stepMs);
            g_now += cTickMs;
            SailOn();

            const double knots = CurrentKnots(cWindowMs);
            if (std::isnan(knots) && firstKnown == 0)
                continue;
            firstKnown = firstKnown == 0 ? tick : firstKnown;
            if (!TrueAt(tick, knots, tick > 900))
                break;
        }
        // Known from the first window the history covers.
        EXPECT_EQ(firstKnown, cWindowMs / cTickMs + 2);
    }
}

// The voyage with a fix and a log step every second and the course calculated before each,
// the machine suspended for a time in between: the steady clock runs on through it, and
// the coarse one stands still. A suspend is no step of the clock: the records stay where they
// are, and every current worked out after it is the true one; only a window whose fixes
// span less than half of it (a sleep longer than the window leaves only the fixes since
// waking in it) has none, and one over the gap the integrated steps leave. The dead
// reckoning from a time kept before the suspend holds the run made while asleep.
TEST_F(PositionDeltas, ASuspendIsNoStepOfTheClock)
{
    constexpr int64_t cTickMs = 1000;
    struct Case
    {
        const char* what;
        bool paddleWheel;
        long windowMs;
        int64_t asleepMs;
        int unknownAfterWaking;  // ticks
    };
    const Case cases[] = {{"20 s asleep, a 20 s window", true, 20000, 20000, 10},
                          {"10 min asleep, a 5 min window", true, 300000, 600000, 150},
                          {"5 s asleep, a 20 s window", true, 20000, 5000, 0},
                          {"integrated, 10 min asleep, a 5 min window", false, 300000, 600000, 150},
                          {"integrated, 5 s asleep, a 20 s window", false, 20000, 5000, 15}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(c.paddleWheel);
        const int ticks = static_cast<int>(c.windowMs / cTickMs) + 30;
        int unknownAfterWaking = 0;
        for (int tick = 1; tick <= 2 * ticks; ++tick)
        {
            if (tick == ticks)
                Suspend(c.asleepMs);
            SetCourse(0.0);
            if (tick == ticks - 10)
                KeepTime();
            g_now += cTickMs;
            SailOn();

            const double knots = CurrentKnots(c.windowMs);
            if (std::isnan(knots))
                unknownAfterWaking += tick >= ticks ? 1 : 0;
            else if (!TrueAt(tick, knots, tick >= ticks))
                break;
        }
        EXPECT_EQ(unknownAfterWaking, c.unknownAfterWaking);
    }
}

// The course is calculated; then time passes, awake or asleep, and the clock is set before
// the next log step. A course still being calculated stays current across a step of the
// clock, back or forward; time that passed ages it, whether the machine was asleep or not.
// A log step without a course would leave the current unknown for its window and man
// overboard's dead reckoning unknown until the man overboard ends.
TEST_F(PositionDeltas, ACourseStaysCurrentAcrossAStepOfTheClock)
{
    struct Case
    {
        const char* what;
        int64_t passedMs;
        int64_t asleepMs;
        int64_t stepMs;
        bool current;
    };
    const Case cases[] = {{"an hour forward", 0, 0, 3600000, true},
                          {"an hour back", 0, 0, -3600000, true},
                          {"a second back", 0, 0, -1000, true},
                          {"4 s old, an hour forward", 4000, 0, 3600000, true},
                          {"6 s old, an hour forward", 6000, 0, 3600000, false},
                          {"6 s old, an hour back", 6000, 0, -3600000, false},
                          {"4 s asleep", 0, 4000, 0, true},
                          {"6 s asleep", 0, 6000, 0, false},
                          {"6 s asleep, the clock set back 6 s", 0, 6000, -6000, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff();
        for (int tick = 0; tick < 6; ++tick)
        {
            SetCourse(0.0);
            g_now += 1000;
            SailOn();
        }
        SetCourse(0.0);
        g_now += c.passedMs;
        Suspend(c.asleepMs);
        SetClockBy(c.stepMs);
        m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 1.0);
        DataArrayResult result;
        EXPECT_EQ(m_history->GetDRPositionDeltasOverTime(static_cast<long>(g_now.load()), result),
                  c.current ? DataArray::cResultOk : DataArray::cResultNoHeading);
    }
}

// The calculations publish the course (or heading) known, then unknown or as a text (as for
// the pass after a step of the clock, when every value of the store reads unknown until
// its source sends again), and a log step comes later. An unknown course is no course heard:
// the last known one is laid along while it is at most 5 s old by the time since it was
// heard; one that did not age ages from the first unknown after it, and no longer stays.
// Taken as the course heard now, the unknown left the step without a course: the current
// unknown for its window and man overboard's dead reckoning ended.
TEST_F(DataArrayTest, AnUnknownCourseIsNoCourseHeard)
{
    enum Blank
    {
        eNone,
        eUnknown,
        eText
    };
    struct Case
    {
        const char* what;
        eFieldId field;
        bool ages;
        Blank blank;
        int64_t blankAfterMs;        // after the known value
        int64_t secondBlankAfterMs;  // after the first blank; 0: none
        int64_t stepAfterMs;         // after the first blank
        bool course;                 // the step is laid along the known course
    };
    const Case cases[] = {
        {"course, unknown, step 200 ms later", eFieldCourseDegT, true, eUnknown, 200, 0, 200, true},
        {"course, a text, step 200 ms later", eFieldCourseDegT, true, eText, 200, 0, 200, true},
        {"heading, unknown, step 200 ms later", eFieldHeadingDegT_1500, true, eUnknown, 200, 0, 200, true},
        {"course, unknown, step 4.9 s after the known", eFieldCourseDegT, true, eUnknown, 200, 0, 4700, true},
        {"course, unknown, step 5.2 s after the known", eFieldCourseDegT, true, eUnknown, 200, 0, 5000, false},
        {"not ageing, unknown 1 h later, step 4 s after it", eFieldCourseDegT, false, eUnknown, 3600000, 0, 4000,
         true},
        {"not ageing, unknown 1 h later, step 6 s after it", eFieldCourseDegT, false, eUnknown, 3600000, 0, 6000,
         false},
        {"not ageing, two unknowns 4 s apart, step 6 s after the first", eFieldCourseDegT, false, eUnknown, 1000,
         4000, 6000, false},
        {"not ageing, no unknown, step an hour later", eFieldCourseDegT, false, eNone, 3600000, 0, 0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_store = std::make_unique<DataStoreImplementation>(m_config, &m_database, &m_bus);
        Build(false);
        const int64_t start = g_now.load();
        m_history->AddPositionDataRecord(static_cast<long>(start - 1000), cLatitude, cLongitude);
        DataItem known(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        known.AddAngleDataElement(c.field, Angle(90.0), c.ages);
        Publish(std::move(known));
        for (int i = 0; i < 6; ++i)
            m_history->AddPulseDataRecord(static_cast<long>(start), 0.0);
        const auto blank = [&] {
            DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
            if (c.blank == eUnknown)
                item.AddUnknownDataElement(c.field);
            else
                item.AddMetaDataElement(c.field, "---", true);
            Publish(std::move(item));
        };
        g_now += c.blankAfterMs;
        const int64_t firstBlank = g_now.load();
        if (c.blank != eNone)
            blank();
        if (c.secondBlankAfterMs > 0)
        {
            g_now += c.secondBlankAfterMs;
            blank();
        }
        g_now = firstBlank + c.stepAfterMs;
        const int64_t stepTime = g_now.load();
        m_history->AddPulseDataRecord(static_cast<long>(stepTime), 10.0);
        DataArrayResult result;
        const int code = m_history->GetDRPositionDeltasOverTime(static_cast<long>(start - 1), result);
        if (c.course)
        {
            EXPECT_EQ(code, DataArray::cResultOk);
            EXPECT_NEAR(result.eastSum, Step(cLatitude, cLongitude, 90.0, 10.0, false), 1e-12);
        }
        else
        {
            EXPECT_EQ(code, DataArray::cResultNoHeading);
        }
        m_history.reset();
    }
}

// The voyage, the course calculated before each tick; at the tick the clock is set, the
// calculations publish the course unknown for that pass (every value of the store reads
// unknown until its source sends again), as the running daemon does. The course still being
// calculated stays current through that blank: every current worked out after the step is
// the true one, known at every tick, and so is the dead reckoning from a time kept before.
TEST_F(PositionDeltas, TheCourseStaysKnownThroughTheBlankPassOfAStep)
{
    constexpr int64_t cTickMs = 1000;
    struct Case
    {
        const char* what;
        long windowMs;
        int64_t stepMs;
    };
    const Case cases[] = {{"10 min back, a 60 s window", 60000, -600000},
                          {"an hour forward, a 60 s window", 60000, 3600000},
                          {"60 s back, a 20 s window", 20000, -60000},
                          {"a second back, a 20 s window", 20000, -1000},
                          {"a day forward, a 20 s window", 20000, 24 * 3600000LL}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff();
        const int ticks = static_cast<int>(c.windowMs / cTickMs) + 10;
        const int stepAt = ticks;
        for (int tick = 1; tick <= 2 * ticks; ++tick)
        {
            if (tick == stepAt - 5)
                KeepTime();
            if (tick == stepAt)
            {
                SetClockBy(c.stepMs);
                DataItem blank(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
                blank.AddUnknownDataElement(eFieldCourseDegT);
                blank.AddUnknownDataElement(eFieldHeadingDegT_1500);
                Publish(std::move(blank));
            }
            else
            {
                SetCourse(0.0);
            }
            g_now += cTickMs;
            SailOn();
            if (tick < stepAt - 5)
                continue;
            if (!TrueAt(tick, CurrentKnots(c.windowMs), tick >= stepAt))
                break;
        }
    }
}

// The voyage with the boat speed integrated every 200 ms, a fix and the course every
// second, and the current asked for at each fix; one input (the boat speed, the course or
// both) falls silent for a time and its value reads unknown from its 5-s age on, while the
// boat sails on as before. The water track stops with it: an unknown course leaves the
// fixes without one at once, and once the integration has been held for the step gap the
// current and the dead reckoning are unknown; so is the current while its window holds the
// catch-up step that runs the outage when the input is back, until the window lies after
// it. Every current given is the true one; it is back once the window lies after the
// outage, and the dead reckoning from a time kept before the outage, or inside it (a man
// overboard raised then), goes on as soon as the input is back with the run since that time,
// no more and no less.
TEST_F(PositionDeltas, NoCurrentOrDeadReckoningWithoutAWaterTrack)
{
    constexpr int64_t cTickMs = 200;
    constexpr int64_t cAgeMs = 5000;
    struct Case
    {
        const char* what;
        bool speed, course;  // silenced
        int64_t silentMs;
        long windowMs;
        int64_t keptMs;  // the time the dead reckoning runs from, after the input's last value
        int64_t fixMs = 1000;  // the fix interval
        int64_t changeOverMs = -1;  // the speed input changes over this long after its last value
    };
    const Case cases[] = {{"the boat speed silent 20 s, a 20-s window", true, false, 20000, 20000, -5000},
                          {"the boat speed silent 10 s, a 20-s window", true, false, 10000, 20000, -5000},
                          {"the course silent 20 s, a 20-s window", false, true, 20000, 20000, -5000},
                          {"both silent 20 s, a 60-s window", true, true, 20000, 60000, -5000},
                          {"the boat speed silent 20 s, kept 15 s into it", true, false, 20000, 20000, 15000},
                          {"the course silent 45 s, kept 35 s into it", false, true, 45000, 20000, 35000},
                          {"the course silent 40 s, kept 7 s into it", false, true, 40000, 20000, 7000},
                          {"both silent 20 s, kept 3 s into it", true, true, 20000, 20000, 3000},
                          // At every other pass no record of the window is older than the step
                          // gap, and the record before it is a fix.
                          {"the boat speed silent 20 s, a 6-s window, a fix every 2 s", true, false, 20000, 6000,
                           -5000, 2000},
                          // The run of the outage goes with the catch-up step after the change-over.
                          {"the boat speed silent 20 s, a change-over 18 s into it", true, false, 20000, 20000, -5000,
                           1000, 18000},
                          {"the course silent 20 s, a change-over 10 s into it", false, true, 20000, 20000, -5000, 1000,
                           10000}};
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(false);
        const int64_t start = g_now.load();
        const int64_t silent = start + c.windowMs + 10000;  // the input's last value
        const int64_t unknown = silent + cAgeMs;
        const int64_t gap = unknown + DataArray::cStepGapMs;  // the integration held for the step gap
        const int64_t back = silent + c.silentMs;
        const int64_t end = back + c.windowMs + 20000;
        int unknownCurrents = 0;
        for (int64_t t = start + cTickMs; t <= end; t += cTickMs)
        {
            g_now = t;
            const bool silenced = t > silent && t < back;
            if (c.speed && (t == unknown || t == back))
                PublishBoatSpeed(t == back);
            // The course and the current's pass every second, a fix every fixMs.
            const bool passTick = (t - start) % 1000 == 0;
            if (passTick && !(c.course && silenced))
                SetCourse(0.0);
            SailTick(cTickMs);
            if (t == silent + c.changeOverMs)
                m_history->SpeedSourceChanged();
            m_history->IntegrateBoatSpeed(t, TimeUtility::SteadyMilliseconds());
            if (t == silent + c.keptMs)
                KeepTime();
            if ((t - start) % c.fixMs == 0)
                m_history->AddPositionDataRecord(static_cast<long>(t), m_latitude, m_longitude);
            if (!passTick)
                continue;

            double knots = NAN, set = NAN;
            const int code = Current(c.windowMs, knots, set);
            const bool known = code == DataArray::cResultOk;
            // Fixes without a course at once; a held boat speed once it is held for the gap.
            if (t >= (c.course ? unknown : gap) + 1500 && t <= back + c.windowMs)
            {
                EXPECT_FALSE(known) << knots << " kn setting " << set << " at " << t - silent << " ms";
                // "Missing Water Speed Data", while no fix of the window is without a course.
                if (!c.course)
                {
                    EXPECT_EQ(code, DataArray::cResultStepGap) << t - silent << " ms";
                }
                unknownCurrents += known ? 0 : 1;
            }
            if (t >= back + c.windowMs + 2000)
            {
                EXPECT_TRUE(known) << "no current at " << t - back << " ms after the input came back";
            }
            if (known && !(std::fabs(knots - 1.0) <= 0.1 && std::fabs(set - 90.0) <= 5.0))
                ADD_FAILURE() << knots << " kn setting " << set << " at " << t - silent << " ms";

            DataArrayResult deltas;
            const int drCode = m_history->GetDRPositionDeltasOverTime(
                static_cast<long>(TimeUtility::PlaceOnClockNow(m_keptSteady)), deltas);
            if (t >= gap + 1500 && t < back)
            {
                EXPECT_NE(drCode, DataArray::cResultOk) << "dead reckoning at " << t - silent << " ms";
            }
            if (t > silent + c.keptMs && (t < unknown || t >= back + 1000))
            {
                double run = NAN;
                if (drCode == DataArray::cResultOk)
                    wgs84.Inverse(cLatitude, cLongitude, cLatitude + deltas.northSum, cLongitude + deltas.eastSum,
                                  run);
                EXPECT_NEAR(run, m_run - m_runAtKept, 1.5) << "dead reckoning at " << t - silent << " ms";
            }
        }
        EXPECT_GT(unknownCurrents, 0);
    }
}

// The voyage with the boat speed integrated every 200 ms and a fix and the course every
// second; the boat speed reads unknown for a moment now and then (a value that just aged out
// as its source sends again, or the pass after a step of the clock, when every value of the
// store reads unknown until its source sends again), and the speed input may change over.
// A hold of the integration shorter than the step gap is no outage: at every pass the current
// over a 20-s window is known and true (in a hold its window ends at the newest fix the steps
// reach), that over a 2-s window too outside the holds and true whenever it is given, and the
// dead reckoning from a time kept before a hold and from one kept inside a hold (a man
// overboard raised then) is true, the run since the newest step taken at the speed it had,
// never standing still or 0.
TEST_F(PositionDeltas, AMomentsUnknownBoatSpeedIsNoOutage)
{
    constexpr int64_t cTickMs = 200;
    constexpr long cWindowMs = 20000;
    struct Case
    {
        const char* what;
        int64_t everyMs;  // a hold begins every everyMs
        int64_t holdMs;   // 0: no hold
        int64_t clockStepMs;  // the clock set by this as each hold begins
        int64_t changeOverMs = -1;  // the speed input changes over this long after each hold begins
    };
    const Case cases[] = {{"one tick in every 5 s", 5000, 200, 0},
                          {"1 s in every 7 s", 7000, 1000, 0},
                          {"4.6 s in every 13 s", 13000, 4600, 0},
                          {"half a second at each step of the clock, an hour forward", 11000, 600, 3600000},
                          {"half a second at each step of the clock, 10 min back", 11000, 600, -600000},
                          {"half a second at each step of the clock, a second back", 11000, 600, -1000},
                          {"a change-over every 3 s, no hold", 3000, 0, 0, 1000},
                          {"3 s in every 11 s, a change-over 2 s into each", 11000, 3000, 0, 2000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(false);
        int passes = 0, currents = 0;
        int64_t keptInHold = 0;
        double runAtKeptInHold = NAN;
        for (int64_t elapsed = cTickMs; elapsed <= 120000; elapsed += cTickMs)
        {
            const int64_t phase = elapsed % c.everyMs;
            if (phase == 0 && c.holdMs > 0)
            {
                SetClockBy(c.clockStepMs);
                PublishBoatSpeed(false);
            }
            else if (phase == c.holdMs && c.holdMs > 0)
            {
                PublishBoatSpeed(true);
            }
            g_now += cTickMs;
            if (elapsed % 1000 == 0)
                SetCourse(0.0);
            SailTick(cTickMs);
            if (phase == c.changeOverMs)
                m_history->SpeedSourceChanged();
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (elapsed == cWindowMs)
                KeepTime();
            // Kept in the middle of the first hold after the window: the run from it is the
            // boat's run since, whatever the steps made so far.
            if (keptInHold == 0 && elapsed > cWindowMs && c.holdMs >= 1000 && phase == c.holdMs / 2 / cTickMs * cTickMs)
            {
                keptInHold = TimeUtility::SteadyMilliseconds();
                runAtKeptInHold = m_run;
            }
            int drCode = DataArray::cResultOk;
            if (keptInHold != 0)
            {
                EXPECT_NEAR(DeadReckonedRun(keptInHold, drCode), m_run - runAtKeptInHold, 0.5)
                    << "kept in a hold (" << drCode << "), at " << elapsed << " ms";
            }
            if (elapsed % 1000 != 0)
                continue;
            m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
            if (elapsed < cWindowMs + 2000)
                continue;
            ++passes;
            double knots = NAN, set = NAN;
            const int code = Current(cWindowMs, knots, set);
            if (code != DataArray::cResultOk)
            {
                ADD_FAILURE() << "no current (" << code << ") at " << elapsed << " ms";
                continue;
            }
            ++currents;
            EXPECT_NEAR(knots, 1.0, 0.02) << elapsed << " ms";
            EXPECT_NEAR(set, 90.0, 1.0) << elapsed << " ms";
            // A window of two fixes: every metre of the water track between them counts. In a
            // hold it ends at the newest fix the steps reach, which may leave it one fix.
            const bool inHold = c.holdMs > 0 && phase < c.holdMs;
            const int shortCode = Current(2000, knots, set);
            if (!inHold)
            {
                EXPECT_EQ(shortCode, DataArray::cResultOk) << elapsed << " ms";
            }
            if (shortCode == DataArray::cResultOk)
            {
                EXPECT_NEAR(knots, 1.0, 0.02) << "2-s window at " << elapsed << " ms";
                EXPECT_NEAR(set, 90.0, 1.0) << "2-s window at " << elapsed << " ms";
            }
            EXPECT_NEAR(DeadReckonedRun(m_keptSteady, drCode), m_run - m_runAtKept, 0.5)
                << "(" << drCode << ") at " << elapsed << " ms";
        }
        EXPECT_EQ(currents, passes);
        EXPECT_EQ(passes, 99);
        if (c.holdMs >= 1000)
        {
            EXPECT_NE(keptInHold, 0);
        }
    }
}

// A paddle wheel's board sends a reading every 200 ms (5 kn at 5 pulses per second per
// knot: 5 pulses each) and falls silent while its counter runs on (its datagrams lost), or
// the input changes over. Within the step gap of the newest reading the run goes on at the
// wheel's speed; past it the current and the dead reckoning are unknown, and the first reading
// after the silence catches the run up by the counter's advance; the current comes back once
// its window lies after that catch-up step. A change-over loses no run: the new input's
// first reading (no count before it to measure from) runs the time since the newest step at
// the calculated boat speed.
TEST_F(PositionDeltas, ASilentSpeedBoardIsAnOutage)
{
    constexpr int64_t cTickMs = 200;
    constexpr long cWindowMs = 20000;
    constexpr int cPulsesPerTick = 5;
    struct Case
    {
        const char* what;
        int64_t silentMs;  // the board sends nothing from 40 s on for this long
        int64_t changeOverEveryMs;  // 0: none
        bool speedUnknownAtChangeOver = false;  // for the new input's first reading
    };
    const Case cases[] = {{"silent 8 s", 8000, 0},
                          {"silent 20 s", 20000, 0},
                          {"silent 4 s (within the step gap)", 4000, 0},
                          {"a change-over every 3 s", 0, 3000},
                          {"a change-over every 3 s, the boat speed not yet worked out", 0, 3000, true}};
    constexpr int64_t cSilent = 40000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(true);
        PublishBoatSpeed(true);
        long count = 60000;  // the counter wraps on the way
        PublishPulses(count);
        const int64_t back = cSilent + c.silentMs;
        int unknownCurrents = 0;
        for (int64_t elapsed = cTickMs; elapsed <= 120000; elapsed += cTickMs)
        {
            g_now += cTickMs;
            if (elapsed % 1000 == 0)
            {
                SetCourse(0.0);
                PublishGroundSpeed(5.1);  // the GNSS speed over ground: the silent wheel's is judged at it
            }
            SailTick(cTickMs);
            count = (count + cPulsesPerTick) % 65536;
            const bool changeOver = c.changeOverEveryMs > 0 && elapsed % c.changeOverEveryMs == 0;
            if (changeOver)
            {
                m_history->SpeedSourceChanged();
                if (c.speedUnknownAtChangeOver)
                    PublishBoatSpeed(false);
            }
            const bool silent = elapsed > cSilent && elapsed <= back;
            if (!silent)
                PublishPulses(count);
            if (changeOver && c.speedUnknownAtChangeOver)
                PublishBoatSpeed(true);
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (elapsed == cWindowMs)
                KeepTime();
            if (elapsed % 1000 != 0)
                continue;
            m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
            if (elapsed < cWindowMs + 2000)
                continue;
            const bool outage = elapsed > cSilent + DataArray::cStepGapMs + cTickMs && elapsed <= back;
            double knots = NAN, set = NAN;
            const int code = Current(cWindowMs, knots, set);
            int drCode = DataArray::cResultOk;
            const double run = DeadReckonedRun(m_keptSteady, drCode);
            if (outage)
            {
                EXPECT_EQ(code, DataArray::cResultStepGap) << knots << " kn setting " << set << " at " << elapsed;
                EXPECT_EQ(drCode, DataArray::cResultStepGap) << elapsed << " ms";
                ++unknownCurrents;
                continue;
            }
            if (code == DataArray::cResultOk)
            {
                EXPECT_NEAR(knots, 1.0, 0.05) << elapsed << " ms";
                EXPECT_NEAR(set, 90.0, 3.0) << elapsed << " ms";
            }
            else
            {
                // Only a window that holds the catch-up step of an outage goes without.
                EXPECT_TRUE(c.silentMs > DataArray::cStepGapMs && elapsed > back && elapsed <= back + cWindowMs + 1000)
                    << "no current (" << code << ") at " << elapsed << " ms";
                ++unknownCurrents;
            }
            EXPECT_NEAR(run, m_run - m_runAtKept, 1.0) << "(" << drCode << ") at " << elapsed << " ms";
        }
        EXPECT_EQ(unknownCurrents > 0, c.silentMs > DataArray::cStepGapMs);
    }
}

// A paddle wheel's board (a reading every 200 ms, 5 kn at 5 pulses per second per knot: 5
// pulses each) restarts after a moment dark, counting from 0, or sends a counter no wheel falls
// to (a glitch), after a moment's silence or at its pace: the reading counts the pulses since
// 0, or nothing, and the run of the moment is lost. Such a reading is no measured water track:
// the current over a 20-s window is not given while the window holds it, and is true whenever
// it is given, and back once the window lies after it.
TEST_F(PositionDeltas, AReadingCountedAsARestartOrAsNothingIsNoWaterTrack)
{
    constexpr int64_t cTickMs = 200;
    constexpr long cWindowMs = 20000;
    constexpr int cPulsesPerTick = 5;
    constexpr int64_t cEvent = 40000;
    struct Case
    {
        const char* what;
        int64_t darkMs;     // the board sends nothing for this long before the reading
        long counterAfter;  // the reading's counter
    };
    const Case cases[] = {{"a restart after 2 s dark", 2000, 10},
                          {"a restart after 0.6 s dark", 600, 0},
                          {"a counter no wheel falls to, after a second's silence", 1000, 30000},
                          {"a counter no wheel falls to, at the board's pace", 0, 30000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(true);
        PublishBoatSpeed(true);
        long count = 60000;
        PublishPulses(count);
        int unknownCurrents = 0;
        bool currentAtEnd = false;
        for (int64_t elapsed = cTickMs; elapsed <= 90000; elapsed += cTickMs)
        {
            g_now += cTickMs;
            if (elapsed % 1000 == 0)
            {
                SetCourse(0.0);
                PublishGroundSpeed(5.1);
            }
            SailTick(cTickMs);
            count = (count + cPulsesPerTick) % 65536;
            if (elapsed == cEvent)
                count = c.counterAfter;
            const bool dark = elapsed > cEvent - c.darkMs && elapsed < cEvent;
            if (!dark)
                PublishPulses(count);
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (elapsed % 1000 != 0)
                continue;
            m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
            if (elapsed < cWindowMs + 2000)
                continue;
            double knots = NAN, set = NAN;
            const int code = Current(cWindowMs, knots, set);
            if (code == DataArray::cResultOk)
            {
                EXPECT_NEAR(knots, 1.0, 0.05) << elapsed << " ms";
                EXPECT_NEAR(set, 90.0, 3.0) << elapsed << " ms";
            }
            else
            {
                EXPECT_TRUE(elapsed >= cEvent && elapsed <= cEvent + cWindowMs + 1000)
                    << "no current (" << code << ") at " << elapsed << " ms";
                ++unknownCurrents;
            }
            currentAtEnd = code == DataArray::cResultOk;
        }
        EXPECT_GT(unknownCurrents, 0);
        EXPECT_TRUE(currentAtEnd);
    }
}

// A board reading once a second whose first readings come before the course is known (at a
// start, the compass a moment behind the board): their run is held and goes with the first
// reading after the course came, which has no step before it to spread it over. A fix that
// came between the first reading and that one (a GNSS and a board each at 1 Hz, on their own
// clocks) must not start a window that counts the whole held run after it: no current from a
// window that holds that step, every current given the true one, and one at every pass once
// the window lies after it.
TEST_F(PositionDeltas, ARunHeldBeforeTheFirstCourseIsNoWaterTrack)
{
    constexpr int64_t cTickMs = 200;
    constexpr long cWindowMs = 6000;
    constexpr int cPulsesPerTick = 5;  // 5 kn
    struct Case
    {
        const char* what;
        int64_t courseFromMs;  // the course is heard from then on
    };
    // The board's first reading at 1 s, a fix 200 ms before each reading.
    const Case cases[] = {{"the course known at the first reading", 0},
                          {"the course heard after the first reading", 1200},
                          {"the course heard after the third reading", 3200}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh history whose course aged out: the board's first reading is its first.
        g_now += 10000;
        m_history.reset();
        m_boatSpeed.reset();
        Build();
        CastOff(true);
        long count = 1000;
        int known = 0;
        for (int64_t elapsed = cTickMs; elapsed <= 20000; elapsed += cTickMs)
        {
            g_now += cTickMs;
            if (elapsed >= c.courseFromMs)
                SetCourse(0.0);
            SailTick(cTickMs);
            count += cPulsesPerTick;
            if (elapsed % 1000 == 800)
                m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
            if (elapsed % 1000 == 0)
                PublishPulses(count);
            if (elapsed < cWindowMs)
                continue;
            double knots = NAN, set = NAN;
            const int code = Current(cWindowMs, knots, set);
            if (code == DataArray::cResultOk)
            {
                ++known;
                EXPECT_NEAR(knots, 1.0, 0.1) << elapsed << " ms";
                EXPECT_NEAR(set, 90.0, 5.0) << elapsed << " ms";
            }
            else
            {
                EXPECT_LT(elapsed, c.courseFromMs + cWindowMs + 2000) << "no current (" << code << ") at " << elapsed
                                                                      << " ms";
            }
        }
        EXPECT_GT(known, 40);
    }
}

// The boat turns, slows or stops while its boat speed is unknown for a moment (the integrated
// input) or its paddle wheel's board is silent for a moment: the run since the newest step is
// not measured then, and taking it at the speed and along the course of the newest steps
// would send the turn or the stop as current. The window ends at the newest fix the steps
// reach instead: every current given in the hold and after it is the true one, and the 20-s
// one is given at every pass but while it holds the end of a hold in which the boat changed
// its speed or turned (no measured water track). The dead reckoning runs on through the hold along the
// course now, so it is true in a turn at an unchanged speed, and true again once the hold is
// over.
TEST_F(PositionDeltas, ATurnOrAStopInsideAHoldSendsNoWrongCurrent)
{
    constexpr int64_t cTickMs = 200;
    constexpr long cWindowMs = 20000;
    constexpr int64_t cEveryMs = 11000;
    struct Case
    {
        const char* what;
        bool paddleWheel;
        int64_t holdMs;
        double knots;   // from each second hold on (the first of each pair sails on at 5 kn on 000)
        double course;
    };
    const Case cases[] = {{"boat speed unknown 3 s, a tack", false, 3000, 5.0, 90.0},
                          {"boat speed unknown 3 s, a stop", false, 3000, 0.0, 0.0},
                          {"boat speed unknown 1.4 s, slowing to 2 kn on 330", false, 1400, 2.0, 330.0},
                          {"board silent 2 s, a tack", true, 2000, 5.0, 270.0},
                          {"board silent 3 s, a stop", true, 3000, 0.0, 0.0},
                          {"board silent 600 ms, slowing to 2 kn", true, 600, 2.0, 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(c.paddleWheel);
        PublishBoatSpeed(true);
        long count = 60000;
        if (c.paddleWheel)
            PublishPulses(count);
        double knots = 5.0, course = 0.0;
        int passes = 0, shortWindowsGiven = 0;
        const bool changes = c.knots != 5.0 || c.course != 0.0;
        int64_t holdEnded = -1;  // the tick of the step that ended the newest hold
        for (int64_t elapsed = cTickMs; elapsed <= 120000; elapsed += cTickMs)
        {
            const int64_t phase = elapsed % cEveryMs;
            const bool holding = elapsed > cWindowMs && phase > 0 && phase <= c.holdMs;
            if (elapsed > cWindowMs && phase == cTickMs)
            {
                // Each hold begins with a change of the boat's speed or course, and the other
                // way in the next one.
                const bool change = (elapsed / cEveryMs) % 2 == 1;
                knots = change ? c.knots : 5.0;
                course = change ? c.course : 0.0;
                if (!c.paddleWheel)
                    PublishBoatSpeed(false);
            }
            else if (!c.paddleWheel && phase == c.holdMs + cTickMs)
            {
                PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
            }
            if (elapsed > cWindowMs && phase == c.holdMs + cTickMs)
                holdEnded = elapsed;
            g_now += cTickMs;
            SetCourse(course);
            LogTick(cTickMs, knots, course, count, c.paddleWheel && !holding);
            if (elapsed == cWindowMs)
                KeepTime();
            if (elapsed > cWindowMs && (!holding || c.knots == 5.0))
                ExpectDeadReckoningAlongTheTrack(elapsed);
            if (elapsed % 1000 != 0)
                continue;
            m_history->AddPositionDataRecord(static_cast<long>(g_now.load()), m_latitude, m_longitude);
            if (elapsed < cWindowMs + 2000)
                continue;
            ++passes;
            double rate = NAN, set = NAN;
            const int code = Current(cWindowMs, rate, set);
            if (code != DataArray::cResultOk)
            {
                EXPECT_TRUE(changes && code == DataArray::cResultStepGap && holdEnded >= 0 &&
                            elapsed <= holdEnded + cWindowMs + 1000)
                    << "no current (" << code << ") at " << elapsed << " ms";
            }
            if (code == DataArray::cResultOk)
            {
                EXPECT_NEAR(rate, 1.0, 0.02) << elapsed << " ms";
                EXPECT_NEAR(set, 90.0, 1.0) << elapsed << " ms";
            }
            if (Current(2000, rate, set) == DataArray::cResultOk)
            {
                ++shortWindowsGiven;
                EXPECT_NEAR(rate, 1.0, 0.02) << "2-s window at " << elapsed << " ms";
                EXPECT_NEAR(set, 90.0, 1.0) << "2-s window at " << elapsed << " ms";
            }
        }
        EXPECT_EQ(passes, 99);
        // Outside the holds the short window is given at every pass, but for the window and a
        // pass after a hold in which the boat changed its speed or course.
        EXPECT_GE(shortWindowsGiven, passes - 9 * static_cast<int>((c.holdMs + 1999) / 1000) - (changes ? 27 : 0));
    }
}

// The boat tacks, stops or starts late in a hold (its boat speed unknown for a moment, or its
// paddle wheel's board silent for a moment), at 6 kn in a current of 1 kn setting 000. The
// step that ends the hold lays its run along the courses steered in it, so the dead reckoning
// after a tack at an unchanged speed is true; a turn in the hold or a speed that differs across
// it makes its run no measured water track: no current while a window holds the step that ends
// it, the true one again once the window lies after it. A
// board that speaks once after a silence and falls silent again is late again by its usual
// pace, not by the silence's: a stop in the second silence is not taken as current either.
// Every current given is the true one.
TEST_F(PositionDeltas, AChangeLateInAHoldSendsNoWrongCurrent)
{
    constexpr int64_t cTickMs = 200;
    constexpr int64_t cHoldAt = 70000;  // the first hold's first tick follows this one
    struct Case
    {
        const char* what;
        bool paddleWheel;
        int64_t holdMs;     // the ticks without a step; the next one ends the hold
        int64_t changeMs;   // the boat changes this long after cHoldAt
        double knotsAfter;  // from knotsBefore
        double courseAfter; // from courseBefore
        long windowMs;
        double courseBefore = 0.0;
        int64_t againMs = 0;  // after the step that ends the hold, a second hold this long
        double knotsBefore = 6.0;
        // The course is not worked out while the boat speed is unknown (the heading is).
        bool headingAloneInHold = false;
    };
    const Case cases[] = {
        {"boat speed unknown 4.8 s, a tack onto 000 in its last 0.4 s, 20-s window", false, 4800, 4600, 6.0, 0.0,
         20000, 90.0},
        {"boat speed unknown 4.8 s, a tack onto 000 in its last 0.4 s, 60-s window", false, 4800, 4600, 6.0, 0.0,
         60000, 90.0},
        {"board silent 4.8 s, a tack onto 000 in its last 0.4 s, 20-s window", true, 4800, 4600, 6.0, 0.0, 20000,
         90.0},
        {"board silent 4.8 s, a tack onto 000 in its last 0.4 s, 60-s window", true, 4800, 4600, 6.0, 0.0, 60000,
         90.0},
        // Fixes of the hold lie between the courses steered in it.
        {"boat speed unknown 4.8 s, a tack onto 000 1.4 s into it", false, 4800, 1400, 6.0, 0.0, 20000, 90.0},
        {"board silent 4.8 s, a tack onto 000 1.4 s into it", true, 4800, 1400, 6.0, 0.0, 20000, 90.0},
        {"boat speed unknown 4.8 s, the heading alone in it, a tack onto 000 1.4 s into it", false, 4800, 1400, 6.0,
         0.0, 20000, 90.0, 0, 6.0, true},
        {"boat speed unknown 4.8 s, a stop in its last second", false, 4800, 4000, 0.0, 0.0, 20000},
        {"boat speed unknown 4.8 s, a start in its last second", false, 4800, 4000, 6.0, 0.0, 20000, 0.0, 0, 0.0},
        {"board silent 4.8 s, a start in its last second", true, 4800, 4000, 6.0, 0.0, 20000, 0.0, 0, 0.0},
        {"board silent 4.8 s, a stop in its last second", true, 4800, 4200, 0.0, 0.0, 20000},
        {"board silent 3 s, once, silent again 4 s with a stop in it, 2-s window", true, 3000, 4200, 0.0, 0.0, 2000,
         0.0, 4000},
        {"board silent 4.8 s, once, silent again 4.6 s with a stop in it, 20-s window", true, 4800, 6000, 0.0, 0.0,
         20000, 0.0, 4600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(c.paddleWheel);
        m_set = 0.0;
        double knots = c.knotsBefore, course = c.courseBefore;
        PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
        long count = 60000;
        if (c.paddleWheel)
            PublishPulses(count);
        const int64_t ends = cHoldAt + c.holdMs + cTickMs;  // the tick of the step that ends the hold
        const int64_t endsAgain = c.againMs > 0 ? ends + c.againMs + cTickMs : ends;
        const bool sameSpeed = c.knotsAfter == c.knotsBefore;
        const bool steady = sameSpeed && c.courseAfter == c.courseBefore;
        int passes = 0, withheld = 0;
        for (int64_t elapsed = cTickMs; elapsed <= endsAgain + c.windowMs + 10000; elapsed += cTickMs)
        {
            const bool holding = (elapsed > cHoldAt && elapsed < ends) || (elapsed > ends && elapsed < endsAgain);
            if (elapsed > cHoldAt + c.changeMs)
            {
                knots = c.knotsAfter;
                course = c.courseAfter;
            }
            if (!c.paddleWheel && (elapsed == cHoldAt + cTickMs || (c.againMs > 0 && elapsed == ends + cTickMs)))
                PublishBoatSpeed(false);
            else if (!c.paddleWheel && (elapsed == ends || elapsed == endsAgain))
                PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
            g_now += cTickMs;
            SetCourse(course, eFieldHeadingDegT_1500);
            if (!(c.headingAloneInHold && holding))
                SetCourse(course);
            LogTick(cTickMs, knots, course, count, c.paddleWheel && !holding);
            const int code = EndTick(elapsed, cHoldAt - 5000, sameSpeed && !holding, c.windowMs, 0.02, 1.5, passes);
            if (code == cNotAsked || code == DataArray::cResultOk)
                continue;
            ++withheld;
            if (c.windowMs < 20000)
                continue;  // a short window may go without in a hold
            // Only a window that holds the step ending a hold the boat changed in goes without.
            EXPECT_TRUE(!steady && code == DataArray::cResultStepGap && elapsed >= endsAgain - c.againMs &&
                        elapsed <= endsAgain + c.windowMs + 1000)
                << "no current (" << code << ") at " << elapsed << " ms";
        }
        EXPECT_GT(passes, 60);
        if (!steady && c.windowMs >= 20000)
        {
            EXPECT_GT(withheld, 0) << "the run of a hold across a change of speed or course taken as water track";
        }
    }
}

// The boat sails on 000 at about 5 kn in a current of 1 kn setting 090, its speed wandering up
// to 0.3 kn either way from one reading to the next (a VHW every second the history integrates)
// or 0.8 kn (a paddle wheel surging in waves), while some of the history's ticks or of the board's
// readings come 300-500 ms late, as on a loaded machine. A tick or a reading that is merely
// late, the boat speed and the course known throughout, is measured water track: no hold, no
// catch-up step, and the current is given at every pass, true. A tick later still (up to
// 700 ms), the calculations going on, is the history's thread held up and no stall of the
// daemon: a hold tested for turns, and the boat held its course. A board that reads more slowly
// or faster from some moment on (a new rate, every other reading lost) is late by its new
// pace within a few readings: the current is given at every pass from a window after those.
TEST_F(PositionDeltas, LateTicksAndReadingsAreMeasuredWaterTrack)
{
    constexpr int64_t cStepMs = 100;
    struct Case
    {
        const char* what;
        bool paddleWheel;
        int64_t everyMs;  // the board's readings (the history's ticks: 200 ms)
        int latePercent;  // of the ticks (integrated) or the readings (a paddle wheel)
        long windowMs;
        int64_t changeAtMs = 0;  // the board reads every everyMsAfter from then on (0: never)
        int64_t everyMsAfter = 0;
        int latestHundreds = 5;  // a late one comes 300 ms to this many hundreds late
    };
    const Case cases[] = {
        {"VHW every second, 5 % of the ticks 0.3-0.7 s late, 10-s window", false, 200, 5, 10000, 0, 0, 7},
        {"VHW every second, 10 % of the ticks 0.3-0.7 s late, 6-s window", false, 200, 10, 6000, 0, 0, 7},
        {"VHW every second, 1 % of the ticks late, 20-s window", false, 200, 1, 20000},
        {"VHW every second, 5 % of the ticks late, 20-s window", false, 200, 5, 20000},
        {"VHW every second, 5 % of the ticks late, 60-s window", false, 200, 5, 60000},
        {"a board every second in waves, 5 % of its readings late, 20-s window", true, 1000, 5, 20000},
        {"a board every second in waves, 5 % of its readings late, 60-s window", true, 1000, 5, 60000},
        {"a board every 200 ms in waves, 5 % of its readings late, 20-s window", true, 200, 5, 20000},
        {"a board every second in waves that reads every 2 s from 30 s on, 20-s window", true, 1000, 0, 20000, 30000,
         2000},
        {"a board every second in waves that reads every 2 s from 30 s on, 60-s window", true, 1000, 5, 60000, 30000,
         2000},
        {"a board every 200 ms in waves that reads every 1.2 s from 30 s on, 20-s window", true, 200, 0, 20000, 30000,
         1200},
        {"a board every 2 s in waves that reads every second from 30 s on, 60-s window", true, 2000, 0, 60000, 30000,
         1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(c.paddleWheel);
        std::mt19937 random(128);
        std::uniform_real_distribution<double> wander(c.paddleWheel ? -0.8 : -0.3, c.paddleWheel ? 0.8 : 0.3);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> lateBy(3, c.latestHundreds);  // hundreds of milliseconds
        double knots = 5.0;
        PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
        double pulses = 60000.0;  // the wheel's counter (5 pulses a second per knot) wraps on the way
        if (c.paddleWheel)
            PublishPulses(60000);
        int64_t nextStep = c.everyMs;  // when the next tick or reading comes
        int asks = 0, given = 0;
        // A new rate's first readings are late by the pace before it: the windows that hold
        // them may go without.
        const int64_t settled = c.changeAtMs + 3 * c.everyMsAfter + c.windowMs + 1000;
        const int64_t end = c.windowMs + 90000 + (c.changeAtMs > 0 ? settled - c.changeAtMs : 0);
        for (int64_t elapsed = cStepMs; elapsed <= end; elapsed += cStepMs)
        {
            g_now += cStepMs;
            SailTick(cStepMs, knots);
            pulses += knots * 5.0 * static_cast<double>(cStepMs) / 1000.0;
            // The speed wanders from each second to the next; the VHW tells it at once. The
            // calculations publish every pass (200 ms), late ticks of the history or not.
            if (elapsed % 1000 == 0)
                knots = 5.0 + wander(random);
            if (elapsed % 200 == 0)
            {
                SetCourse(0.0);
                if (!c.paddleWheel)
                    PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
            }
            // A paddle wheel's history ticks every 200 ms, noting the course for its steps.
            if (c.paddleWheel && elapsed % 200 == 0)
                m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (elapsed >= nextStep)
            {
                if (c.paddleWheel)
                    PublishPulses(std::lround(pulses) % 65536);
                else
                    m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
                // The next one is due a pace later, and sometimes comes late by 300-500 ms.
                const int64_t every = c.changeAtMs > 0 && elapsed >= c.changeAtMs ? c.everyMsAfter : c.everyMs;
                nextStep = elapsed + every + (percent(random) < c.latePercent ? lateBy(random) * 100 : 0);
            }
            // Whole pulses and a surging wheel's run spread evenly over each reading's time.
            const int code = FixAndTrueCurrent(elapsed, c.windowMs, 0.05, 4.0);
            if (code == cNotAsked)
                continue;
            if (c.changeAtMs > 0 && elapsed > c.changeAtMs && elapsed <= settled)
                continue;
            ++asks;
            if (code == DataArray::cResultOk)
                ++given;
            else
                ADD_FAILURE() << "no current (" << code << ") at " << elapsed << " ms";
        }
        EXPECT_EQ(given, asks);
        EXPECT_GT(asks, 80);
    }
}

// The boat at 6 kn in a current of 1 kn setting 000 makes leeway: the course through the
// water is the heading plus the leeway, which the calculations work out with the course only
// while the boat speed is known. In a hold (the boat speed unknown for a moment, or a paddle
// wheel's board silent for a moment) the run goes along the heading plus the leeway last worked
// out: a steady boat through the hold keeps a true current on every window and a true dead
// reckoning. A turn in a hold of any length (a tack whose leeway changes sides, a gybe with a
// dip of the speed between the same speeds before and after), or a stop, is no measured water
// track: no current while a window holds the step that ends the hold, the true one again once
// the window lies after it. Every current given is the true one. The same where the board is
// silent just past the step gap (the step that ends it comes a moment late, with or without a
// tick of the history seeing the gap), and where the machine stalls (no tick, no reading, the
// history's thread alone or every thread: then the step after it comes before the calculations
// ran again, with the course and speed from before it, and the fixes sent in it come together
// after it, each stamped when it came): no current while a window holds the stall, the true one
// again once the window lies after it, a turn or a stop in it never taken as current.
TEST_F(PositionDeltas, AHoldRunsAlongTheCourseThroughTheWater)
{
    constexpr int64_t cTickMs = 200;
    constexpr int64_t cHoldAt = 40000;  // the hold's first tick follows this one
    enum class Stall
    {
        eNone,
        eHistoryThread,  // no tick and no reading in the hold; the calculations go on
        eMachine,        // nothing heard in it either: the step first after it, then a pass
    };
    struct Case
    {
        const char* what;
        bool paddleWheel;
        int64_t holdMs;  // the ticks without a step; the next one ends the hold
        long windowMs;
        double leeway;   // signed, degrees
        double heading;
        int64_t turnMs = -1;  // the boat turns this long into the hold onto (-1: no turn):
        double headingAfter = 0.0;
        double leewayAfter = 0.0;
        double dipKnots = 6.0;  // the speed in the hold's middle second (from 6 kn)
        double knotsAfter = 6.0;
        double yaw = 0.0;  // degrees the heading swings either way from tick to tick
        int64_t endLateMs = 0;  // the step that ends the hold comes this much later
        Stall stall = Stall::eNone;
    };
    const Case cases[] = {
        {"boat speed unknown 4.8 s, 10 degrees of leeway, 20-s window", false, 4800, 20000, 10.0, 350.0},
        {"boat speed unknown 4.8 s, 5 degrees of leeway, 20-s window", false, 4800, 20000, -5.0, 5.0},
        {"boat speed unknown 2 s, 16.7 degrees of leeway, 10-s window", false, 2000, 10000, 16.7, 343.3},
        {"boat speed unknown 3.4 s, 16.7 degrees of leeway, 2-s window", false, 3400, 2000, -16.7, 16.7},
        {"boat speed unknown 4.8 s, yawing 8 degrees either way, 10-s window", false, 4800, 10000, 6.0, 354.0, -1,
         0.0, 0.0, 6.0, 6.0, 8.0},
        {"board silent 3 s, 16.7 degrees of leeway, 10-s window", true, 3000, 10000, 16.7, 343.3},
        {"boat speed unknown 0.6 s, a tack in it, 2-s window", false, 600, 2000, 5.0, 40.0, 200, 320.0, -5.0},
        {"boat speed unknown 0.6 s, a tack in it, 20-s window", false, 600, 20000, 5.0, 40.0, 200, 320.0, -5.0},
        {"boat speed unknown 0.6 s, a stop in it, 2-s window", false, 600, 2000, 5.0, 355.0, -1, 0.0, 0.0, 0.0,
         0.0},
        {"board silent 4.8 s, a gybe in it, 10-s window", true, 4800, 10000, 3.0, 135.0, 2400, 225.0, -3.0, 4.5},
        {"board silent 4.8 s, a gybe in it, 20-s window", true, 4800, 20000, 3.0, 135.0, 2400, 225.0, -3.0, 4.5},
        {"board silent 5.05 s, a gybe in it, 10-s window", true, 4800, 10000, 3.0, 135.0, 2400, 225.0, -3.0, 4.5,
         6.0, 0.0, 50},
        {"board silent 5.1 s, a gybe in it, 20-s window", true, 4800, 20000, 3.0, 135.0, 2400, 225.0, -3.0, 4.5, 6.0,
         0.0, 100},
        {"board silent 5.5 s, the history's ticks late, a gybe in it, 10-s window", true, 5200, 10000, 3.0, 135.0,
         2400, 225.0, -3.0, 4.5, 6.0, 0.0, 300, Stall::eHistoryThread},
        {"VHW, the history's thread stalled 2 s, a tack in it, 10-s window", false, 2000, 10000, 5.0, 40.0, 1000,
         320.0, -5.0, 6.0, 6.0, 0.0, 0, Stall::eHistoryThread},
        {"VHW, the machine stalled 2 s, a tack in it, 10-s window", false, 2000, 10000, 5.0, 40.0, 1000, 320.0, -5.0,
         6.0, 6.0, 0.0, 0, Stall::eMachine},
        {"VHW, the machine stalled 1.2 s, a tack in it, 2-s window", false, 1200, 2000, 5.0, 40.0, 600, 320.0, -5.0,
         6.0, 6.0, 0.0, 0, Stall::eMachine},
        {"VHW, the machine stalled 4.8 s, a gybe in it, 20-s window", false, 4800, 20000, 3.0, 135.0, 2400, 225.0,
         -3.0, 6.0, 6.0, 0.0, 0, Stall::eMachine},
        {"VHW, the machine stalled 3 s, a stop in it, 10-s window", false, 3000, 10000, 5.0, 355.0, -1, 0.0, 0.0, 0.0,
         0.0, 0.0, 0, Stall::eMachine},
        {"VHW, the machine stalled 3 s, steady, 10-s window", false, 3000, 10000, 5.0, 355.0, -1, 0.0, 0.0, 6.0, 6.0,
         0.0, 0, Stall::eMachine},
        {"board and machine stalled 2 s, a tack in it, 10-s window", true, 2000, 10000, 5.0, 40.0, 1000, 320.0, -5.0,
         6.0, 6.0, 0.0, 0, Stall::eMachine},
        {"board and machine stalled 3 s, steady, 10-s window", true, 3000, 10000, 5.0, 355.0, -1, 0.0, 0.0, 6.0, 6.0,
         0.0, 0, Stall::eMachine},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff(c.paddleWheel);
        m_set = 0.0;
        PublishBoatSpeed(true, 6.0 * cMetresPerSecondPerKnot);
        long count = 60000;
        if (c.paddleWheel)
            PublishPulses(count);
        const int64_t ends = cHoldAt + c.holdMs + cTickMs;  // the tick of the step that ends the hold
        const bool steady = c.turnMs < 0 && c.dipKnots == 6.0 && c.knotsAfter == 6.0;
        const bool stalled = c.stall != Stall::eNone;
        double heading = c.heading, leeway = c.leeway, knots = 6.0;
        int passes = 0, withheld = 0;
        for (int64_t elapsed = cTickMs; elapsed <= ends + c.windowMs + 10000; elapsed += cTickMs)
        {
            const bool holding = elapsed > cHoldAt && elapsed < ends;
            const int64_t into = elapsed - cHoldAt;
            if (c.turnMs >= 0 && into > c.turnMs)
            {
                heading = c.headingAfter;
                leeway = c.leewayAfter;
            }
            const bool middle = holding && 2 * into > c.holdMs - 1000 && 2 * into <= c.holdMs + 1000;
            knots = middle ? c.dipKnots : into > c.holdMs / 2 ? c.knotsAfter : 6.0;
            const double swing = c.yaw * ((elapsed / cTickMs) % 2 == 0 ? 1.0 : -1.0);
            const int64_t tickMs = elapsed == ends ? cTickMs + c.endLateMs : cTickMs;
            // The calculations' pass: the boat speed (the integrated input's, unknown in the hold
            // unless it is a stall), the heading, and the leeway and the course with it while the
            // boat speed is known (a silent board's speed reads on for 5 s).
            const auto pass = [&] {
                if (!c.paddleWheel && c.stall != Stall::eNone)
                    PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
                SetCourse(heading + swing, eFieldHeadingDegT_1500);
                if (c.paddleWheel || !holding || c.stall != Stall::eNone)
                {
                    DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
                    item.AddFloatDataElement(eFieldSignedLeeway, leeway, true);
                    item.AddAngleDataElement(eFieldCourseDegT, Angle(heading + swing + leeway), true);
                    Publish(std::move(item));
                }
            };
            if (!c.paddleWheel && c.stall == Stall::eNone && elapsed == cHoldAt + cTickMs)
                PublishBoatSpeed(false);
            else if (!c.paddleWheel && c.stall == Stall::eNone && elapsed == ends)
                PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
            g_now += tickMs;
            // Nothing runs but the boat and the board's counter.
            const auto sailOnly = [&] {
                SailTick(tickMs, knots, heading + swing + leeway);
                count = (count + std::lround(knots * static_cast<double>(tickMs) / 200.0)) % 65536;
            };
            if (c.stall == Stall::eMachine && holding)
            {
                sailOnly();
                continue;
            }
            // After a stall of the machine the step comes before the calculations ran again.
            if (c.stall != Stall::eMachine || elapsed != ends)
                pass();
            if (c.stall == Stall::eHistoryThread && holding)
                sailOnly();  // no tick, no reading
            else
                LogTick(tickMs, knots, heading + swing + leeway, count, c.paddleWheel && !holding);
            if (c.stall == Stall::eMachine && elapsed == ends)
                pass();
            // In the hold the run goes on along the course now: a swing of the heading moves it.
            const int code = EndTick(elapsed, cHoldAt - 5000, steady && (!holding || c.yaw == 0.0), c.windowMs, 0.03,
                                     2.0, passes);
            if (code == cNotAsked || code == DataArray::cResultOk)
                continue;
            ++withheld;
            // A short window may go without in the hold; else only a window that holds the
            // step ending a hold the boat changed in, or a stall and the records of the second
            // it settles in.
            const bool inHold = elapsed > cHoldAt && elapsed < ends + 1000;
            EXPECT_TRUE((c.windowMs < 10000 && inHold) ||
                        ((!steady || stalled) && code == DataArray::cResultStepGap && elapsed >= ends &&
                         elapsed <= ends + c.windowMs + (stalled ? 2400 : 1000)))
                << "no current (" << code << ") at " << elapsed << " ms";
        }
        EXPECT_GT(passes, 40);
        if (!steady || stalled)
        {
            // A stall of the machine has no fix in it: a window from the first fix after it
            // gives the current back.
            const long stallFixes = c.stall == Stall::eMachine ? static_cast<long>(c.holdMs / 1000) : 0;
            EXPECT_GT(withheld, c.windowMs / 1000 - 2 - stallFixes)
                << "the run of a hold the boat changed in taken as water track";
        }
    }
}

// A speed board that reads every 2 s (a 1-Hz board that loses every other datagram), every 3 s
// or every 4 s: its pace follows it, so its steps are no holds, and each is laid along the
// courses the history's ticks noted since the step before. The boat turns 90 degrees in 3 s,
// gybes (135 to 225) in 5 s, or yaws and surges in waves: every current is the true one and
// none is withheld (each step laid along the course at its end sent up to 2.2 kn off).
TEST_F(PositionDeltas, ATurnInsideASlowBoardsStepGoesWhereTheBoatWent)
{
    constexpr int64_t cTickMs = 200;
    constexpr int64_t cTurnAt = 40000;
    struct Case
    {
        const char* what;
        int64_t everyMs;
        long windowMs;
        double from, to;           // the course before and after the turn
        int64_t turnMs;            // 0: no turn
        double yaw = 0.0;          // degrees either way from tick to tick
        double wanderKnots = 0.0;  // the speed wanders this much either way from 6 kn each second
    };
    const Case cases[] = {
        {"every 2 s, 90 degrees in 3 s, 10-s window", 2000, 10000, 0.0, 90.0, 3000},
        {"every 2 s, 90 degrees in 3 s, 2-s window", 2000, 2000, 0.0, 90.0, 3000},
        {"every 2 s, a tack back in 3 s, 10-s window", 2000, 10000, 90.0, 0.0, 3000},
        {"every 2 s, a gybe in 5 s, 10-s window", 2000, 10000, 135.0, 225.0, 5000},
        {"every 3 s, 90 degrees in 3 s, 10-s window", 3000, 10000, 0.0, 90.0, 3000},
        {"every 4 s, 90 degrees in 3 s, 10-s window", 4000, 10000, 0.0, 90.0, 3000},
        {"every 4 s, a gybe in 5 s, 20-s window", 4000, 20000, 135.0, 225.0, 5000},
        {"every 2 s in waves, 10-s window", 2000, 10000, 0.0, 0.0, 0, 10.0, 0.8},
        {"every 4 s in waves, 20-s window", 4000, 20000, 0.0, 0.0, 0, 10.0, 0.8},
        {"every 2 s in waves, 90 degrees in 3 s, 20-s window", 2000, 20000, 0.0, 90.0, 3000, 8.0, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CastOff();
        std::mt19937 random(77);
        std::uniform_real_distribution<double> wander(-c.wanderKnots, c.wanderKnots);
        double knots = 6.0;
        PublishBoatSpeed(true, knots * cMetresPerSecondPerKnot);
        double pulses = 60000.0;  // 5 pulses a second per knot; wraps on the way
        PublishPulses(60000);
        const bool waves = c.wanderKnots > 0.0;
        int asks = 0, given = 0;
        for (int64_t elapsed = cTickMs; elapsed <= cTurnAt + c.turnMs + c.windowMs + 20000; elapsed += cTickMs)
        {
            g_now += cTickMs;
            const double share =
                c.turnMs == 0 || elapsed <= cTurnAt
                    ? 0.0
                    : std::min(1.0, static_cast<double>(elapsed - cTurnAt) / static_cast<double>(c.turnMs));
            const double swing = c.yaw * ((elapsed / cTickMs) % 2 == 0 ? 1.0 : -1.0);
            const double course = c.from + share * std::remainder(c.to - c.from, 360.0) + swing;
            SailTick(cTickMs, knots, course);
            pulses += knots * 5.0 * static_cast<double>(cTickMs) / 1000.0;
            // The calculations' pass tells the course steered, the history's tick notes it.
            SetCourse(course);
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (elapsed % c.everyMs == 0)
                PublishPulses(std::lround(pulses) % 65536);
            if (elapsed % 1000 == 0)
                knots = 6.0 + wander(random);
            // A surging wheel's run is spread evenly over each reading's time.
            const int code = FixAndTrueCurrent(elapsed, c.windowMs, waves ? 0.15 : 0.05, waves ? 10.0 : 3.0);
            // The pace follows the board from its third reading on.
            if (code == cNotAsked || elapsed < 4 * c.everyMs + c.windowMs)
                continue;
            ++asks;
            if (code == DataArray::cResultOk)
                ++given;
            else
                ADD_FAILURE() << "no current (" << code << ") at " << elapsed << " ms";
        }
        EXPECT_EQ(given, asks);
        EXPECT_GT(asks, 20);
    }
}

// The daemon stalls (every thread held up: a loaded machine, a SIGSTOP) for 1.2-6 s, once or
// twice in a row, the boat steady, tacking in it, or in a moment's hold of its boat speed. The
// fixes and readings sent in the stall reach the history together when it goes on, each stamped
// when it came (up to the stall's length after the boat was there), and whichever comes first
// after it sees it: the history's tick, a reading, a fix or a query. Every current given is the
// true one, none from a window that holds the records that came with the stall, and the
// current is back about a window and 2 s after it. The same on a slow board whose stall is
// shorter than its pace and 0.6 s (its reading not late).
TEST_F(PositionDeltas, AStallOfTheDaemonGivesNoCurrentWhateverComesFirstAfterIt)
{
    constexpr int64_t cStepMs = 100;
    constexpr int64_t cStallAt = 40000;
    enum class First
    {
        eTick,
        eReading,
        eFix,
        eQuery,  // after the records that came with it, before the history's tick
    };
    struct Case
    {
        const char* what;
        int64_t everyMs;  // the board's readings; 0: VHW, integrated at the history's ticks
        long windowMs;
        int64_t stallMs;
        First first;
        double turnTo = 0.0;       // the course from the stall's middle on (from 000)
        int64_t againAfterMs = 0;  // a second stall as long this long after the first; 0: none
        int64_t holdMs = 0;        // VHW unknown from a second before the stall for this long
    };
    const Case cases[] = {
        {"VHW, 4.9 s, steady, the tick first, 10-s window", 0, 10000, 4900, First::eTick},
        {"VHW, 4.9 s, steady, a fix first, 2-s window", 0, 2000, 4900, First::eFix},
        {"VHW, 1.2 s, a tack, a query first, 2-s window", 0, 2000, 1200, First::eQuery, 90.0},
        {"VHW, 6 s (past the step gap), steady, the tick first, 10-s window", 0, 10000, 6000, First::eTick},
        {"VHW, 6 s (past the step gap), steady, a fix first, 10-s window", 0, 10000, 6000, First::eFix},
        {"VHW, 2 s in a hold of the boat speed, steady, the tick first, 6-s window", 0, 6000, 2000, First::eTick,
         0.0, 0, 4000},
        {"VHW, 2 s in a hold of the boat speed, steady, a fix first, 6-s window", 0, 6000, 2000, First::eFix, 0.0,
         0, 4000},
        {"VHW, 2 s and 2 s again 1.5 s later, the tick first, 10-s window", 0, 10000, 2000, First::eTick, 0.0,
         1500},
        {"5-Hz board, 4.9 s, steady, the tick first, 10-s window", 200, 10000, 4900, First::eTick},
        {"5-Hz board, 4.9 s, steady, a reading first, 2-s window", 200, 2000, 4900, First::eReading},
        {"5-Hz board, 3 s, a tack, a fix first, 10-s window", 200, 10000, 3000, First::eFix, 90.0},
        {"5-Hz board, 5.5 s (past the step gap), a reading first, 10-s window", 200, 10000, 5500, First::eReading},
        {"5-Hz board, 5.5 s (past the step gap), the tick first, 10-s window", 200, 10000, 5500, First::eTick},
        {"5-Hz board, 1.5 s and 1.5 s again 1 s later, a query first, 2-s window", 200, 2000, 1500, First::eQuery,
         0.0, 1000},
        {"1-Hz board, 1.5 s, a tack, the tick first, 2-s window", 1000, 2000, 1500, First::eTick, 90.0},
        {"1-Hz board, 1.5 s, a tack, a reading first, 10-s window", 1000, 10000, 1500, First::eReading, 90.0},
        {"1-Hz board, 1.2 s, steady, a fix first, 10-s window", 1000, 10000, 1200, First::eFix},
        {"0.5-Hz board, 1.2 s, a tack, the tick first, 10-s window", 2000, 10000, 1200, First::eTick, 90.0},
        {"0.5-Hz board, 2.4 s, a tack, a fix first, 2-s window", 2000, 2000, 2400, First::eFix, 90.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool board = c.everyMs > 0;
        CastOff(board);
        double course = 0.0;
        constexpr double cKnots = 6.0;
        PublishBoatSpeed(true, cKnots * cMetresPerSecondPerKnot);
        double pulses = 60000.0;  // 5 pulses a second per knot; wraps on the way
        if (board)
            PublishPulses(60000);
        const int64_t firstEnd = cStallAt + c.stallMs;
        const int64_t secondAt = c.againAfterMs > 0 ? firstEnd + c.againAfterMs : -1;
        const int64_t lastEnd = secondAt > 0 ? secondAt + c.stallMs : firstEnd;
        const auto inStall = [&](int64_t t) {
            return (t > cStallAt && t < firstEnd) || (secondAt > 0 && t > secondAt && t < secondAt + c.stallMs);
        };
        const auto holding = [&](int64_t t) {
            return c.holdMs > 0 && t > cStallAt - 1000 && t <= cStallAt - 1000 + c.holdMs;
        };
        // The records sent in a stall: fixes (where the boat was) and readings (the counter then).
        struct Queued
        {
            bool fix;
            double latitude, longitude;
            long count;
        };
        std::vector<Queued> queued;
        // Each record that reaches the history a millisecond after the one before.
        const auto deliver = [&](bool fixes) {
            for (const Queued& q : queued)
            {
                if (q.fix != fixes)
                    continue;
                g_now += 1;
                SailTick(1, cKnots, course);
                if (q.fix)
                    PublishFix(q.latitude, q.longitude);
                else
                    PublishPulses(q.count);
            }
        };
        const auto tick = [&] { m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds()); };
        int64_t backAt = -1;
        int before = 0;
        for (int64_t elapsed = cStepMs; elapsed <= lastEnd + c.windowMs + 8000; elapsed += cStepMs)
        {
            g_now += cStepMs;
            if (elapsed >= cStallAt + c.stallMs / 2)
                course = c.turnTo;
            SailTick(cStepMs, cKnots, course);
            pulses += cKnots * 5.0 * static_cast<double>(cStepMs) / 1000.0;
            const bool fixDue = elapsed % 1000 == 0;
            const bool readingDue = board && elapsed % c.everyMs == 0;
            if (inStall(elapsed))
            {
                if (fixDue)
                    queued.push_back({true, m_latitude, m_longitude, 0});
                if (readingDue)
                    queued.push_back({false, 0.0, 0.0, std::lround(pulses) % 65536});
                continue;
            }
            if (elapsed == firstEnd || elapsed == secondAt + c.stallMs)
            {
                switch (c.first)
                {
                case First::eTick:
                    tick();
                    deliver(false);
                    deliver(true);
                    break;
                case First::eReading:
                    deliver(false);
                    tick();
                    deliver(true);
                    break;
                case First::eFix:
                    deliver(true);
                    deliver(false);
                    tick();
                    break;
                case First::eQuery:
                {
                    deliver(false);
                    deliver(true);
                    double knots = NAN, set = NAN;
                    if (Current(c.windowMs, knots, set) == DataArray::cResultOk)
                        ADD_FAILURE() << "a current of " << knots << " kn setting " << set
                                      << " from the records that came with the stall";
                    tick();
                    break;
                }
                }
                queued.clear();
            }
            // The calculations' pass and the history's tick every 200 ms, a fix every second
            // and the current asked for after it, the board's readings at their pace.
            if (elapsed % 200 == 0)
            {
                if (!board)
                    PublishBoatSpeed(!holding(elapsed), cKnots * cMetresPerSecondPerKnot);
                SetCourse(course);
                tick();
            }
            if (readingDue)
                PublishPulses(std::lround(pulses) % 65536);
            if (!fixDue)
                continue;
            PublishFix(m_latitude, m_longitude);
            if (elapsed < c.windowMs + 2000)
                continue;
            double knots = NAN, set = NAN;
            if (Current(c.windowMs, knots, set) != DataArray::cResultOk)
                continue;
            EXPECT_NEAR(knots, 1.0, 0.1) << elapsed << " ms";
            EXPECT_LT(std::fabs(std::remainder(set - m_set, 360.0)), 6.0) << set << " at " << elapsed << " ms";
            before += elapsed < cStallAt ? 1 : 0;
            if (backAt < 0 && elapsed > lastEnd)
                backAt = elapsed;
        }
        EXPECT_GT(before, 10) << "no current before the stall";
        ASSERT_GT(backAt, 0) << "no current after the stall";
        // A window and 2 s after it, give or take a fix interval (and a slow board's reading
        // that ends it).
        EXPECT_LE(backAt, lastEnd + c.windowMs + 3000 + c.everyMs) << "the current back late";
        EXPECT_GE(backAt, lastEnd + c.windowMs) << "a current from a window that holds the stall";
    }
}

// The boat speed changes over between two inputs by heel, as often as it can, while the
// current and the dead reckoning are asked for on another thread: both go on to the end.
// The boat-speed component tells the history of each change-over under its own lock, so the
// history must ask it nothing under its own.
TEST_F(DataArrayTest, ChangeOversOfTheSpeedInputWhileTheCurrentIsAsked)
{
    m_config.InsertValue("Settings", "SpeedInputs", "2");
    m_config.InsertValue("SpeedSource0", "Source", "Speed Board");
    m_config.InsertValue("SpeedSource1", "Source", "Speed Board");
    m_config.InsertValue("SpeedSource1", "Instance", "1");
    m_config.InsertValue("Speed", "Switching", "true");
    m_config.InsertValue("Speed", "ChangeOverMode", "heel");
    m_config.InsertValue("Speed", "Port", "SpeedSource0");
    m_config.InsertValue("Speed", "Starboard", "SpeedSource1");
    Build();
    SetCourse(0.0);
    for (int i = 0; i < 10; ++i)
        m_history->AddPositionDataRecord(static_cast<long>(cNow - 30000 + 1000 * i), cLatitude, cLongitude);
    m_history->AddPositionDataRecord(static_cast<long>(cNow), cLatitude, cLongitude);

    constexpr int cChangeOvers = 20000;
    std::atomic<bool> changing{true};
    std::atomic<int> changeOvers{0}, asked{0};
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    int done = 0;
    const auto finish = [&] {
        std::lock_guard<std::mutex> lock(doneMutex);
        ++done;
        doneSignal.notify_all();
    };
    std::thread boat([&] {
        int instance = m_boatSpeed->GetSenderInstance();
        for (int i = 0; i < cChangeOvers; ++i)
        {
            DataItem heel(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
            heel.AddFloatDataElement(eFieldHeelAngleDeg, i % 2 == 0 ? 10.0 : 350.0, true);
            m_store->StoreData(*heel.m_elements.front());
            double raw = 0.0, corrected = 0.0, frequency = 0.0;
            m_boatSpeed->GetBoatSpeed(raw, corrected, frequency);
            const int now = m_boatSpeed->GetSenderInstance();
            changeOvers += now != instance ? 1 : 0;
            instance = now;
        }
        changing = false;
        finish();
    });
    std::thread asking([&] {
        while (changing.load())
        {
            DataArrayResult current, deadReckoning;
            m_history->GetPositionDeltasOverTime(20000, current);
            m_history->GetDRPositionDeltasOverTime(static_cast<long>(cNow - 10000), deadReckoning);
            ++asked;
        }
        finish();
    });
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        if (!doneSignal.wait_for(lock, std::chrono::seconds(60), [&] { return done == 2; }))
        {
            // The threads are stuck for good: nothing can end them, so the test process ends.
            std::fprintf(stderr, "deadlock: %d change-overs and %d queries within 60 s\n", changeOvers.load(),
                         asked.load());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    boat.join();
    asking.join();
    EXPECT_GT(changeOvers.load(), cChangeOvers / 2);
    EXPECT_GT(asked.load(), 0);
}

// Steady running with a fix every P (and +-30 ms of jitter in its time) and a window of
// about 2P: every pass whose window holds two fixes has the true current, whatever the
// ratio of window to fix interval; fixes spanning less than half the window are held back
// only after an outage longer than the window.
TEST_F(PositionDeltas, SteadyFixesGiveACurrentWhateverTheirInterval)
{
    struct Case
    {
        int64_t fixEveryMs;
        long windowMs;
    };
    const Case cases[] = {{5000, 10000}, {1000, 2000}, {2000, 4000}, {2000, 5000}};
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fixEveryMs) + " ms between fixes, a " + std::to_string(c.windowMs) +
                     " ms window");
        CastOff(false);  // the boat speed integrated every 200 ms
        std::mt19937 jitter(7);
        std::uniform_int_distribution<int64_t> within(-3, 3);  // tens of ms
        constexpr int64_t cTickMs = 10;
        const int64_t start = g_now.load();
        int64_t due = start + c.fixEveryMs + 100;  // between two log steps
        int64_t nextFix = due + 10 * within(jitter);
        int passes = 0, currents = 0;
        for (int64_t t = start + cTickMs; t <= start + 601000 + c.windowMs + 2000; t += cTickMs)
        {
            g_now = t;
            const int64_t since = t - start;
            if (since % 1000 == 0)
                SetCourse(0.0);
            wgs84.Direct(m_latitude, m_longitude, 0.0, 5.0 * cMetresPerSecondPerKnot * cTickMs / 1000.0, m_latitude,
                         m_longitude);
            wgs84.Direct(m_latitude, m_longitude, 90.0, 1.0 * cMetresPerSecondPerKnot * cTickMs / 1000.0, m_latitude,
                         m_longitude);
            if (since % 200 == 0)
                m_history->IntegrateBoatSpeed(t, TimeUtility::SteadyMilliseconds());
            if (t == nextFix)
            {
                m_history->AddPositionDataRecord(static_cast<long>(t), m_latitude, m_longitude);
                due += c.fixEveryMs;
                nextFix = due + 10 * within(jitter);
            }
            // A pass a second, half a second after the whole second, once the window is covered.
            if (since % 1000 != 500 || since < c.windowMs + 2000)
                continue;
            ++passes;
            double knots = NAN, set = NAN;
            if (Current(c.windowMs, knots, set) == DataArray::cResultOk)
            {
                ++currents;
                // The log's 200-ms steps against fixes a second or two apart.
                EXPECT_NEAR(knots, 1.0, 0.35);
                EXPECT_NEAR(set, 90.0, 30.0);
            }
        }
        EXPECT_EQ(currents, passes);
        EXPECT_EQ(passes, 601);
    }
}

// A paddle wheel's pulses go on while the course is unknown: the dead reckoning is unknown
// then, and goes on when the course is back, the pulses counted meanwhile run along it.
TEST_F(DataArrayTest, PulsesCountedWithoutACourseRunWhenItIsBack)
{
    UsePaddleWheel();
    Build();
    SetCourse(0.0);
    for (int i = 0; i < 6; ++i)
        m_history->AddPulseDataRecord(static_cast<long>(cNow - 10000), 0.0);
    long count = 1000;
    PublishBoatSpeed(true, 0.0);
    PublishPulses(count);  // the first count: no distance at a boat speed of 0
    const long since = static_cast<long>(g_now.load());
    for (int second = 1; second <= 20; ++second)
    {
        g_now += 1000;
        const bool courseSilent = second > 5 && second <= 15;
        if (!courseSilent)
            SetCourse(0.0);
        PublishPulses(count += 10);
        DataArrayResult result;
        const int code = m_history->GetDRPositionDeltasOverTime(since, result);
        if (second >= 11 && second <= 15)  // the course 5 s old and more
        {
            EXPECT_EQ(code, DataArray::cResultNoHeading) << second;
        }
        else
        {
            ASSERT_EQ(code, DataArray::cResultOk) << second;
            EXPECT_NEAR(result.northSum, Step(cLatitude, cLongitude, 0.0, second * 10 * cMetresPerPulse, true), 1e-9)
                << second;
        }
    }
}

TEST_F(DataArrayTest, IntegratesBoatSpeedWhenThereAreNoPulses)
{
    Build(false);
    SetCourse(0.0);
    const int64_t t0 = cNow;
    m_history->AddPulseDataRecord(static_cast<long>(t0 - 1000), 0.0);

    m_history->IntegrateBoatSpeed(t0, t0);        // starts the clock
    m_history->IntegrateBoatSpeed(t0 + 200, t0 + 200);  // no boat speed yet
    m_history->IntegrateBoatSpeed(t0 + 400, t0 + 400);
    EXPECT_EQ(RecordCount(), 1u);

    DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, 5.0, true);
    Publish(std::move(speed));
    for (int64_t t = t0 + 600; t <= t0 + 1600; t += 200)
    {
        g_now = t;
        m_history->IntegrateBoatSpeed(t, t);  // 3 m for the whole gap, then 1 m per tick
    }
    EXPECT_EQ(RecordCount(), 7u);
    EXPECT_NEAR(NorthSince(static_cast<long>(t0)),
                Step(cLatitude, cLongitude, 0.0, 3.0, true) + 5 * Step(cLatitude, cLongitude, 0.0, 1.0, true),
                1e-12);
}

// The system clock set an hour ahead or back between two 200 ms ticks: the step is 1 m at
// 5 m/s, not 18 km or a negative distance; the record keeps the system-clock time stamp.
TEST_F(DataArrayTest, AStepOfTheSystemClockIsNoDistance)
{
    Build(false);
    SetCourse(0.0);
    DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, 5.0, true);
    Publish(std::move(speed));
    m_history->AddPulseDataRecord(static_cast<long>(cNow - 30000), 0.0);
    const int64_t steady = 1000;
    m_history->IntegrateBoatSpeed(cNow - 10000, steady);
    m_history->IntegrateBoatSpeed(cNow - 10000 + 3600000, steady + 200);
    m_history->IntegrateBoatSpeed(cNow - 10000, steady + 400);
    for (int i = 0; i < 4; ++i)
        m_history->AddPulseDataRecord(static_cast<long>(cNow), 0.0);
    EXPECT_EQ(RecordCount(), 7u);
    EXPECT_NEAR(NorthSince(static_cast<long>(cNow - 20000)), 2 * Step(cLatitude, cLongitude, 0.0, 1.0, true),
                1e-12);
}

TEST_F(DataArrayTest, APaddleWheelOrGnssSpeedIsNotIntegrated)
{
    UsePaddleWheel();
    Build();
    SetCourse(0.0);
    DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, 5.0, true);
    Publish(std::move(speed));
    m_history->IntegrateBoatSpeed(cNow, cNow);
    m_history->IntegrateBoatSpeed(cNow + 200, cNow + 200);
    EXPECT_EQ(RecordCount(), 0u);

    m_config.InsertValue("SpeedSource0", "Source", "NMEA0183");
    m_config.InsertValue("SpeedInput", "UseGPS", "true");
    Publish(DataItem(0x9700, eConfigSpeedLog, nullptr));
    m_history->IntegrateBoatSpeed(cNow + 400, cNow + 400);
    m_history->IntegrateBoatSpeed(cNow + 600, cNow + 600);
    EXPECT_EQ(RecordCount(), 0u);

    m_config.InsertValue("SpeedInput", "UseGPS", "false");
    Publish(DataItem(0x9700, eConfigReloadAll, nullptr));
    g_now = cNow + 1000;  // the stamps are the clock's own
    m_history->IntegrateBoatSpeed(cNow + 800, cNow + 800);
    m_history->IntegrateBoatSpeed(cNow + 1000, cNow + 1000);
    EXPECT_EQ(RecordCount(), 1u);
}

TEST_F(DataArrayTest, TheThreadIntegratesOnItsOwn)
{
    TimeUtility::SetClockForTesting(nullptr);
    TimeUtility::SetSteadyClockForTesting(nullptr);
    TimeUtility::SetCoarseSteadyClockForTesting(nullptr);
    Build(false);
    SetCourse(0.0);
    ASSERT_TRUE(m_history->StartThread());
    DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, 5.0, false);
    Publish(std::move(speed));
    for (int i = 0; i < 50 && RecordCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(RecordCount(), 0u);
}

// Fixes are queued for the history while it is destroyed: it leaves the bus first,
// and none of them reaches it afterwards (the sanitizer sees any that does).
TEST(DataArrayLifetime, DestroyedWithFixesQueuedForIt)
{
    MessageQueueImplementation<DataItem> bus;
    ASSERT_TRUE(bus.StartThread());
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, &bus);
    BusGate gate;
    bus.Subscribe(eSenderOZProcessor, &gate);
    auto history = std::make_unique<DataArray>(nullptr, config, store, &bus);
    for (int i = 1; i <= 20; ++i)
    {
        DataItem fix(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        fix.m_sequence = static_cast<uint8_t>(i);
        fix.AddFloatDataElement(eFieldGNSSLatitude, 50.0, true);
        fix.AddFloatDataElement(eFieldGNSSLongitude, -1.0, true);
        fix.AddIntegerDataElement(eFieldGNSSFixTime, static_cast<unsigned char>(0), false, 43200, true);
        bus.PublishData(std::move(fix));
    }
    gate.WaitUntilHeld();
    history.reset();
    gate.Open();
    bus.WaitUntilIdle();
    EXPECT_EQ(gate.Seen().size(), 20u);
    bus.Unsubscribe(&gate);
}
} // namespace
