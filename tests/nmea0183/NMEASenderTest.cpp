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
#include "nmea0183/NmeaUtility.h"
#include "support/CapturingSender.h"
#include "support/OutputRecords.h"
#include "support/SinkPass.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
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
    // The sentence with its CR LF, cut to the length the header gives.
    std::string text;
};

// The key the monitor records LAN sentences under. Output 0 in the filters is the LAN and appears
// as 0x0F14, while outputs 1 and 0x45 appear as 0x0F01 and 0x0F45.
constexpr unsigned short cLan = 0x0F14;

// Tests set their filters first and then call Sink(), which builds the sink from the config as it
// stands. Board() shows what went to the board ports, logger what the monitor recorded.
class NMEASenderTest : public ::testing::Test
{
protected:
    NMEASenderTest()
    {
        // Two degrees west, in step with the heading record: 125.4 magnetic goes with 123.4 true,
        // and HDG ends in 2.0,W.
        MagneticVariation::SetForTesting(-2.0);
        // The record of rate-limited log lines outlasts a test; a line held back because an
        // earlier test wrote it would spoil the counts of 1 below.
        EventLogger::ClearRateLimited();
    }
    // The variation is shared by the whole program, so it must not leak into the next test.
    ~NMEASenderTest() override { MagneticVariation::ResetForTesting(); }

    // The output number goes into the key and the section name in decimal, so 0x45 becomes "69".
    // Without a baud argument no rate is written, and a rate set earlier for that output stays.
    void Filter(int output, const std::string& types, const std::string& baud = "")
    {
        config.InsertValue(Section::cNMEA, Key::cNMEATxFilter + std::to_string(output), types);
        if (!baud.empty())
            config.InsertValue(Section::cNMEA + std::to_string(output), Key::cBaudRate, baud);
    }

    NMEASender& Sink()
    {
        // Built on first use, so that the filters are in place by then. A filter changed later has
        // no effect until the sink is told to rebuild its tables or is reset and built again.
        if (!sink)
        {
            auto board = std::make_unique<CapturingSender>();
            // Kept before the ownership moves into the sink. The pointer is good only as long as
            // that sink lives, and is replaced when Sink() builds the next one.
            captured = board.get();
            sink = std::make_unique<NMEASender>(nullptr, config, nullptr, nullptr, logger, std::move(board));
        }
        return *sink;
    }

    // Needs a sink to exist, as captured is null until then. The messages come back in the order
    // they were captured.
    std::vector<BoardMessage> Board()
    {
        std::vector<BoardMessage> messages;
        for (const std::vector<unsigned char>& bytes : captured->Sent())
        {
            BoardMessage message{};
            // Too short to hold a header: copying one from it would read past its end.
            if (bytes.size() < sizeof(OZ_Protocol_Header))
                continue;
            // Copied rather than cast, as a byte buffer need not be aligned for the header type.
            std::memcpy(&message.header, bytes.data(), sizeof(OZ_Protocol_Header));
            // The header's length decides where the text ends, 19 for "$IIHDT,123.4,T*26\r\n". It
            // must not exceed the bytes that follow the header.
            message.text.assign(bytes.begin() + sizeof(OZ_Protocol_Header),
                                bytes.begin() + sizeof(OZ_Protocol_Header) + message.header.GetLength());
            messages.push_back(message);
        }
        return messages;
    }

    static SpeedHeadingDataInfo Heading() { return OutputRecords::Heading(); }

    // Sails for the passes (below) and returns the sentence bytes a second that reached the
    // board ports with the bit field.
    double SailFor(int passes, int bitField);

    ConfigManagerImplementation config;
    RecordingNmeaLogger logger;
    CapturingSender* captured = nullptr;
    // Declared last and so destroyed first, while the config and the logger it was built with
    // still exist.
    std::unique_ptr<NMEASender> sink;
};
} // namespace

TEST_F(NMEASenderTest, SentencesHaveTheExactBytesAndSignedAnglesTheirSideLetter)
{
    Filter(0, "HDT,HDG,VLW,VWR,VWT,MWV,RSA");
    WindDataInfo wind;
    // An angle of -35 shows both forms: MWV writes it as 360 - 35 = 325.0, VWR as 35.0 with L. The
    // true angle of 190 is past the stern, so MWV keeps 190.0 while VWT writes 360 - 190 = 170.0
    // with L.
    wind.apparentWindAngle = Angle(-35.0);
    wind.apparentWindSpeed = 15.3;
    wind.trueWindAngle = Angle(190.0);
    wind.trueWindSpeed = 12.0;
    Sink().SendSpeedHeadingData(Heading());
    Sink().SendTripLogs(1.5, 1234.5);
    Sink().SendWindData(wind);
    SensorDataInfo sensors;
    // One decimal goes out, so -4.26 is rounded to -4.3, and the rudder keeps its sign instead of
    // taking a side letter.
    sensors.rudderAngle = Angle(-4.26);
    Sink().SendSensorData(sensors);

    // The order is the sink's, not the filter's: HDG leaves before HDT though the filter names HDT
    // first. The speeds are converted from knots, so 15.3 becomes 7.9 m/s and 28.3 km/h.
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
        // The choice governs MWV alone: 0 sends the true and the relative form, 1 the relative, 2
        // the true, 3 neither. A value of -1 acts as 3. VWR and VWT go out whatever the choice.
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
        // A logger and a sink of its own for each case: the sink is built after the choice is
        // stored, and the sentences of the case before are not counted again.
        RecordingNmeaLogger local;
        NMEASender sender(nullptr, config, nullptr, nullptr, local, std::make_unique<CapturingSender>());
        sender.SendWindData(wind);
        const std::vector<std::string> sent = local.For(cLan);
        // The loop below indexes both lists by the same number, so a difference in length has to
        // end the test here.
        ASSERT_EQ(sent.size(), c.starts.size()) << "mwvoutputtype " << c.choice;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].rfind(c.starts[i], 0), 0U) << c.choice << ": " << sent[i];
    }
}

TEST_F(NMEASenderTest, ASlowPortGetsEveryThirdSentenceOfATypeButEveryXdrAndTheLanEveryOne)
{
    // Three outputs with the same heading but different rates: the LAN, a port at 4800 baud that
    // takes one sentence in three, and one at 9600 that takes one in two.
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
    // Eight environment calls make two XDR sentences. A throttle of three would have let none of
    // them through by the count HDT follows, so 2 shows that XDR is exempt.
    EXPECT_EQ(port1Xdr, 2);
    // Nine calls at every second one give 4, not 5: the count has to reach two before a sentence
    // goes, so the calls that send are the 2nd, 4th, 6th and 8th.
    EXPECT_EQ(port2Hdt, 4) << "9600 baud: every second";
    EXPECT_EQ(logger.For(cLan).size(), 9U + 9U + 2U) << "the LAN is never throttled";
    // The monitor records for a port what that port was sent, after the throttle: 3 HDT, 3 VHW and
    // 2 XDR.
    EXPECT_EQ(logger.For(0x0F01).size(), 3U + 3U + 2U);
}

TEST_F(NMEASenderTest, BoardPortMessagesAreAddressedByTheOutputKey)
{
    Filter(1, "HDT", "38400");
    // The key fits 0x40 + 4 * unit + port, here 0x40 + 4 + 1; in the same way 0x40 is unit 0, port
    // 0.
    Filter(0x45, "HDT", "115200"); // NMEA interface unit 1, port 1
    Filter(3, "HDT");             // not an output: ignored
    Sink().SendSpeedHeadingData(Heading());

    const std::vector<BoardMessage> messages = Board();
    ASSERT_EQ(messages.size(), 2U);
    const struct
    {
        // The board's own ports share one recipient and instance 0, and an interface unit has
        // another recipient with its unit number as the instance. The bit field carries the port
        // within either, so it alone does not tell output 1 from 0x45.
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
    // Four cases for the fast list: two headings at a rate that allows both, two at one that does
    // not, a single heading with no rate given, and a heading next to a sentence of another kind.
    Filter(1, "HDG,HDT", "38400");
    Filter(2, "HDG,HDT", "4800");
    Filter(0x40, "HDT");
    Filter(0x41, "HDT,VHW");
    Sink();
    EXPECT_EQ(Sink().FastHeadingList(1), (std::vector<eSentenceType>{eNmeaHDG, eNmeaHDT}));
    // The whole list is dropped when the rate is too low for two, rather than cut to one heading.
    EXPECT_TRUE(Sink().FastHeadingList(2).empty());
    EXPECT_EQ(Sink().FastHeadingList(0x40), (std::vector<eSentenceType>{eNmeaHDT}));
    // VHW in the filter keeps the fast heading off this output altogether, so only filters made of
    // headings alone qualify.
    EXPECT_TRUE(Sink().FastHeadingList(0x41).empty());
    EXPECT_EQ(log.Count("NMEA TX: Cannot send two NMEA0183 sentences at 20Hz with <38400 baud"), 1);
    EXPECT_EQ(log.Count("NMEA fast heading output enabled for NMEA IF:0:Port 0"), 1);
    EXPECT_EQ(log.Count("NMEA fast heading output enabled for OZP"), 0);

    Sink().SendFastHeadingData(Heading());
    std::vector<std::string> sent;
    for (const BoardMessage& message : Board())
        sent.push_back(std::to_string(message.header.recipient) + "/" + std::to_string(message.header.bitField) +
                       " " + message.text);
    // The fast sentences start with HC instead of II, which changes their checksums too: HDT ends
    // in 2D here and in 26 in the ordinary output. Outputs 2 and 0x41 have empty lists and get
    // nothing.
    EXPECT_EQ(sent, (std::vector<std::string>{"14/1 $HCHDG,125.4,,,2.0,W*3B\r\n", "14/1 $HCHDT,123.4,T*2D\r\n",
                                              "37/0 $HCHDT,123.4,T*2D\r\n"}));
    EXPECT_TRUE(logger.Entries().empty()) << "fast heading is not recorded";
}

TEST_F(NMEASenderTest, ABaudRateIsOneWholePositiveDecimalNumber)
{
    // A sign, or a number whose low 32 bits are 38400, is no baud rate of 38400: the port
    // keeps the throttle of an unknown rate and gets no two fast headings.
    Filter(1, "HDG,HDT", "+38400");
    Filter(2, "HDG,HDT", "4294975696");
    // Blanks around the digits are accepted: this reads as 115200, above the 38400 that two fast
    // headings need.
    Filter(0x40, "HDG,HDT", " 115200 ");
    Sink();
    EXPECT_TRUE(Sink().FastHeadingList(1).empty());
    EXPECT_TRUE(Sink().FastHeadingList(2).empty());
    EXPECT_EQ(Sink().FastHeadingList(0x40), (std::vector<eSentenceType>{eNmeaHDG, eNmeaHDT}));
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
    waypoint.m_xte = 0.0;
    // The 40 characters of the name push BWR over the size limit. XTE carries no name, so it still
    // fits and shows that one oversize sentence does not stop the others of the same record.
    waypoint.m_name = std::string(40, 'W');
    Sink().SendGPSWaypointData(waypoint);
    // Sent twice to see the error logged once while XTE goes out both times, which makes the 2 LAN
    // sentences below.
    Sink().SendGPSWaypointData(waypoint);
    EXPECT_EQ(log.Count("Max NMEA Sentence Size exceeded"), 1);
    EXPECT_TRUE(Board().empty());
    const std::vector<std::string> lan = logger.For(cLan);
    ASSERT_EQ(lan.size(), 2U);
    EXPECT_EQ(lan[0].rfind("$IIXTE", 0), 0U);

    // The same record with a short name reaches the port, so the earlier refusals came from the
    // length alone and left nothing behind.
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
    // This fourth call is the one that sends, and it uses its own values: the zone is the 14 given
    // here, limited to 13, not the 1 of the calls before.
    Sink().SendUTCLocalTime(beforeMidnight, 0, 14);
    // The count starts again after a sentence, so four more calls give exactly one. The zone is
    // limited downwards as well, from -20 to -13.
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
              "$IIRMB,A,0.00,R,,MOB,5130.5000,N,00007.2500,W,1.0,225.0,,A,V");
    EXPECT_NE(sent[2].find("$PMXS,MOB,MOB0007,"), std::string::npos);
    // The time in the water is written as hours, minutes and seconds: 010205.00 is 1 h 2 min 5 s.
    EXPECT_NE(sent[2].find(",0.0,010205.00,0.0,4.0,*"), std::string::npos) << sent[2];
    EXPECT_EQ(sent[3].rfind("$IIMOB,MOB007,A,123456.00,1,150326,", 0), 0U) << sent[3];

    // The time in the water with its hours whole; none while the clock stands before the trigger.
    MOBWaypointDataInfo mob = OutputRecords::ManOverboardOneMile();
    for (const auto& c : {std::make_pair<int64_t, const char*>(180061, ",0.0,500101.00,0.0,"),
                          std::make_pair<int64_t, const char*>(-5, ",0.0,,0.0,")})
    {
        // 180061 s is 50 h, 1 min and 1 s, written 500101.00: the hours do not wrap at 24. The -5
        // stands for a clock set back behind the trigger, and leaves the field empty.
        mob.timeInWater = c.first;
        Sink().SendMOBWaypointData(mob);
        std::string mxs;
        // The monitor still holds the sentences of the earlier sends, so the loop runs to the end
        // to keep the latest one.
        for (const std::string& sentence : logger.For(cLan))
            if (sentence.rfind("$PMXS", 0) == 0)
                mxs = sentence;
        EXPECT_NE(mxs.find(c.second), std::string::npos) << mxs;
    }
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
    // The roll is now unknown, yet the next environment cycle sends 5.0 again: an unknown value
    // does not replace the last one kept.
    sensors.heel = Angle();
    for (int i = 0; i < 4; ++i)
        Sink().SendSensorData(sensors);
    for (int i = 0; i < 4; ++i)
        Sink().SendEnvironment(environment);
    const std::vector<std::string> sent = logger.For(cLan);
    // One sentence for each of the two environment cycles of four calls.
    ASSERT_EQ(sent.size(), 2U);
    for (const std::string& text : sent)
        EXPECT_EQ(text.substr(0, text.find('*')), "$IIXDR,A,5.0,D,ROLL");
}

TEST_F(NMEASenderTest, DepthAndUnknownValues)
{
    Filter(0, "DPT,DBT,VDR,VLW,VHW,VBW");
    std::list<DepthDataInfo> depths(2);
    depths.front().valid = true;
    // The default source has no usable depth. The second record has one, 12.5, but is not the
    // default, and the sink does not fall back on it.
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
    // A known speed is enough for VHW, with its two heading fields empty. Comparing the whole list
    // also proves that nothing before this call was sent.
    EXPECT_EQ(logger.For(cLan), (std::vector<std::string>{"$IIVHW,,T,,M,5.00,N,9.26,K*5D\r\n",
                                                          "$IIVBW,5.00,,A,,,,,,,*19\r\n"}));
}

// A depth of -0.0 (a sounder's "-0.0") is no negative depth: every sentence writes 0.00.
TEST_F(NMEASenderTest, ANegativeZeroGoesOutWithoutItsSign)
{
    Filter(0, "DPT,DBT");
    std::list<DepthDataInfo> depths(1);
    depths.front().valid = true;
    // Minus zero compares equal to zero, so a test for a value below 0 does not catch it, while
    // printing it would still give "-0.00".
    depths.front().depth = -0.0;
    depths.front().defaultSource = true;
    Sink().SendDepthData(depths);
    const std::vector<std::string> sent = logger.For(cLan);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("$IIDPT,0.00,0.00,*", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1].rfind("$IIDBT,0.00,f,0.00,M,0.00,F,*", 0), 0u) << sent[1];
    for (const std::string& sentence : sent)
        EXPECT_TRUE(NmeaUtility::CheckCrC(sentence.c_str(), static_cast<int>(sentence.size()))) << sentence;
}

TEST_F(NMEASenderTest, APartialLoadChangesNothingAndAFilterNoticeRebuildsTheTables)
{
    EventLogWatch log;
    Filter(0, "HDT");
    // A partial load writes its log line but leaves the filter tables as they were, so HDT stays
    // available.
    Sink().LoadConfig(false);
    EXPECT_TRUE(log.Contains("Loading configuration for NMEA Sender Module"));
    EXPECT_TRUE(Sink().CanBuildSentence(eNmeaHDT));
    // The stored filter now differs from the tables in the sink. They are to change on the filter
    // notice alone, not on the heading notice sent before it.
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
    // Built before the thread starts: Sink() creates the object on its first call and has no guard
    // against two threads doing so at once.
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
    // The thread must have ended before the count is taken, and before the test returns, since it
    // works on the fixture's sink by reference.
    stop = true;
    reloader.join();
    // Three sentences in each of the 3000 rounds, none lost: a sentence must never meet a
    // half-built table. The fast headings sent in between do not count, as they are not recorded.
    EXPECT_EQ(logger.For(cLan).size(), 3U * 3000U);
}

namespace
{
// The checksum a sentence should carry: the exclusive or of the characters between '$' and
// '*', as two upper-case hexadecimal digits.
std::string ExpectedChecksum(const std::string& sentence)
{
    unsigned char sum = 0;
    for (size_t i = 1; i < sentence.size() && sentence[i] != '*'; ++i)
        sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(sentence[i]));
    // Two digits and the closing zero. The format pads a small sum, so 5 gives "05".
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", sum);
    return text;
}

// The text matches the pattern, in which "NOW" stands for the current time of day
// (hhmmss.00) and every other character for itself.
bool MatchesAt(const std::string& text, const std::string& pattern)
{
    const std::string now = "NOW";
    const size_t at = pattern.find(now);
    if (at == std::string::npos)
        return text == pattern;
    const size_t time = 9; // hhmmss.00
    // The length is tested first, so the loop below can index all nine characters of the time
    // without running off the text.
    if (text.size() < at + time || text.compare(0, at, pattern, 0, at) != 0)
        return false;
    // Position 6 has to be the point and the other eight digits. The cast is needed because
    // isdigit is undefined for a negative char.
    for (size_t i = 0; i < time; ++i)
        if (i == 6 ? text[at + i] != '.' : !std::isdigit(static_cast<unsigned char>(text[at + i])))
            return false;
    // Goes on behind the time, nine characters on in the text but three in the pattern. With
    // "A,NOW,B" against "A,123456.00,B" that leaves ",B" on both sides, which is compared whole.
    return MatchesAt(text.substr(at + time), pattern.substr(at + now.size()));
}
} // namespace

// A value that is not known leaves its field empty, never 0 (nor "nan"); a sentence whose key
// value is not known is not sent. The checksums cover the sentences as sent.
TEST_F(NMEASenderTest, UnknownValuesLeaveTheirFieldsEmpty)
{
    // A waypoint with its true bearing and both distances but no magnetic bearing, no great-circle
    // bearing, no cross-track error and no speed towards it. One of the cases below sends it by
    // reference, so it must outlive the table.
    GPSWaypointDataInfo waypoint;
    waypoint.m_latitude = 51.5;
    waypoint.m_longitude = -0.12;
    waypoint.m_bearingRLTrue = Angle(225.0);
    waypoint.m_distanceRL = 1852.0;
    waypoint.m_distanceGC = 1852.0;
    waypoint.m_xte = NAN;
    waypoint.m_vmc = NAN;
    waypoint.m_name = "WP1";
    MOBWaypointDataInfo mob = OutputRecords::ManOverboardOneMile();
    mob.bearingMagnetic = Angle();
    mob.boatCog = Angle();
    mob.boatSog = NAN;
    const struct
    {
        const char* name;
        const char* filter;
        bool variation;  // a variation has been computed (2 degrees west)
        // A std::function and not a plain function pointer, as some of the lambdas capture the
        // records above.
        std::function<void(NMEASender&)> send;
        // An empty list means the case must send nothing at all.
        std::vector<std::string> sent;  // each up to its '*'
    } cases[] = {
        {"MWD without a variation", "MWD", false,
         [](NMEASender& s) {
             WindDataInfo wind;
             // Without a variation the true direction cannot be turned into a magnetic one, so
             // that field stays empty and the sentence goes out all the same.
             wind.trueWindDirection = Angle(200.0);
             wind.trueWindSpeed = 10.0;
             s.SendWindData(wind);
         },
         {"$IIMWD,200.0,T,,M,10.00,N,5.14,M"}},
        {"MWV without the apparent angle", "MWV,VWR", true,
         [](NMEASender& s) {
             WindDataInfo wind;
             // A wind speed alone is not enough: the angle is the key value of both MWV and VWR.
             wind.apparentWindSpeed = 10.0;
             s.SendWindData(wind);
         },
         {}},
        {"HDG without a variation", "HDG", false,
         [](NMEASender& s) {
             SpeedHeadingDataInfo heading = OutputRecords::Heading();
             heading.magneticVariation = Angle();
             s.SendSpeedHeadingData(heading);
         },
         {"$IIHDG,125.4,,,,"}},
        {"VHW without the true heading", "VHW", true,
         [](NMEASender& s) {
             SpeedHeadingDataInfo heading = OutputRecords::Heading();
             heading.headingTrue = Angle();
             s.SendSpeedHeadingData(heading);
         },
         {"$IIVHW,,T,125.40,M,6.50,N,12.04,K"}},
        {"VHW and VBW without heading and speed", "VHW,VBW", true,
         [](NMEASender& s) {
             SpeedHeadingDataInfo nothing;
             // With neither heading nor speed known, VHW and VBW have nothing to tell; with a
             // speed alone they are sent, as the depth test above shows.
             nothing.boatSpeed = NAN;
             s.SendSpeedHeadingData(nothing);
         },
         {}},
        {"RMC without course, speed and variation", "RMC", false,
         [](NMEASender& s) {
             GPSLatLonDataInfo fix = OutputRecords::PositionFix();
             // The position is the key value of RMC, so it goes out with speed, course and
             // variation empty.
             fix.m_courseOverGround = Angle();
             fix.m_speedOverGround = NAN;
             s.SendLatLong(fix);
         },
         {"$IIRMC,123456.00,A,5130.5000,N,00007.2500,W,,,150326,,,A"}},
        {"A fix without its longitude", "GLL,GGA,RMC", true,
         [](NMEASender& s) {
             GPSLatLonDataInfo fix = OutputRecords::PositionFix();
             // Half a position is no position: one unknown coordinate stops all three sentences.
             fix.m_longitude = NAN;
             s.SendLatLong(fix);
         },
         {}},
        {"VTG without the magnetic course", "VTG", true,
         [](NMEASender& s) {
             GPSDataInfo gps;
             gps.m_courseTrue = Angle(10.0);
             // VTG is held back as a whole when the magnetic course is unknown, even with the true
             // course and the speed at hand.
             gps.m_courseMagnetic = Angle();
             gps.m_speedOverGround = 5.0;
             s.SendGPSData(gps);
         },
         {}},
        {"Waypoint without magnetic bearings, great-circle bearing, XTE and VMC", "BWR,BWC,RMB,XTE", true,
         [&](NMEASender& s) { s.SendGPSWaypointData(waypoint); },
         {"$IIBWR,NOW,5130.0000,N,00007.2000,W,225.0,T,,M,  1.0,N,WP1,A",
          "$IIRMB,A,,,,WP1,5130.0000,N,00007.2000,W,1.0,,,V,A"}},
        {"VDR without a set", "VDR", true, [](NMEASender& s) { s.SendTides(1.5, Angle()); },
         {"$IIVDR,,T,,M,1.5,N"}},
        {"VDR without a variation", "VDR", false, [](NMEASender& s) { s.SendTides(1.5, Angle(90.0)); },
         {"$IIVDR,90.0,T,,M,1.5,N"}},
        {"MOB without magnetic bearing, boat course and speed", "BWR,MXS,MOB", true,
         [&](NMEASender& s) { s.SendMOBWaypointData(mob); },
         {"$IIBWR,NOW,5130.5000,N,00007.2500,W,225.0,T,,M, 1.0000,N,MOB,A",
          "$PMXS,MOB,MOB0007,NOW,5130.5000,N,00007.2500,W,0.0,010205.00,,,",
          "$IIMOB,MOB007,A,123456.00,1,150326,NOW,5130.5000,N,00007.2500,W,,,,0"}},
        // A restored MOB whose stored trigger could not be read: no trigger time, date or
        // time in the water, whatever the record holds; the position and range as ever.
        {"MOB with its trigger unknown", "BWR,RMB,MXS,MOB", true,
         [](NMEASender& s) {
             MOBWaypointDataInfo unknown = OutputRecords::ManOverboardOneMile();
             unknown.triggerKnown = false;
             // The time in the water is what a clock of 1773578096 gives against a trigger of 0.
             // The flag has to win over both numbers, which must not reach any sentence.
             unknown.timeInWater = 1773578096;
             unknown.triggerTime = 0;
             s.SendMOBWaypointData(unknown);
         },
         {"$IIBWR,NOW,5130.5000,N,00007.2500,W,225.0,T,227.0,M, 1.0000,N,MOB,A",
          "$IIRMB,A,0.00,R,,MOB,5130.5000,N,00007.2500,W,1.0,225.0,,A,V",
          "$PMXS,MOB,MOB0007,NOW,5130.5000,N,00007.2500,W,0.0,,0.0,4.0,",
          "$IIMOB,MOB007,A,,1,,NOW,5130.5000,N,00007.2500,W,0.0,4.0,,0"}},
        // Neither a dead-reckoned nor a GNSS range (the record as the MOB gives it then), or a
        // bearing without its range: no range sentence, never a range of 0, while the MOB's
        // position, trigger and time in the water go on.
        {"MOB without a range", "BWR,RMB,MXS,MOB", true,
         [](NMEASender& s) {
             MOBWaypointDataInfo none = OutputRecords::ManOverboardOneMile();
             none.range = MOBWaypointDataInfo().range;
             none.bearingTrue = Angle();
             none.bearingMagnetic = Angle();
             none.positionKind = 0;
             s.SendMOBWaypointData(none);
         },
         {"$PMXS,MOB,MOB0007,NOW,5130.5000,N,00007.2500,W,0.0,010205.00,0.0,4.0,",
          "$IIMOB,MOB007,A,123456.00,1,150326,NOW,5130.5000,N,00007.2500,W,0.0,4.0,,0"}},
        {"MOB with a bearing and no range", "BWR,RMB,MXS,MOB", true,
         [](NMEASender& s) {
             MOBWaypointDataInfo none = OutputRecords::ManOverboardOneMile();
             // The bearings stay known here, so this shows that it is the range which decides
             // whether BWR and RMB are sent.
             none.range = NAN;
             s.SendMOBWaypointData(none);
         },
         {"$PMXS,MOB,MOB0007,NOW,5130.5000,N,00007.2500,W,0.0,010205.00,0.0,4.0,",
          "$IIMOB,MOB007,A,123456.00,1,150326,NOW,5130.5000,N,00007.2500,W,0.0,4.0,,0"}},
        // A MOB raised before the first fix: its dead-reckoned range and bearing go out with
        // empty position fields; what carries only its position waits for it.
        {"MOB without its position", "BWR,RMB,MXS,MOB", true,
         [](NMEASender& s) {
             MOBWaypointDataInfo unplaced = OutputRecords::ManOverboardOneMile();
             // Range and bearing keep BWR and RMB going, while the other two sentences need the
             // position and are not sent.
             unplaced.mobLatitude = NAN;
             unplaced.mobLongitude = NAN;
             s.SendMOBWaypointData(unplaced);
         },
         {"$IIBWR,NOW,,,,,225.0,T,227.0,M, 1.0000,N,MOB,A", "$IIRMB,A,0.00,R,,MOB,,,,,1.0,225.0,,A,V"}},
        {"MOB without its position or a range", "BWR,RMB,MXS,MOB", true,
         [](NMEASender& s) {
             MOBWaypointDataInfo none = OutputRecords::ManOverboardOneMile();
             none.mobLatitude = NAN;
             none.mobLongitude = NAN;
             none.range = NAN;
             none.bearingTrue = Angle();
             none.bearingMagnetic = Angle();
             s.SendMOBWaypointData(none);
         },
         {}},
        // The anchor watch's record (a distance and bearing, no waypoint position, no track):
        // no cross-track error of 0, known distance or not.
        {"The anchor's record", "BWR,BWC,RMB,XTE", true,
         [](NMEASender& s) {
             GPSWaypointDataInfo anchor;
             anchor.m_distanceGC = 100.0;
             anchor.m_bearingGCTrue = Angle(180.0);
             s.SendGPSWaypointData(anchor);
             // A default record follows the anchor's, to cover a distance that is unknown as well.
             s.SendGPSWaypointData(GPSWaypointDataInfo());
         },
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The variation is program-wide and keeps the value of the case before, so it is set or
        // cleared each time.
        if (c.variation)
            MagneticVariation::SetForTesting(-2.0);
        else
            MagneticVariation::ResetForTesting();
        config.InsertValue(Section::cNMEA, Key::cNMEATxFilter + std::string("0"), c.filter);
        RecordingNmeaLogger local;
        NMEASender sender(nullptr, config, nullptr, nullptr, local, std::make_unique<CapturingSender>());
        c.send(sender);
        std::vector<std::string> bodies;
        for (const std::string& text : local.For(cLan))
        {
            const size_t star = text.find('*');
            ASSERT_NE(star, std::string::npos) << text;
            EXPECT_EQ(text.substr(star + 1, 2), ExpectedChecksum(text)) << text;
            EXPECT_EQ(text.find("nan"), std::string::npos) << text;
            bodies.push_back(text.substr(0, star));
        }
        // Reports the difference and moves on to the next case, where an assertion would end the
        // whole test. Skipping the comparison also keeps the index below within both lists.
        if (bodies.size() != c.sent.size())
        {
            ADD_FAILURE() << "sent " << ::testing::PrintToString(bodies);
            continue;
        }
        for (size_t i = 0; i < bodies.size(); ++i)
            EXPECT_TRUE(MatchesAt(bodies[i], c.sent[i])) << bodies[i] << "\n  expected " << c.sent[i];
    }
}

namespace
{
// Every sentence the sink builds, MOB and MXS aside (they go out only while a man
// overboard is active).
const char* const cWholeSet = "MWD,MWV,VPW,VWR,VWT,HDG,HDM,HDT,VHW,VBW,ROT,GLL,GGA,RMC,VTG,ZDA,DPT,DBT,XTE,BWR,BWC,"
                              "RMB,MTW,MTA,MMB,XDR-a,VLW,VDR,RSA";

// Drives the sink as the distribution thread does for the given passes of 325 ms (13 slots,
// the fast heading in every second one, the time at each new UT second), every record full.
void Sail(NMEASender& sink, int passes)
{
    // 325 ms over 13 slots makes 25 ms a slot, so a fast heading in every second slot comes to 20
    // a second.
    constexpr int passMs = 325;
    constexpr int slots = 13;
    SinkPass records;
    records.waypoint.m_latitude = 51.5;
    records.waypoint.m_longitude = -0.12;
    records.waypoint.m_name = "WP1";
    records.speed.magneticVariation = Angle(-2.0);
    int64_t lastSecond = -1;
    // Counts on across the passes. As 13 is odd, starting it again in each pass would give 6 fast
    // headings a pass instead of 6.5 on average.
    int fastCounter = 0;
    for (int pass = 0; pass < passes; ++pass)
    {
        // True for passes 0, 4, 8 and so on, which is once in 1300 ms.
        const bool quarter = pass % 4 == 0;
        for (int slot = 0; slot < slots; ++slot)
        {
            if (++fastCounter % 2 == 0)
                sink.SendFastHeadingData(records.speed);
            // The time follows from pass and slot, not from a clock: pass 3, slot 1 is 3 * 325 +
            // 25 = 1000 ms, the first slot of the next second.
            const int64_t second = 1773578096 + (int64_t{pass} * passMs + slot * (passMs / slots)) / 1000;
            if (second != lastSecond)
                sink.SendUTCLocalTime(second, second, 0);
            lastSecond = second;
            // The tasks in their slots; the rest have nothing for this sink.
            if (slot == 0)
                sink.SendWindData(records.wind);
            else if (slot == 2)
                sink.SendSpeedHeadingData(records.speed);
            else if (slot == 3 && pass % 2 == 0)
            {
                sink.SendLatLong(records.position);
                sink.SendGPSData(records.gps);
            }
            else if (slot == 4 && quarter)
                sink.SendUTCLocalTime(second, second, 0);
            else if (slot == 5)
                sink.SendDepthData(records.depths);
            else if (slot == 6 && quarter)
                sink.SendGPSWaypointData(records.waypoint);
            else if (slot == 7 && quarter)
                sink.SendEnvironment(records.environment);
            else if (slot == 8 && quarter)
                sink.SendTripLogs(12.34, 1234.0);
            else if (slot == 9 && quarter)
                sink.SendTides(1.2, Angle(90.0));
            else if (slot == 10)
                sink.SendSensorData(records.sensors);
        }
    }
}
} // namespace

double NMEASenderTest::SailFor(int passes, int bitField)
{
    // The port's bit field says nothing of the unit, so a caller sets up a single output for each
    // number it asks about. The sink should be fresh, as sentences captured earlier would be added
    // in.
    Sail(Sink(), passes);
    size_t bytes = 0;
    for (const BoardMessage& message : Board())
        if (message.header.bitField == bitField)
            bytes += message.text.size();
    // Divides by the simulated time, so the speed of the machine plays no part: 400 passes stand
    // for 130 s. The text is counted with its CR LF and without the link header, which is what the
    // serial port carries.
    return static_cast<double>(bytes) * 1000.0 / (passes * 325.0);
}

// The figure of the whole set on a 4800-baud port at its throttle of 3: more than the 480
// bytes a second the port carries, and the load's warning names the port.
TEST_F(NMEASenderTest, AWholeSentenceSetOverrunsA4800BaudPortAndIsWarnedOf)
{
    EventLogWatch log;
    Filter(1, cWholeSet, "4800");
    Sink();
    const double sent = SailFor(400, 1);
    std::cout << "whole sentence set, 4800 baud, throttle 3: " << sent << " bytes a second\n";
    RecordProperty("bytes_per_second", static_cast<int>(sent));
    EXPECT_GT(sent, 480.0);
    // The estimate comes from the filter and the rate, the measured figure from the sentences; a
    // tenth between them is allowed.
    EXPECT_NEAR(Sink().EstimatedLineLoad(1), sent, 0.1 * sent);
    EXPECT_EQ(log.Count("NMEA TX: OZP Port 1 at 4800 baud carries 480 bytes a second, its filter asks about"), 1);
}

// The warning comes exactly when the port cannot carry what it is sent, the fast heading
// included; the estimate it rests on agrees with what reaches the port.
TEST_F(NMEASenderTest, AFilterIsWarnedOfOnlyWhenItsPortCannotCarryIt)
{
    const struct
    {
        int output;
        const char* filter;
        const char* baud;
        // At 4800 baud the fast headings settle the matter: 20 a second of the 19-byte HDT take
        // 380 bytes, while the 25-byte HDG would take 500 of the 480 there are.
        const char* port;  // the name in the warning; null for none
    } cases[] = {
        {1, "HDT,VHW,MWV,DPT,RMC", "4800", nullptr},
        {2, cWholeSet, "38400", nullptr},
        {0x45, cWholeSet, "4800", "NMEA IF:1:Port 1"},
        {2, "HDT", "4800", nullptr},   // the fast heading, 20 a second
        {2, "HDG", "4800", "OZP Port 2"}, // the longer fast heading does not fit
        {1, cWholeSet, "9600", "OZP Port 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.filter) + " at " + c.baud);
        EventLogWatch log;
        // The warnings are rate-limited, so one from an earlier case could otherwise silence the
        // one expected here.
        EventLogger::ClearRateLimited();
        // Clears the filters of the cases before, leaving just one output with a filter when the
        // sink is built.
        config.DeleteSection(Section::cNMEA);
        Filter(c.output, c.filter, c.baud);
        // The old sink goes with its captured messages, and the next call builds one that loads
        // this case's settings.
        sink.reset();
        Sink();
        // The low two bits are the port number the header carries: 0x45 & 3 is 1.
        const double sent = SailFor(400, c.output & 3);
        // A byte takes ten bits on the line with its start and stop bits, so 38400 baud carries
        // 3840 bytes a second.
        const double capacity = std::stod(c.baud) / 10.0;
        EXPECT_NEAR(Sink().EstimatedLineLoad(c.output), sent, 0.1 * sent) << "the estimate holds within a tenth";
        // Checked both ways: an overrun without a warning fails, and so does a warning for a port
        // that copes.
        EXPECT_EQ(sent > capacity, c.port != nullptr) << sent << " bytes a second";
        EXPECT_EQ(log.Count("NMEA TX: "), c.port != nullptr ? 1 : 0);
        if (c.port != nullptr)
        {
            EXPECT_EQ(log.Count(std::string("NMEA TX: ") + c.port + " at " + c.baud + " baud"), 1);
        }
    }
}
