#include "navigation/Tides.h"

#include "NavigationTestSupport.h"
#include "config/ConfigManagerImplementation.h"
#include "navigation/MagneticVariation.h"
#include "store/DataArray.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double cStartLatitude = 50.0;
constexpr double cStartLongitude = -1.0;

// Tides over a real position history: fixes and log steps are added to the DataArray as
// its bus handler would add them, at times relative to the test clock.
class TidesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NavigationClock::Install();
        // The steady clock runs with the test clock: the history takes no step of the clock.
        TimeUtility::SetSteadyClockForTesting(&NavigationClock::Read);
        MagneticVariation::ResetForTesting();
        m_store.Set(eFieldHeadingDegT_1500, 0x0F00, 0.0);  // steps run north
        m_config.InsertValue("LogCal", "CurrentCalcTime", "100");
        m_history = std::make_unique<DataArray>(nullptr, m_config, m_store, m_bus.Bus());
    }
    void TearDown() override
    {
        m_tides.reset();
        m_history.reset();
        NavigationClock::Remove();
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }
    Tides& Build()
    {
        m_tides = std::make_unique<Tides>(nullptr, m_config, m_history.get(), m_bus.Bus());
        return *m_tides;
    }
    int64_t Now() const { return NavigationClock::Read(); }

    // 100 s window: a fix before the window, the start fix at its edge, 100 steps of 10 m
    // north a second apart (the last one now), and the newest fix now, placed `metres` from the dead-reckoned position
    // along `azimuth`.
    void CurrentOver100Seconds(double metres, double azimuth) { CurrentOver(100, 2, metres, azimuth); }
    // The same over a window of `seconds`, the fix before it `before` seconds earlier.
    void CurrentOver(int seconds, int before, double metres, double azimuth)
    {
        const int64_t window = int64_t{1000} * seconds;
        m_history->EmptyRecordData();
        m_history->AddPositionDataRecord(static_cast<long>(Now() - window - 1000 * before), cStartLatitude,
                                         cStartLongitude);
        m_history->AddPositionDataRecord(static_cast<long>(Now() - window), cStartLatitude, cStartLongitude);
        for (int k = 1; k <= seconds; ++k)
            m_history->AddPulseDataRecord(static_cast<long>(Now() - window + 1000 * k), 10.0);
        const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
        double stepLatitude = 0, stepLongitude = 0;
        wgs84.Direct(cStartLatitude, cStartLongitude, 0.0, 10.0, stepLatitude, stepLongitude);
        m_drLatitude = cStartLatitude + seconds * (stepLatitude - cStartLatitude);
        m_drLongitude = cStartLongitude + seconds * (stepLongitude - cStartLongitude);
        double latitude = 0, longitude = 0;
        wgs84.Direct(m_drLatitude, m_drLongitude, azimuth, metres, latitude, longitude);
        m_history->AddPositionDataRecord(static_cast<long>(Now()), latitude, longitude);
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    FakeDataStore m_store;
    std::unique_ptr<DataArray> m_history;
    std::unique_ptr<Tides> m_tides;
    double m_drLatitude = 0, m_drLongitude = 0;
};

TEST_F(TidesTest, CurrentFromDeadReckoningToTheNewestFix)
{
    MagneticVariation::SetForTesting(-2.0);
    Tides& tides = Build();
    EXPECT_EQ(TextsOf(m_bus.Wait(), eFieldCurrentCalcErrorCode), std::vector<std::string>{"Hidden"});
    double drift = -1;
    Angle set(-1.0);
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, false));  // nothing computed yet
    EXPECT_EQ(drift, -1);

    CurrentOver100Seconds(100.0, 90.0);  // the newest fix 100 m east of dead reckoning
    ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, true));
    EXPECT_NEAR(drift, 1.943784, 1e-6);
    EXPECT_NEAR(set.Degrees(), 90.0, 1e-6);
    auto items = m_bus.Wait();
    EXPECT_NEAR(ValuesOf(items, eFieldDistanceBetweenDRAndGNSS).at(0), 100.0, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldCurrentRateMps).at(0), 1.943784 * 0.51445, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldCurrentDirectnDegM).at(0), 92.0, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldCalculatedLatitude).at(0), m_drLatitude, 1e-9);
    EXPECT_NEAR(ValuesOf(items, eFieldCalculatedLongitude).at(0), m_drLongitude, 1e-9);
    EXPECT_EQ(TextsOf(items, eFieldCurrentCalcErrorCode).size(), 1u);  // code unchanged: no new text

    // A read without recalculation gives the stored current.
    drift = 0;
    EXPECT_TRUE(tides.GetCalculatedTideData(drift, set, false));
    EXPECT_NEAR(drift, 1.943784, 1e-6);
}

// The longest window (three hours) needs a fix from before it: the history keeps a minute
// more than the window.
TEST_F(TidesTest, TheLongestWindowGivesACurrent)
{
    m_config.InsertValue("LogCal", "CurrentCalcTime", "10800");
    Tides& tides = Build();
    CurrentOver(Tides::cMaxWindowSeconds, 30, 1000.0, 90.0);
    double drift = 0;
    Angle set(0.0);
    ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, true));
    EXPECT_NEAR(drift, 1000.0 / 10800.0 / 0.51445, 1e-3);
    EXPECT_NEAR(set.Degrees(), 90.0, 0.5);
}

TEST_F(TidesTest, RateLimitSetRangeAndShortIntervals)
{
    Tides& tides = Build();
    struct Case
    {
        double metres, azimuth;
        bool accepted;
        double set;
    };
    const Case cases[] = {
        {1199.0, 10.0, true, 10.0},
        {300.0, -45.0, true, 315.0},
        {50.0, 180.0, true, 180.0},
        {1200.0, 10.0, false, 0.0},  // 12 m/s: bad positions, the history is emptied
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.metres);
        EventLogWatch log;
        CurrentOver100Seconds(c.metres, c.azimuth);
        EXPECT_EQ(tides.CalculateTideData(), c.accepted);
        double drift = 0;
        Angle set;
        if (c.accepted)
        {
            ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, false));
            EXPECT_NEAR(drift, c.metres / 100.0 * 1.943784, 1e-6);
            EXPECT_NEAR(set.Degrees(), c.set, 1e-6);
        }
        else
        {
            EXPECT_TRUE(log.Contains("Data Array erase due to bad position data"));
            // The last accepted current stays until the emptied history says otherwise.
            ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, false));
            EXPECT_NEAR(set.Degrees(), 180.0, 1e-6);
            EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true));
            EXPECT_EQ(TextsOf(m_bus.Wait(), eFieldCurrentCalcErrorCode).back(), "Insufficient Data Records");
        }
    }

    // Fixes half a second apart (half the window) count as 1 s: 5 m is 5 m/s (the boat
    // still through the water: log steps of 0 m).
    m_config.InsertValue("LogCal", "CurrentCalcTime", "1");
    tides.ReloadConfigurationData();
    m_history->EmptyRecordData();
    m_history->AddPositionDataRecord(static_cast<long>(Now() - 2000), cStartLatitude, cStartLongitude);
    m_history->AddPositionDataRecord(static_cast<long>(Now() - 500), cStartLatitude, cStartLongitude);
    double latitude = 0, longitude = 0;
    GeographicLib::Geodesic::WGS84().Direct(cStartLatitude, cStartLongitude, 0.0, 5.0, latitude, longitude);
    m_history->AddPulseDataRecord(static_cast<long>(Now() - 250), 0.0);
    m_history->AddPositionDataRecord(static_cast<long>(Now()), latitude, longitude);
    m_history->AddPulseDataRecord(static_cast<long>(Now()), 0.0);
    double drift = 0;
    Angle set;
    ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, true));
    EXPECT_NEAR(drift, 5.0 * 1.943784, 1e-6);
}

// A window that holds a single fix has no time to divide by: no current, not 0.00 kn, and
// not the last one either; the fixes that follow give the current again once they span half
// the window.
TEST_F(TidesTest, AWindowWithASingleFixHasNoCurrent)
{
    Tides& tides = Build();
    struct Case
    {
        const char* what;
        int fixesNow;  // after a GNSS outage longer than the window
    };
    const Case cases[] = {{"one fix", 1}, {"two fixes at the same time", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CurrentOver100Seconds(100.0, 90.0);
        double drift = -1;
        Angle set;
        ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, true));
        // The log ran on through the outage.
        m_history->EmptyRecordData();
        m_history->AddPositionDataRecord(static_cast<long>(Now() - 200000), cStartLatitude, cStartLongitude);
        for (int64_t ago = 199000; ago >= 0; ago -= 1000)
            m_history->AddPulseDataRecord(static_cast<long>(Now() - ago), 10.0);
        for (int k = 0; k < c.fixesNow; ++k)
            m_history->AddPositionDataRecord(static_cast<long>(Now()), cStartLatitude, cStartLongitude);
        EXPECT_FALSE(tides.CalculateTideData());
        drift = -1;
        EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, false));
        EXPECT_EQ(drift, -1);
        EXPECT_EQ(TextsOf(m_bus.Wait(), eFieldCurrentCalcErrorCode).back(), "Missing Position Data");

        // Each second on: a log step of 10 m north, and a fix 10 m further north and 0.5 m
        // further east.
        const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
        double latitude = cStartLatitude, longitude = cStartLongitude;
        for (int second = 1; second <= 50; ++second)
        {
            NavigationClock::Advance(1000);
            m_history->AddPulseDataRecord(static_cast<long>(Now()), 10.0);
            wgs84.Direct(latitude, longitude, 0.0, 10.0, latitude, longitude);
            wgs84.Direct(latitude, longitude, 90.0, 0.5, latitude, longitude);
            m_history->AddPositionDataRecord(static_cast<long>(Now()), latitude, longitude);
            EXPECT_EQ(tides.GetCalculatedTideData(drift, set, true), second >= 50) << second;
        }
        EXPECT_NEAR(drift, 0.5 * 1.943784, 1e-3);
        EXPECT_NEAR(set.Degrees(), 90.0, 0.1);
    }
}

// After a GNSS outage longer than the window, fixes come again at 2 Hz, rounded to four
// decimals of a minute as NMEA 0183 gives them, on a true current of 1.0 kn setting 90 while
// the boat makes 5 kn north through the water. Fixes that span less than half the window
// are no current ("Missing Position Data", the set and drift not available): worked out over
// the last second or two, the rounding made 0.7 kn setting 42. From half the window on, the
// current is the true one.
TEST_F(TidesTest, FixesThatSpanLessThanHalfTheWindowAreNoCurrent)
{
    struct Case
    {
        int windowSeconds;
        int64_t spanMs;  // of the fixes since the outage
        bool current;
    };
    const Case cases[] = {{100, 500, false},   {100, 2000, false},  {100, 49500, false},
                          {100, 50000, true},  {100, 99500, true},  {20, 9500, false},
                          {20, 10000, true},   {600, 299500, false}, {600, 300000, true}};
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    const auto rounded = [](double degrees) { return std::round(degrees * 600000.0) / 600000.0; };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.windowSeconds) + " s window, fixes over " + std::to_string(c.spanMs) + " ms");
        m_config.InsertValue("LogCal", "CurrentCalcTime", std::to_string(c.windowSeconds));
        Tides& tides = Build();
        m_history->EmptyRecordData();
        // The last fix before the outage, and the log running on through it at 5 kn north.
        const int64_t firstFix = Now() - c.spanMs;
        const int64_t outageStart = firstFix - 1000LL * c.windowSeconds - 30000;
        m_history->AddPositionDataRecord(static_cast<long>(outageStart), cStartLatitude, cStartLongitude);
        double latitude = cStartLatitude, longitude = cStartLongitude;  // where the boat is
        for (int64_t t = outageStart + 500; t <= Now(); t += 500)
        {
            m_history->AddPulseDataRecord(static_cast<long>(t), 5.0 * 0.51445 * 0.5);
            wgs84.Direct(latitude, longitude, 0.0, 5.0 * 0.51445 * 0.5, latitude, longitude);
            wgs84.Direct(latitude, longitude, 90.0, 1.0 * 0.51445 * 0.5, latitude, longitude);
            if (t >= firstFix)
                m_history->AddPositionDataRecord(static_cast<long>(t), rounded(latitude), rounded(longitude));
        }
        double drift = -1;
        Angle set;
        EXPECT_EQ(tides.GetCalculatedTideData(drift, set, true), c.current);
        if (c.current)
        {
            EXPECT_NEAR(drift, 1.0, 0.2 * 100 / c.windowSeconds);
            EXPECT_NEAR(set.Degrees(), 90.0, 15.0 * 100 / c.windowSeconds);
        }
        else
        {
            EXPECT_EQ(drift, -1);
            EXPECT_EQ(TextsOf(m_bus.Wait(), eFieldCurrentCalcErrorCode).back(), "Missing Position Data");
        }
        m_tides.reset();
    }
}

TEST_F(TidesTest, ACurrentThatIsNotANumberIsNoCurrent)
{
    // The window's oldest fix without a position: the dead-reckoned position, and with it
    // distance, rate and azimuth, are not numbers.
    const auto historyFromAFixWithoutPosition = [this] {
        m_history->EmptyRecordData();
        m_history->AddPositionDataRecord(static_cast<long>(Now() - 102000), cStartLatitude, cStartLongitude);
        m_history->AddPositionDataRecord(static_cast<long>(Now() - 100000), NAN, NAN);
        for (int k = 1; k <= 100; ++k)
            m_history->AddPulseDataRecord(static_cast<long>(Now() - 100000 + 1000 * k), 10.0);
        m_history->AddPositionDataRecord(static_cast<long>(Now()), cStartLatitude, cStartLongitude);
    };
    Tides& tides = Build();
    historyFromAFixWithoutPosition();
    double drift = -1;
    Angle set(-1.0);
    EXPECT_FALSE(tides.CalculateTideData());
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true)) << "no current computed yet";
    EXPECT_EQ(drift, -1);
    EXPECT_FALSE(HasField(m_bus.Wait(), eFieldCurrentRateKts));

    // After a current was accepted, such a history leaves it as it was.
    CurrentOver100Seconds(100.0, 90.0);
    ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, true));
    historyFromAFixWithoutPosition();
    EXPECT_FALSE(tides.CalculateTideData());
    ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, false));
    EXPECT_NEAR(drift, 1.943784, 1e-6);
    EXPECT_NEAR(set.Degrees(), 90.0, 1e-6);
}

TEST_F(TidesTest, HistoryShorterThanTheWindowPublishesItsStateOnce)
{
    m_config.InsertValue("LogCal", "CurrentCalcTime", "300");
    Tides& tides = Build();
    EXPECT_EQ(tides.WindowMs(), 300000);
    m_history->AddPositionDataRecord(static_cast<long>(Now() - 200000), cStartLatitude, cStartLongitude);
    m_history->AddPositionDataRecord(static_cast<long>(Now()), cStartLatitude, cStartLongitude);
    double drift = 0;
    Angle set;
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true));
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true));
    const auto items = m_bus.Wait();
    EXPECT_EQ(TextsOf(items, eFieldCurrentCalcErrorCode),
              (std::vector<std::string>{"Hidden", "Insufficient Data Records"}));
    EXPECT_FALSE(HasField(items, eFieldCurrentRateKts));
}

TEST_F(TidesTest, ReloadNoticesAndSettings)
{
    Tides& tides = Build();
    EXPECT_EQ(tides.WindowMs(), 100000);
    CurrentOver100Seconds(100.0, 90.0);
    double drift = 0;
    Angle set;
    ASSERT_TRUE(tides.GetCalculatedTideData(drift, set, true));

    m_config.InsertValue("SpeedInput", "UseGPS", "true");
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigGPS, nullptr));  // not one of its ids
    m_bus.Wait();
    EXPECT_TRUE(tides.GetCalculatedTideData(drift, set, true));
    for (eConfigId id : {eConfigSpeedLog, eConfigPolarData, eConfigReloadAll})
    {
        m_config.InsertValue("SpeedInput", "UseGPS", "true");
        m_bus.Bus()->PublishData(DataItem(0x9700, id, nullptr));
        m_bus.Wait();
        EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true)) << id;
        EXPECT_EQ(drift, 0.0);
        EXPECT_EQ(set.Degrees(), 0.0);
        m_config.InsertValue("SpeedInput", "UseGPS", "false");
        m_bus.Bus()->PublishData(DataItem(0x9700, id, nullptr));
        m_bus.Wait();
        EXPECT_TRUE(tides.GetCalculatedTideData(drift, set, true)) << id;
    }

    // A negative window: no history covers it.
    m_config.InsertValue("LogCal", "CurrentCalcTime", "-5");
    tides.ReloadConfigurationData();
    drift = -1.0;
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true));
    EXPECT_EQ(drift, -1.0);
    EXPECT_EQ(TextsOf(m_bus.Wait(), eFieldCurrentCalcErrorCode).back(), "Insufficient Data Records");

    struct WindowCase
    {
        const char* setting;
        int32_t windowMs;
        const char* logged;
    };
    // A number of seconds (0x hexadecimal too), truncated towards zero and limited to three
    // hours; what is refused, truncated or limited, and a negative window, has its line.
    const WindowCase windows[] = {
        {"60", 60000, "  Current calculation set to Calc Time 60(s)"},
        {"60.0", 60000, "  Current calculation set to Calc Time 60(s)"},
        {"6e1", 60000, "  Current calculation set to Calc Time 60(s)"},
        {"60.5", 60000, "Setting LogCal / CurrentCalcTime: \"60.5\" is not a whole number of seconds: using 60"},
        {"0x1E", 30000, "  Current calculation set to Calc Time 30(s)"},
        {"090", 90000, "  Current calculation set to Calc Time 90(s)"},
        {"10800", 10800000, "  Current calculation set to Calc Time 10800(s)"},
        {"10801", 10800000, "Setting LogCal / CurrentCalcTime: \"10801\" is longer than 10800 seconds: using 10800"},
        {"99999999999", 10800000,
         "Setting LogCal / CurrentCalcTime: \"99999999999\" is longer than 10800 seconds: using 10800"},
        {"1e300", 10800000, "Setting LogCal / CurrentCalcTime: \"1e300\" is longer than 10800 seconds: using 10800"},
        {"0xFFFFFFFFF", 10800000,
         "Setting LogCal / CurrentCalcTime: \"0xFFFFFFFFF\" is longer than 10800 seconds: using 10800"},
        // A negative window stays on, one no history covers.
        {"-5", -5000, "Setting LogCal / CurrentCalcTime: \"-5\" is negative: no history covers the window"},
        {"-5.9", -5000, "Setting LogCal / CurrentCalcTime: \"-5.9\" is not a whole number of seconds: using -5"},
        {"0", 0, "  Current calculation set to Calc Time 0(s)"},
        {"ten", 0, "Setting LogCal / CurrentCalcTime: \"ten\" is not a number of seconds: using 0"},
        {"", 0, "  Current calculation set to Calc Time 0(s)"},
    };
    for (const WindowCase& w : windows)
    {
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        m_config.InsertValue("LogCal", "CurrentCalcTime", w.setting);
        tides.ReloadConfigurationData();
        EXPECT_EQ(tides.WindowMs(), w.windowMs) << w.setting;
        EXPECT_TRUE(log.Contains(w.logged)) << w.setting;
        EXPECT_EQ(log.Contains("Setting LogCal / CurrentCalcTime") || log.Contains("Setting logcal / currentcalctime"),
                  std::string(w.logged).find("Setting") == 0)
            << w.setting;
        // Off (a window of 0): drift and set 0; on: the last current, or nothing handed out.
        drift = -1.0;
        tides.GetCalculatedTideData(drift, set, true);
        EXPECT_EQ(drift != 0.0, w.windowMs != 0) << w.setting;
    }
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true));  // no window: no current
    m_config.InsertValue("LogCal", "CurrentCalcTime", "10800");
    tides.ReloadConfigurationData();
    EXPECT_FALSE(tides.GetCalculatedTideData(drift, set, true));  // three hours: not covered
    EXPECT_EQ(TextsOf(m_bus.Wait(), eFieldCurrentCalcErrorCode).back(), "Insufficient Data Records");
}
} // namespace
