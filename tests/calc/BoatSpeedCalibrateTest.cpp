#include "calc/BoatSpeed.h"
#include "calc/BoatSpeedCalibrate.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "navigation/GPSData.h"
#include "store/DataArray.h"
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
#include <limits>
#include <list>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

TEST(BoatSpeedCalibrateQuadrantTest, CoursesFallIntoHalfOpenBands)
{
    const struct
    {
        double course;
        eQuadrant quadrant;
    } cases[] = {
        {0.0, eQuadrantNorth},    {10.0, eQuadrantNorth},   {44.9, eQuadrantNorth},  {45.0, eQuadrantEast},
        {134.9, eQuadrantEast},   {135.0, eQuadrantSouth},  {190.0, eQuadrantSouth}, {225.0, eQuadrantWest},
        {314.9, eQuadrantWest},   {315.0, eQuadrantNorth},  {360.0, eQuadrantNorth}, {400.0, eQuadrantNorth},
        {-90.0, eQuadrantWest},   {-170.0, eQuadrantSouth}, {cNaN, eQuadrantNorth},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoatSpeedCalibrate::GetQuadrant(c.course), c.quadrant) << c.course;
}

TEST(BoatSpeedCalibrateQuadrantTest, TheCrossTideErrorIsTheAngleBetweenTheCourses)
{
    const struct
    {
        double water, ground, error;
    } cases[] = {
        {10.0, 30.0, 20.0}, {350.0, 10.0, 20.0}, {10.0, 350.0, 20.0}, {-170.0, 170.0, 20.0},
        {10.0, 190.0, 180.0}, {-90.0, 90.0, 180.0}, {0.0, 0.0, 0.0}, {-10.0, 350.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(BoatSpeedCalibrate::CrossTideError(c.water, c.ground), c.error, 1e-9)
            << c.water << " " << c.ground;
}

CalibrationRunData Leg(double waterCourse, double groundCourse, double waterDistance, double groundDistance)
{
    CalibrationRunData run;
    run.m_waterCourse = waterCourse;
    run.m_groundCourse = groundCourse;
    run.m_waterDistance = waterDistance;
    run.m_groundDistance = groundDistance;
    return run;
}

TEST(BoatSpeedCalibrateQuadrantTest, EveryQuadrantWeighsTheSame)
{
    // A stream of 5 % of the boat speed along a leg sailed both ways cancels.
    EXPECT_NEAR(BoatSpeedCalibrate::OverallRatio({Leg(10, 10, 1000, 1050), Leg(190, 190, 1000, 950)}), 1.0, 1e-12);
    // Three runs east (1.0, 1.1, 1.2: mean 1.1) and one west (0.9) count as two quadrants.
    EXPECT_NEAR(BoatSpeedCalibrate::OverallRatio({Leg(90, 90, 1000, 1000), Leg(100, 100, 1000, 1100),
                                                  Leg(80, 80, 1000, 1200), Leg(-90, -90, 1000, 900)}),
                1.0, 1e-12);
    // The ground leg is projected on the water course.
    EXPECT_NEAR(BoatSpeedCalibrate::OverallRatio({Leg(350, 10, 1000, 1000)}), std::cos(20.0 * M_PI / 180.0),
                1e-12);
    EXPECT_EQ(BoatSpeedCalibrate::OverallRatio({}), 0.0);
}

// Ten o'clock UTC on some day.
constexpr int64_t cMorning = 1700000000000LL - (1700000000000LL % 86400000LL) + 36000000LL;
std::atomic<int64_t> g_now{cMorning};
int64_t TestClock()
{
    return g_now.load();
}
// The steps the system clock was set by: the steady clock runs as the system clock does
// apart from them.
std::atomic<int64_t> g_clockSet{0};
int64_t TestSteadyClock()
{
    return g_now.load() - g_clockSet.load();
}

// Points north and south of 50N 1W on WGS84 (GeodSolve).
constexpr double cStartLatitude = 50.0;
constexpr double cLongitude = -1.0;
constexpr double c105mNorth = 50.000943997797407;
constexpr double c100mNorth = 50.000899045524839;
constexpr double c95mSouthOf100mNorth = 50.000044952279566;

// A calibration run over a GNSS source, a position and pulse history and a boat speed on
// a data store the test fills; the second between two samples is the test's step.
class BoatSpeedCalibrateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cMorning;
        g_clockSet = 0;
        TimeUtility::SetClockForTesting(&TestClock);
        TimeUtility::SetSteadyClockForTesting(&TestSteadyClock);
        m_config.InsertValue("GPS", "Default", "GPSSource0");
        m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
    }
    void TearDown() override
    {
        m_calibrate.reset();
        m_dataArray.reset();
        m_gps.reset();
        m_boatSpeed.reset();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }

    void Build(const char* speedSource)
    {
        m_config.InsertValue("SpeedSource0", "Source", speedSource);
        m_config.InsertValue("SpeedSource0", "PulseFreq", "5.0");
        m_config.InsertValue("SpeedSource0", "CalibrationFactor", "1.0");
        m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, m_store, m_capture.Bus());
        m_gps = std::make_unique<GPSData>(m_config, &m_database, m_store, m_capture.Bus());
        m_dataArray = std::make_unique<DataArray>(nullptr, m_config, m_store, m_capture.Bus());
        m_calibrate = std::make_unique<BoatSpeedCalibrate>(m_boatSpeed.get(), m_dataArray.get(), m_store, m_gps.get(),
                                                           m_capture.Bus(), [this] { Step(); });
        m_capture.Wait();
        m_store.Set(eFieldBoatSpeedKts_1200, 0x0F00, 6.0);
        m_store.Set(eFieldHeelAngleDeg, 0x1000, 10.0);
    }

    void Fix(double latitude)
    {
        m_store.Set(eFieldGNSSLatitude, 0x0C00, latitude);
        m_store.Set(eFieldGNSSNorthSouth, 0x0C00, 'N');
        m_store.Set(eFieldGNSSLongitude, 0x0C00, cLongitude);
        m_store.Set(eFieldGNSSEastWest, 0x0C00, 'W');
        m_store.Set(eFieldGNSSFixTime, 0x0C00, 36000);
    }

    // The boat at a fix for ten seconds, steering the course, with no way through the water;
    // historyTakesTheFix false: the position history has not taken the fix (yet).
    void LieAt(double latitude, double course, bool historyTakesTheFix = true)
    {
        Fix(latitude);
        m_store.Set(eFieldCourseDegT, 0x0F00, course);
        if (historyTakesTheFix)
            m_dataArray->AddPositionDataRecord(static_cast<long>(g_now.load()), latitude, cLongitude);
        for (int i = 0; i < 10; ++i)
        {
            g_now += 1000;
            m_dataArray->AddPulseDataRecord(static_cast<long>(g_now.load()), 0.0);
        }
    }

    // One run: the steps are done one per second; the run is stopped in the last one.
    std::vector<DataItem> RunWith(std::vector<std::function<void()>> steps)
    {
        m_steps = std::move(steps);
        m_step = 0;
        m_lastStep = std::promise<void>();
        const size_t before = m_capture.Wait().size();
        m_calibrate->_startNewRun();
        EXPECT_EQ(m_lastStep.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        m_calibrate->_endCurrentRun();
        std::vector<DataItem> items = m_capture.Wait();
        items.erase(items.begin(), items.begin() + static_cast<long>(before));
        return items;
    }

    void Step()
    {
        g_now += 1000;
        if (m_step < m_steps.size())
            m_steps[m_step]();
        if (++m_step == m_steps.size())
        {
            // The test stops the run now; the run waits here until it has, so this second
            // ends with one more sample, as a stop does. (A thread that stopped itself would
            // race its starter, which may still be storing the thread.)
            m_lastStep.set_value();
            while (m_calibrate->IsRunning())
                std::this_thread::yield();
        }
    }

    // A second lying still: a step of no run (the log's steps go on while the boat lies).
    std::function<void()> Still()
    {
        return [this] { m_dataArray->AddPulseDataRecord(static_cast<long>(g_now.load()), 0.0); };
    }

    // Sails the distance through the water on the current course and moves the fix.
    std::function<void()> Sail(double metres, double latitude)
    {
        return [this, metres, latitude] {
            m_dataArray->AddPulseDataRecord(static_cast<long>(g_now.load()), metres);
            Fix(latitude);
        };
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<GPSData> m_gps;
    std::unique_ptr<DataArray> m_dataArray;
    std::unique_ptr<BoatSpeedCalibrate> m_calibrate;
    std::vector<std::function<void()>> m_steps;
    size_t m_step = 0;
    std::promise<void> m_lastStep;
};

TEST_F(BoatSpeedCalibrateTest, ALogReadingFivePercentLowGetsItsFactorRaised)
{
    Build("NMEA0183");
    LieAt(cStartLatitude, 0.0);
    // 100 m through the water and 105 m over ground, due north; stopped in the next second.
    const std::vector<DataItem> items = RunWith({Sail(100.0, c105mNorth), Still()});

    const std::vector<double> distances = ValuesOf(items, eFieldBSPCalCurrentDistance);
    ASSERT_EQ(distances.size(), 2u);  // the stop still takes one more sample
    EXPECT_NEAR(distances[0], 105.0, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalBoatHeading).at(0), 0.0, 1e-9);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalCrossTideError).at(0), 0.0, 1e-9);
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            EXPECT_FALSE(element->m_ages);

    EXPECT_EQ(ValuesOf(items, eFieldCalibrateAvgBoatSpeed), std::vector<double>{6.0});
    EXPECT_EQ(ValuesOf(items, eFieldCalibrateAvgHeelAngle), std::vector<double>{10.0});
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalibrationFactor).at(0), 1.05, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCorrectionPercent).at(0), 5.0, 1e-4);
    EXPECT_FALSE(HasField(items, eFieldBSPCorrectionPulseFreq));

    const std::list<CalibrationRunData> runs = m_calibrate->GetRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs.front().m_waterDistance, 100.0, 1e-6);
    EXPECT_NEAR(runs.front().m_groundDistance, 105.0, 1e-6);
    EXPECT_EQ(runs.front().m_startLatitude, cStartLatitude);
    EXPECT_EQ(runs.front().m_meanBoatSpeed, 6.0);
    EXPECT_EQ(runs.front().m_startTime, cMorning + 10000);
}

// The clock set back ten minutes in the middle of a run: the run's water distance is still
// all that was sailed since its start (the start placed on the clock as set now).
TEST_F(BoatSpeedCalibrateTest, ARunAcrossAStepOfTheClockCountsAllItsWaterDistance)
{
    Build("NMEA0183");
    LieAt(cStartLatitude, 0.0);
    const std::function<void()> setBack = [this] {
        g_now -= 600000;
        g_clockSet -= 600000;
        Sail(50.0, c100mNorth)();
    };
    RunWith({Sail(50.0, cStartLatitude), setBack, Still()});
    const std::list<CalibrationRunData> runs = m_calibrate->GetRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs.front().m_waterDistance, 100.0, 1e-3);
    EXPECT_NEAR(runs.front().m_groundDistance, 100.0, 1e-6);
}

TEST_F(BoatSpeedCalibrateTest, APaddleWheelGetsANewPulseRateAndReciprocalRunsCancelTheStream)
{
    Build("Speed Board");
    LieAt(cStartLatitude, 0.0);
    std::vector<DataItem> items = RunWith({Sail(100.0, c105mNorth), Still()});
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCorrectionPercent).at(0), (1.0 - 1.05) / 1.05 * 100.0, 1e-4);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCorrectionPulseFreq).at(0), 5.0 / 1.05, 1e-6);
    EXPECT_FALSE(HasField(items, eFieldBSPCalibrationFactor));

    // Back south from there: 100 m through the water, 95 m over ground against the stream.
    LieAt(c100mNorth, 180.0);
    m_store.Set(eFieldCourseDegT, 0x0F00, 180.0);
    items = RunWith({Sail(100.0, c95mSouthOf100mNorth), Still()});
    EXPECT_NEAR(std::fabs(ValuesOf(items, eFieldBSPCalBoatHeading).at(0)), 180.0, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCorrectionPercent).at(0), 0.0, 0.01);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCorrectionPulseFreq).at(0), 5.0, 0.001);
    EXPECT_EQ(m_calibrate->GetRuns().size(), 2u);
}

TEST_F(BoatSpeedCalibrateTest, ACrossTideIsFoldedAndARunWithNoWaterDistanceIsNotCounted)
{
    Build("NMEA0183");
    EventLogWatch log;
    LieAt(cStartLatitude, 350.0);
    // Through the water on 350, over ground on 10 (east of the start).
    std::vector<DataItem> items = RunWith({[this] {
        m_dataArray->AddPulseDataRecord(static_cast<long>(g_now.load()), 100.0);
        m_store.Set(eFieldGNSSLatitude, 0x0C00, 50.000885386751456);
        m_store.Set(eFieldGNSSLongitude, 0x0C00, -0.999757794070055);  // GeodSolve: 50 -1 10 100
    }});
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalCrossTideError).at(0), 20.0, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalBoatHeading).at(0), -10.0, 1e-6);
    EXPECT_EQ(m_calibrate->GetRuns().size(), 1u);

    // A run without way through the water: logged, the correction stays that of the first.
    LieAt(cStartLatitude, 0.0);
    items = RunWith({[] {}});
    EXPECT_TRUE(log.Contains("Boat Speed Calibration run has no water distance: not counted"));
    EXPECT_EQ(m_calibrate->GetRuns().size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalibrationFactor).at(0), std::cos(20.0 * M_PI / 180.0), 1e-6);
}

// A run started before the position history has taken a fix (its steps in degrees at 0 N 0 E,
// where it started without a stored position): the run through the water is still its metres
// and course at the boat's latitude, not 84 m on 033 for 100 m on 045.
TEST_F(BoatSpeedCalibrateTest, ARunBeforeTheHistoryHasAFixCountsItsWaterRunAtTheBoatsLatitude)
{
    Build("NMEA0183");
    LieAt(cStartLatitude, 45.0, false);
    const std::vector<DataItem> items = RunWith({Sail(100.0, c100mNorth), Still()});
    EXPECT_NEAR(ValuesOf(items, eFieldBSPCalBoatHeading).at(0), 45.0, 1e-6);
    const std::list<CalibrationRunData> runs = m_calibrate->GetRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs.front().m_waterDistance, 100.0, 1e-6);
    EXPECT_NEAR(runs.front().m_waterCourse, 45.0, 1e-6);
}

TEST_F(BoatSpeedCalibrateTest, WithoutACountedRunTheFactorStays)
{
    Build("NMEA0183");
    LieAt(cStartLatitude, 0.0);
    const std::vector<DataItem> items = RunWith({[] {}});
    EXPECT_EQ(ValuesOf(items, eFieldBSPCalibrationFactor), std::vector<double>{1.0});
    EXPECT_EQ(ValuesOf(items, eFieldBSPCorrectionPercent), std::vector<double>{0.0});
}

TEST_F(BoatSpeedCalibrateTest, LostPositionOrHistoryAbortsTheRunAndKeepsEarlierRuns)
{
    Build("NMEA0183");
    EventLogWatch log;
    LieAt(cStartLatitude, 0.0);
    RunWith({Sail(100.0, c105mNorth), Still()});
    ASSERT_EQ(m_calibrate->GetRuns().size(), 1u);

    LieAt(cStartLatitude, 0.0);
    std::vector<DataItem> items = RunWith({[this] { m_store.Remove(eFieldGNSSLatitude, 0x0C00); }});
    EXPECT_TRUE(log.Contains("Exception Caught in Boat Speed Calibrate Thread std::exception"));
    EXPECT_FALSE(HasField(items, eFieldBSPCorrectionPercent));
    EXPECT_EQ(m_calibrate->GetRuns().size(), 1u);

    // A history that does not reach back to the start of the run.
    m_dataArray->EmptyRecordData();
    Fix(cStartLatitude);
    items = RunWith({[] {}});
    EXPECT_FALSE(HasField(items, eFieldBSPCorrectionPercent));
    EXPECT_EQ(m_calibrate->GetRuns().size(), 1u);
    EXPECT_FALSE(m_calibrate->IsRunning());
}

TEST_F(BoatSpeedCalibrateTest, NoPositionAtTheStartEndsTheRunQuietly)
{
    Build("NMEA0183");
    const size_t before = m_capture.Wait().size();
    m_calibrate->_startNewRun();
    m_calibrate->_endCurrentRun();
    EXPECT_EQ(m_capture.Wait().size(), before);
    EXPECT_TRUE(m_calibrate->GetRuns().empty());
    EXPECT_FALSE(m_calibrate->IsRunning());
    m_calibrate->_endCurrentRun();  // stop without a run returns at once
}

// A source that gives latitude and longitude only (NMEA 2000, the inertial sensor) cannot
// start a run: the run used to end without a word.
TEST_F(BoatSpeedCalibrateTest, ARunThatCannotStartSaysWhyInOneLine)
{
    Build("NMEA0183");
    {
        EventLogWatch log;
        m_calibrate->_startNewRun();
        m_calibrate->_endCurrentRun();
        EXPECT_EQ(log.Count("Boat Speed Calibration not started: no GNSS position"), 1);
    }
    m_store.Set(eFieldGNSSLatitude, 0x0C00, 50.0);
    m_store.Set(eFieldGNSSLongitude, 0x0C00, cLongitude);
    EventLogWatch log;
    m_calibrate->_startNewRun();
    m_calibrate->_endCurrentRun();
    EXPECT_EQ(log.Count("Boat Speed Calibration not started: the GNSS source (0x0c00) gives no fix time"), 1);
    EXPECT_TRUE(m_calibrate->GetRuns().empty());
}

TEST_F(BoatSpeedCalibrateTest, RestartEndsTheRunForgetsAllRunsAndPublishesZeros)
{
    Build("NMEA0183");
    LieAt(cStartLatitude, 0.0);
    RunWith({Sail(100.0, c105mNorth), Still()});

    LieAt(cStartLatitude, 0.0);
    std::promise<void> sampling;
    m_steps = {[&sampling] { sampling.set_value(); }};
    m_step = 0;
    m_steps.push_back([] {});  // never reached: the restart ends the run
    m_lastStep = std::promise<void>();
    const size_t before = m_capture.Wait().size();
    m_calibrate->_startNewRun();
    sampling.get_future().wait();
    EXPECT_TRUE(m_calibrate->StartThread());  // "start" during a run changes nothing
    m_calibrate->_startNewCalibration();
    std::vector<DataItem> items = m_capture.Wait();
    items.erase(items.begin(), items.begin() + static_cast<long>(before));

    EXPECT_TRUE(m_calibrate->GetRuns().empty());
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(HasField(items, eFieldBSPCorrectionPercent));  // the run's result first
    const DataItem& zeros = items.back();
    std::vector<int> fields;
    for (const auto& element : zeros.m_elements)
    {
        fields.push_back(element->m_fieldId);
        EXPECT_EQ(element->m_value, 0.0);
        EXPECT_FALSE(element->m_ages);
    }
    EXPECT_EQ(fields, (std::vector<int>{0x1550, 0x1551, 0x1552, 0x1556, 0x1555, 0x1553, 0x1554}));
    EXPECT_TRUE(BoatSpeedCalibrate::m_sInstance.Is(m_calibrate.get()));
}
} // namespace

// The web interface's requests reach the object through its instance pointer. Deleting
// the object clears the pointer before it stops the run in progress, so no request can
// start a new run on an object that is going.
TEST_F(BoatSpeedCalibrateTest, DeletingClearsTheInstancePointerBeforeTheRunStops)
{
    Build("NMEA0183");
    LieAt(cStartLatitude, 0.0);
    m_calibrate.reset();
    std::promise<void> running;
    bool waited = false;
    std::atomic<bool> clearedBeforeStop{false};
    BoatSpeedCalibrate* calibrate = nullptr;
    auto owned = std::make_unique<BoatSpeedCalibrate>(
        m_boatSpeed.get(), m_dataArray.get(), m_store, m_gps.get(), m_capture.Bus(), [&] {
            if (waited)
                return;
            waited = true;
            running.set_value();
            // The run's first second lasts until the deletion has stopped the run.
            while (calibrate->IsRunning())
                std::this_thread::yield();
            clearedBeforeStop = BoatSpeedCalibrate::m_sInstance.Is(nullptr);
        });
    calibrate = owned.get();
    EXPECT_TRUE(BoatSpeedCalibrate::m_sInstance.Use([](BoatSpeedCalibrate& object) { object._startNewRun(); }));
    running.get_future().wait();
    owned.reset();
    EXPECT_TRUE(clearedBeforeStop);
    EXPECT_FALSE(BoatSpeedCalibrate::m_sInstance.Use([](BoatSpeedCalibrate&) {}));
}
