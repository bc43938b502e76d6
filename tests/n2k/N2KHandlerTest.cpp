// The NMEA 2000 receive side fed as the main interface board feeds it: each CAN frame
// of a peer's message is one set of the four link 'C' fields of a bus item of sender 13.
#include "calc/DepthData.h"
#include "config/ConfigManagerImplementation.h"
#include "core/TimeUtility.h"
#include "displays/ValueText.h"
#include "distribution/ExpeditionSender.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLogger.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/BAndGMessages.h"
#include "n2k/CanListener.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KSender.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000.h"
#include "n2k/ProductInfo.h"
#include "navigation/GPSData.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/MagneticVariation.h"
#include "sensors/Alarm.h"
#include "sensors/ManOverboard.h"
#include "support/BusCapture.h"
#include "support/CanFrameCapture.h"
#include "support/CanGnssSource.h"
#include "support/CanboatDecoder.h"
#include "support/CapturedNavigationData.h"
#include "support/CapturingExpeditionSender.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"
#include "store/DataStoreImplementation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace
{
constexpr double cDegree = M_PI / 180.0;
constexpr int64_t cNoon = 19675LL * 86400000 + 12 * 3600 * 1000;

std::atomic<int64_t> g_now{cNoon};
int64_t TestClock()
{
    return g_now.load();
}

class NullLogger : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override {}
};

struct Frame
{
    uint32_t id;
    std::vector<uint8_t> data;
};

// The four fields of one frame as the board sends them.
void AddFrame(DataItem& item, uint32_t id, const std::vector<uint8_t>& data)
{
    uint8_t bytes[8] = {};
    std::copy(data.begin(), data.end(), bytes);
    const auto word = [&](int first) {
        return static_cast<long>(static_cast<int32_t>((uint32_t(bytes[first]) << 24) | (uint32_t(bytes[first + 1]) << 16) |
                                                      (uint32_t(bytes[first + 2]) << 8) | bytes[first + 3]));
    };
    item.AddIntegerDataElement(static_cast<eFieldId>(0x6001), static_cast<long>(id), true);
    item.AddIntegerDataElement(static_cast<eFieldId>(0x6002), static_cast<long>(data.size()), true);
    item.AddIntegerDataElement(static_cast<eFieldId>(0x6010), word(0), true);
    item.AddIntegerDataElement(static_cast<eFieldId>(0x6011), word(4), true);
}

std::vector<Frame> FramesOf(N2KMsg msg, uint8_t source)
{
    msg.Source = source;
    CanFrameCapture peer;
    peer.SendMsgFrames(msg);
    std::vector<Frame> frames;
    for (const auto& frame : peer.Frames())
        frames.push_back(Frame{frame.id, frame.data});
    return frames;
}

N2KMsg Wind(double speed, double angle, tN2kWindReference reference)
{
    N2KMsg msg;
    SetN2kPGN130306(msg, 1, speed, angle, reference);
    return msg;
}

// A message of the PGN with exactly these data bytes, as a peer sends it.
N2KMsg Raw(uint32_t pgn, const std::vector<uint8_t>& bytes)
{
    N2KMsg msg;
    msg.SetPGN(pgn);
    msg.Priority = 2;
    for (uint8_t byte : bytes)
        msg.AddByte(byte);
    return msg;
}

// The next peer address of a table of cases, passing over the node's own (15).
uint8_t Next(uint8_t& address)
{
    if (++address == 15)
        ++address;
    return address;
}

// Writes raw over width bytes of the message at offset, least significant first.
void Patch(N2KMsg& msg, int offset, int width, uint64_t raw)
{
    for (int i = 0; i < width; ++i)
        msg.Data[offset + i] = static_cast<uint8_t>(raw >> (8 * i));
}

N2KMsg GnssPosition(uint8_t integrity, tN2kGNSSmethod method)
{
    N2KMsg msg;
    SetN2kPGN129029(msg, 1, 19675, 43200.0, 50.5, -1.25, 12.0, N2kGNSSt_GPS, method, 9, 0.9, 1.4, 47.0, 0,
                    N2kGNSSt_GPS, 0, N2kDoubleNA);
    msg.Data[32] = integrity;
    return msg;
}

class N2KHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cNoon;
        TimeUtility::SetClockForTesting(&TestClock);
        m_config.InsertValue("Settings", "SerialNumber", "12345678901");
        auto sender = std::make_unique<CapturingSender>();
        m_sent = sender.get();
        m_handler = std::make_unique<N2KHandler>(&m_swing, m_config, &m_database, nullptr, m_bus.Bus(), m_logger,
                                                 std::move(sender));
    }
    void TearDown() override
    {
        m_handler.reset();
        TimeUtility::SetClockForTesting(nullptr);
        MagneticVariation::ResetForTesting();
    }

    // A peer's message, one bus item per frame as the board forwards them.
    void Receive(const N2KMsg& msg, uint8_t source)
    {
        for (const Frame& frame : FramesOf(msg, source))
        {
            DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
            AddFrame(item, frame.id, frame.data);
            m_handler->Update(item);
        }
    }

    void Claim(uint8_t source, uint64_t name)
    {
        N2KMsg msg;
        SetN2kPGN60928(msg, 255, name);
        Receive(msg, source);
    }

    void Position(uint8_t source) { Receive(GnssPosition(0, N2kGNSSm_GNSSfix), source); }

    // The items published under the device's sender pair, skipping the counter items.
    std::vector<DataItem> ItemsOf(uint8_t address)
    {
        std::vector<DataItem> items;
        for (const DataItem& item : m_bus.Wait())
            if (item.m_sender == eSenderCanBus && item.m_instance == address && !HasField({item}, eFieldCanUpdateId))
                items.push_back(item);
        return items;
    }

    std::vector<double> Counters() { return ValuesOf(m_bus.Wait(), eFieldCanUpdateId); }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    NullLogger m_logger;
    BAndGCompassCalibration m_swing{m_bus.Bus()};
    CapturingSender* m_sent = nullptr;
    std::unique_ptr<N2KHandler> m_handler;
};

const uint64_t cNameA = 0x0123456789ABCDEFULL;
const uint64_t cNameB = 0x0A0B0C0D0E0F1011ULL;
} // namespace

TEST_F(N2KHandlerTest, StartClearsTheDeviceListsQueuesTheTransmitListAndClaimsTheAddress)
{
    EXPECT_EQ(m_database.DeletedSections(), (std::vector<std::string>{"CanDevices", "CanSource"}));
    EXPECT_EQ(m_database.Value("Distribution", "CanTransmitList"),
              "Speed,Position,Navigation,Heading,Depth,Wind,Sensor,Environment,Rudder,Analogue,TripLogs,MOB,Tides,"
              "System Time,User");
    // The claim went out as a link 'C' message to the board.
    const auto sent = m_sent->Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().at(0), 'C');
}

TEST_F(N2KHandlerTest, EveryCompleteSetOfFourFieldsIsOneFrame)
{
    const Frame first = FramesOf(Wind(5.0, 1.0, N2kWind_Apparent), 20).at(0);
    const Frame second = FramesOf(Wind(6.0, 1.0, N2kWind_Apparent), 21).at(0);

    // Two frames in one item.
    DataItem two(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
    AddFrame(two, first.id, first.data);
    AddFrame(two, second.id, second.data);
    m_handler->Update(two);
    EXPECT_EQ(ItemsOf(20).size(), 1u);
    EXPECT_EQ(ItemsOf(21).size(), 1u);

    // A second frame that repeats only the data words is not complete.
    DataItem partial(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
    AddFrame(partial, first.id, first.data);
    partial.AddIntegerDataElement(static_cast<eFieldId>(0x6010), 0L, true);
    partial.AddIntegerDataElement(static_cast<eFieldId>(0x6011), 0L, true);
    m_handler->Update(partial);
    EXPECT_EQ(ItemsOf(20).size(), 2u);

    // Length 0 is no frame; a length above 8 is refused with a log line.
    EventLogWatch log;
    DataItem empty(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
    AddFrame(empty, first.id, {});
    m_handler->Update(empty);
    // The whole 32-bit field counts: 264 and 0x7FFFFF08 are not read as 8.
    for (long length : {9L, 264L, 0x7FFFFF08L, -1L})
    {
        EventLogger::ClearRateLimited();
        DataItem tooLong(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
        AddFrame(tooLong, first.id, first.data);
        tooLong.m_elements[1]->m_raw = length;
        m_handler->Update(tooLong);
        EXPECT_EQ(ItemsOf(20).size(), 2u) << length;
        EXPECT_TRUE(log.Contains("CANbus frame refused: length " + std::to_string(static_cast<uint32_t>(length))))
            << length;
    }

    // Once closed nothing more is taken, and the source check does nothing.
    m_handler->Close();
    Receive(Wind(5.0, 1.0, N2kWind_Apparent), 20);
    EXPECT_EQ(ItemsOf(20).size(), 2u);
}

TEST_F(N2KHandlerTest, HeadingTakesDeviationAndReference)
{
    N2KMsg magnetic;
    SetN2kPGN127250(magnetic, 1, 100.0 * cDegree, 2.0 * cDegree, N2kDoubleNA, N2khr_magnetic);
    Receive(magnetic, 30);
    auto items = ItemsOf(30);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegM_0501).at(0), 102.0, 0.01);
    EXPECT_FALSE(HasField(items, eFieldHeadingDegT_0500)); // no variation known
    EXPECT_NEAR(ValuesOf(items, eFieldHeadingDeviationDeg).at(0), 2.0, 1e-3);
    EXPECT_FALSE(HasField(items, eFieldMagneticVariationDeg));

    // The last step below one turn is a heading; not available is dropped without tracking.
    N2KMsg north;
    SetN2kPGN127250(north, 1, 0.0, N2kDoubleNA, N2kDoubleNA, N2khr_true);
    north.Data[1] = 0x6F; // 62831 x 0.0001 rad
    north.Data[2] = 0xF5;
    Receive(north, 31);
    EXPECT_NEAR(ValuesOf(ItemsOf(31), eFieldHeadingDegT_0500).at(0), 359.994, 0.01);
    N2KMsg unknown;
    SetN2kPGN127250(unknown, 1, N2kDoubleNA, N2kDoubleNA, N2kDoubleNA, N2khr_true);
    Receive(unknown, 32);
    EXPECT_TRUE(ItemsOf(32).empty());
    EXPECT_EQ(N2KHandler::GetLastUpdateTime(32), 0u);
    EXPECT_EQ(N2KHandler::GetPGNSourceList(32), (std::map<uint32_t, bool>{{127250, false}}));
}

// A device that rounds a direction just below 360 degrees to the field's 0.0001 rad sends
// the step above 2 pi (raw 62832, 360.0008 degrees): that is north, on every 0 to 2 pi
// angle field. Two steps above (360.0066 degrees) is out of range, dropped with a line in
// degrees.
// The raw angle is written by hand: the message builders never send the step above a turn.
TEST_F(N2KHandlerTest, AnAngleOneStepAboveATurnIsNorth)
{
    struct Case
    {
        const char* what;
        N2KMsg msg;
        int offset; // of the raw angle, two bytes of 0.0001 rad
        eFieldId field;
    };
    const auto build = [](void (*set)(N2KMsg&)) {
        N2KMsg m;
        set(m);
        return m;
    };
    const N2KMsg navigation = build([](N2KMsg& m) {
        SetN2kPGN129284(m, 1, 1852.0, N2khr_true, false, false, N2kdct_RhumbLine, 3600.0, 19676, 1.0, 1.0, 1, 2, 50.1,
                        -1.1, 3.3);
    });
    const Case cases[] = {
        {"127250 heading",
         build([](N2KMsg& m) { SetN2kPGN127250(m, 1, 1.0, N2kDoubleNA, N2kDoubleNA, N2khr_true); }), 1,
         eFieldHeadingDegT_0500},
        {"129026 course", build([](N2KMsg& m) { SetN2kPGN129026(m, 1, N2khr_true, 1.0, 5.0); }), 2, eFieldGNSSCOGT},
        {"130306 wind direction", Wind(5.0, 1.0, N2kWind_True_North), 3, eFieldTrueWindDirDegT},
        {"129284 bearing from the origin", navigation, 12, eFieldOriginToWptTRL},
        {"129284 bearing from the position", navigation, 14, eFieldBearingToWptTRL},
    };
    uint8_t address = 150;
    const auto withRaw = [](N2KMsg msg, int offset, uint16_t raw) {
        Patch(msg, offset, 2, raw);
        return msg;
    };
    for (const Case& c : cases)
    {
        Receive(withRaw(c.msg, c.offset, 62832), ++address); // 6.2832 rad, 360.0008 degrees
        EXPECT_NEAR(ValuesOf(ItemsOf(address), c.field).at(0), 0.0, 1e-9) << c.what;
        Receive(withRaw(c.msg, c.offset, 62831), ++address);
        EXPECT_NEAR(ValuesOf(ItemsOf(address), c.field).at(0), 359.9951, 0.0001) << c.what;

        EventLogger::ClearRateLimited();
        EventLogger::LogEvent(c.what);
        const EventLogWatch log;
        Receive(withRaw(c.msg, c.offset, 62833), ++address);
        EXPECT_FALSE(HasField(ItemsOf(address), c.field)) << c.what;
        EXPECT_TRUE(log.Contains("NMEA 2000 direction out of range (0 to below 360 degrees), field dropped: 360.007"))
            << c.what << ": " << log.NewText();
    }
}

// A waypoint's closing velocity comes in metres per second and is held in knots, the unit in
// which the RMB and Expedition readers fill it, the displays show it and the outputs send it.
// The time to the waypoint is the distance over it, never the message's ETA (720 s past
// midnight here).
TEST_F(N2KHandlerTest, TheClosingVelocityIsHeldInKnots)
{
    const struct
    {
        double metresPerSecond;
        double knots;
        std::vector<double> secondsToGo;
    } cases[] = {{10.28, 19.9821, {360.0}}, {-2.5, -4.8595, {}}, {0.01, 0.0194, {370400.0}}, {0.0, 0.0, {}}};
    uint8_t address = 60;
    for (const auto& c : cases)
    {
        N2KMsg msg;
        SetN2kPGN129284(msg, 1, 3704.0, N2khr_true, false, false, N2kdct_GreatCircle, 720.0, 19676, 1.0, 1.0, 1, 2,
                        50.1, -1.1, c.metresPerSecond);
        Receive(msg, ++address);
        const auto items = ItemsOf(address);
        EXPECT_NEAR(ValuesOf(items, eFieldGNSSVMC).at(0), c.knots, 0.0001) << c.metresPerSecond;
        EXPECT_EQ(ValuesOf(items, eFieldTimeToWaypoint), c.secondsToGo) << c.metresPerSecond;
    }
}

// 129284's ETA is a time of day with a date, and plotters write it in local time as well as
// in UT: the time to the waypoint is the distance over the closing velocity, as RMB gives it,
// an integer count of whole seconds as RMB's, shown as a time to go. None while the boat does
// not close on the waypoint, nor without a distance.
TEST_F(N2KHandlerTest, TheTimeToTheWaypointIsTheDistanceOverTheClosingVelocity)
{
    const auto navigation = [](double distance, double eta, double closing) {
        N2KMsg msg;
        SetN2kPGN129284(msg, 1, distance, N2khr_true, false, false, N2kdct_RhumbLine, eta, 20203, 1.0, 1.0, 1, 2,
                        38.4, -2.4, closing);
        return msg;
    };
    const double eta = 68961.0; // 19:09:21
    const struct
    {
        const char* what;
        N2KMsg msg;
        const char* shown; // nullptr: no time to the waypoint
    } cases[] = {
        {"a plotter's, captured", CapturedNavigationData(), "00:00:03"},
        {"over an hour to go", navigation(18510.0, eta, 5.14), "01:00:01"},
        {"no ETA", navigation(3704.0, N2kDoubleNA, 10.28), "00:06:00"},
        {"over two days to go: whole", navigation(1000000.0, eta, 5.14), "54:02:32"},
        {"the farthest at the slowest", navigation(20001600.0, eta, 0.01), "555600:00:00"},
        {"closing velocity not available", navigation(40.0, eta, N2kDoubleNA), nullptr},
        {"closing velocity 0", navigation(40.0, eta, 0.0), nullptr},
        {"opening", navigation(40.0, eta, -10.28), nullptr},
        {"closing velocity out of range", navigation(40.0, eta, 100.0), nullptr},
        {"distance not available", navigation(N2kDoubleNA, eta, 10.28), nullptr},
        {"distance out of range", navigation(25000000.0, eta, 10.28), nullptr},
    };
    uint8_t address = 80;
    for (const auto& c : cases)
    {
        Receive(c.msg, ++address);
        const auto items = ItemsOf(address);
        ASSERT_TRUE(HasField(items, eFieldWaypointLatitude)) << c.what;
        const DataElement* toGo = nullptr;
        for (const DataItem& item : items)
            for (const auto& element : item.m_elements)
                if (element->m_fieldId == eFieldTimeToWaypoint)
                    toGo = element.get();
        if (c.shown == nullptr)
        {
            EXPECT_EQ(toGo, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(toGo, nullptr) << c.what;
        EXPECT_TRUE(toGo->IsInteger()) << c.what;
        EXPECT_EQ(ValueText::Text(*toGo), c.shown) << c.what;
    }

    // A plotter's messages a second apart, its ETA fixed: the time to go counts down.
    std::vector<double> seconds;
    for (int second = 0; second < 4; ++second)
    {
        g_now = cNoon + second * 1000;
        Receive(navigation(3704.0 - 10.28 * second, eta, 10.28), 100);
        const auto values = ValuesOf(ItemsOf(100), eFieldTimeToWaypoint);
        ASSERT_EQ(values.size(), static_cast<size_t>(second + 1));
        seconds.push_back(values.back());
    }
    EXPECT_EQ(seconds, (std::vector<double>{360.0, 359.0, 358.0, 357.0}));
}

TEST_F(N2KHandlerTest, WindGoesToTheFieldsOfItsReference)
{
    struct Case
    {
        tN2kWindReference reference;
        double angle;
        eFieldId angleField;
        double degrees;
        eFieldId speedField;
    };
    const Case cases[] = {
        {N2kWind_Apparent, 270.0 * cDegree, eFieldRawMAWADeg, -90.0, eFieldRawMAWSKts},
        {N2kWind_True_North, 45.0 * cDegree, eFieldTrueWindDirDegT, 45.0, eFieldTrueWindSpeedKts},
        {N2kWind_Magnetic, 47.0 * cDegree, eFieldTrueWindDirDegT, 45.0, eFieldTrueWindSpeedKts}, // made true
        {N2kWind_True_boat, 200.0 * cDegree, eFieldTrueWindAngle, 200.0, eFieldTrueWindSpeedKts},
    };
    MagneticVariation::SetForTesting(-2.0);
    uint8_t address = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.reference));
        Receive(Wind(5.0, c.angle, c.reference), address);
        const auto items = ItemsOf(address);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_NEAR(ValuesOf(items, c.angleField).at(0), c.degrees, 0.01);
        EXPECT_NEAR(ValuesOf(items, c.speedField).at(0), 5.0 * 1.943784, 0.01);
        // Only apparent wind fills the apparent wind speed.
        EXPECT_EQ(HasField(items, eFieldRawMAWSKts), c.reference == N2kWind_Apparent);
        ++address;
    }

    // An angle below 0 is dropped.
    N2KMsg negative = Wind(5.0, 0.0, N2kWind_Apparent);
    negative.Data[3] = 0x18; // -0.1 rad as a signed raw value of 0.0001 rad
    negative.Data[4] = 0xFC;
    Receive(negative, 50);
    EXPECT_TRUE(ItemsOf(50).empty());
}

TEST_F(N2KHandlerTest, CourseWithoutAKnownReferencePublishesNoAngles)
{
    N2KMsg unknownReference;
    SetN2kPGN129026(unknownReference, 1, N2khr_error, 1.0, 5.0);
    Receive(unknownReference, 60);
    auto items = ItemsOf(60);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSSOGKts).at(0), 5.0 * 1.943784, 1e-3);
    EXPECT_FALSE(HasField(items, eFieldGNSSCOGT));
    EXPECT_FALSE(HasField(items, eFieldGNSSCOGM));

    N2KMsg trueReference;
    SetN2kPGN129026(trueReference, 1, N2khr_true, 90.0 * cDegree, 5.0);
    Receive(trueReference, 61);
    items = ItemsOf(61);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSCOGT).at(0), 90.0, 0.01);
    EXPECT_FALSE(HasField(items, eFieldGNSSCOGM)); // no variation known
}

TEST_F(N2KHandlerTest, BoatSpeedOnlyFromPaddleWheelsAndUnknownSensorTypes)
{
    const std::pair<tN2kSpeedWaterReferenceType, bool> cases[] = {
        {N2kSWRT_Paddle_wheel, true},
        {N2kSWRT_Doppler_log, false},
        {static_cast<tN2kSpeedWaterReferenceType>(5), true},
    };
    uint8_t address = 70;
    for (const auto& [type, publishes] : cases)
    {
        N2KMsg msg;
        SetN2kPGN128259(msg, 1, 3.0, N2kDoubleNA, type);
        Receive(msg, address);
        EXPECT_EQ(HasField(ItemsOf(address), eFieldBoatSpeedKts_0202), publishes) << static_cast<int>(type);
        // Tracked either way.
        EXPECT_EQ(N2KHandler::GetPGNSourceList(address).at(128259), true);
        ++address;
    }
}

TEST_F(N2KHandlerTest, GnssPositionsNeedIntegrityAndAFix)
{
    Receive(GnssPosition(2, N2kGNSSm_GNSSfix), 80);
    EXPECT_TRUE(ItemsOf(80).empty());
    EXPECT_EQ(N2KHandler::GetLastUpdateTime(80), 0u);

    Receive(GnssPosition(0, static_cast<tN2kGNSSmethod>(15)), 81);
    EXPECT_TRUE(ItemsOf(81).empty());
    EXPECT_NE(N2KHandler::GetLastUpdateTime(81), 0u);

    Receive(GnssPosition(1, N2kGNSSm_DGNSS), 82);
    const auto items = ItemsOf(82);
    ASSERT_EQ(items.size(), 1u);
    // Without a reference station, none's type and id.
    EXPECT_EQ(items[0].m_elements.size(), 11u);
    EXPECT_FALSE(HasField(items, eFieldRefStationType));
    EXPECT_FALSE(HasField(items, eFieldRefStationId));
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLatitude).at(0), 50.5, 1e-6);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLongitude).at(0), -1.25, 1e-6);
    EXPECT_EQ(ValuesOf(items, eFieldNumberOfSatellites).at(0), 9.0);
}

TEST_F(N2KHandlerTest, GnssFieldsMarkedNotAvailableAreLeftOut)
{
    N2KMsg msg;
    SetN2kPGN129029(msg, 1, 19675, 43200.0, 50.5, -1.25, N2kDoubleNA, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, N2kUInt8NA,
                    N2kDoubleNA, N2kDoubleNA, N2kDoubleNA, N2kUInt8NA, N2kGNSSt_GPS, 0, N2kDoubleNA);
    Receive(msg, 83);
    const auto items = ItemsOf(83);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLatitude).at(0), 50.5, 1e-6);
    for (eFieldId field : {eFieldGNSSAltitude, eFieldNumberOfSatellites, eFieldDilutionOfPrecision, eFieldGNSSHDOP,
                           eFieldGeoidalSeparation, eFieldNumReferenceStations})
        EXPECT_FALSE(HasField(items, field)) << std::hex << static_cast<int>(field);
}

TEST_F(N2KHandlerTest, SystemTimeNeedsItsDateAndASourceOtherThanARadioStation)
{
    const auto time = [](uint16_t days, tN2kTimeSource source) {
        N2KMsg msg;
        SetN2kPGN126992(msg, 1, days, 43200.0, source);
        return msg;
    };
    Receive(time(19675, N2ktimes_GPS), 70);
    const auto items = ItemsOf(70);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_DOUBLE_EQ(ValuesOf(items, eFieldExternalTime).at(0), 19675.0 * 86400 + 43200);
    EXPECT_DOUBLE_EQ(ValuesOf(items, eFieldExternalDate).at(0), 19675.0 * 86400 + 43200);

    Receive(time(19675, static_cast<tN2kTimeSource>(2)), 71);
    Receive(time(N2kUInt16NA, N2ktimes_GPS), 72);
    for (uint8_t address : {71, 72})
    {
        EXPECT_TRUE(ItemsOf(address).empty()) << static_cast<int>(address);
        EXPECT_NE(N2KHandler::GetLastUpdateTime(address), 0u) << static_cast<int>(address);
    }
}

TEST_F(N2KHandlerTest, LoadcellReadingsUpTo1000GoOutAsTheStation)
{
    const auto loadcell = [](uint32_t raw) {
        N2KMsg msg;
        msg.SetPGN(65293);
        msg.Priority = 3;
        msg.AddByte(0x81);
        msg.AddByte(0x9A);
        msg.AddByte(BandG::eStationBackstay);
        msg.AddByte(0xFF);
        msg.Add4ByteUInt(raw);
        return msg;
    };
    Receive(loadcell(1000000), 90);
    Receive(loadcell(1000001), 90);
    // A frame cut off before the reading is no reading of 0.
    N2KMsg cut = loadcell(0);
    cut.DataLen = 6;
    Receive(cut, 90);
    std::vector<DataItem> station;
    for (const DataItem& item : m_bus.Wait())
        if (item.m_sender == eSenderLoadcell)
            station.push_back(item);
    ASSERT_EQ(station.size(), 1u);
    EXPECT_EQ(station[0].m_instance, BandG::eStationBackstay);
    EXPECT_DOUBLE_EQ(ValuesOf(station, eFieldLoadcellCh1).at(0), 1000.0);
    EXPECT_TRUE(ItemsOf(90).empty());
}

TEST_F(N2KHandlerTest, PgnsWithoutAUseStayUnprocessedAndTheListIsBounded)
{
    N2KMsg tank;
    SetN2kPGN127505(tank, 0, N2kft_Fuel, 50.0, 100.0);
    Receive(tank, 100);
    Receive(Wind(5.0, 1.0, N2kWind_Apparent), 100);
    EXPECT_EQ(N2KHandler::GetPGNSourceList(100), (std::map<uint32_t, bool>{{127505, false}, {130306, true}}));
    EXPECT_EQ(N2KHandler::GetSourceTypes(100), (std::set<eSourceType>{eSourceWind}));

    // A device sending ever new PGNs fills its entry only up to the bound.
    for (uint32_t pgn = 65280; pgn < 65280 + 2 * N2KHandler::cMaxPGNsPerAddress; ++pgn)
    {
        N2KMsg msg;
        msg.SetPGN(pgn);
        msg.AddByte(1);
        Receive(msg, 101);
    }
    EXPECT_EQ(N2KHandler::GetPGNSourceList(101).size(), N2KHandler::cMaxPGNsPerAddress);
    EXPECT_TRUE(N2KHandler::GetPGNSourceList(102).empty());
}

TEST_F(N2KHandlerTest, CompassSwingFollowsTheSensor)
{
    N2KMsg start;
    m_swing.CompassSwing(start, true, 110, 350.7);
    N2KMsg status;
    BAndGMessages::SetN2kPGN130851(status, 110, 255, 0, 0, 0, 0xFFFF, 255);
    Receive(status, 110);
    EXPECT_TRUE(m_swing.InProgress());

    N2KMsg heading;
    SetN2kPGN127250(heading, 1, 355.5 * cDegree, N2kDoubleNA, N2kDoubleNA, N2khr_magnetic);
    Receive(heading, 110);
    EXPECT_EQ(m_swing.DegreesTurned(), 5);

    N2KMsg result;
    BAndGMessages::SetN2kPGN130850(result, 15, 255, 18, 2, 0, 0, 0xFFFF, 255);
    Receive(result, 110);
    EXPECT_FALSE(m_swing.InProgress());
    EXPECT_EQ(ValuesOf(ItemsOf(110), eFieldCompassSwingStatus).back(), eSwingCompletedOk);
}

TEST_F(N2KHandlerTest, ManOverboardClearedAndCanErrorsAreLogged)
{
    EventLogWatch log;
    N2KMsg cleared;
    BAndGMessages::SetN2kPGN130850(cleared, 255, 255, 18, 108, 0, 0, 0xFFFF, 255);
    Receive(cleared, 120);

    DataItem errors(eSenderMainInterfaceBoard, static_cast<eSenderInstance>(0), nullptr, 'A');
    errors.AddIntegerDataElement(eFieldInterface4Rxd, 0L, true);
    errors.AddIntegerDataElement(eFieldInterface4Rxd, 3L, true);
    m_handler->Update(errors);

    EXPECT_EQ(log.Count("MOB cleared by CANbus"), 1);
    EXPECT_EQ(log.Count("Error: CANbus Error Detected"), 1);
}

// A receiver's fix goes on as it gave it: PGN 129029 with a DGNSS fix from 26 satellites and
// no integrity checking is, once stored and read as the default position, our own 129029
// with that method and count (read by canboat's decoder) and Expedition's channels 39 and 43
// (2 and 26). The count and integrity are stored as numbers, once read as integers by
// their empty raw field (0), and the method came from the integrity: "no GNSS", 0 satellites.
TEST_F(N2KHandlerTest, AReceiversFixAndSatellitesGoOnAsItGaveThem)
{
    class RecordingMonitor : public N2kLogger
    {
    public:
        void StoreSentence(const N2KMsg& msg) override { sent.push_back(msg); }
        std::vector<N2KMsg> sent;
    };
    KnownDevices devices;
    PlaceCanGnssSource(devices, m_config, 0, 42, 777000);
    m_config.InsertValue("GPS", "Default", "GPSSource0");
    m_config.InsertValue("CanBusTransmit", "Position", "true");
    GPSData::ResetDefaultsForTesting();
    DataStoreImplementation store(m_config, &m_database, m_bus.Bus());
    auto gps = std::make_unique<GPSData>(m_config, &m_database, store, m_bus.Bus());

    N2KMsg fix;
    SetN2kPGN129029(fix, 1, 19675, 43200.0, 50.5, -1.25, 12.0, N2kGNSSt_GPS, N2kGNSSm_DGNSS, 26, 0.9, 1.4, 47.0, 0,
                    N2kGNSSt_GPS, 0, N2kDoubleNA);
    fix.Data[32] = 0; // integrity: no checking
    Receive(fix, 42);
    m_bus.Wait();
    GPSLatLonDataInfo position;
    ASSERT_TRUE(GPSData::GetDefaultGPSPosition(position));
    EXPECT_EQ(position.m_integrity, 2);
    EXPECT_EQ(position.m_satellites, 26);

    RecordingMonitor monitor;
    {
        N2KSender own(nullptr, m_config, nullptr, monitor);
        own.SendLatLong(position);
    }
    CanFrameCapture node;
    for (const N2KMsg& msg : monitor.sent)
    {
        if (msg.PGN != 129029)
            continue;
        ASSERT_TRUE(node.SendMsgFrames(msg));
    }
    std::vector<std::string> lines;
    for (const CanFrameCapture::Frame& frame : node.Frames())
        lines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
    ASSERT_FALSE(lines.empty()) << "no 129029 sent";
    const std::vector<std::string> decoded = CanboatDecoder::Decode(lines);
    ASSERT_EQ(decoded.size(), 1u);
    rapidjson::Document doc;
    doc.Parse(decoded[0].c_str());
    ASSERT_FALSE(doc.HasParseError()) << decoded[0];
    ASSERT_TRUE(doc.HasMember("fields")) << decoded[0];
    CanboatDecoder::CheckFields(doc["fields"], {CanboatDecoder::Num("Method", 2),
                                                CanboatDecoder::Num("Number of SVs", 26)});

    ExpeditionLoggerImplementation expeditionLogger(*m_bus.Bus());
    CapturingExpeditionSender expedition(nullptr, m_config, &m_database, expeditionLogger);
    expedition.SendLatLong(position);
    expedition.SendBuffer();
    ASSERT_EQ(expedition.packets.size(), 1u);
    EXPECT_NE(expedition.packets[0].find(",39,2,43,26"), std::string::npos) << expedition.packets[0];
    gps.reset();
    GPSData::ResetDefaultsForTesting();
}

TEST_F(N2KHandlerTest, ManOverboardCommandsTriggerAndCancelTheMOB)
{
    ExpeditionLoggerImplementation expeditionLogger(*m_bus.Bus());
    ExpeditionSender expedition(nullptr, m_config, &m_database, expeditionLogger);
    ManOverboard mob(m_config, nullptr, &m_database, expedition, m_bus.Bus(), nullptr);
    m_handler.reset();
    m_handler = std::make_unique<N2KHandler>(&m_swing, m_config, &m_database, &mob, m_bus.Bus(), m_logger,
                                             std::make_unique<CapturingSender>());
    EventLogWatch log;
    N2KMsg raised;
    BAndGMessages::SetN2kPGN130850(raised, 255, 255, 18, 107, 0, 0, 0xFFFF, 255);
    Receive(raised, 120);
    EXPECT_TRUE(mob.IsActive());
    EXPECT_EQ(log.Count("MOB Triggered by CANbus"), 1);
    EXPECT_EQ(m_database.Value("MOB History", "MOBSource"), "CANbus");

    N2KMsg cleared;
    BAndGMessages::SetN2kPGN130850(cleared, 255, 255, 18, 108, 0, 0, 0xFFFF, 255);
    Receive(cleared, 120);
    EXPECT_FALSE(mob.IsActive());
    EXPECT_EQ(log.Count("MOB cleared by CANbus"), 1);
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "false");
    m_handler.reset();
    Alarm::m_mobActive = false;
    Alarm::m_mobChanged = false;
}

TEST_F(N2KHandlerTest, ALightingLevelGoesToTheFastnetDisplays)
{
    N2KMsg lighting;
    BAndGMessages::SetN2kPGN130845(lighting, 0, 18, 1, 33);
    Receive(lighting, 121); // no Fastnet output: nothing to tell
    FastnetLoggerImplementation fastnetLogger(*m_bus.Bus());
    FastNetData fastnet(m_config, nullptr, nullptr, nullptr, nullptr,
                        std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), fastnetLogger,
                                                          m_bus.Bus()),
                        nullptr);
    Receive(lighting, 121);
    EXPECT_EQ(fastnet.GetLightingLevel(), 1);
    EXPECT_EQ(N2KHandler::GetPGNSourceList(121), (std::map<uint32_t, bool>{{130845, false}}));
}

TEST_F(N2KHandlerTest, ADeviceIsListedOnceItsUniqueIdIsKnown)
{
    Position(30);
    EXPECT_EQ(m_database.Count("CanSource", "Position"), 0);

    Claim(30, cNameA);
    Position(30);
    Position(30);
    EXPECT_EQ(m_database.Count("CanSource", "Position"), 1);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameA));
    const auto counters = Counters();
    ASSERT_EQ(counters.size(), 1u);

    Claim(31, cNameB);
    Position(31);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameA) + ";" + std::to_string(cNameB));
    EXPECT_EQ(Counters().back(), counters.back() + 1);
    EXPECT_EQ(N2KHandler::GetSourceTypes(31), (std::set<eSourceType>{eSourcePosition}));
}

TEST_F(N2KHandlerTest, ASilentDeviceIsDroppedOnceAndListedAgainWhenHeard)
{
    Claim(30, cNameA);
    Position(30);
    ASSERT_EQ(m_database.Count("CanSource", "Position"), 1);

    g_now += 60000;
    N2KHandler::CheckCanSources();
    EXPECT_EQ(m_database.Count("CanSource", "Position"), 1);

    g_now += 1;
    N2KHandler::CheckCanSources();
    EXPECT_EQ(m_database.Count("CanSource", "Position"), 2);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), "");
    // Written once, not at every check while it stays silent.
    for (int second = 0; second < 3; ++second)
    {
        g_now += 1000;
        N2KHandler::CheckCanSources();
    }
    EXPECT_EQ(m_database.Count("CanSource", "Position"), 2);

    Position(30);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameA));
}

TEST_F(N2KHandlerTest, SilenceIsCountedAcrossMidnight)
{
    g_now = cNoon + 12 * 3600 * 1000 - 10000; // 23:59:50
    Claim(30, cNameA);
    Position(30);
    ASSERT_EQ(m_database.Count("CanSource", "Position"), 1);

    g_now += 15000; // 00:00:05 the next day
    N2KHandler::CheckCanSources();
    EXPECT_EQ(m_database.Count("CanSource", "Position"), 1);

    g_now += 56000;
    N2KHandler::CheckCanSources();
    EXPECT_EQ(m_database.Value("CanSource", "Position"), "");
}

TEST_F(N2KHandlerTest, ADeviceThatChangesItsAddressStaysListedAtTheNewOne)
{
    Claim(30, cNameA);
    Position(30);
    g_now += 30000;
    Claim(32, cNameA);
    Position(32);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameA) + ";" + std::to_string(cNameA));

    g_now += 31000;
    Position(32);
    N2KHandler::CheckCanSources();
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameA));
}

// Another device that takes an address replaces the one that was there in the lists,
// in its place; the list names the devices there now.
TEST_F(N2KHandlerTest, ADeviceThatTakesAnAddressReplacesTheOneThatWasThere)
{
    Claim(30, cNameA);
    Position(30);
    Claim(31, cNameB);
    Position(31);
    ASSERT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameA) + ";" + std::to_string(cNameB));
    const auto counters = Counters();

    const uint64_t cNameC = cNameA + 7;
    Claim(30, cNameC);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameC) + ";" + std::to_string(cNameB));
    EXPECT_EQ(Counters().back(), counters.back() + 1);
    Position(30);
    EXPECT_EQ(m_database.Value("CanSource", "Position"), std::to_string(cNameC) + ";" + std::to_string(cNameB));
    // The same device claiming its address again changes nothing.
    const int writes = m_database.Count("CanSource", "Position");
    Claim(30, cNameC);
    EXPECT_EQ(m_database.Count("CanSource", "Position"), writes);
}

TEST_F(N2KHandlerTest, SourceTypeNames)
{
    EXPECT_EQ(N2KHandler::GetSourceTypeFromString("speed"), eSourceSpeed);
    EXPECT_EQ(N2KHandler::GetSourceTypeFromString("Address Claim"), eSourceAddressClaim);
    EXPECT_EQ(N2KHandler::GetSourceTypeFromString(""), eSourceNone);
    EXPECT_EQ(N2KHandler::GetSourceTypeFromString("Bogus"), eSourceNone);
    EXPECT_EQ(N2KHandler::GetSourceString(eSourceUser), "User");
    EXPECT_EQ(N2KHandler::GetSourceString(eSourceNone), "Unknown");
    m_handler.reset();
    EXPECT_EQ(N2KHandler::GetSourceString(eSourceUser), "Unknown");
    EXPECT_EQ(N2KHandler::GetLastUpdateTime(30), 0u);
    N2KHandler::CheckCanSources();
}

TEST_F(N2KHandlerTest, TheDeviceTableShowsWhatTheReceiveSideKnows)
{
    Claim(30, cNameA);
    N2KMsg product;
    SetN2kPGN126996(product, 2100, 4321, "GPS 24xd", "3.40", "Rev B", "GP-7001", 1, 1);
    Receive(product, 30);
    Position(30);
    N2KMsg tank;
    SetN2kPGN127505(tank, 0, N2kft_Fuel, 50.0, 100.0);
    Receive(tank, 30);

    const std::string row = ProductInfo::GetProductInfoHTML().at(30);
    EXPECT_NE(row.find("Position<BR>"), std::string::npos) << row;
    EXPECT_NE(row.find("<i>PGN127505"), std::string::npos) << row;
    EXPECT_NE(row.find("PGN129029"), std::string::npos) << row;
    EXPECT_EQ(row.find("<i>PGN129029"), std::string::npos) << row;
    EXPECT_EQ(row.find("bgcolor"), std::string::npos) << row;

    g_now += 61000;
    EXPECT_NE(ProductInfo::GetProductInfoHTML().at(30).find("bgcolor=\"red\""), std::string::npos);
}

// A frame counts as received when the board link received it (the item's time), not
// when the bus delivers it: a fast packet whose frames arrived too far apart is not
// assembled however quickly they are delivered, and a message's values carry the time
// its last frame arrived.
TEST_F(N2KHandlerTest, FramesAreAgedByTheTimeTheirItemArrived)
{
    const std::vector<Frame> frames = FramesOf(GnssPosition(0, N2kGNSSm_GNSSfix), 30);
    ASSERT_EQ(frames.size(), 7u);
    auto deliver = [&](const Frame& frame, int64_t arrived) {
        DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
        item.m_timestamp = arrived;
        AddFrame(item, frame.id, frame.data);
        m_handler->Update(item);
    };
    for (size_t i = 0; i < frames.size(); ++i)
        deliver(frames[i], i < 3 ? cNoon - 1500 : cNoon - 1500 + NMEA2000::cSlotTimeoutMs + 1);
    EXPECT_TRUE(ItemsOf(30).empty()) << "more than the time-out between the third and fourth frame";

    for (const Frame& frame : frames)
        deliver(frame, cNoon - 300);
    const std::vector<DataItem> items = ItemsOf(30);
    ASSERT_EQ(items.size(), 1u);
    // The values are as old as the last frame.
    EXPECT_EQ(items[0].m_timestamp, cNoon - 300);
    for (const auto& element : items[0].m_elements)
        EXPECT_EQ(element->m_timestamp, cNoon - 300);
}

// A position off the earth (|latitude| above 90, |longitude| above 180) is dropped with
// a debug line: no values, no position source; the bounds themselves are positions.
TEST_F(N2KHandlerTest, PositionsOffTheEarthAreDropped)
{
    struct Case
    {
        uint32_t pgn;
        double latitude;
        double longitude;
        bool kept;
    };
    const Case cases[] = {
        {129025, 90.0, 180.0, true},   {129025, -90.0, -180.0, true}, {129025, 90.5, 10.0, false},
        {129025, -95.0, 10.0, false},  {129025, 45.0, 180.5, false},  {129025, 45.0, -214.0, false},
        {129029, 90.0, -180.0, true},  {129029, 91.0, 0.0, false},    {129029, 0.0, -181.0, false},
        {129029, 1.0e6, 1.0e6, false},
    };
    EventLogger::GetInstance().SetLogLevel(2); // debug lines
    uint8_t address = 130;
    for (const Case& c : cases)
    {
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        N2KMsg msg;
        if (c.pgn == 129025)
            SetN2kPGN129025(msg, c.latitude, c.longitude);
        else
            SetN2kPGN129029(msg, 1, 19675, 43200.0, c.latitude, c.longitude, 12.0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9,
                            0.9, 1.4, 47.0, 0, N2kGNSSt_GPS, 0, N2kDoubleNA);
        Receive(msg, address);
        const auto items = ItemsOf(address);
        const std::string what = std::to_string(c.pgn) + " " + std::to_string(c.latitude) + " " +
                                 std::to_string(c.longitude);
        EXPECT_EQ(HasField(items, eFieldGNSSLatitude), c.kept) << what;
        EXPECT_EQ(HasField(items, eFieldGNSSLongitude), c.kept) << what;
        EXPECT_EQ(N2KHandler::GetSourceTypes(address).count(eSourcePosition), c.kept ? 1u : 0u) << what;
        EXPECT_EQ(log.Contains("NMEA 2000 latitude out of range") || log.Contains("NMEA 2000 longitude out of range"),
                  !c.kept)
            << what;
        ++address;
    }
    EventLogger::GetInstance().SetLogLevel(1);
}

// However often peers send them, the messages that write a line write it a few times a
// period at most: the man-overboard clear, the board's CAN error count, positions off the
// earth, GNSS positions without a fix, a device's product information and the first
// message of each PGN from an address.
TEST_F(N2KHandlerTest, LinesPeersCauseAreRateLimited)
{
    EventLogger::ClearRateLimited();
    EventLogger::GetInstance().SetLogLevel(2); // debug lines
    const EventLogWatch log;
    N2KMsg cleared;
    BAndGMessages::SetN2kPGN130850(cleared, 255, 255, 18, 108, 0, 0, 0xFFFF, 255);
    N2KMsg offTheEarth;
    SetN2kPGN129025(offTheEarth, 95.0, 10.0);
    N2KMsg product;
    SetN2kPGN126996(product, 2100, 5, "Wind Unit", "2.0", "A", "W-77", 1, 1);
    DataItem errors(eSenderMainInterfaceBoard, static_cast<eSenderInstance>(0), nullptr, 'A');
    errors.AddIntegerDataElement(eFieldInterface4Rxd, 3L, true);
    for (int i = 0; i < 30; ++i)
    {
        const auto address = static_cast<uint8_t>(140 + i);
        Receive(cleared, address);
        Receive(offTheEarth, address);
        Receive(GnssPosition(0, N2kGNSSm_noGNSS), address);
        Receive(product, address);
        m_handler->Update(errors);
    }
    EventLogger::GetInstance().SetLogLevel(1);
    for (const char* line : {"MOB cleared by CANbus", "Error: CANbus Error Detected", "NMEA 2000 latitude out of range",
                             "Ignored GNSS Position with method", "Debug: PGN: ", "Rx Can device Wind Unit",
                             "Setting Request to Product_Rx"})
    {
        EXPECT_GE(log.Count(line), 1) << line;
        EXPECT_LE(log.Count(line), static_cast<int>(EventLogger::cRateLimitedEventLines)) << line;
    }
}

// The compass swing reports its progress under the CAN bus sender, whose items the
// handler takes for their frames: the bus thread delivers those reports to the handler
// while frames keep coming in on this thread. Items without frames are left alone, so
// the receive loop never runs on two threads at once (the thread sanitizer sees it when
// it does), and every heading is decoded and counted.
TEST_F(N2KHandlerTest, ItemsWithoutFramesAreLeftAloneWhileFramesComeIn)
{
    N2KMsg start;
    m_swing.CompassSwing(start, true, 111, 10.0);
    m_swing.StatusUpdate(111, 0);
    constexpr int cHeadings = 400;
    for (int i = 0; i < cHeadings; ++i)
    {
        N2KMsg heading;
        SetN2kPGN127250(heading, 1, (10.0 + i % 2) * cDegree, N2kDoubleNA, N2kDoubleNA, N2khr_magnetic);
        Receive(heading, 111);
    }
    const auto items = ItemsOf(111);
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegM_0501).size(), static_cast<size_t>(cHeadings));
    EXPECT_EQ(ValuesOf(items, eFieldCompassSwingDegrees).size(), static_cast<size_t>(cHeadings));
    EXPECT_EQ(m_swing.DegreesTurned(), 1);
}

// A GNSS receiver before its fix sends its course and speed as out of range (0xFFFE); 0xFFFD
// is reserved. Both are unknown, like not available: neither published nor handed on, and no
// range line, for they are no numbers. A course and speed sent as numbers go out.
TEST_F(N2KHandlerTest, CourseAndSpeedMarkedOutOfRangeOrReservedAreUnknown)
{
    const EventLogWatch log;
    Receive(Raw(129026, {0xFF, 0xFC, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}), 20);
    Receive(Raw(129026, {0xFF, 0xFC, 0xFD, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF}), 21);
    for (uint8_t address : {20, 21})
    {
        const auto items = ItemsOf(address);
        EXPECT_TRUE(items.empty()) << static_cast<int>(address);
        EXPECT_FALSE(HasField(items, eFieldGNSSCOGT));
        EXPECT_FALSE(HasField(items, eFieldGNSSSOGKts));
    }
    EXPECT_FALSE(log.Contains("out of range")) << log.NewText();

    Receive(Raw(129026, {0x01, 0xFC, 0x10, 0x27, 0xF4, 0x01, 0xFF, 0xFF}), 22); // 1 rad true, 5 m/s
    const auto items = ItemsOf(22);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSCOGT).at(0), 57.2958, 1e-3);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSSOGKts).at(0), 5.0 * 1.943784, 1e-6);
}

// Every field a handler publishes, with the markers at its top: not available, out of range
// and reserved are unknown (left out, no range line); the value below them is a number, so
// that it is published or refused by its range with a line.
TEST_F(N2KHandlerTest, TheMarkersOfEveryPublishedFieldAreUnknown)
{
    struct Case
    {
        const char* what;
        N2KMsg msg;
        int offset;
        int width;
        bool isSigned;
        eFieldId field;
    };
    N2KMsg time;
    SetN2kPGN126992(time, 1, 19675, 43200.0, N2ktimes_GPS);
    N2KMsg rudder;
    SetN2kPGN127245(rudder, 5.0 * cDegree, 0, N2kRDO_NoDirectionOrder, N2kDoubleNA);
    N2KMsg heading;
    SetN2kPGN127250(heading, 1, 57.87 * cDegree, 1.0 * cDegree, 2.0 * cDegree, N2khr_true);
    N2KMsg rate;
    SetN2kPGN127251(rate, 1, 0.1);
    N2KMsg attitude;
    SetN2kPGN127257(attitude, 1, 0.1, 0.05, -0.2);
    N2KMsg speed;
    SetN2kPGN128259(speed, 1, 3.0, N2kDoubleNA, N2kSWRT_Paddle_wheel);
    N2KMsg position;
    SetN2kPGN129025(position, 50.5, -1.25);
    N2KMsg course;
    SetN2kPGN129026(course, 1, N2khr_true, 1.0, 5.0);
    N2KMsg gnss;
    SetN2kPGN129029(gnss, 1, 19675, 43200.0, 50.5, -1.25, 12.0, N2kGNSSt_GPS, N2kGNSSm_DGNSS, 9, 0.9, 1.4, 47.0, 1,
                    N2kGNSSt_GPS, 12, 2.0);
    N2KMsg xte;
    SetN2kPGN129283(xte, 1, N2kxtem_Autonomous, false, 120.0);
    N2KMsg navigation;
    SetN2kPGN129284(navigation, 1, 1852.5, N2khr_true, false, false, N2kdct_RhumbLine, 3600.0, 19676, 1.0, 1.1, 1, 2,
                    50.1, -1.1, 3.3);
    N2KMsg wind = Wind(5.0, 0.5, N2kWind_Apparent);
    N2KMsg outside;
    SetN2kPGN130310(outside, 1, 290.15, 295.15, 101300.0);
    N2KMsg environment;
    SetN2kPGN130311(environment, 1, N2kts_SeaTemperature, 290.15, N2khs_Undef, N2kDoubleNA, 101300.0);
    N2KMsg temperature;
    SetN2kPGN130312(temperature, 1, 0, N2kts_SeaTemperature, 290.15, N2kDoubleNA);
    N2KMsg pressure;
    SetN2kPGN130314(pressure, 1, 0, N2kps_Atmospheric, 101300.0);

    const Case cases[] = {
        {"126992 date", time, 2, 2, false, eFieldExternalDate},
        {"126992 time", time, 4, 4, false, eFieldExternalTime},
        {"127245 position", rudder, 4, 2, true, eFieldRudderAngleDeg},
        {"127250 heading", heading, 1, 2, false, eFieldHeadingDegT_0500},
        {"127250 deviation", heading, 3, 2, true, eFieldHeadingDeviationDeg},
        {"127250 variation", heading, 5, 2, true, eFieldMagneticVariationDeg},
        {"127251 rate", rate, 1, 4, true, eFieldYawGyroRate},
        {"127257 yaw", attitude, 1, 2, true, eFieldRawYawAngle},
        {"127257 pitch", attitude, 3, 2, true, eFieldTrimAngle},
        {"127257 roll", attitude, 5, 2, true, eFieldHeelAngleDeg},
        {"128259 speed through the water", speed, 1, 2, false, eFieldBoatSpeedKts_0202},
        {"129025 latitude", position, 0, 4, true, eFieldGNSSLatitude},
        {"129025 longitude", position, 4, 4, true, eFieldGNSSLongitude},
        {"129026 course", course, 2, 2, false, eFieldGNSSCOGT},
        {"129026 speed", course, 4, 2, false, eFieldGNSSSOGKts},
        {"129029 latitude", gnss, 7, 8, true, eFieldGNSSLatitude},
        {"129029 longitude", gnss, 15, 8, true, eFieldGNSSLongitude},
        {"129029 altitude", gnss, 23, 8, true, eFieldGNSSAltitude},
        {"129029 satellites", gnss, 33, 1, false, eFieldNumberOfSatellites},
        {"129029 HDOP", gnss, 34, 2, true, eFieldGNSSHDOP},
        {"129029 PDOP", gnss, 36, 2, true, eFieldDilutionOfPrecision},
        {"129029 geoidal separation", gnss, 38, 4, true, eFieldGeoidalSeparation},
        {"129029 reference stations", gnss, 42, 1, false, eFieldNumReferenceStations},
        {"129283 cross-track error", xte, 2, 4, true, eFieldGNSSXTE},
        {"129284 distance", navigation, 1, 4, false, eFieldDistToWptNm},
        {"129284 distance, time to go", navigation, 1, 4, false, eFieldTimeToWaypoint},
        {"129284 ETA date", navigation, 10, 2, false, eFieldWaypointEtaDate},
        {"129284 bearing origin to destination", navigation, 12, 2, false, eFieldOriginToWptTRL},
        {"129284 bearing position to destination", navigation, 14, 2, false, eFieldBearingToWptTRL},
        {"129284 destination latitude", navigation, 24, 4, true, eFieldWaypointLatitude},
        {"129284 destination longitude", navigation, 28, 4, true, eFieldWaypointLongitude},
        {"129284 closing velocity", navigation, 32, 2, true, eFieldGNSSVMC},
        {"129284 closing velocity, time to go", navigation, 32, 2, true, eFieldTimeToWaypoint},
        {"130306 wind speed", wind, 1, 2, false, eFieldRawMAWSKts},
        {"130306 wind angle", wind, 3, 2, false, eFieldRawMAWADeg},
        {"130310 water temperature", outside, 1, 2, false, eFieldSeaTempDegC},
        {"130310 air temperature", outside, 3, 2, false, eFieldAirTempDegC_0700},
        {"130310 pressure", outside, 5, 2, false, eFieldRawBarometerBar},
        {"130311 temperature", environment, 2, 2, false, eFieldSeaTempDegC},
        {"130311 pressure", environment, 6, 2, false, eFieldRawBarometerBar},
        {"130312 temperature", temperature, 3, 2, false, eFieldSeaTempDegC},
        {"130314 pressure", pressure, 3, 4, false, eFieldRawBarometerBar},
    };
    uint8_t address = 0;
    for (const Case& c : cases)
    {
        // The message as built is published, field included.
        Receive(c.msg, Next(address));
        ASSERT_TRUE(HasField(ItemsOf(address), c.field)) << c.what;
        const int bits = 8 * c.width;
        const uint64_t top = c.isSigned ? (uint64_t{1} << (bits - 1)) - 1
                                        : (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1);
        for (uint64_t below = 0; below <= 3; ++below)
        {
            // A new period, and another line between, so that the same line of the case before is
            // written again.
            EventLogger::ClearRateLimited();
            EventLogger::LogEvent((std::string(c.what) + " top - " + std::to_string(below)).c_str());
            const EventLogWatch log;
            N2KMsg msg = c.msg;
            Patch(msg, c.offset, c.width, top - below);
            Receive(msg, Next(address));
            const auto items = ItemsOf(address);
            const bool refused = log.Contains("NMEA 2000 ") && log.Contains("out of range");
            if (below < 3)
            {
                EXPECT_FALSE(HasField(items, c.field)) << c.what << " top - " << below;
                EXPECT_FALSE(refused) << c.what << " top - " << below << ": " << log.NewText();
            }
            else
            {
                EXPECT_TRUE(HasField(items, c.field) || refused) << c.what << " top - 3 is a number";
            }
        }
    }
}

// The codes and the station id inside 129029's bit fields: GNSS type and method of 4 bits
// (13 reserved, 14 error, 15 not available) and the station id of 12 bits. A method of 13 is
// no fix; a type or station id marked unknown is left out; a message without a station
// publishes no station's type and id.
TEST_F(N2KHandlerTest, GnssCodesAndStationsMarkedUnknownAreLeftOut)
{
    const auto gnss = [](uint8_t type, uint8_t method, uint8_t stations, uint16_t stationId) {
        N2KMsg msg;
        SetN2kPGN129029(msg, 1, 19675, 43200.0, 50.5, -1.25, 12.0, static_cast<tN2kGNSStype>(type),
                        static_cast<tN2kGNSSmethod>(method), 9, 0.9, 1.4, 47.0, stations, N2kGNSSt_GPS, stationId,
                        2.0);
        return msg;
    };
    EventLogger::ClearRateLimited();
    EventLogger::GetInstance().SetLogLevel(2); // debug lines
    const EventLogWatch log;
    for (uint8_t method = 12; method <= 15; ++method)
    {
        Receive(gnss(0, method, 1, 12), static_cast<uint8_t>(100 + method));
        EXPECT_EQ(HasField(ItemsOf(static_cast<uint8_t>(100 + method)), eFieldGNSSLatitude), method == 12)
            << static_cast<int>(method);
    }
    EventLogger::GetInstance().SetLogLevel(1);
    EXPECT_TRUE(log.Contains("Ignored GNSS Position with method 13"));

    for (uint8_t type = 12; type <= 15; ++type)
    {
        Receive(gnss(type, 1, 1, 12), static_cast<uint8_t>(20 + type));
        const auto items = ItemsOf(static_cast<uint8_t>(20 + type));
        EXPECT_EQ(HasField(items, eFieldGNSSSystemType), type == 12) << static_cast<int>(type);
        EXPECT_TRUE(HasField(items, eFieldGNSSLatitude));
    }

    const struct
    {
        uint8_t stations;
        uint16_t id;
        bool station;
        bool published;
    } stations[] = {{1, 0xFFC, true, true}, {1, 0xFFD, true, false}, {1, 0xFFF, true, false},
                    {0, 0, false, false},   {0xFF, 0, false, false}};
    uint8_t address = 40;
    for (const auto& c : stations)
    {
        Receive(gnss(0, 1, c.stations, c.id), address);
        const auto items = ItemsOf(address++);
        EXPECT_EQ(HasField(items, eFieldRefStationType), c.station) << c.id;
        EXPECT_EQ(HasField(items, eFieldRefStationId), c.published) << c.id;
        if (c.published)
        {
            EXPECT_EQ(ValuesOf(items, eFieldRefStationId).at(0), c.id);
        }
    }
}

// A field marked unknown is not passed on either: a heading's deviation is not applied, a
// depth offset is not a known 0, a depth marked out of range is no depth rather than
// 42,949,672 m; a depth beyond the range is dropped with a line.
TEST_F(N2KHandlerTest, FieldsMarkedUnknownAreNotPassedOn)
{
    N2KMsg heading;
    SetN2kPGN127250(heading, 1, 57.87 * cDegree, 1.0 * cDegree, N2kDoubleNA, N2khr_true);
    for (uint64_t deviation : {0x7FFEu, 0x7FFDu, 0x7FFCu}) // out of range, reserved, 187.7 degrees
    {
        N2KMsg msg = heading;
        Patch(msg, 3, 2, deviation);
        Receive(msg, 10);
        const auto items = ItemsOf(10);
        EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegT_0500).at(0), 57.87, 0.01) << deviation; // not 58.87
        EXPECT_FALSE(HasField(items, eFieldHeadingDeviationDeg)) << deviation;
    }

    FakeDataStore store;
    m_config.InsertValue("DepthSource0", "Source", "NMEA2000");
    m_config.InsertValue("DepthSource0", "uniqueid", "1234567");
    DepthData depths(m_config, nullptr, store, m_bus.Bus(), nullptr);
    CanListener::Notify(eSourceDepth, 1234567UL, 11);
    const auto depth = [](uint32_t depthRaw, uint16_t offsetRaw) {
        return Raw(128267, {0x01, static_cast<uint8_t>(depthRaw), static_cast<uint8_t>(depthRaw >> 8),
                            static_cast<uint8_t>(depthRaw >> 16), static_cast<uint8_t>(depthRaw >> 24),
                            static_cast<uint8_t>(offsetRaw), static_cast<uint8_t>(offsetRaw >> 8), 0xFF});
    };
    struct Case
    {
        const char* what;
        N2KMsg msg;
        std::vector<double> depth;
        std::vector<double> offset;
        bool line;
    };
    const Case cases[] = {
        {"12.5 m, offset 0.3 m", depth(1250, 300), {12.5}, {0.3}, false},
        {"offset not available", depth(1250, 0x7FFF), {12.5}, {}, false},
        {"offset out of range", depth(1250, 0x7FFE), {12.5}, {}, false},
        {"depth out of range", depth(0xFFFFFFFE, 300), {-999.9}, {0.3}, false},
        {"20,000 m", depth(2000000, 300), {}, {}, true},
    };
    for (const Case& c : cases)
    {
        EventLogger::ClearRateLimited();
        EventLogger::LogEvent(c.what);
        const EventLogWatch log;
        const size_t before = m_bus.Wait().size();
        Receive(c.msg, 11);
        std::vector<DataItem> items = m_bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(ValuesOf(items, eFieldDepthMetres), c.depth) << c.what;
        const std::vector<double> offsets = ValuesOf(items, eFieldTransducerDatumM);
        ASSERT_EQ(offsets.size(), c.offset.size()) << c.what;
        if (!offsets.empty())
        {
            EXPECT_NEAR(offsets[0], c.offset[0], 1e-9) << c.what;
        }
        EXPECT_EQ(log.Contains("NMEA 2000 depth out of range"), c.line) << c.what << ": " << log.NewText();
    }
}

// Values beyond the ranges of their quantities (those of the NMEA 0183 reader, after unit
// conversion) are dropped with the range's line naming the input; the message's other
// values still go out.
TEST_F(N2KHandlerTest, ValuesOutOfRangeAreDroppedWithALine)
{
    struct Case
    {
        const char* what;
        N2KMsg msg;
        eFieldId dropped;
        const char* line;
        eFieldId kept;     // eFieldId(0): none
        const char* shown; // the value as the line shows it, in the unit of the range
    };
    const auto make = [](auto set) {
        N2KMsg msg;
        set(msg);
        return msg;
    };
    const eFieldId none = static_cast<eFieldId>(0);
    const auto navigation = [](double distance, double latitude, double closing) {
        N2KMsg msg;
        SetN2kPGN129284(msg, 1, distance, N2khr_true, false, false, N2kdct_RhumbLine, 3600.0, 19676, 1.0, 1.1, 1, 2,
                        latitude, -1.1, closing);
        return msg;
    };
    const Case cases[] = {
        {"128259 300 m/s", make([](N2KMsg& m) { SetN2kPGN128259(m, 1, 300.0, N2kDoubleNA, N2kSWRT_Paddle_wheel); }),
         eFieldBoatSpeedKts_0202, "speed through the water", none, "583.135"},
        {"130306 apparent 200 m/s", Wind(200.0, 0.5, N2kWind_Apparent), eFieldRawMAWSKts, "wind speed", none, "388.757"},
        {"130306 true 200 m/s", Wind(200.0, 0.5, N2kWind_True_boat), eFieldTrueWindSpeedKts, "wind speed", none, "388.757"},
        {"130306 angle beyond a turn", Wind(5.0, 6.3, N2kWind_Apparent), eFieldRawMAWSKts, "direction", none, "360.963"},
        {"129026 300 m/s", make([](N2KMsg& m) { SetN2kPGN129026(m, 1, N2khr_true, 1.0, 300.0); }), eFieldGNSSSOGKts,
         "speed over ground", eFieldGNSSCOGT, "583.135"},
        {"129026 course beyond a turn", make([](N2KMsg& m) { SetN2kPGN129026(m, 1, N2khr_true, 6.3, 5.0); }),
         eFieldGNSSCOGT, "direction", eFieldGNSSSOGKts, "360.963"},
        {"127257 pitch 3 rad", make([](N2KMsg& m) { SetN2kPGN127257(m, 1, 0.1, 3.0, 0.2); }), eFieldTrimAngle, "trim",
         eFieldHeelAngleDeg, "171.887"},
        {"127257 roll 3.2 rad", make([](N2KMsg& m) { SetN2kPGN127257(m, 1, 0.1, 0.2, 3.2); }), eFieldHeelAngleDeg,
         "heel", eFieldTrimAngle, "183.346"},
        {"127257 yaw 3.2 rad", make([](N2KMsg& m) { SetN2kPGN127257(m, 1, -3.2, 0.2, 0.1); }), eFieldRawYawAngle,
         "heel", eFieldTrimAngle, "-183.346"},
        {"127245 rudder 3 rad", make([](N2KMsg& m) { SetN2kPGN127245(m, 3.0, 0, N2kRDO_NoDirectionOrder, 0.0); }),
         eFieldRudderAngleDeg, "rudder angle", none, "171.887"},
        {"127245 rudder -1.8337 rad",
         make([](N2KMsg& m) { SetN2kPGN127245(m, -1.8337, 0, N2kRDO_NoDirectionOrder, 0.0); }),
         eFieldRudderAngleDeg, "rudder angle", none, "-105.063"},
        {"127250 variation 3.2 rad",
         make([](N2KMsg& m) { SetN2kPGN127250(m, 1, 1.0, N2kDoubleNA, -3.2, N2khr_magnetic); }),
         eFieldMagneticVariationDeg, "variation or deviation", eFieldHeadingDegM_0501, "183.346"},
        {"127251 10 rad/s", make([](N2KMsg& m) { SetN2kPGN127251(m, 1, 10.0); }), eFieldYawGyroRate, "turn rate",
         none, "572.958"},
        {"130310 water 400 K", make([](N2KMsg& m) { SetN2kPGN130310(m, 1, 400.0, 290.0, 101300.0); }),
         eFieldSeaTempDegC, "water temperature", eFieldAirTempDegC_0700, "126.85"},
        {"130310 air 400 K", make([](N2KMsg& m) { SetN2kPGN130310(m, 1, 290.0, 400.0, 101300.0); }),
         eFieldAirTempDegC_0700, "air temperature", eFieldSeaTempDegC, "126.85"},
        {"130310 1.5 bar", make([](N2KMsg& m) { SetN2kPGN130310(m, 1, 290.0, 290.0, 150000.0); }),
         eFieldRawBarometerBar, "barometric pressure", eFieldSeaTempDegC, "1.5"},
        {"130311 sea 400 K",
         make([](N2KMsg& m) {
             SetN2kPGN130311(m, 1, N2kts_SeaTemperature, 400.0, N2khs_Undef, N2kDoubleNA, 101300.0);
         }),
         eFieldSeaTempDegC, "water temperature", eFieldRawBarometerBar, "126.85"},
        {"130312 sea 400 K",
         make([](N2KMsg& m) { SetN2kPGN130312(m, 1, 0, N2kts_SeaTemperature, 400.0, N2kDoubleNA); }),
         eFieldSeaTempDegC, "water temperature", none, "126.85"},
        {"130312 outside 400 K",
         make([](N2KMsg& m) { SetN2kPGN130312(m, 1, 0, N2kts_OutsideTemperature, 400.0, N2kDoubleNA); }),
         eFieldAirTempDegC_0700, "air temperature", none, "126.85"},
        {"130314 0.5 bar", make([](N2KMsg& m) { SetN2kPGN130314(m, 1, 0, N2kps_Atmospheric, 50000.0); }),
         eFieldRawBarometerBar, "barometric pressure", none, "0.5"},
        {"129283 11,339 NM", make([](N2KMsg& m) { SetN2kPGN129283(m, 1, N2kxtem_Autonomous, false, -2.1e7); }),
         eFieldGNSSXTE, "distance", none, "11339.1"},
        {"129284 distance 11,339 NM", navigation(2.1e7, 50.1, 3.3), eFieldDistToWptNm, "distance",
         eFieldBearingToWptTRL, "11339.1"},
        {"129284 closing 100 m/s", navigation(1852.0, 50.1, -100.0), eFieldGNSSVMC, "closing speed",
         eFieldDistToWptNm, "-194.378"},
        {"129284 destination latitude 95", navigation(1852.0, 95.0, 3.3), eFieldWaypointLongitude, "latitude",
         eFieldDistToWptNm, "95"},
        {"126992 time of day 100,000 s",
         make([](N2KMsg& m) { SetN2kPGN126992(m, 1, 19675, 100000.0, N2ktimes_GPS); }), eFieldExternalTime,
         "time of day", none, "100000"},
    };
    uint8_t address = 0;
    for (const Case& c : cases)
    {
        EventLogger::ClearRateLimited();
        EventLogger::LogEvent(c.what);
        const EventLogWatch log;
        Receive(c.msg, Next(address));
        const auto items = ItemsOf(address);
        EXPECT_FALSE(HasField(items, c.dropped)) << c.what;
        EXPECT_TRUE(log.Contains(std::string("NMEA 2000 ") + c.line + " out of range")) << c.what << ": "
                                                                                        << log.NewText();
        EXPECT_TRUE(log.Contains(std::string("dropped: ") + c.shown)) << c.what << ": " << log.NewText();
        if (c.kept != none)
        {
            EXPECT_TRUE(HasField(items, c.kept)) << c.what;
        }
    }
}
