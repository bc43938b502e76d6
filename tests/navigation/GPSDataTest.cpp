/*
 * Tests the GPS sources: fixes and tracks enter through static calls, are matched to a configured
 * source by sender and instance, and are published on the bus for that source and, from the
 * default source, as the position. Other values, such as waypoint, satellites and fix quality, are
 * read from the data store, which is filled over the bus. The tests therefore wait for the bus
 * before they read, and move a test clock to let values age, with 5000 ms as the limit. State
 * outlives a GPSData object, so the fixture resets it before and after a test.
 */
#include "navigation/GPSData.h"

#include "NavigationTestSupport.h"
#include "config/ConfigManagerImplementation.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/CanGnssSource.h"
#include "support/KnownDevices.h"
#include "support/PublishProbe.h"
#include "support/RecordingDatabase.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr eSenderInstance Instance(int n) { return static_cast<eSenderInstance>(n); }

class GPSDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test clock must be in place before anything is stamped with a time.
        NavigationClock::Install();
        GPSData::ResetDefaultsForTesting();
    }
    void TearDown() override
    {
        // The GPSData goes first, while the store, database and bus it was given still exist; the
        // clock goes last, after its users.
        m_gps.reset();
        GPSData::ResetDefaultsForTesting();
        NavigationClock::Remove();
    }

    // Source 0: NMEA 0183 instance 3 (the default), source 1: Fastnet, source 4: NMEA 0183 instance 7.
    void ConfigureThreeSources()
    {
        // Section names match case-blind: "gpssource0" selects GPSSource0.
        m_config.InsertValue("GPS", "Default", "gpssource0");
        m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
        // 259 is 0x103, and only the low byte counts as the instance.
        m_config.InsertValue("GPSSource0", "Instance", "259");  // the low byte: 3
        m_config.InsertValue("GPSSource0", "Name", "Plotter");
        m_config.InsertValue("GPSSource1", "Source", "Fastnet");
        m_config.InsertValue("GPSSource4", "Source", "NMEA0183");
        m_config.InsertValue("GPSSource4", "Instance", "7");
    }
    GPSData& Build()
    {
        // Called again with an object still alive, this would construct the new GPSData before
        // destroying the old one. A test that builds repeatedly resets m_gps first.
        m_gps = std::make_unique<GPSData>(m_config, &m_database, m_store, m_bus.Bus());
        return *m_gps;
    }
    // Sends one item as the given sender and waits until it has been delivered, so the store holds
    // the values when the test goes on. fill is a plain function pointer, so the lambdas passed in
    // cannot capture anything.
    void Publish(eSenderId sender, int instance, void (*fill)(DataItem&))
    {
        DataItem item(sender, Instance(instance), nullptr, 'A');
        fill(item);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    // Built from the three members above, which must stay declared before it.
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    std::unique_ptr<GPSData> m_gps;
};

TEST_F(GPSDataTest, FixesArePublishedPerSourceAndTheDefaultOneAsThePosition)
{
    ConfigureThreeSources();
    Build();
    m_bus.Wait();
    GPSData::StoreGPSPosition(50.5, -1.25, eSenderNMEA0183, Instance(7), 3600);  // source 4, not the default
    auto items = m_bus.Wait();
    // Sources are counted from 0 and the published fields from 1, so source 4 appears as Source5
    // and source 0 as Source1.
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource5Latitude), std::vector<double>{50.5});
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource5Longitude), std::vector<double>{-1.25});
    EXPECT_EQ(ValuesOf(items, eFieldGPSSource5FixTime), std::vector<double>{3600});
    EXPECT_FALSE(HasField(items, eFieldGNSSLatitude));
    GPSLatLonDataInfo position;
    // The fix from source 4 was accepted and published, yet it must not stand in for the default
    // source, which has sent nothing so far.
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(position));

    GPSData::StoreGPSData(Angle(45.0), Angle(47.0), 6.5, eSenderNMEA0183, Instance(7));
    items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource5COGT), std::vector<double>{45.0});
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource5COGM), std::vector<double>{47.0});
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource5SOG), std::vector<double>{6.5});

    // 0.0 and 0.0 is a real position and must not be taken for a missing one. Zero falls on the S
    // and W side, as checked below.
    GPSData::StoreGPSPosition(0.0, 0.0, eSenderNMEA0183, Instance(3), 7200);  // the default
    items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude), std::vector<double>{0.0});
    // With its fix time, by which the position history knows it for a fix.
    EXPECT_EQ(ValuesOf(items, eFieldGNSSFixTime), std::vector<double>{7200});
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource1Latitude), std::vector<double>{0.0});
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_EQ(position.m_northSouth, 'S');
    EXPECT_EQ(position.m_eastWest, 'W');
    EXPECT_EQ(position.m_fixTime, 7200);

    // A pair that matches no source changes nothing and publishes nothing.
    const size_t before = m_bus.Wait().size();
    GPSData::StoreGPSPosition(10.0, 10.0, eSenderNMEA0183, Instance(4), 1);
    EXPECT_EQ(m_bus.Wait().size(), before);
}

// A position or track stamped later than the clock was stored before the clock was set
// back: of unknown age, it is not current; the next fix is.
TEST_F(GPSDataTest, APositionOrTrackStampedAheadOfTheClockIsNotCurrent)
{
    ConfigureThreeSources();
    Build();
    GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
    GPSData::StoreGPSData(Angle(90.0), Angle(92.0), 7.0, eSenderNMEA0183, Instance(3));
    // The stamps of position and track now lie 2 s ahead of the clock. A plain age would be -2000
    // ms and would pass a check against an upper limit alone.
    NavigationClock::Advance(-2000);
    GPSLatLonDataInfo position;
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(position));

    // Only the position is renewed. The track still carries its stamp from before the step and has
    // to be judged on its own.
    GPSData::StoreGPSPosition(50.5, -1.5, eSenderNMEA0183, Instance(3), 98);
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_EQ(position.m_latitude, 50.5);
    EXPECT_TRUE(std::isnan(position.m_courseOverGround.Degrees())) << "the track from before the step";
    EXPECT_TRUE(std::isnan(position.m_speedOverGround));

    GPSData::StoreGPSData(Angle(80.0), Angle(82.0), 6.0, eSenderNMEA0183, Instance(3));
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_EQ(position.m_courseOverGround.Degrees(), 80.0);
    EXPECT_EQ(position.m_speedOverGround, 6.0);
}

namespace
{
// SetSteadyClockForTesting takes a plain function, so its time has to live outside the test. It
// moves independently of NavigationClock, which allows a wall clock that is set back beside a
// steady one that is not.
std::atomic<int64_t> g_steady{0};
int64_t SteadyClock()
{
    return g_steady.load();
}
} // namespace

// A position and track kept before the clock was set back age as the time since they came:
// once the clock reaches their stamps again they do not come back as current (silent for
// 7 s, an hour back, and an hour later), nor does a small step keep them current longer.
TEST_F(GPSDataTest, APositionKeptBeforeTheClockWasSetBackDoesNotComeBack)
{
    ConfigureThreeSources();
    Build();
    TimeUtility::SetSteadyClockForTesting(&SteadyClock);
    struct Step
    {
        int64_t silentMs, backMs, laterMs;
        bool current;
    };
    // Against the 5000 ms limit: the first step leaves the wall clock where it was (7000 - 3600000
    // + 3593000 = 0) while 3600000 ms have passed. The second makes 4500 ms by the wall clock but
    // 5500 in truth, so it is not current. The third makes 3500 and 4500, so it is.
    const Step steps[] = {{7000, 3600000, 3593000, false}, {2000, 1000, 3500, false}, {2000, 1000, 2500, true}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << step.silentMs << " ms silent, " << step.backMs << " ms back, "
                                        << step.laterMs << " ms later");
        GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
        GPSData::StoreGPSData(Angle(90.0), Angle(92.0), 7.0, eSenderNMEA0183, Instance(3));
        // The three parts are applied in one go, with no read in between. An earlier read could
        // find the position too old and mark it invalid, and the test would pass for the wrong
        // reason.
        NavigationClock::Advance(step.silentMs - step.backMs + step.laterMs);
        // The steady clock leaves out the step back; it counts only the time that really passed.
        g_steady += step.silentMs + step.laterMs;
        GPSLatLonDataInfo position;
        EXPECT_EQ(GPSData::GetDefaultGPSPosition(position), step.current);
        GPSLatLonDataInfo predicted;
        EXPECT_EQ(GPSData::GetPredictedGPSPosition(predicted, static_cast<long>(NavigationClock::Read())),
                  step.current);
    }
    GPSData::StoreGPSPosition(50.5, -1.5, eSenderNMEA0183, Instance(3), 98);
    GPSLatLonDataInfo position;
    EXPECT_TRUE(GPSData::GetDefaultGPSPosition(position)) << "the next fix";
    // The function is process-wide, so it has to be taken out again for the tests that follow.
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

TEST_F(GPSDataTest, DefaultPositionAgesOutAndAStaleTrackIsNotAvailable)
{
    ConfigureThreeSources();
    Build();
    GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
    GPSData::StoreGPSData(Angle(90.0), Angle(92.0), 7.0, eSenderNMEA0183, Instance(3));

    GPSLatLonDataInfo position;
    // At 4999 ms position and track are both current. Integrity and satellites are -1 because the
    // store has no value for them.
    NavigationClock::Advance(4999);
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_EQ(position.m_courseOverGround.Degrees(), 90.0);
    EXPECT_EQ(position.m_speedOverGround, 7.0);
    EXPECT_EQ(position.m_integrity, -1);
    EXPECT_EQ(position.m_satellites, -1);

    NavigationClock::Advance(1);  // the track is 5000 ms old: no course, no speed
    // An empty record, so that the missing course and speed must come from the call. The limits
    // differ by one millisecond: at 5000 ms the track is too old, but the position still counts.
    position = GPSLatLonDataInfo();
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_TRUE(std::isnan(position.m_courseOverGround.Degrees()));
    EXPECT_TRUE(std::isnan(position.m_speedOverGround));
    EXPECT_EQ(position.m_latitude, 50.0);

    NavigationClock::Advance(1);  // 5001 ms: no longer valid, and it stays so
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(position));
    // The age is back to 4901 ms, but a position once found too old stays invalid until a new fix
    // comes.
    NavigationClock::Advance(-100);
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(position));

    // Integrity and satellites come from the store even without a valid position.
    Publish(eSenderNMEA0183, 3, [](DataItem& item) {
        item.AddIntegerDataElement(eFieldGNSSIntegrity, 2L, true);
        item.AddIntegerDataElement(eFieldNumberOfSatellites, 9L, true);
    });
    // A new record again, since an old latitude left in place would hide whether the call wrote
    // one.
    GPSLatLonDataInfo fresh;
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(fresh));
    EXPECT_EQ(fresh.m_integrity, 2);
    EXPECT_EQ(fresh.m_satellites, 9);
    EXPECT_TRUE(std::isnan(fresh.m_latitude));
}

// The fix and satellites handed to the outputs are those the default source gave, as its
// receive path stores them: NMEA 2000 (PGN 129029) its method, integrity and count as
// numbers; NMEA 0183 (GGA) its fix quality in the integrity field and its count as integers.
struct FixCase
{
    const char* name;
    const char* defaultSource;
    eSenderId sender;
    int instance;
    void (*fill)(DataItem& item);
    int32_t fix;
    int32_t satellites;
};

TEST_F(GPSDataTest, TheFixAndSatellitesAreThoseTheSourceGave)
{
    KnownDevices devices;
    // Source 0 becomes an NMEA 2000 source, bound to the device with id 777000 at address 42; this
    // is why the first cases publish as instance 42.
    PlaceCanGnssSource(devices, m_config, 0, 42, 777000);
    m_config.InsertValue("GPSSource1", "Source", "NMEA0183");
    m_config.InsertValue("GPSSource1", "Instance", "3");
    const FixCase cases[] = {
        {"NMEA 2000 DGNSS fix, no integrity checking", "GPSSource0", eSenderCanBus, 42,
         [](DataItem& item) {
             // The method gives the fix, not the integrity: 2 and 0 must come out as 2, and in the
             // next case 3 and 1 as 3.
             item.AddFloatDataElement(eFieldGNSSMethod, 2.0, true);
             item.AddFloatDataElement(eFieldGNSSIntegrity, 0.0, true);
             item.AddFloatDataElement(eFieldNumberOfSatellites, 26.0, true);
         },
         2, 26},
        {"NMEA 2000 precise fix, integrity safe", "GPSSource0", eSenderCanBus, 42,
         [](DataItem& item) {
             item.AddFloatDataElement(eFieldGNSSMethod, 3.0, true);
             item.AddFloatDataElement(eFieldGNSSIntegrity, 1.0, true);
             item.AddFloatDataElement(eFieldNumberOfSatellites, 12.0, true);
         },
         3, 12},
        {"NMEA 2000 satellites not available", "GPSSource0", eSenderCanBus, 42,
         [](DataItem& item) {
             // No count is sent here, so -1 is expected. The 12 of the case before must have aged
             // out by then.
             item.AddFloatDataElement(eFieldGNSSMethod, 1.0, true);
             item.AddFloatDataElement(eFieldGNSSIntegrity, 0.0, true);
         },
         1, -1},
        {"GGA differential fix", "GPSSource1", eSenderNMEA0183, 3,
         [](DataItem& item) {
             item.AddIntegerDataElement(eFieldNumberOfSatellites, 9L, true);
             item.AddIntegerDataElement(eFieldGNSSIntegrity, 2L, true);
         },
         2, 9},
        {"GGA no fix", "GPSSource1", eSenderNMEA0183, 3,
         [](DataItem& item) {
             // 0 is a reported value and must stay apart from -1, which means not known.
             item.AddIntegerDataElement(eFieldNumberOfSatellites, 0L, true);
             item.AddIntegerDataElement(eFieldGNSSIntegrity, 0L, true);
         },
         0, 0},
    };
    for (const FixCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_config.InsertValue("GPS", "Default", c.defaultSource);
        Build();
        Publish(c.sender, c.instance, c.fill);
        // A current position is needed for the call below to return true; the fix and satellites
        // come from the store and not from this call.
        GPSData::StoreGPSPosition(50.0, -1.0, c.sender, Instance(c.instance), 100);
        m_bus.Wait();
        GPSLatLonDataInfo position;
        ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
        EXPECT_EQ(position.m_integrity, c.fix);
        EXPECT_EQ(position.m_satellites, c.satellites);
        // 5001 ms is just past the limit, so what one case left in the store is too old for the
        // next one.
        NavigationClock::Advance(5001); // the next case's values only
        m_gps.reset();
        GPSData::ResetDefaultsForTesting();
    }
}

TEST_F(GPSDataTest, ConfigurationReloadsAndEmptySourceClears)
{
    ConfigureThreeSources();
    GPSData& gps = Build();
    EXPECT_EQ(gps.GetDefaultIndex(), 0);
    // The pair holds the sender in the high byte and the instance in the low one: 0x0C for NMEA
    // 0183 and 3 from the configured 259.
    EXPECT_EQ(gps.getSenderPair(), 0x0C03);
    EXPECT_EQ(GPSData::GetSenderPair(), 0x0C03);
    EXPECT_EQ(gps.GetSourceRecord(0).m_name, "Plotter");
    EXPECT_EQ(gps.GetSourceRecord(1).m_sender, eSenderFastnet);
    EXPECT_EQ(gps.GetSourceRecord(1).m_instance, Instance(0));  // Fastnet, not the default
    EXPECT_TRUE(GPSData::IsDefaultSource(eSenderNMEA0183, Instance(3)));

    m_config.InsertValue("GPS", "Default", "GPSSOURCE1");
    m_config.InsertValue("GPSSource0", "Source", "");
    // The changed configuration is read only when a matching notice arrives. This one concerns
    // another subject, so the old default must remain.
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigPolarData, nullptr));  // not its id
    m_bus.Wait();
    EXPECT_EQ(gps.GetDefaultIndex(), 0);
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigGPS, nullptr));
    m_bus.Wait();
    EXPECT_EQ(gps.GetDefaultIndex(), 1);
    EXPECT_EQ(gps.GetSourceRecord(1).m_instance, Instance(0));  // the default Fastnet source
    // An empty Source clears the whole record, although the instance and the name "Plotter" are
    // still configured.
    EXPECT_EQ(gps.GetSourceRecord(0).m_sender, eSenderNone);   // cleared
    EXPECT_EQ(gps.GetSourceRecord(0).m_instance, Instance(0));
    EXPECT_EQ(gps.GetSourceRecord(0).m_name, "");

    m_config.InsertValue("GPS", "Default", "NoSuchSection");
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigReloadAll, nullptr));
    m_bus.Wait();
    // A default that names no source leaves the last valid one in force, even when everything is
    // reloaded.
    EXPECT_EQ(gps.GetDefaultIndex(), 1);  // kept
}

TEST_F(GPSDataTest, CanSourcesBindByUniqueIdAndNeverToAddressZero)
{
    KnownDevices devices;
    // An unsuccessful lookup that returned 0 would bind a source to this device. With nobody at
    // address 0 such a mistake could go unnoticed.
    devices.Place(0, 1111);  // a device at address 0 that is not ours
    devices.Place(42, 777000);
    m_config.InsertValue("GPS", "Default", "GPSSource0");
    // "NMEA2000" and "CanBus" both name the same kind of source.
    m_config.InsertValue("GPSSource0", "Source", "NMEA2000");
    m_config.InsertValue("GPSSource0", "uniqueid", "777000");
    m_config.InsertValue("GPSSource0", "CanSourceSerial", "SN-1");
    m_config.InsertValue("GPSSource1", "Source", "CanBus");
    m_config.InsertValue("GPSSource1", "uniqueid", "999");  // not on the bus
    m_config.InsertValue("GPSSource2", "Source", "CanBus");
    // The upper 32 bits are all ones, which marks them as unknown; only the lower half, 0x1F4 or
    // 500, has to match.
    m_config.InsertValue("GPSSource2", "uniqueid", "18446744069414584820");  // 0xFFFFFFFF000001F4: any ...500
    GPSData& gps = Build();
    EXPECT_EQ(gps.GetSourceRecord(0).m_instance, Instance(42));
    EXPECT_EQ(gps.GetSourceRecord(0).m_canSourceSerial, "SN-1");
    // The device is not on the bus, so the source waits with eInstanceAll until it is announced.
    EXPECT_EQ(gps.GetSourceRecord(1).m_instance, eInstanceAll);
    EXPECT_EQ(gps.GetSourceRecord(2).m_instance, eInstanceAll);

    // Another type than position (or any) changes nothing.
    gps.CanDeviceUpdated(eSourceDepth, 999, 17);
    EXPECT_EQ(gps.GetSourceRecord(1).m_instance, eInstanceAll);
    gps.CanDeviceUpdated(eSourcePosition, 999, 17);
    EXPECT_EQ(gps.GetSourceRecord(1).m_instance, Instance(17));

    // The partial id adopts the full one and has it written.
    const unsigned long full = 0x12345678000001F4UL;
    gps.CanDeviceUpdated(eSourceAny, full, 23);
    EXPECT_EQ(gps.GetSourceRecord(2).m_instance, Instance(23));
    // From here on the source follows this one device. Keeping the partial id would let another
    // device with the same lower half take its place.
    EXPECT_EQ(gps.GetSourceRecord(2).m_canUniqueId, full);
    EXPECT_EQ(m_database.Value("GPSSource2", "uniqueid"), std::to_string(full));

    // The device moves; a CanBus reload finds it again.
    devices.Remove(42);
    devices.Place(50, 777000);
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigCanBus, nullptr));
    m_bus.Wait();
    EXPECT_EQ(gps.GetSourceRecord(0).m_instance, Instance(50));
    devices.Remove(50);
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigCanBus, nullptr));
    m_bus.Wait();
    // 0x0D is the NMEA 2000 sender and 0xFF is eInstanceAll. The old binding to 50 must not
    // remain, since another device may take that address.
    EXPECT_EQ(gps.GetSenderPair(), 0x0DFF);  // unbound, not 0x0D00
}

TEST_F(GPSDataTest, ASourceThatIsNoLongerNmea2000FollowsNoDevice)
{
    m_config.InsertValue("GPSSource0", "Source", "CanBus");
    m_config.InsertValue("GPSSource0", "uniqueid", "18446744069414584820");  // 0xFFFFFFFF000001F4
    GPSData& gps = Build();
    // The uniqueid entry stays in the configuration. The source has to ignore it now because of
    // its type, not because the id is gone.
    m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
    m_config.InsertValue("GPSSource0", "Instance", "3");
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigGPS, nullptr));
    m_bus.Wait();
    EXPECT_EQ(gps.GetSenderPair(), 0x0C03);
    // This would match the partial id. If the source still followed devices, its instance would
    // become 23 and the full id would be written to the database.
    gps.CanDeviceUpdated(eSourceAny, 0x12345678000001F4UL, 23);
    EXPECT_EQ(gps.GetSenderPair(), 0x0C03);
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(GPSDataTest, PredictedPositionMovesAlongCourseAndSpeed)
{
    ConfigureThreeSources();
    Build();
    GPSLatLonDataInfo predicted;
    // Without a fix there is nothing to start from.
    EXPECT_FALSE(GPSData::GetPredictedGPSPosition(predicted, static_cast<long>(NavigationClock::Read())));

    GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
    const long fixTime = static_cast<long>(NavigationClock::Read());
    // The prediction takes course and speed from the store, so they are sent over the bus and not
    // through StoreGPSData.
    Publish(eSenderNMEA0183, 3, [](DataItem& item) {
        item.AddAngleDataElement(eFieldGNSSCOGT, Angle(90.0), true);
        item.AddFloatDataElement(eFieldGNSSSOGKts, 10.0, true);
    });
    // No time has passed since the fix, so the position comes back unmoved.
    ASSERT_TRUE(GPSData::GetPredictedGPSPosition(predicted, fixTime));
    EXPECT_EQ(predicted.m_latitude, 50.0);
    EXPECT_EQ(predicted.m_longitude, -1.0);

    ASSERT_TRUE(GPSData::GetPredictedGPSPosition(predicted, fixTime + 1000));
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    double distance = 0, azimuth1 = 0, azimuth2 = 0;
    // Measuring back from the fix gives the distance covered and the course at the start: one
    // second at 10 knots is a little over 5 m, due east.
    wgs84.Inverse(50.0, -1.0, predicted.m_latitude, predicted.m_longitude, distance, azimuth1, azimuth2);
    EXPECT_NEAR(distance, 5.1445, 1e-6);
    EXPECT_NEAR(azimuth1, 90.0, 1e-6);

    // The time passed in decides the age here, the clock itself has not moved. The refusal also
    // marks the position invalid, which is why the next call fails even for the time of the fix.
    EXPECT_FALSE(GPSData::GetPredictedGPSPosition(predicted, fixTime + 5001));
    EXPECT_FALSE(GPSData::GetPredictedGPSPosition(predicted, fixTime));  // stays invalid
}

// A track report with a speed but no course (a receiver that is not moving, or one that
// sends VTG with empty course fields) must not make a course of 0 degrees anywhere.
TEST_F(GPSDataTest, ATrackWithoutCourseGivesNoCourse)
{
    ConfigureThreeSources();
    Build();
    m_bus.Wait();
    GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
    // A complete report comes first, so that there is an earlier course which the next one could
    // wrongly keep alive.
    GPSData::StoreGPSData(Angle(90.0), Angle(92.0), 6.0, eSenderNMEA0183, Instance(3));
    const size_t before = m_bus.Wait().size();
    GPSData::StoreGPSData(Angle(), Angle(), 6.0, eSenderNMEA0183, Instance(3));
    auto items = m_bus.Wait();
    // Wait also returns the items of the first report, and its courses would spoil the checks
    // below; only what came after it is kept.
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_FALSE(HasField(items, eFieldGNSSSource1COGT));
    EXPECT_FALSE(HasField(items, eFieldGNSSSource1COGM));
    EXPECT_EQ(ValuesOf(items, eFieldGNSSSource1SOG), std::vector<double>{6.0});
    // The course of the earlier report is not made fresh again by this one.
    GPSLatLonDataInfo position;
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    // The latest report decides: its speed is given, and the course of 90 degrees from the report
    // before is not mixed with it.
    EXPECT_TRUE(std::isnan(position.m_courseOverGround.Degrees()));
    EXPECT_EQ(position.m_speedOverGround, 6.0);

    // The position is not carried north along a course that is not known.
    GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
    const long fixTime = static_cast<long>(NavigationClock::Read());
    Publish(eSenderNMEA0183, 3, [](DataItem& item) { item.AddFloatDataElement(eFieldGNSSSOGKts, 6.0, true); });
    GPSLatLonDataInfo predicted;
    // 3 s at 6 knots would be about 9 m. With no course in the store the position stays where it
    // was, but it is still valid.
    ASSERT_TRUE(GPSData::GetPredictedGPSPosition(predicted, fixTime + 3000));
    EXPECT_EQ(predicted.m_latitude, 50.0);
    EXPECT_EQ(predicted.m_longitude, -1.0);
}

// Fixes and tracks are published without the GNSS lock: a reader of the default position
// never waits for a full bus.
TEST_F(GPSDataTest, PublishesWithoutHoldingTheLock)
{
    ConfigureThreeSources();
    PublishProbe bus;
    // Built directly and not by Build, because it has to publish on the probing bus. Declared
    // after the bus, it is destroyed before it.
    GPSData gps(m_config, &m_database, m_store, &bus);
    // The probe runs during a publication and asks for the sender pair, which needs the lock; a
    // publication made with the lock held would count as blocked.
    bus.SetProbe([] { GPSData::GetSenderPair(); });
    GPSData::StoreGPSPosition(50.0, -1.0, eSenderNMEA0183, Instance(3), 100);
    GPSData::StoreGPSData(Angle(90.0), Angle(92.0), 7.0, eSenderNMEA0183, Instance(3));
    EXPECT_EQ(bus.Probes(), 3);  // the position, the source's fix, the source's track
    EXPECT_EQ(bus.Blocked(), 0);
}

TEST_F(GPSDataTest, StoreReadersUseTheDefaultPair)
{
    ConfigureThreeSources();
    GPSData& gps = Build();
    GPSWaypointDataInfo waypoint;
    // Shows what happens to a number that cannot be NaN: with nothing in the store the
    // floating-point fields are set to NaN, while the time keeps the value it had.
    waypoint.m_timeToWaypoint = 77;
    EXPECT_TRUE(gps.GetGPSWaypointData(waypoint));
    EXPECT_TRUE(std::isnan(waypoint.m_vmc));
    EXPECT_TRUE(std::isnan(waypoint.m_distanceGC));
    EXPECT_TRUE(std::isnan(waypoint.m_bearingRLTrue.Degrees()));
    EXPECT_EQ(waypoint.m_name, "");
    EXPECT_EQ(waypoint.m_timeToWaypoint, 77);

    // The same sender with instance 20 stands in for the default pair.
    Publish(eSenderNMEA0183, 20, [](DataItem& item) {
        item.AddFloatDataElement(eFieldGNSSXTE, -120.0, true);
        item.AddAngleDataElement(eFieldBearingToWptTGC, Angle(47.5), true);
        item.AddIntegerDataElement(eFieldTimeToWaypoint, 300L, true);
        item.AddMetaDataElement(eFieldWaypointTo, "NAB", true);
    });
    // The default pair itself now has a cross-track error, so 55 wins over the -120 from instance
    // 20. Bearing, time and name exist only under instance 20 and are still taken from there.
    Publish(eSenderNMEA0183, 3, [](DataItem& item) {
        item.AddFloatDataElement(eFieldGNSSXTE, 55.0, true);
        item.AddFloatDataElement(eFieldGNSSLatitude, 50.25, true);
        item.AddFloatDataElement(eFieldGNSSLongitude, -1.5, true);
        item.AddCharDataElement(eFieldGNSSNorthSouth, 'N', true);
        item.AddCharDataElement(eFieldGNSSEastWest, 'W', true);
        item.AddAngleDataElement(eFieldGNSSCOGT, Angle(200.0), true);
        item.AddFloatDataElement(eFieldGNSSSOGKts, 5.5, true);
    });
    EXPECT_TRUE(gps.GetGPSWaypointData(waypoint));
    EXPECT_EQ(waypoint.m_xte, 55.0);
    EXPECT_EQ(waypoint.m_bearingGCTrue.Degrees(), 47.5);
    EXPECT_EQ(waypoint.m_timeToWaypoint, 300);
    EXPECT_EQ(waypoint.m_name, "NAB");

    double lat = 0, lon = 0;
    EXPECT_TRUE(gps.GetDecimalLatLong(lat, lon));
    EXPECT_EQ(lat, 50.25);
    GPSLatLonDataInfo position;
    // The result is false, but the fields that were found are filled in all the same; a caller
    // must look at the result before using the position.
    EXPECT_FALSE(gps.GetLatLongData(position));  // no fix time in the store
    EXPECT_EQ(position.m_northSouth, 'N');

    GPSDataInfo track;
    EXPECT_TRUE(gps.GetGPSData(track));
    EXPECT_EQ(track.m_courseTrue.Degrees(), 200.0);
    EXPECT_TRUE(std::isnan(track.m_courseMagnetic.Degrees()));  // no variation computed in this test
    EXPECT_EQ(track.m_speedOverGround, 5.5);

    NavigationClock::Advance(5001);
    // The values are now past the limit. The fields are overwritten with NaN, so the 5.5 from the
    // call before does not survive in the reused record.
    EXPECT_FALSE(gps.GetGPSData(track));
    EXPECT_TRUE(std::isnan(track.m_speedOverGround));
    EXPECT_TRUE(std::isnan(track.m_courseTrue.Degrees()));
}

// Build is not called, so there is no GPSData for the static functions to work on. They must
// return false or 0 and publish nothing.
TEST_F(GPSDataTest, StaticOperationsWithoutAnInstanceDoNothing)
{
    GPSData::StoreGPSPosition(50.0, 1.0, eSenderNMEA0183, Instance(0), 1);
    GPSData::StoreGPSData(Angle(1.0), Angle(1.0), 1.0, eSenderNMEA0183, Instance(0));
    GPSLatLonDataInfo position;
    EXPECT_FALSE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_FALSE(GPSData::GetPredictedGPSPosition(position, 0));
    EXPECT_FALSE(GPSData::IsDefaultSource(eSenderNone, eInstanceAll));
    EXPECT_EQ(GPSData::GetSenderPair(), 0);
    EXPECT_TRUE(m_bus.Wait().empty());
}
} // namespace

TEST(GnssRecords, EmptyRecords)
{
    const GPSLatLonDataInfo position;
    EXPECT_TRUE(std::isnan(position.m_latitude));
    EXPECT_TRUE(std::isnan(position.m_longitude));
    // Small letters mark a hemisphere that was not given; positions that were filled in carry N,
    // S, E or W.
    EXPECT_EQ(position.m_northSouth, 'n');
    EXPECT_EQ(position.m_eastWest, 'e');
    EXPECT_FALSE(position.m_valid);
    EXPECT_EQ(position.m_integrity, -1);
    EXPECT_EQ(position.m_satellites, -1);
    // An empty course reads as 0 degrees here, the same as due north, so it cannot show whether a
    // course is known. The bearings of a waypoint start as NaN.
    EXPECT_EQ(position.m_courseOverGround.Degrees(), 0.0);

    const GPSDataInfo track;
    EXPECT_TRUE(std::isnan(track.m_speedOverGround));
    EXPECT_EQ(track.m_utTime, -1);
    EXPECT_EQ(track.m_courseTrue.Degrees(), 0.0);
    EXPECT_EQ(track.m_courseMagnetic.Degrees(), 0.0);

    const GPSWaypointDataInfo waypoint;
    EXPECT_TRUE(std::isnan(waypoint.m_latitude));
    EXPECT_TRUE(std::isnan(waypoint.m_bearingGCMagnetic.Degrees()));
    // Distances and the cross-track error unknown until given, never 0.
    EXPECT_TRUE(std::isnan(waypoint.m_distanceRL));
    EXPECT_TRUE(std::isnan(waypoint.m_distanceGC));
    EXPECT_TRUE(std::isnan(waypoint.m_xte));
    // Speed toward the waypoint starts at 0 in a new record, but GetGPSWaypointData sets it to NaN
    // when the store has no value.
    EXPECT_EQ(waypoint.m_vmc, 0.0);
    EXPECT_EQ(waypoint.m_timeToWaypoint, 0);
    EXPECT_EQ(waypoint.m_name, "");
}

// The inertial sensor's fixes come from the board that forwards them, as instance 0.
TEST_F(GPSDataTest, ABoardSourceTakesTheFixesTheBoardForwards)
{
    m_config.InsertValue("GPS", "Default", "GPSSource0");
    // No instance is configured, which gives instance 0: the pair is 0x0E for the board and 00. A
    // fix stored under this pair is then the default position.
    m_config.InsertValue("GPSSource0", "Source", "Main Interface Board");
    GPSData& gps = Build();
    EXPECT_EQ(gps.getSenderPair(), 0x0E00);
    GPSData::StoreGPSPosition(50.5, -1.25, eSenderMainInterfaceBoard, Instance(0), 3600);
    GPSLatLonDataInfo position;
    EXPECT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_DOUBLE_EQ(position.m_latitude, 50.5);
}
