// A magnetic value made from a true one is not known while no variation is: every sink
// leaves it out and every receiver publishes none, and once a variation is known each
// gives the true value less the variation. One table over the sinks and the receivers.
// The other way the same: a true value made from a magnetic one is not known without a
// variation; a heading that carries its own variation is made true with that.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "displays/UserChannels.h"
#include "distribution/ExpeditionChannelInfo.h"
#include "distribution/ExpeditionDistribution.h"
#include "distribution/ExpeditionHandler.h"
#include "distribution/ExpeditionUtility.h"
#include "distribution/ExpeditionSender.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "fastnet/FastNetParser.h"
#include "fastnet/FastNetUtils.h"
#include "logging/ExpeditionLogger.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2kMessages.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaUtility.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/FakeDataStore.h"
#include "support/ItemFields.h"
#include "support/NoMonitor.h"
#include "support/RecordingDatabase.h"
#include "support/RecordingNmeaLogger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double cTrue = 45.0;
constexpr double cVariation = -2.0; // west: magnetic = true + 2
constexpr double cMagnetic = 47.0;

// The Expedition sink with the packets it would send kept instead.
class CapturingExpeditionSender : public ExpeditionSender
{
public:
    using ExpeditionSender::ExpeditionSender;
    void LoadConfig(bool) override {}
    std::vector<std::string> packets;

protected:
    bool Transmit(const char* packet, size_t length) override
    {
        packets.emplace_back(packet, length);
        return true;
    }
};

class NoExpeditionLogger : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>&, bool) override {}
};

class NoUserChannels : public ExpeditionChannelInfo
{
public:
    std::string GetChannelLabel(ExChannel) override { return std::string(); }
    unsigned char GetChannelFormat(ExChannel) override { return 0x61; }
    std::vector<ExpeditionUserConfiguration> GetExportChannels() override { return {}; }
    bool IsAlternatingEnabled() override { return false; }
};

// The value of an Expedition channel in the packets, NaN when none carries it.
double ExpeditionChannel(const std::vector<std::string>& packets, int channel)
{
    for (const std::string& packet : packets)
    {
        std::istringstream items(packet.substr(3, packet.find('*') - 3)); // after "#0,"
        std::string key;
        std::string value;
        while (std::getline(items, key, ',') && std::getline(items, value, ','))
            if (key == std::to_string(channel))
                return std::stod(value);
    }
    return NAN;
}

// What the Fastnet data frames sent (a message header of 16 bytes, then the frame) carry
// on the channel, frame by frame: the degrees of a direction (0xCC00 + degrees), or "off"
// for the characters that switch it off.
std::vector<std::string> FastnetChannel(CapturingSender& sender, unsigned channel)
{
    std::vector<std::string> found;
    for (const std::vector<unsigned char>& message : sender.Sent())
    {
        const std::vector<unsigned char> frame(message.begin() + 16, message.end());
        if (frame.size() < 7 || frame[3] != 0x01)
            continue;
        const size_t end = std::min<size_t>(5 + frame[2], frame.size());
        for (size_t pos = 5; pos + 4 <= end; pos += 2 + FastNetUtils::FormatLength(frame[pos + 1]))
        {
            if (frame[pos] == channel && frame[pos + 1] == 0x08)
                found.push_back(std::to_string(((frame[pos + 2] << 8) | frame[pos + 3]) - 0xCC00));
            else if (frame[pos] == channel && frame[pos + 1] == 0x06)
                found.push_back("off");
        }
    }
    return found;
}

class MagneticFromTrueTest : public ::testing::Test
{
public:
    MagneticFromTrueTest()
    {
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_shutdownTime = 0;
        ClearChannels();
    }
    ~MagneticFromTrueTest() override
    {
        MagneticVariation::ResetForTesting();
        ClearChannels();
    }
    static void ClearChannels()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }

    // Runs one slot of the Expedition scheduler over the store and the packet it ends with.
    std::vector<std::string> Expedition(int slot)
    {
        CapturingExpeditionSender sink(nullptr, m_config, &m_database, m_expeditionLogger);
        NoUserChannels channels;
        ExpeditionDistribution scheduler(m_config, &m_database, m_store, sink, &channels, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        scheduler.RunSlot(slot);
        scheduler.RunSlot(13);
        return sink.packets;
    }

    // The Expedition sink's packet after the given sends.
    std::vector<std::string> ExpeditionSink(const std::function<void(ExpeditionSender&)>& send)
    {
        CapturingExpeditionSender sink(nullptr, m_config, &m_database, m_expeditionLogger);
        send(sink);
        sink.SendBuffer();
        return sink.packets;
    }

    // The Fastnet sink in magnetic mode: what it sends on the channel for the given sends.
    std::vector<std::string> Fastnet(unsigned channel, const std::function<void(FastNetData&)>& send)
    {
        m_config.InsertValue(Section::cFastnetOutput, Key::cFNCompassType, "Magnetic");
        auto plain = std::make_unique<CapturingSender>();
        CapturingSender& sent = *plain;
        auto compiler = std::make_unique<FastNetCompiler>(std::move(plain), m_monitor, m_bus.Bus(),
                                                          std::make_unique<CapturingSender>());
        FastNetData sink(m_config, &m_database, m_bus.Bus(), nullptr, nullptr, std::move(compiler), nullptr);
        sink.LoadConfig(true);
        send(sink);
        return FastnetChannel(sent, channel);
    }

    // The values of the field the NMEA 0183 receiver publishes for the sentence body.
    std::vector<double> Nmea(const std::string& body, eFieldId field)
    {
        char tail[8];
        m_config.InsertValue(Section::cNMEA, Key::cNMEARxFilter + "0", "HDG,HDM,HDT,RMB,RMC,VHW,VTG");
        std::snprintf(tail, sizeof(tail), "*%02X\r\n",
                      NmeaUtility::CalcCrc(body.c_str(), static_cast<int>(body.size())));
        const std::string text = "$" + body + tail;
        BusCapture bus;
        RecordingNmeaLogger logger;
        NmeaHandler handler(m_config, m_store, nullptr, bus.Bus(), logger, nullptr);
        DataItem raw(eSenderNMEA0183, static_cast<eSenderInstance>(NmeaHandler::cLanInstance), nullptr, '3');
        EXPECT_TRUE(
            raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
        handler.Update(raw);
        return ValuesOf(bus.Wait(), field);
    }

    // What the Fastnet receiver publishes in the field for a heading of 45 degrees true or
    // of 47 degrees magnetic (the mode byte after the value) from the heading node 12 on
    // channel 73 (the sixth sample of a row is taken).
    std::vector<double> FastnetHeading(eFieldId field = eFieldHeadingDegM_0501, bool magnetic = false)
    {
        m_config.InsertValue(Section::cFastnetInput, Key::cHeading, "12,73,true");
        BusCapture bus;
        FastNetParser parser(nullptr, m_config, &m_database, m_monitor, nullptr, bus.Bus(), nullptr, nullptr);
        const unsigned char degrees = magnetic ? 47 : 45;
        const unsigned char mode = magnetic ? 0x01 : 0x00;
        const unsigned char frame[] = {0xFF, 0x0C, 0x05, 0x01, 0xEF, 0x49, 0x08, 0x00, degrees, mode};
        for (int i = 0; i < 6; ++i)
            parser.ParseMessage(frame, sizeof(frame), eSenderMainInterfaceBoard);
        return ValuesOf(bus.Wait(), field);
    }

protected:
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    NoExpeditionLogger m_expeditionLogger;
    NoMonitor m_monitor;
    BusCapture m_bus;
};

// What one sink or receiver gives for a magnetic value made from the true 45 degrees:
// NaN when it leaves the value out.
struct Case
{
    const char* name;
    std::function<double(MagneticFromTrueTest&)> magnetic;
};

// The one value of a list, NaN for none (and no value for more, or for a value published
// as not a number).
double Only(const std::vector<double>& values)
{
    return values.size() == 1 && std::isfinite(values[0]) ? values[0] : values.empty() ? NAN : -1.0;
}

double Only(const std::vector<std::string>& values)
{
    return values.size() == 1 && values[0] != "off" ? std::stod(values[0]) : values.empty() ? NAN : -1.0;
}
} // namespace

TEST_F(MagneticFromTrueTest, LeftOutWithoutAVariationAndConvertedWithOne)
{
    m_store.Set(eFieldHeadingDegT_1500, ExpeditionDistribution::cCalculatedPair, cTrue);
    m_store.Set(eFieldTrueWindDirDegT, ExpeditionDistribution::cCalculatedPair, cTrue);
    m_store.Set(eFieldTrueWindSpeedKts, ExpeditionDistribution::cCalculatedPair, 12.0);
    m_store.Set(eFieldGNSSCOGT, ExpeditionDistribution::cCalculatedPair, cTrue);
    m_store.Set(eFieldGNSSSOGKts, ExpeditionDistribution::cCalculatedPair, 6.0);

    WindDataInfo wind;
    wind.trueWindDirection = Angle(cTrue);
    wind.apparentWindAngle = Angle(30.0);
    wind.oppositeTackCourse = cTrue;
    SpeedHeadingDataInfo speed;
    speed.headingValid = true;
    speed.headingTrue = Angle(cTrue);
    speed.headingMagnetic = MagneticVariation::ConvertTrueToMagnetic(speed.headingTrue);
    speed.boatSpeed = 6.0;

    const std::vector<Case> cases{
        {"Expedition heading", [](MagneticFromTrueTest& t) { return ExpeditionChannel(t.Expedition(2), 13); }},
        {"Expedition true wind direction",
         [](MagneticFromTrueTest& t) { return ExpeditionChannel(t.Expedition(0), 6); }},
        {"Expedition course over ground",
         [](MagneticFromTrueTest& t) { return ExpeditionChannel(t.Expedition(3), 50); }},
        {"Expedition set",
         [](MagneticFromTrueTest& t) {
             return ExpeditionChannel(t.ExpeditionSink([](ExpeditionSender& s) { s.SendTides(1.5, Angle(cTrue)); }),
                                      11);
         }},
        {"Fastnet true wind direction",
         [&wind](MagneticFromTrueTest& t) {
             return Only(t.Fastnet(109, [&](FastNetData& s) { s.SendWindData(wind); }));
         }},
        {"Fastnet next tack",
         [&wind](MagneticFromTrueTest& t) {
             return Only(t.Fastnet(154, [&](FastNetData& s) { s.SendWindData(wind); }));
         }},
        {"Fastnet set",
         [](MagneticFromTrueTest& t) {
             return Only(t.Fastnet(132, [](FastNetData& s) { s.SendTides(1.5, Angle(cTrue)); }));
         }},
        {"Fastnet heading",
         [&speed](MagneticFromTrueTest& t) {
             speed.headingMagnetic = MagneticVariation::ConvertTrueToMagnetic(speed.headingTrue);
             return Only(t.Fastnet(105, [&](FastNetData& s) { s.SendSpeedHeadingData(speed); }));
         }},
        {"NMEA 0183 HDT", [](MagneticFromTrueTest& t) { return Only(t.Nmea("IIHDT,45.0,T", eFieldHeadingDegM_0501)); }},
        {"NMEA 0183 RMB",
         [](MagneticFromTrueTest& t) {
             return Only(t.Nmea("GPRMB,A,0.10,R,START,MARK,5030.000,N,00115.000,W,2.5,45.0,5.0,V,A",
                                eFieldBearingToWptMRL));
         }},
        {"NMEA 0183 RMC",
         [](MagneticFromTrueTest& t) {
             return Only(t.Nmea("GPRMC,120000.00,A,5030.000,N,00115.000,W,6.0,45.0,010726,,", eFieldGNSSCOGM));
         }},
        {"NMEA 0183 VTG",
         [](MagneticFromTrueTest& t) { return Only(t.Nmea("GPVTG,45.0,T,,M,6.0,N,11.1,K", eFieldGNSSCOGM)); }},
        {"Fastnet heading received", [](MagneticFromTrueTest& t) { return Only(t.FastnetHeading()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MagneticVariation::ResetForTesting();
        EXPECT_TRUE(std::isnan(c.magnetic(*this))) << "without a variation";
        MagneticVariation::SetForTesting(cVariation);
        EXPECT_NEAR(c.magnetic(*this), cMagnetic, 0.01) << "with a variation";
    }
}

TEST_F(MagneticFromTrueTest, FastnetSwitchesOffATrueValueWhenMagneticIsAskedWithoutAVariation)
{
    // The displays keep a channel's last value: one sent true before the compass mode
    // became magnetic is switched off rather than left showing under the magnetic name.
    MagneticVariation::ResetForTesting();
    WindDataInfo wind;
    wind.trueWindDirection = Angle(cTrue);
    wind.apparentWindAngle = Angle(30.0);
    SpeedHeadingDataInfo speed;
    speed.headingValid = true;
    speed.headingTrue = Angle(cTrue);
    speed.headingMagnetic = MagneticVariation::ConvertTrueToMagnetic(speed.headingTrue);
    for (const unsigned channel : {109u, 105u, 132u})
    {
        SCOPED_TRACE(channel);
        const std::vector<std::string> shown = Fastnet(channel, [&](FastNetData& sink) {
            for (const eCompassType mode : {eCompassTrue, eCompassMagnetic, eCompassMagnetic})
            {
                FastNetData::SetCompassType(mode, 2);
                sink.SendWindData(wind);
                sink.SendSpeedHeadingData(speed);
                sink.SendTides(1.5, Angle(cTrue));
            }
        });
        EXPECT_EQ(shown, (std::vector<std::string>{"45", "off"}));
    }
}

TEST_F(MagneticFromTrueTest, ExpeditionKeepsTheKnownItemOfAGroupWhoseMagneticItemIsLeftOut)
{
    MagneticVariation::ResetForTesting();
    GPSDataInfo track;
    track.m_courseTrue = Angle(cTrue);
    track.m_speedOverGround = 6.0;
    const std::vector<std::string> packets = ExpeditionSink([&](ExpeditionSender& sink) {
        sink.SendGPSData(track);
        sink.SendTides(1.5, Angle(cTrue));
    });
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].substr(0, packets[0].find('*')), "#0,51,6.00,12,1.5");
}

namespace
{
constexpr double cDegree = M_PI / 180.0;

// What the NMEA 2000 receiver's handler of the message puts in the field.
std::vector<double> N2k(void (*handle)(const N2KMsg&, DataItem&), const N2KMsg& message, eFieldId field)
{
    DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
    handle(message, item);
    return ValuesOf({item}, field);
}

// What the Expedition receiver publishes in the field for the boat data body.
std::vector<double> ExpeditionReceived(const std::string& body, eFieldId field)
{
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n",
                  static_cast<unsigned>(ExpeditionUtility::CalcCrc(std::vector<uint8_t>(body.begin(), body.end()))));
    const std::string text = body + tail;
    BusCapture bus;
    NoExpeditionLogger logger;
    ExpeditionHandler handler(logger, nullptr, bus.Bus());
    DataItem raw(eSenderExpedition, eInstanceNet, nullptr, 'E');
    EXPECT_TRUE(raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
    handler.Update(raw);
    return ValuesOf(bus.Wait(), field);
}

N2KMsg N2kHeading(double degrees, double variationDegrees)
{
    N2KMsg message;
    SetN2kPGN127250(message, 1, degrees * cDegree, N2kDoubleNA,
                    std::isfinite(variationDegrees) ? variationDegrees * cDegree : N2kDoubleNA, N2khr_magnetic);
    return message;
}

// A great-circle bearing of 47 degrees magnetic to a waypoint 1 mile away.
N2KMsg N2kNavigation()
{
    N2KMsg message;
    SetN2kPGN129284(message, 1, 1852.0, N2khr_magnetic, false, false, N2kdct_GreatCircle, N2kDoubleNA, 0,
                    N2kDoubleNA, cMagnetic * cDegree, 1, 2, 50.5, -1.25, N2kDoubleNA);
    return message;
}
} // namespace

// Every receiver that makes a true value from a magnetic one, given 47 degrees magnetic:
// none without a variation, 45 with a variation of 2 degrees west.
TEST_F(MagneticFromTrueTest, TrueFromMagneticLeftOutWithoutAVariationAndConvertedWithOne)
{
    const std::vector<Case> cases{
        {"NMEA 0183 HDG without a variation of its own",
         [](MagneticFromTrueTest& t) { return Only(t.Nmea("HCHDG,47.0,,,,", eFieldHeadingDegT_0500)); }},
        {"NMEA 0183 HDM", [](MagneticFromTrueTest& t) { return Only(t.Nmea("IIHDM,47.0,M", eFieldHeadingDegT_0500)); }},
        {"NMEA 0183 VHW magnetic only",
         [](MagneticFromTrueTest& t) { return Only(t.Nmea("IIVHW,,T,47.0,M,6.5,N,12.0,K", eFieldHeadingDegT_0500)); }},
        {"NMEA 0183 VTG magnetic only",
         [](MagneticFromTrueTest& t) { return Only(t.Nmea("GPVTG,,T,47.0,M,6.0,N,11.1,K", eFieldGNSSCOGT)); }},
        {"NMEA 2000 heading without a variation of its own",
         [](MagneticFromTrueTest&) {
             return Only(N2k(&N2KHandler::Heading, N2kHeading(cMagnetic, NAN), eFieldHeadingDegT_0500));
         }},
        {"NMEA 2000 course over ground",
         [](MagneticFromTrueTest&) {
             N2KMsg message;
             SetN2kPGN129026(message, 1, N2khr_magnetic, cMagnetic * cDegree, 3.0);
             return Only(N2k(&N2KHandler::GPSData, message, eFieldGNSSCOGT));
         }},
        {"NMEA 2000 wind direction",
         [](MagneticFromTrueTest&) {
             N2KMsg message;
             SetN2kPGN130306(message, 1, 5.0, cMagnetic * cDegree, N2kWind_Magnetic);
             return Only(N2k(&N2KHandler::WindData, message, eFieldTrueWindDirDegT));
         }},
        {"NMEA 2000 bearing to the waypoint",
         [](MagneticFromTrueTest&) {
             return Only(N2k(&N2KHandler::NavigationData, N2kNavigation(), eFieldBearingToWptTGC));
         }},
        {"Fastnet heading received magnetic",
         [](MagneticFromTrueTest& t) { return Only(t.FastnetHeading(eFieldHeadingDegT_0500, true)); }},
        {"Expedition mark bearing",
         [](MagneticFromTrueTest&) { return Only(ExpeditionReceived("#0,106,47.0", eFieldBearingToWptTGC)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MagneticVariation::ResetForTesting();
        EXPECT_TRUE(std::isnan(c.magnetic(*this))) << "without a variation";
        MagneticVariation::SetForTesting(cVariation);
        EXPECT_NEAR(c.magnetic(*this), cTrue, 0.01) << "with a variation";
    }
}

// A heading sentence or message that carries a variation of its own is made true with it,
// whether or not a variation of the model is known (here 2 degrees west, against the
// sentence's 3 degrees east): it is the variation its sender applies now.
TEST_F(MagneticFromTrueTest, AHeadingWithItsOwnVariationIsMadeTrueWithIt)
{
    struct OwnCase
    {
        const char* name;
        std::function<std::vector<double>(MagneticFromTrueTest&)> headingTrue;
        double withModel; // the true heading while the model's variation is known
        double alone;     // and while it is not; NaN: none
    };
    const std::vector<OwnCase> cases{
        // 100 magnetic, deviation 2 W: 98 magnetic, variation 3 E: 101 true.
        {"HDG with deviation and variation",
         [](MagneticFromTrueTest& t) { return t.Nmea("HCHDG,100.0,2.0,W,3.0,E", eFieldHeadingDegT_0500); }, 101.0,
         101.0},
        {"HDG with a west variation across north",
         [](MagneticFromTrueTest& t) { return t.Nmea("HCHDG,1.0,,,3.0,W", eFieldHeadingDegT_0500); }, 358.0, 358.0},
        // A variation without its side is none: the model's is taken when it is known.
        {"HDG with a variation without its side",
         [](MagneticFromTrueTest& t) { return t.Nmea("HCHDG,100.0,,,3.0,", eFieldHeadingDegT_0500); }, 98.0, NAN},
        {"NMEA 2000 heading with its variation",
         [](MagneticFromTrueTest&) {
             return N2k(&N2KHandler::Heading, N2kHeading(98.0, 3.0), eFieldHeadingDegT_0500);
         },
         101.0, 101.0},
    };
    for (const OwnCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        MagneticVariation::SetForTesting(cVariation);
        EXPECT_NEAR(Only(c.headingTrue(*this)), c.withModel, 0.01) << "with the model's variation";
        MagneticVariation::ResetForTesting();
        const double alone = Only(c.headingTrue(*this));
        if (std::isnan(c.alone))
            EXPECT_TRUE(std::isnan(alone)) << "without any variation";
        else
            EXPECT_NEAR(alone, c.alone, 0.01) << "without the model's variation";
    }
}
