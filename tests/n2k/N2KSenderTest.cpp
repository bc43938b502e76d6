/*
 * Drives N2KSender with navigation records and inspects the NMEA 2000 messages it hands to a
 * recording monitor, so no bus device is needed. A test first fills the CanBusTransmit settings,
 * then builds the sink, calls its Send methods, and decodes what the monitor kept, either with the
 * ParseN2kPGN functions or byte by byte. Most messages arrive on the calling thread, but labels
 * and Garmin transfers come from another thread, so the monitor locks its lists and offers a way
 * to wait. The clock and the magnetic variation are process-wide state and are reset around each
 * test.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLogger.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/N2KSender.h"
#include "n2k/N2kMessages.h"
#include "navigation/MagneticVariation.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/OutputRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// 2024-03-01 12:34:56.789 UTC.
int64_t FixedClock()
{
    // This is day 19783 since 1970 and second 45296 of that day, the two numbers the date and time
    // checks further down rely on.
    return 1709296496789LL;
}

// Keeps every message the sink hands to the monitor, with the thread that sent it.
// While held, a message from another thread than the test's waits in the monitor.
class RecordingMonitor : public N2kLogger
{
public:
    // The message is stored and announced before the thread waits, so WaitFor can see a message
    // whose sender is still held. Waiting on the condition releases the mutex, which keeps the
    // reading methods usable meanwhile.
    void StoreSentence(const N2KMsg& message) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
        m_threads.push_back(std::this_thread::get_id());
        m_signal.notify_all();
        // The test's own thread must pass straight through: it is the one that calls Hold(false),
        // so blocking it here would hang the test.
        if (std::this_thread::get_id() != m_testThread)
            m_signal.wait(lock, [this] { return !m_hold; });
    }
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        // Wakes a held sender so that it looks at m_hold again.
        m_signal.notify_all();
    }
    // Returns a copy made under the lock, so a message arriving later can't disturb a test that is
    // walking through the list.
    std::vector<N2KMsg> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    std::vector<uint32_t> PGNs()
    {
        std::vector<uint32_t> pgns;
        // Messages takes the lock itself. This method must not hold it as well, because std::mutex
        // can't be locked twice by one thread.
        for (const N2KMsg& m : Messages())
            pgns.push_back(m.PGN);
        return pgns;
    }
    // Returns false if the count isn't reached within ten seconds. More messages than asked for
    // also satisfy it, so callers check the exact number afterwards.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_signal.wait_for(lock, std::chrono::seconds(10), [&] { return m_messages.size() >= count; });
    }
    // Empties both lists together, since entry i of one belongs to entry i of the other.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
        m_threads.clear();
    }

private:
    std::mutex m_mutex;
    // Serves two kinds of waiter, a test waiting for a count and a sender waiting for release.
    // That is why the signals go to all waiters, not just one.
    std::condition_variable m_signal;
    std::vector<N2KMsg> m_messages;
    std::vector<std::thread::id> m_threads;
    bool m_hold = false;
    // Taken at construction. The monitor is a member of the fixture, so this is the thread that
    // runs the test.
    const std::thread::id m_testThread = std::this_thread::get_id();
};

// The 4-byte value of the pair at index i of a PGN 130824 (after the 2-byte word).
int32_t PairValue(const N2KMsg& msg, int i)
{
    // Each pair takes six bytes, a 2-byte channel and then the value. For i = 1 the value starts
    // at 2 + 6 + 2 = 10.
    int index = 2 + 6 * i + 2;
    return static_cast<int32_t>(msg.Get4ByteUInt(index, 0));
}

// The channel is the low 14 bits of its word; the top two bits are masked off. Channel 300 is
// 0x12C, stored as 0x2C followed by 0x01 in the low six bits.
uint16_t PairChannel(const N2KMsg& msg, int i)
{
    return static_cast<uint16_t>(msg.Data[2 + 6 * i] | ((msg.Data[3 + 6 * i] & 0x3F) << 8));
}

class N2KSenderTest : public ::testing::Test
{
protected:
    // Clears any variation an earlier test set, because the sender would otherwise put it into its
    // heading messages.
    void SetUp() override
    {
        TimeUtility::SetClockForTesting(&FixedClock);
        MagneticVariation::ResetForTesting();
    }
    void TearDown() override
    {
        // The sink goes first, since it may still have a thread sending to the monitor and reading
        // the clock.
        sink.reset();
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(nullptr);
    }

    // The sink with the given transmit keys set to the given text.
    void Make(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        // The settings have to be in place before the sink is built, because it takes its transmit
        // set from them at construction and later only on a reload notice.
        for (const auto& key : keys)
            config.InsertValue("CanBusTransmit", key.first, key.second);
        sink = std::make_unique<N2KSender>(nullptr, config, nullptr, monitor);
    }
    // Switches on every group named here. "mob" is left out on purpose of the default: without
    // that key man overboard is sent anyway.
    void MakeAll()
    {
        Make({{"Speed", "true"}, {"Heading", "true"}, {"Position", "true"}, {"Navigation", "true"},
              {"Depth", "true"}, {"Wind", "true"}, {"Sensor", "true"}, {"Environment", "true"},
              {"Rudder", "true"}, {"TripLogs", "true"}, {"Tides", "true"}, {"System Time", "true"},
              {"User", "true"}});
    }

    ConfigManagerImplementation config;
    RecordingMonitor monitor;
    // Declared last and so destroyed first, before the configuration and the monitor it works
    // with.
    std::unique_ptr<N2KSender> sink;
};
} // namespace

// Keys match whatever their case, an unknown key does no harm, and a group without a key stays
// off, except man overboard. Changed settings take effect only when the sink receives the CAN bus
// reload notice.
TEST_F(N2KSenderTest, TransmitSetFollowsTheConfigurationAndItsReloadNotice)
{
    Make({{"SPEED", "true"}, {"Depth", "false"}, {"Nonsense", "true"}});
    EXPECT_TRUE(sink->CanSend(eSourceSpeed));
    EXPECT_FALSE(sink->CanSend(eSourceDepth));
    EXPECT_TRUE(sink->CanSend(eSourceMOB)); // no "mob" key: man overboard goes out
    EXPECT_FALSE(sink->CanSend(eSourceWind));

    config.InsertValue("CanBusTransmit", "mob", "false");
    config.InsertValue("CanBusTransmit", "Wind", "true");
    // Both groups keep their old state here although the configuration has already changed.
    sink->Update(DataItem(0x9700, eConfigReloadAll, nullptr)); // reload-all is not this sink's
    EXPECT_TRUE(sink->CanSend(eSourceMOB));
    EXPECT_FALSE(sink->CanSend(eSourceWind));
    sink->Update(DataItem(0x9700, eConfigCanBus, nullptr));
    EXPECT_FALSE(sink->CanSend(eSourceMOB));
    EXPECT_TRUE(sink->CanSend(eSourceWind));

    // With "mob" off, the command and the position record must both stay silent. The speed record
    // that follows shows the sink is still sending.
    sink->SendMOB(true);
    sink->SendMOBWaypointData(MOBWaypointDataInfo{});
    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 5.0;
    sink->SendSpeedHeadingData(speed);
    EXPECT_EQ(monitor.PGNs(), std::vector<uint32_t>{128259}); // no man-overboard message at all
}

// Tries every 16-bit channel number, so a channel added to or lost from the valid set changes the
// count even if the samples below still pass.
TEST_F(N2KSenderTest, UserChannelsAreTheBAndGOnes)
{
    int valid = 0;
    // The counter is an int because a uint16_t would wrap to 0 and never reach 65536.
    for (int channel = 0; channel < 65536; ++channel)
        valid += N2KSender::IsValidUserChannel(static_cast<uint16_t>(channel)) ? 1 : 0;
    EXPECT_EQ(valid, 34);
    EXPECT_TRUE(N2KSender::IsValidUserChannel(16));
    EXPECT_TRUE(N2KSender::IsValidUserChannel(248));
    EXPECT_FALSE(N2KSender::IsValidUserChannel(30));
}

// Speed, variation and heading messages each carry a sequence identifier, and the four calls show
// how these relate. In the second call speed has 1, heading has 2, and the variation message, the
// first of its kind, has 0.
TEST_F(N2KSenderTest, SpeedHeadingVariationAndTheirSequenceIdentifiers)
{
    MakeAll();
    SpeedHeadingDataInfo data;
    data.boatSpeed = 6.0;
    data.headingValid = true;
    data.headingTrue = Angle(90.0);
    data.headingMagnetic = Angle(93.0);
    data.courseTrue = Angle(100.0);
    for (int i = 0; i < 4; ++i)
        sink->SendSpeedHeadingData(data);
    // 127258 on every second call; 127250 carries one above the 128259 of its call.
    EXPECT_EQ(monitor.PGNs(), (std::vector<uint32_t>{128259, 127250, 130824, 128259, 127258, 127250, 130824, 128259,
                                                    127250, 130824, 128259, 127258, 127250, 130824}));
    const std::vector<N2KMsg> sent = monitor.Messages();
    uint8_t sid = 0;
    double heading = 0, deviation = 0, variation = 0, water = 0, ground = 0;
    // The outputs start with values other than the expected ones, so a parser that left them
    // untouched would be noticed.
    tN2kHeadingReference ref = N2khr_error;
    tN2kSpeedWaterReferenceType type = N2kSWRT_Pitot_tube;
    // Index 3 is the first message of the second call, because the first call sent three.
    ASSERT_TRUE(ParseN2kPGN128259(sent[3], sid, water, ground, type));
    EXPECT_EQ(sid, 1);
    // The record holds knots and the message metres per second: 6.0 x 0.51445 is about 3.09.
    EXPECT_NEAR(water, 6.0 * 0.51445, 0.01);
    EXPECT_EQ(ground, N2kDoubleNA);
    EXPECT_EQ(type, N2kSWRT_Paddle_wheel);
    ASSERT_TRUE(ParseN2kPGN127250(sent[5], sid, heading, deviation, variation, ref));
    EXPECT_EQ(sid, 2);
    EXPECT_NEAR(heading, M_PI / 2, 1e-3);
    EXPECT_EQ(ref, N2khr_true);
    // No variation has been computed: it goes out as not available, never as 0.
    EXPECT_EQ(variation, N2kDoubleNA);
    tN2kMagneticVariation source;
    uint16_t days = 0;
    ASSERT_TRUE(ParseN2kPGN127258(sent[4], sid, source, days, variation));
    EXPECT_EQ(sid, 0);
    EXPECT_EQ(source, N2kmagvar_WMM2020);
    EXPECT_EQ(days, 19783);
    EXPECT_EQ(variation, N2kDoubleNA);
    // Course true, radians x 100 in steps of 0.01.
    EXPECT_EQ(PairChannel(sent[2], 0), 105);
    // 100 degrees is 1.7453 radians. Times 100, in steps of 0.01, that gives a raw value near
    // 17453.
    EXPECT_NEAR(PairValue(sent[2], 0), 100.0 * M_PI / 180 * 100 * 100, 1.0);

    // The Fastnet compass magnetic: the magnetic heading with its reference; an unknown
    // course travels as not available.
    monitor.Clear();
    BusCapture fastnetBus;
    FastnetLoggerImplementation fastnetLogger(*fastnetBus.Bus());
    FastNetData fastnet(config, nullptr, nullptr, nullptr, nullptr,
                        std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), fastnetLogger,
                                                          fastnetBus.Bus()),
                        nullptr);
    // The sink was never given this FastNetData object, so the compass type reaches it through
    // static state.
    FastNetData::SetCompassType(eCompassMagnetic, 1);
    // Matches the record: magnetic 93 degrees plus a variation of -3 gives true 90.
    MagneticVariation::SetForTesting(-3.0);
    data.courseTrue = Angle();
    sink->SendSpeedHeadingData(data);
    const std::vector<N2KMsg> magnetic = monitor.Messages();
    ASSERT_EQ(magnetic.size(), 3U); // an odd speed identifier now: no variation message
    ASSERT_TRUE(ParseN2kPGN127250(magnetic[1], sid, heading, deviation, variation, ref));
    EXPECT_EQ(ref, N2khr_magnetic);
    EXPECT_NEAR(heading, 93.0 * M_PI / 180, 1e-3);
    EXPECT_NEAR(variation, -3.0 * M_PI / 180, 1e-3);
    // The largest positive 32-bit number is the marker for a missing value. A 0 here would be read
    // as a course due north.
    EXPECT_EQ(PairValue(magnetic[2], 0), 0x7FFFFFFF);
}

// Runs each counter past its turning point. Both reach 251 on call 251, but on call 252 wind goes
// out as 1 and track as 0.
TEST_F(N2KSenderTest, SequenceIdentifiersWrapTheirOwnWay)
{
    MakeAll();
    WindDataInfo wind;
    wind.apparentWindAngle = Angle(30.0);
    wind.apparentWindSpeed = 10.0;
    // 253 calls are just enough to see the value after the wrap and, for track, the one following
    // it.
    for (int i = 0; i < 253; ++i)
    {
        sink->SendWindData(wind);
        sink->SendGPSData(GPSDataInfo{});
    }
    std::vector<int> windSIDs, gpsSIDs;
    // Both message kinds keep the identifier in byte 0. Whatever isn't wind counts as track, so
    // the size checks also prove that each call sent exactly one message of each kind.
    for (const N2KMsg& msg : monitor.Messages())
        (msg.PGN == 130306 ? windSIDs : gpsSIDs).push_back(msg.Data[0]);
    ASSERT_EQ(windSIDs.size(), 253U);
    ASSERT_EQ(gpsSIDs.size(), 253U);
    // Wind: back to 0 above 250 and then one on (1..251); track: back to 0 instead (0..251).
    EXPECT_EQ(windSIDs[0], 1);
    EXPECT_EQ(windSIDs[250], 251);
    EXPECT_EQ(windSIDs[251], 1);
    EXPECT_EQ(gpsSIDs[0], 1);
    EXPECT_EQ(gpsSIDs[250], 251);
    EXPECT_EQ(gpsSIDs[251], 0);
    EXPECT_EQ(gpsSIDs[252], 1);
}

// With speed switched off, 128259 isn't sent and its counter stands still. Heading then keeps
// identifier 0 on every call, and the variation message accompanies each heading instead of every
// second one.
TEST_F(N2KSenderTest, HeadingWithoutSpeedKeepsItsSequenceIdentifier)
{
    Make({{"Heading", "true"}, {"mob", "no"}});
    SpeedHeadingDataInfo data;
    data.boatSpeed = 6.0;
    data.headingValid = true;
    data.headingTrue = Angle(10.0);
    for (int i = 0; i < 3; ++i)
        sink->SendSpeedHeadingData(data);
    EXPECT_EQ(monitor.PGNs(), (std::vector<uint32_t>{127258, 127250, 127258, 127250, 127258, 127250}));
    for (const N2KMsg& msg : monitor.Messages())
    {
        if (msg.PGN == 127250)
        {
            EXPECT_EQ(msg.Data[0], 0);
        }
    }
}

// A call yields apparent wind alone, or true wind by north, true wind by boat and apparent wind in
// that order once the true speed is known. All messages of one call share one identifier.
TEST_F(N2KSenderTest, WindReferencesAndAngles)
{
    MakeAll();
    WindDataInfo wind;
    wind.trueWindDirection = Angle(200.4);
    wind.apparentWindAngle = Angle(-30.0, true);
    wind.apparentWindSpeed = 10.0;
    sink->SendWindData(wind); // no true wind speed: only the apparent wind
    wind.trueWindSpeed = 8.0;
    wind.trueWindAngle = Angle(360.0);
    wind.trueWindAngle.SetDegrees(360.0);
    sink->SendWindData(wind);
    const std::vector<N2KMsg> sent = monitor.Messages();
    ASSERT_EQ(sent.size(), 4U);
    struct Expected
    {
        uint8_t sid;
        tN2kWindReference ref;
        // The expected angles show the normalising: -30 degrees goes out as 330 and 360 as 0. The
        // direction 200.4 goes out as whole degrees, 200.
        double angle;
    } expected[] = {{1, N2kWind_Apparent, 330.0}, {2, N2kWind_True_North, 200.0}, {2, N2kWind_True_boat, 0.0},
                    {2, N2kWind_Apparent, 330.0}};
    for (size_t i = 0; i < sent.size(); ++i)
    {
        uint8_t sid = 0;
        double speed = 0, angle = 0;
        tN2kWindReference ref = N2kWind_Error;
        ASSERT_TRUE(ParseN2kPGN130306(sent[i], sid, speed, angle, ref));
        EXPECT_EQ(sid, expected[i].sid) << i;
        EXPECT_EQ(ref, expected[i].ref) << i;
        // The tolerance of 0.001 rad is about 0.06 degrees, tight enough to tell 200.0 from 200.4.
        EXPECT_NEAR(angle, expected[i].angle * M_PI / 180, 1e-3) << i;
    }
}

// Only the entry marked as default source is sent, and a call without one sends nothing and uses
// up no identifier. Depths of -985 and -999.9 or NaN become not available, while a small negative
// depth such as -0.5 is raised to 0.
TEST_F(N2KSenderTest, DepthOfTheDefaultSourceOrNotAvailable)
{
    MakeAll();
    DepthDataInfo other;
    other.valid = true;
    other.depth = 5.0;
    sink->SendDepthData({other}); // not the default source
    EXPECT_TRUE(monitor.Messages().empty());

    const struct
    {
        double depth;
        double sent;
    } cases[] = {{12.3, 12.3}, {-999.9, N2kDoubleNA}, {-985.0, N2kDoubleNA}, {-0.5, 0.0}, {NAN, N2kDoubleNA}};
    DepthDataInfo entry;
    entry.valid = true;
    entry.defaultSource = true;
    entry.datum = 0.4;
    uint8_t expectedSid = 0;
    for (const auto& c : cases)
    {
        entry.depth = c.depth;
        // The other source comes first and is valid, so the sink must choose by the default flag
        // and not by position.
        sink->SendDepthData({other, entry});
        const N2KMsg msg = monitor.Messages().back();
        uint8_t sid = 0;
        double depth = 0, offset = 0;
        ASSERT_TRUE(ParseN2kPGN128267(msg, sid, depth, offset));
        // Counts on with every case, which shows that a depth sent as not available still takes an
        // identifier.
        EXPECT_EQ(sid, expectedSid++);
        EXPECT_NEAR(depth, c.sent, 0.01) << c.depth;
        // The datum travels as the offset even when the depth itself is unknown.
        EXPECT_NEAR(offset, 0.4, 0.001);
    }
}

// The fields that are filled in decide the message: pressure alone gives 130311, supply voltage
// alone 127508, and the two temperatures together 130310. Fields left unset must arrive as not
// available.
TEST_F(N2KSenderTest, EnvironmentMessageChosenByWhatIsKnown)
{
    MakeAll();
    EnvironmentDataInfo pressureOnly;
    pressureOnly.barometer = 1013.2;
    sink->SendEnvironment(pressureOnly);
    EnvironmentDataInfo voltageOnly;
    voltageOnly.supplyVoltage = 12.6;
    sink->SendEnvironment(voltageOnly);
    EnvironmentDataInfo both;
    both.airTemperatureC = 20.0;
    both.seaTemperatureC = 15.0;
    sink->SendEnvironment(both);
    EXPECT_EQ(monitor.PGNs(), (std::vector<uint32_t>{130311, 127508, 130310}));
    const std::vector<N2KMsg> sent = monitor.Messages();
    uint8_t sid = 0;
    tN2kTempSource source;
    tN2kHumiditySource humiditySource;
    double temperature = 0, humidity = 0, pressure = 0;
    ASSERT_TRUE(ParseN2kPGN130311(sent[0], sid, source, temperature, humiditySource, humidity, pressure));
    EXPECT_EQ(source, 63);
    EXPECT_EQ(temperature, N2kDoubleNA);
    // 1013.2 hPa would be 101320 Pa, but whole hectopascals lose the fraction, hence the wide
    // tolerance of 100.
    EXPECT_NEAR(pressure, 101320, 100); // the PGN carries whole hectopascals
    double water = 0, air = 0;
    ASSERT_TRUE(ParseN2kPGN130310(sent[2], sid, water, air, pressure));
    // Temperatures are sent in kelvin, so 15 degrees Celsius becomes 288.15.
    EXPECT_NEAR(water, 288.15, 0.01);
    EXPECT_NEAR(air, 293.15, 0.01);
    EXPECT_EQ(pressure, N2kDoubleNA);
}

// Every call sends one 130824, even with nothing to put in it, and then just the 2-byte header
// word is left. Channel 30 is dropped as invalid, and channel 20 because its value is NaN.
TEST_F(N2KSenderTest, UserDataAlwaysOneMessageOfTheValidChannels)
{
    MakeAll();
    sink->SendUserData({});
    sink->SendUserData({{30, 1.0}, {20, NAN}});
    sink->SendUserData({{16, 1.5}, {30, 2.0}, {240, 3.25}});
    const std::vector<N2KMsg> sent = monitor.Messages();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0].DataLen, 2);
    EXPECT_EQ(sent[1].DataLen, 2);
    // Two bytes of header plus two pairs of six; the invalid channel between them leaves no gap.
    ASSERT_EQ(sent[2].DataLen, 14);
    EXPECT_EQ(PairChannel(sent[2], 0), 16);
    // The step depends on the channel: 1.5 on channel 16 is stored in hundredths as 150, while
    // 3.25 on channel 240 is stored in thousandths as 3250.
    EXPECT_EQ(PairValue(sent[2], 0), 150);
    EXPECT_EQ(PairChannel(sent[2], 1), 240);
    EXPECT_EQ(PairValue(sent[2], 1), 3250);
}

// Of five channels only 20 and 21 qualify. Channel 30 isn't a valid user channel, 22 has a send
// count of 0 and 23 is disabled.
TEST_F(N2KSenderTest, LabelsGoOutPacedOnTheSinksOwnThread)
{
    MakeAll();
    // The map is ordered by channel number, which is why 20 is expected before 21.
    std::map<unsigned short, ChannelInfo> channels;
    ChannelInfo label;
    label.enabled = true;
    label.label = "TWS";
    label.formats[9] = 0x61;
    channels[20] = label;
    channels[21] = label;
    channels[30] = label; // not a B&G user channel
    ChannelInfo silent = label;
    silent.labelSendCount = 0;
    channels[22] = silent;
    ChannelInfo disabled = label;
    disabled.enabled = false;
    channels[23] = disabled;
    sink->SendUserChannels(channels);
    // SendUserChannels doesn't wait for the labels to go out, so the test has to wait before it
    // reads the record.
    ASSERT_TRUE(monitor.WaitFor(2));
    const std::vector<N2KMsg> sent = monitor.Messages();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].PGN, 130833U);
    EXPECT_EQ(sent[0].Data[2], 20);
    EXPECT_EQ(sent[0].Data[5], 1); // the B&G format of the Fastnet format of node 9
    EXPECT_EQ(sent[1].Data[2], 21);
    // The monitor noted the sending thread of each message, and none may be the caller's, or
    // pacing the labels would stall it.
    for (const std::thread::id& thread : monitor.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

// Only one Garmin transfer runs at a time, and a request made meanwhile is dropped, not queued. A
// full update is due at the start, is marked done after a complete transfer, and becomes due again
// through the Maintenance calls.
TEST_F(N2KSenderTest, GarminTransferOneAtATimeWithTheFullUpdateFlag)
{
    MakeAll();
    N2KSender::GarminItems items;
    for (int slot = 1; slot <= 3; ++slot)
    {
        items[slot] = std::make_unique<GarminData>();
        items[slot]->m_format = 1;
        items[slot]->m_value = slot;
        items[slot]->SetName("BSP");
        items[slot]->m_nameChanged = true;
    }
    EXPECT_TRUE(sink->GarminFullUpdate());
    // Must come before the send. Otherwise the transfer could finish before the second request,
    // which would then start one of its own.
    monitor.Hold(true);
    sink->SendGarminUserData(items);
    ASSERT_TRUE(monitor.WaitFor(1)); // the first item is going out and held there
    sink->SendGarminUserData(items); // so this transfer is skipped
    // The first item is still held in the monitor, yet all three marks are already cleared. The
    // call itself resets them, not the thread as it sends each item.
    for (const auto& item : items)
        EXPECT_FALSE(item.second->m_nameChanged);
    monitor.Hold(false);
    ASSERT_TRUE(monitor.WaitFor(3));
    // The flag is cleared once the last item of the full transfer went out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The third message reaches the monitor before the sink clears its flag, so seeing three
    // messages isn't enough. The test polls, with a limit in case the flag never changes.
    while (sink->GarminFullUpdate() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(sink->GarminFullUpdate());
    // Three messages, not six, confirm that the second request was dropped.
    EXPECT_EQ(monitor.PGNs(), (std::vector<uint32_t>{126720, 126720, 126720}));
    for (const std::thread::id& thread : monitor.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());

    for (int i = 0; i < 30; ++i)
        sink->Maintenance();
    EXPECT_FALSE(sink->GarminFullUpdate());
    sink->Maintenance(); // the 31st call re-arms it
    EXPECT_TRUE(sink->GarminFullUpdate());

    // A transfer still going out when the sink goes is stopped and joined.
    sink->SendGarminUserData(items);
    sink.reset();
}

// A valid fix gives three messages: position, detailed fix and system time. An invalid one gives
// none and takes no identifier, since the first valid fix still starts at 0.
TEST_F(N2KSenderTest, PositionFixQualityAndSystemTime)
{
    MakeAll();
    GPSLatLonDataInfo fix;
    fix.m_latitude = 50.5;
    fix.m_longitude = -1.25;
    // One hour into the second day, so the system time message must report 3600 seconds after
    // midnight.
    fix.m_utTime = 86400 + 3600;
    sink->SendLatLong(fix); // not valid: nothing
    EXPECT_TRUE(monitor.Messages().empty());
    fix.m_valid = true;
    fix.m_integrity = 2;
    fix.m_satellites = 9;
    sink->SendLatLong(fix);
    // A quality or satellite count of -1 means unknown, and both must arrive as not available.
    fix.m_integrity = -1;
    fix.m_satellites = -1;
    sink->SendLatLong(fix);
    EXPECT_EQ(monitor.PGNs(), (std::vector<uint32_t>{129025, 129029, 126992, 129025, 129029, 126992}));
    const std::vector<N2KMsg> sent = monitor.Messages();
    const struct
    {
        tN2kGNSSmethod method;
        uint8_t satellites;
        uint8_t sid;
    } expected[] = {{N2kGNSSm_DGNSS, 9, 0}, {N2kGNSSm_Unavailable, 0xFF, 1}};
    for (int i = 0; i < 2; ++i)
    {
        uint8_t sid = 0, integrity = 0, satellites = 0, stations = 0;
        uint16_t days = 0, stationId = 0;
        double seconds = 0, latitude = 0, longitude = 0, altitude = 0, hdop = 0, pdop = 0, separation = 0, age = 0;
        tN2kGNSStype type, stationType;
        tN2kGNSSmethod method;
        // Messages come in threes, so the detailed fix of round i is at 1 + 3i and the system time
        // at 2 + 3i.
        ASSERT_TRUE(ParseN2kPGN129029(sent[1 + 3 * i], sid, days, seconds, latitude, longitude, altitude, type, method,
                                      integrity, satellites, hdop, pdop, separation, stations, stationType, stationId,
                                      age));
        EXPECT_EQ(sid, expected[i].sid);
        EXPECT_EQ(method, expected[i].method);
        EXPECT_EQ(satellites, expected[i].satellites);
        EXPECT_EQ(hdop, N2kDoubleNA);
        EXPECT_EQ(altitude, N2kDoubleNA);
        // This time comes from the fixed clock, 12:34:56, and not from the fix's own time, which
        // the system time message below carries.
        EXPECT_NEAR(seconds, 45296, 1);
        uint16_t date = 0;
        double time = 0;
        tN2kTimeSource timeSource;
        ASSERT_TRUE(ParseN2kPGN126992(sent[2 + 3 * i], sid, date, time, timeSource));
        EXPECT_EQ(sid, expected[i].sid + 1);
        EXPECT_NEAR(time, 3600, 0.001);
    }
}

// The fix quality goes out as the method of the same number: GGA's qualities and NMEA
// 2000's methods 0 to 8 mean the same (a dead-reckoned fix, 6, was sent as not available);
// no quality, or one of neither, is not available.
TEST_F(N2KSenderTest, TheFixQualityIsTheMethodOfTheSameNumber)
{
    MakeAll();
    const struct
    {
        int32_t quality;
        uint8_t method;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
                 {9, N2kGNSSm_Unavailable}, {14, N2kGNSSm_Unavailable}, {-1, N2kGNSSm_Unavailable}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.quality);
        // Keeps the detailed fix at index 1 in each round.
        monitor.Clear();
        GPSLatLonDataInfo fix;
        fix.m_valid = true;
        fix.m_latitude = 50.5;
        fix.m_longitude = -1.25;
        fix.m_integrity = c.quality;
        sink->SendLatLong(fix);
        const std::vector<N2KMsg> sent = monitor.Messages();
        ASSERT_GE(sent.size(), 2u);
        ASSERT_EQ(sent[1].PGN, 129029u);
        // The fields before it take 1 + 2 + 4 + 8 + 8 + 8 = 31 bytes, so the method sits in byte
        // 31. The low half of that byte belongs to another field and is shifted out.
        EXPECT_EQ(sent[1].Data[31] >> 4, c.method); // the method: the high half of the byte after the altitude
    }
}

// A full record gives a cross-track message and two 129284 legs, great circle and then rhumb line.
// Successive calls alternate between true and magnetic bearings, so two calls are needed to see
// both.
TEST_F(N2KSenderTest, WaypointLegsAndCrossTrack)
{
    MakeAll();
    GPSWaypointDataInfo waypoint;
    waypoint.m_xte = -12.5;
    // This call already uses identifier 1, which is why the full records below start at 2.
    sink->SendGPSWaypointData(waypoint); // bearings unknown: only the cross-track error
    EXPECT_EQ(monitor.PGNs(), std::vector<uint32_t>{129283});

    waypoint.m_latitude = 50.1;
    waypoint.m_longitude = -1.1;
    waypoint.m_bearingGCTrue = Angle(45.0);
    // Left unknown so that the magnetic great-circle leg must still go out, with its distance but
    // without a bearing.
    waypoint.m_bearingGCMagnetic = Angle();
    waypoint.m_distanceGC = 1852.0;
    waypoint.m_bearingRLTrue = Angle(46.0);
    waypoint.m_bearingRLMagnetic = Angle(48.0);
    waypoint.m_distanceRL = 1900.0;
    waypoint.m_vmc = 5.0;
    monitor.Clear();
    sink->SendGPSWaypointData(waypoint); // SID 2: true bearings
    sink->SendGPSWaypointData(waypoint); // SID 3: magnetic bearings, the great circle's unknown
    const std::vector<N2KMsg> sent = monitor.Messages();
    // Three messages per call put the legs at 1 and 2 and then at 4 and 5.
    ASSERT_EQ(sent.size(), 6U);
    const struct
    {
        size_t index;
        tN2kHeadingReference ref;
        tN2kDistanceCalculationType type;
        double bearing;
        double distance;
    } legs[] = {{1, N2khr_true, N2kdct_GreatCircle, 45.0, 1852.0},
                {2, N2khr_true, N2kdct_RhumbLine, 46.0, 1900.0},
                {4, N2khr_magnetic, N2kdct_GreatCircle, N2kDoubleNA, 1852.0},
                {5, N2khr_magnetic, N2kdct_RhumbLine, 48.0, 1900.0}};
    for (const auto& leg : legs)
    {
        uint8_t sid = 0, origin = 0, destination = 0;
        double distance = 0, eta = 0, bearingOrigin = 0, bearingPosition = 0, lat = 0, lon = 0, velocity = 0;
        tN2kHeadingReference ref;
        bool crossed = true, entered = true;
        tN2kDistanceCalculationType type;
        int16_t date = 0;
        ASSERT_TRUE(ParseN2kPGN129284(sent[leg.index], sid, distance, ref, crossed, entered, type, eta, date,
                                      bearingOrigin, bearingPosition, origin, destination, lat, lon, velocity));
        EXPECT_EQ(ref, leg.ref) << leg.index;
        EXPECT_EQ(type, leg.type) << leg.index;
        // The not-available value must skip the conversion to radians, or it would no longer equal
        // what the parser returns.
        const double bearing = leg.bearing == N2kDoubleNA ? N2kDoubleNA : leg.bearing * M_PI / 180;
        EXPECT_NEAR(bearingPosition, bearing, 1e-3) << leg.index;
        EXPECT_NEAR(distance, leg.distance, 0.1);
        // The closing speed of 5 knots is sent in metres per second, about 2.57.
        EXPECT_NEAR(velocity, 5.0 * 0.51445, 0.01);
    }
}

// The command and the position are separate calls. SendMOB gives one 130850 each time, and byte 6
// tells raising (107) from cancelling (108), while the waypoint record gives 127233 followed by
// 130824.
TEST_F(N2KSenderTest, ManOverboardCommandAndPosition)
{
    MakeAll();
    sink->SendMOB(true);
    sink->SendMOB(false);
    const MOBWaypointDataInfo mob = OutputRecords::ManOverboard();
    sink->SendMOBWaypointData(mob);
    const std::vector<N2KMsg> sent = monitor.Messages();
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0].PGN, 130850U);
    EXPECT_EQ(sent[0].Data[6], 107);
    EXPECT_EQ(sent[0].Data[4], 1);
    EXPECT_EQ(sent[1].Data[6], 108);
    EXPECT_EQ(sent[1].Data[4], 255);
    EXPECT_EQ(sent[2].PGN, 127233U);
    EXPECT_EQ(sent[2].Data[0], 1); // SID
    ASSERT_EQ(sent[3].PGN, 130824U);
    // Bearing, range, latitude and longitude, in the order the pairs are expected.
    const uint16_t channels[] = {185, 186, 299, 300};
    // Angles go out as radians x 100 and coordinates as degrees x 100000, so 50.5 becomes 5050000.
    // The range of 120 is sent unscaled.
    const double values[] = {M_PI / 2 * 100, 120.0, 5050000.0, -125000.0};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(PairChannel(sent[3], i), channels[i]);
        // Raw values are in steps of 0.01, so dividing by 100 restores the channel's value.
        EXPECT_NEAR(PairValue(sent[3], i) / 100.0, values[i], 0.01);
    }
}

// An unknown course or speed over ground goes out as not available (0xFFFF), never as 0,
// and the man-overboard message still goes out with the MOB's position (without the
// position, see ManOverboardWithoutARangeSendsItsDistanceNotAvailable). So does an
// unknown trigger (a restored MOB whose stored
// time could not be read): its activation time, date and position time not available.
TEST_F(N2KSenderTest, ManOverboardWithAnUnknownCourseOrSpeedStillSendsThePosition)
{
    constexpr uint16_t cNotAvailable = 0xFFFF;
    constexpr uint32_t cTimeNotAvailable = 0xFFFFFFFF;
    // 12:34:56 is second 45296 of the day, and in steps of 0.0001 s that makes 452960000.
    constexpr uint32_t cTriggerRaw = 452960000;  // 12:34:56, 0.0001 s
    constexpr uint16_t cTriggerDay = 19783;     // 2024-03-01
    const struct
    {
        const char* what;
        Angle cog;
        double sog;
        double latitude;
        bool triggerKnown;
        // 180 degrees is 3.14159 rad, which is stored as 31416.
        uint16_t cogRaw;  // 0.0001 rad
        // The record's speed is in knots: 4.0 x 0.51445 is 2.058 m/s, stored as 206.
        uint16_t sogRaw;  // 0.01 m/s
        uint32_t timeRaw;
        uint16_t dayRaw;
    } cases[] = {
        {"both known", Angle(180.0), 4.0, 50.5, true, 31416, 206, cTriggerRaw, cTriggerDay},
        {"course unknown", Angle(), 4.0, 50.5, true, cNotAvailable, 206, cTriggerRaw, cTriggerDay},
        {"speed unknown", Angle(180.0), NAN, 50.5, true, 31416, cNotAvailable, cTriggerRaw, cTriggerDay},
        {"both unknown", Angle(), NAN, 50.5, true, cNotAvailable, cNotAvailable, cTriggerRaw, cTriggerDay},
        {"the trigger unknown", Angle(180.0), 4.0, 50.5, false, 31416, 206, cTimeNotAvailable, cNotAvailable},
    };
    MakeAll();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        monitor.Clear();
        // Starts from a fresh record in each round, so an unknown value from one case can't carry
        // over into the next.
        MOBWaypointDataInfo mob = OutputRecords::ManOverboard();
        mob.boatCog = c.cog;
        mob.boatSog = c.sog;
        mob.mobLatitude = c.latitude;
        mob.triggerKnown = c.triggerKnown;
        sink->SendMOBWaypointData(mob);
        const std::vector<N2KMsg> sent = monitor.Messages();
        ASSERT_EQ(sent.size(), 2U);
        ASSERT_EQ(sent[0].PGN, 127233U);
        // The last field read below is the word at byte 28, which needs 30 bytes.
        ASSERT_GE(sent[0].DataLen, 30);
        // Puts two bytes together low byte first, reading them directly so that the raw markers
        // stay visible instead of being turned into a default.
        const auto word = [&](int at) { return static_cast<uint16_t>(sent[0].Data[at] | (sent[0].Data[at + 1] << 8)); };
        // Joins the halves as unsigned numbers and only then converts to signed, so a negative
        // longitude keeps its bit pattern while being shifted.
        const auto longWord = [&](int at) {
            return static_cast<int32_t>(static_cast<uint32_t>(word(at)) | (static_cast<uint32_t>(word(at + 2)) << 16));
        };
        EXPECT_EQ(static_cast<uint32_t>(longWord(6)), c.timeRaw);   // activation time
        EXPECT_EQ(word(11), c.dayRaw);                               // position date
        EXPECT_EQ(static_cast<uint32_t>(longWord(13)), c.timeRaw);  // position time
        // The position must be intact in every case, whatever else is unknown: 50.5 degrees in
        // steps of 1e-7 is 505000000.
        EXPECT_EQ(longWord(17), 505000000);   // latitude, 1e-7 degrees
        EXPECT_EQ(longWord(21), -12500000);   // longitude
        EXPECT_EQ(word(26), c.cogRaw);
        EXPECT_EQ(word(28), c.sogRaw);
        EXPECT_EQ(sent[1].PGN, 130824U);
    }
}

// PGN 130824 carries the range to the MOB only while one is known: without a dead-reckoned
// or a GNSS range its distance (and bearing) go out as not available, never as 0 m, and PGN
// 127233 still carries the MOB's position and trigger. A MOB raised before the first fix of
// the run has no position yet, but its dead-reckoned range and bearing: PGN 130824 carries
// them with the position not available, and PGN 127233 (the MOB's position) waits for it;
// without a range either, nothing goes out.
TEST_F(N2KSenderTest, ManOverboardWithoutARangeSendsItsDistanceNotAvailable)
{
    // The marker for a missing value in a signed 4-byte field, as used by the pairs of 130824.
    constexpr int32_t cNotAvailable = 0x7FFFFFFF;
    const struct
    {
        const char* what;
        double range;
        Angle bearing;
        double latitude;
        int32_t distanceRaw;  // 0.01 m
        int32_t bearingRaw;   // 0.0001 rad
        int32_t latitudeRaw;  // 1e-7 degrees
    } cases[] = {
        {"range and bearing known", 120.0, Angle(90.0), 50.5, 12000, 15708, 505000000},
        {"a range of 0 m is a range", 0.0, Angle(90.0), 50.5, 0, 15708, 505000000},
        {"neither range known: the record's default", MOBWaypointDataInfo().range, Angle(), 50.5, cNotAvailable,
         cNotAvailable, 505000000},
        {"a bearing without its range", NAN, Angle(90.0), 50.5, cNotAvailable, 15708, 505000000},
        {"a range without the MOB's position", 120.0, Angle(90.0), NAN, 12000, 15708, cNotAvailable},
        {"neither a range nor the MOB's position", NAN, Angle(), NAN, 0, 0, 0},
    };
    MakeAll();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        monitor.Clear();
        MOBWaypointDataInfo mob = OutputRecords::ManOverboard();
        mob.range = c.range;
        mob.bearingTrue = c.bearing;
        mob.mobLatitude = c.latitude;
        // An unknown position lacks both coordinates, so the longitude follows the latitude.
        mob.mobLongitude = std::isnan(c.latitude) ? NAN : mob.mobLongitude;
        sink->SendMOBWaypointData(mob);
        std::vector<N2KMsg> sent = monitor.Messages();
        // With neither a range nor a position there is nothing to tell, so the raw values in that
        // table row are never compared.
        if (std::isnan(c.latitude) && std::isnan(c.range))
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        if (!std::isnan(c.latitude))
        {
            ASSERT_EQ(sent.size(), 2U);
            EXPECT_EQ(sent[0].PGN, 127233U);
            // Drops the position message so that 130824 is at index 0 whether or not the position
            // was known.
            sent.erase(sent.begin());
        }
        ASSERT_EQ(sent.size(), 1U);
        ASSERT_EQ(sent[0].PGN, 130824U);
        EXPECT_EQ(PairChannel(sent[0], 0), 185);
        // 90 degrees is 15707.96 steps of 0.0001 rad, so a difference of one step is allowed.
        EXPECT_NEAR(PairValue(sent[0], 0), c.bearingRaw, 1);
        EXPECT_EQ(PairChannel(sent[0], 1), 186);
        // Compared exactly, because a true range of 0 m and an unknown one must stay distinct.
        EXPECT_EQ(PairValue(sent[0], 1), c.distanceRaw);
        EXPECT_EQ(PairValue(sent[0], 2), c.latitudeRaw);
        if (std::isnan(c.latitude))
        {
            // The longitude has to be marked as missing along with the latitude.
            EXPECT_EQ(PairValue(sent[0], 3), cNotAvailable);
        }
    }
}

// The anchor watch's record (a distance and bearing, neither position nor track) sends no
// cross-track error of 0 and no leg without a position, whether its distance is known or not.
TEST_F(N2KSenderTest, TheAnchorsRecordSendsNoCrossTrackOfZero)
{
    MakeAll();
    GPSWaypointDataInfo anchor;
    // Distance and bearing are the only fields set. The cross-track error and the position keep
    // their unset defaults, and each of the two messages depends on one of those.
    anchor.m_distanceGC = 100.0;
    anchor.m_bearingGCTrue = Angle(180.0);
    sink->SendGPSWaypointData(anchor);
    // An entirely empty record must stay silent too.
    sink->SendGPSWaypointData(GPSWaypointDataInfo());
    EXPECT_TRUE(monitor.PGNs().empty());
}

// Compass calibration commands ignore the transmit settings: no group is enabled here and man
// overboard is off, yet both go out. Each request also publishes a status on the internal bus
// through the tracker.
TEST_F(N2KSenderTest, CompassSwingStartAndStopWhateverTheTransmitSet)
{
    BusCapture bus;
    BAndGCompassCalibration tracker(bus.Bus());
    config.InsertValue("CanBusTransmit", "mob", "false");
    // Built directly and not through Make, because this sink needs the calibration tracker that
    // Make leaves null.
    sink = std::make_unique<N2KSender>(&tracker, config, nullptr, monitor);
    // The action is recognised in capitals and in small letters alike.
    sink->CompassSwingRequest("START", 35, 120.0);
    sink->CompassSwingRequest("stop", 35, 0.0);
    const std::vector<N2KMsg> sent = monitor.Messages();
    ASSERT_EQ(sent.size(), 2U);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(sent[i].PGN, 130850U);
        EXPECT_EQ(sent[i].Data[2], 35); // the sensor
        EXPECT_EQ(sent[i].Data[5], 18);
        // The loop index doubles as the expected code, since start was requested first.
        EXPECT_EQ(sent[i].Data[6], i); // 0 start, 1 stop
    }
    // Collects what was published on the bus, one item for each request.
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 2U);
    // After a start the tracker waits for the sensor's answer, while a stop is reported as stopped
    // at once.
    const long statuses[] = {eSwingWaitResponse, eSwingStopped};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(items[i].m_sender, eSenderCanBus);
        // The sensor number travels as the instance, so a listener can tell which compass the
        // status belongs to.
        EXPECT_EQ(items[i].m_instance, 35);
        ASSERT_EQ(items[i].m_elements.size(), 1U);
        EXPECT_EQ(items[i].m_elements.front()->m_fieldId, eFieldCompassSwingStatus);
        EXPECT_EQ(items[i].m_elements.front()->m_raw, statuses[i]);
    }
}
