/*
 * Checks the magnetic model files against NOAA's test points, then the class that caches a
 * variation from them and converts bearings between true and magnetic. The cached value, the test
 * clock and the GeographicLib path variable belong to the whole process, so the fixture sets them
 * before each of its tests and clears them afterwards. Tests that need a real variation first copy
 * the models into a home of their own, then build a MagneticVariation over the config and call it
 * with positions. The conversions are static and use whatever the last refresh, or SetForTesting,
 * left in the cache.
 */
#include "navigation/MagneticVariation.h"

#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "support/ConfigTestHome.h"
#include "support/EventLogWatch.h"
#include "WmmTestPoints.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/MagneticModel.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string cShippedModels = std::string(OZP_SOURCE_DIR) + "/dist/home/www/logs/MagModel";

// 1 July 2026, 12:00 UTC.
int64_t Mid2026() { return 1782907200000LL; }

void CopyFile(const std::string& from, const std::string& to)
{
    // Binary mode on both sides keeps the coefficient files byte for byte; a text conversion could
    // corrupt them.
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// A home of its own with the library's default folder pointed at an empty place, so
// the only model is the one the test puts into the home.
class MagneticVariationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cache is static and would otherwise carry a variation from one test into the next,
        // where "not yet known" is expected.
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(&Mid2026);
        m_home.WriteFile("empty/.keep", "");
        setenv("GEOGRAPHICLIB_MAGNETIC_PATH", (m_home.Path() + "/empty").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("GEOGRAPHICLIB_MAGNETIC_PATH");
        TimeUtility::SetClockForTesting(nullptr);
        MagneticVariation::ResetForTesting();
    }
    void InstallModels()
    {
        // An ofstream creates no folders, so a placeholder is written first to have the model
        // folder in place for CopyFile.
        m_home.WriteFile("www/logs/MagModel/.keep", "");
        for (const char* name : {"wmm2020.wmm", "wmm2020.wmm.cof", "wmm2025.wmm", "wmm2025.wmm.cof"})
            CopyFile(cShippedModels + "/" + name, m_home.Path() + "/www/logs/MagModel/" + name);
    }

    // Declared before m_config, so the home exists before the config manager is built and is
    // destroyed after it.
    ConfigTestHome m_home;
    ConfigManagerImplementation m_config;
};

TEST(MagneticModelFiles, ShippedModelsGiveNoaasTestValues)
{
    for (const WmmTestPoint& point : cWmmTestPoints)
    {
        // Each point is checked against the model for its own years: 2024.5 would use wmm2020, and
        // 2025.0 already uses wmm2025.
        const char* name = point.year < 2025.0 ? "wmm2020" : "wmm2025";
        const GeographicLib::MagneticModel model(name, cShippedModels, GeographicLib::Geocentric::WGS84());
        double bx = 0, by = 0, bz = 0;
        // The test points give the height in kilometres, GeographicLib takes metres.
        model(point.year, point.latitude, point.longitude, point.heightKm * 1000.0, bx, by, bz);
        double h = 0, f = 0, declination = 0, inclination = 0;
        GeographicLib::MagneticModel::FieldComponents(bx, by, bz, h, f, declination, inclination);
        SCOPED_TRACE(std::string(name) + " " + std::to_string(point.year) + " " + std::to_string(point.latitude) +
                     " " + std::to_string(point.longitude));
        // GeographicLib: east, north, up; NOAA: north, east, down.
        EXPECT_NEAR(by, point.x, 0.1);
        EXPECT_NEAR(bx, point.y, 0.1);
        // The vertical component changes sign because one side counts up and the other down; east
        // and north above only swap places.
        EXPECT_NEAR(-bz, point.z, 0.1);
        EXPECT_NEAR(declination, point.declination, 0.01);
    }
}

TEST_F(MagneticVariationTest, MagneticNotKnownUntilComputedThenTheCachedValueConverts)
{
    Angle bearing(100.0);
    EXPECT_TRUE(std::isnan(MagneticVariation::ConvertTrueToMagnetic(bearing).Degrees()));
    EXPECT_TRUE(std::isnan(MagneticVariation::ConvertMagneticToTrue(bearing).Degrees()));
    // While nothing is computed the plain getter gives 0, which is also a possible variation. Only
    // the NaN of the conversions or IsVariationCalculated() tells the two apart.
    EXPECT_DOUBLE_EQ(MagneticVariation::GetMagneticVariation().Degrees(), 0.0);

    // Magnetic is true minus variation: 100 - (-3) = 103, and back again 103 + (-3) = 100.
    MagneticVariation::SetForTesting(-3.0);
    EXPECT_DOUBLE_EQ(MagneticVariation::ConvertTrueToMagnetic(Angle(100.0)).Degrees(), 103.0);
    EXPECT_DOUBLE_EQ(MagneticVariation::ConvertMagneticToTrue(Angle(103.0)).Degrees(), 100.0);
    EXPECT_DOUBLE_EQ(MagneticVariation::ConvertTrueToMagnetic(Angle(1.0)).Degrees(), 4.0);
    EXPECT_DOUBLE_EQ(MagneticVariation::GetMagneticVariation().Degrees(), -3.0);
    // A variation of 5 takes both directions across north: 2 - 5 = -3 wraps to 357, and 358 + 5 =
    // 363 wraps to 3. An Angle without a value stays not a number instead of turning into a
    // bearing.
    MagneticVariation::SetForTesting(5.0);
    EXPECT_DOUBLE_EQ(MagneticVariation::ConvertTrueToMagnetic(Angle(2.0)).Degrees(), 357.0);
    EXPECT_TRUE(std::isnan(MagneticVariation::ConvertTrueToMagnetic(Angle()).Degrees()));
    EXPECT_DOUBLE_EQ(MagneticVariation::ConvertMagneticToTrue(Angle(358.0)).Degrees(), 3.0);
    EXPECT_TRUE(std::isnan(MagneticVariation::ConvertMagneticToTrue(Angle()).Degrees()));
}

TEST_F(MagneticVariationTest, RefreshesOnlyAfterAMoveOfOneDegree)
{
    InstallModels();
    MagneticVariation variation(m_config);
    EXPECT_EQ(variation.ModelDirectory(), m_home.Path() + "/www/logs/MagModel");

    const GeographicLib::MagneticModel model("wmm2025", cShippedModels, GeographicLib::Geocentric::WGS84());
    // Evaluates the model directly at height 0 and at the test clock's date. The match to 1e-9
    // holds only while the class uses the same model, date and height.
    auto expected = [&](double lat, double lon) {
        double bx = 0, by = 0, bz = 0, h = 0, f = 0, d = 0, i = 0;
        model(TimeUtility::CurrentDecimalYearMonth(), lat, lon, 0.0, bx, by, bz);
        GeographicLib::MagneticModel::FieldComponents(bx, by, bz, h, f, d, i);
        return d;
    };

    Angle result;
    EXPECT_TRUE(variation.GetMagneticVariation(50.0, -1.0, result));
    EXPECT_NEAR(result.Degrees(), expected(50.0, -1.0), 1e-9);
    EXPECT_TRUE(MagneticVariation::IsVariationCalculated());

    // No position: the cached value, no evaluation, the reference unchanged.
    EXPECT_FALSE(variation.GetMagneticVariation(NAN, -1.0, result));
    EXPECT_FALSE(variation.GetMagneticVariation(50.0, INFINITY, result));
    EXPECT_NEAR(result.Degrees(), expected(50.0, -1.0), 1e-9);
    // Under a degree in both: the cached value, no new evaluation.
    EXPECT_FALSE(variation.GetMagneticVariation(50.99, -1.99, result));
    EXPECT_NEAR(result.Degrees(), expected(50.0, -1.0), 1e-9);
    // Exactly a degree in either coordinate refreshes.
    EXPECT_TRUE(variation.GetMagneticVariation(51.0, -1.0, result));
    EXPECT_NEAR(result.Degrees(), expected(51.0, -1.0), 1e-9);
    // The reference moved to 51, -1 with the refresh before, so here the longitude alone has
    // changed by one degree.
    EXPECT_TRUE(variation.GetMagneticVariation(51.0, 0.0, result));
    EXPECT_NEAR(result.Degrees(), expected(51.0, 0.0), 1e-9);
}

TEST_F(MagneticVariationTest, ModelNameIsAPlainNameElseTheDefaultOfTheDate)
{
    // in2024 is the name expected at 2024.9 and in2026 the one expected from 2025.0 on, the two
    // sides of the change of default. A configured name that is accepted holds for both dates.
    struct Case
    {
        const char* configured;
        const char* in2024;
        const char* in2026;
    };
    // Letters, digits, underscore and hyphen pass, up to 32 characters. A path, a space or a 33rd
    // character brings back the default for the date. No models are installed here, so a name need
    // not belong to an existing file.
    const Case cases[] = {
        {"", "wmm2020", "wmm2025"},
        {"wmm2020", "wmm2020", "wmm2020"},
        {"WMM_2025-b", "WMM_2025-b", "WMM_2025-b"},
        {"../../etc/passwd", "wmm2020", "wmm2025"},
        {"wmm 2020", "wmm2020", "wmm2025"},
        {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345"},
        {"abcdefghijklmnopqrstuvwxyz0123456", "wmm2020", "wmm2025"},  // 33 characters
    };
    for (const Case& c : cases)
    {
        m_config.InsertValue("Settings", "MagneticModel", c.configured);
        MagneticVariation variation(m_config);
        EXPECT_EQ(variation.ModelName(2024.9), c.in2024) << c.configured;
        EXPECT_EQ(variation.ModelName(2025.0), c.in2026) << c.configured;
    }
}

TEST_F(MagneticVariationTest, MissingModelIsLoggedAndVariationStaysUnknown)
{
    m_config.InsertValue("Settings", "MagneticModel", "nosuchmodel");
    EventLogWatch log;
    MagneticVariation variation(m_config);
    EXPECT_EQ(variation.ModelDirectory(), "");

    // The call returns true because an evaluation was attempted, not because it succeeded. The 42
    // shows that the failure overwrites the result with 0.
    Angle result(42.0);
    EXPECT_TRUE(variation.GetMagneticVariation(50.0, -1.0, result));
    EXPECT_DOUBLE_EQ(result.Degrees(), 0.0);
    EXPECT_TRUE(log.Contains("MagneticVariation: Caught exception: "));
    EXPECT_FALSE(MagneticVariation::IsVariationCalculated());
    EXPECT_TRUE(std::isnan(MagneticVariation::ConvertTrueToMagnetic(Angle(100.0)).Degrees()));
    // The failed position is the reference: no new attempt until it moves a degree.
    EXPECT_FALSE(variation.GetMagneticVariation(50.5, -1.5, result));
}

TEST_F(MagneticVariationTest, ConversionsWhileAnotherThreadRefreshes)
{
    InstallModels();
    MagneticVariation variation(m_config);
    // Also the least number of conversions at the end, since each refresh waits for at least one
    // new conversion.
    constexpr int cRefreshes = 40;
    std::atomic<int> conversions{0};
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        Angle result;
        for (int i = 0; i < cRefreshes; ++i)
        {
            // Each refresh waits for a conversion after the previous one, so the two interleave
            // however the threads are scheduled.
            const int seen = conversions.load();
            while (conversions.load() == seen)
                std::this_thread::yield();
            // Latitude moves 3 degrees a step, from -60 to 57, which is over the one-degree limit,
            // so no call is answered from the cache.
            variation.GetMagneticVariation(-60.0 + 3.0 * i, 10.0 * (i % 30), result);
        }
        done = true;
    });
    int wrong = 0;
    while (!done)
    {
        // Must be read before the conversions. Read after them, a first refresh landing in between
        // would give known = true beside a NaN converted earlier, and count as wrong.
        const bool known = MagneticVariation::IsVariationCalculated();
        const double magnetic = MagneticVariation::ConvertTrueToMagnetic(Angle(180.0)).Degrees();
        const double back = MagneticVariation::ConvertMagneticToTrue(Angle(magnetic)).Degrees();
        // Not known before the first refresh; a refresh may land between the two calls, and
        // each value alone is a real variation.
        if (known && (!std::isfinite(magnetic) || !(back >= 0.0 && back < 360.0)))
            ++wrong;
        // Has to run on every pass: the refresher spins until this count changes, and this loop
        // ends only when the refresher is done.
        ++conversions;
    }
    refresher.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(conversions.load(), cRefreshes);
    EXPECT_TRUE(MagneticVariation::IsVariationCalculated());
}
} // namespace
