/*
 * Checks what a FastNetData sink turns navigation, sensor, depth, alarm and configuration data
 * into on the Fastnet side. The fixture's Build makes a sink around a real FastNetCompiler with
 * captured senders; a test calls the sink, then NewFrames or NewDataFrames returns what was sent
 * since the last look, and Fields splits a frame into channel, format and value. Configuration has
 * to be set before Build or be followed by LoadConfig. The channel registry and the compiler's
 * gates are static, so the fixture resets them. Many tables run on one sink and depend on the
 * order of their cases.
 */
#include "fastnet/FastNetData.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/StringUtils.h"
#include "displays/UserChannels.h"
#include "displays/ValueText.h"
#include "distribution/ExpeditionHandler.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetParser.h"
#include "fastnet/FastNetUtils.h"
#include "logging/ExpeditionLogger.h"
#include "logging/FastnetLogger.h"
#include "navigation/GPSDataInfo.h"
#include "navigation/GPSWaypointDataInfo.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WaypointStoreReader.h"
#include "sensors/Alarm.h"
#include "sensors/StartTimer.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/NoMonitor.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// One channel field of a data frame.
struct Field
{
    unsigned channel;
    unsigned format;
    // The value bytes as one number, first byte highest: 00 99 reads as 0x99. Formats with fewer
    // than four value bytes leave the upper part 0.
    uint32_t value;
    bool operator==(const Field& other) const
    {
        return channel == other.channel && format == other.format && value == other.value;
    }
};

std::ostream& operator<<(std::ostream& out, const Field& field)
{
    return out << "{" << field.channel << ", 0x" << std::hex << field.format << ", 0x" << field.value << std::dec
               << "}";
}

// The fields of a frame, read by the sizes its format bytes give.
std::vector<Field> Fields(const Bytes& frame)
{
    std::vector<Field> fields;
    if (frame.size() < 5)
        return fields;
    // The body ends where the size byte says, or where the frame really ends if that comes first.
    // Bytes behind the counted body, such as the mode byte that follows a heading, are not read as
    // a field.
    const size_t end = std::min<size_t>(5 + frame[2], frame.size());
    for (size_t pos = 5; pos + 2 <= end;)
    {
        // The format byte gives the number of value bytes. A field that would run past the end
        // stops the walk, so the result holds whole fields.
        const unsigned length = FastNetUtils::FormatLength(frame[pos + 1]);
        if (pos + 2 + length > end)
            break;
        uint32_t value = 0;
        for (unsigned i = 0; i < length; ++i)
            value = value << 8 | frame[pos + 2 + i];
        fields.push_back({frame[pos], frame[pos + 1], value});
        pos += 2 + length;
    }
    return fields;
}

// Holds one sink at a time with the bus, configuration and database around it. m_sink is the last
// member and the destructor resets it first, so the sink goes while the things it was built with
// still exist.
class FastNetDataTest : public ::testing::Test
{
protected:
    FastNetDataTest()
    {
        // The gates, the channel registry and the magnetic variation are process-wide, so a test
        // that ran before could otherwise leave the output closed or channels enabled for this
        // one.
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_sendFastnetMenus = true;
        FastNetCompiler::m_shutdownTime = 0;
        ClearRegistry();
        MagneticVariation::ResetForTesting();
    }
    ~FastNetDataTest() override
    {
        // The sink goes before the registry is emptied. The menus are switched on again because a
        // sink's configuration can switch them off for the whole process.
        m_sink.reset();
        ClearRegistry();
        FastNetCompiler::m_sendFastnetMenus = true;
    }

    static void ClearRegistry()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }

    // Builds the sink with the default or a given address and returns a reference that ends with
    // the next Build or with m_sink.reset(). From then on m_plain and m_acknowledged point at the
    // new senders.
    FastNetData& Build(const std::string& address = "192.168.1.5")
    {
        auto plain = std::make_unique<CapturingSender>();
        auto acknowledged = std::make_unique<CapturingSender>();
        m_plain = plain.get();
        m_acknowledged = acknowledged.get();
        auto compiler =
            std::make_unique<FastNetCompiler>(std::move(plain), m_monitor, m_bus.Bus(), std::move(acknowledged));
        // Counts the pauses after paced frames instead of waiting for them; the test of labels and
        // enable lists compares the count with the frames.
        compiler->SetEnablePause([this] { ++m_pauses; });
        m_sink = std::make_unique<FastNetData>(m_config, &m_database, m_bus.Bus(), nullptr, nullptr,
                                               std::move(compiler), [address] { return address; });
        m_sink->LoadConfig(true);
        // The sink announces itself when it is built, so those frames are marked as seen and a
        // test starts from none.
        Clear();
        return *m_sink;
    }
    void Configure(const std::string& key, const std::string& value)
    {
        m_config.InsertValue(Section::cFastnetOutput, key, value);
    }

    static std::vector<Bytes> FramesOf(CapturingSender* sender)
    {
        std::vector<Bytes> frames;
        // Drops the 16-byte carriage without looking at it, so a captured message has to be at
        // least that long.
        for (const Bytes& message : sender->Sent())
            frames.emplace_back(message.begin() + 16, message.end());
        return frames;
    }
    std::vector<Bytes> Frames() { return FramesOf(m_plain); }
    // Returns the frames behind the m_seen mark and moves the mark to the end: with 3 seen and 5
    // sent it returns two and sets m_seen to 5. A second call at once returns none.
    std::vector<Bytes> NewFrames()
    {
        std::vector<Bytes> frames = Frames();
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(std::min(m_seen, frames.size())));
        m_seen += frames.size();
        return frames;
    }
    void Clear()
    {
        m_seen = Frames().size();
        m_pauses = 0;
    }
    // The fields of every new channel-data frame (command 1), frame by frame.
    std::vector<std::vector<Field>> NewDataFrames()
    {
        std::vector<std::vector<Field>> frames;
        // Frames with other commands are dropped here but count as seen too. A test that wants
        // labels and data from the same send has to use NewFrames and sort them itself.
        for (const Bytes& frame : NewFrames())
            if (frame.size() > 3 && frame[3] == 0x01)
                frames.push_back(Fields(frame));
        return frames;
    }
    // Every new field of the channel, in order.
    static std::vector<Field> Channel(const std::vector<std::vector<Field>>& frames, unsigned channel)
    {
        std::vector<Field> found;
        for (const auto& frame : frames)
            for (const Field& field : frame)
                if (field.channel == channel)
                    found.push_back(field);
        return found;
    }

    BusCapture m_bus;
    NoMonitor m_monitor;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    CapturingSender* m_plain = nullptr;
    CapturingSender* m_acknowledged = nullptr;
    std::atomic<int> m_pauses{0};
    size_t m_seen = 0;
    std::unique_ptr<FastNetData> m_sink;
};
} // namespace

TEST_F(FastNetDataTest, FramesAreByteExact)
{
    Configure(Key::cFNCompassType, "Magnetic");
    auto plain = std::make_unique<CapturingSender>();
    CapturingSender* sent = plain.get();
    auto compiler = std::make_unique<FastNetCompiler>(std::move(plain), m_monitor, m_bus.Bus(),
                                                      std::make_unique<CapturingSender>());
    FastNetData sink(m_config, &m_database, m_bus.Bus(), nullptr, nullptr, std::move(compiler), nullptr);
    // This sink is built by hand because Build would mark the three announcements as seen. They
    // come from the constructor, with nodes 1, 5 and 9 as their source.
    ASSERT_EQ(FramesOf(sent).size(), 3U);
    EXPECT_EQ(FramesOf(sent)[0], (Bytes{0xFF, 0x01, 0x02, 0x0A, 0xF4, 0x00, 0x00}));
    EXPECT_EQ(FramesOf(sent)[1], (Bytes{0xFF, 0x05, 0x02, 0x0A, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(FramesOf(sent)[2], (Bytes{0xFF, 0x09, 0x02, 0x0A, 0xEC, 0x00, 0x00}));
    sink.LoadConfig(true);

    UserChannels::SetChannelEnabled(73);
    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 6.5;
    speed.pulseFrequency = 32.5;
    speed.headingValid = true;
    speed.headingTrue = Angle(50.0);
    speed.headingMagnetic = Angle(45.0);
    sink.SendSpeedHeadingData(speed);
    std::vector<Bytes> frames = FramesOf(sent);
    ASSERT_EQ(frames.size(), 6U);
    // The heading is whole degrees in the low byte, 45 = 0x2D, magnetic because of the configured
    // type. The byte behind the counted field is 1 for magnetic; the rudder and heading test
    // expects 0 there for true.
    EXPECT_EQ(frames[3], (Bytes{0xFF, 0x05, 0x04, 0x01, 0xF7, 0x49, 0x08, 0xCC, 0x2D, 0x01}));
    EXPECT_EQ(Fields(frames[4]), (std::vector<Field>{{105, 0x08, 0xCC2D}}));
    // 6.50 goes as 650 = 0x028A: on channel 65 with 0xF800 added, giving 0xFA8A, and on channel 66
    // without. The pulse frequency 32.5 follows in hundredths, 3250 = 0x0CB2.
    EXPECT_EQ(frames[5], (Bytes{0xFF, 0x01, 0x0A, 0x01, 0xF5, 0x41, 0x92, 0xFA, 0x8A, 0x42, 0x0A, 0x02, 0x8A, 0x0C,
                                0xB2}));

    WindDataInfo wind;
    wind.apparentWindSpeed = 15.3;
    wind.apparentWindAngle = Angle(-30.0);
    sink.SendWindData(wind);
    frames = FramesOf(sent);
    ASSERT_EQ(frames.size(), 9U); // true wind angle, apparent wind, raw apparent angle
    // 15.3 appears as 153 tenths on channel 77 and as 1530 hundredths, twice, on channel 78.
    // Channel 79 has 79 tenths, as 15.3 knots are 7.87 metres per second. The angle of -30 ends as
    // 0xA000 + 30 on channel 81.
    EXPECT_EQ(frames[7], (Bytes{0xFF, 0x05, 0x12, 0x01, 0xE9, 0x4D, 0x61, 0x00, 0x99, 0x4F, 0x61, 0x00, 0x4F, 0x4E,
                                0x0A, 0x05, 0xFA, 0x05, 0xFA, 0x51, 0x13, 0xA0, 0x1E}));
}

TEST_F(FastNetDataTest, TheCompassModeGoesOutTwiceWhenSetAndWhenADisplayAnnounces)
{
    Configure(Key::cFNCompassType, "True");
    FastNetData& sink = Build();
    // Collects the new frames of command 0xD4 and blanks their sequence byte, which moves with the
    // frames sent in between and would spoil the comparison.
    auto compassFrames = [this] {
        std::vector<Bytes> found;
        for (Bytes frame : NewFrames())
            if (frame.size() == 11 && frame[3] == 0xD4)
            {
                frame[5] = 0; // the sequence number
                found.push_back(frame);
            }
        return found;
    };
    const Bytes trueMode{0xFF, 0x05, 0x05, 0xD4, 0x23, 0x00, 0x49, 0x31, 0x00, 0x01, 0x00};
    for (int i = 0; i < 4; ++i)
        sink.SendProcessorData();
    EXPECT_EQ(compassFrames(), (std::vector<Bytes>{trueMode, trueMode}));

    FastNetData::ResetSystemBearingModeSendCount();
    FastNetData::ResetSystemBearingModeSendCount(); // already armed: still two
    for (int i = 0; i < 4; ++i)
        sink.SendProcessorData();
    EXPECT_EQ(compassFrames().size(), 2U);

    // A display on node 5 is the processor itself; another display's change is kept.
    FastNetData::SetCompassType(eCompassMagnetic, 5);
    EXPECT_EQ(FastNetData::CurrentCompassType(), eCompassTrue);
    EXPECT_TRUE(m_database.Updates().empty());
    // The change is written to the database with one update and arms the mode frame again, as the
    // next pass shows.
    FastNetData::SetCompassType(eCompassMagnetic, 2);
    EXPECT_EQ(FastNetData::CurrentCompassType(), eCompassMagnetic);
    ASSERT_EQ(m_database.Updates().size(), 1U);
    EXPECT_EQ(m_database.Updates()[0].value, "Magnetic");
    sink.SendProcessorData();
    const std::vector<Bytes> magnetic = compassFrames();
    ASSERT_EQ(magnetic.size(), 1U);
    EXPECT_EQ(magnetic[0][9], 0x00);
}

TEST_F(FastNetDataTest, ValueCodesOfTheChannels)
{
    FastNetData& sink = Build();
    struct Case
    {
        std::function<void()> send;
        unsigned channel;
        Field expected;
    };
    // These helpers return a function that sends one record with the given number set. The number
    // is captured by value because the call comes later, from the loop.
    auto speed = [&](double knots) {
        return [&sink, knots] {
            SpeedHeadingDataInfo data;
            data.boatSpeed = knots;
            sink.SendSpeedHeadingData(data);
        };
    };
    auto vmg = [&](double knots) {
        return [&sink, knots] {
            WindDataInfo data;
            data.vmg = knots;
            sink.SendWindData(data);
        };
    };
    auto xte = [&](double metres) {
        return [&sink, metres] {
            GPSWaypointDataInfo data;
            data.m_xte = metres;
            sink.SendGPSWaypointData(data);
        };
    };
    auto trip = [&](double miles) { return [&sink, miles] { sink.SendTripLogs(miles, 1000.0); }; };
    auto barometer = [&](double millibar) {
        return [&sink, millibar] {
            EnvironmentDataInfo data;
            data.barometer = millibar;
            sink.SendEnvironment(data);
        };
    };
    // The cases share one sink and run in this order: 9.99 goes out first in format 0x92 and on
    // the next call in 0x91, so moving a case can change its format. Decimals shrink as a trip
    // grows: 99.994 gives 9999 hundredths, 99.995 gives 1000 tenths and 1234.6 gives 1235. The
    // cross-track error is in nautical miles: 1852 m ends in 0x64 = 100 hundredths, and 50 miles,
    // 500 tenths, stop at 0xFF. A barometer of 850 is sent as 0.
    const std::vector<Case> cases = {
        {speed(9.99), 65, {65, 0x92, 999 + 0xF800}},
        {speed(9.99), 65, {65, 0x91, 999}},
        {speed(10.5), 65, {65, 0x52, 105 + 0xB800}},
        {speed(12.34), 65, {65, 0x52, 123 + 0xF800}},
        {speed(12.34), 65, {65, 0x61, 123}},
        {vmg(5.25), 127, {127, 0x97, 0x99020D}},
        {vmg(-12.5), 127, {127, 0x47, 0xBB007D}},
        {xte(1852), 238, {238, 0x83, 0x5864}},
        {xte(-9260), 238, {238, 0x63, 0x3032}},
        {xte(50 * 1852.0), 238, {238, 0x63, 0x58FF}},
        {trip(99.994), 207, {207, 0x94, 9999}},
        {trip(99.995), 207, {207, 0x54, 1000}},
        {trip(1234.6), 207, {207, 0x04, 1235}},
        {barometer(1013.2), 135, {135, 0x61, 10132}},
        {barometer(850), 135, {135, 0x61, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        cases[i].send();
        const std::vector<Field> found = Channel(NewDataFrames(), cases[i].channel);
        ASSERT_EQ(found.size(), 1U) << "case " << i;
        EXPECT_EQ(found[0], cases[i].expected) << "case " << i;
    }
}

// The time to go to the mark is the same from each of its writers: RMB's whole seconds and
// Expedition's mark time (channel 88, in days) read from the store, shown whole on the
// displays and the field query (a day or more too) and sent on channel 237 with its hours
// whole. The Expedition one was once stored as a number that the integer readers took as
// its empty raw field: 0. A time the hour byte cannot carry switches the channel off.
TEST_F(FastNetDataTest, TheTimeToGoOfEachWriterIsShownAndSentOnChannel237)
{
    class NoExpeditionLog : public ExpeditionLogger
    {
    public:
        void StoreMessage(const std::vector<unsigned char>&, bool) override {}
    };
    ValueText::Install();
    FastNetData& sink = Build();
    DataStoreImplementation store(m_config, &m_database, m_bus.Bus());
    NoExpeditionLog log;
    ExpeditionHandler expedition(log, nullptr, m_bus.Bus());
    const unsigned short rmbPair = 0x0C03;
    // The source pair has the sender in the high byte and the instance in the low one; the RMB
    // pair above ends in 3, the instance its item is built with.
    const auto expeditionPair = static_cast<unsigned short>((eSenderExpedition << 8) | eInstanceNet);
    auto rmb = [&](long seconds) {
        return [&, seconds] {
            DataItem item(eSenderNMEA0183, static_cast<eSenderInstance>(3), nullptr, 'A');
            item.AddIntegerDataElement(eFieldTimeToWaypoint, seconds, true);
            m_bus.Bus()->PublishData(std::move(item));
        };
    };
    // Feeds the handler a raw sentence with channel 88 and a time in days: 0.008726852 x 86400 is
    // 754 s, the same time as the first RMB case.
    auto markTime = [&](const std::string& text) {
        return [&, text] {
            DataItem raw(eSenderExpedition, eInstanceNet, nullptr, 'E');
            ASSERT_TRUE(raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size())));
            expedition.Update(raw);
        };
    };
    const Field off{237, 0x06, 0x00BEE8E8};
    // The seconds go out as hour, minute and second bytes behind a leading 0x01: 754 s is 12 min
    // 34 s, 0x0C and 0x22. The last two cases belong together, since a channel that is already off
    // gets no further off frame.
    const struct
    {
        const char* name;
        unsigned short pair;
        std::function<void()> write;
        int seconds;
        const char* text;
        std::vector<Field> sent;
    } cases[] = {
        {"RMB", rmbPair, rmb(754), 754, "00:12:34", {{237, 0x05, 0x01000C22}}},
        {"Expedition mark time", expeditionPair, markTime("#0,88,0.008726852*39\r\n"), 754, "00:12:34",
         {{237, 0x05, 0x01000C22}}},
        {"RMB 23:59:59", rmbPair, rmb(86399), 86399, "23:59:59", {{237, 0x05, 0x01173B3B}}},
        {"RMB a day: not reached", rmbPair, rmb(86400), 86400, "24:00:00", {{237, 0x05, 0x01180000}}},
        {"RMB 50 h", rmbPair, rmb(180000), 180000, "50:00:00", {{237, 0x05, 0x01320000}}},
        {"Expedition 1.5 days", expeditionPair, markTime("#0,88,1.5*39\r\n"), 129600, "36:00:00",
         {{237, 0x05, 0x01240000}}},
        {"RMB 255:59:59", rmbPair, rmb(921599), 921599, "255:59:59", {{237, 0x05, 0x01FF3B3B}}},
        {"RMB beyond the hour byte", rmbPair, rmb(921600), 921600, "256:00:00", {off}},
        // Already off: nothing more.
        {"RMB at the bound", rmbPair, rmb(2147483647L), 2147483647, "596523:14:07", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.write();
        // Waits until the bus has delivered the item; otherwise the store could be read before the
        // value is in it.
        m_bus.Wait();
        GPSWaypointDataInfo waypoint;
        ReadWaypointFields(store, c.pair, c.pair, 5000, waypoint);
        EXPECT_EQ(waypoint.m_timeToWaypoint, c.seconds);
        std::shared_ptr<DataElement> element;
        ASSERT_TRUE(store.RetrieveDataElement(eFieldTimeToWaypoint, c.pair, element, 5000));
        EXPECT_EQ(element->ToString(), c.text);
        Clear();
        sink.SendGPSWaypointData(waypoint);
        EXPECT_EQ(Channel(NewDataFrames(), 237), c.sent);
    }
}

// Every time in the time format keeps its hours whole: the time in the water, a user
// channel shown as a time (a layline or start time from the sailing software, negative once
// past) and the start timer. One the hour byte cannot carry switches the channel off.
TEST_F(FastNetDataTest, TimesTheHourByteCannotCarrySwitchTheirChannelOff)
{
    FastNetData& sink = Build();
    // Channel 150 has to be enabled, put on node 5 and given the time format 0x05 before the user
    // cases can go out as times.
    UserChannels::SetChannelEnabled(150);
    UserChannels::SetChannelNode(150, 5, true);
    UserChannels::SetChannelFormat(150, 5, 0x05);
    const Field offValue{0, 0x06, 0x00BEE8E8};
    auto mob = [&sink](int64_t seconds) {
        return [&sink, seconds] {
            MOBWaypointDataInfo data;
            data.positionKind = 2;
            data.timeInWater = seconds;
            sink.SendMOBWaypointData(data);
        };
    };
    auto user = [&sink](double seconds) { return [&sink, seconds] { sink.SendUserData({{150, seconds}}); }; };
    auto timer = [&sink](int32_t remaining) { return [&sink, remaining] { sink.SendStartTimer(StartTimer::Pack(remaining)); }; };
    // The first value byte tells the side of zero: 1 for a positive time, 0 for one past, so 1.5
    // days past gives 00 24 00 00. A case beyond the hour byte follows one with a value on the
    // same channel, without which no off frame would be sent.
    const struct
    {
        const char* name;
        std::function<void()> send;
        unsigned channel;
        Field expected; // channel 0: the off frame
    } cases[] = {
        {"time in the water 50 h", mob(180000), 212, {212, 0x05, 0x01320000}},
        {"time in the water 255:59:59", mob(921599), 212, {212, 0x05, 0x01FF3B3B}},
        {"time in the water beyond", mob(921600), 212, offValue},
        {"user time 1.5 days", user(129600.0), 150, {150, 0x05, 0x01240000}},
        {"user time 1.5 days past", user(-129600.0), 150, {150, 0x05, 0x00240000}},
        {"user time 23:59:59", user(86399.0), 150, {150, 0x05, 0x01173B3B}},
        {"user time beyond", user(921600.0), 150, offValue},
        {"timer 50 h after the start", timer(-180000), 117, {117, 0x05, 0x00320000}},
        {"timer 255:59:59 ahead", timer(921599), 117, {117, 0x05, 0x01FF3B3B}},
        {"timer 256 h after the start", timer(-921600), 117, offValue},
    };
    for (const auto& c : cases)
    {
        c.send();
        std::vector<Field> found;
        // The time in the water travels in the man-overboard frame, command 0x05, but its off
        // frame is channel data, command 0x01, so both are searched.
        for (const Bytes& frame : NewFrames())
            if (frame.size() > 3 && (frame[3] == 0x01 || frame[3] == 0x05)) // channel data, man overboard
                for (const Field& field : Fields(frame))
                    if (field.channel == c.channel)
                        found.push_back(field);
        Field expected = c.expected;
        expected.channel = c.channel;
        EXPECT_EQ(found, (std::vector<Field>{expected})) << c.name;
    }
}

TEST_F(FastNetDataTest, ValuesThatAreNotFiniteAreLeftOut)
{
    FastNetData& sink = Build();
    WindDataInfo wind; // every speed NaN, the wind angles NaN
    sink.SendWindData(wind);
    const auto windFrames = NewDataFrames();
    for (unsigned channel : {85U, 86U, 77U, 78U, 79U, 87U, 127U, 126U, 125U, 124U, 154U, 109U, 110U, 83U, 53U})
        EXPECT_TRUE(Channel(windFrames, channel).empty()) << channel;
    // The wind angles have their substitute: 0.
    EXPECT_EQ(Channel(windFrames, 89), (std::vector<Field>{{89, 0x13, 0xA800}}));
    EXPECT_EQ(Channel(windFrames, 81), (std::vector<Field>{{81, 0x13, 0xA000}}));

    SpeedHeadingDataInfo speed;
    speed.boatSpeed = NAN;
    sink.SendSpeedHeadingData(speed);
    sink.SendTripLogs(NAN, NAN);
    sink.SendTides(1.0, Angle());
    EnvironmentDataInfo environment;
    sink.SendEnvironment(environment);
    sink.SendSensorData(SensorDataInfo());
    sink.SendUserData({{100, NAN}});
    GPSWaypointDataInfo waypoint;
    waypoint.m_vmc = NAN;
    waypoint.m_xte = INFINITY;
    waypoint.m_distanceGC = NAN;
    waypoint.m_distanceRL = NAN;
    sink.SendGPSWaypointData(waypoint);
    const auto frames = NewDataFrames();
    EXPECT_TRUE(frames.empty()) << frames.size();

    // A huge value is held to the int range, never undefined.
    sink.SendTripLogs(1e300, -1e300);
    EXPECT_EQ(NewDataFrames().size(), 1U);
}

TEST_F(FastNetDataTest, DepthChannelsDashesAndPrimarySource)
{
    // The first part is a channel number or a word such as Primary or aft, and the third switches
    // the source on. Source 4 is off and so gives no frame below.
    Configure("DepthSourcePrimary", "Primary,x,true");
    Configure("DepthSource1", "197,x,true");
    Configure("DepthSource2", "aft,x,true");
    Configure("DepthSource3", "shallow,x,true");
    Configure("DepthSource4", "77,x,false");
    // A channel is the whole field in decimal, as the user channels read it: never another
    // base, its leading digits or its low 16 bits.
    Configure("DepthSource5", "0xC6,x,true");
    // Read up to its first letter this would be channel 199, and the next, 65733 = 65536 + 197,
    // cut to 16 bits would be source 1's channel 197. Both are reported in the log instead.
    Configure("DepthSource6", "199x,x,true");
    Configure("DepthSource7", "65733,x,true");
    // The watch has to exist before Build, because the configuration is read there and the
    // messages are logged at that point.
    EventLogWatch log;
    FastNetData& sink = Build();
    for (int source : {3, 5, 6, 7})
        EXPECT_EQ(log.Count("Invalid user channel configuration for depthsource" + std::to_string(source)), 1)
            << source;

    DepthDataInfo primary;
    primary.valid = true;
    primary.depth = 12.3;
    primary.depthDatumMetres = 12.34;
    primary.depthDatumFeet = 40.5;
    primary.depthDatumFathoms = 6.7;
    primary.signal = 100;
    primary.noise = 3;
    primary.reliability = 8;
    primary.defaultSource = true;
    DepthDataInfo second = primary;
    second.defaultSource = false;
    second.sourceIndex = 1;
    second.depthDatumMetres = 123.4;
    DepthDataInfo aft = second;
    aft.sourceIndex = 2;
    DepthDataInfo unknown = second;
    unknown.sourceIndex = 4;
    sink.SendDepthData({primary, second, aft, unknown});
    const auto frames = NewDataFrames();
    // The default source takes two frames, its depth in three units and then signal, noise and
    // reliability. Source 1 is configured with a number and gets that one channel; aft fills
    // three, 198 to 200. The disabled source 4 adds none.
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[0], (std::vector<Field>{{193, 0x61, 123}, {194, 0x61, 405}, {195, 0x61, 67}}));
    EXPECT_EQ(frames[1], (std::vector<Field>{{54, 0x31, 100}, {55, 0x31, 3}, {253, 0x31, 8}}));
    EXPECT_EQ(frames[2], (std::vector<Field>{{0xC5, 0x41, 1234}}));
    EXPECT_EQ(frames[3], (std::vector<Field>{{198, 0x41, 1234}, {199, 0x61, 405}, {200, 0x61, 67}}));

    // A source without a depth: the moving dash pattern, one step a call (the call above
    // took the first), an empty list stepping as well.
    DepthDataInfo none;
    none.valid = true;
    none.depth = -999.9;
    none.sourceIndex = 1;
    std::vector<uint32_t> dashes;
    for (int i = 0; i < 6; ++i)
    {
        // The fifth of the six calls has an empty list. It sends no field but still moves the
        // pattern on, so five values are collected.
        sink.SendDepthData(i == 4 ? std::list<DepthDataInfo>{} : std::list<DepthDataInfo>{none});
        for (const Field& field : Channel(NewDataFrames(), 0xC5))
            dashes.push_back(field.value);
    }
    EXPECT_EQ(dashes, (std::vector<uint32_t>{0x08404010, 0x40404040, 0x10404008, 0x40404040, 0x40404040}));
}

TEST_F(FastNetDataTest, TheIpAddressCyclesThroughItsOctetsAndAMarker)
{
    FastNetData& sink = Build();
    std::vector<Field> sent;
    for (int i = 0; i < 6; ++i)
    {
        sink.SendProcessorData();
        for (const Field& field : Channel(NewDataFrames(), 254))
            sent.push_back(field);
    }
    EXPECT_EQ(sent, (std::vector<Field>{{254, 0x31, 192},
                                        {254, 0x31, 168},
                                        {254, 0x31, 1},
                                        {254, 0x31, 5},
                                        {254, 0x06, 0x40A0EC40},
                                        {254, 0x31, 192}}));

    // Not four parts: nothing, but the counter moves on.
    sink.SendProcessorData("10.0.1");
    EXPECT_TRUE(Channel(NewDataFrames(), 254).empty());
    sink.SendProcessorData("10.0.1.2");
    EXPECT_EQ(Channel(NewDataFrames(), 254), (std::vector<Field>{{254, 0x31, 1}}));
}

TEST_F(FastNetDataTest, AlarmChannelsGoOutAcknowledged)
{
    DataStoreImplementation store{m_config, &m_database, m_bus.Bus()};
    // The alarm is not passed to the sink, so it has to exist and be loaded before the pass that
    // reports its channels.
    Alarm alarm(m_config, &m_database, store, m_bus.Bus());
    alarm.LoadConfig();
    FastNetData& sink = Build();
    alarm.SetFastnetAlarmState(0xC1, eAlarmRaised);
    alarm.ResetAlarmCodes(true);
    alarm.SetFastnetAlarmState(0xC1, eAlarmRaised);
    sink.SendProcessorData();
    const std::vector<Bytes> acknowledged = FramesOf(m_acknowledged);
    ASSERT_EQ(acknowledged.size(), 2U);
    // Raise channel 0xC1, then the reset of the web acknowledgement (channel 0, cancel).
    EXPECT_EQ(acknowledged[0][1], 5);
    EXPECT_EQ(acknowledged[1][1], 5);
    EXPECT_NE(acknowledged[0], acknowledged[1]);
    for (const Bytes& frame : Frames())
        EXPECT_NE(frame[0], FastNetCompiler::cAlarmNode) << "an alarm frame went out unacknowledged";
    sink.SendProcessorData(); // reported once more (as 4), no reset
    EXPECT_EQ(FramesOf(m_acknowledged).size(), 3U);
}

TEST_F(FastNetDataTest, LabelsAndEnableListsAreSpreadOverPasses)
{
    FastNetData& sink = Build();
    std::map<unsigned short, ChannelInfo> channels;
    for (unsigned short channel = 100; channel < 130; ++channel)
    {
        UserChannels::SetChannelEnabled(channel);
        UserChannels::SetChannelLabel(channel, 5, "CH" + std::to_string(channel));
        channels[channel] = UserChannels::GetChannelInfo(channel);
    }
    // 30 channels of node 5: an enable list of 4 frames, sent 4 times; 30 labels handed
    // over once (the later hand-overs find their send counts run down).
    std::map<unsigned char, int> byCommand;
    std::set<unsigned> labelledChannels;
    int calls = 0;
    for (; calls < 100; ++calls)
    {
        sink.SendUserChannels(channels);
        // Clears the label counts in the caller's copy, as if they had run down. A label sent in a
        // later pass can then come only from what the sink kept of the first one.
        for (auto& entry : channels)
            entry.second.labelSendCount = 0;
        // A pass may send just so many paced frames, and a pause count equal to the frame count
        // shows that none of them went out without its pause.
        EXPECT_LE(m_pauses.load(), FastNetData::cPausedFramesPerCall);
        const std::vector<Bytes> frames = NewFrames();
        EXPECT_EQ(static_cast<int>(frames.size()), m_pauses.load());
        m_pauses = 0;
        if (frames.empty())
            break;
        for (const Bytes& frame : frames)
        {
            ++byCommand[frame[3]];
            if (frame[3] == 0x02)
                labelledChannels.insert(frame[5]);
        }
    }
    EXPECT_EQ(byCommand[0xFC], 16);
    EXPECT_EQ(byCommand[0x02], 30);
    EXPECT_EQ(labelledChannels.size(), 30U);
    // 16 enable frames and 30 labels make 46 frames. At two a call that is 23 calls, and the one
    // after them sends nothing and ends the loop.
    EXPECT_EQ(calls, 23);
    EXPECT_EQ(sink.m_channelEnableCount.load(), 4);

    // A display announces itself: the lists go out four times more, the labels again.
    FastNetData::ResetChannelEnable();
    // The copies are read from the registry again, since their label counts were set to 0 above
    // and the labels would otherwise not be handed over a second time.
    for (auto& entry : channels)
        entry.second = UserChannels::GetChannelInfo(entry.first);
    byCommand.clear();
    for (calls = 0; calls < 100; ++calls)
    {
        sink.SendUserChannels(channels);
        for (auto& entry : channels)
            entry.second.labelSendCount = 0;
        const std::vector<Bytes> frames = NewFrames();
        if (frames.empty())
            break;
        for (const Bytes& frame : frames)
            ++byCommand[frame[3]];
    }
    EXPECT_EQ(byCommand[0xFC], 16);
    EXPECT_EQ(byCommand[0x02], 30);
}

TEST_F(FastNetDataTest, BusNoticesReloadAndResetOnce)
{
    FastNetData& sink = Build();
    const std::map<unsigned short, ChannelInfo> none;
    for (int i = 0; i < 4; ++i)
        sink.SendUserChannels(none);
    EXPECT_EQ(sink.m_channelEnableCount.load(), 4);

    DataItem up(eSenderInterfaceStatus, eInstanceAll, nullptr, 'A');
    // The first interface-up notice sets the count back to 0, so the enable lists go out anew. The
    // pass after it makes the count 1, and a second notice must leave that alone.
    up.m_configId = eConfigInterfaceUp;
    sink.Update(up);
    EXPECT_EQ(sink.m_channelEnableCount.load(), 0);
    sink.SendUserChannels(none);
    sink.Update(up); // later notices change nothing
    EXPECT_EQ(sink.m_channelEnableCount.load(), 1);

    // The type is accepted in small letters as well. It takes effect with the notice for the
    // Fastnet configuration; the one for the depth configuration leaves the old type in place.
    Configure(Key::cFNCompassType, "true");
    DataItem other(eSenderConfig, eInstanceAll, nullptr, 'A');
    other.m_configId = eConfigDepth;
    sink.Update(other);
    EXPECT_EQ(sink.GetCompassType(), eCompassNotSet);
    DataItem fastnet(eSenderConfig, eInstanceAll, nullptr, 'A');
    fastnet.m_configId = eConfigFastnet;
    sink.Update(fastnet);
    EXPECT_EQ(sink.GetCompassType(), eCompassTrue);

    EventLogWatch log;
    DataItem counters(eSenderMainInterfaceBoard, eInstanceAll, nullptr, 'A');
    // The board's counters are taken as overflow counts: the 2 is logged with one message, the 0
    // not at all.
    counters.AddIntegerDataElement(eFieldInterface3Sent, 2, false);
    counters.AddIntegerDataElement(eFieldInterface3Rxd, 0, false);
    sink.Update(counters);
    EXPECT_EQ(log.Count("Fastnet TX Buffer Overflow"), 1);
    EXPECT_EQ(log.Count("Fastnet RX Buffer Overflow"), 0);
}

TEST_F(FastNetDataTest, NoCallerReachesADestroyedSink)
{
    Build();
    std::atomic<bool> running{true};
    std::atomic<int> calls{0};
    // Calls the static entry points over and over while the main thread destroys the sink. They
    // have to work with a sink, without one, and across the moment of its removal.
    std::thread caller([&] {
        while (running)
        {
            FastNetData::SendMob(false);
            FastNetData::SetCompassType(eCompassTrue, 3);
            FastNetData::ResetChannelEnable();
            FastNetData::ResetSystemBearingModeSendCount();
            (void)FastNetData::CurrentCompassType();
            FastNetData::s_Instance.Use([](FastNetData& sink) { sink.SendLighting(7); });
            ++calls;
        }
    });
    // Waits for 20 rounds so that the sink is really being called when it is destroyed.
    while (calls.load() < 20)
        std::this_thread::yield();
    m_sink.reset();
    // An EXPECT lets the test go on to the join even when it fails; returning with the thread
    // still joinable would end the process.
    EXPECT_TRUE(FastNetData::s_Instance.Is(nullptr));
    const int after = calls.load();
    // 20 more rounds show that the calls still return once the sink is gone. The count they start
    // from is read behind the reset, which keeps earlier rounds out.
    while (calls.load() < after + 20)
        std::this_thread::yield();
    running = false;
    caller.join();
    EXPECT_EQ(FastNetData::CurrentCompassType(), eCompassNotSet);
}

TEST_F(FastNetDataTest, ManOverboardChannelsAndTheirLabels)
{
    Configure(Key::cFNCompassType, "True");
    FastNetData& sink = Build();
    // The text of these menu entries starts at byte 15, behind 5 header and 10 body bytes. Shorter
    // frames of command 0xFC are passed over.
    auto menuTexts = [this] {
        std::vector<std::string> texts;
        for (const Bytes& frame : NewFrames())
            if (frame[3] == 0xFC && frame.size() > 15)
                texts.emplace_back(frame.begin() + 15, frame.end());
        return texts;
    };
    MOBWaypointDataInfo mob;
    mob.positionKind = 2;
    mob.timeInWater = 3725;
    mob.bearingTrue = Angle(10.0);
    mob.bearingMagnetic = Angle(12.0);
    mob.range = 18519;
    sink.SendMOBWaypointData(mob); // first GNSS fix: the labels change once
    std::vector<Field> fields;
    // Uses Frames, which moves no mark, so that menuTexts can still read the labels sent by the
    // same call.
    for (const Bytes& frame : Frames())
        if (frame[3] == 0x05)
            fields = Fields(frame);
    // 3725 s is 01:02:05 behind the leading 1. The bearing is the true 10, 0x0A, because the
    // compass type is True, and the range is in whole metres.
    EXPECT_EQ(fields, (std::vector<Field>{{212, 0x05, 0x1010205}, {213, 0x08, 0xCC0A}, {214, 0x31, 18519}}));
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"GP BRG%T  ", "MOB GP m  "}));

    sink.SendMOBWaypointData(mob);
    EXPECT_TRUE(menuTexts().empty());
    // 18520 m is ten nautical miles. From there the range is labelled in miles, and just that one
    // label changes.
    mob.range = 18520;
    sink.SendMOBWaypointData(mob);
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"MOB GP NM "}));
    sink.SendMOBWaypointData(mob);
    EXPECT_TRUE(menuTexts().empty());

    // The cancel makes the bearing label go out again with the next record, and with position kind
    // 1 both labels read DR instead of GP.
    FastNetData::SendMob(false); // the cancel frame, and the bearing labels again
    mob.positionKind = 1;
    sink.SendMOBWaypointData(mob);
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"DR BRG%T  ", "MOB DR m  "}));
}

// The man-overboard channels go out while the time in the water is positive, and none while
// the clock stands before the trigger; a restored MOB whose trigger is unknown has no time in
// the water (its channel off, once, if it was on) but its bearing and range as ever.
TEST_F(FastNetDataTest, ManOverboardWithItsTriggerUnknownSendsBearingAndRangeWithoutATime)
{
    Configure(Key::cFNCompassType, "True");
    FastNetData& sink = Build();
    const Field bearing{213, 0x08, 0xCC0A};
    const Field range{214, 0x31, 120};
    // The cases run on one sink and lean on each other: the time channel is switched off in the
    // third because the first put a value on it, and by the fourth it is already off.
    const struct
    {
        const char* what;
        bool triggerKnown;
        int64_t timeInWater;
        std::vector<Field> sent;
    } cases[] = {
        {"45 s in the water", true, 45, {{212, 0x05, 0x0100002D}, bearing, range}},
        {"the clock before the trigger", true, -5, {}},
        {"the trigger unknown, its time sent before", false, 1773578096, {{212, 0x06, 0x00BEE8E8}, bearing, range}},
        {"the trigger unknown", false, 0, {bearing, range}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MOBWaypointDataInfo mob;
        mob.positionKind = 2;
        mob.bearingTrue = Angle(10.0);
        mob.range = 120.0;
        mob.triggerKnown = c.triggerKnown;
        mob.timeInWater = c.timeInWater;
        sink.SendMOBWaypointData(mob);
        std::vector<Field> found;
        for (const Bytes& frame : NewFrames())
            if (frame.size() > 3 && (frame[3] == 0x01 || frame[3] == 0x05))  // channel data, man overboard
                for (const Field& field : Fields(frame))
                    found.push_back(field);
        EXPECT_EQ(found, c.sent);
    }
}

// Without a dead-reckoned or a GNSS range the MOB's range and bearing channels switch off
// (once, as any channel does), never a range of 0, while its time in the water goes on; the
// labels stay as they were and the range comes back in them.
TEST_F(FastNetDataTest, ManOverboardWithoutARangeSwitchesRangeAndBearingOff)
{
    Configure(Key::cFNCompassType, "True");
    FastNetData& sink = Build();
    const Field time{212, 0x05, 0x0100002D};
    const Field bearing{213, 0x08, 0xCC0A};
    const Field range{214, 0x31, 120};
    const Field bearingOff{213, 0x06, 0x00BEE8E8};
    const Field rangeOff{214, 0x06, 0x00BEE8E8};
    MOBWaypointDataInfo known;
    known.positionKind = 2;
    known.timeInWater = 45;
    known.bearingTrue = Angle(10.0);
    known.range = 120.0;
    MOBWaypointDataInfo none;  // as the MOB gives it without a range
    none.timeInWater = 45;
    MOBWaypointDataInfo bearingOnly = known;
    bearingOnly.range = NAN;
    // An off frame comes ahead of the man-overboard frame, so the off fields stand before the
    // time. The two labels go out with the first fix and are remembered through the rows without a
    // range, which is why the range comes back with none.
    const struct
    {
        const char* what;
        MOBWaypointDataInfo mob;
        std::vector<Field> sent;
        size_t labels;  // menu entries sent
    } cases[] = {
        {"range known", known, {time, bearing, range}, 2},
        {"no range", none, {bearingOff, rangeOff, time}, 0},
        {"still no range", none, {time}, 0},
        {"the range back", known, {time, bearing, range}, 0},
        {"a bearing without its range", bearingOnly, {rangeOff, time, bearing}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        sink.SendMOBWaypointData(c.mob);
        std::vector<Field> found;
        size_t labels = 0;
        for (const Bytes& frame : NewFrames())
        {
            if (frame.size() > 3 && (frame[3] == 0x01 || frame[3] == 0x05))  // channel data, man overboard
                for (const Field& field : Fields(frame))
                    found.push_back(field);
            labels += frame[3] == 0xFC ? 1 : 0;
        }
        EXPECT_EQ(found, c.sent);
        EXPECT_EQ(labels, c.labels);
    }
}

// The anchor watch's distance (the great-circle leg) goes out while its fix is current; once
// unknown its channel switches off with the bearings', never a distance of 0.
TEST_F(FastNetDataTest, TheAnchorsDistanceUnknownSwitchesItsChannelOff)
{
    FastNetData& sink = Build();
    const Field off{0, 0x06, 0x00BEE8E8};
    GPSWaypointDataInfo current;
    current.m_distanceGC = 100.0;
    current.m_bearingGCTrue = Angle(180.0);
    current.m_bearingGCMagnetic = Angle(182.0);
    current.m_distanceRL = NAN;
    // Left at its defaults, which have to mean an unknown distance and unknown bearings, not 0.
    GPSWaypointDataInfo old;  // as the anchor watch gives it once the fix is 5 s old
    const struct
    {
        const char* what;
        GPSWaypointDataInfo record;
        bool distance;  // its value sent
        bool switchedOff;
    } cases[] = {
        {"current", current, true, false},
        {"old", old, false, true},
        {"still old", old, false, false},
        {"current again", current, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        sink.SendGPSWaypointData(c.record);
        const std::vector<Field> found = Channel(NewDataFrames(), 232);
        std::vector<Field> expected;
        if (c.distance)
            expected.push_back({232, 0x91, 5});  // 0.05 NM
        if (c.switchedOff)
            expected.push_back({232, off.format, off.value});
        EXPECT_EQ(found, expected);
    }
}

TEST_F(FastNetDataTest, UserDataGoesOutFourChannelsAFrameByNode)
{
    FastNetData& sink = Build();
    std::map<unsigned short, double> values;
    // Channels 11, 29 and 31 are enabled and have a value, yet the expected frames hold none of
    // them: SendUserData leaves them out.
    for (unsigned short channel : {100, 101, 102, 103, 104, 11, 29, 31, 150})
    {
        UserChannels::SetChannelEnabled(channel);
        values[channel] = 1.25;
    }
    UserChannels::SetChannelNode(150, 3, true);
    UserChannels::SetChannelFormat(150, 3, 0x91);
    UserChannels::SetChannelFormat(101, 5, 0x08);
    values[200] = 7.0; // not enabled
    sink.SendUserData(values);
    const auto frames = NewDataFrames();
    // Channel 150 on node 3 comes first, in a frame of its own. The five channels left for node 5
    // split into four and one.
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0], (std::vector<Field>{{150, 0x91, 125}}));
    // What becomes of 1.25 depends on the channel's format: 13 tenths in 0x61, 125 hundredths in
    // 0x91, and whole degrees, 1, in 0x08.
    EXPECT_EQ(frames[1], (std::vector<Field>{{100, 0x61, 13}, {101, 0x08, 0xCC01}, {102, 0x61, 13}, {103, 0x61, 13}}));
    EXPECT_EQ(frames[2], (std::vector<Field>{{104, 0x61, 13}}));
}

// A user channel whose value is not known (a magnetic angle shown true without a variation)
// is switched off once: the displays would keep showing its last value.
TEST_F(FastNetDataTest, AUserChannelWhoseValueIsNotKnownIsSwitchedOff)
{
    FastNetData& sink = Build();
    UserChannels::SetChannelEnabled(101);
    UserChannels::SetChannelFormat(101, 5, 0x08);
    sink.SendUserData({{101, 45.0}});
    sink.SendUserData({{101, NAN}});
    sink.SendUserData({{101, NAN}});
    EXPECT_EQ(Channel(NewDataFrames(), 101), (std::vector<Field>{{101, 0x08, 0xCC2D}, {101, 0x06, 0x00BEE8E8}}));
}

// The processor's receiver hears every frame its sender publishes, its off frames too (a
// time the hour byte cannot carry, a value not known such as a magnetic angle shown true
// without a variation). None of them changes the format a channel is configured to go out
// in: the next known value goes out in it again, and the web reads each raw value in the
// format of the frame that carried it.
TEST_F(FastNetDataTest, ItsOwnFramesHeardBackLeaveEveryChannelItsConfiguredFormat)
{
    FastNetData& sink = Build();
    // Listens on the bus the sink's compiler publishes to, so the sink's own frames come back as
    // received data.
    FastNetParser receiver(nullptr, m_config, nullptr, m_monitor, nullptr, m_bus.Bus(), nullptr, nullptr);
    constexpr uint32_t cOff = 0xFFFFFFFF; // the off frame (segments "0FF") stands in for the field
    struct Step
    {
        double value;
        uint32_t sent; // the field's value, or cOff for the off frame
        const char* web;
    };
    struct Case
    {
        const char* name;
        unsigned channel;
        unsigned char node;
        unsigned char format;
        std::vector<Step> steps;
    };
    // The web shows a time whole: 12 h and 12 min differ, 50 h is not cut to 50 min.
    const Step twelveHours{43200.0, 0x010C0000, "12:00:00"};
    // 8640 s is 2 h 24 min, 0x02 and 0x18; 17.28 s loses its fraction and goes as 17 = 0x11.
    const Step later[] = {{8640.0, 0x01021800, "02:24:00"},
                          {17.28, 0x01000011, "00:00:17"},
                          {720.0, 0x01000C00, "00:12:00"},
                          {180000.0, 0x01320000, "50:00:00"}};
    // A known value stands before and after the unknown one: before, so that there is something to
    // switch off, and after, to see the configured format come back.
    const Case cases[] = {
        {"remote time, beyond 255:59:59", 239, 9, 0x05,
         {twelveHours, {921600.0, cOff, "0FF"}, twelveHours, later[0], later[1], later[2], later[3]}},
        {"remote time, not known", 240, 9, 0x05, {twelveHours, {NAN, cOff, "0FF"}, twelveHours, later[0], later[1]}},
        {"direction, not known", 101, 5, 0x08,
         {{45.0, 0xCC2D, "045\xC2\xB0"}, {NAN, cOff, "0FF"}, {90.0, 0xCC5A, "090\xC2\xB0"}}},
        {"two decimals, not known", 150, 3, 0x91, {{1.25, 125, "1.25"}, {NAN, cOff, "0FF"}, {1.5, 150, "1.50"}}},
    };
    for (const Case& c : cases)
    {
        UserChannels::SetChannelEnabled(static_cast<unsigned short>(c.channel));
        UserChannels::SetChannelNode(static_cast<unsigned short>(c.channel), c.node, true);
        UserChannels::SetChannelFormat(static_cast<unsigned short>(c.channel), c.node, c.format);
        size_t heard = m_bus.Wait().size();
        for (const Step& step : c.steps)
        {
            sink.SendUserData({{static_cast<unsigned short>(c.channel), step.value}});
            const std::vector<DataItem> items = m_bus.Wait();
            const Field expected = step.sent == cOff ? Field{c.channel, 0x06, 0x00BEE8E8}
                                                     : Field{c.channel, c.format, step.sent};
            EXPECT_EQ(Channel(NewDataFrames(), c.channel), (std::vector<Field>{expected}))
                << c.name << ", " << step.value;
            // The raw value heard back, as the web shows it.
            std::string web;
            for (size_t i = heard; i < items.size(); ++i)
                for (const auto& element : items[i].m_elements)
                    if (element->m_fieldId == static_cast<eFieldId>(0x7000 + c.channel))
                        web = trim(ValueText::Text(*element, c.node));
            heard = items.size();
            EXPECT_EQ(web, step.web) << c.name << ", " << step.value;
            // The off frame carries format 0x06. Were it taken over as the channel's format, this
            // check and the next known value would both fail.
            EXPECT_EQ(UserChannels::GetChannelFormat(static_cast<unsigned short>(c.channel), c.node), c.format)
                << c.name << ", " << step.value;
            EXPECT_EQ(UserChannels::GetChannelNode(static_cast<unsigned short>(c.channel)), c.node) << c.name;
        }
    }

    // Course over ground with a decimal goes out in its decimal format, pass after pass.
    for (unsigned short channel : {233, 234})
    {
        UserChannels::SetChannelEnabled(channel);
        UserChannels::SetChannelNode(channel, 5, true);
        UserChannels::SetChannelFormat(channel, 5, 0x61);
    }
    // The configured format is 0x61, but the course goes out in 0x64 with 905 tenths for 90.5. One
    // pass would not be enough, since a format picked up from the first frame would show in a
    // later one.
    for (int pass = 0; pass < 3; ++pass)
    {
        GPSDataInfo gps;
        gps.m_courseTrue = Angle(90.5);
        gps.m_courseMagnetic = Angle(std::nan(""));
        sink.SendGPSData(gps);
        m_bus.Wait();
        EXPECT_EQ(Channel(NewDataFrames(), 233), (std::vector<Field>{{233, 0x64, 905}})) << "pass " << pass;
    }
}

TEST_F(FastNetDataTest, MenusEveryFourthPassUnlessDisabled)
{
    FastNetData& sink = Build();
    auto menuFrames = [this] {
        int count = 0;
        for (const Bytes& frame : NewFrames())
            count += frame[3] == 0xFC ? 1 : 0;
        return count;
    };
    // Five passes show a whole cycle: the first sends the menus, the next three send none and the
    // fifth sends as many as the first.
    std::vector<int> perPass;
    for (int i = 0; i < 5; ++i)
    {
        sink.Maintenance();
        perPass.push_back(menuFrames());
    }
    EXPECT_GT(perPass[0], 0);
    EXPECT_EQ(perPass[1] + perPass[2] + perPass[3], 0);
    EXPECT_EQ(perPass[4], perPass[0]);

    EventLogWatch log;
    Configure(Key::cDisableMenus, "true");
    sink.LoadConfig(false);
    EXPECT_EQ(log.Count("Fastnet Menus disabled"), 1);
    // Four passes in a row contain one that would send, whatever the position in the cycle.
    for (int i = 0; i < 4; ++i)
        sink.Maintenance();
    EXPECT_EQ(menuFrames(), 0);

    // Switched on again: the menus go out again from the next pass that sends them.
    Configure(Key::cDisableMenus, "false");
    sink.LoadConfig(false);
    for (int i = 0; i < 4; ++i)
        sink.Maintenance();
    EXPECT_EQ(menuFrames(), perPass[0]);
}

TEST_F(FastNetDataTest, RudderHeadingModeAndLighting)
{
    Configure("Rudder", "x,x,true,1");
    Configure(Key::cFNCompassType, "true");
    FastNetData& sink = Build();
    UserChannels::SetChannelEnabled(11);
    UserChannels::SetChannelEnabled(73);
    // The fourth part of the rudder configuration asks for one decimal. The smaller angles do go
    // in tenths, 5.26 as 53 and 12.0 as 120, while 30.4 and 30.6 are rounded to whole degrees in
    // format 0x03. The side is told by the part added to the number.
    const std::vector<std::tuple<double, unsigned, uint32_t>> rudder = {
        {-5.26, 0x63, 53 + 0x5800}, {12.0, 0x63, 120 + 0x3000}, {30.4, 0x03, 30 + 0x0C00}, {-30.6, 0x03, 31 + 0x8C00}};
    for (const auto& row : rudder)
    {
        SensorDataInfo data;
        data.rudderAngle = Angle(std::get<0>(row));
        sink.SendSensorData(data);
        EXPECT_EQ(Channel(NewDataFrames(), 11),
                  (std::vector<Field>{{11, std::get<1>(row), std::get<2>(row)}}))
            << std::get<0>(row);
    }

    SpeedHeadingDataInfo speed;
    speed.headingValid = true;
    speed.headingTrue = Angle(50.0);
    speed.headingMagnetic = Angle(45.0);
    speed.boatSpeed = NAN;
    sink.SendSpeedHeadingData(speed);
    const std::vector<Bytes> frames = NewFrames();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0], (Bytes{0xFF, 0x05, 0x04, 0x01, 0xF7, 0x49, 0x08, 0xCC, 0x32, 0x00})); // true: 0

    sink.SendLighting(3);
    const std::vector<Bytes> lighting = NewFrames();
    ASSERT_EQ(lighting.size(), 1U);
    EXPECT_EQ(lighting[0][3], 0xC9);
}

TEST_F(FastNetDataTest, RudderDecimalsThatAreNotOneWholeNumberGiveWholeDegrees)
{
    // A looser reader would take these texts as 1: 1x by its leading digit, 0x1 as hexadecimal,
    // 1.0 as a decimal, and 257 = 256 + 1 when cut to a byte.
    for (const char* decimals : {"1x", "0x1", "1.0", "257"})
    {
        SCOPED_TRACE(decimals);
        Configure("Rudder", std::string("x,x,true,") + decimals);
        EventLogWatch log;
        FastNetData& sink = Build();
        EXPECT_EQ(log.Count("Exception thrown processing fastnet output config"), 1);
        UserChannels::SetChannelEnabled(11);
        SensorDataInfo data;
        data.rudderAngle = Angle(12.0);
        sink.SendSensorData(data);
        EXPECT_EQ(Channel(NewDataFrames(), 11), (std::vector<Field>{{11, 0x03, 12 + 0x0C00}}));
    }
}

TEST_F(FastNetDataTest, AReloadOnTheBusThreadWhileDepthsGoOut)
{
    // Sources 0 to 3 get the channels 0xC0 to 0xC3, so a depth's channel can be told from its
    // source index alone.
    for (int source = 0; source < 4; ++source)
        Configure("DepthSource" + std::to_string(source), std::to_string(0xC0 + source) + ",x,true");
    FastNetData& sink = Build();
    DepthDataInfo depth;
    depth.valid = true;
    depth.depth = 5;
    depth.depthDatumMetres = 5;
    std::atomic<bool> running{true};
    // Reloads without a pause, so that reading the depth sources and replacing them overlap as
    // often as possible.
    std::thread reloads([&] {
        while (running)
            sink.LoadConfig(false);
    });
    for (int i = 0; i < 300; ++i)
    {
        depth.sourceIndex = static_cast<uint32_t>(i % 4);
        sink.SendDepthData({depth});
        const auto frames = NewDataFrames();
        // A send that met a half-replaced configuration could find no channel or another source's,
        // so each of the 300 rounds expects one frame on the channel of its own source.
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(frames[0][0].channel, 0xC0U + depth.sourceIndex);
    }
    running = false;
    reloads.join();
}

// The fast heading (channel 74), the times (221 UT, 220 local) and the start timer (117),
// byte for byte: header with its checksum, channel, format and value.
TEST_F(FastNetDataTest, FastHeadingTimesAndTimerFramesAreByteExact)
{
    // Headings go out true: in magnetic mode they would wait for a variation.
    Configure(Key::cFNCompassType, "True");
    FastNetData& sink = Build();
    NewFrames();
    UserChannels::SetChannelEnabled(73);
    // The fast heading takes its source byte from the node of channel 73. A node other than 5
    // shows that the byte is not fixed.
    UserChannels::SetChannelNode(73, 0x0D, true);
    // A channel-data frame of one field, the header checksum making the five bytes sum to 0.
    auto frame = [](unsigned char source, Bytes field) {
        Bytes bytes{0xFF, source, static_cast<unsigned char>(field.size()), 0x01, 0};
        // For source 5 and a field of 6 bytes the sum is 255 + 5 + 6 + 1 = 267, 11 over 256, and
        // the checksum is 245 = 0xF5. A sum that is already a multiple of 256 gives 0x100, which
        // the cast turns into 0.
        bytes[4] = static_cast<unsigned char>(0x100 - (bytes[0] + bytes[1] + bytes[2] + bytes[3]) % 0x100);
        bytes.insert(bytes.end(), field.begin(), field.end());
        return bytes;
    };
    auto fastHeading = [&sink](bool valid, uint32_t heading) {
        return [&sink, valid, heading] {
            SpeedHeadingDataInfo data;
            data.headingValid = valid;
            data.fastHeading = heading;
            sink.SendFastHeadingData(data);
        };
    };
    // A multiple of 86400, so the seconds added to it are the time of day: 3725 is 01:02:05, and
    // one second before the day is 23:59:59.
    const int64_t day = 86400LL * 20000; // a midnight, seconds since the epoch
    struct Case
    {
        const char* what;
        std::function<void()> send;
        std::vector<Bytes> expected;
    };
    const std::vector<Case> cases = {
        // 123.4 degrees: 123.4 / 360 x 65535 = 22463 (0x57BF) in both halves, from channel 73's node.
        {"fast heading", fastHeading(true, 22463), {frame(0x0D, {0x4A, 0x0A, 0x57, 0xBF, 0x57, 0xBF})}},
        {"fast heading 359.99", fastHeading(true, 65533), {frame(0x0D, {0x4A, 0x0A, 0xFF, 0xFD, 0xFF, 0xFD})}},
        {"no heading", fastHeading(false, 22463), {}},
        // 01:02:05 UT and 02:02:05 local, each with the leading 0x01 of the time format.
        {"times", [&] { sink.SendUTCLocalTime(day + 3725, day + 7325, 1); },
         {frame(0x05, {0xDD, 0x05, 0x01, 1, 2, 5}), frame(0x05, {0xDC, 0x05, 0x01, 2, 2, 5})}},
        // Local time behind UT across midnight: 23:59:59 of the day before.
        {"times across midnight", [&] { sink.SendUTCLocalTime(day + 10, day - 1, -1); },
         {frame(0x05, {0xDD, 0x05, 0x01, 0, 0, 10}), frame(0x05, {0xDC, 0x05, 0x01, 23, 59, 59})}},
        // Counting down 2:05 (bit 24 set) and counting up 1:02:05, as packed.
        {"timer down", [&] { sink.SendStartTimer(0x01000205); }, {frame(0x05, {0x75, 0x05, 0x01, 0x00, 0x02, 0x05})}},
        {"timer up", [&] { sink.SendStartTimer(0x00010205); }, {frame(0x05, {0x75, 0x05, 0x00, 0x01, 0x02, 0x05})}},
    };
    for (const Case& c : cases)
    {
        c.send();
        EXPECT_EQ(NewFrames(), c.expected) << c.what;
    }

    // Channel 73 not enabled: no fast heading.
    ClearRegistry();
    // The lambda is made and called at once. The heading is valid, so the channel no longer
    // enabled in the emptied registry is the reason for no frame.
    fastHeading(true, 22463)();
    EXPECT_TRUE(NewFrames().empty());
}
