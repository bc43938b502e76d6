/*
 * Feeds waypoints, routes and bearing reports to a waypoint manager, then checks what it keeps in
 * memory, what it queues for the database and what it calculates for the boat. A restart is played
 * through by saving, copying the queued rows back into the configuration and building a second
 * manager, which loads them as it is constructed. Calculated values depend on a boat position held
 * statically by the GPS code, so the fixture resets that state around each test. The last test
 * compares bearings and distances with two external solver programs, which must be installed.
 */
#include "navigation/WayPointManager.h"

#include "NavigationTestSupport.h"
#include "config/ConfigManagerImplementation.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/Route.h"
#include "navigation/WayPoint.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
// Lets the tests write instances as plain numbers, such as 9 or 31, without needing an enumerator
// for each.
constexpr eSenderInstance Instance(int n) { return static_cast<eSenderInstance>(n); }
constexpr eSenderInstance I0 = static_cast<eSenderInstance>(0);

// GoogleTest builds a new fixture for each test, but the GPS defaults, the magnetic variation and
// the clock are static and outlive it, so they need the explicit resets below.
class WayPointManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock goes in before any data is stored, so that the age of that data follows the
        // clock that Advance moves.
        NavigationClock::Install();
        GPSData::ResetDefaultsForTesting();
        MagneticVariation::ResetForTesting();
        // These rows must be present before GPSData is constructed. They select NMEA0183 instance
        // 0, the same sender that BoatAt stores under.
        m_config.InsertValue("GPS", "Default", "GPSSource0");
        m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
        m_config.InsertValue("GPSSource0", "Instance", "0");
        m_gps = std::make_unique<GPSData>(m_config, &m_database, m_store, m_bus.Bus());
    }
    void TearDown() override
    {
        // Released while the configuration, store and bus it was built with still exist, and
        // before the static defaults and the clock go.
        m_gps.reset();
        GPSData::ResetDefaultsForTesting();
        NavigationClock::Remove();
    }
    // The constructor loads the "Waypoints" and "Routes" sections, so rows a test wants loaded
    // must be in m_config before this call. A second call gives an independent manager, which
    // stands for the next start.
    std::unique_ptr<WayPointManager> Build()
    {
        return std::make_unique<WayPointManager>(m_config, &m_database, m_store);
    }
    // Puts what was queued for the section back into the configuration, as the next start
    // would read it.
    void Reread(const std::string& section)
    {
        // Emptied first, so that the next manager sees only rows that were queued for saving and
        // none a test had put there by hand.
        m_config.DeleteSection(section);
        for (const auto& update : m_database.Updates())
            if (update.section == section)
                m_config.InsertValue(section, update.key, update.value);
    }
    // Stores under the configured GPS source, so the values become the boat's current ones. Course
    // is in degrees and speed in knots; the one course serves for both angle arguments.
    void BoatAt(double latitude, double longitude, double course, double speed)
    {
        GPSData::StoreGPSPosition(latitude, longitude, eSenderNMEA0183, I0, 0);
        GPSData::StoreGPSData(Angle(course), Angle(course), speed, eSenderNMEA0183, I0);
    }

    // Declaration order matters: the store is initialised from the bus, configuration and database
    // above it, and destruction runs in reverse, so m_gps and the store go before what they refer
    // to.
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    std::unique_ptr<GPSData> m_gps;
};

// In memory a waypoint is identified by sender, instance and name together, while its stored row
// is keyed by name alone. The test follows both rules through a save and a restart.
TEST_F(WayPointManagerTest, WplAddsOrMovesWaypointsPerSenderAndSavesThem)
{
    auto manager = Build();
    // The blanks around the name are trimmed before it is kept, so both the key and the row read
    // WP1. Positions are written with seven decimals.
    manager->AddWaypoint(eSenderNMEA0183, I0, "  WP1 ", 50.1234567, -1.2345678, true);
    manager->SaveChanged();
    EXPECT_EQ(m_database.Value("Waypoints", "WP1"), "WP1,50.1234567,-1.2345678,NMEA0183,0");

    // The lookup hands out the manager's own object, not a copy, so the move made below through
    // AddWaypoint is visible through wp1.
    std::shared_ptr<WayPoint> wp1;
    ASSERT_TRUE(manager->FindWayPoint(eSenderNMEA0183, I0, "WP1", wp1));
    // wp1 is dereferenced straight after this miss, so a failed lookup has to leave the caller's
    // pointer as it was.
    EXPECT_FALSE(manager->FindWayPoint(eSenderNMEA0183, I0, "wp1", wp1));  // case counts
    wp1->m_gcDistance = 1234.0;
    wp1->m_startLatitude = 49.0;
    manager->AddWaypoint(eSenderNMEA0183, I0, "WP1", 51.0, -2.0, true);
    ASSERT_EQ(manager->GetWayPoints().size(), 1u);
    EXPECT_EQ(wp1->m_latitude, 51.0);
    EXPECT_EQ(wp1->m_gcDistance, 1234.0);  // navigation values and start kept
    EXPECT_EQ(wp1->m_startLatitude, 49.0);

    // Neither call moves the existing WP1, because each differs in sender or instance: NMEA0183/0,
    // NMEA0183/1 and CanBus/9 make three waypoints.
    manager->AddWaypoint(eSenderNMEA0183, Instance(1), "WP1", 10.0, 10.0, true);
    manager->AddWaypoint(eSenderCanBus, Instance(9), "WP1", 20.0, 20.0, true);
    EXPECT_EQ(manager->GetWayPoints().size(), 3u);
    manager->SaveChanged();
    // Same name, one key: the later one is stored and is what a restart brings back.
    EXPECT_EQ(m_database.Value("Waypoints", "WP1"), "WP1,20.0000000,20.0000000,CanBus,9");
    Reread("Waypoints");
    auto restarted = Build();
    ASSERT_EQ(restarted->GetWayPoints().size(), 1u);
    EXPECT_EQ(restarted->GetWayPoints()[0]->m_sender, eSenderCanBus);
    EXPECT_EQ(restarted->GetWayPoints()[0]->m_instance, Instance(9));
}

// Covers the limits on names, positions, sentence numbers and list sizes. Refused input must leave
// the lists and the database queue untouched.
TEST_F(WayPointManagerTest, NetworkInputIsCheckedAndBounded)
{
    auto manager = Build();
    EventLogWatch log;
    // In order: empty, blank only, one character over the limit of 32, a comma (which separates
    // the fields of a stored row), a control character and bytes outside ASCII.
    const std::string refused[] = {"", "   ", std::string(33, 'A'), "A,B", std::string("WP\x01", 3), "W\xC3\xA9"};
    for (const std::string& name : refused)
        manager->AddWaypoint(eSenderNMEA0183, I0, name, 50.0, 1.0, true);
    // The name is valid in these three, so only the position can cause the refusal: latitude
    // beyond 90, longitude beyond 180, and a value that is not finite.
    manager->AddWaypoint(eSenderNMEA0183, I0, "HIGH", 91.0, 1.0, true);
    manager->AddWaypoint(eSenderNMEA0183, I0, "WIDE", 50.0, -180.5, true);
    manager->AddWaypoint(eSenderNMEA0183, I0, "INF", INFINITY, 0.0, true);
    EXPECT_TRUE(manager->GetWayPoints().empty());
    EXPECT_TRUE(m_database.Updates().empty());
    EXPECT_TRUE(log.Contains("Waypoint refused"));

    // The limits themselves are accepted: 32 characters, latitude 90, longitude -180. This
    // waypoint takes the first place, so W1 to W999 fill the list to 1000 and W1000 is the first
    // one turned away.
    manager->AddWaypoint(eSenderNMEA0183, I0, std::string(32, 'Z'), 90.0, -180.0, false);
    for (int i = 1; i < 1005; ++i)
        manager->AddWaypoint(eSenderNMEA0183, I0, "W" + std::to_string(i), 0.0, 0.0, false);
    EXPECT_EQ(manager->GetWayPoints().size(), WayPointManager::cMaxWayPoints);
    std::shared_ptr<WayPoint> found;
    EXPECT_TRUE(manager->FindWayPoint(eSenderNMEA0183, I0, "W999", found));
    EXPECT_FALSE(manager->FindWayPoint(eSenderNMEA0183, I0, "W1000", found));
    manager->AddWaypoint(eSenderNMEA0183, I0, "W5", 1.0, 1.0, false);  // a known one still moves
    ASSERT_TRUE(manager->FindWayPoint(eSenderNMEA0183, I0, "W5", found));
    EXPECT_EQ(found->m_latitude, 1.0);

    struct RteCase
    {
        int total, number;
    };
    // A sentence number runs from 1 to the total, and the total may not exceed 99. The pair -2 and
    // -3 shows that a negative total is refused too.
    for (RteCase c : {RteCase{3, 0}, RteCase{3, -1}, RteCase{3, 4}, RteCase{100, 1}, RteCase{-2, -3}})
        manager->AddRoute(eSenderNMEA0183, I0, "R", c.total, c.number, "W1,W2");
    // Sentence 1 of 1 is valid, so the comma in the route name is what causes the refusal.
    manager->AddRoute(eSenderNMEA0183, I0, "BAD,NAME", 1, 1, "W1,W2");
    EXPECT_TRUE(manager->GetRoutes().empty());

    // A total of 99 sizes the legs at once, so each accepted route has 99 of them although only
    // its last sentence has arrived. Once the list is full, further names are dropped and the
    // early ones, such as R0, stay.
    for (int i = 0; i < 105; ++i)
        manager->AddRoute(eSenderNMEA0183, I0, "R" + std::to_string(i), 99, 99, "W1");
    EXPECT_EQ(manager->GetRoutes().size(), WayPointManager::cMaxRoutes);
    EXPECT_EQ(manager->GetRoutes().at("R0")->m_legs.size(), 99u);
}

// Sentence n of a route fills leg n - 1, and sentences may arrive in any order or with gaps.
TEST_F(WayPointManagerTest, RteSentencesBuildLegsAndTheLastSavesEverything)
{
    auto manager = Build();
    for (const char* name : {"A", "B", "C", "D"})
        manager->AddWaypoint(eSenderNMEA0183, I0, name, 50.0, 1.0, false);
    manager->AddRoute(eSenderNMEA0183, I0, "R", 3, 4, "B,C");  // beyond the total: refused
    // Sentence 2 fills index 1 of the three legs. Its first two names, trimmed, become the ends of
    // the leg; the third name D does not appear in it.
    manager->AddRoute(eSenderNMEA0183, I0, "R", 3, 2, " B , C ,D");
    // The map is a copy, but its Route objects are shared with the manager, so the leg added by
    // the later sentence shows up through it.
    auto routes = manager->GetRoutes();
    ASSERT_EQ(routes.count("R"), 1u);
    ASSERT_EQ(routes["R"]->m_legs.size(), 3u);
    EXPECT_EQ(routes["R"]->m_legs[1].first->m_name, "B");
    EXPECT_EQ(routes["R"]->m_legs[1].second->m_name, "C");
    // No sentence 1 has arrived, so leg 0 exists only as an empty pair. Code that walks the legs
    // must expect this.
    EXPECT_FALSE(routes["R"]->m_legs[0].first);
    EXPECT_TRUE(m_database.Updates().empty());

    // With a single name the leg runs from C to the end marker. As the last of the route, this
    // sentence also marks the waypoints for saving, although they were added with the save flag
    // off.
    manager->AddRoute(eSenderNMEA0183, I0, "R", 3, 3, "C");
    EXPECT_EQ(routes["R"]->m_legs[2].second, manager->EndMarker());
    EXPECT_TRUE(m_database.Updates().empty());  // saved with the next periodic writes
    manager->SaveChanged();
    const auto updates = m_database.Updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front().section, "Routes");  // routes first, then waypoints
    EXPECT_EQ(updates.back().section, "Waypoints");
    // The empty leg 0 and the end marker leave no trace in the row: only B and C are listed,
    // followed by sender and instance.
    EXPECT_EQ(m_database.Value("Routes", "R"), "R,B,C,NMEA0183,0");

    // Names of another sender are not found: the legs stay as they were.
    manager->AddRoute(eSenderNMEA0183, Instance(2), "R", 3, 2, "A,D");
    // Routes are keyed by name alone, unlike waypoints, so a sentence from another instance can
    // name this same R.
    EXPECT_EQ(manager->GetRoutes()["R"]->m_legs[1].first->m_name, "B");
}

// A plotter sending its 500 waypoints as WPL sentences used to rewrite the whole section
// once per sentence (125,000 rows); now each changed section is written once, after it.
TEST_F(WayPointManagerTest, ABurstOfSentencesIsSavedOnceAfterIt)
{
    auto manager = Build();
    for (int i = 0; i < 500; ++i)
        manager->AddWaypoint(eSenderNMEA0183, I0, "W" + std::to_string(i), 50.0, 1.0, true);
    manager->AddRoute(eSenderNMEA0183, I0, "R", 1, 1, "W1,W2");
    // The save flag only marks a section as changed; the rows are queued when SaveChanged runs.
    EXPECT_TRUE(m_database.ReplacedSections().empty());
    manager->SaveChanged();
    EXPECT_EQ(m_database.ReplacedSections(), (std::vector<std::string>{"Routes", "Waypoints"}));
    // 500 waypoint rows and one route row.
    EXPECT_EQ(m_database.Updates().size(), 501u);
    manager->SaveChanged();  // nothing changed since
    // The list keeps growing over the life of the database, so a size still at 2 means that
    // neither section was written again.
    EXPECT_EQ(m_database.ReplacedSections().size(), 2u);

    // Waypoints the loader or BWR/BWC add (no save) change nothing stored.
    manager->AddWaypoint(eSenderNMEA0183, I0, "W1", 51.0, 1.0, false);
    manager->SaveChanged();
    EXPECT_EQ(m_database.ReplacedSections().size(), 2u);
}

// Saves three routes, restarts and compares the legs. A row stores names, not legs, so loading has
// to rebuild the legs from the sequence of names.
TEST_F(WayPointManagerTest, SavedRoutesComeBackWithEveryWaypoint)
{
    auto manager = Build();
    for (const char* name : {"A", "B", "C", "D"})
        manager->AddWaypoint(eSenderNMEA0183, I0, name, 50.0, 1.0, false);
    manager->AddRoute(eSenderNMEA0183, I0, "R", 3, 1, "A,B");
    manager->AddRoute(eSenderNMEA0183, I0, "R", 3, 2, "B,C");
    manager->AddRoute(eSenderNMEA0183, I0, "R", 3, 3, "C");
    manager->AddRoute(eSenderNMEA0183, I0, "S", 2, 1, "A,B");
    manager->AddRoute(eSenderNMEA0183, I0, "S", 2, 2, "C,D");  // last leg to a real waypoint
    manager->AddRoute(eSenderNMEA0183, I0, "E", 1, 1, "X");    // no such waypoint: empty route
    manager->SaveChanged();
    // A row lists the start of each leg, then the end of the last leg unless that is the end
    // marker. Legs A-B, B-C and C-end give A,B,C; legs A-B and C-D give A,C,D.
    EXPECT_EQ(m_database.Value("Routes", "R"), "R,A,B,C,NMEA0183,0");
    EXPECT_EQ(m_database.Value("Routes", "S"), "S,A,C,D,NMEA0183,0");
    EXPECT_EQ(m_database.Value("Routes", "E"), "E,NMEA0183,0");

    Reread("Waypoints");
    Reread("Routes");
    // Routes refer to waypoints by name, so both sections had to be put back before this manager
    // is built.
    auto restarted = Build();
    auto routes = restarted->GetRoutes();
    EXPECT_EQ(routes.count("E"), 0u);  // skipped
    ASSERT_EQ(routes.count("R"), 1u);
    const auto& legs = routes["R"]->m_legs;
    ASSERT_EQ(legs.size(), 3u);
    EXPECT_EQ(legs[0].first->m_name, "A");
    EXPECT_EQ(legs[0].second->m_name, "B");
    EXPECT_EQ(legs[1].first->m_name, "B");
    EXPECT_EQ(legs[1].second->m_name, "C");
    EXPECT_EQ(legs[2].first->m_name, "C");
    EXPECT_EQ(legs[2].second, restarted->EndMarker());
    // Each stored name starts one leg, so A,C,D comes back as three legs where two were saved, the
    // last one starting at D.
    std::string names;
    for (const auto& leg : routes["S"]->m_legs)
        names += leg.first->m_name;
    EXPECT_EQ(names, "ACD");
    EXPECT_EQ(routes["R"]->m_sender, eSenderNMEA0183);
}

// One bad row must not stop the rows after it from loading. Shorter rows are legal: fields missing
// at the end take default values.
TEST_F(WayPointManagerTest, StoredRowsThatDoNotParseAreLoggedAndSkipped)
{
    // A bare name without position, sender or instance. It loads with a position of NaN, as the
    // lookup of wp9 below shows.
    m_config.InsertValue("Waypoints", "WP9", "WP9");
    m_config.InsertValue("Waypoints", "FOUR", "FOUR,10.5,-20.25,Expedition");
    m_config.InsertValue("Waypoints", "THREE", "THREE,1.5,2.5");
    // The fields are split at commas, so B lands where the latitude belongs and the row is
    // refused.
    m_config.InsertValue("Waypoints", "A", "A,B,1.0000000,2.0000000,NMEA0183,0");  // a name with a comma
    m_config.InsertValue("Waypoints", "BIG", "BIG,1e60,0,NMEA0183,0");
    m_config.InsertValue("Waypoints", "ODD", "ODD,1,2,Not Known,0");
    m_config.InsertValue("Waypoints", "ZED", "ZED,3,4,NMEA0183,x");
    m_config.InsertValue("Routes", "BAD", "BAD,WP9,NMEA0183,zz");
    m_config.InsertValue("Routes", "OK", "OK,four,Expedition,0");
    // Must exist before Build, because the messages are written while the constructor loads the
    // rows.
    EventLogWatch log;
    auto manager = Build();

    std::shared_ptr<WayPoint> found;
    ASSERT_TRUE(manager->FindWayPoint(eSenderOZProcessor, I0, "wp9", found));  // the key, in lower case
    EXPECT_TRUE(std::isnan(found->m_latitude));
    // The row has a sender but no instance, so the instance is 0. THREE has no sender either and
    // is filed under eSenderOZProcessor.
    ASSERT_TRUE(manager->FindWayPoint(eSenderExpedition, I0, "FOUR", found));
    EXPECT_FLOAT_EQ(static_cast<float>(found->m_longitude), -20.25f);
    EXPECT_TRUE(manager->FindWayPoint(eSenderOZProcessor, I0, "THREE", found));
    EXPECT_TRUE(manager->FindWayPoint(eSenderNone, I0, "ODD", found));  // "Not Known" reads as sender 0
    EXPECT_FALSE(manager->FindWayPoint(eSenderNMEA0183, I0, "A", found));
    // WP9, FOUR, THREE and ODD; the rows A, BIG and ZED were refused.
    EXPECT_EQ(manager->GetWayPoints().size(), 4u);
    // The message names the row by its key in lower case, then quotes the stored text unchanged.
    EXPECT_TRUE(log.Contains("Exception thrown loading waypoints a: \"A,B,1.0000000,2.0000000,NMEA0183,0\" holds "
                             "no position in decimal degrees"));
    EXPECT_TRUE(log.Contains("Exception thrown loading waypoints big: \"BIG,1e60,0,NMEA0183,0\" holds no position"));
    EXPECT_TRUE(log.Contains(
        "Exception thrown loading waypoints zed: \"ZED,3,4,NMEA0183,x\" holds no instance from 0 to 255 in decimal"));
    EXPECT_TRUE(log.Contains(
        "Exception thrown loading routes bad: \"BAD,WP9,NMEA0183,zz\" holds no instance from 0 to 255 in decimal"));
    // The route row after the bad one still loads (FOUR was stored by sender 18).
    auto routes = manager->GetRoutes();
    EXPECT_EQ(routes.count("BAD"), 0u);
    ASSERT_EQ(routes.count("OK"), 1u);
}

// Positions are decimal degrees (or "nan", as a waypoint without a position is saved) and
// instances whole decimal numbers of one byte, each the whole field: anything else is
// refused with the row's line, never read as another position or instance.
TEST_F(WayPointManagerTest, StoredNumbersAreReadWholeInDecimal)
{
    // The last three members count only when loads is true. A NaN latitude means that the waypoint
    // is expected to have no position.
    struct Case
    {
        const char* value;
        bool loads;
        double latitude;
        double longitude;
        int instance;
    };
    // Blanks around a number are allowed, but hexadecimal, trailing letters, an unfinished
    // exponent and infinity are not. 255 is the largest instance; 264 is listed because cut down
    // to one byte it would turn into 8 (264 - 256).
    const Case cases[] = {
        {"M,51.25,-1.5,NMEA0183,8", true, 51.25, -1.5, 8},
        {"M, 51.25 , -1.5 ,NMEA0183, 255 ", true, 51.25, -1.5, 255},
        {"M,nan,-nan,NMEA0183,0", true, std::nan(""), std::nan(""), 0},
        {"M,1,2,NMEA0183,08", true, 1, 2, 8},  // decimal, as the instance is written
        {"M,0x10,0x5", false, 0, 0, 0},
        {"M,16abc,5", false, 0, 0, 0},
        {"M,16,5e", false, 0, 0, 0},
        {"M,inf,5", false, 0, 0, 0},
        {"M,1,2,NMEA0183,264", false, 0, 0, 0},
        {"M,1,2,NMEA0183,2abc", false, 0, 0, 0},
        {"M,1,2,NMEA0183,0x09", false, 0, 0, 0},
        {"M,1,2,NMEA0183,-1", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        m_config.DeleteSection("Waypoints");
        m_config.InsertValue("Waypoints", "M", c.value);
        EventLogWatch log;
        auto manager = Build();
        const auto waypoints = manager->GetWayPoints();
        ASSERT_EQ(waypoints.size(), c.loads ? 1U : 0U) << c.value;
        if (!c.loads)
        {
            // The text stops at "holds no " so that one check covers both the position and the
            // instance message.
            EXPECT_TRUE(log.Contains(std::string("Exception thrown loading waypoints m: \"") + c.value + "\" holds no "))
                << c.value << log.NewText();
            continue;
        }
        std::shared_ptr<WayPoint> found;
        ASSERT_TRUE(manager->FindWayPoint(eSenderNMEA0183, Instance(c.instance), "M", found)) << c.value;
        // NaN is unequal even to itself, so the test first compares whether both are NaN, and
        // compares values only for real numbers.
        EXPECT_EQ(std::isnan(found->m_latitude), std::isnan(c.latitude)) << c.value;
        if (!std::isnan(c.latitude))
        {
            EXPECT_EQ(found->m_latitude, c.latitude) << c.value;
            EXPECT_EQ(found->m_longitude, c.longitude) << c.value;
        }
    }

    // A route's instance alike: "0x0a" is no instance 10.
    m_config.DeleteSection("Waypoints");
    // Both waypoints belong to instance 10, so route R would find them if 0x0a were read as ten.
    // Its absence can then only come from the refused instance.
    m_config.InsertValue("Waypoints", "A", "A,1,2,NMEA0183,10");
    m_config.InsertValue("Waypoints", "B", "B,1,3,NMEA0183,10");
    m_config.InsertValue("Routes", "R", "R,A,B,NMEA0183,0x0a");
    m_config.InsertValue("Routes", "S", "S,A,B,NMEA0183,10");
    EventLogWatch log;
    auto manager = Build();
    const auto routes = manager->GetRoutes();
    EXPECT_EQ(routes.count("R"), 0U);
    ASSERT_EQ(routes.count("S"), 1U);
    EXPECT_EQ(routes.at("S")->m_instance, Instance(10));
    EXPECT_TRUE(log.Contains("Exception thrown loading routes r: \"R,A,B,NMEA0183,0x0a\" holds no instance"))
        << log.NewText();
}

// GetWaypointData copies what the configured navigation source last sent. Its result says whether
// a source is configured, not whether the values are known: those can still be NaN.
TEST_F(WayPointManagerTest, NavigationSourceGivesTheActiveWaypoint)
{
    auto manager = Build();
    GPSWaypointDataInfo record;
    EXPECT_FALSE(manager->GetWaypointData(record));  // no source configured

    // The manager already exists, so the setting takes effect without a restart.
    m_config.InsertValue("Navigation", "Source", "NMEA0183");
    m_config.InsertValue("Navigation", "Instance", "3");
    DataItem item(eSenderNMEA0183, Instance(3), nullptr, 'A');
    item.AddFloatDataElement(eFieldDistToWaypointGC, 1852.0, true);
    item.AddAngleDataElement(eFieldBearingToWptTGC, Angle(12.0), true);
    m_bus.Bus()->PublishData(std::move(item));
    // Waits for the bus to deliver the item, as the store must hold it before it is read back.
    m_bus.Wait();
    // Old contents show what the call overwrites: the name is emptied and values the source did
    // not send become NaN, but the time is left at 66.
    record.m_timeToWaypoint = 66;
    record.m_name = "OLD";
    EXPECT_TRUE(manager->GetWaypointData(record));
    EXPECT_EQ(record.m_distanceGC, 1852.0);
    EXPECT_EQ(record.m_bearingGCTrue.Degrees(), 12.0);
    EXPECT_TRUE(std::isnan(record.m_vmc));
    EXPECT_TRUE(std::isnan(record.m_bearingRLMagnetic.Degrees()));
    EXPECT_EQ(record.m_name, "");
    EXPECT_EQ(record.m_timeToWaypoint, 66);

    // NMEA 2000: the device named by its unique id, never whatever sits at address 0.
    KnownDevices devices;
    // Address 0 belongs to a different device, whose 99.0 must not be taken for the configured
    // one.
    devices.Place(0, 5555);
    m_config.InsertValue("Navigation", "Source", "NMEA2000");
    m_config.InsertValue("Navigation", "uniqueid", "4242");
    DataItem atZero(eSenderCanBus, I0, nullptr, 'C');
    atZero.AddFloatDataElement(eFieldDistToWaypointGC, 99.0, true);
    m_bus.Bus()->PublishData(std::move(atZero));
    DataItem ours(eSenderCanBus, Instance(31), nullptr, 'C');
    ours.AddFloatDataElement(eFieldDistToWaypointGC, 42.0, true);
    m_bus.Bus()->PublishData(std::move(ours));
    m_bus.Wait();
    EXPECT_TRUE(manager->GetWaypointData(record));
    EXPECT_TRUE(std::isnan(record.m_distanceGC));  // unbound: pair 0x0DFF
    // Once the device with the configured id is known at address 31, the 42.0 already in the store
    // is found; nothing has to be sent again.
    devices.Place(31, 4242);
    EXPECT_TRUE(manager->GetWaypointData(record));
    EXPECT_EQ(record.m_distanceGC, 42.0);

    // The stored distance is now too old to be used and reads as NaN, while the call still returns
    // true.
    NavigationClock::Advance(5001);
    EXPECT_TRUE(manager->GetWaypointData(record));
    EXPECT_TRUE(std::isnan(record.m_distanceGC));
}

// The rhumb line and great circle updates write separate fields of one waypoint. The leg's start
// is taken from the boat's position at the first update that has one.
TEST_F(WayPointManagerTest, BwrAndBwcRecordBearingDistanceAndTheStartOfTheLeg)
{
    auto manager = Build();
    // The waypoint is not known yet, so the update itself creates it, with the name trimmed as
    // AddWaypoint does.
    manager->UpdateRLWayPointData(eSenderNMEA0183, I0, " NAB ", 50.5, -1.0, 123.0, 4000.0);
    std::shared_ptr<WayPoint> nab;
    ASSERT_TRUE(manager->FindWayPoint(eSenderNMEA0183, I0, "NAB", nab));
    EXPECT_EQ(nab->m_rlBearing.Degrees(), 123.0);
    EXPECT_EQ(nab->m_rlDistance, 4000.0);
    EXPECT_TRUE(std::isnan(nab->m_startLatitude));  // no GNSS position yet

    BoatAt(50.0, -1.5, 45.0, 5.0);
    manager->UpdateGCWayPointData(eSenderNMEA0183, I0, "NAB", 50.6, -1.1, 124.0, 3900.0);
    EXPECT_EQ(nab->m_startLatitude, 50.0);
    EXPECT_EQ(nab->m_startLongitude, -1.5);
    EXPECT_EQ(nab->m_latitude, 50.6);
    EXPECT_EQ(nab->m_gcBearing.Degrees(), 124.0);
    EXPECT_EQ(nab->m_rlBearing.Degrees(), 123.0);
    // Moves the boat ten degrees south, so that a start recorded again would show as 40 instead of
    // 50.
    BoatAt(40.0, -1.5, 45.0, 5.0);
    manager->UpdateGCWayPointData(eSenderNMEA0183, I0, "NAB", 50.6, -1.1, 124.0, 3900.0);
    EXPECT_EQ(nab->m_startLatitude, 50.0);  // set once
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(WayPointManagerTest, LocalCalculationGivesTheWorkedValues)
{
    auto manager = Build();
    auto wayPoint = std::make_shared<WayPoint>();
    wayPoint->m_name = "BRUGGE";
    wayPoint->m_latitude = 52.28832;
    wayPoint->m_longitude = 4.823;
    wayPoint->m_startLatitude = 51.48138;
    wayPoint->m_startLongitude = -0.10986;

    GPSWaypointDataInfo record;
    EXPECT_FALSE(manager->CalculateWaypointData(wayPoint, record));  // no position

    // The course is 30 degrees off the bearing of 47.47, so the speed made good is 6 x cos(30) =
    // 5.196 knots.
    BoatAt(51.3306, 3.09814, 77.47, 6.0);
    ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
    EXPECT_NEAR(record.m_bearingGCTrue.Degrees(), 47.47, 0.005);
    EXPECT_NEAR(record.m_distanceGC, 159700.8, 0.5);
    EXPECT_NEAR(record.m_vmc, 5.196, 0.001);
    // The expected time is the distance at the full 6 knots, not at the VMC: 159700.8 m / 3.0867
    // m/s is about 51739 s.
    EXPECT_NEAR(record.m_timeToWaypoint, 51738, 2);
    EXPECT_NEAR(record.m_xte, 75700.0, 100.0);  // right of the track
    EXPECT_EQ(record.m_name, "BRUGGE");

    // The mirror image: the boat left of the track gives a negative error.
    auto mirrored = std::make_shared<WayPoint>(*wayPoint);
    // Reflects the waypoint and, below, the boat in the parallel of the start: 52.28832 becomes
    // 50.67444 and 51.3306 becomes 51.63216. The start lies on that parallel and keeps its place.
    mirrored->m_latitude = 51.48138 + (51.48138 - 52.28832);
    mirrored->m_startLatitude = 51.48138;
    // The waypoint now bears roughly south-east, so a course of 90 stays less than 90 degrees off
    // it, which the cross-track error needs to be calculated at all.
    BoatAt(51.48138 + (51.48138 - 51.3306), 3.09814, 90.0, 6.0);
    ASSERT_TRUE(manager->CalculateWaypointData(mirrored, record));
    EXPECT_LT(record.m_xte, -60000.0);

    // Off course: 60 degrees either side makes good cos(60) of the speed.
    BoatAt(51.3306, 3.09814, 47.47244915 - 60.0, 6.0);
    ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
    EXPECT_NEAR(record.m_vmc, 3.0, 1e-6);
    BoatAt(51.3306, 3.09814, 47.47244915 + 60.0, 6.0);
    ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
    EXPECT_NEAR(record.m_vmc, 3.0, 1e-6);
    // 90 degrees off or more: VMC, time and cross-track error keep their values.
    record.m_vmc = -7.0;
    // Heading straight away would make the VMC -6, so a remaining -7 proves that the field was not
    // written. The distance does not depend on the course and is still calculated.
    BoatAt(51.3306, 3.09814, 47.47244915 + 180.0, 6.0);
    ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
    EXPECT_EQ(record.m_vmc, -7.0);
    EXPECT_NEAR(record.m_distanceGC, 159700.8, 0.5);
}

TEST_F(WayPointManagerTest, WithoutCourseOrSpeed)
{
    auto manager = Build();
    auto wayPoint = std::make_shared<WayPoint>();
    wayPoint->m_latitude = 52.0;
    wayPoint->m_longitude = 4.0;
    GPSData::StoreGPSPosition(51.0, 3.0, eSenderNMEA0183, I0, 0);
    // Standing still gives a time of 0, so a speed of zero must not end up as a divisor.
    GPSData::StoreGPSData(Angle(NAN), Angle(NAN), 0.0, eSenderNMEA0183, I0);
    GPSWaypointDataInfo record;
    ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
    EXPECT_EQ(record.m_vmc, 0.0);
    EXPECT_EQ(record.m_timeToWaypoint, 0);
    EXPECT_TRUE(std::isnan(record.m_xte));  // no start position: unknown, never 0

    GPSData::StoreGPSData(Angle(NAN), Angle(NAN), 4.5, eSenderNMEA0183, I0);
    ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
    EXPECT_EQ(record.m_vmc, 4.5);  // no course: all of the speed
}

// Runs one of GeographicLib's command-line solvers on one line of input.
std::string Solve(const std::string& command, const std::string& input)
{
    // The input is placed between single quotes for the shell, so it must not contain one. -i asks
    // for the inverse problem, from two points to bearing and distance, and -p 9 prints enough
    // digits for the tolerances below.
    const std::string line = "echo '" + input + "' | " + command + " -i -p 9";
    std::FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    char buffer[256] = {};
    // If the solver is not installed, popen still succeeds because the shell starts, but no line
    // arrives. The empty result then makes the caller's sscanf count fail.
    const bool read = std::fgets(buffer, sizeof(buffer), pipe) != nullptr;
    pclose(pipe);
    return read ? buffer : std::string();
}

TEST_F(WayPointManagerTest, BearingsAndDistancesMatchGeodSolveAndRhumbSolve)
{
    auto manager = Build();
    struct Case
    {
        double boatLat, boatLon, wpLat, wpLon;
    };
    // Chosen where simple formulas tend to break: between 179.5 and -179.5 the difference is 1
    // degree, not 359, and on the last pair a small rounding error would weigh heavily.
    const Case cases[] = {
        {51.3306, 3.09814, 52.28832, 4.823},    // North Sea
        {50.7, -1.3, 49.6, -1.6},               // across the Channel, south-west
        {38.7, -9.1, 40.7, -74.0},              // Lisbon to New York
        {-33.86, 151.21, -36.85, 174.76},       // Tasman Sea
        {10.0, 179.5, -10.0, -179.5},           // across the date line
        {0.0, 0.0, 0.5, 179.5},                 // nearly antipodal
        {89.0, 0.0, 89.0, 180.0},               // over the pole
        {-60.0, -70.0, -55.0, -67.0},           // Drake Passage
        {45.0, 10.0, 45.0, 10.001},             // 79 m due east
    };
    for (const Case& c : cases)
    {
        char input[128];
        // The solvers expect latitude before longitude, the boat's point first. Four such numbers
        // take at most 59 characters, well within the buffer.
        std::snprintf(input, sizeof(input), "%.9f %.9f %.9f %.9f", c.boatLat, c.boatLon, c.wpLat, c.wpLon);
        SCOPED_TRACE(input);
        double azimuth1 = 0, azimuth2 = 0, distance = 0, rhumbAzimuth = 0, rhumbDistance = 0;
        // GeodSolve prints the azimuths at both ends and then the distance; only the one at the
        // boat is compared.
        ASSERT_EQ(std::sscanf(Solve("GeodSolve", input).c_str(), "%lf %lf %lf", &azimuth1, &azimuth2, &distance), 3)
            << "GeodSolve (geographiclib-tools) must be installed";
        ASSERT_EQ(std::sscanf(Solve("RhumbSolve", input).c_str(), "%lf %lf", &rhumbAzimuth, &rhumbDistance), 2)
            << "RhumbSolve (geographiclib-tools) must be installed";

        auto wayPoint = std::make_shared<WayPoint>();
        wayPoint->m_latitude = c.wpLat;
        wayPoint->m_longitude = c.wpLon;
        BoatAt(c.boatLat, c.boatLon, 0.0, 5.0);
        GPSWaypointDataInfo record;
        ASSERT_TRUE(manager->CalculateWaypointData(wayPoint, record));
        // Compares around the circle: 359.5 and 0.5 differ by min(359, 1) = 1, and the solver's
        // -156 equals a bearing of 204.
        auto sameBearing = [](double a, double b) {
            const double d = std::fmod(std::fabs(a - b), 360.0);
            return std::min(d, 360.0 - d);
        };
        EXPECT_LT(sameBearing(record.m_bearingGCTrue.Degrees(), azimuth1), 1e-6);
        // The comparison above ignores whole turns, so the range from 0 to below 360 needs checks
        // of its own.
        EXPECT_GE(record.m_bearingGCTrue.Degrees(), 0.0);
        EXPECT_LT(record.m_bearingGCTrue.Degrees(), 360.0);
        EXPECT_NEAR(record.m_distanceGC, distance, 1e-3);
        EXPECT_LT(sameBearing(record.m_bearingRLTrue.Degrees(), rhumbAzimuth), 1e-6);
        EXPECT_NEAR(record.m_distanceRL, rhumbDistance, 1e-3);
    }
}
} // namespace
