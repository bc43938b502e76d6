#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaHandler.h"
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

    NmeaHandler& Handler()
    {
        if (!handler)
            handler = std::make_unique<NmeaHandler>(config, store, nullptr, bus.Bus(), logger, nullptr);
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
