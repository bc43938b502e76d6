#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "store/CanAddressClaims.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/KnownDevices.h"
#include "support/PublishProbe.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace
{
// Ten o'clock UTC on some day: milliseconds since the epoch.
constexpr int64_t cMorning = 1700000000000LL - (1700000000000LL % 86400000LL) + 36000000LL;
// g_now is the time that passed; g_clockStep is what the system clock was set by on top
// of it. Elapsed times come from the steady clock, which only sees the former.
int64_t g_now = cMorning;
int64_t g_clockStep = 0;
int64_t TestClock()
{
    return g_now + g_clockStep;
}
int64_t SteadyTestClock()
{
    return g_now;
}
// The time the machine was suspended: the system and steady clocks count it, the awake
// clock does not.
int64_t g_asleep = 0;
int64_t AwakeTestClock()
{
    return g_now - g_asleep;
}
void Suspend(int64_t forMs)
{
    g_now += forMs;
    g_asleep += forMs;
}

class BoatSpeedCalculationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cMorning;
        g_clockStep = 0;
        g_asleep = 0;
        TimeUtility::SetClockForTesting(&TestClock);
        TimeUtility::SetSteadyClockForTesting(&SteadyTestClock);
        TimeUtility::SetAwakeClockForTesting(&AwakeTestClock);
    }
    void TearDown() override
    {
        m_boatSpeed.reset();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
        TimeUtility::SetAwakeClockForTesting(nullptr);
    }

    BoatSpeed& Build()
    {
        m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, m_store, m_capture.Bus());
        return *m_boatSpeed;
    }
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        m_config.InsertValue(section, key, value);
    }
    void Send(DataItem item)
    {
        m_capture.Bus()->PublishData(std::move(item));
        m_capture.Wait();
    }
    // A speed board reading: the newest pulse now (or at the time given), the counter.
    void Pulses(unsigned short pair, uint32_t counter, int64_t pulseTime = -1)
    {
        DataItem item(pair, eConfigNone, nullptr);
        item.AddIntegerDataElement(eFieldLogPulseTimeMs, static_cast<long>((pulseTime < 0 ? g_now : pulseTime) % 86400000),
                                   false);
        item.AddIntegerDataElement(eFieldLogPulseCount, static_cast<long>(counter), false);
        Send(std::move(item));
    }
    void NetworkSpeed(unsigned short pair, double knots)
    {
        DataItem item(pair, eConfigNone, nullptr);
        item.AddFloatDataElement(eFieldBoatSpeedKts_0202, knots, true);
        Send(std::move(item));
    }
    void Notice(eConfigId id) { Send(DataItem(0x9700, id, nullptr)); }

    struct Speed
    {
        double raw = 0.0, corrected = 0.0, frequency = 0.0;
    };
    Speed Calculate()
    {
        Speed speed;
        EXPECT_TRUE(m_boatSpeed->GetBoatSpeed(speed.raw, speed.corrected, speed.frequency));
        m_capture.Wait();
        return speed;
    }
    // The current input (input 0) has no speed: the outputs are left as given and none of
    // the input's values is published.
    void ExpectUnknown()
    {
        const size_t before = m_capture.Wait().size();
        Speed unknown{-1.0, -1.0, -1.0};
        EXPECT_FALSE(m_boatSpeed->GetBoatSpeed(unknown.raw, unknown.corrected, unknown.frequency));
        EXPECT_EQ(unknown.raw, -1.0);
        EXPECT_EQ(unknown.corrected, -1.0);
        EXPECT_EQ(unknown.frequency, -1.0);
        const std::vector<DataItem> items = m_capture.Wait();
        for (size_t i = before; i < items.size(); ++i)
            for (const auto& element : items[i].m_elements)
                for (const eFieldId field : {eFieldRawBoatSpeedKts, eFieldSpeedSource1, eFieldPulseFreqSS1})
                    EXPECT_NE(element->m_fieldId, field) << items[i].GetSenderPair();
    }
    // The last value of a field that the boat speed published for a sender pair.
    bool Published(eFieldId field, unsigned short pair, double& value)
    {
        bool found = false;
        for (const DataItem& item : m_capture.Wait())
        {
            if (item.GetSenderPair() != pair)
                continue;
            for (const auto& element : item.m_elements)
                if (element->m_fieldId == field)
                {
                    value = element->m_value;
                    found = true;
                }
        }
        return found;
    }
    double PublishedValue(eFieldId field, unsigned short pair)
    {
        double value = NAN;
        EXPECT_TRUE(Published(field, pair, value)) << std::hex << field << " of " << pair;
        return value;
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
};

TEST_F(BoatSpeedCalculationTest, APaddleWheelGivesItsPulseRate)
{
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "PulseFreq", "5.0");
    Build();
    // One pulse every 100 ms for 5 s.
    uint32_t counter = 100;
    for (int i = 0; i <= 50; ++i)
    {
        Pulses(0x0100, counter++);
        g_now += 100;
    }
    g_now -= 100;
    const Speed speed = Calculate();
    EXPECT_NEAR(speed.raw, 2.0, 1e-9);
    EXPECT_NEAR(speed.corrected, 2.0, 1e-9);
    EXPECT_NEAR(speed.frequency, 10.0, 1e-9);
    EXPECT_NEAR(PublishedValue(eFieldRawBoatSpeedKts, 0x0100), 2.0, 1e-9);
    EXPECT_NEAR(PublishedValue(eFieldCorrectedCalibrationValue, 0x0100), 0.0, 1e-12);
    EXPECT_NEAR(PublishedValue(eFieldSpeedSource1, 0x0F00), 2.0, 1e-9);
    EXPECT_NEAR(PublishedValue(eFieldPulseFreqSS1, 0x0F00), 10.0, 1e-9);
    EXPECT_EQ(PublishedValue(eFieldCurrentSpeedSource, 0x0F00), 0.0);
}

TEST_F(BoatSpeedCalculationTest, ANetworkSpeedIsCalibratedAndGoesStaleAfterFiveSeconds)
{
    Set("SpeedSource0", "Source", "NMEA0183");
    Set("SpeedSource0", "Instance", "3");
    Set("SpeedSource0", "CalibrationFactor", "1.05");
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    NetworkSpeed(0x0C03, -6.0);  // the magnitude counts
    g_now += 1000;
    Speed speed = Calculate();
    EXPECT_NEAR(speed.raw, 6.3, 1e-9);
    EXPECT_NEAR(speed.corrected, 6.3, 1e-9);
    EXPECT_TRUE(std::isnan(speed.frequency));
    double frequency = 0.0;
    EXPECT_FALSE(Published(eFieldPulseFreqSS1, 0x0F00, frequency));

    // Received 5.0 s ago: the speed is unknown, not 0.0.
    g_now += 4000;
    ExpectUnknown();
    EXPECT_NEAR(m_boatSpeed->GetCurrentCalibrationFactor(), 1.05, 1e-12);
    // Heard again: known at once.
    NetworkSpeed(0x0C03, 5.0);
    EXPECT_NEAR(Calculate().raw, 5.25, 1e-9);
}

// A network speed received 1 s before the clock was set back is stamped ahead of the clock:
// of unknown age, it is no speed (not the last reading shown for as long as the step), unless
// the step is within the stamps' granularity or the time since the speed; nor once the clock
// reaches its stamp again, when more time has passed since it came than a speed is kept. The
// input's next speed is known at once.
// A speed board whose wheel turns at 6 knots (30 pulses a second at 5 pulses per knot) falls
// silent while its counter runs on (its readings lost). Until 5 s after its last reading it
// reads the wheel's speed, from then on its speed is unknown, as a silent network input's.
// When it speaks again its speed is the wheel's: never 0.0 before that, never the whole
// silence's pulses as a burst after it.
TEST_F(BoatSpeedCalculationTest, ASilentSpeedBoardHasNoSpeedAndComesBackWithoutASpike)
{
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "PulseFreq", "5.0");
    Build();
    for (const int64_t silenceMs : {8000, 20000})
    {
        SCOPED_TRACE(testing::Message() << silenceMs << " ms silent");
        uint32_t counter = 100;
        for (int i = 0; i < 60; ++i)
        {
            g_now += 100;
            Pulses(0x0100, counter += 3);
        }
        EXPECT_NEAR(Calculate().raw, 6.0, 0.1);
        const int64_t lastReading = g_now;
        while (g_now - lastReading < silenceMs)
        {
            g_now += 100;
            counter += 3;
            SCOPED_TRACE(testing::Message() << g_now - lastReading << " ms after the last reading");
            if (g_now - lastReading >= 5000)
                ExpectUnknown();
            else
                EXPECT_NEAR(Calculate().raw, 6.0, 0.1);
        }
        // Back: every estimate, just after a reading and just before the next, is the wheel's.
        for (int i = 0; i < 80; ++i)
        {
            SCOPED_TRACE(testing::Message() << "reading " << i << " after the silence");
            g_now += 1;
            Pulses(0x0100, counter += 3);
            EXPECT_NEAR(Calculate().raw, 6.0, 0.1);
            g_now += 99;
            EXPECT_NEAR(Calculate().raw, 6.0, 0.1);
        }
    }
}

// A wheel that stops while its board reports on (its counter and newest pulse time standing
// still) reads 0.0, a known speed, however long it stands.
TEST_F(BoatSpeedCalculationTest, AStoppedWheelWhoseBoardReportsOnReadsNought)
{
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "PulseFreq", "5.0");
    Build();
    uint32_t counter = 100;
    for (int i = 0; i < 60; ++i)
    {
        g_now += 100;
        Pulses(0x0100, counter += 3);
    }
    const int64_t lastPulse = g_now;
    for (int i = 0; i < 200; ++i)
    {
        g_now += 100;
        Pulses(0x0100, counter, lastPulse);
        const Speed speed = Calculate();
        if (g_now - lastPulse > 5000)
        {
            EXPECT_EQ(speed.raw, 0.0) << g_now - lastPulse;
            EXPECT_EQ(PublishedValue(eFieldRawBoatSpeedKts, 0x0100), 0.0);
        }
    }
}

TEST_F(BoatSpeedCalculationTest, ANetworkSpeedStampedAheadOfTheClockIsUnknown)
{
    Set("SpeedSource0", "Source", "NMEA0183");
    Set("SpeedSource0", "Instance", "3");
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    struct Step
    {
        int64_t backMs;
        int64_t laterMs; // the time that passed after the step
        bool known;
    };
    const Step steps[] = {{3600000, 0, false}, {2000, 0, false},    {1002, 0, false},
                          {1001, 0, true},     {500, 0, true},      {3600000, 3599000, false},
                          {2000, 4500, false}, {2000, 3500, true}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << step.backMs << " ms back, " << step.laterMs << " ms later");
        g_clockStep = 0;
        NetworkSpeed(0x0C03, 6.03);
        g_now += 1000;
        g_clockStep = -step.backMs;
        g_now += step.laterMs;
        Speed found{-1.0, -1.0, -1.0};
        EXPECT_EQ(m_boatSpeed->GetBoatSpeed(found.raw, found.corrected, found.frequency), step.known);
        m_capture.Wait();
        if (step.known)
        {
            EXPECT_NEAR(found.raw, 6.03, 1e-9);
        }
        else
        {
            EXPECT_EQ(found.raw, -1.0);
        }

        NetworkSpeed(0x0C03, 5.0);
        EXPECT_NEAR(Calculate().raw, 5.0, 1e-9);
    }
}

// An NMEA 2000 input bound to its device at address 40. When another NAME claims the address
// the speed is unknown at once, not when the last one ages; when the device claims it back,
// a speed sent from there before that claim (the other device's, still on its way) is not
// the input's, and the device's next one is.
TEST_F(BoatSpeedCalculationTest, AnNmea2000SpeedIsTheDevicesOwnFromItsClaim)
{
    constexpr unsigned long cDevice = 1234567UL;
    constexpr unsigned long cOther = 7654321UL;
    KnownDevices devices;
    devices.Place(40, cDevice);
    Set("SpeedSource0", "Source", "CanBus");
    Set("SpeedSource0", "uniqueid", std::to_string(cDevice));
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    const auto speed = [&](double knots) {
        DataItem item(0x0D28, eConfigNone, nullptr);
        item.AddFloatDataElement(eFieldBoatSpeedKts_0202, knots, true);
        return item;
    };
    struct Step
    {
        const char* what;
        std::function<void()> action;
        bool speedKnown;
        double knots;
    };
    const Step steps[] = {
        {"the device's speed", [&] { Send(speed(6.0)); }, true, 6.0},
        {"another NAME claims 40",
         [&] {
             g_now += 100;
             devices.Place(40, cOther);
             CanAddressClaims::NoteClaim(40, g_now);
             CanListener::Notify(eSourceAny, cDevice, CanListener::cNoAddress);
             CanListener::Notify(eSourceAny, cOther, 40);
         },
         false, 0.0},
        {"the other device's speed", [&] { Send(speed(9.0)); }, false, 0.0},
        {"the device claims 40 back while the other's speed is on its way",
         [&] {
             DataItem othersSpeed = speed(9.5);
             g_now += 1;
             devices.Place(40, cDevice);
             CanAddressClaims::NoteClaim(40, g_now);
             CanListener::Notify(eSourceAny, cOther, CanListener::cNoAddress);
             CanListener::Notify(eSourceAny, cDevice, 40);
             Send(std::move(othersSpeed));
         },
         false, 0.0},
        {"the device's own speed",
         [&] {
             g_now += 1;
             Send(speed(6.5));
         },
         true, 6.5},
    };
    for (const Step& step : steps)
    {
        step.action();
        Speed found{-1.0, -1.0, -1.0};
        EXPECT_EQ(m_boatSpeed->GetBoatSpeed(found.raw, found.corrected, found.frequency), step.speedKnown)
            << step.what;
        m_capture.Wait();
        if (step.speedKnown)
        {
            EXPECT_NEAR(found.raw, step.knots, 1e-9) << step.what;
        }
    }
}

TEST_F(BoatSpeedCalculationTest, NetworkSpeedsAreDampedAsTheDampingServiceWritesTheKey)
{
    for (const char* key : {"0x1200;0x0f00", "0x1200"})
    {
        SCOPED_TRACE(key);
        ConfigManagerImplementation config;
        config.InsertValue("SpeedSource0", "Source", "CanBus");
        config.InsertValue("Damping", key, "2");
        BoatSpeed boatSpeed(config, m_database, m_store, m_capture.Bus());
        m_capture.Wait();
        DataItem first(0x0DFF, eConfigNone, nullptr);  // the unbound input's pair
        first.AddFloatDataElement(eFieldBoatSpeedKts_0202, 4.0, true);
        Send(std::move(first));
        double raw = 0.0, corrected = 0.0, frequency = 0.0;
        boatSpeed.GetBoatSpeed(raw, corrected, frequency);
        EXPECT_DOUBLE_EQ(raw, 4.0);
        g_now += 500;
        DataItem second(0x0DFF, eConfigNone, nullptr);
        second.AddFloatDataElement(eFieldBoatSpeedKts_0202, 8.0, true);
        Send(std::move(second));
        boatSpeed.GetBoatSpeed(raw, corrected, frequency);
        EXPECT_DOUBLE_EQ(raw, 6.0);
    }
}

TEST_F(BoatSpeedCalculationTest, TheHeelCorrectsTheSpeed)
{
    Set("SpeedSource0", "Source", "NMEA0183");
    Set("HeelSpeedCorrection:0", "Row.4", "-20,-2.0,0,0.0,20,3.0");
    Set("HeelSpeedCorrection:0", "Row.8", "0,0.0,20,5.0");
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 10.0);
    NetworkSpeed(0x0C00, 6.0);
    Speed speed = Calculate();
    EXPECT_NEAR(speed.raw, 6.0, 1e-9);
    EXPECT_NEAR(speed.corrected, 6.12, 1e-6);
    EXPECT_NEAR(PublishedValue(eFieldCorrectedCalibrationValue, 0x0C00), 2.0, 1e-4);

    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 330.0);  // -30
    speed = Calculate();
    EXPECT_NEAR(speed.corrected, 6.0 * 0.99, 1e-6);
}

class ChangeOverTest : public BoatSpeedCalculationTest
{
protected:
    void Configure(const std::string& mode)
    {
        Set("Settings", "SpeedInputs", "2");
        Set("SpeedSource0", "Source", "Speed Board");
        Set("SpeedSource1", "Source", "Speed Board");
        Set("SpeedSource1", "Instance", "1");
        Set("Speed", "Switching", "true");
        Set("Speed", "ChangeOverMode", mode);
        Set("Speed", "Port", "SpeedSource0");
        Set("Speed", "Starboard", "SpeedSource1");
    }
    // Both boards report (a board never heard has no speed).
    void Report()
    {
        Pulses(0x0100, 1);
        Pulses(0x0101, 1);
    }
    int CurrentAfter(double heel)
    {
        m_store.Set(eFieldHeelAngleDeg, 0x0F00, heel);
        Report();
        Calculate();
        return m_boatSpeed->GetSenderInstance();
    }
    int CurrentAfterWind(double angle, bool present = true)
    {
        if (present)
            m_store.Set(eFieldAppWindAngle, 0x0F00, angle);
        else
            m_store.Remove(eFieldAppWindAngle, 0x0F00);
        Report();
        Calculate();
        return m_boatSpeed->GetSenderInstance();
    }
};

TEST_F(ChangeOverTest, ByHeel)
{
    Configure("heel");
    EventLogger::GetInstance().SetLogLevel(2);
    EventLogWatch log;
    Build();
    EXPECT_EQ(m_boatSpeed->GetSenderInstance(), 0);
    EXPECT_EQ(CurrentAfter(5.0), 0);
    EXPECT_EQ(CurrentAfter(5.1), 1);
    EXPECT_TRUE(log.Contains("Debug: Speed Source Changed to 1"));
    EXPECT_EQ(CurrentAfter(357.0), 1);  // -3
    EXPECT_EQ(CurrentAfter(354.9), 0);  // -5.1
    EXPECT_EQ(m_boatSpeed->GetUnusedChangeOverSource(), 1);
    EventLogger::GetInstance().SetLogLevel(1);
}

TEST_F(ChangeOverTest, ByWindAngle)
{
    Configure("Wind");
    Build();
    EXPECT_EQ(CurrentAfterWind(-45.0), 1);
    EXPECT_EQ(CurrentAfterWind(175.0), 1);
    EXPECT_EQ(CurrentAfterWind(45.0), 0);
    EXPECT_EQ(CurrentAfterWind(-8.0), 0);
    EXPECT_EQ(CurrentAfterWind(0.0, false), 0);
    EXPECT_EQ(m_boatSpeed->CheckChangeOver(0.0), 0);
}

TEST_F(ChangeOverTest, ASideThatNamesNoInputIsAnErrorAndGivesNoSpeed)
{
    Configure("Heel");
    Set("Speed", "Port", "SpeedSource7");
    EventLogWatch log;
    Build();
    EXPECT_TRUE(log.Contains("Speed Change over: port source 7 is not a configured speed input"));
    EXPECT_EQ(m_boatSpeed->GetSenderId(), eSenderNone);
    Speed speed;
    speed.raw = -1.0;
    m_boatSpeed->GetBoatSpeed(speed.raw, speed.corrected, speed.frequency);
    EXPECT_EQ(speed.raw, -1.0);  // no outputs written
    // Nothing moves the logs while there is no usable input.
    m_boatSpeed->GetMetresTravelled();
    g_now += 10000;
    EXPECT_EQ(m_boatSpeed->GetMetresTravelled(), 0.0);
}

TEST_F(ChangeOverTest, AnUnreadableHysteresisKeepsTheModesDefaultWithAnErrorLine)
{
    Configure("Heel");
    Set("Speed", "Hysteresis", "wide");
    EventLogWatch log;
    Build();
    EXPECT_TRUE(log.Contains("Setting Speed / Hysteresis: \"wide\""));
    // The load went on with the heel mode's 5 degrees.
    EXPECT_EQ(m_boatSpeed->GetSenderInstance(), 0);
    EXPECT_EQ(CurrentAfter(5.0), 0);
    EXPECT_EQ(CurrentAfter(5.1), 1);
}

TEST_F(BoatSpeedCalculationTest, DistanceFromSpeedAndTime)
{
    Set("SpeedSource0", "Source", "NMEA0183");
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    NetworkSpeed(0x0C00, 5.0);
    Calculate();
    EXPECT_EQ(m_boatSpeed->GetMetresTravelled(), 0.0);
    g_now += 1000;
    EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), 2.57225, 1e-9);
}

// At 6 knots, setting the system clock an hour ahead or back (by hand, or from GNSS time)
// used to add or remove 6 nautical miles of log.
TEST_F(BoatSpeedCalculationTest, AStepOfTheSystemClockIsNoDistance)
{
    Set("SpeedSource0", "Source", "NMEA0183");
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    for (int64_t step : {3600000LL, -3600000LL})
    {
        g_clockStep = 0;
        NetworkSpeed(0x0C00, 6.0);
        Calculate();
        m_boatSpeed->GetMetresTravelled();
        g_now += 1000;
        g_clockStep = step;
        NetworkSpeed(0x0C00, 6.0);
        Calculate();
        EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), 6.0 * 0.51445, 1e-9) << step;
    }
}

// At 6 knots, the machine suspended between two passes: no speed is measured while it
// sleeps, so the logs gain nothing for the time asleep, only the time awake since the last
// step at the speed then, whether the sensor is silent on waking or speaks at once, and
// whether the pass after waking works out the speed before the log's step or after it.
// Counting the sleep added 48 nm for 8 h asleep (185 m for 60 s) to the stored log.
TEST_F(BoatSpeedCalculationTest, TheTimeAsleepIsNoDistance)
{
    struct Case
    {
        const char* what;
        bool gnss;
        int64_t asleepMs;
        bool speaksOnWaking;
        bool speedFirst;  // the pass after waking works out the speed before the log's step
    };
    const Case cases[] = {{"network, 60 s, speaks", false, 60000, true, true},
                          {"network, 8 h, speaks", false, 8 * 3600000LL, true, true},
                          {"network, 8 h, silent, the log's step first", false, 8 * 3600000LL, false, false},
                          {"network, 8 h, speaks, the log's step first", false, 8 * 3600000LL, true, false},
                          {"network, 8 h, silent", false, 8 * 3600000LL, false, true},
                          {"GNSS, 60 s, speaks", true, 60000, true, true},
                          {"GNSS, 8 h, speaks", true, 8 * 3600000LL, true, true},
                          {"GNSS, 8 h, silent, the log's step first", true, 8 * 3600000LL, false, false}};
    constexpr double cMetresPerSecond = 6.0 * 0.51445;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Set("SpeedSource0", "Source", "NMEA0183");
        Set("SpeedInput", "UseGPS", c.gnss ? "true" : "false");
        Set("Damping", "0x1200;0x0f00", "0");
        Build();
        const auto speak = [&] {
            if (c.gnss)
                m_store.Set(eFieldGNSSSOGKts, 0x0F00, 6.0);
            else
                NetworkSpeed(0x0C00, 6.0);
        };
        speak();
        Calculate();
        m_boatSpeed->GetMetresTravelled();
        g_now += 1000;
        speak();
        Calculate();
        EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), cMetresPerSecond, 1e-9);

        Suspend(c.asleepMs);
        if (c.gnss)
            m_store.Remove(eFieldGNSSSOGKts, 0x0F00);  // the store's value aged out asleep
        g_now += 200;
        if (c.speaksOnWaking)
            speak();
        Speed speed;
        if (c.speedFirst)
            m_boatSpeed->GetBoatSpeed(speed.raw, speed.corrected, speed.frequency);
        const double metres = m_boatSpeed->GetMetresTravelled();
        if (c.speedFirst && !c.speaksOnWaking)
            EXPECT_EQ(metres, 0.0);
        else
            EXPECT_NEAR(metres, 0.2 * cMetresPerSecond, 1e-9);
        m_boatSpeed.reset();
    }
}

// With the bus at its high-water mark each publication waits; the speeds used to be
// published under the boat-speed lock, so a query of the current input (the history, the
// distribution thread) waited too: 481 ms were seen.
TEST_F(BoatSpeedCalculationTest, PublishesWithoutHoldingTheLock)
{
    Set("Settings", "SpeedInputs", "2");
    Set("SpeedSource0", "Source", "NMEA0183");
    Set("SpeedSource1", "Source", "Speed Board");
    PublishProbe bus;
    BoatSpeed boatSpeed(m_config, m_database, m_store, &bus);
    bus.SetProbe([&] { boatSpeed.GetSenderId(); });
    Speed speed;
    boatSpeed.GetBoatSpeed(speed.raw, speed.corrected, speed.frequency);
    boatSpeed.LoadTripLogs();
    // The summary and the logs; neither input, never heard, has a speed to publish.
    EXPECT_EQ(bus.Probes(), 2);
    EXPECT_EQ(bus.Blocked(), 0);
}

TEST_F(BoatSpeedCalculationTest, DistanceFromPulsesUsesTheCurrentPaddleWheel)
{
    Set("Settings", "SpeedInputs", "3");
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "PulseFreq", "5.0");
    Set("SpeedSource1", "Source", "Speed Board");
    Set("SpeedSource1", "Instance", "1");
    Set("SpeedSource1", "PulseFreq", "10.0");
    Set("SpeedSource2", "Source", "NMEA0183");
    Set("Speed", "Switching", "true");
    Set("Speed", "ChangeOverMode", "Heel");
    Set("Speed", "Port", "SpeedSource0");
    Set("Speed", "Starboard", "SpeedSource1");
    Set("Damping", "0x1200;0x0f00", "0");
    Build();
    // The boat makes 20 knots over ground: 10 s after its reading before, a wheel without an
    // estimate of its own yet is judged at that speed.
    m_store.Set(eFieldGNSSSOGKts, 0x0F00, 20.0);
    Pulses(0x0100, 1000);  // the first reading counts one
    g_now += 10000;        // 999 pulses over 10 s: 20 knots
    Pulses(0x0100, 1999);
    EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), 102.89, 1e-9);
    EXPECT_EQ(m_boatSpeed->GetMetresTravelled(), 0.0);  // the count restarted

    // On the starboard wheel, its own metres per pulse count.
    m_store.Set(eFieldHeelAngleDeg, 0x0F00, 10.0);
    Calculate();
    ASSERT_EQ(m_boatSpeed->GetSenderInstance(), 1);
    Pulses(0x0101, 1);
    g_now += 10000;
    Pulses(0x0101, 1000);
    EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), 1000 * 0.051445, 1e-9);
}

// A wheel turning at 6 knots (30 pulses a second at 5 pulses per knot), a reading every 100 ms
// and the speed worked out after each, whose board falls silent and speaks again with the
// given counter, the GNSS speed over ground (if any) in the store by then. The logs take the
// counter's advance judged at the boat's own speed (the wheel's before the silence and the
// speed over ground, 12 knots and more plausible), never at the 100-knot cap: a restart after
// a long silence adds only the pulses since 0, a board that stayed on all its counter ran on.
TEST_F(BoatSpeedCalculationTest, TheLogsTakeABoardBackFromASilenceAtTheBoatsOwnSpeed)
{
    struct Case
    {
        const char* what;
        uint32_t counterBefore;
        int64_t silentMs;
        uint32_t counterAfter;
        double ground;  // knots; NaN: unknown
        uint32_t pulses;
    };
    const Case cases[] = {
        {"a restart from 40,000 after a minute", 40000, 61000, 30, NAN, 30},
        {"a restart from 60,000 after 10 s and a second's boot", 60000, 11000, 30, NAN, 30},
        {"a restart from 10,000 after ten minutes, 6 knots over ground", 10000, 601000, 30, 6.0, 30},
        {"a restart from 65,000, 1.2 s dark", 65000, 1200, 0, NAN, 0},
        {"a minute's loss, the counter wrapping", 64000, 60000, 264, NAN, 1800},
        {"a minute's loss, the boat sped up to 14 knots over ground", 64000, 60000, 2664, 14.0, 4200},
    };
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "PulseFreq", "5.0");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_store.Remove(eFieldGNSSSOGKts, 0x0F00);
        Build();
        uint32_t counter = c.counterBefore - 300;
        for (int i = 0; i <= 100; ++i, counter += 3)
        {
            g_now += 100;
            Pulses(0x0100, counter & 0xFFFF);
            Calculate();
        }
        EXPECT_NEAR(Calculate().raw, 6.0, 0.5);
        m_boatSpeed->GetMetresTravelled();
        g_now += c.silentMs;
        if (std::isfinite(c.ground))
            m_store.Set(eFieldGNSSSOGKts, 0x0F00, c.ground);
        Pulses(0x0100, c.counterAfter);
        // A restart's pulses since 0 come with the next reading.
        g_now += 100;
        Pulses(0x0100, c.counterAfter + 3);
        EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), (c.pulses + 3) * 0.10289, 1e-9);
    }
}

// The boat speed last worked out stands for what is made with it (the true wind) while the
// speed is unknown only for a moment: a speed board's second of readings after one counted as
// a restart, its board reading on, for up to 5 s after the speed was measured, by the newest
// reading taken before it was worked out. The speed a silent board holds is as old as its last
// reading: a board dark for 4.9 s whose restarts follow one another has 0.1 s of it left, never
// 5 s more. A board that restarts again and again has none from then on; an input gone (a
// board or a network input silent for 5 s) has none at once, its 5 s of silence being its hold.
TEST_F(BoatSpeedCalculationTest, TheLastSpeedStandsForAMomentAndNotForAnInputGone)
{
    struct Case
    {
        const char* what;
        bool network;
        int64_t silentMs;    // before the readings go on
        int64_t restartMs;   // the board restarts at every this many ms of readings; 0 never
        int64_t lastsMs;     // the readings go on for this long
    };
    const Case cases[] = {
        {"a restart after 1.2 s dark", false, 1200, 0, 3000},
        {"a restart at once", false, 100, 0, 3000},
        {"restarts every 0.5 s", false, 100, 500, 8000},
        {"a second restart 3 s after the first", false, 100, 3000, 8000},
        {"restarts every 0.5 s after 4.9 s dark", false, 4900, 500, 3000},
        {"a restart after 4.5 s dark", false, 4500, 0, 3000},
        {"a board silent", false, 8000, 0, 0},
        {"a network input silent", true, 8000, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_config.ClearConfigMap();
        Set("SpeedSource0", "Source", c.network ? "NMEA0183" : "Speed Board");
        Set("SpeedSource0", "Instance", "3");
        Set("SpeedSource0", "PulseFreq", "5.0");
        Set("Damping", "0x1200;0x0f00", "0");
        Build();
        const unsigned short pair = c.network ? 0x0C03 : 0x0103;
        uint32_t counter = 1000;
        for (int i = 0; i < 60; ++i)
        {
            g_now += 100;
            if (c.network)
                NetworkSpeed(pair, 6.0);
            else
                Pulses(pair, counter += 3);
            Calculate();
        }
        double before = Calculate().corrected;
        EXPECT_NEAR(before, 6.0, 0.1);
        int64_t known = g_now;
        double last = -1.0;
        EXPECT_TRUE(m_boatSpeed->GetLastBoatSpeed(last));
        EXPECT_EQ(last, before);
        // Silent: the speed stands until 5 s after the last reading, then is unknown and
        // gone. What it holds was measured by that reading.
        for (int64_t silent = 100; silent <= c.silentMs; silent += 100)
        {
            g_now += 100;
            Speed speed;
            if (m_boatSpeed->GetBoatSpeed(speed.raw, speed.corrected, speed.frequency))
            {
                before = speed.corrected;
                continue;
            }
            EXPECT_GE(silent, 5000);
            EXPECT_FALSE(m_boatSpeed->GetLastBoatSpeed(last)) << silent << " ms silent";
        }
        // The board speaks again, counting from 0 (and again at every restartMs): while its
        // speed is unknown the last one stands, up to 5 s after it was measured.
        counter = 0;
        int unknown = 0;
        for (int64_t since = 0; since < c.lastsMs; since += 100)
        {
            if (c.restartMs > 0 && since % c.restartMs == 0)
                counter = 0;
            Pulses(pair, counter += 3);
            Speed speed;
            const bool now = m_boatSpeed->GetBoatSpeed(speed.raw, speed.corrected, speed.frequency);
            last = -1.0;
            const bool held = m_boatSpeed->GetLastBoatSpeed(last);
            SCOPED_TRACE(testing::Message() << since << " ms after the restart, " << g_now - known
                                            << " ms after the speed was known");
            if (now)
            {
                EXPECT_TRUE(held);
                EXPECT_EQ(last, speed.corrected);
                before = speed.corrected;
                known = g_now;
            }
            else
            {
                ++unknown;
                EXPECT_EQ(held, g_now - known < 5000);
                EXPECT_EQ(last, held ? before : -1.0);
            }
            g_now += 100;
        }
        EXPECT_GE(unknown, c.lastsMs > 0 ? 9 : 0);
        m_boatSpeed.reset();
    }
}

TEST_F(BoatSpeedCalculationTest, TheFirstTimeStepAfterAPaddleWheelSpellCoversOnlyItsOwnTime)
{
    Set("SpeedInput", "UseGPS", "false");
    Set("SpeedSource0", "Source", "Speed Board");
    Build();
    m_store.Set(eFieldGNSSSOGKts, 0x0F00, 5.0);
    m_boatSpeed->GetMetresTravelled();  // a paddle-wheel step
    g_now += 3600000;                  // an hour on the paddle wheel
    m_boatSpeed->GetMetresTravelled();
    Set("SpeedInput", "UseGPS", "true");
    Notice(eConfigSpeedLog);
    Calculate();  // 5 knots over ground
    g_now += 1000;
    EXPECT_NEAR(m_boatSpeed->GetMetresTravelled(), 2.57225, 1e-9);
}

TEST_F(BoatSpeedCalculationTest, GnssSpeedReplacesEveryInput)
{
    Set("SpeedInput", "UseGPS", "true");
    Set("Settings", "SpeedInputs", "2");
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource1", "Source", "NMEA0183");
    Build();
    // No speed over ground yet: the boat speed is unknown, not 0.0.
    Speed speed;
    EXPECT_FALSE(m_boatSpeed->GetBoatSpeed(speed.raw, speed.corrected, speed.frequency));
    m_store.Set(eFieldGNSSSOGKts, 0x0F00, 6.5);
    speed = Calculate();
    EXPECT_EQ(speed.raw, 6.5);
    EXPECT_EQ(speed.corrected, 6.5);
    EXPECT_EQ(PublishedValue(static_cast<eFieldId>(eFieldSpeedSource1 + 16), 0x0F00), 6.5);
    double unused = 0.0;
    EXPECT_FALSE(Published(eFieldRawBoatSpeedKts, 0x0100, unused));
    EXPECT_FALSE(Published(eFieldPulseFreqSS1, 0x0F00, unused));
    EXPECT_FALSE(m_boatSpeed->IsPulseSource());
}

TEST_F(BoatSpeedCalculationTest, LogsRollOverAndNanLogsAreReset)
{
    Set("Settings", "TripLog", "nan");
    Set("Settings", "StoredLog", "1851998000");
    EventLogWatch log;
    Build();
    // A trip log that is not a number reads as a missing one: 0 m, with a line.
    EXPECT_TRUE(log.Contains("Setting settings / triplog: \"nan\"")) << log.NewText();
    EXPECT_EQ(PublishedValue(eFieldWaterTripLogM, 0x0F00), 0.0);
    EXPECT_EQ(PublishedValue(eFieldWaterLogStoredLogM, 0x0F00), 1851998000.0);

    m_boatSpeed->SetTripLog(60684000.0);
    double trip = 0.0, stored = 0.0;
    m_boatSpeed->UpdateTripLogs(1000.0, trip, stored);
    EXPECT_TRUE(log.Contains("Trip Log rolled over at 32767 nm"));
    EXPECT_DOUBLE_EQ(trip, 516.0);
    EXPECT_TRUE(log.Contains("Stored Log rolled over at 999999 nm (due to display limitations)"));
    EXPECT_DOUBLE_EQ(stored, 1851999000.0 - 1851998148.0);

    m_boatSpeed->ResetTripLogs();
    m_boatSpeed->UpdateTripLogs(10.0, trip, stored);
    EXPECT_EQ(trip, 10.0);
    EXPECT_EQ(stored, 10.0);

    // A "Settings" reload rereads the logs.
    Set("Settings", "TripLog", "1852");
    Notice(eConfigSettings);
    EXPECT_NEAR(PublishedValue(eFieldWaterTripLogNm, 0x0F00), 1.0, 1e-12);
}

// Each log holds from 0 up to below its roll-over (32767 and 999999 nm): a distance beyond
// is refused when set, and read from the configuration as 0 with a line.
TEST_F(BoatSpeedCalculationTest, LogsHoldOnlyDistancesBelowTheirRollOver)
{
    Set("Settings", "TripLog", "-5");
    Set("Settings", "StoredLog", "1851998148"); // 999999 nm
    EventLogWatch log;
    Build();
    EXPECT_TRUE(log.Contains("Setting Settings / TripLog: \"-5\" is no distance in metres the log holds (0 to below "
                             "32767 nm): using 0"))
        << log.NewText();
    EXPECT_TRUE(log.Contains("Setting Settings / StoredLog: \"1851998148\" is no distance in metres the log holds "
                             "(0 to below 999999 nm): using 0"))
        << log.NewText();
    EXPECT_EQ(PublishedValue(eFieldWaterTripLogM, 0x0F00), 0.0);
    EXPECT_EQ(PublishedValue(eFieldWaterLogStoredLogM, 0x0F00), 0.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(m_boatSpeed->SetTripLog(32766.99 * 1852.0));
    EXPECT_TRUE(m_boatSpeed->SetStoredLog(999998.99 * 1852.0));
    for (double metres : {-0.001, 32767.0 * 1852.0, 99999.9 * 1852.0, nan, inf, -inf})
        EXPECT_FALSE(m_boatSpeed->SetTripLog(metres)) << metres;
    for (double metres : {-0.001, 999999.0 * 1852.0, 1e13, nan, inf})
        EXPECT_FALSE(m_boatSpeed->SetStoredLog(metres)) << metres;
    double trip = 0.0, stored = 0.0;
    m_boatSpeed->UpdateTripLogs(0.0, trip, stored);
    EXPECT_DOUBLE_EQ(trip, 32766.99 * 1852.0);
    EXPECT_DOUBLE_EQ(stored, 999998.99 * 1852.0);
    EXPECT_FALSE(log.Contains("rolled over")) << log.NewText();
}

TEST_F(BoatSpeedCalculationTest, SeaTemperatureWithTheSourcesOffset)
{
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "TempOffset", "-0.5");
    Build();
    DataItem item(0x0100, eConfigNone, nullptr);
    item.AddFloatDataElement(eFieldTemperatureSpeedLogC, 14.0, true);
    Send(std::move(item));
    EXPECT_DOUBLE_EQ(PublishedValue(eFieldSeaTempDegC, 0x0100), 14.0);
    EXPECT_DOUBLE_EQ(PublishedValue(eFieldSeaTempDegF, 0x0100), 57.2);
    EXPECT_DOUBLE_EQ(PublishedValue(eFieldWaterTempDegC, 0x0100), 13.5);
    EXPECT_DOUBLE_EQ(PublishedValue(eFieldWaterOffsetTempDegC, 0x0100), 13.5);
    EXPECT_DOUBLE_EQ(PublishedValue(eFieldWaterTempDegF, 0x0100), 56.3);

    // Another board: no offset. An "Environment" reload rereads the offsets.
    Set("SpeedSource0", "TempOffset", "1.0");
    Notice(eConfigEnvironment);
    double offset = 0.0;
    EXPECT_EQ(m_boatSpeed->GetSeaTempOffset(offset, eSenderSpeedBoard, eInstanceInternal), 0);
    EXPECT_EQ(offset, 1.0);
    EXPECT_EQ(m_boatSpeed->GetSeaTempOffset(offset, eSenderSpeedBoard, eInstanceExternal1), -1);
    DataItem other(0x0101, eConfigNone, nullptr);
    other.AddFloatDataElement(eFieldTemperatureSpeedLogC, 14.0, true);
    Send(std::move(other));
    EXPECT_DOUBLE_EQ(PublishedValue(eFieldWaterTempDegC, 0x0101), 14.0);
}

TEST_F(BoatSpeedCalculationTest, InputsThatAreNotInUseOrUnknown)
{
    Set("Settings", "SpeedInputs", "2");
    Set("SpeedSource0", "Source", "Something");
    Set("SpeedSource1", "Source", "Speed Source");
    Build();
    EXPECT_EQ(m_boatSpeed->GetSenderPair(0), 0x00FF);
    EXPECT_EQ(m_boatSpeed->GetSenderPair(5), 0x00FF);
    const Speed speed = Calculate();
    EXPECT_EQ(speed.corrected, 0.0);
    EXPECT_EQ(PublishedValue(eFieldSpeedSource1, 0x0F00), 0.0);
    double unused = 0.0;
    EXPECT_FALSE(Published(static_cast<eFieldId>(eFieldSpeedSource1 + 16), 0x0F00, unused));
}

TEST_F(BoatSpeedCalculationTest, TheNumberOfInputsStaysWithinTheSpeedSourceFields)
{
    // Input 16 would publish its speed as 0x2711, the first wind source's angle, and a
    // count in the millions would build millions of pulse rings.
    Set("Settings", "SpeedInputs", "17");
    Set("SpeedSource14", "Source", "Speed Board");
    Set("SpeedSource14", "Instance", "2");
    Set("SpeedSource16", "Source", "Speed Board");
    Set("SpeedSource16", "Instance", "3");
    EventLogWatch log;
    Build();
    EXPECT_TRUE(log.Contains("Speed inputs 17 outside 1 to 15, using 15"));
    EXPECT_EQ(m_boatSpeed->GetSenderPair(14), 0x0102);
    EXPECT_EQ(m_boatSpeed->GetSenderPair(16), 0x00FF);
    Pulses(0x0102, 1);
    Calculate();
    double unused = 0.0;
    EXPECT_TRUE(Published(static_cast<eFieldId>(eFieldSpeedSource1 + 16 * 14), 0x0F00, unused));
    EXPECT_FALSE(Published(eFieldWindSource1AWA, 0x0F00, unused));

    // A count below 0 gives the one input, as 0 does.
    Set("Settings", "SpeedInputs", "-3");
    Set("SpeedSource0", "Source", "Speed Board");
    Set("SpeedSource0", "Instance", "1");
    Notice(eConfigSpeedLog);
    EXPECT_EQ(m_boatSpeed->GetSenderPair(0), 0x0101);
}
} // namespace
