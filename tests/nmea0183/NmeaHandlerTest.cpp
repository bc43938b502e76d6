#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "calc/DepthData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/Route.h"
#include "navigation/WayPoint.h"
#include "navigation/WayPointManager.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaRange.h"
#include "nmea0183/NmeaUtility.h"
#include "model/FieldLookup.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "sensors/Alarm.h"
#include "sensors/ManOverboard.h"
#include "support/RecordingDatabase.h"
#include "support/BusCapture.h"
#include "support/FakeDataStore.h"
#include "support/ItemFields.h"
#include "support/RecordingNmeaLogger.h"
#include "support/EventLogWatch.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
class NmeaHandlerTest : public ::testing::Test
{
protected:
    NmeaHandlerTest()
    {
        MagneticVariation::SetForTesting(-2.0);
        EventLogger::ClearRateLimited();
    }
    ~NmeaHandlerTest() override { MagneticVariation::ResetForTesting(); }

    void Filter(int port, const std::string& kinds)
    {
        config.InsertValue(Section::cNMEA, Key::cNMEARxFilter + std::to_string(port), kinds);
    }

    NmeaHandler& Handler(ManOverboard* mob = nullptr, const std::shared_ptr<WayPointManager>& wayPoints = nullptr)
    {
        if (!handler)
            handler = std::make_unique<NmeaHandler>(config, store, mob, bus.Bus(), logger, wayPoints, clock);
        return *handler;
    }

    // Hands the handler one raw text item of a board port (sender 7) or of the LAN inputs.
    void Receive(const std::string& text, eSenderId sender = static_cast<eSenderId>(7),
                 eSenderInstance instance = static_cast<eSenderInstance>(1))
    {
        DataItem raw(sender, instance, nullptr, '3');
        ASSERT_TRUE(raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size())));
        Handler().Update(raw);
    }

    void ReceiveLan(const std::string& text)
    {
        Receive(text, eSenderNMEA0183, static_cast<eSenderInstance>(NmeaHandler::cLanInstance));
    }

    ConfigManagerImplementation config;
    FakeDataStore store;
    RecordingNmeaLogger logger;
    BusCapture bus;
    // The handler's clock, set before its first use.
    NmeaSourcePriority::ClockFunction clock = &NmeaSourcePriority::Clock::now;
    std::unique_ptr<NmeaHandler> handler;
};

// "$" + body + "*hh\r\n" with the body's checksum.
std::string Sentence(const std::string& body)
{
    char checksum[8];
    std::snprintf(checksum, sizeof(checksum), "*%02X\r\n",
                  NmeaUtility::CalcCrc(body.c_str(), static_cast<int>(body.size())));
    return "$" + body + checksum;
}

const DataElement* Element(const std::vector<DataItem>& items, eFieldId field)
{
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == field)
                return element.get();
    return nullptr;
}
} // namespace

TEST_F(NmeaHandlerTest, HdgGivesDeviationVariationAndBothHeadings)
{
    Filter(1, "HDG,MWV");
    Receive("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].m_linkId, eLinkA);
    EXPECT_EQ(items[0].GetSenderPair(), 0x0701);
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDeviationDeg), std::vector<double>{-2.0});
    EXPECT_EQ(ValuesOf(items, eFieldMagneticVariationDeg), std::vector<double>{3.0});
    EXPECT_FALSE(Element(items, eFieldHeadingDeviationDeg)->m_ages);
    EXPECT_FALSE(Element(items, eFieldMagneticVariationDeg)->m_ages);
    ASSERT_EQ(ValuesOf(items, eFieldHeadingDegM_0501).size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegM_0501)[0], 98.0, 1e-9);
    // The sentence's own variation (3 E), not the model's (2 W): true = magnetic + 3.
    EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegT_0500)[0], 101.0, 1e-9);
}

TEST_F(NmeaHandlerTest, MwvRelativeGivesSignedAngleAndSpeedByUnit)
{
    Filter(1, "MWV");
    Receive("$WIMWV,270.0,R,12.0,N,A*15\r\n$WIMWV,45.0,T,6.0,M,A*11\r\n$WIMWV,45.0,T,6.0,M,V*06\r\n");
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(ValuesOf(items, eFieldRawMAWADeg).size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldRawMAWADeg)[0], -90.0, 1e-9);
    EXPECT_EQ(ValuesOf(items, eFieldRawMAWSKts), std::vector<double>{12.0});
    EXPECT_EQ(ValuesOf(items, eFieldTrueWindAngle), std::vector<double>{45.0});
    EXPECT_EQ(ValuesOf(items, eFieldCalcWaterTWSMS), std::vector<double>{6.0});
}

TEST_F(NmeaHandlerTest, AFilterKeyNamesItsPortByTheWholeRestInDecimal)
{
    // Leading digits of the rest name no port: "1x" is not port 1.
    const struct
    {
        const char* rest;
        int port;
        bool published;
    } cases[] = {{"1x", 1, false}, {"2.0", 2, false}, {"3 4", 3, false}, {"05", 5, true}};
    for (const auto& c : cases)
        config.InsertValue(Section::cNMEA, Key::cNMEARxFilter + std::string(c.rest), "HDT");
    Handler();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rest);
        const size_t before = bus.Wait().size();
        Receive("$IIHDT,45.0,T*13\r\n", static_cast<eSenderId>(7), static_cast<eSenderInstance>(c.port));
        EXPECT_EQ(bus.Wait().size(), before + (c.published ? 1U : 0U));
    }
}

TEST_F(NmeaHandlerTest, PortWithoutFilterPublishesNothingYetIsMonitored)
{
    Filter(2, "HDG");
    Receive("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
    EXPECT_TRUE(bus.Wait().empty());
    const auto entries = logger.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, "HDG");
    EXPECT_EQ(entries[0].pair, 0x0701);
    EXPECT_EQ(entries[0].text, "$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
}

TEST_F(NmeaHandlerTest, RefusedLinesPublishNothingAndAreNotMonitored)
{
    Filter(1, "HDG");
    const std::string good = "$IIHDG,100.0,2.0,W,3.0,E*5B";
    const std::vector<std::string> bad = {
        "$IIHDG,100.0,2.0,W,3.0,E*5C",                                // wrong checksum
        "$IIHDG,100.0,2.0,W,3.0,E",                                   // no checksum
        "$iiHDG,100.0,2.0,W,3.0,E*5B",                                // lower-case address
        "\x01\xff garbage garbage garbage",                           // garbage
        "$IIHDG,100.0,2.0,W,3.0,E" + std::string(80, ' ') + "*5B",    // too long
    };
    for (const std::string& line : bad)
        Receive(line + "\r\n");
    EXPECT_TRUE(bus.Wait().empty());
    EXPECT_TRUE(logger.Entries().empty());
    Receive(good + "\r\n");
    EXPECT_EQ(bus.Wait().size(), 1u);
}

TEST_F(NmeaHandlerTest, OverlongLineIsDroppedWholeNotCutIntoASentence)
{
    Filter(1, "HDG");
    // Without dropping the whole line, its last 27 characters would be taken as a sentence.
    Receive(std::string(92, 'x') + "$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
    EXPECT_TRUE(bus.Wait().empty());
}

TEST_F(NmeaHandlerTest, TheEndOfAnItemEndsItsLastLine)
{
    Filter(0, "HDT");
    Filter(1, "HDT");
    // UDP datagrams and board messages of one sentence each, without CR LF.
    for (int i = 0; i < 8; ++i)
    {
        ReceiveLan("$IIHDT,45.0,T*13");
        Receive("$IIHDT,45.0,T*13");
    }
    std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 16u);
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegT_0500), std::vector<double>(16, 45.0));
    EXPECT_EQ(items[0].GetSenderPair(), 0x0C14);
    EXPECT_EQ(items[1].GetSenderPair(), 0x0701);

    // On the LAN a sentence cut over two items is two broken lines; nothing of it is kept for
    // the next item, which is taken whole. (A board port joins them: the next test.)
    const size_t before = bus.Wait().size();
    ReceiveLan("$IIHDT,45.0,");
    ReceiveLan("T*13\r\n");
    ReceiveLan("$IIHDT,46.0,");
    ReceiveLan("$IIHDT,47.0,T*11\r\n$IIHDT,48.0,T*1E");
    items = bus.Wait();
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegT_0500), (std::vector<double>{47.0, 48.0}));
}

// A board forwards its serial port's bytes as they come: a sentence split over two of a
// port's items is joined, whole sentences without CR LF are taken at the end of their item.
TEST_F(NmeaHandlerTest, ABoardPortsSentenceSplitOverItsItemsIsJoined)
{
    Filter(1, "HDT");
    Filter(2, "HDT");
    const std::string hdt = "$IIHDT,123.4,T*26";
    ASSERT_TRUE(NmeaUtility::CheckCrC(hdt.c_str(), static_cast<int>(hdt.size())));
    const auto port = [](int number) { return static_cast<eSenderInstance>(number); };
    const eSenderId board = static_cast<eSenderId>(7);
    const struct
    {
        const char* name;
        std::vector<std::pair<int, std::string>> items; // port, text
        std::vector<double> headings;                   // in order, after the last item
    } cases[] = {
        {"split in a field", {{1, "$IIHDT,12"}, {1, "3.4,T*26\r\n"}}, {123.4}},
        {"split before the line end", {{1, "$IIHDT,123.4,T*2"}, {1, "6"}}, {123.4}},
        {"the other port's items between", {{1, "$IIHDT,12"}, {2, "$IIHDT,45.0,T*13"}, {1, "3.4,T*26"}},
         {45.0, 123.4}},
        {"split over three items", {{1, "$IIHDT"}, {1, ",123.4"}, {1, ",T*26\r\n$IIHDT,45.0,T*13"}}, {123.4, 45.0}},
        // A new sentence at the start of the next item: the kept part is dropped.
        {"a new sentence follows", {{1, "$IIHDT,12"}, {1, "$IIHDT,45.0,T*13"}}, {45.0}},
        // A part that is too long already is dropped up to its line end.
        {"an overlong part", {{1, std::string(100, 'x')}, {1, "$IIHDT,45.0,T*13"}, {1, std::string(100, 'y')},
                              {1, "yy\r\n$IIHDT,45.0,T*13"}},
         {45.0, 45.0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = bus.Wait().size();
        for (const auto& [number, text] : c.items)
            Receive(text, board, port(number));
        std::vector<DataItem> items = bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(ValuesOf(items, eFieldHeadingDegT_0500), c.headings);
        // Nothing is left waiting: the next item of each port starts afresh.
        Receive("\r\n", board, port(1));
        Receive("\r\n", board, port(2));
    }

    // An encapsulated sentence ('!') starts anew too: it reaches the NMEA monitor whole.
    const std::string ais = "!" + Sentence("AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D,0").substr(1);
    Receive("$IIHDT,12", board, port(1));
    Receive(ais, board, port(1));
    ASSERT_FALSE(logger.Entries().empty());
    EXPECT_EQ(logger.Entries().back().text, ais);

    // A whole sentence without CR LF is taken at the end of its item, not at the next one.
    for (const double heading : {45.0, 123.4})
    {
        const size_t before = bus.Wait().size();
        Receive(heading == 45.0 ? "$IIHDT,45.0,T*13" : hdt, board, port(1));
        const std::vector<DataItem> items = bus.Wait();
        ASSERT_EQ(items.size(), before + 1);
        EXPECT_EQ(ValuesOf({items.back()}, eFieldHeadingDegT_0500), std::vector<double>{heading});
    }

    // The ports waiting with an unfinished line are bounded: one more port's part is dropped.
    EventLogWatch log;
    Filter(1000, "HDT");
    Handler().Update(DataItem(0x9700, eConfigNmeaFilter, nullptr));
    for (size_t i = 0; i < NmeaHandler::cMaxPartLines; ++i)
        Receive("$IIHDT,12", board, port(static_cast<int>(100 + i)));
    const size_t before = bus.Wait().size();
    Receive("$IIHDT,12", board, port(1000));
    Receive("3.4,T*26", board, port(1000));
    EXPECT_EQ(bus.Wait().size(), before);
    EXPECT_TRUE(log.Contains("ports already wait for theirs")) << log.NewText();
}

// Ports that send the start of a line and fall silent fill the table of unfinished lines; a
// line waits only cPartLineWait for its rest, so once theirs are older the live ports' split
// sentences are joined again, however many ports fell silent.
TEST_F(NmeaHandlerTest, StaleUnfinishedLinesMakeRoomForLivePorts)
{
    NmeaSourcePriority::Clock::time_point now{std::chrono::hours(1)};
    clock = [&now] { return now; };
    Filter(1, "HDT");
    Filter(2, "HDT");
    const eSenderId board = static_cast<eSenderId>(14);
    const auto port = [](int number) { return static_cast<eSenderInstance>(number); };
    const auto headings = [this](size_t before) {
        std::vector<DataItem> items = bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
        return ValuesOf(items, eFieldHeadingDegT_0500);
    };
    const auto split = [&](int number) {
        Receive("$IIHDT,12", board, port(number));
        Receive("3.4,T*26\r\n", board, port(number));
    };

    EventLogWatch log;
    for (int silent = 3; silent <= 102; ++silent)
        Receive("$IIHDT,45", board, port(silent));
    EXPECT_TRUE(log.Contains("ports already wait for theirs")) << log.NewText();

    // While the silent ports' lines may still be finished, the table stays full.
    now += NmeaHandler::cPartLineWait;
    size_t before = bus.Wait().size();
    split(1);
    EXPECT_TRUE(headings(before).empty());

    // Older than that, they make room: both live ports' split sentences are joined, as they
    // are 65 s later, and no further line is dropped for a full table.
    now += std::chrono::milliseconds(1);
    EventLogger::ClearRateLimited();
    const EventLogWatch later;
    for (const auto wait : {std::chrono::seconds(0), std::chrono::seconds(65)})
    {
        now += wait;
        before = bus.Wait().size();
        split(1);
        split(2);
        EXPECT_EQ(headings(before), (std::vector<double>{123.4, 123.4}));
    }
    EXPECT_FALSE(later.Contains("ports already wait for theirs")) << later.NewText();

    // A port's own line that waited too long is not joined to its next item.
    before = bus.Wait().size();
    Receive("$IIHDT,12", board, port(1));
    now += NmeaHandler::cPartLineWait + std::chrono::milliseconds(1);
    Receive("3.4,T*26\r\n", board, port(1));
    EXPECT_TRUE(headings(before).empty());
    before = bus.Wait().size();
    Receive("$IIHDT,12", board, port(1));
    now += NmeaHandler::cPartLineWait;
    Receive("3.4,T*26\r\n", board, port(1));
    EXPECT_EQ(headings(before), std::vector<double>{123.4});
}

TEST_F(NmeaHandlerTest, LanTextUsesFilterOfPortZeroAndFilterReloads)
{
    ReceiveLan("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
    EXPECT_TRUE(bus.Wait().empty());
    Filter(0, "GGA,XDR-b,HDG");
    Handler().Update(DataItem(0x9700, eConfigHeading, nullptr));
    ReceiveLan("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
    EXPECT_TRUE(bus.Wait().empty());
    Handler().Update(DataItem(0x9700, eConfigNmeaFilter, nullptr));
    ReceiveLan("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n");
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].GetSenderPair(), 0x0C14);
}

TEST_F(NmeaHandlerTest, ZdaIsUtcWhateverTheTimeZone)
{
    Filter(1, "ZDA");
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    setenv("TZ", "OZT-5", 1); // a POSIX zone five hours east, needing no zone files
    tzset();
    Receive("$GPZDA,120000.00,01,01,2026,00,00*63\r\n");
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    const std::vector<DataItem> items = bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldExternalTime), std::vector<double>{1767268800.0});
    EXPECT_EQ(ValuesOf(items, eFieldExternalDate), std::vector<double>{1767268800.0});
    EXPECT_FALSE(Element(items, eFieldExternalTime)->m_ages);
}

// A date or time outside the calendar is no time: a ZDA with one gives no external time (C's
// conversion would carry 31 February into March), and an RMC whose date is unknown keeps its fix.
TEST_F(NmeaHandlerTest, ADateOutsideTheCalendarGivesNoTimeAndAnRmcKeepsItsFix)
{
    Filter(1, "ZDA,RMC");
    for (const char* body : {"GPZDA,120000.00,31,02,2026,00,00", "GPZDA,246060.00,32,13,2004,00,00",
                             "GPZDA,246060.00,01,01,2026,00,00", "GPZDA,120000.00,29,02,2025,00,00"})
        Receive(Sentence(body));
    Receive(Sentence("GPZDA,120000.00,01,01,2026,00,00"));
    const std::vector<DataItem> times = bus.Wait();
    EXPECT_EQ(ValuesOf(times, eFieldExternalTime), std::vector<double>{1767268800.0});
    EXPECT_EQ(ValuesOf(times, eFieldExternalDate), std::vector<double>{1767268800.0});

    // A real receiver's RMC just after the GPS week rollover of April 2019.
    Receive("$GPRMC,000231.099,A,4829.0005,N,00022.0015,E,0.15,212.28,2208-1,,,A*73\r\n");
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(ValuesOf(items, eFieldGNSSLatitude).size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLatitude)[0], 48.483341667, 1e-9);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLongitude)[0], 0.366691667, 1e-9);
    ASSERT_EQ(ValuesOf(items, eFieldGNSSSOGKts).size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSSOGKts)[0], 0.15, 1e-9);
    ASSERT_EQ(ValuesOf(items, eFieldGNSSCOGT).size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSCOGT)[0], 212.28, 1e-6);
    EXPECT_EQ(ValuesOf(items, eFieldExternalTime).size(), 1u) << "the good ZDA's only";
}

// A second 60 is a leap second only at 23:59 of the last day of a month: a ZDA's own date
// decides, and a GGA's time is of today. On another day the time is unknown, as any impossible
// time is: no clock is set to the next day's midnight, and a fix keeps the clock's time.
namespace
{
std::atomic<int64_t> g_leapClockMs{0};
}

TEST_F(NmeaHandlerTest, ALeapSecondOnlyEndsAMonth)
{
    TimeUtility::SetClockForTesting([] { return g_leapClockMs.load(); });
    Filter(1, "ZDA,GGA");
    const struct
    {
        const char* body;
        std::vector<double> time; // the external time it gives
    } zdas[] = {
        {"GPZDA,235960.00,15,03,2026,00,00", {}},
        {"GPZDA,235960.00,30,03,2026,00,00", {}},
        {"GPZDA,235960.00,31,03,2026,00,00", {1775001600.0}}, // 1 April 00:00:00
        {"GPZDA,235960.00,31,12,2016,00,00", {1483228800.0}},
        {"GPZDA,235959.00,15,03,2026,00,00", {1773619199.0}},
    };
    // Only the items a sentence adds: the bus keeps every item.
    size_t seen = 0;
    const auto added = [&] {
        std::vector<DataItem> items = bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(seen));
        seen += items.size();
        return items;
    };
    for (const auto& c : zdas)
    {
        const EventLogWatch log;
        Receive(Sentence(c.body));
        EXPECT_EQ(ValuesOf(added(), eFieldExternalTime), c.time) << c.body;
        if (c.time.empty())
        {
            EXPECT_TRUE(log.Contains("NMEA time field 23:59:60 not on the last day of a month, time unknown: 235960.00"))
                << c.body << ": " << log.NewText();
        }
        EventLogger::ClearRateLimited();
    }

    const struct
    {
        int64_t todayS; // midnight of the clock's day, which is at 23:59:59
        double fixTime;
    } days[] = {{1773532800, 86399.0}, {1774915200, 86400.0}, {1782777600, 86400.0}};
    for (const auto& day : days)
    {
        g_leapClockMs = (day.todayS + 86399) * 1000;
        Receive(Sentence("GPGGA,235960,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,"));
        const std::vector<DataItem> items = added();
        EXPECT_EQ(ValuesOf(items, eFieldGNSSFixTime), std::vector<double>{day.fixTime}) << day.todayS;
        EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude), std::vector<double>{50.5}) << day.todayS;
    }
    TimeUtility::SetClockForTesting(nullptr);
}

TEST_F(NmeaHandlerTest, LowerRankedHeadingIsRefusedWhileHigherIsFresh)
{
    Filter(1, "HDG,HDM");
    Receive("$IIHDG,100.0,,,,*48\r\n$IIHDM,50.0,M*17\r\n");
    const std::vector<DataItem> items = bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegM_0501), std::vector<double>{100.0});
}

TEST_F(NmeaHandlerTest, PositionTrackAndTransducerSentences)
{
    Filter(1, "GGA,RMC,VTG,XDR");
    const struct
    {
        std::string body;
        eFieldId field;
        double value;
    } cases[] = {
        {"GPGGA,120000.00,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", eFieldGNSSLatitude, 50.5},
        {"GPGGA,120000.00,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", eFieldGNSSLongitude, -1.25},
        {"GPGGA,120000.00,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", eFieldGNSSFixTime, 43200.0},
        {"GPGGA,120000.00,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", eFieldNumberOfSatellites, 8.0},
        {"GPVTG,90.0,T,92.0,M,6.5,N,12.0,K,A", eFieldGNSSCOGT, 90.0},
        {"GPVTG,90.0,T,92.0,M,6.5,N,12.0,K,A", eFieldGNSSSOGKts, 6.5},
        {"IIXDR,C,21.5,C,AirTemp,P,101300,P,Baro", eFieldAirTempDegC_0700, 21.5},
        {"IIXDR,C,21.5,C,AirTemp,P,101300,P,Baro", eFieldRawBarometerBar, 1.013},
        {"IIXDR,A,-3.5,D,Rudder", eFieldRudderAngleDeg, -3.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        Receive(Sentence(c.body));
        const std::vector<double> values = ValuesOf(bus.Wait(), c.field);
        ASSERT_FALSE(values.empty());
        EXPECT_NEAR(values.back(), c.value, 1e-9);
    }
    // The transducer has a field of its own named after it, carrying the unit letter.
    const std::vector<std::string> units = TextsOf(bus.Wait(), FieldLookup::GetFieldIdForString("AirTemp"));
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.back(), "C");
}

TEST_F(NmeaHandlerTest, GgaWithoutFixGivesOnlyItsQualityAndXdrBadNamesAreDropped)
{
    Filter(1, "GGA,XDR");
    Receive(Sentence("GPGGA,120000.00,5030.000,N,00115.000,W,0,00,,,M,,M,,"));
    Receive(Sentence("IIXDR,C,30.0,C,Bad-Name,C,12.0,C,Water_1"));
    const std::vector<DataItem> items = bus.Wait();
    EXPECT_FALSE(HasField(items, eFieldGNSSLatitude));
    EXPECT_EQ(ValuesOf(items, eFieldGNSSIntegrity), std::vector<double>{0.0});
    EXPECT_EQ(ValuesOf(items, eFieldSeaTempDegC), std::vector<double>{12.0});
    EXPECT_FALSE(HasField(items, eFieldAirTempDegC_0700));
}

TEST_F(NmeaHandlerTest, MobSentenceActsOnlyOnAPortWhoseFilterListsMob)
{
    RecordingDatabase database;
    ExpeditionLoggerImplementation expeditionLogger(*bus.Bus());
    ExpeditionSender expedition(nullptr, config, &database, expeditionLogger);
    ManOverboard mob(config, nullptr, &database, expedition, bus.Bus(), nullptr);
    Filter(1, "HDG");
    Filter(2, "MOB");
    Handler(&mob);
    const std::string sentence =
        Sentence("IIMOB,MOB07,A,123456.00,1,150326,123456.00,5130.500,N,00007.250,W,225.0,1.0,235009999,1");
    Receive(sentence, static_cast<eSenderId>(7), static_cast<eSenderInstance>(1));
    bus.Wait();
    EXPECT_FALSE(mob.IsActive());
    Receive(sentence, static_cast<eSenderId>(7), static_cast<eSenderInstance>(2));
    bus.Wait();
    EXPECT_TRUE(mob.IsActive());
    handler.reset();
    Alarm::m_mobActive = false;
    Alarm::m_mobChanged = false;
}

namespace
{
struct FieldValue
{
    eFieldId field;
    double value;
};

// Every field of the table, each with its value, in the items.
void ExpectFields(const std::vector<DataItem>& items, const std::vector<FieldValue>& expected)
{
    for (const FieldValue& e : expected)
    {
        const std::vector<double> values = ValuesOf(items, e.field);
        ASSERT_EQ(values.size(), 1u) << std::hex << "field 0x" << static_cast<int>(e.field);
        EXPECT_NEAR(values[0], e.value, 1e-6) << std::hex << "field 0x" << static_cast<int>(e.field);
    }
}
} // namespace

TEST_F(NmeaHandlerTest, WaypointSentencesGiveBearingDistanceAndNames)
{
    Filter(1, "BWC,BWR,RMB");
    // Variation -2 (west): magnetic = true + 2.
    const struct
    {
        std::string body;
        std::vector<FieldValue> fields;
        const char* from;
    } cases[] = {
        {"GPBWC,120000.00,5030.000,N,00115.000,W,45.0,T,47.5,M,2.5,N,MARK,A",
         {{eFieldWaypointLatitude, 50.5},
          {eFieldWaypointLongitude, -1.25},
          {eFieldBearingToWptTGC, 45.0},
          {eFieldBearingToWptMGC, 47.5},
          {eFieldDistToWaypointGC, 2.5 * 1852.0}},
         nullptr},
        {"GPBWR,120000.00,5030.000,S,00115.000,E,45.0,T,47.5,M,2.5,N,MARK,A",
         {{eFieldWaypointLatitude, -50.5},
          {eFieldWaypointLongitude, 1.25},
          {eFieldBearingToWptTRL, 45.0},
          {eFieldBearingToWptMRL, 47.5},
          {eFieldDistToWptNm, 2.5 * 1852.0}},
         nullptr},
        {"GPRMB,A,0.5,L,HOME,MARK,5030.000,N,00115.000,W,2.0,45.0,4.0,V,A",
         {{eFieldWaypointLatitude, 50.5},
          {eFieldWaypointLongitude, -1.25},
          {eFieldGNSSXTE, -0.5 * 1852.0},
          {eFieldGNSSVMC, 4.0},
          {eFieldDistToWptNm, 2.0 * 1852.0},
          {eFieldBearingToWptTRL, 45.0},
          {eFieldBearingToWptMRL, 47.0},
          {eFieldTimeToWaypoint, 1800.0}},
         "HOME"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        handler.reset();
        BusCapture fresh;
        handler = std::make_unique<NmeaHandler>(config, store, nullptr, fresh.Bus(), logger, nullptr);
        Receive(Sentence(c.body));
        const std::vector<DataItem> items = fresh.Wait();
        ASSERT_EQ(items.size(), 1u);
        ExpectFields(items, c.fields);
        EXPECT_EQ(TextsOf(items, eFieldWaypointTo), std::vector<std::string>{"MARK"});
        EXPECT_EQ(TextsOf(items, eFieldWaypointFrom).size(), c.from ? 1u : 0u);
        handler.reset();
    }
}

TEST_F(NmeaHandlerTest, WaypointSentencesFailingTheirTestsPublishNothing)
{
    Filter(1, "BWC,BWR,RMB");
    const std::vector<std::string> refused = {
        "GPBWC,120000.00,5030.000,N,00115.000,W,45.0,T,47.5,M,2.5,N,MARK,N", // mode N
        "GPBWR,120000.00,0000.000,N,00000.000,W,45.0,T,47.5,M,2.5,N,MARK,A", // no position
        "GPBWC,120000.00,5030.000,N,00115.000,W,45.0,T,47.5,M,0.0,N,MARK,A", // distance 0
        "GPRMB,V,0.5,L,HOME,MARK,5030.000,N,00115.000,W,2.0,45.0,4.0,V,A",   // status V
        "GPRMB,A,0.5,L,HOME,MARK,5030.000,N,00115.000,W,0.0,45.0,4.0,V,A",   // range 0
        "GPRMB,A,0.5,L,HOME,MARK,0000.000,N,00115.000,W,2.0,45.0,4.0,V,A",   // latitude 0
    };
    for (const std::string& body : refused)
        Receive(Sentence(body));
    EXPECT_TRUE(bus.Wait().empty());

    // Closing velocity 0: everything but the time to the waypoint.
    Receive(Sentence("GPRMB,A,0.5,R,,MARK,5030.000,N,00115.000,W,2.0,45.0,0.0,V,A"));
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ValuesOf(items, eFieldGNSSXTE), std::vector<double>{926.0});
    EXPECT_FALSE(HasField(items, eFieldTimeToWaypoint));
    EXPECT_FALSE(HasField(items, eFieldWaypointFrom));
    EXPECT_EQ(TextsOf(items, eFieldWaypointTo), std::vector<std::string>{"MARK"});
}

// RMB's time to go is range over closing velocity in whole seconds, published only within
// the 32 bits every reader of the field takes (as the other navigation inputs bound it):
// a longer one is left out rather than read back wrapped, and the rest of the sentence stays.
TEST_F(NmeaHandlerTest, RmbTimeToGoIsWholeWithinTheBoundOrLeftOut)
{
    Filter(1, "RMB");
    const struct
    {
        const char* range;
        const char* velocity;
        double seconds; // < 0: none
    } cases[] = {
        {"2.0", "4.0", 1800.0},
        {"100.0", "2.0", 180000.0},              // 50 h
        {"36.0", "1.0", 129600.0},               // a day and a half
        {"5965.2", "0.01", 2147472000.0},        // just within the bound
        {"5965.3", "0.01", -1.0},                // just beyond it
        {"9999.9", "0.001", -1.0},               // once 1,639,901,632 s after wrapping
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.range) + " nm at " + c.velocity + " kn");
        handler.reset();
        BusCapture fresh;
        handler = std::make_unique<NmeaHandler>(config, store, nullptr, fresh.Bus(), logger, nullptr);
        Receive(Sentence(std::string("GPRMB,A,0.5,L,HOME,MARK,5030.000,N,00115.000,W,") + c.range + ",45.0," +
                         c.velocity + ",V,A"));
        const std::vector<DataItem> items = fresh.Wait();
        handler.reset();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(ValuesOf(items, eFieldDistToWptNm).size(), 1u);
        if (c.seconds < 0)
            EXPECT_FALSE(HasField(items, eFieldTimeToWaypoint));
        else
            EXPECT_EQ(ValuesOf(items, eFieldTimeToWaypoint), std::vector<double>{c.seconds});
    }
}

TEST_F(NmeaHandlerTest, WaypointAndRouteNamesMeetTheWaypointManagersChecks)
{
    const auto wayPoints = std::make_shared<WayPointManager>(config, nullptr, store);
    Filter(1, "WPL,RTE,BWC,RMB");
    Handler(nullptr, wayPoints);
    const std::string control = std::string("B") + '\x01' + "D";
    const std::string high = std::string("B") + '\xE9' + "D";
    for (const std::string& name : {std::string("HOME"), std::string("MARK"), control, high, std::string(" ")})
        Receive(Sentence("GPWPL,5030.000,N,00115.000,W," + name));
    Receive(Sentence("GPRTE,1,1,c,R1,HOME,MARK"));
    Receive(Sentence("GPRTE,1,1,c,R" + std::string(1, '\x7F') + ",HOME,MARK"));
    // A bearing sentence names a waypoint too: its values stay, the name does not.
    Receive(Sentence("GPBWC,120000.00,5030.000,N,00115.000,W,45.0,T,47.5,M,2.5,N," + control + ",A"));
    Receive(Sentence("GPRMB,A,0.5,L," + high + "," + control + ",5030.000,N,00115.000,W,2.0,45.0,4.0,V,A"));

    std::vector<std::string> names;
    for (const auto& wayPoint : wayPoints->GetWayPoints())
    {
        names.push_back(wayPoint->m_name);
        EXPECT_EQ(wayPoint->m_sender, static_cast<eSenderId>(7));
        EXPECT_EQ(wayPoint->m_instance, static_cast<eSenderInstance>(1));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"HOME", "MARK"}));
    const auto routes = wayPoints->GetRoutes();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes.begin()->first, "R1");

    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(ValuesOf(items, eFieldDistToWaypointGC), std::vector<double>{2.5 * 1852.0});
    EXPECT_TRUE(TextsOf(items, eFieldWaypointTo).empty());
    EXPECT_TRUE(TextsOf(items, eFieldWaypointFrom).empty());
    handler.reset();
}

TEST_F(NmeaHandlerTest, DepthSentencesReachTheDepthServiceByPriority)
{
    config.InsertValue("DepthSource0", "Source", "NMEA0183");
    config.InsertValue("DepthSource0", "Instance", "3");
    config.InsertValue("DepthSource0", "Datum", "0.5");
    DepthData depth(config, nullptr, store, bus.Bus(), nullptr);
    Filter(3, "DPT,DBT");
    const auto receive = [this](const std::string& body) {
        Receive(Sentence(body), eSenderNMEA0183, static_cast<eSenderInstance>(3));
    };
    receive("SDDBT,41.0,f,12.5,M,6.8,F"); // the datum of the source as offset
    receive("SDDPT,10.0,0.3");
    receive("SDDBT,41.0,f,12.5,M,6.8,F"); // DPT (rank 5) is fresh: refused
    const std::vector<DataItem> items = bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldDepthMetres), (std::vector<double>{12.5, 10.0}));
    EXPECT_EQ(ValuesOf(items, eFieldTransducerDatumM), (std::vector<double>{0.5, 0.3}));
    handler.reset();
}

TEST_F(NmeaHandlerTest, HeadingSourcesByRankWithTheirAttitudeWhateverTheRank)
{
    Filter(1, "DYN,ASHR");
    Receive(Sentence("INDYN,1.0,2.0,3.0,120.0,4.0,5.0,6.0,7.0,8.0,9.0"));
    std::vector<DataItem> items = bus.Wait();
    ExpectFields(items, {{eFieldHeadingDegT_0500, 120.0},
                         {eFieldHeadingDegM_0501, 122.0},
                         {eFieldHeelAngleDeg, 4.0},
                         {eFieldTrimAngle, -5.0},
                         {eFieldYawGyroRate, 6.0},
                         {eFieldHeelGyroRate, 7.0},
                         {eFieldPitchGyroRate, -8.0}});

    // ASHR ranks below DYN, which is fresh: its heading is refused, its attitude kept.
    Receive(Sentence("PASHR,120000.00,90.0,T,1.5,-2.0,0.1,0.1,0.1,0.2,1,0"));
    // IMU status not 0: nothing.
    Receive(Sentence("PASHR,120000.00,90.0,T,1.5,-2.0,0.1,0.1,0.1,0.2,1,1"));
    items = bus.Wait();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegT_0500), std::vector<double>{120.0});
    EXPECT_EQ(ValuesOf(items, eFieldHeelAngleDeg), (std::vector<double>{4.0, 1.5}));
    EXPECT_EQ(ValuesOf(items, eFieldTrimAngle), (std::vector<double>{-5.0, -2.0}));

    // ASHR alone on another port: magnetic reference.
    Filter(2, "ASHR");
    Handler().Update(DataItem(0x9700, eConfigNmeaFilter, nullptr));
    Receive(Sentence("PASHR,120000.00,90.0,M,1.5,-2.0,0.1,0.1,0.1,0.2,1,0"), static_cast<eSenderId>(7),
            static_cast<eSenderInstance>(2));
    items = bus.Wait();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(ValuesOf({items[2]}, eFieldHeadingDegM_0501), std::vector<double>{90.0});
    EXPECT_EQ(ValuesOf({items[2]}, eFieldHeadingDegT_0500), std::vector<double>{88.0});
}

TEST_F(NmeaHandlerTest, VhwHeadingAndSpeedArePrioritisedApart)
{
    Filter(1, "VHW");
    Filter(2, "HDG,VHW");
    const std::string vhw = Sentence("IIVHW,45.0,T,47.0,M,6.5,N,12.0,K");
    Receive(vhw);
    std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 1u);
    // Both headings of the sentence are taken, each once, as sent.
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegT_0500), std::vector<double>{45.0});
    EXPECT_EQ(ValuesOf(items, eFieldHeadingDegM_0501), std::vector<double>{47.0});
    EXPECT_EQ(ValuesOf(items, eFieldBoatSpeedKts_0202), std::vector<double>{6.5});
    EXPECT_EQ(ValuesOf(items, eFieldBoatSpeedKmh), std::vector<double>{12.0});

    // Port 2 sent HDG: the VHW's heading is refused, its speed still taken.
    Receive("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n", static_cast<eSenderId>(7), static_cast<eSenderInstance>(2));
    Receive(vhw, static_cast<eSenderId>(7), static_cast<eSenderInstance>(2));
    items = bus.Wait();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(HasField({items[2]}, eFieldHeadingDegT_0500));
    EXPECT_EQ(ValuesOf({items[2]}, eFieldBoatSpeedKts_0202), std::vector<double>{6.5});
}

// A sentence's own true and magnetic values are the values: one is made from the other with
// the model's variation only when the sentence gives none, never over one it sent.
TEST_F(NmeaHandlerTest, ASentencesOwnTrueAndMagneticValuesAreNeverReplacedByMadeOnes)
{
    MagneticVariation::SetForTesting(4.4);
    constexpr double cAbsent = -1.0;
    const struct
    {
        const char* kind;
        std::string body;
        eFieldId trueField;
        eFieldId magneticField;
        double trueValue; // cAbsent: none published
        double magneticValue;
    } cases[] = {
        {"VHW", "VWVHW,123.0,T,121.0,M,6.5,N,12.0,K", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 123.0, 121.0},
        {"VHW", "VWVHW,,T,121.0,M,6.5,N,12.0,K", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 125.4, 121.0},
        {"VHW", "VWVHW,123.0,T,,M,6.5,N,12.0,K", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 123.0, 118.6},
        {"VHW", "VWVHW,123.0,T,121.0,X,6.5,N,12.0,K", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 123.0, 118.6},
        {"HDT", "HEHDT,123.0,T", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 123.0, 118.6},
        {"HDM", "HCHDM,121.0,M", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 125.4, 121.0},
        {"HDG", "HCHDG,121.0,,,,", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 125.4, 121.0},
        // HDG with its own variation: the true heading is made with that one.
        {"HDG", "HCHDG,121.0,,,3.0,W", eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, 118.0, 121.0},
        {"VTG", "GPVTG,90.0,T,85.0,M,6.5,N,12.0,K,A", eFieldGNSSCOGT, eFieldGNSSCOGM, 90.0, 85.0},
        {"VTG", "GPVTG,,T,85.0,M,6.5,N,12.0,K,A", eFieldGNSSCOGT, eFieldGNSSCOGM, 89.4, 85.0},
        {"VTG", "GPVTG,90.0,T,,M,6.5,N,12.0,K,A", eFieldGNSSCOGT, eFieldGNSSCOGM, 90.0, 85.6},
        {"RMC", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", eFieldGNSSCOGT, eFieldGNSSCOGM,
         84.4, 80.0},
        {"MWD", "WIMWD,270.0,T,268.0,M,12.5,N,6.4,M", eFieldCalcGroundTWDDegT, eFieldCalcGroundTWDDegM, 270.0,
         268.0},
        {"MWD", "WIMWD,270.0,T,,M,12.5,N,6.4,M", eFieldCalcGroundTWDDegT, eFieldCalcGroundTWDDegM, 270.0, cAbsent},
        {"VDR", "IIVDR,123.0,T,125.0,M,1.5,N", eFieldCurrentDirectnDegT, eFieldCurrentDirectnDegM, 123.0, 125.0},
        {"BWC", "GPBWC,220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM,A", eFieldBearingToWptTGC,
         eFieldBearingToWptMGC, 213.8, 218.0},
        {"BWR", "GPBWR,220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM,A", eFieldBearingToWptTRL,
         eFieldBearingToWptMRL, 213.8, 218.0},
    };
    // One port for each case, so that no sentence's rank stands in another's way.
    int port = 1;
    for (const auto& c : cases)
        Filter(port++, c.kind);
    port = 1;
    size_t seen = 0;
    for (const auto& c : cases)
    {
        Receive(Sentence(c.body), static_cast<eSenderId>(7), static_cast<eSenderInstance>(port++));
        const std::vector<DataItem> items = bus.Wait();
        ASSERT_EQ(items.size(), seen + 1) << c.body;
        const std::vector<DataItem> last = {items.back()};
        seen = items.size();
        for (const auto& [field, expected] : {std::pair{c.trueField, c.trueValue}, {c.magneticField, c.magneticValue}})
        {
            const std::vector<double> values = ValuesOf(last, field);
            if (expected == cAbsent)
            {
                EXPECT_TRUE(values.empty()) << c.body << " field " << field;
                continue;
            }
            ASSERT_EQ(values.size(), 1u) << c.body << " field " << field;
            EXPECT_NEAR(values[0], expected, 1e-9) << c.body << " field " << field;
        }
    }
}

TEST_F(NmeaHandlerTest, XdrNamesRegisterOnlyWholeAndOfAllowedCharacters)
{
    Filter(1, "XDR");
    const struct
    {
        std::string name;
        bool taken;
    } cases[] = {
        {std::string(31, 'N'), true},
        {"Gauge_9", true},
        {std::string(32, 'M'), false}, // would be cut to 31 characters, naming another transducer
        {std::string(40, 'K'), false},
        {"Temp.1", false},
        {std::string("Bad") + '\x1b' + "[2J", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(EscapeForLog(c.name));
        EventLogWatch log;
        EventLogger::ClearRateLimited();
        const size_t before = bus.Wait().size();
        Receive(Sentence("IIXDR,G,4.5,N," + c.name));
        const std::vector<DataItem> items = bus.Wait();
        EXPECT_EQ(items.size() - before, c.taken ? 1u : 0u);
        EXPECT_EQ(log.Contains("NMEA XDR transducer name refused"), !c.taken) << log.NewText();
        // Peer text reaches the event log escaped.
        EXPECT_EQ(log.NewText().find('\x1b'), std::string::npos);
    }
}

namespace
{
// "$" + body + "*hh\r\n", the checksum worked out here, not by the codec under test.
std::string Checked(const std::string& body)
{
    unsigned checksum = 0;
    for (const char c : body)
        checksum ^= static_cast<unsigned char>(c);
    const char* const hex = "0123456789ABCDEF";
    return "$" + body + "*" + hex[checksum >> 4] + hex[checksum & 15] + "\r\n";
}

struct Published
{
    eFieldId field;
    double value;
    bool integer; // an integer element (a character one too), else a floating or angle one
};

bool ByField(const Published& a, const Published& b)
{
    return a.field < b.field;
}
} // namespace

TEST_F(NmeaHandlerTest, EachSentenceKindGivesItsFieldsAndValues)
{
    // The clock stands at 18:00:00 UTC: the time of reception of a fix without its own time.
    struct FixedClock
    {
        FixedClock() { TimeUtility::SetClockForTesting([] { return int64_t{1797271200000}; }); }
        ~FixedClock() { TimeUtility::SetClockForTesting(nullptr); }
    } const clock;
    // Variation -2 (west): magnetic = true + 2.
    const double latitude = 50.0 + 30.5 / 60.0;
    const double longitude = 1.0 + 15.25 / 60.0;
    const struct
    {
        std::string body;
        std::vector<Published> fields; // every value of the line's item; none: no item
        const char* logLine;           // an event-log line the sentence writes
    } cases[] = {
        {"GPGLL,5030.500,N,00115.250,W,123456.00,A,A",
         {{eFieldGNSSLatitudeNMEA0183, 5030.5, false},
          {eFieldGNSSNorthSouth, 'N', true},
          {eFieldGNSSLatitude, latitude, false},
          {eFieldGNSSLongitudeNMEA0183, 115.25, false},
          {eFieldGNSSEastWest, 'W', true},
          {eFieldGNSSLongitude, -longitude, false},
          {eFieldGNSSFixTime, 12 * 3600 + 34 * 60 + 56, true}},
         nullptr},
        // Without time and status: valid, fixed at the time of reception (never midnight).
        {"GPGLL,5030.500,S,00115.250,E",
         {{eFieldGNSSLatitudeNMEA0183, 5030.5, false},
          {eFieldGNSSNorthSouth, 'S', true},
          {eFieldGNSSLatitude, -latitude, false},
          {eFieldGNSSLongitudeNMEA0183, 115.25, false},
          {eFieldGNSSEastWest, 'E', true},
          {eFieldGNSSLongitude, longitude, false},
          {eFieldGNSSFixTime, 18 * 3600, true}},
         nullptr},
        {"GPGLL,5030.500,N,00115.250,W,123456.00,V,N", {}, "NMEA GLL Invalid Data (status flag not set to 'A')"},
        {"GPRMC,123456.00,A,5030.500,N,00115.250,W,6.5,90.0,010126,3.0,E,A",
         {{eFieldGNSSLatitude, latitude, false},
          {eFieldGNSSLongitude, -longitude, false},
          {eFieldGNSSSOGKts, 6.5, false},
          {eFieldGNSSCOGT, 90.0, false},
          {eFieldGNSSCOGM, 92.0, false}},
         nullptr},
        {"GPRMC,123456.00,V,5030.500,N,00115.250,W,6.5,90.0,010126,3.0,E,N", {}, nullptr},
        {"GPXTE,A,A,0.25,L,N,A", {{eFieldGNSSXTE, -0.25 * 1852.0, false}}, nullptr},
        {"GPXTE,A,A,0.25,R,N", {{eFieldGNSSXTE, 0.25 * 1852.0, false}}, nullptr},
        {"GPXTE,A,V,0.25,R,N,A", {}, nullptr},
        {"IIVBW,6.5,0.2,A,6.6,0.1,A", {{eFieldBoatSpeedKts_0202, 6.5, false}}, nullptr},
        {"IIVBW,6.5,0.2,V,6.6,0.1,A", {}, nullptr},
        {"IIVLW,1234.5,N,12.3,N",
         {{eFieldWaterStoredLogNm, 1234.5, false}, {eFieldWaterTripLogNm, 12.3, false}},
         nullptr},
        // An empty trip is unknown, not 0.
        {"IIVLW,1234.5,N,,", {{eFieldWaterStoredLogNm, 1234.5, false}}, nullptr},
        {"IIVLW,1234.5,N,22.8,K", {{eFieldWaterStoredLogNm, 1234.5, false}}, nullptr},
        {"IIVLW,2286.3,K,22.8,N", {}, nullptr},
        {"IIVPW,5.2,N,2.7,M", {{eFieldVMGKts, 5.2, false}, {eFieldCalculatedVMGMS, 2.7, false}}, nullptr},
        {"WIMWD,270.0,T,272.0,M,15.0,N,7.7,M",
         {{eFieldCalcGroundTWDDegT, 270.0, false},
          {eFieldCalcGroundTWDDegM, 272.0, false},
          {eFieldCalcGroundTWSKts, 15.0, false},
          {eFieldCalcGroundTWSMps, 7.7, false}},
         nullptr},
        {"IIVDR,45.0,T,47.0,M,1.5,N",
         {{eFieldCurrentDirectnDegT, 45.0, false},
          {eFieldCurrentDirectnDegM, 47.0, false},
          {eFieldCurrentRateKts, 1.5, false}},
         nullptr},
        {"IIMTA,21.5,C", {{eFieldAirTempDegC_0700, 21.5, false}, {eFieldAirTempDegF_0701, 70.7, false}}, nullptr},
        {"IIMTA,70.7,F", {}, nullptr},
        {"IIMTW,15.0,C", {{eFieldSeaTempDegC, 15.0, false}, {eFieldSeaTempDegF, 59.0, false}}, nullptr},
        // Degrees a minute to degrees a second.
        {"TIROT,-30.0,A", {{eFieldYawGyroRate, -0.5, false}}, nullptr},
        {"TIROT,-30.0,V", {}, nullptr},
        {"IIRSA,5.0,A,-4.0,A", {{eFieldRudderAngleDeg, 5.0, false}, {eFieldPortRudderAngleDeg, -4.0, false}}, nullptr},
        {"IIRSA,5.0,V,-4.0,A", {{eFieldPortRudderAngleDeg, -4.0, false}}, nullptr},
        {"SDTSN,200,50,7",
         {{eFieldDepthSignal0_255, 200.0, false},
          {eFieldDepthNoise0_255, 50.0, false},
          {eFieldDepthReliability0_8, 7.0, false}},
         nullptr},
        {"PTCF,1.0,X,2.0,3.0,4.0,5.0",
         {{eFieldHeelAngleDeg, 2.0, false},
          {eFieldTrimAngle, 3.0, false},
          {eFieldHeelGyroRate, 4.0, false},
          {eFieldPitchGyroRate, 5.0, false}},
         nullptr},
        {"PFEC,GPatt,123.4,-1.5,2.5", {{eFieldTrimAngle, -1.5, false}, {eFieldHeelAngleDeg, 2.5, false}}, nullptr},
        {"PFEC,GPhve,123.4,-1.5,2.5", {}, nullptr},
        // The apparent angle is a signed floating value, negative to port.
        {"IIVWR,30.0,L,12.0,N,6.2,M,22.2,K",
         {{eFieldRawMAWADeg, -30.0, false}, {eFieldRawMAWSKts, 12.0, false}, {eFieldAppWindSpeedMS, 6.2, false}},
         nullptr},
        {"IIVWT,45.0,R,10.0,N,5.1,M,18.5,K",
         {{eFieldTrueWindAngle, 45.0, false},
          {eFieldTrueWindSpeedKts, 10.0, false},
          {eFieldCalcWaterTWSMS, 5.1, false}},
         nullptr},
        {"IIVWT,45.0,L,10.0,N,5.1,M,18.5,K",
         {{eFieldTrueWindAngle, -45.0, false},
          {eFieldTrueWindSpeedKts, 10.0, false},
          {eFieldCalcWaterTWSMS, 5.1, false}},
         nullptr},
    };
    // Each sentence on a port of its own: no source priority carries over from another row.
    const auto portOf = [](size_t row) { return static_cast<int>(40 + row); };
    for (size_t row = 0; row < std::size(cases); ++row)
        Filter(portOf(row), "GLL,RMC,XTE,VBW,VLW,VPW,MWD,VDR,MTA,MTW,ROT,RSA,TSN,TCF,FEC,VWR,VWT");
    Handler();
    for (size_t row = 0; row < std::size(cases); ++row)
    {
        const auto& c = cases[row];
        SCOPED_TRACE(c.body);
        EventLogWatch log;
        const size_t before = bus.Wait().size();
        Receive(Checked(c.body), static_cast<eSenderId>(7), static_cast<eSenderInstance>(portOf(row)));
        std::vector<DataItem> items = bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(logger.Entries().size(), row + 1) << "every sentence passes its checksum";
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.logLine)) << log.NewText();
        }
        if (c.fields.empty())
        {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 1u);
        std::vector<Published> published;
        for (const auto& element : items[0].m_elements)
        {
            published.push_back({element->m_fieldId, element->m_value, element->IsInteger()});
            EXPECT_TRUE(element->m_ages);
        }
        std::vector<Published> expected = c.fields;
        std::stable_sort(published.begin(), published.end(), ByField);
        std::stable_sort(expected.begin(), expected.end(), ByField);
        ASSERT_EQ(published.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE(::testing::Message() << "field 0x" << std::hex << static_cast<int>(expected[i].field));
            EXPECT_EQ(published[i].field, expected[i].field);
            EXPECT_NEAR(published[i].value, expected[i].value, 1e-9);
            EXPECT_EQ(published[i].integer, expected[i].integer);
        }
    }
}

// However often a peer sends them, the lines that refused text writes are written a few
// times a period at most.
TEST_F(NmeaHandlerTest, LinesPeersCauseAreRateLimited)
{
    Filter(1, "GGA,GLL,XDR,HDT,RMC,ZDA,ZZZ"); // ZZZ names no kind: kinds outside the table pass
    Handler();
    EventLogger::GetInstance().SetLogLevel(2); // debug lines
    const EventLogWatch log;
    for (int i = 0; i < 30; ++i)
    {
        Receive("$IIHDT,45.0,T*14\r\n");
        Receive("$IIHDT,45.0,T" + std::string(90, ' ') + "*13\r\n");
        Receive(Checked("GPGSA,A,3,,,,,,,,,,,,,1.0,1.0,1.0"));
        Receive(Checked("GPGGA,120000.00,5030.000,N,00115.000,W,0,00,,,M,,M,,"));
        Receive(Checked("GPGLL,5030.500,N,00115.250,W,123456.00,V,N"));
        Receive(Checked("IIXDR,C,30.0,C,Bad-Name"));
        Receive(Checked("IIHDT,45.0"));
        Receive(Checked("GPGGA,246060,5030.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,"));
        Receive(Checked("GPRMC,123456.00,A,5030.500,N,00115.250,W,6.5,90.0,310226,3.0,E,A"));
        Receive(Checked("GPZDA,120000.00,31,02,2026,00,00"));
    }
    EventLogger::GetInstance().SetLogLevel(1);
    for (const char* line : {"NMEA; CRC Failure", "NMEA line longer than 92 characters dropped",
                             "Unknown NMEA Message GSA", "NMEA GGA No Fix (GPS quality 0)",
                             "NMEA GLL Invalid Data (status flag not set to 'A')", "NMEA XDR transducer name refused",
                             "NMEA: HDT parse error!", "NMEA time field not a time of day (hhmmss), time unknown: 246060",
                             "NMEA date field not a calendar date (ddmmyy), date unknown: 310226",
                             "NMEA: ZDA date not a calendar date (day 31, month 2, year 2026), sentence dropped"})
    {
        EXPECT_GE(log.Count(line), 1) << line;
        EXPECT_LE(log.Count(line), static_cast<int>(EventLogger::cRateLimitedEventLines)) << line;
    }
}

// A sentence that fails its own tests does not count for the source priority: a VBW
// without a water speed leaves the speed to the VHW that follows it.
TEST_F(NmeaHandlerTest, AVbwWithoutWaterSpeedLeavesTheSpeedToVhw)
{
    Filter(1, "VBW,VHW");
    Receive(Checked("IIVBW,,,A,6.6,0.1,A"));
    Receive(Checked("IIVHW,45.0,T,47.0,M,6.5,N,12.0,K"));
    EXPECT_EQ(ValuesOf(bus.Wait(), eFieldBoatSpeedKts_0202), std::vector<double>{6.5});
}

// Every number the receiver stores is checked against the range of its quantity (the
// README's table): a field that is empty, not a number or out of its range is unknown, the
// sentence's other fields are still taken. One row or more per quantity, the values the
// issue reports among them, and values on the edges that are taken.
TEST_F(NmeaHandlerTest, NumbersOutsideTheirRangeAreUnknownAndTheOtherFieldsTaken)
{
    using Q = NmeaQuantity;
    // Depth reaches the bus through the depth service: sources on ports 3 (DPT) and 4 (DBT).
    config.InsertValue("DepthSource0", "Source", "NMEA0183");
    config.InsertValue("DepthSource0", "Instance", "3");
    config.InsertValue("DepthSource1", "Source", "NMEA0183");
    config.InsertValue("DepthSource1", "Instance", "4");
    DepthData depth(config, nullptr, store, bus.Bus(), nullptr);
    const char* const cRange = "out of range";
    const char* const cNotANumber = "NMEA field not a number, dropped";
    const struct
    {
        Q quantity; // eCount: no quantity, the line tests a letter or an empty field
        std::string body;
        int port; // 0: a port of the row's own
        std::vector<eFieldId> unknown;
        std::vector<std::pair<eFieldId, double>> taken;
        const char* logLine; // nullptr: no refusal written
    } cases[] = {
        // Directions.
        {Q::eDirection, "IIHDT,1e20,T", 0, {eFieldHeadingDegT_0500, eFieldHeadingDegM_0501}, {}, cRange},
        {Q::eDirection, "IIHDT,720,T", 0, {eFieldHeadingDegT_0500}, {}, "direction out of range (0 to below 360 degrees)"},
        {Q::eDirection, "IIHDT,-0.1,T", 0, {eFieldHeadingDegT_0500}, {}, cRange},
        {Q::eDirection, "IIHDT,360.0,T", 0, {}, {{eFieldHeadingDegT_0500, 0.0}}, nullptr},
        {Q::eDirection, "IIHDT,359.99,T", 0, {}, {{eFieldHeadingDegT_0500, 359.99}}, nullptr},
        {Q::eDirection, "IIVTG,400.0,T,,M,6.5,N,12.0,K,A", 0, {eFieldGNSSCOGT}, {{eFieldGNSSSOGKts, 6.5}}, cRange},
        {Q::eSideAngle, "IIVWR,190.0,L,12.0,N,6.2,M,22.2,K", 0, {eFieldRawMAWADeg}, {{eFieldRawMAWSKts, 12.0}},
         "angle off the bow out of range"},
        {Q::eSideAngle, "IIVWR,180.0,L,12.0,N,6.2,M,22.2,K", 0, {}, {{eFieldRawMAWADeg, -180.0}}, nullptr},
        // Positions: the other fields of the sentence stand.
        {Q::eLatitude, "GPGGA,120000.00,9100.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", 0,
         {eFieldGNSSLatitude, eFieldGNSSLongitude}, {{eFieldNumberOfSatellites, 8.0}}, "latitude out of range"},
        {Q::eLatitude, "GPGGA,120000.00,9959.999,S,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", 0, {eFieldGNSSLatitude},
         {{eFieldNumberOfSatellites, 8.0}}, cRange},
        {Q::eLatitude, "GPGGA,120000.00,5060.000,N,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", 0, {eFieldGNSSLatitude},
         {{eFieldNumberOfSatellites, 8.0}}, cRange},
        {Q::eLatitude, "GPGGA,120000.00,9000.000,S,00000.000,E,1,08,0.9,10.0,M,45.0,M,,", 0, {},
         {{eFieldGNSSLatitude, -90.0}, {eFieldGNSSLongitude, 0.0}}, nullptr},
        {Q::eLongitude, "GPRMC,123456.00,A,5030.500,N,18100.000,W,6.5,90.0,010126,3.0,E,A", 0,
         {eFieldGNSSLatitude, eFieldGNSSLongitude}, {{eFieldGNSSSOGKts, 6.5}, {eFieldGNSSCOGT, 90.0}},
         "longitude out of range"},
        {Q::eLongitude, "GPRMC,123456.00,A,5030.000,N,18000.000,W,6.5,90.0,010126,3.0,E,A", 0, {},
         {{eFieldGNSSLatitude, 50.5}, {eFieldGNSSLongitude, -180.0}}, nullptr},
        {Q::eCount, "GPGGA,120000.00,5030.000,X,00115.000,W,1,08,0.9,10.0,M,45.0,M,,", 0, {eFieldGNSSLatitude},
         {{eFieldNumberOfSatellites, 8.0}}, "NMEA hemisphere letters refused"},
        {Q::eCount, "GPGLL,5030.500,N,00115.250,,123456.00,A,A", 0, {eFieldGNSSLatitude, eFieldGNSSEastWest}, {},
         "NMEA hemisphere letters refused"},
        // Depth: neither the depth nor an alarm on it.
        {Q::eDepth, "SDDPT,-5.0,0.0", 3, {eFieldDepthMetres, eFieldTransducerDatumM}, {}, "depth out of range"},
        {Q::eDepth, "SDDPT,1e30,0.0", 3, {eFieldDepthMetres}, {}, cRange},
        {Q::eDepth, "SDDPT,nan,0.0", 3, {eFieldDepthMetres}, {}, cNotANumber},
        {Q::eDepth, "SDDPT,0.0,", 3, {eFieldTransducerDatumM}, {{eFieldDepthMetres, 0.0}}, nullptr},
        {Q::eDepth, "SDDBT,41.0,f,-1.0,M,6.8,F", 4, {eFieldDepthMetres}, {}, cRange},
        {Q::eDepthOffset, "SDDPT,5.0,150.0", 3, {eFieldDepthMetres, eFieldTransducerDatumM}, {},
         "transducer offset out of range"},
        {Q::eDepthOffset, "SDDPT,5.0,-1.5", 3, {}, {{eFieldDepthMetres, 5.0}, {eFieldTransducerDatumM, -1.5}}, nullptr},
        // Speeds, in each unit a sentence gives them.
        {Q::eWaterSpeed, "IIVHW,45.0,T,47.0,M,150.0,N,12.0,K", 0, {eFieldBoatSpeedKts_0202},
         {{eFieldBoatSpeedKmh, 12.0}}, "speed through the water out of range"},
        // The line shows a value given in another unit in the range's unit (190 km/h in knots).
        {Q::eWaterSpeed, "IIVHW,45.0,T,47.0,M,6.5,N,190.0,K", 0, {eFieldBoatSpeedKmh},
         {{eFieldBoatSpeedKts_0202, 6.5}}, "speed through the water out of range (0 to 100 kn), field dropped: 102.592"},
        {Q::eWaterSpeedSigned, "IIVPW,-150.0,N,2.7,M", 0, {eFieldVMGKts}, {{eFieldCalculatedVMGMS, 2.7}}, cRange},
        {Q::eWaterSpeedSigned, "IIVBW,-2.5,0.2,A,6.6,0.1,A", 0, {}, {{eFieldBoatSpeedKts_0202, -2.5}}, nullptr},
        {Q::eGroundSpeed, "GPVTG,90.0,T,92.0,M,200.0,N,12.0,K,A", 0, {eFieldGNSSSOGKts},
         {{eFieldGNSSCOGT, 90.0}, {eFieldGNSSSOGKmh, 12.0}}, "speed over ground out of range"},
        {Q::eGroundSpeedSigned, "GPRMB,A,0.25,L,START,DEST,5030.500,N,00115.250,W,12.5,90.0,200.0,V,A", 0,
         {eFieldGNSSVMC}, {{eFieldDistToWptNm, 12.5 * 1852.0}, {eFieldGNSSXTE, -0.25 * 1852.0}}, cRange},
        {Q::eCurrentSpeed, "IIVDR,45.0,T,47.0,M,40.0,N", 0, {eFieldCurrentRateKts},
         {{eFieldCurrentDirectnDegT, 45.0}}, "current rate out of range"},
        {Q::eWindSpeed, "WIMWV,30.0,R,1e39,N,A", 0, {eFieldRawMAWSKts}, {{eFieldRawMAWADeg, 30.0}},
         "wind speed out of range"},
        {Q::eWindSpeed, "WIMWV,30.0,T,103.0,M,A", 0, {eFieldCalcWaterTWSMS}, {{eFieldTrueWindAngle, 30.0}},
         "NMEA wind speed out of range (0 to 200 kn), field dropped: 200.216"},
        {Q::eWindSpeed, "WIMWV,30.0,R,200.0,N,A", 0, {}, {{eFieldRawMAWSKts, 200.0}}, nullptr},
        {Q::eWindSpeed, "WIMWD,270.0,T,272.0,M,250.0,N,7.7,M", 0, {eFieldCalcGroundTWSKts},
         {{eFieldCalcGroundTWDDegT, 270.0}, {eFieldCalcGroundTWSMps, 7.7}}, cRange},
        // Empty or not a number: unknown, never a calm.
        {Q::eCount, "WIMWV,,R,,N,A", 0, {eFieldRawMAWADeg, eFieldRawMAWSKts}, {}, nullptr},
        {Q::eCount, "WIMWV,nan,R,12.0,N,A", 0, {eFieldRawMAWADeg}, {{eFieldRawMAWSKts, 12.0}}, cNotANumber},
        {Q::eCount, "WIMWV,30.0,R,0x10,N,A", 0, {eFieldRawMAWSKts}, {{eFieldRawMAWADeg, 30.0}}, cNotANumber},
        {Q::eDistance, "GPXTE,A,A,20000.0,L,N,A", 0, {eFieldGNSSXTE}, {}, "distance out of range"},
        {Q::eCount, "GPXTE,A,A,0.25,X,N,A", 0, {eFieldGNSSXTE}, {}, "NMEA side letter refused"},
        {Q::eLogDistance, "IIVLW,-1.0,N,12.3,N", 0, {eFieldWaterStoredLogNm}, {{eFieldWaterTripLogNm, 12.3}}, cRange},
        // A deviation given but out of range leaves the magnetic heading unknown too.
        {Q::eVariation, "IIHDG,100.0,200.0,W,3.0,E", 0, {eFieldHeadingDeviationDeg, eFieldHeadingDegM_0501},
         {{eFieldMagneticVariationDeg, 3.0}}, "variation or deviation out of range"},
        {Q::eVariation, "IIHDG,100.0,,,200.0,E", 0, {eFieldMagneticVariationDeg}, {{eFieldHeadingDegM_0501, 100.0}},
         cRange},
        {Q::eHeel, "PTCF,1.0,X,200.0,3.0,4.0,5.0", 0, {eFieldHeelAngleDeg}, {{eFieldTrimAngle, 3.0}}, cRange},
        {Q::eTrim, "PFEC,GPatt,123.4,100.0,2.5", 0, {eFieldTrimAngle}, {{eFieldHeelAngleDeg, 2.5}}, cRange},
        {Q::eRudder, "IIRSA,95.0,A,-4.0,A", 0, {eFieldRudderAngleDeg}, {{eFieldPortRudderAngleDeg, -4.0}}, cRange},
        {Q::eRateOfTurn, "TIROT,4000.0,A", 0, {eFieldYawGyroRate}, {}, "rate of turn out of range"},
        {Q::eGyroRate, "PTCF,1.0,X,2.0,3.0,400.0,5.0", 0, {eFieldHeelGyroRate}, {{eFieldPitchGyroRate, 5.0}}, cRange},
        {Q::eAirTemperature, "IIMTA,70.0,C", 0, {eFieldAirTempDegC_0700, eFieldAirTempDegF_0701}, {}, cRange},
        {Q::eAirTemperature, "IIXDR,C,100.0,C,AirTemp,P,1.013,B,Baro", 0,
         {eFieldAirTempDegC_0700, FieldLookup::GetFieldIdForString("AirTemp")}, {{eFieldRawBarometerBar, 1.013}},
         cRange},
        {Q::eWaterTemperature, "IIMTW,-10.0,C", 0, {eFieldSeaTempDegC}, {}, "water temperature out of range"},
        {Q::ePressure, "IIXDR,C,21.5,C,AirTemp,P,2.0,B,Baro", 0, {eFieldRawBarometerBar},
         {{eFieldAirTempDegC_0700, 21.5}}, "barometric pressure out of range"},
    };
    const auto portOf = [](size_t row) { return static_cast<int>(100 + row); };
    const std::string kinds = "MWV,MWD,DPT,DBT,GGA,GLL,RMC,RMB,HDT,HDG,VHW,VBW,VPW,VTG,VDR,VWR,XTE,VLW,TCF,FEC,RSA,"
                              "ROT,MTA,MTW,XDR";
    for (int port : {3, 4})
        Filter(port, kinds);
    for (size_t row = 0; row < std::size(cases); ++row)
        Filter(portOf(row), kinds);
    Handler();
    std::vector<bool> covered(NmeaRange::cRows, false);
    for (size_t row = 0; row < std::size(cases); ++row)
    {
        const auto& c = cases[row];
        SCOPED_TRACE(c.body);
        if (c.quantity != Q::eCount)
            covered[static_cast<size_t>(c.quantity)] = true;
        // A new period, and another line between, so that a line of the row before is written again.
        EventLogger::ClearRateLimited();
        EventLogger::LogEvent(("Row " + std::to_string(row)).c_str());
        const EventLogWatch log;
        const size_t before = bus.Wait().size();
        Receive(Checked(c.body), static_cast<eSenderId>(eSenderNMEA0183),
                static_cast<eSenderInstance>(c.port != 0 ? c.port : portOf(row)));
        std::vector<DataItem> items = bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
        for (const eFieldId field : c.unknown)
            EXPECT_FALSE(HasField(items, field)) << "field 0x" << std::hex << static_cast<int>(field);
        for (const auto& [field, value] : c.taken)
        {
            const std::vector<double> values = ValuesOf(items, field);
            ASSERT_EQ(values.size(), 1u) << "field 0x" << std::hex << static_cast<int>(field);
            EXPECT_NEAR(values[0], value, 1e-9);
        }
        if (c.logLine != nullptr)
            EXPECT_TRUE(log.Contains(c.logLine)) << log.NewText();
        else
            EXPECT_FALSE(log.Contains("NMEA")) << log.NewText();
    }
    for (size_t quantity = 0; quantity < NmeaRange::cRows; ++quantity)
        EXPECT_TRUE(covered[quantity]) << "no row for " << NmeaRange::Of(static_cast<Q>(quantity)).name;
    handler.reset();
}
