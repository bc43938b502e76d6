// The NMEA 0183 output sink without a network: board-port messages go to a capturing sender,
// and every delivered sentence is seen through the protocol monitor it is recorded in.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "link/OZ_Protocol_Header.h"
#include "logging/NmeaLogger.h"
#include "support/RecordingNmeaLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NMEASender.h"
#include "support/CapturingSender.h"
#include "support/OutputRecords.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One board-link message as the sink sent it.
struct BoardMessage
{
    OZ_Protocol_Header header;
    std::string text;
};

constexpr unsigned short cLan = 0x0F14;

class NMEASenderTest : public ::testing::Test
{
protected:
    NMEASenderTest()
    {
        MagneticVariation::SetForTesting(-2.0);
        EventLogger::ClearRateLimited();
    }
    ~NMEASenderTest() override { MagneticVariation::ResetForTesting(); }

    void Filter(int output, const std::string& types, const std::string& baud = "")
    {
        config.InsertValue(Section::cNMEA, Key::cNMEATxFilter + std::to_string(output), types);
        if (!baud.empty())
            config.InsertValue(Section::cNMEA + std::to_string(output), Key::cBaudRate, baud);
    }

    NMEASender& Sink()
    {
        if (!sink)
        {
            auto board = std::make_unique<CapturingSender>();
            captured = board.get();
            sink = std::make_unique<NMEASender>(nullptr, config, nullptr, nullptr, logger, std::move(board));
        }
        return *sink;
    }

    std::vector<BoardMessage> Board()
    {
        std::vector<BoardMessage> messages;
        for (const std::vector<unsigned char>& bytes : captured->Sent())
        {
            BoardMessage message{};
            if (bytes.size() < sizeof(OZ_Protocol_Header))
                continue;
            std::memcpy(&message.header, bytes.data(), sizeof(OZ_Protocol_Header));
            message.text.assign(bytes.begin() + sizeof(OZ_Protocol_Header),
                                bytes.begin() + sizeof(OZ_Protocol_Header) + message.header.GetLength());
            messages.push_back(message);
        }
        return messages;
    }

    static SpeedHeadingDataInfo Heading() { return OutputRecords::Heading(); }

    ConfigManagerImplementation config;
    RecordingNmeaLogger logger;
    CapturingSender* captured = nullptr;
    std::unique_ptr<NMEASender> sink;
};
} // namespace

TEST_F(NMEASenderTest, SentencesHaveTheExactBytesAndSignedAnglesTheirSideLetter)
{
    Filter(0, "HDT,HDG,VLW,VWR,VWT,MWV,RSA");
    WindDataInfo wind;
    wind.apparentWindAngle = Angle(-35.0);
    wind.apparentWindSpeed = 15.3;
    wind.trueWindAngle = Angle(190.0);
    wind.trueWindSpeed = 12.0;
    Sink().SendSpeedHeadingData(Heading());
    Sink().SendTripLogs(1.5, 1234.5);
    Sink().SendWindData(wind);
    SensorDataInfo sensors;
    sensors.rudderAngle = Angle(-4.26);
    Sink().SendSensorData(sensors);

    EXPECT_EQ(logger.For(cLan), (std::vector<std::string>{
                                    "$IIHDG,125.4,,,2.0,W*30\r\n",
                                    "$IIHDT,123.4,T*26\r\n",
                                    "$IIVLW,1234.50,N, 1.50,N*58\r\n",
                                    "$IIMWV,190.0,T,12.00,N,A*30\r\n",
                                    "$IIMWV,325.0,R,15.30,N,A*3E\r\n",
                                    "$IIVWR,35.0,L,15.3,N,7.9,M,28.3,K*61\r\n",
                                    "$IIVWT,170.0,L,12.0,N,6.2,M,22.2,K*52\r\n",
                                    "$IIRSA,-4.3,A,,V*53\r\n",
                                }));
}

TEST_F(NMEASenderTest, TheMwvChoiceSelectsTheWindAngleSentences)
{
    Filter(0, "MWV,VWR,VWT");
    WindDataInfo wind;
    wind.apparentWindAngle = Angle(30.0);
    wind.apparentWindSpeed = 10.0;
    wind.trueWindAngle = Angle(45.0);
    wind.trueWindSpeed = 8.0;
    const struct
    {
        const char* choice;
        std::vector<std::string> starts;
    } cases[] = {
        {"0", {"$IIMWV,45.0,T", "$IIMWV,30.0,R", "$IIVWR", "$IIVWT"}},
        {"1", {"$IIMWV,30.0,R", "$IIVWR", "$IIVWT"}},
        {"2", {"$IIMWV,45.0,T", "$IIVWR", "$IIVWT"}},
        {"3", {"$IIVWR", "$IIVWT"}},
        {"-1", {"$IIVWR", "$IIVWT"}},
    };
    for (const auto& c : cases)
    {
        config.InsertValue(Section::cNMEA, Key::cMWVOutputMode, c.choice);
        RecordingNmeaLogger local;
        NMEASender sender(nullptr, config, nullptr, nullptr, local, std::make_unique<CapturingSender>());
        sender.SendWindData(wind);
        const std::vector<std::string> sent = local.For(cLan);
        ASSERT_EQ(sent.size(), c.starts.size()) << "mwvoutputtype " << c.choice;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].rfind(c.starts[i], 0), 0U) << c.choice << ": " << sent[i];
    }
}

TEST_F(NMEASenderTest, ASlowPortGetsEveryThirdSentenceOfATypeButEveryXdrAndTheLanEveryOne)
{
    Filter(0, "HDT,VHW,XDR-a");
    Filter(1, "HDT,VHW,XDR-a", "4800");
    Filter(2, "HDT", "9600");
    EnvironmentDataInfo environment;
    environment.barometer = 1013.0;
    for (int i = 0; i < 9; ++i)
        Sink().SendSpeedHeadingData(Heading());
    for (int i = 0; i < 8; ++i)
        Sink().SendEnvironment(environment); // an XDR on every 4th call

    int port1Hdt = 0, port1Vhw = 0, port1Xdr = 0, port2Hdt = 0;
    for (const BoardMessage& message : Board())
    {
        const bool hdt = message.text.rfind("$IIHDT", 0) == 0;
        if (message.header.bitField == 1)
        {
            port1Hdt += hdt;
            port1Vhw += message.text.rfind("$IIVHW", 0) == 0;
            port1Xdr += message.text.rfind("$IIXDR", 0) == 0;
        }
        else if (message.header.bitField == 2)
            port2Hdt += hdt;
    }
    EXPECT_EQ(port1Hdt, 3);
    EXPECT_EQ(port1Vhw, 3);
    EXPECT_EQ(port1Xdr, 2);
    EXPECT_EQ(port2Hdt, 4) << "9600 baud: every second";
    EXPECT_EQ(logger.For(cLan).size(), 9U + 9U + 2U) << "the LAN is never throttled";
    EXPECT_EQ(logger.For(0x0F01).size(), 3U + 3U + 2U);
}

TEST_F(NMEASenderTest, BoardPortMessagesAreAddressedByTheOutputKey)
{
    Filter(1, "HDT", "38400");
    Filter(0x45, "HDT", "115200"); // NMEA interface unit 1, port 1
    Filter(3, "HDT");             // not an output: ignored
    Sink().SendSpeedHeadingData(Heading());

    const std::vector<BoardMessage> messages = Board();
    ASSERT_EQ(messages.size(), 2U);
    const struct
    {
        uint8_t recipient, instance, bitField;
    } expected[] = {{14, 0, 1}, {37, 1, 1}};
    for (size_t i = 0; i < messages.size(); ++i)
    {
        const OZ_Protocol_Header& h = messages[i].header;
        EXPECT_EQ(h.linkId, '3');
        EXPECT_EQ(h.sender, 15);
        EXPECT_EQ(h.senderInstance, 0);
        EXPECT_EQ(h.messageType, 'D');
        EXPECT_EQ(h.recipient, expected[i].recipient);
        EXPECT_EQ(h.recipientInstance, expected[i].instance);
        EXPECT_EQ(h.bitField, expected[i].bitField);
        EXPECT_EQ(messages[i].text, "$IIHDT,123.4,T*26\r\n");
    }
    EXPECT_EQ(logger.For(0x0F45).size(), 1U);
    EXPECT_TRUE(logger.For(cLan).empty());
}

TEST_F(NMEASenderTest, FastHeadingListsFollowTheFilterAndTheBaudRate)
{
    EventLogWatch log;
    Filter(1, "HDG,HDT", "38400");
    Filter(2, "HDG,HDT", "4800");
    Filter(0x40, "HDT");
    Filter(0x41, "HDT,VHW");
    Sink();
    EXPECT_EQ(Sink().FastHeadingList(1), (std::vector<eSentenceType>{eNmeaHDG, eNmeaHDT}));
    EXPECT_TRUE(Sink().FastHeadingList(2).empty());
    EXPECT_EQ(Sink().FastHeadingList(0x40), (std::vector<eSentenceType>{eNmeaHDT}));
    EXPECT_TRUE(Sink().FastHeadingList(0x41).empty());
    EXPECT_EQ(log.Count("NMEA TX: Cannot send two NMEA0183 sentences at 20Hz with <38400 baud"), 1);
    EXPECT_EQ(log.Count("NMEA fast heading output enabled for NMEA IF:0:Port 0"), 1);
    EXPECT_EQ(log.Count("NMEA fast heading output enabled for OZP"), 0);

    Sink().SendFastHeadingData(Heading());
    std::vector<std::string> sent;
    for (const BoardMessage& message : Board())
        sent.push_back(std::to_string(message.header.recipient) + "/" + std::to_string(message.header.bitField) +
                       " " + message.text);
    EXPECT_EQ(sent, (std::vector<std::string>{"14/1 $HCHDG,125.4,,,2.0,W*3B\r\n", "14/1 $HCHDT,123.4,T*2D\r\n",
                                              "37/0 $HCHDT,123.4,T*2D\r\n"}));
    EXPECT_TRUE(logger.Entries().empty()) << "fast heading is not recorded";
}

TEST_F(NMEASenderTest, AnOversizeSentenceReachesNoOutputAndItsErrorLineIsRateLimited)
{
    EventLogWatch log;
    Filter(0, "BWR,XTE");
    Filter(1, "BWR", "38400");
    GPSWaypointDataInfo waypoint;
    waypoint.m_latitude = 51.5;
    waypoint.m_longitude = -0.12;
    waypoint.m_bearingRLTrue = Angle(225.0);
    waypoint.m_bearingRLMagnetic = Angle(227.0);
    waypoint.m_distanceRL = 1852.0;
    waypoint.m_name = std::string(40, 'W');
    Sink().SendGPSWaypointData(waypoint);
    Sink().SendGPSWaypointData(waypoint);
    EXPECT_EQ(log.Count("Max NMEA Sentence Size exceeded"), 1);
    EXPECT_TRUE(Board().empty());
    const std::vector<std::string> lan = logger.For(cLan);
    ASSERT_EQ(lan.size(), 2U);
    EXPECT_EQ(lan[0].rfind("$IIXTE", 0), 0U);

    waypoint.m_name = "WP1";
    Sink().SendGPSWaypointData(waypoint);
    EXPECT_EQ(Board().size(), 1U);
}

TEST_F(NMEASenderTest, ZdaGoesOutEveryFourthCallWithDateAndTimeFromTheSameSeconds)
{
    Filter(0, "ZDA");
    const int64_t beforeMidnight = 1773619199; // 2026-03-15T23:59:59Z
    for (int i = 0; i < 3; ++i)
        Sink().SendUTCLocalTime(beforeMidnight, 0, 1);
    EXPECT_TRUE(logger.For(cLan).empty());
    Sink().SendUTCLocalTime(beforeMidnight, 0, 14);
    for (int i = 0; i < 4; ++i)
        Sink().SendUTCLocalTime(1773578096, 0, -20); // 2026-03-15T12:34:56Z
    const std::vector<std::string> sent = logger.For(cLan);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].substr(0, sent[0].find('*')), "$IIZDA,235959,15,03,2026,13,");
    EXPECT_EQ(sent[1].substr(0, sent[1].find('*')), "$IIZDA,123456,15,03,2026,-13,");
}

TEST_F(NMEASenderTest, ManOverboardSentences)
{
    Filter(0, "BWR,RMB,MOB,MXS");
    Sink().SendMOBWaypointData(OutputRecords::ManOverboardOneMile());
    const std::vector<std::string> sent = logger.For(cLan);
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_NE(sent[0].find(",225.0,T,227.0,M, 1.0000,N,MOB,A*"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1].substr(0, sent[1].find('*')),
              "$IIRMB,A,0.00,R,,MOB,5130.5000,N,00007.2500,W,1.0,225.0,0.0,A,V");
    EXPECT_NE(sent[2].find("$PMXS,MOB,MOB0007,"), std::string::npos);
    EXPECT_NE(sent[2].find(",0.0,010205.00,0.0,4.0,*"), std::string::npos) << sent[2];
    EXPECT_EQ(sent[3].rfind("$IIMOB,MOB007,A,123456.00,1,150326,", 0), 0U) << sent[3];
}

TEST_F(NMEASenderTest, LegacyXdrSendsEachTransducerAloneAndKeepsItsLastValue)
{
    Filter(0, "XDR-b");
    SensorDataInfo sensors;
    sensors.heel = Angle(5.0, true);
    for (int i = 0; i < 4; ++i)
        Sink().SendSensorData(sensors);
    EXPECT_TRUE(logger.For(cLan).empty()) << "the legacy parts wait for the environment cycle";
    EnvironmentDataInfo environment;
    for (int i = 0; i < 4; ++i)
        Sink().SendEnvironment(environment);
    sensors.heel = Angle();
    for (int i = 0; i < 4; ++i)
        Sink().SendSensorData(sensors);
    for (int i = 0; i < 4; ++i)
        Sink().SendEnvironment(environment);
    const std::vector<std::string> sent = logger.For(cLan);
    ASSERT_EQ(sent.size(), 2U);
    for (const std::string& text : sent)
        EXPECT_EQ(text.substr(0, text.find('*')), "$IIXDR,A,5.0,D,ROLL");
}

TEST_F(NMEASenderTest, DepthAndUnknownValues)
{
    Filter(0, "DPT,DBT,VDR,VLW,VHW,VBW");
    std::list<DepthDataInfo> depths(2);
    depths.front().valid = true;
    depths.front().depth = -999.9;
    depths.front().defaultSource = true;
    depths.back().valid = true;
    depths.back().depth = 12.5;
    Sink().SendDepthData(depths);
    EXPECT_TRUE(logger.For(cLan).empty()) << "the default source has no depth";
    Sink().SendTides(NAN, Angle(90.0));
    Sink().SendTripLogs(NAN, 12.0);
    EXPECT_TRUE(logger.For(cLan).empty()) << "an unknown drift or log is no sentence";
    SpeedHeadingDataInfo noHeading;
    noHeading.boatSpeed = 5.0;
    Sink().SendSpeedHeadingData(noHeading);
    EXPECT_EQ(logger.For(cLan), (std::vector<std::string>{"$IIVHW,,T,,M,5.00,N,9.26,K*5D\r\n",
                                                          "$IIVBW,5.00,,A,,,,,,,*19\r\n"}));
}

TEST_F(NMEASenderTest, APartialLoadChangesNothingAndAFilterNoticeRebuildsTheTables)
{
    EventLogWatch log;
    Filter(0, "HDT");
    Sink().LoadConfig(false);
    EXPECT_TRUE(log.Contains("Loading configuration for NMEA Sender Module"));
    EXPECT_TRUE(Sink().CanBuildSentence(eNmeaHDT));
    Filter(0, "VHW");
    Sink().Update(DataItem(0x9700, eConfigHeading, nullptr));
    EXPECT_TRUE(Sink().CanBuildSentence(eNmeaHDT)) << "not a notice of the filters";
    Sink().Update(DataItem(0x9700, eConfigNmeaFilter, nullptr));
    EXPECT_FALSE(Sink().CanBuildSentence(eNmeaHDT));
    EXPECT_TRUE(Sink().CanBuildSentence(eNmeaVHW));
    EXPECT_TRUE(Sink().CanSendSentence(0, eNmeaVHW, true));
    EXPECT_FALSE(Sink().CanSendSentence(1, eNmeaVHW, true)) << "port 1 unconfigured";
}

TEST_F(NMEASenderTest, TheTablesCanBeRebuiltWhileSentencesGoOut)
{
    Filter(0, "HDT,HDG,VHW");
    Filter(1, "HDT,HDG,VHW", "4800");
    Filter(2, "HDT", "38400");
    Sink();
    std::atomic<bool> stop{false};
    std::thread reloader([&] {
        while (!stop)
            Sink().ReloadConfigurationData();
    });
    for (int i = 0; i < 3000; ++i)
    {
        Sink().SendSpeedHeadingData(Heading());
        Sink().SendFastHeadingData(Heading());
    }
    stop = true;
    reloader.join();
    EXPECT_EQ(logger.For(cLan).size(), 3U * 3000U);
}
