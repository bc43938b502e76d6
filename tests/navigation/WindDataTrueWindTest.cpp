/*
 * Checks how measured apparent wind becomes true wind, leeway, course, VMG and a recomputed
 * apparent wind, and how the current wind input is chosen. Where a component is built, its
 * settings go into the configuration first; later changes need a published reload item. The
 * true-wind tests send a raw input and pass the boat's data to GetWindData, while the change-over
 * tests put one value in the data store, run the same query and read which input is current.
 * Angles to port are negative with tack 1, angles to starboard positive with tack 2.
 */
#include "navigation/WindFixture.h"

#include "navigation/WindCorrectionData.h"
#include "calc/DampingManager.h"
#include "support/EventLogWatch.h"
#include "support/PublishProbe.h"

#include <cmath>
#include <limits>

namespace
{
// The two factors are not exact inverses: their product is about 0.99998, so a speed taken from
// knots to m/s and back comes out slightly low. Expected values have to use these same factors, or
// the tight tolerances fail.
constexpr double cKnotsPerMetre = 1.943784;
constexpr double cMetresPerKnot = 0.51445;
// Stands for a value the boat does not deliver: Calculate turns it into an empty heel or leaves
// the heading unset.
const double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr eSenderInstance cInstance2 = static_cast<eSenderInstance>(2);

class WindDataTrueWindTest : public WindFixture
{
protected:
    // Input 0 carries the same sender and instance that Calculate sends with, so the raw wind
    // belongs to a configured input. Tests add their own settings on top of these before they call
    // Build.
    void SetUp() override
    {
        m_config.InsertValue("WindSource0", "Source", "NMEA0183");
        m_config.InsertValue("WindSource0", "Instance", "2");
    }

    // The current input measured this apparent wind (degrees, m/s); the record of the
    // calculation thread with the boat's speed (m/s), heel and heading.
    CalculatedWindData Calculate(WindData& wind, double angle, double speed, double boatSpeed, double heel = cNaN,
                                 double heading = cNaN)
    {
        // Raw inputs are in knots and the parameters in m/s, so 10 m/s is sent as 10 / 0.51445 =
        // 19.438 knots. The same wind goes into the measured record below, which is what
        // GetWindData is given.
        Wind(eSenderNMEA0183, cInstance2, angle, speed / cMetresPerKnot);
        MeasuredWindData measured;
        measured.correctedAngle = Angle(angle, true);
        measured.correctedSpeed = speed / cMetresPerKnot;
        CalculatedWindData data;
        data.boatSpeed = boatSpeed;
        // Both units have to be filled in: the VMG is worked out from the m/s value, the leeway
        // from the knots.
        data.boatSpeedKnots = boatSpeed / cMetresPerKnot;
        // Heel has a side, so like the wind angles it is built with true and may be negative. The
        // heading is a compass angle and is built without it.
        data.heel = std::isnan(heel) ? Angle() : Angle(heel, true);
        if (!std::isnan(heading))
            data.heading = Angle(heading);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed
        // calculation is reported here and the record is returned all the same.
        EXPECT_TRUE(wind.GetWindData(measured, data));
        return data;
    }
};

// Apparent wind of 10 m/s from each quadrant, through head to wind and dead downwind, at a
// boat speed of 5 m/s with no leeway.
TEST_F(WindDataTrueWindTest, TrueWindInEveryQuadrant)
{
    auto wind = Build();
    // Angles are in degrees with port negative, speeds in m/s.
    struct TrueCase
    {
        double apparent;
        double trueAngle;
        double trueSpeed;
        int tack;
    };
    // The boat's speed is taken off the fore-and-aft part of the wind. At 90 degrees that leaves 0
    // - 5 = -5 ahead and 10 across: a speed of sqrt(125) = 11.1803 and an angle of atan2(10, -5) =
    // 116.5651. Ahead it is 10 - 5 = 5, dead astern 10 + 5 = 15. Both 0 and 180 count as
    // starboard.
    const TrueCase cases[] = {{0, 0, 5, 2},
                              {30, 53.794, 6.1966, 2},
                              {90, 116.5651, 11.1803, 2},
                              {150, 159.8961, 14.5466, 2},
                              {180, 180, 15, 2},
                              {-150, -159.8961, 14.5466, 1},
                              {-90, -116.5651, 11.1803, 1},
                              {-30, -53.794, 6.1966, 1}};
    for (const TrueCase& c : cases)
    {
        CalculatedWindData data = Calculate(*wind, c.apparent, 10.0, 5.0);
        EXPECT_EQ(data.tack, c.tack) << c.apparent;
        EXPECT_NEAR(data.uncorrectedTrueAngle.Degrees(), c.trueAngle, 1e-3) << c.apparent;
        EXPECT_NEAR(data.uncorrectedTrueSpeed, c.trueSpeed, 1e-3) << c.apparent;
        EXPECT_NEAR(data.correctedTrueAngle.Degrees(), c.trueAngle, 1e-3) << c.apparent;  // no table
        EXPECT_NEAR(data.instantaneousTrueSpeed, c.trueSpeed, 1e-3) << c.apparent;
        EXPECT_NEAR(data.trueSpeed, c.trueSpeed, 1e-3) << c.apparent;
        EXPECT_NEAR(data.trueAngle.Degrees(), c.trueAngle, 1e-3) << c.apparent;  // no heading
        // The true wind gives the apparent wind back.
        EXPECT_NEAR(data.recomputedApparentAngle.Degrees(), c.apparent == -180 ? 180 : c.apparent, 1e-3)
            << c.apparent;
        EXPECT_NEAR(data.recomputedApparentSpeed, 10.0, 1e-6) << c.apparent;
        // VMG comes out in knots although the boat speed goes in as m/s: 5 m/s straight at the
        // wind is 9.719, and the value turns negative once the true wind is aft of the beam.
        EXPECT_NEAR(data.vmg, std::cos(c.trueAngle / 57.29577951308232) * 5.0 * cKnotsPerMetre, 1e-3);
        // Course and wind direction are compass values, so without a heading they stay not a
        // number instead of reading as north.
        EXPECT_TRUE(std::isnan(data.course.Degrees()));
        EXPECT_TRUE(std::isnan(data.trueWindDirection.Degrees()));
        EXPECT_EQ(data.leeway, 0.0);
    }
}

// A leeway coefficient of "nan" made the leeway, and with it the true wind, no number: the
// true wind speed went out as 0. A setting that is no number is refused: no leeway.
TEST_F(WindDataTrueWindTest, ALeewayCoefficientThatIsNoNumberGivesNoLeeway)
{
    // "1,5" must be refused as a whole. Read up to the comma as 1, it would give 1 * 10 / 9.719² =
    // 0.106 degrees of leeway and fail the check for exactly 0.
    for (const char* text : {"nan", "inf", "-5", "1,5"})
    {
        m_config.InsertValue("Constants", "Leeway", text);
        // The component is built anew for each text because changing the configuration alone does
        // not reach a component that is already loaded.
        auto wind = Build();
        // The 10 degrees of heel matter: without heel the leeway would be 0 for a valid
        // coefficient too, and the test would prove nothing.
        CalculatedWindData data = Calculate(*wind, 90, 10.0, 5.0, 10.0, 0.0);
        EXPECT_EQ(data.leeway, 0.0) << text;
        EXPECT_NEAR(data.trueSpeed, 11.1803, 1e-3) << text;
        EXPECT_NEAR(data.trueAngle.Degrees(), 116.5651, 1e-3) << text;
    }
}

// The measured wind, the recomputed apparent wind and the true wind handed to the damping
// service are published without the wind lock: the calculation thread's next query never
// waits for a full bus.
TEST_F(WindDataTrueWindTest, PublishesWithoutHoldingTheLock)
{
    // Declared before the two components that are given its address, so it is destroyed after
    // them.
    PublishProbe bus;
    DampingManager damping(m_config, nullptr, &bus);
    // Built by hand because Build passes no damping service and uses the capture's bus, while here
    // both components have to publish through the probe.
    WindData wind(m_config, &damping, &m_database, m_store, nullptr, &bus);
    // The probe queries both components, so a lock still held by either of them while it publishes
    // would show up as a blocked call.
    bus.SetProbe([&] {
        wind.GetCurrentSource();
        damping.HasDampingFilter(eFieldInstTWSMS, 0x0F00);
    });
    // The fixture's Wind helper sends over the capture's bus, so the input is put together here
    // and handed to Update directly.
    DataItem input = Input(eSenderNMEA0183, cInstance2);
    input.AddFloatDataElement(eFieldRawMAWADeg, 40.0, true);
    input.AddFloatDataElement(eFieldRawMAWSKts, 12.0, true);
    wind.Update(input);
    MeasuredWindData measured;
    measured.correctedAngle = Angle(40.0, true);
    measured.correctedSpeed = 12.0;
    CalculatedWindData data;
    data.boatSpeed = 3.0;
    data.boatSpeedKnots = 3.0 / cMetresPerKnot;
    data.heading = Angle(10.0);
    EXPECT_TRUE(wind.GetWindData(measured, data));
    // Without this lower bound the check for no blocked calls would also pass if nothing had been
    // published.
    EXPECT_GE(bus.Probes(), 4);  // measured wind, apparent wind, damped speed and direction
    EXPECT_EQ(bus.Blocked(), 0);
}

// With no boat speed there is nothing to take off the apparent wind, so angle and speed must come
// through unchanged.
TEST_F(WindDataTrueWindTest, StandingStillTheTrueWindIsTheApparentWind)
{
    auto wind = Build();
    CalculatedWindData data = Calculate(*wind, 45, 10, 0);
    EXPECT_NEAR(data.uncorrectedTrueAngle.Degrees(), 45, 1e-9);
    EXPECT_NEAR(data.uncorrectedTrueSpeed, 10, 1e-9);

    // With wind and boat speed both 0 the vectors have no direction, and atan2(0, 0) would turn
    // the angle into 0. The measured -60 degrees has to survive in all four angles.
    data = Calculate(*wind, -60, 0, 0);
    for (const Angle& angle :
         {data.trueAngle, data.recomputedApparentAngle, data.correctedTrueAngle, data.uncorrectedTrueAngle})
        EXPECT_NEAR(angle.Degrees(), -60, 1e-9);
}

// Heel 10 degrees, leeway coefficient 10, 10 knots: one degree of leeway, to port on
// starboard tack; heading, course and direction across north.
TEST_F(WindDataTrueWindTest, LeewayCourseAndDirectionOnBothTacks)
{
    m_config.InsertValue("Constants", "Leeway", "10");
    auto wind = Build();
    // Angles are in degrees and wind speeds in m/s, but vmg is in knots.
    struct CourseCase
    {
        double apparent;
        double heading;
        double uncorrected;
        double trueSpeed;
        double signedLeeway;
        double course;
        double direction;
        double trueAngle;
        double recomputedAngle;
        double recomputedSpeed;
        double opposite;
        double vmg;
    };
    // First row: leeway is 10 * 10 / 10² = 1, to port, so the course is 350 - 1 = 349 and the true
    // angle grows from 55.3653 to 56.3653. The direction is 350 + 55.3653 - 360 = 45.3653, the
    // same as course plus true angle. VMG uses the angle with leeway: 10 * cos(56.3653) = 5.539.
    // The recomputed apparent wind no longer equals the measured 30 degrees at 10 m/s.
    const CourseCase cases[] = {
        {30, 350, 55.3653, 6.186, -1, 349, 45.3653, 56.3653, 30.5592, 9.9534, 103.7307, 5.5388},
        {-30, 5, -55.3653, 6.186, 1, 6, 309.6347, -56.3653, -30.5592, 9.9534, 251.2693, 5.5388},
        {150, 10, 159.7612, 14.7132, -1, 9, 169.7612, 160.7612, 151.4541, 9.9575, 332.5224, -9.4413},
        {-150, 355, -159.7612, 14.7132, 1, 356, 195.2388, -160.7612, -151.4541, 9.9575, 32.4776, -9.4413},
    };
    for (const CourseCase& c : cases)
    {
        // The boat speed is written as 10 * cMetresPerKnot so that Calculate's division gives back
        // 10 knots and the leeway is 1 within 1e-9.
        CalculatedWindData data = Calculate(*wind, c.apparent, 10.0, 10 * cMetresPerKnot, 10.0, c.heading);
        EXPECT_NEAR(data.leeway, 1.0, 1e-9) << c.apparent;
        EXPECT_NEAR(data.signedLeeway, c.signedLeeway, 1e-9) << c.apparent;
        EXPECT_NEAR(data.uncorrectedTrueAngle.Degrees(), c.uncorrected, 1e-3) << c.apparent;
        EXPECT_NEAR(data.uncorrectedTrueSpeed, c.trueSpeed, 1e-3) << c.apparent;
        EXPECT_NEAR(data.instantaneousTrueAngle.Degrees(), c.trueAngle, 1e-3) << c.apparent;
        EXPECT_NEAR(data.course.Degrees(), c.course, 1e-9) << c.apparent;
        EXPECT_NEAR(data.instantaneousTrueWindDirection.Degrees(), c.direction, 1e-3) << c.apparent;
        // No damped wind is in the store, so the final direction and angle equal the instantaneous
        // ones.
        EXPECT_NEAR(data.trueWindDirection.Degrees(), c.direction, 1e-3) << c.apparent;
        EXPECT_NEAR(data.trueAngle.Degrees(), c.trueAngle, 1e-3) << c.apparent;
        EXPECT_NEAR(data.recomputedApparentAngle.Degrees(), c.recomputedAngle, 1e-3) << c.apparent;
        EXPECT_NEAR(data.recomputedApparentSpeed, c.recomputedSpeed, 1e-3) << c.apparent;
        EXPECT_NEAR(data.oppositeTackCourse.Degrees(), c.opposite, 1e-3) << c.apparent;
        EXPECT_NEAR(data.vmg, c.vmg, 1e-3) << c.apparent;
    }
}

TEST_F(WindDataTrueWindTest, LeewayRampsInFromTwoAndAHalfKnotsAndIsCapped)
{
    struct LeewayCase
    {
        double knots;
        double heel;
        double coefficient;
        int tack;
        double leeway;
        double signedLeeway;
    };
    // Leeway is coefficient * heel / knots². At 3.75 knots that is 200 / 14.0625 = 14.22, halved
    // because the ramp is only half way up. At 6 knots a heel of 70 counts as 55: 550 / 36 =
    // 15.28. The coefficient of 1000 would give 555.6 and is held at 90.
    const LeewayCase cases[] = {
        {2.4, 20, 10, 2, 0, 0},                         // too slow
        {3.75, 20, 10, 2, 10 * 20 / (3.75 * 3.75) * 0.5, -10 * 20 / (3.75 * 3.75) * 0.5},
        {6, 70, 10, 1, 10 * 55 / 36.0, 10 * 55 / 36.0},  // heel counts up to 55
        {6, -70, 10, 1, 10 * 55 / 36.0, 10 * 55 / 36.0},
        {6, 20, 1000, 2, 90, -90},                      // capped
        {6, cNaN, 10, 1, 0, 0},                         // no heel
    };
    for (const LeewayCase& c : cases)
    {
        CalculatedWindData data;
        data.boatSpeedKnots = c.knots;
        data.heel = std::isnan(c.heel) ? Angle() : Angle(c.heel, true);
        // The sign follows the tack, not the heel: heels of 70 and -70 on tack 1 both give a
        // positive signed leeway, and tack 2 gives a negative one.
        data.tack = c.tack;
        WindData::CalculateLeeway(data, c.coefficient);
        EXPECT_NEAR(data.leeway, c.leeway, 1e-9) << c.knots << " " << c.heel;
        EXPECT_NEAR(data.signedLeeway, c.signedLeeway, 1e-9) << c.knots << " " << c.heel;
    }

    // Zero and a missing angle both fall to starboard, so the tack has a value even without wind;
    // -0.1 is already port.
    CalculatedWindData data;
    data.sourceApparentAngle = Angle(0.0);
    WindData::DetermineTack(data);
    EXPECT_EQ(data.tack, 2);  // head to wind counts as starboard
    data.sourceApparentAngle = Angle();
    WindData::DetermineTack(data);
    EXPECT_EQ(data.tack, 2);
    data.sourceApparentAngle = Angle(-0.1, true);
    WindData::DetermineTack(data);
    EXPECT_EQ(data.tack, 1);
}

TEST_F(WindDataTrueWindTest, VmgTowardsTheWind)
{
    CalculatedWindData data;
    data.boatSpeed = 5.0;
    data.trueAngle = Angle(90.0, true);
    WindData::CalculateVMGToWind(data);
    EXPECT_NEAR(data.vmg, 0.0, 1e-9);
    // A missing angle counts as straight into the wind, so the VMG is the full boat speed, 5 *
    // 1.943784 = 9.719 knots, and not an invalid number.
    data.trueAngle = Angle();
    WindData::CalculateVMGToWind(data);
    EXPECT_NEAR(data.vmg, 5.0 * cKnotsPerMetre, 1e-9);
    data.trueAngle = Angle(180.0, true);
    WindData::CalculateVMGToWind(data);
    EXPECT_NEAR(data.vmg, -5.0 * cKnotsPerMetre, 1e-9);
}

// The input's own table: 10 knots of true wind at 100 degrees on starboard tack is turned
// 2 degrees further aft and 5 % stronger, and the apparent wind follows.
TEST_F(WindDataTrueWindTest, TheCorrectionTableOfTheCurrentInputApplies)
{
    m_config.InsertValue("Wind Correction Table:0", "tws.10", "40;4;90;2;5;150;-6;-10");
    auto wind = Build();
    // Ten knots in m/s, to match the table's row. With the boat standing still the true wind
    // before correction is the measured wind, so each difference below comes from the table.
    const double tenKnots = 10 * cMetresPerKnot;
    CalculatedWindData data = Calculate(*wind, 100, tenKnots, 0);
    EXPECT_NEAR(data.uncorrectedTrueAngle.Degrees(), 100, 1e-9);
    EXPECT_NEAR(data.correctedTrueAngle.Degrees(), 102, 1e-9);
    EXPECT_NEAR(data.trueAngleCorrection.Degrees(), 2, 1e-9);
    EXPECT_NEAR(data.trueSpeedCorrection, 5, 1e-9);
    EXPECT_NEAR(data.instantaneousTrueSpeed, tenKnots * 1.05, 1e-9);
    EXPECT_EQ(data.pointOfSail, ePoSReaching);
    EXPECT_NEAR(data.recomputedApparentAngle.Degrees(), 102, 1e-9);
    // The apparent corrections compare the recomputed with the measured wind: 102 - 100 degrees,
    // and the speed difference in percent.
    EXPECT_NEAR(data.apparentAngleCorrection.Degrees(), 2, 1e-9);
    EXPECT_NEAR(data.apparentSpeedCorrection, 5, 1e-9);

    // Port mirrors starboard: the wind is again turned aft, so the correction becomes negative,
    // from -100 to -102.
    data = Calculate(*wind, -100, tenKnots, 0);
    EXPECT_NEAR(data.correctedTrueAngle.Degrees(), -102, 1e-9);
    EXPECT_NEAR(data.apparentAngleCorrection.Degrees(), -2, 1e-9);
}

// The damped true wind of the last cycles picks the table row and angle; a direction on
// the port side of the heading is looked up as a port angle (300 - 0 is 60 off the bow).
TEST_F(WindDataTrueWindTest, TheDampedTrueWindPicksTheCorrection)
{
    m_config.InsertValue("Wind Correction Table:0", "tws.10", "40;4;90;2;5;150;-6;-10");
    auto wind = Build();
    // These two entries act as the damped wind, at 7 m/s from 300 degrees, and deliberately
    // disagree with the measured wind at 100 degrees.
    m_store.Set(eFieldInstTWSMS, 0x1000, 7.0);
    m_store.Set(eFieldInstTWDDegT, 0x1000, 300.0);
    CalculatedWindData data = Calculate(*wind, 100, 10 * cMetresPerKnot, 0, cNaN, 0.0);
    // The lookup at 60 degrees gives 3.4 and 1.5, where 100 degrees would give 2 and 5, so these
    // values show which angle was used. The correction is still applied to the instantaneous
    // angle: 100 + 3.4 = 103.4.
    EXPECT_NEAR(data.trueAngleCorrection.Degrees(), 3.4, 1e-9);
    EXPECT_NEAR(data.trueSpeedCorrection, 1.5, 1e-9);
    EXPECT_NEAR(data.correctedTrueAngle.Degrees(), 103.4, 1e-9);
    EXPECT_EQ(data.pointOfSail, ePoSUpwindReaching);
    EXPECT_EQ(data.trueSpeed, 7.0);                         // the damped speed
    EXPECT_NEAR(data.trueWindDirection.Degrees(), 300, 1e-9);  // the damped direction
    EXPECT_NEAR(data.trueAngle.Degrees(), -60, 1e-9);
    EXPECT_NEAR(data.instantaneousTrueWindDirection.Degrees(), 103.4, 1e-9);

    // Without a heading the damped direction says nothing about the angle.
    data = Calculate(*wind, 100, 10 * cMetresPerKnot, 0);
    // The lookup falls back to the instantaneous 100 degrees, although the store still holds the
    // damped direction.
    EXPECT_NEAR(data.trueAngleCorrection.Degrees(), 2, 1e-9);
}

TEST_F(WindDataTrueWindTest, TheRecomputedApparentWindIsPublishedUnderTheInput)
{
    m_config.InsertValue("Settings", "WindInputs", "2");
    m_config.InsertValue("WindSource1", "Source", "NMEA0183");
    m_config.InsertValue("WindSource1", "Instance", "4");
    // The name is written in lower case on purpose and must still select input 1.
    m_config.InsertValue("Wind", "Default", "windsource1");
    auto wind = Build();
    EXPECT_EQ(wind->GetCurrentSource(), 1);
    // The sender is in the high byte and the instance in the low byte, here instance 4.
    EXPECT_EQ(wind->getSenderPair(), 0x0C04);
    MeasuredWindData measured;
    measured.correctedAngle = Angle(30.0, true);
    measured.correctedSpeed = 12.0;
    CalculatedWindData data;
    ASSERT_TRUE(wind->GetWindData(measured, data));
    EXPECT_EQ(data.sourceIndex, 1);
    // Other items may be captured as well, so the right one is picked out by sender, instance and
    // its two elements.
    bool found = false;
    for (const DataItem& item : m_capture.Wait())
        if (item.m_sender == eSenderNMEA0183 && item.m_instance == 4 && item.m_elements.size() == 2)
        {
            found = true;
            // Field names count the inputs from 1, so index 1 publishes as source 2.
            EXPECT_EQ(item.m_elements[0]->m_fieldId, eFieldWindSource2AWA);
            EXPECT_NEAR(item.m_elements[0]->m_value, 30.0, 1e-9);
            EXPECT_EQ(item.m_elements[1]->m_fieldId, eFieldWindSource2AWS);
            // The 12 knots pass through m/s and back, which gives 11.99976 and not 12.
            EXPECT_NEAR(item.m_elements[1]->m_value, 12.0 * 0.51445 * 1.943784, 1e-9);
        }
    EXPECT_TRUE(found);

    // Without a measured angle nothing is sent: an unknown angle is not 0 degrees.
    const size_t before = m_capture.Wait().size();
    // The record is reused, so the check below also shows that the 30 degrees of the first run are
    // overwritten.
    measured.correctedAngle = Angle();
    ASSERT_TRUE(wind->GetWindData(measured, data));
    EXPECT_TRUE(std::isnan(data.recomputedApparentAngle.Degrees()));
    EXPECT_EQ(m_capture.Wait().size(), before);
}

// ---- change-over

class WindChangeOverTest : public WindFixture
{
protected:
    // Input i gets instance i, so its store key is 0x0C00 + i. Switching is turned on here, while
    // the mode is left to the test; call this before Build.
    void Inputs(int count)
    {
        m_config.InsertValue("Settings", "WindInputs", std::to_string(count));
        for (int i = 0; i < count; ++i)
        {
            m_config.InsertValue("WindSource" + std::to_string(i), "Source", "NMEA0183");
            m_config.InsertValue("WindSource" + std::to_string(i), "Instance", std::to_string(i));
        }
        m_config.InsertValue("Wind", "Switching", "true");
    }

    // One true-wind calculation with this value in the store; the input it leaves current.
    int After(WindData& wind, eFieldId field, double value)
    {
        // The measured record stays empty: change-over works from the stored value alone. The
        // current input is kept from one call to the next, so a step's result depends on those
        // before it.
        m_store.Set(field, 0x0F00, value);
        MeasuredWindData measured;
        CalculatedWindData data;
        EXPECT_TRUE(wind.GetWindData(measured, data));
        return wind.GetCurrentSource();
    }
};

TEST_F(WindChangeOverTest, ByHeelWithItsDeadBand)
{
    Inputs(4);
    m_config.InsertValue("Wind", "ChangeOverMode", "heel");
    m_config.InsertValue("Wind", "Port", "WindSource2");
    m_config.InsertValue("Wind", "Starboard", "WindSource3");
    // The log watch is set up before Build, because the messages are written while the settings
    // load.
    EventLogWatch log;
    auto wind = Build();
    EXPECT_TRUE(log.Contains("Wind Change over mode set to Heel"));
    EXPECT_EQ(wind->GetChangeOverMode(), 1);
    EXPECT_EQ(wind->GetHysteresis(), 5.0);
    EXPECT_EQ(wind->GetCurrentSource(), 2);  // the port input at load
    // A change needs more than 5 degrees to the other side: 4.9 keeps input 2, 5.1 takes starboard
    // input 3, -4.9 and 0 keep it, -5.1 goes back to port, and exactly 5.0 is not enough.
    const struct
    {
        double heel;
        int current;
    } steps[] = {{4.9, 2}, {5.1, 3}, {-4.9, 3}, {0, 3}, {-5.1, 2}, {5.0, 2}, {30, 3}};
    for (const auto& step : steps)
        EXPECT_EQ(After(*wind, eFieldHeelAngleDeg, step.heel), step.current) << step.heel;
}

TEST_F(WindChangeOverTest, ByApparentWindSideAwayFromHeadToWindAndDeadDownwind)
{
    Inputs(2);
    m_config.InsertValue("Wind", "ChangeOverMode", "Wind");
    m_config.InsertValue("Wind", "Port", "WindSource0");
    m_config.InsertValue("Wind", "Starboard", "WindSource1");
    auto wind = Build();
    EXPECT_EQ(wind->GetHysteresis(), 10.0);
    // The dead band of 10 degrees lies around both 0 and 180: -8 and -175 keep starboard input 1,
    // -30 changes to port. 170 is exactly 10 from dead downwind and changes nothing, 169 does.
    const struct
    {
        double angle;
        int current;
    } steps[] = {{30, 1}, {-8, 1}, {-175, 1}, {180, 1}, {-30, 0}, {8, 0}, {175, 0}, {170, 0}, {169, 1},
                 {330, 0}};  // 330 is 30 to port
    for (const auto& step : steps)
        EXPECT_EQ(After(*wind, eFieldAppWindAngle, step.angle), step.current) << step.angle;
}

TEST_F(WindChangeOverTest, ByTrueWindAngleUpwindAndDownwind)
{
    Inputs(2);
    m_config.InsertValue("Wind", "ChangeOverMode", "TWA");
    m_config.InsertValue("Wind", "Upwind", "WindSource1");
    m_config.InsertValue("Wind", "Downwind", "WindSource0");
    EventLogWatch log;
    auto wind = Build();
    EXPECT_TRUE(log.Contains("Wind Change over mode set to Upwind / DownWind"));
    EXPECT_EQ(wind->GetCurrentSource(), 1);
    // The band lies around 90 degrees on either side of the boat: 95 keeps the upwind input, 101
    // changes to downwind, -95 keeps that and -79 goes back to upwind.
    const struct
    {
        double angle;
        int current;
    } steps[] = {{95, 1}, {101, 0}, {-95, 0}, {-79, 1}, {85, 1}, {-101, 0}, {79, 1}, {180, 0}, {0, 1}};
    for (const auto& step : steps)
        EXPECT_EQ(After(*wind, eFieldTrueWindAngle, step.angle), step.current) << step.angle;
}

TEST_F(WindChangeOverTest, HysteresisSettings)
{
    Inputs(2);
    m_config.InsertValue("Wind", "ChangeOverMode", "Wind");
    m_config.InsertValue("Wind", "Hysteresis", "75");
    auto wind = Build();
    // A setting of 75 is held to the limit of 50.
    EXPECT_EQ(wind->GetHysteresis(), 50.0);
    EXPECT_EQ(After(*wind, eFieldAppWindAngle, 45), 0);  // inside the 50 degree band
    EXPECT_EQ(After(*wind, eFieldAppWindAngle, 60), 1);

    // Not a number: logged, the mode's own dead band stays and the rest still loads.
    m_config.InsertValue("Wind", "Hysteresis", "wide");
    m_config.InsertValue("Wind", "Port", "WindSource1");
    m_config.InsertValue("Wind", "Starboard", "WindSource0");
    m_config.InsertValue("Constants", "Leeway", "12");
    EventLogWatch log;
    // This item makes the component load its settings again; the values inserted above have no
    // effect until then.
    Publish(DataItem(0x9700, eConfigWindData, nullptr));
    EXPECT_TRUE(log.Contains("Wind change-over hysteresis \"wide\" is not a number: keeping 10.00"));
    EXPECT_FALSE(log.Contains("Exception caught loading wind config"));
    // The band falls back to the 10 degrees of the mode, not to the 50 loaded before.
    EXPECT_EQ(wind->GetHysteresis(), 10.0);
    // Port is input 1 after the reload and becomes current at once; 20 degrees to starboard then
    // selects input 0.
    EXPECT_EQ(wind->GetCurrentSource(), 1);
    EXPECT_EQ(After(*wind, eFieldAppWindAngle, 20), 0);

    // An empty text keeps the default; a mode that selects nothing.
    m_config.InsertValue("Wind", "Hysteresis", "");
    m_config.InsertValue("Wind", "ChangeOverMode", "AWA");
    Publish(DataItem(0x9700, eConfigWindData, nullptr));
    EXPECT_EQ(wind->GetChangeOverMode(), 0);
    // Port is still input 1, so a working wind mode would have changed over at -60 degrees.
    EXPECT_EQ(After(*wind, eFieldAppWindAngle, -60), 0);
}

// With a single input the mode stays 0 even though switching and a valid mode are set.
TEST_F(WindChangeOverTest, OneInputNeverChangesOver)
{
    Inputs(1);
    m_config.InsertValue("Wind", "ChangeOverMode", "Heel");
    auto wind = Build();
    EXPECT_EQ(wind->GetChangeOverMode(), 0);
    EXPECT_EQ(After(*wind, eFieldHeelAngleDeg, 20), 0);
}

// Change-over never makes current an input that has no source: the calculation thread
// would find no measured wind and never come back to the change-over, so the wind output
// would stop until the next reload.
TEST_F(WindChangeOverTest, AnInputWithoutASourceIsNeverSelected)
{
    m_config.InsertValue("Settings", "WindInputs", "3");
    m_config.InsertValue("WindSource0", "Source", "NMEA0183");
    m_config.InsertValue("WindSource0", "Instance", "0");
    m_config.InsertValue("WindSource2", "Source", "NMEA0183");
    m_config.InsertValue("WindSource2", "Instance", "2");
    m_config.InsertValue("Wind", "Switching", "true");
    m_config.InsertValue("Wind", "ChangeOverMode", "Heel");
    m_config.InsertValue("Wind", "Port", "WindSource1");  // no Source: not an input
    m_config.InsertValue("Wind", "Starboard", "WindSource2");
    EventLogWatch log;
    auto wind = Build();
    EXPECT_TRUE(log.Contains("Wind change-over source \"WindSource1\" is not a configured wind input: not selected"));
    EXPECT_FALSE(log.Contains("\"WindSource2\" is not a configured"));
    EXPECT_EQ(wind->GetCurrentSource(), 0);  // not the port input at load

    // The two inputs hold different winds, so the 42 degrees read at the end prove that input 2 is
    // the one being measured.
    m_store.Set(eFieldCAWSKts, 0x0C00, 10.0);
    m_store.Set(eFieldCAWADeg, 0x0C00, 40.0);
    m_store.Set(eFieldCAWSKts, 0x0C02, 11.0);
    m_store.Set(eFieldCAWADeg, 0x0C02, 42.0);
    EXPECT_EQ(After(*wind, eFieldHeelAngleDeg, 20), 2);
    EXPECT_EQ(After(*wind, eFieldHeelAngleDeg, -20), 2);  // port has no input: starboard stays
    MeasuredWindData measured;
    EXPECT_TRUE(wind->GetMeasuredWindData(measured));
    EXPECT_EQ(measured.correctedAngle.Degrees(), 42.0);
}

TEST_F(WindChangeOverTest, ASourceNameWithoutADigitIsLoggedAndTheDefaultKept)
{
    Inputs(2);
    m_config.InsertValue("Wind", "ChangeOverMode", "Heel");
    m_config.InsertValue("Wind", "Port", "WindSourceA");
    // Both sides now lead to input 0, port by its default and starboard by name, so heel either
    // way must leave it current.
    m_config.InsertValue("Wind", "Starboard", "WindSource0");
    EventLogWatch log;
    auto wind = Build();
    EXPECT_TRUE(log.Contains("Wind change-over source \"WindSourceA\" names no wind source: keeping 0"));
    EXPECT_EQ(After(*wind, eFieldHeelAngleDeg, -10), 0);
    EXPECT_EQ(After(*wind, eFieldHeelAngleDeg, 10), 0);
}
} // namespace
