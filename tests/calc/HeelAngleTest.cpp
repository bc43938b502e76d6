/*
 * Checks how HeelAngle turns raw accelerometer and gyro counts into heel, trim and turn rates for
 * the different mountings of the board, and how it picks its source, follows devices and
 * calibrates itself. Many tests publish board readings on a bus and read back what the heel
 * published; others set values in the fake store or call the angle methods directly. The hardware
 * version is global state that decides the arithmetic, so the fixture sets it before each test and
 * resets it afterwards. The mounting tables near the end are compared with formulas evaluated
 * apart from the code under test.
 */
#include "calc/HardwareVersion.h"
#include "calc/HeelAngle.h"
#include "config/ConfigManagerImplementation.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "n2k/CanListener.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

namespace
{
const double cDegrees = 57.29577951308232;

class HeelAngleTest : public ::testing::Test
{
protected:
    // Version 3 selects the arithmetic of the later hardware; tests for other versions override it
    // themselves.
    void SetUp() override { SetHardware(3, 1); }
    void TearDown() override
    {
        // The heel goes first, so that it does not run on with globals that have already been
        // changed for the next test.
        m_heel.reset();
        SetHardware(0, 1);
    }
    static void SetHardware(int hardware, int interface)
    {
        HardwareVersion::hardwareVersion = hardware;
        HardwareVersion::interfaceVersion = interface;
    }
    HeelAngle& Build()
    {
        m_heel = std::make_unique<HeelAngle>(m_config, &m_database, m_store, m_capture.Bus());
        m_capture.Wait();
        return *m_heel;
    }
    void Set(const std::string& key, const std::string& value) { m_config.InsertValue("Heel", key, value); }
    // Plays one reading of the interface board, with all six counts in a single item. The
    // originator is nullptr, which is how Last tells these inputs from the heel's own output. The
    // wait makes sure that a reading is processed before the test goes on.
    void Board(int ax, int ay, int az, int gx = 0, int gy = 0, int gz = 0, eSenderInstance instance = eInstanceInternal)
    {
        DataItem item(eSenderMainInterfaceBoard, instance, nullptr, 'A');
        item.AddIntegerDataElement(eFieldRawAccelerometerX, ax, false);
        item.AddIntegerDataElement(eFieldRawAccelerometerY, ay, false);
        item.AddIntegerDataElement(eFieldRawAccelerometerZ, az, false);
        item.AddIntegerDataElement(eFieldRawGyroX, gx, false);
        item.AddIntegerDataElement(eFieldRawGyroY, gy, false);
        item.AddIntegerDataElement(eFieldRawGyroZ, gz, false);
        m_capture.Bus()->PublishData(std::move(item));
        m_capture.Wait();
    }
    // The last value of a field that the heel published under the pair; NaN when none.
    double Last(eFieldId field, unsigned short pair = 0x0E00)
    {
        // The capture holds everything since the start of the test, so a value from an earlier
        // reading is still found. NaN therefore means that the field has not been published under
        // this pair at any point so far.
        double value = NAN;
        for (const DataItem& item : m_capture.Wait())
            if (item.GetSenderPair() == pair && item.m_originator != nullptr)
                for (const auto& element : item.m_elements)
                    if (element->m_fieldId == field)
                        value = element->m_value;
        return value;
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
    std::unique_ptr<HeelAngle> m_heel;
};

// Direction stands in for a key that is not given: on a horizontal mounting it sets the cable
// exit, on a vertical one the back plate. A back plate that does not fit is reported and replaced
// by the default, so Forward on a horizontal board becomes Down. A cable exit that does not fit is
// reported too, but its value is kept.
TEST_F(HeelAngleTest, MountingFromTheConfiguration)
{
    struct Case
    {
        const char* orientation;
        const char* direction;
        const char* backPlate;
        const char* cableExit;
        int mounting, expectedBackPlate, expectedCableExit;
        const char* error;
    };
    const Case cases[] = {
        {"", "", "", "", HeelAngle::eMountingVertical, HeelAngle::eBackPlateForward, HeelAngle::eCableExitNone, ""},
        {"Horizontal", "", "", "", HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateDown,
         HeelAngle::eCableExitForward, ""},
        {"horizontal", "port", "Up", "", HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateUp,
         HeelAngle::eCableExitPort, ""},
        {"Horizontal", "", "Forward", "", HeelAngle::eMountingHorizontal, HeelAngle::eBackPlateDown,
         HeelAngle::eCableExitForward, "Incorrect back plate config"},
        {"Vertical", "Starboard", "", "Aft", HeelAngle::eMountingVertical, HeelAngle::eBackPlateStarboard,
         HeelAngle::eCableExitAft, ""},
        {"Vertical", "", "Aft", "Forward", HeelAngle::eMountingVertical, HeelAngle::eBackPlateAft,
         HeelAngle::eCableExitForward, "Incorrect Cable Exit config"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.orientation) + "/" + c.direction + "/" + c.backPlate + "/" + c.cableExit);
        ConfigManagerImplementation config;
        config.InsertValue("Heel", "Enabled", "true");
        // Empty columns are not inserted, so those rows test a missing key.
        for (auto key : {std::make_pair("Orientation", c.orientation), std::make_pair("Direction", c.direction),
                         std::make_pair("BackPlate", c.backPlate), std::make_pair("CableExit", c.cableExit)})
            if (*key.second != '\0')
                config.InsertValue("Heel", key.first, key.second);
        EventLogWatch log;
        HeelAngle heel(config, &m_database, m_store, nullptr);
        EXPECT_EQ(heel.GetMounting(), c.mounting);
        EXPECT_EQ(heel.GetBackPlate(), c.expectedBackPlate);
        EXPECT_EQ(heel.GetCableExit(), c.expectedCableExit);
        if (*c.error != '\0')
            EXPECT_TRUE(log.Contains(c.error));
        else
            EXPECT_FALSE(log.Contains("Incorrect"));
        EXPECT_EQ(heel.GetHeelSourcePair(), 0x0E00);
    }
}

// An offset of 0 is replaced by 410 while the hardware version is 0, but a configured one such as
// -300 is kept. After the version becomes 3, a reload brings the plain 0 back, because there the
// offset is a correction in counts and not the counts per g.
TEST_F(HeelAngleTest, CentresAndOffsetsTakeTheirDefaults)
{
    Set("Enabled", "true");
    Set("YOffset", "-300");
    SetHardware(0, 1);  // not known yet at start: 0 offsets become 410
    Build();
    EXPECT_EQ(m_heel->GetAxisCalibration(0).centre, 2046);
    EXPECT_EQ(m_heel->GetAxisCalibration(1).centre, 2037);
    EXPECT_EQ(m_heel->GetAxisCalibration(2).centre, 2052);
    EXPECT_EQ(m_heel->GetAxisCalibration(0).offset, 410);
    EXPECT_EQ(m_heel->GetAxisCalibration(1).offset, -300);
    SetHardware(3, 1);
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigHeel, nullptr));
    m_capture.Wait();
    EXPECT_EQ(m_heel->GetAxisCalibration(0).offset, 0);
}

// In the vertical row with 8192, -8192, 0 the axes are x = 0.5, y = 0.5 and z = 0, so heel is
// atan(0.5 / 0.5) = 45 degrees and trim is 0. In the last row y = 1 and z = -0.5 give atan(1 /
// 0.5) for heel and atan(0.5 / 1) for trim.
TEST_F(HeelAngleTest, HeelAndTrimFromRawCountsOnLaterHardware)
{
    struct Case
    {
        const char* orientation;
        const char* backPlate;
        const char* cableExit;
        int ax, ay, az;
        double heel, trim;
    };
    // x = ax / 16384, y = -ay / 16384, z = -az / 16384 (g).
    const double half = std::atan(0.5) * cDegrees;
    const Case cases[] = {
        {"Horizontal", "Down", "Aft", 0, 0, -16384, 0.0, 0.0},
        {"Horizontal", "Down", "Aft", 0, -8192, -16384, half, 0.0},      // A(y; x, z)
        {"Horizontal", "Down", "Aft", 8192, 0, -16384, 0.0, half},       // A(x; y, z)
        {"Horizontal", "Down", "Forward", 0, -8192, -16384, -half, 0.0}, // A(-y; x, z)
        {"Horizontal", "Up", "Starboard", 8192, 0, -16384, half, 0.0},   // A(x; y, z)
        {"Vertical", "Forward", "", 8192, -8192, 0, 45.0, 0.0},           // A(y; x, z), A(-z; x, y)
        {"Vertical", "Forward", "", 0, -16384, 8192, std::atan(2.0) * cDegrees, half},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.orientation) + "/" + c.backPlate + "/" + c.cableExit + " " +
                     std::to_string(c.ay));
        ConfigManagerImplementation config;
        config.InsertValue("Heel", "Enabled", "true");
        config.InsertValue("Heel", "Orientation", c.orientation);
        config.InsertValue("Heel", "BackPlate", c.backPlate);
        if (*c.cableExit != '\0')
            config.InsertValue("Heel", "CableExit", c.cableExit);
        BusCapture capture;
        // Each row gets a new sensor, because accelerometer readings are averaged over a ring and
        // the previous row would otherwise blend into this one. The heel is declared after the
        // capture and so is destroyed before the bus it listens on.
        HeelAngle heel(config, &m_database, m_store, capture.Bus());
        DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
        item.AddIntegerDataElement(eFieldRawAccelerometerX, c.ax, false);
        item.AddIntegerDataElement(eFieldRawAccelerometerY, c.ay, false);
        item.AddIntegerDataElement(eFieldRawAccelerometerZ, c.az, false);
        capture.Bus()->PublishData(std::move(item));
        double heelDegrees = NAN, trimDegrees = NAN;
        for (const DataItem& published : capture.Wait())
            for (const auto& element : published.m_elements)
            {
                if (element->m_fieldId == eFieldHeelAngleDeg)
                    heelDegrees = element->m_value;
                if (element->m_fieldId == eFieldTrimAngle)
                    trimDegrees = element->m_value;
            }
        EXPECT_NEAR(heelDegrees, c.heel, 1e-9);
        EXPECT_NEAR(trimDegrees, c.trim, 1e-9);
    }
}

// An angle that cannot be computed is left out. Without the z axis there is no total gravity, and
// with gravity all along y the root of x and z, the divisor for the heel, is 0. The single axes
// are still published, but limited: 32000 / 16384 is about 1.95 g and comes out as 1.01.
TEST_F(HeelAngleTest, OnlyTwoAxesOrAZeroRootPublishNoAngles)
{
    Set("Enabled", "true");
    Set("Orientation", "Horizontal");
    Set("BackPlate", "Down");
    Set("CableExit", "Aft");
    Build();
    DataItem two(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
    two.AddIntegerDataElement(eFieldRawAccelerometerX, 0, false);
    two.AddIntegerDataElement(eFieldRawAccelerometerY, 0, false);
    m_capture.Bus()->PublishData(std::move(two));
    EXPECT_TRUE(std::isnan(Last(eFieldCalcTotalGravity)));

    // The ring averages the last ten readings.
    for (int i = 0; i < 10; ++i)
        Board(0, -16384, 0);  // all along y: the heel's root is 0
    EXPECT_TRUE(std::isnan(Last(eFieldHeelAngleDeg)));
    EXPECT_NEAR(Last(eFieldCalcAccelerometerY), 1.0, 1e-12);
    for (int i = 0; i < 10; ++i)
        Board(0, -32000, 0);  // beyond 1.01 g
    EXPECT_NEAR(Last(eFieldCalcAccelerometerY), 1.01, 1e-12);
}

// Here the counts are taken relative to a centre and divided by the counts per g, with opposite
// signs for x and y: x = (2046 - 1841) / 410 = 0.5 and y = (1627 - 2037) / 410 = -1. The heel is
// then atan2(0.5, 1), about 26.6 degrees.
TEST_F(HeelAngleTest, HeelAndTrimOnHardwareVersion2)
{
    SetHardware(2, 1);
    Set("Enabled", "true");
    Set("Orientation", "Vertical");
    Set("BackPlate", "Forward");
    Build();
    // Centres 2046, 2037, 2052 and 410 counts per g: x = 0.5, y = -1, z = 0.
    Board(2046 - 205, 2037 - 410, 2052);
    EXPECT_NEAR(Last(eFieldHeelAngleDeg), std::atan2(0.5, 1.0) * cDegrees, 1e-9);  // T(x, -y)
    EXPECT_NEAR(Last(eFieldTrimAngle), 0.0, 1e-9);                                 // T(-z, -y)
    EXPECT_NEAR(Last(eFieldCalcAccelerometerY), -1.0, 1e-12);
}

TEST_F(HeelAngleTest, AZeroCountsPerGOnHardwareVersion2GivesNoAngles)
{
    // With interface version 2 a missing offset stays 0: the scaled values are infinite.
    SetHardware(2, 2);
    Set("Enabled", "true");
    Set("Orientation", "Vertical");
    Set("BackPlate", "Forward");
    Build();
    ASSERT_EQ(m_heel->GetAxisCalibration(0).offset, 0);
    // The three counts are off their centres, so dividing by 0 gives infinities and not NaN.
    // std::atan2 of two infinities is a finite angle such as 45 degrees, so the arithmetic alone
    // would not make the angles disappear.
    Board(2046 - 205, 2037 - 410, 2052 + 100);
    EXPECT_TRUE(std::isnan(Last(eFieldHeelAngleDeg)));
    EXPECT_TRUE(std::isnan(Last(eFieldTrimAngle)));
}

// With version 0 a reading yields nothing, not even the total gravity. Because Last searches the
// whole capture, the final check also covers the first reading.
TEST_F(HeelAngleTest, NoHeelBeforeTheHardwareIsKnown)
{
    SetHardware(0, 1);
    Set("Enabled", "true");
    Build();
    Board(0, 0, -16384);
    EXPECT_TRUE(std::isnan(Last(eFieldCalcTotalGravity)));
    SetHardware(1, 1);  // version 1 without interface version 2: no angles
    Board(0, 0, -16384);
    EXPECT_TRUE(std::isnan(Last(eFieldHeelAngleDeg)));
}

// A rate is the raw count minus the mean of a ring of 1200 samples, which removes a constant bias.
// The mean is an integer: (100 * 1199 + 362) / 1200 = 120262 / 1200 gives 100, so the step is 262
// / 262.144, just below 1.
TEST_F(HeelAngleTest, GyroRatesAreTheDeviationFromTheRingsMean)
{
    Set("Enabled", "true");
    Set("Orientation", "Horizontal");
    Set("CableExit", "Port");
    Build();
    Board(0, 0, -16384, 100, 100, 100);  // the first sample fills the ring: 0
    EXPECT_EQ(Last(eFieldHeelGyroRate), 0.0);
    Board(0, 0, -16384, 100, 362, 100);  // y steps by 262 counts
    // Horizontal, cable exit Port: heel rate -gy, pitch gx, yaw gz.
    const double step = (362 - (100 * 1199 + 362) / 1200) / 262.144;
    EXPECT_NEAR(Last(eFieldHeelGyroRate), -step, 1e-12);
    EXPECT_LT(step, 1.0);
    EXPECT_EQ(Last(eFieldPitchGyroRate), 0.0);
    EXPECT_EQ(Last(eFieldYawGyroRate), 0.0);

    // A second interface board's samples do not feed the rings.
    Board(0, 0, -16384, 100, 5000, 100, eInstanceExternal1);
    // gyroRate belongs to the axis itself, before the mounting turns it into a heel rate, hence
    // the positive sign. Had the 5000 been taken in, it would differ.
    EXPECT_NEAR(m_heel->GetAxisCalibration(1).gyroRate, step, 1e-12);
}

// The heel is not enabled here. The temperature is published all the same, and under 0x0F00
// instead of the heel's own pair 0x0E00.
TEST_F(HeelAngleTest, TheSensorTemperature)
{
    Build();
    DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
    item.AddIntegerDataElement(eFieldBMI160RawTemp, 512, false);
    m_capture.Bus()->PublishData(std::move(item));
    EXPECT_DOUBLE_EQ(Last(eFieldBMI160Temperature, 0x0F00), 24.0);
}

// The sender pair decides which stored values count as heel and trim. The calibration values are
// added, and the sum is wrapped around 180 degrees: 170 + 15 = 185 becomes -175. With the heel
// calibration back at 0, a stored 350 becomes -10.
TEST_F(HeelAngleTest, TheHeelSourceWithItsOffsets)
{
    Set("Heel Calibration", "15");
    Set("Trim Calibration", "-2.5");
    Build();  // not enabled, no source: the analogue inputs' channels
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0F01);
    Angle heel, trim;
    EXPECT_FALSE(m_heel->GetHeelTrim(heel, trim));
    // What the calculation published is no reading.
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 170.0);
    m_store.Set(eFieldTrimAngle, 0x0F00, 1.0);
    EXPECT_FALSE(m_heel->GetHeelTrim(heel, trim));
    m_store.Set(eFieldHeelAngleDeg, 0x0F01, 170.0);
    m_store.Set(eFieldTrimAngle, 0x0F01, 1.0);
    EXPECT_TRUE(m_heel->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), -175.0);
    EXPECT_DOUBLE_EQ(trim.Degrees(), -1.5);

    Set("Source", "NMEA0183");
    Set("Instance", "2");
    Set("Heel Calibration", "0");
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigCanBus, nullptr));  // not its reload
    m_capture.Wait();
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0F01);
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigHeel, nullptr));
    m_capture.Wait();
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0C02);
    m_store.Set(eFieldHeelAngleDeg, 0x0C02, 350.0);
    m_store.Set(eFieldTrimAngle, 0x0C02, 0.0);
    EXPECT_TRUE(m_heel->GetHeelTrim(heel, trim));
    EXPECT_DOUBLE_EQ(heel.Degrees(), -10.0);

    // Rates from the source, else from the board.
    double heelRate = 0.0, pitchRate = 0.0, yawRate = 0.0;
    EXPECT_FALSE(m_heel->GetRollPitchYawRate(heelRate, pitchRate, yawRate));
    m_store.Set(eFieldHeelGyroRate, 0x0E00, 1.5);
    m_store.Set(eFieldPitchGyroRate, 0x0C02, -0.5);
    // Each rate is looked up on its own, so heel can come from the board while pitch comes from
    // the source. The call succeeds although yaw is found in neither place and is left as NaN.
    EXPECT_TRUE(m_heel->GetRollPitchYawRate(heelRate, pitchRate, yawRate));
    EXPECT_EQ(heelRate, 1.5);
    EXPECT_EQ(pitchRate, -0.5);
    EXPECT_TRUE(std::isnan(yawRate));
}

// The low byte of the pair is the device's bus address, 0xFF while unbound. A reload looks the
// unique id up in the registry, so address 35 gives 0x23. A device report can change it too, as 40
// gives 0x28, but only if its source type fits: depth is ignored here and sensor accepted.
TEST_F(HeelAngleTest, AnNmea2000HeelSourceStaysUnboundUntilItsDeviceIsKnown)
{
    Set("Source", "CanBus");
    Set("uniqueid", "1234567");
    Build();
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0DFF);  // no registry yet
    {
        KnownDevices devices;
        devices.Place(0, 99UL);
        m_capture.Bus()->PublishData(DataItem(0x9700, eConfigHeel, nullptr));
        m_capture.Wait();
        EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0DFF);  // not the device at address 0
        devices.Place(35, 1234567UL);
        m_capture.Bus()->PublishData(DataItem(0x9700, eConfigReloadAll, nullptr));
        m_capture.Wait();
        EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0D23);
    }
    CanListener::Notify(eSourceDepth, 1234567UL, 40);
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0D23);
    CanListener::Notify(eSourceSensor, 1234567UL, 40);
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0D28);

    // A partial id adopts its device and makes the source an NMEA 2000 one.
    Set("Source", "NMEA0183");
    Set("uniqueid", "18446744069425843695");  // 0xFFFFFFFF00ABCDEF
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigHeel, nullptr));
    m_capture.Wait();
    Set("Source", "CanBus");
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigHeel, nullptr));
    m_capture.Wait();
    // The upper 32 bits of the configured id are all ones, which marks it as partial, so only the
    // lower half 0x00ABCDEF has to match. The full id is then written to the database, and address
    // 12 becomes the low byte 0x0C.
    CanListener::Notify(eSourceAny, 0x1F2E3D4C00ABCDEFUL, 12);
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0D0C);
    EXPECT_EQ(m_database.Value("Heel", "uniqueid"), "2246800660742524399");
}

// Enabled wins over Source: although Source still says CanBus, the reload makes the board's own
// sensor the source. The reported id matches the partial one in its lower half, 0x000001F4, and
// would take over the pair if that id were still followed.
TEST_F(HeelAngleTest, AHeelSourceThatIsNoLongerNmea2000FollowsNoDevice)
{
    Set("Source", "CanBus");
    Set("uniqueid", "18446744069414584820");  // partial: 0xFFFFFFFF000001F4
    Build();
    Set("Enabled", "true");
    m_capture.Bus()->PublishData(DataItem(0x9700, eConfigHeel, nullptr));
    m_capture.Wait();
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0E00);
    CanListener::Notify(eSourceAny, 0x12345678000001F4UL, 12);
    EXPECT_EQ(m_heel->GetHeelSourcePair(), 0x0E00) << "the board's own sensor stays the source";
    EXPECT_TRUE(m_database.Updates().empty());
}

// Calibration collects 100 readings and computes its results on the next one, whose own values do
// not count; that is why the zeros of the last Board call leave no trace. Accelerometer offsets
// are the expected value minus the mean, with x and y expected at 0 and z at -1 g, while gyro
// offsets are the mean itself. Nothing is written before the computation.
TEST_F(HeelAngleTest, CalibrationOffsetsFromALevelBoard)
{
    Set("Enabled", "true");
    Set("Orientation", "Horizontal");
    Build();
    m_heel->StartCalibration();
    EXPECT_TRUE(m_heel->IsCalibrating());
    for (int i = 0; i < 100; ++i)
    {
        Board(100 + (i % 2), -50, -16000, 10, -5, 3);
        // A restart here would drop the 51 readings taken so far, and the reading after the loop
        // would no longer complete the calibration.
        if (i == 50)
            m_heel->StartCalibration();  // ignored while collecting
    }
    EXPECT_TRUE(m_heel->IsCalibrating());
    EXPECT_TRUE(m_database.Updates().empty());
    Board(0, 0, 0);
    EXPECT_FALSE(m_heel->IsCalibrating());
    EXPECT_EQ(m_database.Value("GyroData", "XGyroOffset"), "10");
    EXPECT_EQ(m_database.Value("GyroData", "YGyroOffset"), "-5");
    EXPECT_EQ(m_database.Value("GyroData", "ZGyroOffset"), "3");
    EXPECT_EQ(m_database.Value("Heel", "XOffset"), "-100");  // (50 x 100 + 50 x 101) / 100 = 100
    EXPECT_EQ(m_database.Value("Heel", "YOffset"), "50");
    EXPECT_EQ(m_database.Value("Heel", "ZOffset"), "-384");  // -1 g: -16384 - (-16000)
    EXPECT_EQ(m_heel->GetAxisCalibration(2).offset, -384);
    EXPECT_EQ(m_heel->GetAxisCalibration(0).gyroOffset, 10);
}

// A second thread starts calibrations and reads the getters while readings arrive on the bus. The
// readings repeat the same counts, so the means do not depend on where a calibration begins and
// the results can be checked exactly.
TEST_F(HeelAngleTest, CalibrationStartedFromTheWebWhileTheBoardSamples)
{
    Set("Enabled", "true");
    Set("Orientation", "Horizontal");
    Build();
    std::atomic<bool> stop{false};
    std::thread web([&] {
        while (!stop.load())
        {
            m_heel->StartCalibration();
            Angle heel, trim;
            m_heel->GetHeelTrim(heel, trim);
            m_heel->GetAxisCalibration(0);
            m_heel->GetHeelSourcePair();
        }
    });
    for (int i = 0; i < 1000; ++i)
    {
        DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
        item.AddIntegerDataElement(eFieldRawAccelerometerX, 100, false);
        item.AddIntegerDataElement(eFieldRawAccelerometerY, -50, false);
        item.AddIntegerDataElement(eFieldRawAccelerometerZ, -16000, false);
        item.AddIntegerDataElement(eFieldRawGyroX, 10, false);
        m_capture.Bus()->PublishData(std::move(item));
    }
    m_capture.Wait();
    stop = true;
    // Joined before the final readings, because this thread would start a new calibration as soon
    // as one ended. The 101 readings that follow are enough even for one that has just begun: 100
    // to collect and one to compute.
    web.join();
    // Whatever calibration is under way completes with the board's steady readings (the
    // computation on this hardware reads its offsets back from the configuration).
    for (int i = 0; i <= 100; ++i)
        Board(100, -50, -16000, 10);
    EXPECT_FALSE(m_heel->IsCalibrating());
    EXPECT_EQ(m_database.Value("Heel", "XOffset"), "-100");
    EXPECT_EQ(m_database.Value("Heel", "YOffset"), "50");
    EXPECT_EQ(m_database.Value("Heel", "ZOffset"), "-384");
    EXPECT_EQ(m_database.Value("GyroData", "XGyroOffset"), "10");
    EXPECT_EQ(m_heel->GetAxisCalibration(0).gyroOffset, 10);
}

// On this hardware the offset holds the counts per g, so the refusal has to leave the 410
// untouched.
TEST_F(HeelAngleTest, CalibrationIsRefusedOnHardwareVersion2)
{
    SetHardware(2, 1);
    Set("Enabled", "true");
    Build();
    EventLogWatch log;
    m_heel->StartCalibration();
    EXPECT_FALSE(m_heel->IsCalibrating());
    EXPECT_TRUE(log.Contains("Heel sensor calibration refused"));
    EXPECT_EQ(m_heel->GetAxisCalibration(0).offset, 410);
}
} // namespace

namespace
{
// The orientation tables as written for the installer's manual, evaluated independently
// of the code: "A(p;q,r)" is atan(p / sqrt(q^2 + r^2)), "T(n,d)" the four-quadrant
// arctangent, "-gy" a negated gyro rate.
double Signed(const std::string& token, const double v[3])
{
    // A token is an optional minus sign, an optional g and the axis letter. The letter's distance
    // from x is the index into v, so -gy gives -v[1]. The token must not be empty, as the index
    // would then lie outside v.
    const bool negative = token[0] == '-';
    const char axis = token[negative ? 1 : 0] == 'g' ? token[negative ? 2 : 1] : token[negative ? 1 : 0];
    const double value = v[axis - 'x'];
    return negative ? -value : value;
}

double Formula(const std::string& text, const double v[3])
{
    // Cuts off the leading letter with its bracket and the closing bracket: A(-z;x,y) becomes
    // -z;x,y.
    const std::string inner = text.substr(2, text.size() - 3);
    if (text[0] == 'A')
    {
        const size_t semicolon = inner.find(';');
        const size_t comma = inner.find(',');
        const double q = Signed(inner.substr(semicolon + 1, comma - semicolon - 1), v);
        const double r = Signed(inner.substr(comma + 1), v);
        return std::atan(Signed(inner.substr(0, semicolon), v) / std::sqrt(q * q + r * r)) * cDegrees;
    }
    const size_t comma = inner.find(',');
    double degrees = std::atan2(Signed(inner.substr(0, comma), v), Signed(inner.substr(comma + 1), v)) * cDegrees;
    // std::atan2 can return -180, for -0.0 over a negative number; that is turned into 180, so the
    // two ends of the range do not both occur.
    return degrees <= -180.0 ? degrees + 360.0 : degrees;
}

// The formulas are heel and trim in the angle tables, which leave the third empty because
// CheckAngles does not read it, and heel, pitch and yaw rate in the gyro table.
struct Orientation
{
    const char* mounting;
    const char* backPlate;
    const char* cableExit;
    const char* first;
    const char* second;
    const char* third;
};

std::unique_ptr<HeelAngle> Mounted(ConfigManagerImplementation& config, RecordingDatabase& database,
                                   FakeDataStore& store, const Orientation& o, MessageQueue<DataItem>* bus)
{
    // The config, database and store must outlive the returned heel, which is built on references
    // to them.
    config.InsertValue("Heel", "Enabled", "true");
    config.InsertValue("Heel", "Orientation", o.mounting);
    config.InsertValue("Heel", "BackPlate", o.backPlate);
    config.InsertValue("Heel", "CableExit", o.cableExit);
    return std::make_unique<HeelAngle>(config, &database, store, bus);
}

using AngleMethod = void (HeelAngle::*)(double, double, double, double&, double&) const;

// Each row's heel and trim from the method against the row's formulas.
template <size_t N>
void CheckAngles(const Orientation (&rows)[N], const double v[3], AngleMethod method)
{
    RecordingDatabase database;
    FakeDataStore store;
    for (const Orientation& row : rows)
    {
        SCOPED_TRACE(std::string(row.mounting) + "/" + row.backPlate + "/" + row.cableExit);
        ConfigManagerImplementation config;
        auto heel = Mounted(config, database, store, row, nullptr);
        // The angle method is called directly with axis values in g, so hardware version, scaling
        // and averaging play no part. Starting from NAN makes a method that sets nothing fail the
        // comparison.
        double heelDegrees = NAN, trimDegrees = NAN;
        ((*heel).*method)(v[0], v[1], v[2], heelDegrees, trimDegrees);
        EXPECT_NEAR(heelDegrees, Formula(row.first, v), 1e-9);
        EXPECT_NEAR(trimDegrees, Formula(row.second, v), 1e-9);
    }
}
} // namespace

TEST_F(HeelAngleTest, EveryMountingOfLaterHardware)
{
    const Orientation rows[] = {
        {"Vertical", "Forward", "None", "A(y;x,z)", "A(-z;x,y)", ""},
        {"Vertical", "Forward", "Port", "A(-x;y,z)", "A(-z;x,y)", ""},
        {"Vertical", "Forward", "Starboard", "A(x;y,z)", "A(-z;x,y)", ""},
        {"Vertical", "Aft", "None", "A(-y;x,z)", "A(z;x,y)", ""},
        {"Vertical", "Aft", "Port", "A(-x;y,z)", "A(z;x,y)", ""},
        {"Vertical", "Aft", "Starboard", "A(x;y,z)", "A(z;x,y)", ""},
        {"Vertical", "Starboard", "None", "A(z;x,y)", "A(y;x,z)", ""},
        {"Vertical", "Starboard", "Forward", "A(z;x,y)", "A(-x;y,z)", ""},
        {"Vertical", "Starboard", "Aft", "A(z;x,y)", "A(x;y,z)", ""},
        {"Vertical", "Port", "None", "A(-z;x,y)", "A(-y;x,z)", ""},
        {"Vertical", "Port", "Forward", "A(-z;x,y)", "A(-x;y,z)", ""},
        {"Vertical", "Port", "Aft", "A(-z;x,y)", "A(x;y,z)", ""},
        {"Horizontal", "Down", "Forward", "A(-y;x,z)", "A(-x;y,z)", ""},
        {"Horizontal", "Down", "Aft", "A(y;x,z)", "A(x;y,z)", ""},
        {"Horizontal", "Down", "Port", "A(-x;y,z)", "A(y;x,z)", ""},
        {"Horizontal", "Down", "Starboard", "A(x;y,z)", "A(-y;x,z)", ""},
        {"Horizontal", "Up", "Forward", "A(y;x,z)", "A(-x;y,z)", ""},
        {"Horizontal", "Up", "Aft", "A(-y;x,z)", "A(x;y,z)", ""},
        {"Horizontal", "Up", "Port", "A(-x;y,z)", "A(-y;x,z)", ""},
        {"Horizontal", "Up", "Starboard", "A(x;y,z)", "A(y;x,z)", ""},
    };
    // Three different sizes and mixed signs, so that a wrong axis or a lost minus sign shows in
    // the result. For A(y;x,z) it is atan(-0.35 / sqrt(0.2^2 + 0.9^2)), about -20.8 degrees.
    const double v[3] = {0.2, -0.35, 0.9};
    CheckAngles(rows, v, &HeelAngle::CalculateHeelTrimV3);
    // An impossible combination gives nothing.
    ConfigManagerImplementation config;
    auto heel = Mounted(config, m_database, m_store, {"Vertical", "Forward", "Aft", "", "", ""}, nullptr);
    double heelDegrees = NAN, trimDegrees = NAN;
    heel->CalculateHeelTrimV3(v[0], v[1], v[2], heelDegrees, trimDegrees);
    EXPECT_TRUE(std::isnan(heelDegrees));
    EXPECT_TRUE(std::isnan(trimDegrees));
    // This method takes no mounting into account; its formulas are those of the horizontal row
    // with back plate Down and exit Aft.
    HeelAngle::CalculateAngle3Axis(v[0], v[1], v[2], heelDegrees, trimDegrees);
    EXPECT_NEAR(heelDegrees, Formula("A(y;x,z)", v), 1e-9);
    EXPECT_NEAR(trimDegrees, Formula("A(x;y,z)", v), 1e-9);
}

// The four-quadrant arctangent lets angles pass 90 degrees: T(x,-y) is atan2(0.2, -0.7), about 164
// degrees. The vertical rows differ by back plate alone and the horizontal ones by cable exit
// alone.
TEST_F(HeelAngleTest, EveryMountingOfHardwareVersion2)
{
    const Orientation rows[] = {
        {"Vertical", "Forward", "", "T(x,-y)", "T(-z,-y)", ""},
        {"Vertical", "Aft", "", "T(-x,-y)", "T(z,-y)", ""},
        {"Vertical", "Starboard", "", "T(z,-y)", "T(x,-y)", ""},
        {"Vertical", "Port", "", "T(-z,-y)", "T(-x,-y)", ""},
        {"Horizontal", "", "Forward", "T(-x,z)", "T(y,z)", ""},
        {"Horizontal", "", "Aft", "T(x,z)", "T(-y,z)", ""},
        {"Horizontal", "", "Port", "T(y,z)", "T(x,z)", ""},
        {"Horizontal", "", "Starboard", "T(-y,z)", "T(-x,z)", ""},
    };
    const double v[3] = {0.2, 0.7, -0.5};
    CheckAngles(rows, v, &HeelAngle::CalculateHeelTrimV2);
}

// The raw counts are multiples of 1200, so the integer division for the ring's mean is exact: 1200
// after a ring of zeros gives a mean of 1 and a rate of 1199 / 262.144, about 4.57. Their sizes
// differ, which exposes swapped axes.
TEST_F(HeelAngleTest, GyroRatesForEveryMounting)
{
    const Orientation rows[] = {
        {"Horizontal", "Down", "Forward", "-gx", "-gy", "gz"},
        {"Horizontal", "Up", "Aft", "gx", "gy", "gz"},
        {"Horizontal", "Down", "Port", "-gy", "gx", "gz"},
        {"Horizontal", "Up", "Starboard", "gy", "-gx", "gz"},
        {"Vertical", "Forward", "None", "gz", "gy", "-gx"},
        {"Vertical", "Forward", "Port", "gz", "gx", "gy"},
        {"Vertical", "Forward", "Starboard", "gz", "-gx", "-gy"},
        {"Vertical", "Aft", "None", "-gz", "-gy", "-gx"},
        {"Vertical", "Aft", "Port", "-gz", "gx", "-gy"},
        {"Vertical", "Aft", "Starboard", "-gz", "-gx", "gy"},
        {"Vertical", "Starboard", "None", "-gy", "gz", "-gx"},
        {"Vertical", "Starboard", "Forward", "-gx", "gz", "gy"},
        {"Vertical", "Starboard", "Aft", "gx", "gz", "-gy"},
        {"Vertical", "Port", "None", "gy", "-gz", "-gx"},
        {"Vertical", "Port", "Forward", "-gx", "-gz", "-gy"},
        {"Vertical", "Port", "Aft", "gx", "-gz", "gy"},
    };
    // Raw gyro counts after a first reading of 0: the rate is (raw - raw / 1200) / 262.144.
    const int raw[3] = {1200, -2400, 3600};
    double g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = (raw[i] - raw[i] / 1200) / 262.144;
    for (const Orientation& row : rows)
    {
        SCOPED_TRACE(std::string(row.mounting) + "/" + row.backPlate + "/" + row.cableExit);
        ConfigManagerImplementation config;
        BusCapture capture;
        auto heel = Mounted(config, m_database, m_store, row, capture.Bus());
        // The first pass sends zeros, which fill the whole ring, and the second sends the real
        // counts. The accelerometer stays at 0 in both, which does not keep the rates from being
        // published.
        for (int step = 0; step < 2; ++step)
        {
            DataItem item(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
            for (int i = 0; i < 3; ++i)
            {
                item.AddIntegerDataElement(static_cast<eFieldId>(eFieldRawAccelerometerX + i), 0, false);
                item.AddIntegerDataElement(static_cast<eFieldId>(eFieldRawGyroX + i), step * raw[i], false);
            }
            capture.Bus()->PublishData(std::move(item));
        }
        double rates[3] = {NAN, NAN, NAN};
        // A later item overwrites an earlier one, so the rates of the second pass remain. The rate
        // fields have consecutive ids in the order heel, pitch, yaw, which makes the difference an
        // index.
        for (const DataItem& published : capture.Wait())
            for (const auto& element : published.m_elements)
                if (element->m_fieldId >= eFieldHeelGyroRate && element->m_fieldId <= eFieldYawGyroRate)
                    rates[element->m_fieldId - eFieldHeelGyroRate] = element->m_value;
        EXPECT_NEAR(rates[0], Signed(row.first, g), 1e-9);
        EXPECT_NEAR(rates[1], Signed(row.second, g), 1e-9);
        EXPECT_NEAR(rates[2], Signed(row.third, g), 1e-9);
    }
}
