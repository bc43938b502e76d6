/*
 * Builds a calculation engine from configuration alone and checks, through the static access
 * points of the heading and depth classes, that their objects appear with the engine and go when
 * it is destroyed.
 */
#include "calc/CalcEngine.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "calc/DepthData.h"
#include "calc/HeadingData.h"
#include "config/ConfigManagerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "support/BusCapture.h"
#include "support/FakeDataStore.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

namespace
{
TEST(CalcEngineObjectsTest, TheEngineOwnsTheHeadingAndDepthObjects)
{
    ConfigManagerImplementation config;
    config.InsertValue("Heading", "Default", "HeadingSource0");
    config.InsertValue("HeadingSource0", "Source", "Fastnet");
    config.InsertValue("Depth", "Default", "DepthSource0");
    config.InsertValue("DepthSource0", "Source", "NMEA0183");
    config.InsertValue("DepthSource0", "Instance", "1");
    config.InsertValue("DepthSource0", "Datum", "0.5");
    RecordingDatabase database;
    FakeDataStore store;
    BusCapture capture;
    FastnetLoggerImplementation fastnetLogger(*capture.Bus());
    ExpeditionLoggerImplementation expeditionLogger(*capture.Bus());
    ExpeditionSender expeditionSender(nullptr, config, &database, expeditionLogger);

    // The sources must be in the configuration by now: the checks below follow construction
    // directly, with no reload between.
    auto engine = std::make_unique<CalcEngine>(nullptr, nullptr, config, nullptr, &database, store, expeditionSender,
                                               fastnetLogger, nullptr, nullptr, capture.Bus(), nullptr, nullptr,
                                               nullptr, nullptr);
    // Starts at 0, so a callback that never ran would also fail the comparison below.
    int senderPair = 0;
    EXPECT_TRUE(HeadingData::s_Instance.Use([&](HeadingData& heading) { senderPair = heading.GetSenderPair(); }));
    EXPECT_EQ(senderPair, 0x0B00);
    // Sender in the high byte, instance in the low one: NMEA0183 is 0x0C and the configured
    // instance 1 gives 0x0C01.
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0C01);

    // Comes from the configured default source; 4.0 plus the datum of 0.5 should go out as 4.5.
    DepthData::StoreDepthData(4.0, 0.0, eSenderNMEA0183, eInstanceExternal1);
    bool published = false;
    // The last matching element decides, as each match overwrites the flag.
    for (const DataItem& item : capture.Wait())
        for (const auto& element : item.m_elements)
            if (item.m_sender == eSenderOZProcessor && element->m_fieldId == eFieldDepthWithDatumM)
                published = element->m_value == 4.5;
    EXPECT_TRUE(published);

    // Destroying the engine must also clear the static state, or later tests in this process would
    // meet it.
    engine.reset();
    EXPECT_FALSE(HeadingData::s_Instance.Use([](HeadingData&) {}));
    EXPECT_EQ(DepthData::GetDefaultSource(), 0);
}
} // namespace
