#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaHandler.h"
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

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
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

    NmeaHandler& Handler(ManOverboard* mob = nullptr)
    {
        if (!handler)
            handler = std::make_unique<NmeaHandler>(config, store, mob, bus.Bus(), logger, nullptr);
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
    // Variation -2 (west): true = magnetic - 2.
    EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegT_0500)[0], 96.0, 1e-9);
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

TEST_F(NmeaHandlerTest, BoardPortJoinsCutLinesPerPortLanDropsThem)
{
    Filter(0, "HDG");
    Filter(1, "HDG");
    Filter(2, "HDG");
    Receive("$IIHDG,100.0,2.0,", static_cast<eSenderId>(7), static_cast<eSenderInstance>(1));
    Receive("$IIHDG,100.0,2.0,W,3.0,E*5B\r\n", static_cast<eSenderId>(7), static_cast<eSenderInstance>(2));
    Receive("W,3.0,E*5B\r\n", static_cast<eSenderId>(7), static_cast<eSenderInstance>(1));
    ReceiveLan("$IIHDG,100.0,2.0,");
    ReceiveLan("W,3.0,E*5B\r\n");
    const std::vector<DataItem> items = bus.Wait();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].GetSenderPair(), 0x0702);
    EXPECT_EQ(items[1].GetSenderPair(), 0x0701);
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
