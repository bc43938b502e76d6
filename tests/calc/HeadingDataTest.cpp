/*
 * Checks how HeadingData turns its configuration sections into a heading source, a fixed offset
 * and a deviation table, and how it reacts to bus notices and device reports. Each test fills the
 * config, builds the processor, and then reads its getters or the items it publishes. The
 * constructor loads the configuration, so a later change counts only after a config notice. A fake
 * store supplies the readings, while a bus capture and a recording database keep what the
 * processor sends and writes.
 */
#include "calc/HeadingData.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "n2k/CanListener.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
class HeadingDataTest : public ::testing::Test
{
protected:
    // Fill in the configuration before this call, because the constructor loads it. The processor
    // goes on using the fixture's config and store, so tests keep it in a local variable, which is
    // destroyed before those members.
    std::unique_ptr<HeadingData> Build()
    {
        return std::make_unique<HeadingData>(m_config, &m_database, m_store, m_capture.Bus());
    }

    // Announces a changed config group, given by its id. Without the wait, a getter read straight
    // afterwards could still see the old settings.
    void Reload(eConfigId id)
    {
        m_capture.Bus()->PublishData(DataItem(0x9700, id, nullptr));
        m_capture.Wait();
    }

    // Published items of this processor since the last call.
    std::vector<DataItem> NewProcessorItems()
    {
        // Wait returns the whole capture since the fixture began, so m_seen marks where the
        // previous call ended. Items of other senders are left out of the result but still
        // counted, which keeps m_seen an index into the full capture.
        std::vector<DataItem> all = m_capture.Wait();
        std::vector<DataItem> items;
        for (size_t i = m_seen; i < all.size(); ++i)
            if (all[i].m_sender == eSenderOZProcessor)
                items.push_back(all[i]);
        m_seen = all.size();
        return items;
    }

    // Both arguments are in degrees, heading first. NAN stands for an unknown angle.
    static double Deviation(HeadingData& heading, double degrees, double heel)
    {
        Angle h;
        h.SetDegrees(degrees);
        Angle e;
        e.SetDegrees(heel);
        return heading.GetVariableHeadingOffset(h, e);
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
    size_t m_seen = 0;
};

// The table has one row per 5 degrees of heel and one column per 20 degrees of heading. A lookup
// interpolates along the heading in two neighbouring rows, then between the rows by heel. For
// heading 10 and heel 2.5, row 0 gives 1 + 0.5 * (3 - 1) = 2, row 1 gives 2 + 0.5 * (6 - 2) = 4,
// and halfway between them is 3. Missing rows and columns count as 0.
TEST_F(HeadingDataTest, DeviationInterpolatesBetweenHeadingBandsAndHeelRows)
{
    m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource0", "HeelCorrection", "true");
    m_config.InsertValue("HeadingSource0", "HeelOffset.0", "1,3");
    m_config.InsertValue("HeadingSource0", "HeelOffset.5", "2,6");
    m_config.InsertValue("HeadingSource0", "HeelOffset.10", "4,4");
    m_config.InsertValue("HeadingSource0", "HeelOffset.15", "5,7");
    m_config.InsertValue("HeadingSource0", "HeelOffset.-15", "-1,-3");
    auto heading = Build();

    struct Case
    {
        double heading;
        double heel;
        double deviation;
    };
    const Case cases[] = {
        {10.0, 2.5, 3.0},          // rows 0 and 1 give 2.0 and 4.0
        {10.0, 0.0, 2.0},          // row 0 alone at its own heel
        {10.0, -0.1, 1.96},        // row -1 is missing: 0.0 + (4.9 / 5) * (2.0 - 0.0)
        {10.0, 15.0, 6.0},         // at and beyond 15 degrees: row 3 alone
        {10.0, 40.0, 6.0},         //
        {10.0, -15.0, -2.0},       // row -3
        {10.0, 14.9, 4.0 + 0.98 * 2.0}, // rows 2 and 3
        {0.0, 2.5, 1.5},           // index 0 of rows 0 and 1
        {NAN, 2.5, 1.5},           // an unknown heading reads index 0
        {30.0, 2.5, 2.25},         // indexes 1 and 2, where the rows end: 1.5 and 3.0
        {-10.0, 0.0, 0.5},         // index -1 is never held: 0 + 0.5 * (1 - 0)
        {10.0, NAN, 2.0},          // an unknown heel reads as 0 between rows 0 and 1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "heading " << c.heading << " heel " << c.heel);
        EXPECT_NEAR(Deviation(*heading, c.heading, c.heel), c.deviation, 1e-9);
    }
}

// HeelCorrection is set for neither source, so heel is ignored and row 0 gives 2.0, halfway
// between 1 and 3. HeadingSource1 has only row 1, so it gives 0.0 even at heel 5, where that row
// would apply with the correction on.
TEST_F(HeadingDataTest, WithoutHeelCorrectionRowZeroAloneCounts)
{
    m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource0", "HeelOffset.0", "1,3");
    m_config.InsertValue("HeadingSource0", "HeelOffset.5", "2,6");
    m_config.InsertValue("HeadingSource1", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource1", "HeelOffset.5", "2,6");
    auto heading = Build();
    for (double heel : {-20.0, 0.0, 2.5, 12.0})
        EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, heel), 2.0) << heel;

    // A table without row 0 gives no deviation at all.
    m_config.InsertValue("Heading", "Default", "HeadingSource1");
    Reload(eConfigHeading);
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 5.0), 0.0);
}

// Key names work in lower case too. The columns of row 0 stand for 0, 20, 40 and 60 degrees, so
// heading 50 lies halfway between 3 and 2. Row -3 ends at 20 degrees, so heading 70 reads only
// missing columns and gives 0.
TEST_F(HeadingDataTest, TheTableIsReadInKeyOrderAndABadKeyIsSkipped)
{
    m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource0", "heelcorrection", "true");
    m_config.InsertValue("HeadingSource0", "heeloffset.0", "0, 1.5, 3, 2");
    m_config.InsertValue("HeadingSource0", "heeloffset.-15", "1, 2");
    auto heading = Build();
    EXPECT_DOUBLE_EQ(Deviation(*heading, 20.0, 0.0), 1.5);
    EXPECT_DOUBLE_EQ(Deviation(*heading, 50.0, 0.0), 2.5);
    EXPECT_DOUBLE_EQ(Deviation(*heading, 20.0, -15.0), 2.0);
    EXPECT_DOUBLE_EQ(Deviation(*heading, 70.0, -15.0), 0.0);

    // heeloffset.5 and heeloffset.7 both name row 1; the later key wins. Bad keys are
    // reported and skipped, the good ones stay.
    m_config.InsertValue("HeadingSource0", "heeloffset.5", "10,10");
    m_config.InsertValue("HeadingSource0", "heeloffset.7", "20,20");
    m_config.InsertValue("HeadingSource0", "heeloffset", "30,30");
    m_config.InsertValue("HeadingSource0", "heeloffset.x", "30,30");
    m_config.InsertValue("HeadingSource0", "heeloffset.10", "1,,2");
    m_config.InsertValue("HeadingSource0", "heeloffset.-5", "1,abc");
    m_config.InsertValue("HeadingSource0", "heeloffset.-10", "1,nan");
    m_config.InsertValue("HeadingSource0", "heeloffset.15", "1,1e60");
    EventLogWatch log;
    Reload(eConfigCompassCorrection);
    // (The event log writes a repeated line once.)
    EXPECT_TRUE(log.Contains("Error: Exception caught loading Compass Correction"));
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 5.0), 20.0);
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 10.0), 0.0);  // row 2 dropped
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, -5.0), 0.0);  // row -1 dropped
    EXPECT_DOUBLE_EQ(Deviation(*heading, 20.0, 0.0), 1.5);   // row 0 kept

    // A notice for another group leaves the tables alone; "reload all" reads them again.
    m_config.InsertValue("HeadingSource0", "heelcorrection", "false");
    Reload(eConfigDepth);
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 5.0), 20.0);
    Reload(eConfigReloadAll);
    // The correction is now off, so row 0 alone counts: halfway between 0 and 1.5.
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 5.0), 0.75);
}

// The heel of a key and each deviation are the whole key part or item: "5deg" is no heel 5
// and "2x" no deviation 2; such a row is reported and skipped.
TEST_F(HeadingDataTest, NumbersWithTextAfterThemSpoilTheirRow)
{
    m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource0", "heelcorrection", "true");
    m_config.InsertValue("HeadingSource0", "heeloffset.5deg", "10,10");
    m_config.InsertValue("HeadingSource0", "heeloffset.0", "1,2x");
    m_config.InsertValue("HeadingSource0", "heeloffset.-5", "0x10,0x10");
    // Blanks around a number are accepted, unlike trailing letters or the hexadecimal notation
    // above, so this row loads.
    m_config.InsertValue("HeadingSource0", "heeloffset.10", " 4 , 4 ");
    EventLogWatch log;
    auto heading = Build();
    EXPECT_TRUE(log.Contains("Error: Exception caught loading Compass Correction"));
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 5.0), 0.0);    // no row 1 from "5deg"
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 0.0), 0.0);    // row 0 dropped
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, -5.0), 0.0);   // row -1 dropped
    EXPECT_DOUBLE_EQ(Deviation(*heading, 10.0, 10.0), 4.0);
}

// Follows one heading through the full correction. The 19 columns run from 0 to 360 degrees, so
// 355 lies at 355 / 20 = 17.75, three quarters of the way from 4 to 6, which is 5.5. The sum 355 +
// 3.5 + 5.5 = 364 wraps to 4.
TEST_F(HeadingDataTest, HeadingWithOffsetAndDeviationWrapsAcross360)
{
    m_config.InsertValue("Heading", "Default", "HeadingSource1");
    m_config.InsertValue("HeadingSource1", "Source", "NMEA0183");
    m_config.InsertValue("HeadingSource1", "Instance", "2");
    m_config.InsertValue("HeadingSource1", "Offset", "3.5");
    m_config.InsertValue("HeadingSource1", "heeloffset.0",
                         "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,4,6");  // 340 -> 4, 360 -> 6
    auto heading = Build();
    // A sender pair holds the sender in the high byte, here 0x0C for NMEA0183, and the instance in
    // the low byte.
    EXPECT_EQ(heading->GetSenderPair(), 0x0C02);

    Angle raw;
    EXPECT_FALSE(heading->GetRawHeadingData(raw));
    m_store.Set(eFieldHeadingDegT_0500, 0x0C02, 355.0);
    ASSERT_TRUE(heading->GetRawHeadingData(raw));
    EXPECT_DOUBLE_EQ(raw.Degrees(), 355.0);

    const double fixed = heading->GetFixedHeadingOffset();
    const double variable = heading->GetVariableHeadingOffset(raw, Angle(0.0));
    EXPECT_DOUBLE_EQ(fixed, 3.5);
    EXPECT_DOUBLE_EQ(variable, 5.5);
    const Angle result = (raw + fixed) + variable;
    EXPECT_NEAR(result.Degrees(), 4.0, 1e-9);
}

// Moves one processor from source to source by changing the default and announcing it. The name of
// the default is matched without regard to case. An instance is cut to its low byte: 258 is 0x102,
// so the pair ends in 02.
TEST_F(HeadingDataTest, SourcesAndTheDefaultSource)
{
    m_config.InsertValue("Heading", "Default", "headingsource2");
    m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource0", "Offset", "-2");
    m_config.InsertValue("HeadingSource1", "Source", "OZPilot");
    m_config.InsertValue("HeadingSource1", "Offset", "nan");
    m_config.InsertValue("HeadingSource2", "Source", "NMEA0183");
    m_config.InsertValue("HeadingSource2", "Instance", "258");
    m_config.InsertValue("HeadingSource2", "Offset", "1.25");
    m_config.InsertValue("HeadingSource4", "Source", "Something else");
    EventLogger::ClearRateLimited();  // the line of a bad setting is rate-limited
    EventLogWatch log;
    auto heading = Build();
    EXPECT_TRUE(log.Contains("Loading configuration for Heading Data Module"));
    EXPECT_TRUE(log.Contains("Default Heading Source HeadingSource2"));
    EXPECT_TRUE(
        log.Contains("Error: Setting HeadingSource1 / Offset: \"nan\" is not a number from -360 to 360: using 0"));
    EXPECT_EQ(heading->GetSenderPair(), 0x0C02);  // the low 8 bits of the instance
    EXPECT_DOUBLE_EQ(heading->GetFixedHeadingOffset(), 1.25);

    struct Case
    {
        const char* section;
        int pair;
        double offset;
    };
    const Case cases[] = {
        {"HeadingSource0", 0x0B00, -2.0},
        {"HeadingSource1", 0x1F00, 0.0},  // "nan" reads as 0
        {"HeadingSource4", 0x00FF, 0.0},  // no known sender: pair (0 << 8) | 255
        {"HeadingSource3", 0x00FF, 0.0},  // not configured, but still the current source
        {"NoSuchSection", 0x00FF, 0.0},   // names none: the current source stays
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.section);
        m_config.InsertValue("Heading", "Default", c.section);
        Reload(eConfigHeading);
        EXPECT_EQ(heading->GetSenderPair(), c.pair);
        EXPECT_DOUBLE_EQ(heading->GetFixedHeadingOffset(), c.offset);
    }

    // A source that loses its configuration keeps its record until the restart.
    m_config.InsertValue("Heading", "Default", "HeadingSource0");
    m_config.DeleteKey("HeadingSource0", "Source");
    m_config.InsertValue("HeadingSource0", "Offset", "9");
    // The offset 9 is not picked up: without a Source key the section is passed over, and the
    // values loaded at the start stay in use.
    Reload(eConfigHeading);
    EXPECT_EQ(heading->GetSenderPair(), 0x0B00);
    EXPECT_DOUBLE_EQ(heading->GetFixedHeadingOffset(), -2.0);
}

// One call publishes a single item with the fields of both matching sources. The field ids step by
// 0x10 per source: HeadingSource0 starts at 0x2511, HeadingSource2 at 0x2531 and HeadingSource4 at
// 0x2551. The first angle goes to the id ending in 1, the second to the one ending in 2, and an
// unset angle is left out.
TEST_F(HeadingDataTest, PerSourceHeadingsGoOutForEveryMatchingSource)
{
    m_config.InsertValue("HeadingSource0", "Source", "NMEA0183");
    m_config.InsertValue("HeadingSource0", "Instance", "1");
    m_config.InsertValue("HeadingSource2", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource4", "Source", "NMEA0183");
    m_config.InsertValue("HeadingSource4", "Instance", "1");
    auto heading = Build();
    NewProcessorItems();

    heading->_storeHeadingData(Angle(90.0), Angle(85.0), eSenderNMEA0183, eInstanceExternal1);
    std::vector<DataItem> items = NewProcessorItems();
    ASSERT_EQ(items.size(), 1U);
    ASSERT_EQ(items[0].m_elements.size(), 4U);
    const int fields[] = {0x2511, 0x2512, 0x2551, 0x2552};
    const double values[] = {90.0, 85.0, 90.0, 85.0};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(items[0].m_elements[i]->m_fieldId, fields[i]);
        EXPECT_DOUBLE_EQ(items[0].m_elements[i]->m_value, values[i]);
        EXPECT_TRUE(items[0].m_elements[i]->m_ages);
    }

    Angle unset;
    heading->_storeHeadingData(Angle(10.0), unset, eSenderFastnet, eInstanceInternal);
    items = NewProcessorItems();
    ASSERT_EQ(items.size(), 1U);
    ASSERT_EQ(items[0].m_elements.size(), 1U);
    EXPECT_EQ(items[0].m_elements[0]->m_fieldId, 0x2531);

    // Neither call publishes: no Fastnet source is configured for the first one's instance, and
    // the second has no angle to send.
    heading->_storeHeadingData(Angle(10.0), Angle(5.0), eSenderFastnet, eInstanceExternal1);
    heading->_storeHeadingData(unset, unset, eSenderFastnet, eInstanceInternal);
    EXPECT_TRUE(NewProcessorItems().empty());
}

// An NMEA 2000 source is configured by the unique id of its device. The bus address, which is the
// low byte of the pair, comes from the registry on a reload or from a device report, and is 0xFF
// until then. Address 35 gives 0x23 and address 40 gives 0x28. An id whose upper 32 bits are all
// ones is partial and is matched by its lower 32 bits.
TEST_F(HeadingDataTest, NmeaTwoThousandSourcesFollowTheirDevices)
{
    m_config.InsertValue("Heading", "Default", "HeadingSource1");
    m_config.InsertValue("HeadingSource1", "Source", "NMEA2000");
    m_config.InsertValue("HeadingSource1", "uniqueid", "1234567");
    m_config.InsertValue("HeadingSource1", "CanSourceSerial", "A1");
    m_config.InsertValue("HeadingSource3", "Source", "NMEA2000");
    m_config.InsertValue("HeadingSource3", "uniqueid", "18446744069425843695");  // partial: 0xFFFFFFFF00ABCDEF

    // Loaded before the device registry exists: unbound.
    auto heading = Build();
    EXPECT_EQ(heading->GetSenderPair(), 0x0DFF);

    // A registry that does not know the device: still unbound, never address 0.
    KnownDevices devices;
    devices.Place(0, 99UL);
    Reload(eConfigCanBus);
    EXPECT_EQ(heading->GetSenderPair(), 0x0DFF);

    devices.Place(35, 1234567UL);
    Reload(eConfigCanBus);
    EXPECT_EQ(heading->GetSenderPair(), 0x0D23);

    // Device reports: other source types and id 0 are ignored.
    CanListener::Notify(eSourceDepth, 1234567UL, 40);
    CanListener::Notify(eSourceAny, 0UL, 41);
    EXPECT_EQ(heading->GetSenderPair(), 0x0D23);
    CanListener::Notify(eSourceHeading, 1234567UL, 40);
    EXPECT_EQ(heading->GetSenderPair(), 0x0D28);

    // The partial id is adopted in full and written back under its own section.
    CanListener::Notify(eSourceAny, 0x1F2E3D4C00ABCDEFUL, 12);
    // The lower half of the reported id, 0x00ABCDEF, equals that of HeadingSource3, which is
    // adopted although it is not the current source at this point.
    EXPECT_EQ(m_database.Value("HeadingSource3", "uniqueid"), "2246800660742524399");
    m_config.InsertValue("Heading", "Default", "HeadingSource3");
    m_config.DeleteKey("HeadingSource3", "Source");  // keeps the record as it is
    Reload(eConfigHeading);
    EXPECT_EQ(heading->GetSenderPair(), 0x0D0C);
}

// The reported id ends in 0x000001F4 like the partial one, so it would be adopted if the old id
// were still followed. After the change to NMEA0183 both the pair and the database must stay as
// they are.
TEST_F(HeadingDataTest, ASourceThatIsNoLongerNmea2000FollowsNoDevice)
{
    m_config.InsertValue("Heading", "Default", "HeadingSource0");
    m_config.InsertValue("HeadingSource0", "Source", "NMEA2000");
    m_config.InsertValue("HeadingSource0", "uniqueid", "18446744069414584820");  // partial: 0xFFFFFFFF000001F4
    auto heading = Build();
    m_config.InsertValue("HeadingSource0", "Source", "NMEA0183");
    m_config.InsertValue("HeadingSource0", "Instance", "2");
    Reload(eConfigHeading);
    EXPECT_EQ(heading->GetSenderPair(), 0x0C02);
    CanListener::Notify(eSourceAny, 0x12345678000001F4UL, 12);
    EXPECT_EQ(heading->GetSenderPair(), 0x0C02);
    EXPECT_TRUE(m_database.Updates().empty());
}

// The calculated heading is stored under the pair 0x0F00; the value under 0x0C01 shows that
// another sender's reading is not taken. When nothing is stored, the caller's angle keeps its old
// value.
TEST_F(HeadingDataTest, TrueHeadingIsTheCalculatedOne)
{
    auto heading = Build();
    Angle angle(123.0);
    EXPECT_FALSE(heading->GetTrueHeadingData(angle));
    EXPECT_DOUBLE_EQ(angle.Degrees(), 123.0);

    m_store.Set(eFieldHeadingDegT_1500, 0x0F00, 271.5);
    m_store.Set(eFieldHeadingDegT_1500, 0x0C01, 10.0);
    ASSERT_TRUE(heading->GetTrueHeadingData(angle));
    EXPECT_DOUBLE_EQ(angle.Degrees(), 271.5);
}

// A reader thread looks up deviations while reloads replace the tables. Both sources have the same
// row, so the result at heading 30 is 2 whichever is current. Another value, such as 0 from a
// table that is cleared but not yet filled, would mean that the reader saw a reload half done.
TEST_F(HeadingDataTest, GettersReadWholeTablesWhileReloadsReplaceThem)
{
    m_config.InsertValue("HeadingSource0", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource0", "heeloffset.0", "2,2,2,2");
    m_config.InsertValue("HeadingSource1", "Source", "Fastnet");
    m_config.InsertValue("HeadingSource1", "heeloffset.0", "2,2,2,2");
    auto heading = Build();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            if (Deviation(*heading, 30.0, 0.0) != 2.0)
                ++wrong;
            heading->GetFixedHeadingOffset();
            heading->GetSenderPair();
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        m_config.InsertValue("Heading", "Default", i % 2 == 0 ? "HeadingSource1" : "HeadingSource0");
        m_capture.Bus()->PublishData(DataItem(0x9700, eConfigReloadAll, nullptr));
    }
    // The reader runs on until the notices are handled, so it overlaps with the reloads. It is
    // joined before the count is read and before the processor it uses is destroyed.
    m_capture.Wait();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
