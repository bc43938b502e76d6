// The position side of the calculation engine: the stored position with its magnetic
// variation, the last known position and the waypoints kept over a restart.
#include "calc/CalcEngine.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "logging/FastnetLoggerImplementation.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WayPointManager.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/ConfigTestHome.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    CalcEngine& Build()
    {
        m_engine = std::make_unique<CalcEngine>(nullptr, nullptr, m_config, &m_database, m_store, m_fastnetLogger,
                                                m_bus.Bus(), nullptr, nullptr);
        return *m_engine;
    }

    ConfigTestHome m_home;
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    FastnetLoggerImplementation m_fastnetLogger{*m_bus.Bus()};
    std::unique_ptr<CalcEngine> m_engine;
};

TEST_F(CalcEnginePositionTest, StoredPositionIsPublishedAtStartAndWhenItMoves)
{
    CalcEngine& engine = Build();  // nothing configured: (0, 0)
    auto items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude), std::vector<double>{0.0});
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLongitude), std::vector<double>{0.0});
    EXPECT_EQ(ValuesOf(items, eFieldMagneticVariationDeg), std::vector<double>{0.0});

    m_config.InsertValue("Last Known Position", "Latitude", "0.009");
    m_config.InsertValue("Last Known Position", "Longitude", "-0.009");
    engine.SetConfigurationReload("gps");
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldGNSSLatitude).size(), 1u);  // within 0.01: nothing new

    m_config.InsertValue("Last Known Position", "Latitude", "0.010");
    engine.SetConfigurationReload("Settings");
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldGNSSLatitude).size(), 1u);  // not the GPS hint
    engine.SetConfigurationReload("GPS");
    items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude), (std::vector<double>{0.0, 0.010}));
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLongitude), (std::vector<double>{0.0, -0.009}));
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
} // namespace
