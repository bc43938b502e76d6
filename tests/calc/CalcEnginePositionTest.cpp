// The position side of the calculation engine: the stored position with its magnetic
// variation, the last known position and the waypoints kept over a restart.
#include "calc/CalcEngine.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "calc/BoatSpeed.h"
#include "calc/BoatSpeedCalibrate.h"
#include "calc/CalcThread.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "logging/FastnetLoggerImplementation.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WayPointManager.h"
#include "sensors/StartTimer.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/ConfigTestHome.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <vector>

namespace
{
class CalcEnginePositionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MagneticVariation::ResetForTesting();
        GPSData::ResetDefaultsForTesting();
        // No model anywhere: the variation stays unknown (0 degrees) and that is logged.
        m_home.WriteFile("empty/.keep", "");
        setenv("GEOGRAPHICLIB_MAGNETIC_PATH", (m_home.Path() + "/empty").c_str(), 1);
    }
    void TearDown() override
    {
        m_engine.reset();
        unsetenv("GEOGRAPHICLIB_MAGNETIC_PATH");
        GPSData::ResetDefaultsForTesting();
        MagneticVariation::ResetForTesting();
    }
    CalcEngine& Build(BoatSpeed* boatSpeed = nullptr)
    {
        m_engine = std::make_unique<CalcEngine>(nullptr, boatSpeed, m_config, nullptr, &m_database, m_store,
                                                m_expeditionSender, m_fastnetLogger, nullptr, nullptr, m_bus.Bus(),
                                                nullptr, nullptr, nullptr, nullptr);
        return *m_engine;
    }

    ConfigTestHome m_home;
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    FastnetLoggerImplementation m_fastnetLogger{*m_bus.Bus()};
    ExpeditionLoggerImplementation m_expeditionLogger{*m_bus.Bus()};
    ExpeditionSender m_expeditionSender{nullptr, m_config, &m_database, m_expeditionLogger};
    // Goes after the engine that may hold it.
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<CalcEngine> m_engine;
};

TEST_F(CalcEnginePositionTest, StoredPositionIsPublishedAtStartAndWhenItMoves)
{
    // A home that never stored a position: no (0, 0) and no variation for one.
    CalcEngine& engine = Build();
    auto items = m_bus.Wait();
    EXPECT_TRUE(ValuesOf(items, eFieldGNSSLatitude).empty());
    EXPECT_TRUE(ValuesOf(items, eFieldMagneticVariationDeg).empty());

    m_config.InsertValue("Last Known Position", "Latitude", "0.009");
    m_config.InsertValue("Last Known Position", "Longitude", "-0.009");
    engine.SetConfigurationReload("gps");
    items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude), std::vector<double>{0.009});
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLongitude), std::vector<double>{-0.009});
    // No model: the variation is unknown and goes out as nothing, not as 0 degrees.
    EXPECT_TRUE(ValuesOf(items, eFieldMagneticVariationDeg).empty());
    // No fix of now: no fix time (the position history takes none for a fix), and the GNSS
    // sources, which a MOB is placed from, have heard none.
    EXPECT_FALSE(HasField(items, eFieldGNSSFixTime));
    GPSLatLonDataInfo fix;
    EXPECT_FALSE(GPSData::GetNewestFix(fix));

    m_config.InsertValue("Last Known Position", "Latitude", "0.0185");
    engine.SetConfigurationReload("gps");
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldGNSSLatitude).size(), 1u);  // within 0.01: nothing new

    m_config.InsertValue("Last Known Position", "Latitude", "0.025");
    engine.SetConfigurationReload("Settings");
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldGNSSLatitude).size(), 1u);  // not the GPS hint
    engine.SetConfigurationReload("GPS");
    items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude), (std::vector<double>{0.009, 0.025}));
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLongitude), (std::vector<double>{-0.009, -0.009}));
}

TEST_F(CalcEnginePositionTest, LastKnownPositionAndWaypointsAreKept)
{
    m_config.InsertValue("GPS", "Default", "GPSSource0");
    m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
    CalcEngine& engine = Build();
    engine.UpdateDatabase();
    EXPECT_EQ(m_database.Value("Last Known Position", "Latitude"), "");  // no position yet

    DataItem fix(eSenderNMEA0183, static_cast<eSenderInstance>(0), nullptr, 'A');
    fix.AddFloatDataElement(eFieldGNSSLatitude, 50.5, true);
    fix.AddFloatDataElement(eFieldGNSSLongitude, -1.25, true);
    m_bus.Bus()->PublishData(std::move(fix));
    m_bus.Wait();
    engine.UpdateDatabase();
    EXPECT_EQ(m_database.Value("Last Known Position", "Latitude"), "50.500000");
    EXPECT_EQ(m_database.Value("Last Known Position", "Longitude"), "-1.250000");
    EXPECT_FALSE(m_database.Value("Last Known Position", "UpdateTimeStamp").empty());
    ASSERT_NE(engine.GetGPSData(), nullptr);

    engine.GetWayPointManager()->AddWaypoint(eSenderNMEA0183, static_cast<eSenderInstance>(0), "NAB", 50.7, -0.9,
                                              false);
    EXPECT_EQ(m_database.Value("Waypoints", "NAB"), "");
    m_engine.reset();
    EXPECT_EQ(m_database.Value("Waypoints", "NAB"), "NAB,50.7000000,-0.9000000,NMEA0183,0");
}

TEST_F(CalcEnginePositionTest, HalfAPositionIsNotStoredButTheLogsAre)
{
    m_config.InsertValue("GPS", "Default", "GPSSource0");
    m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
    m_config.InsertValue("Settings", "StoredLog", "121604.25");
    m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, m_store, m_bus.Bus());
    CalcEngine& engine = Build(m_boatSpeed.get());
    double trip = 0.0;
    double stored = 0.0;
    m_boatSpeed->UpdateTripLogs(1852.25, trip, stored);

    DataItem half(eSenderNMEA0183, static_cast<eSenderInstance>(0), nullptr, 'A');
    half.AddFloatDataElement(eFieldGNSSLatitude, 50.5, true);
    // An older published copy of the logs is not what is kept: the boat-speed component's
    // own values are (one the web has just set may not be published yet).
    DataItem logs(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    logs.AddFloatDataElement(eFieldWaterTripLogM, 1000.0, true);
    logs.AddFloatDataElement(eFieldWaterLogStoredLogM, 2000.0, true);
    m_bus.Bus()->PublishData(std::move(half));
    m_bus.Bus()->PublishData(std::move(logs));
    m_bus.Wait();
    m_database.Clear();
    engine.UpdateDatabase();
    for (const char* key : {"Latitude", "Longitude", "UpdateTimeStamp"})
        EXPECT_EQ(m_database.Value("Last Known Position", key), "") << key;
    EXPECT_EQ(m_database.Value("Settings", "TripLog"), "1852.250000");
    EXPECT_EQ(m_database.Value("Settings", "StoredLog"), "123456.500000");
    // The start timer's length in whole minutes (none configured: 5), so that a length set
    // from a display survives a restart.
    EXPECT_EQ(m_database.Value("Settings", "TimerStartValue"), "5");
    ASSERT_TRUE(StartTimer::s_Instance.Use([](StartTimer& timer) { timer.SetLengthSeconds(150); }));
    // Queued as soon as it is set, not only on the next periodic write.
    EXPECT_EQ(m_database.Value("Settings", "TimerStartValue"), "2");
    EXPECT_EQ(m_database.Count("Settings", "TimerStartValue"), 2);
    // The same length again is nothing new.
    ASSERT_TRUE(StartTimer::s_Instance.Use([](StartTimer& timer) { timer.SetLengthSeconds(150); }));
    EXPECT_EQ(m_database.Count("Settings", "TimerStartValue"), 2);
    engine.UpdateDatabase();
    EXPECT_EQ(m_database.Value("Settings", "TimerStartValue"), "2");
}

TEST_F(CalcEnginePositionTest, TheCalculationThreadRunsBetweenStartAndStop)
{
    CalcEngine& engine = Build();
    ASSERT_NE(engine.GetCalcThread(), nullptr);
    EXPECT_FALSE(engine.GetCalcThread()->IsRunning());  // built idle
    ASSERT_FALSE(BoatSpeedCalibrate::m_sInstance.Is(nullptr));
    engine.StartCalcEngine();
    EXPECT_TRUE(engine.GetCalcThread()->IsRunning());
    // The depth slot closes every pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!HasField(m_bus.Wait(), eFieldCurrentDepthSource) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(HasField(m_bus.Wait(), eFieldCurrentDepthSource));
    engine.StopCalcEngine();
    EXPECT_FALSE(engine.GetCalcThread()->IsRunning());

    // Deleted while running: the thread stops before the objects it reads go.
    engine.StartCalcEngine();
    m_engine.reset();
    EXPECT_TRUE(BoatSpeedCalibrate::m_sInstance.Is(nullptr));
}

TEST_F(CalcEnginePositionTest, OtherHintsLeaveThePositionAlone)
{
    m_config.InsertValue("Last Known Position", "Latitude", "0.0");
    m_config.InsertValue("Last Known Position", "Longitude", "0.0");
    CalcEngine& engine = Build();
    m_config.InsertValue("Last Known Position", "Latitude", "10.0");
    for (const char* hint : {"settings", "SETTINGS", "Damping", "", "GPSX"})
        engine.SetConfigurationReload(hint);
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldGNSSLatitude).size(), 1u);
    engine.SetConfigurationReload("gPs");
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldGNSSLatitude), (std::vector<double>{0.0, 10.0}));
}
} // namespace
