#include "navigation/WindFixture.h"

#include "navigation/AngleRange.h"

#include "calc/HeelAngle.h"
#include "core/TimeUtility.h"
#include "n2k/ProductInfo.h"
#include "support/EventLogWatch.h"
#include "support/KnownDevices.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace
{
constexpr eSenderInstance cInstance2 = static_cast<eSenderInstance>(2);
constexpr eSenderInstance cInstance1 = static_cast<eSenderInstance>(1);

std::atomic<int64_t> g_steady{0};
int64_t FakeSteadyClock()
{
    return g_steady.load();
}

// The steady clock held by the test for its lifetime.
class HeldSteadyClock
{
public:
    explicit HeldSteadyClock(int64_t start)
    {
        g_steady = start;
        TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
    }
    ~HeldSteadyClock() { TimeUtility::SetSteadyClockForTesting(nullptr); }
    HeldSteadyClock(const HeldSteadyClock&) = delete;
    HeldSteadyClock& operator=(const HeldSteadyClock&) = delete;
};

std::atomic<int64_t> g_system{0};
int64_t FakeSystemClock()
{
    return g_system.load();
}

// The system clock held by the test for its lifetime (a pulse board's clock is measured by it).
class HeldSystemClock
{
public:
    explicit HeldSystemClock(int64_t start)
    {
        g_system = start;
        TimeUtility::SetClockForTesting(&FakeSystemClock);
    }
    ~HeldSystemClock() { TimeUtility::SetClockForTesting(nullptr); }
    HeldSystemClock(const HeldSystemClock&) = delete;
    HeldSystemClock& operator=(const HeldSystemClock&) = delete;
};

class WindDataMeasuredTest : public WindFixture
{
protected:
    void NmeaSource(int index, int instance)
    {
        const std::string section = "WindSource" + std::to_string(index);
        m_config.InsertValue(section, "Source", "NMEA0183");
        m_config.InsertValue(section, "Instance", std::to_string(instance));
    }

    void WindBoard(const std::string& pulseFreq = "1.04")
    {
        m_config.InsertValue("WindSource0", "Source", "Wind Board");
        m_config.InsertValue("WindSource0", "Instance", "1");
        m_config.InsertValue("WindSource0", "PulseFreq", pulseFreq);
    }

    // One wind-board reading: pulse time and counter, and the phase counts when given.
    void Board(long pulseTime, long counter)
    {
        DataItem item = Input(eSenderWindBoard, cInstance1);
        item.AddIntegerDataElement(eFieldWindPulseTimeMs, pulseTime, true);
        item.AddIntegerDataElement(eFieldWindPulseCount, counter, true);
        Publish(std::move(item));
    }

    // Input 0 on a 25 m mast with both mast-motion corrections on; the inertial sensor
    // pitches forward at 3 deg/s and rolls to port at 4 deg/s.
    void MastMotionInput()
    {
        NmeaSource(0, 2);
        m_config.InsertValue("WindSource0", "MastHeight", "25");
        m_config.InsertValue("WindSource0", "MastMotionAWAEnabled", "true");
        m_config.InsertValue("WindSource0", "MastMotionAWSEnabled", "true");
        m_store.Set(eFieldHeelGyroRate, 0x0E00, -4.0);
        m_store.Set(eFieldPitchGyroRate, 0x0E00, 3.0);
    }

    void Phases(long red, long green, long blue, long supply)
    {
        DataItem item = Input(eSenderWindBoard, cInstance1);
        item.AddIntegerDataElement(eFieldRedPhaseADC, red, true);
        item.AddIntegerDataElement(eFieldGreenPhaseADC, green, true);
        item.AddIntegerDataElement(eFieldBluePhaseADC, blue, true);
        item.AddIntegerDataElement(eFieldMHUSupplyADC, supply, true);
        Publish(std::move(item));
    }
};

// Angle offset and wind shear are added to every raw angle, through 0 and 180 degrees and
// in every quadrant; an input of another instance changes nothing.
TEST_F(WindDataMeasuredTest, OffsetAndShearTurnTheRawAngleInEveryQuadrant)
{
    NmeaSource(0, 2);
    m_config.InsertValue("WindSource0", "AngleOffset", "10");
    m_config.InsertValue("WindSource0", "WindShear", "5");
    auto wind = Build();

    struct AngleCase
    {
        double raw;
        double published;
        double mawa;
    };
    const AngleCase cases[] = {{170, 170, -175}, {0, 0, 15}, {90, 90, 105}, {270, -90, -75},
                               {180, 180, -165}, {350, -10, 5}, {-100, -100, -85}, {165, 165, 180}};
    for (const AngleCase& c : cases)
    {
        Wind(eSenderNMEA0183, cInstance2, c.raw, 10.0);
        WindFixture::Values out = Last();
        EXPECT_NEAR(out[eFieldRawMAWADeg], c.published, 1e-9) << c.raw;
        EXPECT_NEAR(out[eFieldMAWADeg], c.mawa, 1e-9) << c.raw;
        EXPECT_NEAR(out[eFieldMCMAWA], c.mawa, 1e-9) << c.raw;
        EXPECT_NEAR(out[eFieldCAWADeg], c.mawa, 1e-9) << c.raw;  // no heel: uncorrected
        EXPECT_NEAR(out[eFieldMAWSKts], 10.0, 1e-9);
        EXPECT_NEAR(out[eFieldMAWSMS], 5.1445, 1e-9);
        EXPECT_NEAR(out[eFieldInterCalcAWSMps], 5.1445, 1e-9);
        EXPECT_NEAR(out[eFieldCAWSKts], 10.0 * 0.51445 * 1.943784, 1e-9);  // the two factors give 0.99998
        EXPECT_EQ(out.count(eFieldMastMotionAWACorr), 0u);  // no roll and pitch rates
    }

    const size_t before = Outputs().size();
    Wind(eSenderNMEA0183, static_cast<eSenderInstance>(3), 20, 10);
    EXPECT_EQ(Outputs().size(), before);
}

TEST_F(WindDataMeasuredTest, MastRotationTurnsTheApparentAngle)
{
    NmeaSource(0, 2);
    m_config.InsertValue("WindSource0", "MastRotationEnabled", "true");
    m_config.InsertValue("WindSource0", "MastRotationSource", "Mast Rotation");
    EventLogWatch log;
    auto wind = Build();
    EXPECT_TRUE(log.Contains("  Mast Rotation Enabled on Source 1"));
    Wind(eSenderNMEA0183, cInstance2, 175, 10);
    EXPECT_NEAR(Last()[eFieldMAWADeg], 175, 1e-9);  // no rotation known: unchanged

    m_store.Set(eFieldMastRotation, 0x0F00, 10.0);  // any sender but the damping
    Wind(eSenderNMEA0183, cInstance2, 175, 10);
    EXPECT_NEAR(Last()[eFieldMAWADeg], -175, 1e-9);
    Wind(eSenderNMEA0183, cInstance2, -30, 10);
    EXPECT_NEAR(Last()[eFieldMAWADeg], -20, 1e-9);
    MeasuredWindData measured;
    wind->GetMeasuredWindData(measured);
    EXPECT_EQ(measured.mastRotation.Degrees(), 10.0);
}

TEST_F(WindDataMeasuredTest, AnAngleMarkedNotAvailableLeavesOnlyTheSpeed)
{
    NmeaSource(0, 2);
    m_config.InsertValue("WindSource0", "CalibrationFactor", "1.1");
    auto wind = Build();
    DataItem item = Input(eSenderNMEA0183, cInstance2);
    item.AddIntegerDataElement(eFieldRawMAWADeg, 0x7FFF, true);
    item.AddFloatDataElement(eFieldRawMAWSKts, 10.004, true);
    Publish(std::move(item));
    WindFixture::Values out = Last();
    for (eFieldId absent : {eFieldRawMAWADeg, eFieldMAWADeg, eFieldMCMAWA, eFieldCAWADeg, eFieldCAWSKts})
        EXPECT_EQ(out.count(absent), 0u) << absent;
    EXPECT_NEAR(out[eFieldRawMAWSKts], 10.004, 1e-9);
    EXPECT_EQ(out[eFieldMAWSKts], 11.0);  // 11.0044 to two decimals
    EXPECT_NEAR(out[eFieldMAWSMS], 11.0 * 0.51445, 1e-9);
    EXPECT_EQ(out.count(eFieldWindPulseFreqHz), 1u);
}

// Heel 60 degrees: the athwartships part is read short by cos 60, in every quadrant; at
// head to wind and dead downwind there is none.
TEST_F(WindDataMeasuredTest, HeelStretchesTheAthwartshipsWindInEveryQuadrant)
{
    NmeaSource(0, 2);
    m_config.InsertValue("WindSource0", "HeelAngleCorrEnabled", "true");
    m_config.InsertValue("WindSource0", "HeelSpeedCorrEnabled", "true");
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 60.0);
    auto wind = Build();
    struct HeelCase
    {
        double angle;
        double corrected;
        double cawsKnots;
    };
    const HeelCase cases[] = {{30, 49.107, 25.716},   {-30, -49.107, 25.716}, {150, 130.893, 25.716},
                              {-150, -130.893, 25.716}, {0, 0, 19.44},         {180, 180, 19.44}};
    for (const HeelCase& c : cases)
    {
        Wind(eSenderNMEA0183, cInstance2, c.angle, 19.44);  // 10.0009 m/s
        WindFixture::Values out = Last();
        EXPECT_NEAR(out[eFieldCAWADeg], c.corrected, 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldCAWSKts], c.cawsKnots, 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldHeelAngleCorrection], AngleRange::Signed180(c.corrected - c.angle), 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldHeelSpeedCorrection], c.cawsKnots - 19.44, 1e-3) << c.angle;
    }
}

// The inertial sensor's rates (pitching forward 3 deg/s, rolling to port 4 deg/s) and a
// 25 m mast, in three quadrants; below the threshold the correction is shown, not applied.
TEST_F(WindDataMeasuredTest, MastMotionFromTheHeelRates)
{
    MastMotionInput();
    HeelAngle heel(m_config, &m_database, m_store, m_capture.Bus());
    auto wind = Build(nullptr, &heel);
    struct MotionCase
    {
        double angle;
        double corrected;
        double knots;
        double speedCorrection;
        double angleCorrection;
    };
    const MotionCase cases[] = {{45, 46.7395, 19.7568, 4.2072, 1.7395},
                                {-135, -138.0242, 11.3675, -4.1822, -3.0242},
                                {180, 165.3797, 13.4405, -2.1092, -14.6203}};
    for (const MotionCase& c : cases)
    {
        Wind(eSenderNMEA0183, cInstance2, c.angle, 15.55);
        WindFixture::Values out = Last();
        EXPECT_NEAR(out[eFieldMAWABeforeMastMotion], c.angle, 1e-9) << c.angle;
        EXPECT_NEAR(out[eFieldMAWSBeforeMastMotion], 15.55, 1e-9) << c.angle;
        EXPECT_NEAR(out[eFieldMCMAWA], c.corrected, 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldMCMAWS], c.knots, 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldMastMotionAWSCorr], c.speedCorrection, 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldMastMotionAWACorr], c.angleCorrection, 1e-3) << c.angle;
        EXPECT_NEAR(out[eFieldCAWADeg], c.corrected, 1e-3) << c.angle;
    }
    std::list<double> values;
    EXPECT_GE(WindData::GetMastMotionData("correctedawa", values, -1), 2);  // samples and their mean
    EXPECT_NEAR(values.front(), 46.7395, 1e-3);

    m_config.InsertValue("Wind", "MotionThresholdEnabled", "true");
    m_config.InsertValue("Wind", "MotionThreshold", "20");
    Publish(DataItem(0x9700, eConfigMastMotion, nullptr));
    Wind(eSenderNMEA0183, cInstance2, 45, 15.55);
    WindFixture::Values out = Last();
    EXPECT_NEAR(out[eFieldMCMAWA], 45, 1e-9);
    EXPECT_NEAR(out[eFieldMCMAWS], 15.55, 1e-9);
    EXPECT_NEAR(out[eFieldMastMotionAWSCorr], 4.2072, 1e-3);

    // Without the rates the step and its four fields are left out.
    m_store.Remove(eFieldPitchGyroRate, 0x0E00);
    Wind(eSenderNMEA0183, cInstance2, 45, 15.55);
    out = Last();
    EXPECT_EQ(out.count(eFieldMastMotionAWACorr), 0u);
    EXPECT_EQ(out.count(eFieldMAWABeforeMastMotion), 0u);
    EXPECT_NEAR(out[eFieldMCMAWA], 45, 1e-9);
}

// An input that has sent an angle but never a speed gives mast motion nothing to correct:
// the measured angle goes on, never an unknown angle sent as 0 degrees.
TEST_F(WindDataMeasuredTest, MastMotionWithoutAWindSpeedKeepsTheMeasuredAngle)
{
    MastMotionInput();
    HeelAngle heel(m_config, &m_database, m_store, m_capture.Bus());
    auto wind = Build(nullptr, &heel);
    for (double angle : {45.0, -135.0})
    {
        DataItem item = Input(eSenderNMEA0183, cInstance2);
        item.AddFloatDataElement(eFieldRawMAWADeg, angle, true);
        Publish(std::move(item));
        WindFixture::Values out = Last();
        EXPECT_EQ(out.count(eFieldMAWABeforeMastMotion), 1u) << angle;
        EXPECT_NEAR(out[eFieldMCMAWA], angle, 1e-9) << angle;
        EXPECT_NEAR(out[eFieldCAWADeg], angle, 1e-9) << angle;
    }
}

// The wind speed is held with the time it came. An angle-only input goes on with it while
// it is within the store's 5-s limit, and the speeds made from it keep its time (so they
// age with it, not with the angle); beyond the limit the angle comes alone and those
// speeds are unknown. A speed an input gives as unknown is unknown at once, not the last.
// A held speed stamped later than the input (the clock was set back since, by more than
// the stamps' 1-ms granularity) is of unknown age: unknown too, until the next speed.
TEST_F(WindDataMeasuredTest, AHeldWindSpeedAgesFromTheTimeItCame)
{
    const HeldSteadyClock steady(1000000);  // the inputs' stamps alone tell their ages here
    NmeaSource(0, 2);
    auto wind = Build();
    constexpr int64_t t0 = 1700000000000LL;
    constexpr double cNone = 1e300;  // the input has no speed
    const double unknown = std::nan("");
    struct Step
    {
        int64_t at;          // after t0, ms
        double speed;        // knots, unknown or cNone
        double made;         // CAWS and MCMAWS, knots; NaN: unknown
        int64_t madeAt;      // after t0, the time they carry
    };
    const Step steps[] = {
        {0, 15.0, 15.0, 0},
        {1000, cNone, 15.0, 0},
        {5000, cNone, 15.0, 0},  // at the limit
        {5001, cNone, unknown, 0},
        {6000, 12.0, 12.0, 6000},
        {6100, unknown, unknown, 6100},
        {6200, cNone, unknown, 6100},  // not the 12 knots before the unknown
        {7000, 20.0, 20.0, 7000},
        {6999, cNone, 20.0, 7000},     // the clock set back by its granularity
        {6998, cNone, unknown, 0},     // by more
        {3000, cNone, unknown, 0},     // by 4 s
        {3100, 8.0, 8.0, 3100},        // the next speed after the step
        {3200, cNone, 8.0, 3100},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "at " << step.at);
        DataItem item = Input(eSenderNMEA0183, cInstance2);
        item.m_timestamp = t0 + step.at;
        item.AddFloatDataElement(eFieldRawMAWADeg, 45.0, true);
        if (step.speed != cNone)
            item.AddFloatDataElement(eFieldRawMAWSKts, step.speed, true);
        Publish(std::move(item));
        const std::vector<DataItem> items = m_capture.Wait();
        ASSERT_FALSE(items.empty());
        const DataItem& out = items.back();
        ASSERT_EQ(out.m_linkId, DataItem::ConvertLinkIdtoEnum('P'));
        std::map<eFieldId, const DataElement*> elements;
        for (const auto& element : out.m_elements)
            elements[element->m_fieldId] = element.get();
        ASSERT_EQ(elements.count(eFieldCAWADeg), 1u);
        EXPECT_NEAR(elements[eFieldCAWADeg]->m_value, 45.0, 1e-9);
        EXPECT_EQ(elements.count(eFieldRawMAWSKts), step.speed == cNone ? 0u : 1u);
        for (eFieldId field : {eFieldMCMAWS, eFieldCAWSKts})
        {
            ASSERT_EQ(elements.count(field), 1u) << field;
            const DataElement& made = *elements[field];
            if (std::isnan(step.made))
            {
                EXPECT_TRUE(made.IsUnknown()) << field;
                continue;
            }
            EXPECT_NEAR(made.m_value, step.made, 1e-3) << field;
            EXPECT_EQ(made.m_timestamp, t0 + step.madeAt) << field;
        }
    }
}

// The clock set back after a speed came: the held speed is unknown once the steady clock
// says it is older than 5 s, however young its stamp looks (it was kept and sent on for
// as long again as the step), and what is made from it is stamped as old as it is, so that
// it ages out of the store with it.
TEST_F(WindDataMeasuredTest, AHeldWindSpeedAgesByTheSteadyClockAcrossAStep)
{
    NmeaSource(0, 2);
    auto wind = Build();
    constexpr int64_t t0 = 1700000000000LL;
    constexpr int64_t s0 = 1000000;
    const HeldSteadyClock steady(s0);
    struct Case
    {
        int64_t backMs;   // the clock set back by this after the speed came
        int64_t afterMs;  // on the steady clock, the angle-only input after the speed
        bool held;
    };
    const Case cases[] = {
        {0, 4000, true},    {0, 5000, true},     {0, 5001, false},   {2000, 4000, true},
        {2000, 5000, true}, {2000, 5001, false}, {2000, 6999, false}, {4000, 1000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.backMs << " ms back, " << c.afterMs << " ms after");
        g_steady = s0;
        DataItem speed = Input(eSenderNMEA0183, cInstance2);
        speed.m_timestamp = t0;
        speed.AddFloatDataElement(eFieldRawMAWADeg, 45.0, true);
        speed.AddFloatDataElement(eFieldRawMAWSKts, 15.0, true);
        Publish(std::move(speed));
        m_capture.Wait();

        g_steady = s0 + c.afterMs;
        DataItem angle = Input(eSenderNMEA0183, cInstance2);
        angle.m_timestamp = t0 + c.afterMs - c.backMs;
        angle.AddFloatDataElement(eFieldRawMAWADeg, 45.0, true);
        Publish(std::move(angle));
        const std::vector<DataItem> items = m_capture.Wait();
        ASSERT_FALSE(items.empty());
        for (eFieldId field : {eFieldMCMAWS, eFieldCAWSKts})
        {
            const DataElement* made = nullptr;
            for (const auto& element : items.back().m_elements)
                if (element->m_fieldId == field)
                    made = element.get();
            ASSERT_NE(made, nullptr) << field;
            EXPECT_EQ(!made->IsUnknown(), c.held) << field;
            if (c.held)
            {
                EXPECT_NEAR(made->m_value, 15.0, 1e-3) << field;
                EXPECT_EQ(made->m_timestamp, t0 - c.backMs) << field;
            }
        }
    }
}

// Angle-only inputs start the corrections from the measured speed every time: mast motion
// is not taken off the speed it has already corrected.
TEST_F(WindDataMeasuredTest, AngleOnlyInputsDoNotCorrectTheSpeedAgain)
{
    MastMotionInput();
    HeelAngle heel(m_config, &m_database, m_store, m_capture.Bus());
    auto wind = Build(nullptr, &heel);
    Wind(eSenderNMEA0183, cInstance2, 45.0, 10.0);
    const double corrected = Last()[eFieldMCMAWS];
    ASSERT_GT(std::fabs(corrected - 10.0), 0.01);
    for (int i = 0; i < 3; ++i)
    {
        DataItem item = Input(eSenderNMEA0183, cInstance2);
        item.AddFloatDataElement(eFieldRawMAWADeg, 45.0, true);
        Publish(std::move(item));
        EXPECT_NEAR(Last()[eFieldMCMAWS], corrected, 1e-9) << i;
    }
}

TEST_F(WindDataMeasuredTest, HeelCorrectionsAreWorkedOutButAppliedOnlyWhenEnabled)
{
    NmeaSource(0, 2);
    auto wind = Build();
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 60.0);
    Wind(eSenderNMEA0183, cInstance2, 30, 19.44);
    WindFixture::Values out = Last();
    EXPECT_NEAR(out[eFieldCAWADeg], 30.0, 1e-9);
    EXPECT_NEAR(out[eFieldCAWSKts], 19.44 * 0.51445 * 1.943784, 1e-9);
    EXPECT_NEAR(out[eFieldHeelAngleCorrection], 19.107, 1e-3);
    EXPECT_NEAR(out[eFieldHeelSpeedCorrection], 25.716 - 19.44, 1e-3);

    // Nearly flat (cos 85 is below 0.1): nothing to stretch.
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 85.0);
    Wind(eSenderNMEA0183, cInstance2, 30, 19.44);
    out = Last();
    EXPECT_NEAR(out[eFieldHeelAngleCorrection], 0.0, 1e-9);
    EXPECT_NEAR(out[eFieldHeelSpeedCorrection], 0.0, 1e-9);

    // No wind speed: no angle correction.
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 60.0);
    Wind(eSenderNMEA0183, cInstance2, 30, 0.0);
    out = Last();
    EXPECT_EQ(out[eFieldHeelAngleCorrection], 0.0);
    EXPECT_EQ(out[eFieldCAWSKts], 0.0);
}

TEST_F(WindDataMeasuredTest, ThreePhaseVaneDecodesInEveryQuadrant)
{
    WindBoard();
    auto wind = Build();
    struct PhaseCase
    {
        long red, green, blue;
        double angle;
    };
    // Phase counts about a mean of 1500 (7.25 V together: inside the nominal band); 135.054
    // degrees is 135.05 to two decimals, then 135.1; -44.946 is -44.95, then -44.9 in doubles.
    const PhaseCase cases[] = {{1000, 1750, 1750, 0},    {1146, 1371, 1983, 45},  {1500, 1067, 1933, 90},
                               {1854, 1017, 1629, 135.1},  {2000, 1250, 1250, 180}, {1854, 1629, 1017, -135.1},
                               {1500, 1933, 1067, -90},  {1146, 1983, 1371, -44.9}};
    for (const PhaseCase& c : cases)
    {
        Phases(c.red, c.green, c.blue, 0);
        WindFixture::Values out = Last();
        EXPECT_NEAR(out[eFieldRawMAWADeg], c.angle, 1e-9) << c.angle;
        EXPECT_NEAR(out[eFieldMAWADeg], c.angle, 1e-9) << c.angle;
        EXPECT_EQ(out[eFieldMHUErrorIf1], 0.0) << c.angle;
        EXPECT_NEAR(out[eFieldMHUAlphaVoltage], 1500 * 6.6 / 4095, 1e-9);
        EXPECT_NEAR(out[eFieldWindRedPhaseV], c.red * 6.6 / 4095, 1e-9);
        EXPECT_NEAR(out[eFieldWindGreenPhaseV], c.green * 6.6 / 4095, 1e-9);
        EXPECT_NEAR(out[eFieldWindBluePhaseV], c.blue * 6.6 / 4095, 1e-9);
    }
}

TEST_F(WindDataMeasuredTest, TheSupplyCheckAndTheMinimumSignal)
{
    WindBoard();
    auto wind = Build();

    // 3000 counts (4.84 V) against a supply count of 854 (5.0 V): valid; beta worked out
    // on the first decode.
    Phases(2000, 500, 500, 854);
    WindFixture::Values out = Last();
    EXPECT_EQ(out[eFieldMHUErrorIf1], 0.0);
    EXPECT_NEAR(out[eFieldRawMAWADeg], 180.0, 1e-9);
    EXPECT_NEAR(out[eFieldMHUBetaVoltage], 1.97395, 1e-5);
    EXPECT_NEAR(out[eFieldWindMHUVoltage], 854 * 3.3 / 845, 1e-9);

    // Equal phases give 0 degrees; against a supply of 11.13 V (count 1900) the check fails,
    // the angle still stands. Beta is kept from the first decode.
    Phases(1000, 1000, 1000, 1900);
    out = Last();
    EXPECT_EQ(out[eFieldMHUErrorIf1], 1.0);
    EXPECT_NEAR(out[eFieldRawMAWADeg], 0.0, 1e-9);
    EXPECT_NEAR(out[eFieldMHUBetaVoltage], 1.97395, 1e-5);

    // A mean of exactly 100 counts cannot be decoded: voltages and the error flag, no angle.
    Phases(100, 100, 100, 854);
    out = Last();
    EXPECT_EQ(out[eFieldMHUErrorIf1], 1.0);
    EXPECT_EQ(out.count(eFieldWindRedPhaseV), 1u);
    for (eFieldId absent : {eFieldRawMAWADeg, eFieldMAWADeg, eFieldMCMAWA, eFieldCAWADeg})
        EXPECT_EQ(out.count(absent), 0u) << absent;
    EXPECT_EQ(out.count(eFieldMAWSKts), 0u);  // no pulses in it: it measures nothing of the cups

    Phases(101, 100, 100, 854);  // a mean of 100.33: decoded
    out = Last();
    EXPECT_NEAR(out[eFieldRawMAWADeg], 180.0, 1e-9);

    Angle angle(33.0);
    double alpha = -1, beta = -1;
    EXPECT_FALSE(wind->CalculateWindAngle(angle, 0, alpha, beta));  // 101/100/100 stored
    EXPECT_NEAR(angle.Degrees(), 180.0, 1e-9);
    EXPECT_FALSE(wind->CalculateWindAngle(angle, 3, alpha, beta));  // no such input
}

// Eleven pulses over half a second at 1.04 Hz per knot: 10 intervals / 0.5 s / 1.04.
TEST_F(WindDataMeasuredTest, PulsesGiveTheWindSpeed)
{
    WindBoard();
    auto wind = Build();
    const long start = 40000000;
    for (int i = 0; i <= 10; ++i)
        Board(start + 50 * i, 65530 + i);  // the counter wraps on the way
    WindFixture::Values out = Last();
    EXPECT_NEAR(out[eFieldRawMAWSKts], 10 / 0.5 / 1.04, 1e-9);
    EXPECT_NEAR(out[eFieldWindPulseFreqHz], 20.0, 1e-9);
    EXPECT_EQ(out[eFieldMAWSKts], 19.23);
    EXPECT_EQ(wind->CalculateRawAWS(0), 19.23);
    EXPECT_TRUE(wind->IsPulseSource(0));
    EXPECT_FALSE(wind->IsPulseSource(1));
}

// A board whose cups turn at 20 Hz, a reading every 100 ms, falls silent and speaks again.
// Silent for 8 s while its counter runs on (its datagrams lost): the first reading after the
// silence carries every pulse of it, and the speed comes back at the cups' rate, never as all
// those pulses within the last 100 ms (100 knots). Restarted (a power glitch: 1.5 s silent,
// then counting again from 0): whatever its counter stood at, the speed is unknown until a
// second of readings after the restart gives it, then comes back at the cups' rate, never as a
// restart taken for a wrap (from 40,800 more than 24,000 pulses) nor a low one made from part of
// its window, and the restart is logged as the wind's. The cups are judged at the wind's own speed before (19.2
// knots): a restart from near the top of the range after a few seconds, or at once (a second's
// boot), is no wrap either.
TEST_F(WindDataMeasuredTest, ABoardBackFromASilenceOrARestartGivesTheCupsRate)
{
    struct Case
    {
        const char* what;
        long counterBefore;  // when the board falls silent
        int64_t silentMs;
        long counterAfter;   // in its first reading after: -1 for the pulses of the silence on
    };
    const Case cases[] = {{"silent for 8 s", 160, 8000, -1},
                          {"restarted from 40,800", 40800, 1400, 10},
                          {"restarted from 60,000", 60000, 1400, 10},
                          {"restarted from 3,000", 3000, 1400, 10},
                          {"restarted from 65,000 after 5 s", 65000, 5000, 10},
                          {"restarted from 65,400 at once", 65400, 1000, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HeldSteadyClock steady(1000000);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        WindBoard();
        auto wind = Build();
        long pulseTime = 40000000;
        long counter = c.counterBefore - 60;
        auto reading = [&] {
            Board(pulseTime, counter);
            pulseTime += 100;
            counter += 2;
            g_steady += 100;
        };
        for (int i = 0; i < 30; ++i)
            reading();
        // 20 pulses in the 1-s window, 19 intervals over 900 ms: a little above the cups' rate.
        const double before = Last()[eFieldRawMAWSKts];
        EXPECT_NEAR(before, 19.0 / 0.9 / 1.04, 1e-9);
        pulseTime += c.silentMs;
        g_steady += c.silentMs;
        counter = c.counterAfter < 0 ? counter + c.silentMs / 50 : c.counterAfter;
        for (int i = 0; i < 20; ++i)
        {
            reading();
            const double raw = Last()[eFieldRawMAWSKts];
            if (c.counterAfter >= 0 && i < 10)
            {
                EXPECT_TRUE(std::isnan(raw) && std::isnan(Last()[eFieldMAWSKts])) << i << ": " << raw;
                continue;
            }
            EXPECT_GE(raw, 20.0 / 1.04 - 1e-9) << i;
            EXPECT_LE(raw, before + 1e-9) << i;
        }
        EXPECT_NEAR(Last()[eFieldRawMAWSKts], before, 1e-9);
        const std::string restart = "Wind pulse counter went from " + std::to_string(c.counterBefore - 2) + " to 10";
        EXPECT_EQ(log.Count(restart), c.counterAfter < 0 ? 0 : 1);
        EXPECT_EQ(log.Count("pulse counter went"), c.counterAfter < 0 ? 0 : 1);
    }
}

// A wind board whose cups restart (a power glitch, the counter from 0 again): in the second
// of readings after the one counted as a restart their own speed (raw and measured) is
// unknown, and the wind made from them (the mast-motion corrected and the corrected apparent
// wind speed) goes on with the speed they last measured, by a reading taken, carrying its
// time, as an angle-only sentence's does: a moment leaves no gap in the wind. Only up to 5 s
// after that speed was measured: after a longer dark time, or restarts again and again, the
// wind speed is unknown until the cups' rate is back, and then it is theirs at once. While the
// board is dark the processor's own items under its sender (the recomputed apparent wind the
// true wind's pass sends, no pulses in them) come in every 100 ms, and the board's clock runs
// on: the cups' estimate, fading as the last readings leave its window (half of the cups'
// rate after half a second), is worked out on none of them, neither sent as the cups' speed
// nor held as measured. A reading overtaken on its way measures nothing either.
TEST_F(WindDataMeasuredTest, TheWindGoesOnWithTheCupsLastSpeedThroughTheirUnknownSecond)
{
    struct Case
    {
        const char* what;
        int64_t darkMs;        // after the last reading before the restart
        int64_t restartMs;     // the cups restart again at every this many ms of readings; 0 never
        int64_t lastsMs;       // the readings after the restart go on for this long
        int64_t againDarkMs;   // dark for this long before each restart after the first
        bool overtaken;        // a reading held back on its way comes in the dark
    };
    const Case cases[] = {
        {"restarted after 1.4 s dark", 1400, 0, 2500, 0, false},
        {"restarted at once", 0, 0, 2500, 0, false},
        {"restarted after 4.5 s dark", 4500, 0, 2500, 0, false},
        {"restarted after 5.5 s dark", 5500, 0, 2500, 0, false},
        {"restarted every 0.5 s", 0, 500, 7000, 0, false},
        {"restarted every 0.5 s after 4.9 s dark", 4900, 500, 3000, 0, false},
        {"restarted again 2 s after the first, dark 0.8 s before each", 800, 2000, 4500, 800, false},
        {"a reading overtaken in the dark before the restart", 1400, 0, 2500, 0, true},
    };
    struct Value
    {
        double value;
        int64_t time;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        constexpr int64_t t0 = 1700000000000LL;
        HeldSteadyClock steady(1000000);
        HeldSystemClock system(t0);
        WindBoard();
        auto wind = Build();
        int64_t at = 0;
        auto pass = [&](int64_t ms) {
            at += ms;
            g_system += ms;
            g_steady += ms;
        };
        long pulseTime = static_cast<long>((t0 % 86400000) - 1);
        long counter = 1000;
        // A reading 45 degrees on the starboard bow with the cups at 20 Hz (at a given pulse
        // time and counter); what the wind component made of it.
        auto send = [&](long time, long count) {
            DataItem item = Input(eSenderWindBoard, cInstance1);
            item.m_timestamp = t0 + at;
            item.AddIntegerDataElement(eFieldWindPulseTimeMs, time, true);
            item.AddIntegerDataElement(eFieldWindPulseCount, count, true);
            item.AddIntegerDataElement(eFieldRedPhaseADC, 1146, true);
            item.AddIntegerDataElement(eFieldGreenPhaseADC, 1371, true);
            item.AddIntegerDataElement(eFieldBluePhaseADC, 1983, true);
            item.AddIntegerDataElement(eFieldMHUSupplyADC, 0, true);
            Publish(std::move(item));
            std::map<eFieldId, Value> out;
            const std::vector<DataItem> items = m_capture.Wait();
            if (!items.empty())
                for (const auto& element : items.back().m_elements)
                    out[element->m_fieldId] = Value{element->m_value, element->m_timestamp};
            return out;
        };
        auto reading = [&] {
            std::map<eFieldId, Value> out = send(pulseTime, counter);
            pulseTime += 100;
            counter += 2;
            pass(100);
            return out;
        };
        // Dark for that long, the processor's own wind item coming in every 100 ms: it makes
        // nothing of the cups.
        long heldTime = -1, heldCounter = 0;
        auto dark = [&](int64_t ms) {
            for (int64_t gone = 0; gone < ms; gone += 100)
            {
                const size_t before = m_capture.Wait().size();
                DataItem own(eSenderWindBoard, cInstance1, nullptr, 'A');
                own.AddAngleDataElement(eFieldWindSource1AWA, Angle(45.0), true);
                own.AddFloatDataElement(eFieldWindSource1AWS, 20.0, true);
                Publish(std::move(own));
                EXPECT_EQ(m_capture.Wait().size(), before + 1) << "an item made of no pulses, " << gone << " ms dark";
                if (c.overtaken && heldTime >= 0 && gone == 200)
                {
                    EXPECT_EQ(send(heldTime, heldCounter).count(eFieldMAWSKts), 0u) << "from a reading overtaken";
                }
                pulseTime += 100;
                counter += 2;
                pass(100);
            }
        };
        std::map<eFieldId, Value> out;
        for (int i = 0; i < 30; ++i)
        {
            if (c.overtaken && i == 28)
            {
                // Held back on its way: it comes in the dark.
                heldTime = pulseTime;
                heldCounter = counter;
                pulseTime += 100;
                counter += 2;
                pass(100);
                continue;
            }
            out = reading();
        }
        double measured = out[eFieldMAWSKts].value;
        int64_t measuredAt = t0 + at - 100;
        EXPECT_NEAR(measured, 19.0 / 0.9 / 1.04, c.overtaken ? 1.5 : 0.01);
        dark(c.darkMs);
        int unknown = 0;
        for (int64_t since = 0; since < c.lastsMs; since += 100)
        {
            if (since % (c.restartMs > 0 ? c.restartMs : c.lastsMs) == 0)
            {
                if (since > 0)
                    dark(c.againDarkMs);
                counter = 10;
            }
            const int64_t now = t0 + at;
            out = reading();
            SCOPED_TRACE(testing::Message() << since << " ms after the restart, " << now - measuredAt
                                            << " ms after the cups' speed was measured");
            ASSERT_EQ(out.count(eFieldCAWSKts), 1u);
            ASSERT_EQ(out.count(eFieldMCMAWS), 1u);
            EXPECT_NEAR(out[eFieldCAWADeg].value, 45.0, 0.1);
            if (std::isfinite(out[eFieldMAWSKts].value))
            {
                measured = out[eFieldMAWSKts].value;
                measuredAt = now;
                EXPECT_NEAR(out[eFieldCAWSKts].value, measured, 1e-3);
                continue;
            }
            ++unknown;
            EXPECT_TRUE(std::isnan(out[eFieldRawMAWSKts].value));
            for (eFieldId field : {eFieldMCMAWS, eFieldCAWSKts})
            {
                if (now - measuredAt > 5000)
                {
                    EXPECT_TRUE(std::isnan(out[field].value)) << field << ": " << out[field].value;
                    continue;
                }
                EXPECT_NEAR(out[field].value, measured, 1e-3) << field;
                EXPECT_EQ(out[field].time, measuredAt) << field;
            }
        }
        EXPECT_GE(unknown, 9);
    }
}

// Cups turning at 20 Hz, a reading every 100 ms, whose board's readings go wrong once: a
// counter read 30,000 too high once or 0 once, a bit of it that flips and stays, one reading
// overtaken on its way by the next three. The wind speed is the cups' after every reading, or
// unknown for a second, never a gust of 100 knots; each counter no cups turn to is logged. (A
// reading overtaken is missing from the window as a lost one is: the next one's pulses count
// in it, a little above the cups' rate while it is the oldest.)
TEST_F(WindDataMeasuredTest, ACupsCounterGoneWrongGivesNoGust)
{
    enum class Glitch
    {
        eHighOnce,
        eZeroOnce,
        eBit10Stays,
        eOvertaken,
    };
    struct Case
    {
        const char* what;
        Glitch glitch;
        int refusedLines;
        double most = 1.0;  // times the speed before
    };
    const Case cases[] = {{"30,000 too high once", Glitch::eHighOnce, 1},
                          {"read 0 once", Glitch::eZeroOnce, 0},
                          {"bit 10 flips and stays", Glitch::eBit10Stays, 1},
                          {"one reading overtaken by three", Glitch::eOvertaken, 0, 1.15}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HeldSteadyClock steady(1000000);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        WindBoard();
        auto wind = Build();
        long pulseTime = 40000000;
        long counter = 31000;
        long heldTime = 0, heldCounter = 0;
        double before = NAN;
        for (int i = 0; i < 60; ++i)
        {
            long sent = counter;
            if (c.glitch == Glitch::eBit10Stays && i >= 30)
                sent += 1024;
            if (i == 30 && c.glitch == Glitch::eHighOnce)
                sent += 30000;
            if (i == 30 && c.glitch == Glitch::eZeroOnce)
                sent = 0;
            if (i == 30 && c.glitch == Glitch::eOvertaken)
            {
                heldTime = pulseTime;
                heldCounter = sent;
            }
            else
            {
                Board(pulseTime, sent);
            }
            if (i == 33 && c.glitch == Glitch::eOvertaken)
                Board(heldTime, heldCounter);
            pulseTime += 100;
            counter += 2;
            g_steady += 100;
            const double raw = Last()[eFieldRawMAWSKts];
            if (i == 29)
                before = raw;
            if (i < 30 || std::isnan(raw))
                continue;
            EXPECT_GE(raw, 20.0 / 1.04 - 1e-9) << i;
            EXPECT_LE(raw, before * c.most + 1e-9) << i;
        }
        EXPECT_NEAR(Last()[eFieldRawMAWSKts], before, 1e-9);
        EXPECT_EQ(log.Count("Wind pulse counter rose from"), c.refusedLines);
    }
}

// One pulse in the window is weighed against one pulse per window, which is 1000 ms when
// no window is configured; below 2 Hz the speed follows the straight line to the 2 Hz speed
// plus the offset.
TEST_F(WindDataMeasuredTest, ASinglePulseInTheWindowAndTheLowSpeedRamp)
{
    struct SingleCase
    {
        const char* offset;
        long interval;
        double knots;
    };
    const SingleCase cases[] = {
        {"0", 250, 0.96},    // one pulse per 1000 ms window: 1 Hz
        {"0", 800, 1.20},    // the last interval: 1.25 Hz
        {"0.5", 250, 1.21},  // (1.923 + 0.5) x 1 / 2
    };
    for (const SingleCase& c : cases)
    {
        m_config.InsertValue("Wind Calibration", "Time", "0");
        WindBoard();
        m_config.InsertValue("WindSource0", "SpeedOffset", c.offset);
        auto wind = Build();
        EXPECT_EQ(wind->GetPulseWindow(), 1000);
        const long now = 50000000;
        Board(now - 5000, 7);  // the first reading: one pulse, long ago
        Board(now - c.interval, 7);
        Board(now, 8);
        EXPECT_NEAR(Last()[eFieldMAWSKts], c.knots, 1e-9) << c.interval << " " << c.offset;
    }
}

TEST_F(WindDataMeasuredTest, GetMeasuredWindDataReadsTheCurrentInputFromTheStore)
{
    NmeaSource(0, 2);
    auto wind = Build();
    MeasuredWindData measured;
    measured.correctedAngle = Angle(0.0);
    measured.rawAngle = Angle(0.0);
    m_store.Set(eFieldCAWSKts, 0x0C02, 12.5);
    // No corrected angle in the store: unset, whatever the record held.
    EXPECT_FALSE(wind->GetMeasuredWindData(measured));
    EXPECT_TRUE(std::isnan(measured.correctedAngle.Degrees()));
    EXPECT_TRUE(std::isnan(measured.rawAngle.Degrees()));
    EXPECT_TRUE(std::isnan(measured.measuredSpeed));
    EXPECT_EQ(measured.correctedSpeed, 12.5);

    m_store.Set(eFieldCAWADeg, 0x0C02, 42.0);
    m_store.Set(eFieldMCMAWA, 0x0C02, 41.0);
    m_store.Set(eFieldMAWSKts, 0x0C02, 11.0);
    EXPECT_TRUE(wind->GetMeasuredWindData(measured));
    EXPECT_EQ(measured.correctedAngle.Degrees(), 42.0);
    EXPECT_EQ(measured.mastMotionCorrectedAngle.Degrees(), 41.0);
    EXPECT_EQ(measured.measuredSpeed, 11.0);
    EXPECT_EQ(wind->getSenderPair(), 0x0C02);
}

// A data store that holds the bus thread inside the wind component (the heel look-up of
// the correction chain) until the test lets it go.
class GateStore : public FakeDataStore
{
public:
    bool RetrieveFloatData(eFieldId field, unsigned short pair, double& value, int age) override
    {
        if (field == eFieldHeelAngleDeg && m_armed)
        {
            m_armed = false;
            m_entered.set_value();
            m_release.get_future().wait();
        }
        return FakeDataStore::RetrieveFloatData(field, pair, value, age);
    }
    using FakeDataStore::RetrieveFloatData;

    std::atomic<bool> m_armed{true};
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

TEST_F(WindDataMeasuredTest, TheCalculationThreadNeverWaitsForTheWindLock)
{
    NmeaSource(0, 2);
    GateStore store;
    auto wind = Build(&store);
    std::future<void> entered = store.m_entered.get_future();
    DataItem item = Input(eSenderNMEA0183, cInstance2);
    item.AddFloatDataElement(eFieldRawMAWADeg, 20.0, true);
    m_capture.Bus()->PublishData(std::move(item));
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    MeasuredWindData measured;
    EXPECT_FALSE(wind->GetMeasuredWindData(measured));
    CalculatedWindData data;
    data.vmg = 77.0;
    EXPECT_FALSE(wind->GetWindData(measured, data));
    EXPECT_EQ(data.vmg, 77.0);  // untouched
    store.m_release.set_value();
    m_capture.Wait();
}

// ---- NMEA 2000 inputs

class WindDeviceTest : public WindDataMeasuredTest
{
protected:
    void CanSource(const std::string& uniqueId)
    {
        m_config.InsertValue("WindSource0", "Source", "NMEA2000");
        m_config.InsertValue("WindSource0", "uniqueid", uniqueId);
    }

    // The device registry with its lock, held the way it holds it while it tells its
    // observers.
    class Registry : public KnownDevices
    {
    public:
        std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(m_productInfoLock); }
    };
};

TEST_F(WindDeviceTest, AnUnknownDeviceLeavesTheInputUnboundUntilItIsReported)
{
    Registry registry;
    registry.Place(0, 4321);  // some other device at address 0
    CanSource("1234");
    auto wind = Build();
    EXPECT_EQ(wind->getSenderPair(), 0x0DFF);

    wind->CanDeviceUpdated(eSourceHeading, 1234, 9);  // not a wind report
    EXPECT_EQ(wind->getSenderPair(), 0x0DFF);
    wind->CanDeviceUpdated(eSourceWind, 1234, 9);
    EXPECT_EQ(wind->getSenderPair(), 0x0D09);
    wind->CanDeviceUpdated(eSourceAny, 1234, 11);
    EXPECT_EQ(wind->getSenderPair(), 0x0D0B);

    // A reload notice for the bus binds again from the registry.
    registry.Place(12, 1234);
    Publish(DataItem(0x9700, eConfigCanBus, nullptr));
    EXPECT_EQ(wind->getSenderPair(), 0x0D0C);
}

TEST_F(WindDeviceTest, AnIdKeptFromItsLowerHalfAdoptsTheFullIdAndStoresIt)
{
    Registry registry;
    CanSource(std::to_string(0xFFFFFFFF00001234ULL));
    auto wind = Build();
    wind->CanDeviceUpdated(eSourceWind, 0x0000ABCD00001234UL, 7);
    EXPECT_EQ(wind->getSenderPair(), 0x0D07);
    EXPECT_EQ(m_database.Value("WindSource0", "uniqueid"), std::to_string(0x0000ABCD00001234ULL));
    wind->CanDeviceUpdated(eSourceWind, 0x0000ABCD00001234UL, 8);  // now bound by the full id
    EXPECT_EQ(wind->getSenderPair(), 0x0D08);
}

// A reload that binds an NMEA 2000 input asks the registry without the wind lock: the
// registry, holding its own lock, can tell the wind component about a device meanwhile.
TEST_F(WindDeviceTest, TheWindLockIsFreeWhileTheDeviceRegistryIsAsked)
{
    Registry registry;
    registry.Place(5, 1234);
    CanSource("1234");
    auto wind = Build();
    EXPECT_EQ(wind->getSenderPair(), 0x0D05);

    std::unique_lock<std::mutex> registryLock = registry.Hold();
    EventLogWatch log;
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigWindData, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.Contains("Loading Configuration for Wind Module") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(log.Contains("Loading Configuration for Wind Module"));

    // From here the reload is on its way to the registry, which the test holds.
    auto report = std::async(std::launch::async, [&] { wind->CanDeviceUpdated(eSourceWind, 1234, 6); });
    const bool reported = report.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    registryLock.unlock();
    report.wait();
    m_capture.Wait();
    EXPECT_TRUE(reported);
    // The report that came in while the reload was binding is not lost.
    EXPECT_EQ(wind->getSenderPair(), 0x0D06);
}
} // namespace
