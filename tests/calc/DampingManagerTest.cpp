/*
 * Exercises DampingManager from loading its settings to publishing damped values. The constructor
 * reads the "Damping" section of the configuration, tidies its keys and sends changes to the
 * database, so a test puts its settings in place before it builds the manager. After that, values
 * and angles go in with a field, a time and a source; the manager picks the filter of that field
 * and source, and the damped result goes out on the bus under sender 16. The tests then look at
 * the caller's variable, the captured bus items, the recorded database calls or the event log.
 */
#include "calc/DampingManager.h"
#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "support/BusCapture.h"
#include "support/ConfigTestHome.h"
#include "support/EventLogWatch.h"
#include "support/PublishProbe.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr eFieldId cBoatSpeed = eFieldBoatSpeedKts_1200;
const eFieldId cAppWindAngle = static_cast<eFieldId>(0x1302);
const eFieldId cHeading = static_cast<eFieldId>(0x1500);

// Every test gets its own configuration, recording database and bus capture. The manager holds on
// to these, so it is made inside the test body, where it is destroyed before the fixture's
// members.
class DampingManagerTest : public ::testing::Test
{
protected:
    // Call this after the settings are inserted, because the constructor loads them. Calling it
    // again on the same fixture acts like a restart with the configuration left by the first
    // manager.
    std::unique_ptr<DampingManager> Build()
    {
        return std::make_unique<DampingManager>(m_config, &m_database, m_capture.Bus());
    }
    // The damped items published so far (sender 16).
    std::vector<DataItem> Published()
    {
        // The capture keeps its items, so the result covers the whole test up to now and not just
        // the time since the last call. Other senders' items, such as the notices sent by Notice,
        // are filtered out.
        std::vector<DataItem> damped;
        for (DataItem& item : m_capture.Wait())
            if (item.m_sender == eSenderDamping)
                damped.push_back(item);
        return damped;
    }
    // Announces a configuration change under the given id. It waits on the capture before
    // returning, because the tests go on at once to check which window the next sample meets.
    void Notice(eConfigId id)
    {
        m_capture.Bus()->PublishData(DataItem(0x9700, id, nullptr));
        m_capture.Wait();
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    BusCapture m_capture;
};

TEST_F(DampingManagerTest, AFreshStartWritesTheSixteenDefaultsOnce)
{
    auto damping = Build();
    const auto updates = m_database.Updates();
    ASSERT_EQ(updates.size(), 16U);
    EXPECT_EQ(updates.front().key, "0x0103;0x0f00");
    EXPECT_EQ(updates.front().value, "5");
    // The defaults are written in an order of their own, not by field number: 0x1200 comes last,
    // although 0x1322 is among them.
    EXPECT_EQ(updates.back().key, "0x1200;0x0f00");
    EXPECT_EQ(updates.back().value, "5");
    EXPECT_EQ(m_database.Value("Damping", "0x1322;0x0f00"), "1");
    EXPECT_EQ(m_database.Value("Damping", "0x1801;0x0f00"), "");
    EXPECT_EQ(m_config.GetStringValue("Damping", "0x0722;0x0f00"), "5");

    m_database.Clear();
    // The first manager also left the defaults in m_config, so the second one finds its keys there
    // and has nothing to write.
    damping = Build();
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(DampingManagerTest, AFieldOnlyKeyIsRewrittenWithThisProcessorsPair)
{
    m_config.InsertValue("Damping", "0x1200", "3");
    m_config.InsertValue("Damping", "0x1500", "7");
    // Field 0x1500 has both forms of key. The field-only one wins, so its 7 replaces the 5 already
    // stored under the full key.
    m_config.InsertValue("Damping", "0x1500;0x0f00", "5");
    auto damping = Build();
    EXPECT_EQ(m_config.GetStringValue("Damping", "0x1200;0x0f00"), "3");
    EXPECT_EQ(m_config.GetStringValue("Damping", "0x1500;0x0f00"), "7");
    EXPECT_FALSE(m_config.HasKey("Damping", "0x1200"));
    EXPECT_FALSE(m_config.HasKey("Damping", "0x1500"));
    EXPECT_EQ(m_database.Value("Damping", "0x1200;0x0f00"), "3");
    EXPECT_EQ(m_database.Value("Damping", "0x1500;0x0f00"), "7");
    const auto deleted = m_database.DeletedKeys();
    ASSERT_EQ(deleted.size(), 2U);
    EXPECT_EQ(deleted[0].key, "0x1200");
    EXPECT_EQ(deleted[1].key, "0x1500");
}

TEST_F(DampingManagerTest, KeysAndValuesAsTheServiceReadsThem)
{
    m_config.InsertValue("Damping", "0x1200;0x0f00", "5");
    // 4608 is 0x1200 and 3840 is 0x0f00, so this names the same filter as the line above in
    // decimal. The later entry decides, which is why the log below shows 2.00 seconds and not
    // 5.00.
    m_config.InsertValue("Damping", "4608;3840", "2");           // the same filter, listed later
    m_config.InsertValue("Damping", "0x1302;0x0f00;more", "2.5");  // a third part is ignored
    m_config.InsertValue("Damping", "0x1500;0x0d23", "nothing");  // no number: 0 s
    m_config.InsertValue("Damping", "speed;0x0f00", "4");          // no field: logged, skipped
    // Each number the whole part: no field 0x0700, no pair 0x0f00 (nor 0x10f00 cut to it).
    m_config.InsertValue("Damping", "0x0700x;0x0f00", "4");
    m_config.InsertValue("Damping", "0x0702;0x0f00zz", "4");
    m_config.InsertValue("Damping", "0x1720;0x10f00", "4");
    // Nor C's octal: 03420 is no field 0x0710, 06400 no pair 0x0d00.
    m_config.InsertValue("Damping", "03420;0x0f00", "4");
    m_config.InsertValue("Damping", "0x0702;06400", "4");
    // These two keys are well formed and have valid numbers, yet the manager makes no filter for
    // them, as the checks further down confirm.
    m_config.InsertValue("Damping", "0x1320;0x0f00", "9");         // the wind's own keys
    m_config.InsertValue("Damping", "0x1325;0x0f00", "9");
    // The watch has to exist before Build, since the lines it looks for are logged while the
    // constructor loads the settings.
    EventLogWatch log;
    auto damping = Build();

    // The wording tells the cases apart. A bad first part is "no field id", a second part that
    // does not parse is "no field id or sender pair", and one that parses but is too large for a
    // pair is "no sender pair".
    for (const char* line : {"\"speed\" is no field id", "\"0x0700x\" is no field id",
                             "\"0x0f00zz\" is no field id or sender pair", "\"0x10f00\" is no sender pair",
                             "\"03420\" is no field id", "\"06400\" is no field id or sender pair"})
        EXPECT_TRUE(log.Contains(std::string("Exception caught in Damping Manager ") + line)) << line;
    EXPECT_TRUE(log.Contains("Loading Configuration for Damping Module"));
    EXPECT_TRUE(log.Contains("  Damping applied to Boat Speed (kts) for 2.00 (secs)"));
    EXPECT_TRUE(log.Contains("  Damping applied to App Wind Angle for 2.50 (secs)"));
    EXPECT_TRUE(log.Contains("  Damping applied to Heading \xC2\xB0T for 0.00 (secs)"));
    // A value that is no number still makes a filter, with a window of 0 s; a key that does not
    // parse makes none.
    EXPECT_TRUE(damping->HasDampingFilter(cHeading, 0x0D23));
    EXPECT_FALSE(damping->HasDampingFilter(static_cast<eFieldId>(0x1320), 0x0F00));
    EXPECT_FALSE(damping->HasDampingFilter(static_cast<eFieldId>(0x1325), 0x0F00));
    EXPECT_FALSE(damping->HasDampingFilter(cHeading, 0x0D24));
    for (const int field : {0x0700, 0x0702, 0x1720})
        EXPECT_FALSE(damping->HasDampingFilter(static_cast<eFieldId>(field), 0x0F00)) << field;
}

// A window above an hour, from the configuration or from a component, is logged and held
// at the hour; a value that is no number is refused with a line (no damping).
TEST_F(DampingManagerTest, WindowsAreBoundedWhenLoaded)
{
    m_config.InsertValue("Damping", "0x1200;0x0f00", "86400");
    m_config.InsertValue("Damping", "0x1302;0x0f00", "nan");
    // The filter tests expect the very same window line, so the record of rate-limited messages is
    // emptied first; otherwise an earlier copy could keep this one out of the log.
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    auto damping = Build();
    EXPECT_TRUE(log.Contains("Damping window of Damping 0x1200;0x0f00 is 86400 s, more than an hour: using 3600 s"));
    EXPECT_TRUE(log.Contains("  Damping applied to Boat Speed (kts) for 3600.00 (secs)"));
    EXPECT_TRUE(log.Contains("Setting Damping / 0x1302;0x0f00: \"nan\" is not a number"));
    EXPECT_TRUE(log.Contains("  Damping applied to App Wind Angle for 0.00 (secs)"));
    damping->AddDampingField(cHeading, 100000, eSenderOZProcessor, eInstanceInternal);
    EXPECT_TRUE(log.Contains("Damping window of field 0x1500 is 100000 s, more than an hour: using 3600 s"));

    // Samples older than the hour are forgotten.
    double value = 100.0;
    damping->GetDampedValue(cBoatSpeed, value, 1000, eSenderOZProcessor, eInstanceInternal);
    value = 0.0;
    // This sample comes one millisecond more than an hour after the first. Had the window stayed
    // at 86400 s, the result would be (100 + 0) / 2 = 50.
    damping->GetDampedValue(cBoatSpeed, value, 1001 + 3600000, eSenderOZProcessor, eInstanceInternal);
    EXPECT_EQ(value, 0.0);
}

// A damped value is published without the damping lock: a full bus makes the publisher
// wait, and no other user of the service (or its query) waits with it.
TEST_F(DampingManagerTest, PublishesWithoutHoldingTheLock)
{
    PublishProbe bus;
    DampingManager damping(m_config, &m_database, &bus);
    // The probe runs on publishing and asks for a filter, which needs the damping lock. If a
    // method published while still holding that lock, the query would be held up and counted as
    // blocked.
    bus.SetProbe([&] { damping.HasDampingFilter(cBoatSpeed, 0x0F00); });
    double value = 5.0;
    damping.GetDampedValue(cBoatSpeed, value, 1000, eSenderOZProcessor, eInstanceInternal);
    damping.AddDampedValue(cBoatSpeed, 6.0, 1100, eSenderOZProcessor, eInstanceInternal);
    Angle angle(30.0);
    damping.GetDampedAngle_180(cHeading, angle, 1000, eSenderOZProcessor, eInstanceInternal);
    damping.GetDampedAngle_360(cHeading, angle, 1100, eSenderOZProcessor, eInstanceInternal);
    damping.AddDampedAngle_180(cAppWindAngle, angle, 1000, eSenderOZProcessor, eInstanceInternal);
    damping.AddDampedAngle_360(cAppWindAngle, angle, 1100, eSenderOZProcessor, eInstanceInternal);
    // Six calls, one for each way of damping a value or an angle, with one publication apiece.
    // Checking this count first shows that the zero below was really measured.
    EXPECT_EQ(bus.Probes(), 6);
    EXPECT_EQ(bus.Blocked(), 0);
}

TEST_F(DampingManagerTest, FiltersMadeOnFirstUseTakeTheFieldsDefault)
{
    m_config.InsertValue("Damping", "0x1200;0x0f00", "");  // an empty value: not rewritten, 0 s
    auto damping = Build();
    m_config.DeleteKey("Damping", "0x1200;0x0f00");

    const int t = 36000000;
    // 0x1200 of a source without a key: 5 s.
    double value = 2.0;
    damping->GetDampedValue(cBoatSpeed, value, t, eSenderNMEA0183, eInstanceInternal);
    value = 4.0;
    // Four seconds apart lies within the default of 5 s, so the mean is (2 + 4) / 2 = 3.
    damping->GetDampedValue(cBoatSpeed, value, t + 4000, eSenderNMEA0183, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 3.0);
    // A field outside the table: 1 s.
    const eFieldId other = static_cast<eFieldId>(0x1230);
    value = 2.0;
    damping->GetDampedValue(other, value, t, eSenderOZProcessor, eInstanceInternal);
    // At 1001 ms the first sample is just outside a window of 1 s, so the 4 comes back alone. A
    // window of 5 s would have given 3.
    value = 4.0;
    damping->GetDampedValue(other, value, t + 1001, eSenderOZProcessor, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 4.0);
    // An analogue channel: 0 s, passed through and still published.
    value = 7.5;
    damping->GetDampedValue(eFieldAnalogueValCh1, value, t, eSenderOZProcessor, eInstanceInternal);
    damping->AddDampedValue(eFieldAnalogueValCh1, 8.5, t + 1, eSenderOZProcessor, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 7.5);

    const auto items = Published();
    // Two publications each for boat speed, field 0x1230 and the analogue channel. The last is the
    // 8.5 from AddDampedValue, which has no caller's variable to change and shows its result on
    // the bus alone.
    ASSERT_EQ(items.size(), 6U);
    EXPECT_EQ(items.back().GetSenderPair(), 0x1000);
    EXPECT_EQ(items.back().m_linkId, DataItem::ConvertLinkIdtoEnum('A'));
    ASSERT_EQ(items.back().m_elements.size(), 1U);
    EXPECT_EQ(items.back().m_elements[0]->m_fieldId, eFieldAnalogueValCh1);
    EXPECT_DOUBLE_EQ(items.back().m_elements[0]->m_value, 8.5);
    EXPECT_TRUE(items.back().m_elements[0]->m_ages);
}

TEST_F(DampingManagerTest, InvalidInputsAreLeftAloneAndNotPublished)
{
    auto damping = Build();
    struct Case
    {
        double value;
        eFieldId field;
        eSenderId sender;
        eSenderInstance instance;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row spoils one input and keeps the rest valid: the value twice, then the field, the
    // sender and the instance. A failure therefore points to the check that is missing.
    const Case cases[] = {
        {nan, cBoatSpeed, eSenderOZProcessor, eInstanceInternal},
        {std::numeric_limits<double>::infinity(), cBoatSpeed, eSenderOZProcessor, eInstanceInternal},
        {3.0, eFieldId(0), eSenderOZProcessor, eInstanceInternal},
        {3.0, cBoatSpeed, eSenderNone, eInstanceInternal},
        {3.0, cBoatSpeed, eSenderOZProcessor, eInstanceAll},
    };
    for (const Case& c : cases)
    {
        double value = c.value;
        damping->GetDampedValue(c.field, value, 1000, c.sender, c.instance);
        // NaN is unequal even to itself, so an untouched NaN has to be recognised with isnan; the
        // other values can be compared directly.
        EXPECT_TRUE(std::isnan(c.value) ? std::isnan(value) : value == c.value);
        damping->AddDampedValue(c.field, c.value, 1000, c.sender, c.instance);
    }
    Angle angle(270.0);
    // An invalid source stops the damping but not the change of range: 270 becomes -90 here, and
    // the next call turns the same angle back into 270.
    damping->GetDampedAngle_180(cHeading, angle, 1000, eSenderOZProcessor, eInstanceAll);
    EXPECT_DOUBLE_EQ(angle.Degrees(), -90.0);
    damping->GetDampedAngle_360(cHeading, angle, 1000, eSenderOZProcessor, eInstanceAll);
    EXPECT_DOUBLE_EQ(angle.Degrees(), 270.0);
    // An Angle that was given no value is refused even though its field and source are valid, so
    // neither call publishes anything.
    Angle unset;
    damping->AddDampedAngle_360(cHeading, unset, 1000, eSenderOZProcessor, eInstanceInternal);
    damping->AddDampedAngle_180(cHeading, unset, 1000, eSenderOZProcessor, eInstanceInternal);
    EXPECT_TRUE(Published().empty());
    EXPECT_FALSE(damping->HasDampingFilter(cBoatSpeed, 0x0FFF));
}

TEST_F(DampingManagerTest, AngleResultsStayInTheirRanges)
{
    auto damping = Build();
    const int t = 36000000;
    // The vector mean of 350 and 10 is a hair below 0: it never comes back as 360.
    for (const auto& pair : {std::make_pair(350.0, 10.0), std::make_pair(355.0, 5.0), std::make_pair(359.0, 1.0)})
    {
        SCOPED_TRACE(pair.first);
        // The second angle doubles as the instance number, which gives each round its own filters.
        // With a shared instance, samples from earlier rounds carry the same times and would be
        // averaged in.
        const eSenderInstance instance = static_cast<eSenderInstance>(pair.second);
        Angle first(pair.first), second(pair.second);
        damping->GetDampedAngle_360(cHeading, first, t, eSenderOZProcessor, instance);
        damping->GetDampedAngle_360(cHeading, second, t + 100, eSenderOZProcessor, instance);
        EXPECT_GE(second.Degrees(), 0.0);
        // Adding 360 to a mean such as -1e-15 rounds to exactly 360.0 in a double, so the wrapped
        // result needs a further step to come back as 0. The strict upper bound checks for that.
        EXPECT_LT(second.Degrees(), 360.0);
        EXPECT_NEAR(second.Degrees(), 0.0, 1e-9);

        Angle a(pair.first), b(pair.second);
        damping->GetDampedAngle_180(cAppWindAngle, a, t, eSenderOZProcessor, instance);
        damping->GetDampedAngle_180(cAppWindAngle, b, t + 100, eSenderOZProcessor, instance);
        // The signed range leaves out -180 and includes 180, so the opposite direction has a
        // single form.
        EXPECT_GT(b.Degrees(), -180.0);
        EXPECT_LE(b.Degrees(), 180.0);
        EXPECT_NEAR(b.Degrees(), 0.0, 1e-9);

        Angle c(pair.first), d(pair.second);
        damping->AddDampedAngle_360(static_cast<eFieldId>(0x1520), c, t, eSenderOZProcessor, instance);
        damping->AddDampedAngle_360(static_cast<eFieldId>(0x1520), d, t + 100, eSenderOZProcessor, instance);
    }
    for (const DataItem& item : Published())
    {
        const double degrees = item.m_elements[0]->m_value;
        // The wind angle was damped with the signed call and may rightly be negative, so the range
        // of 0 to 360 is checked for the other fields alone.
        if (item.m_elements[0]->m_fieldId != cAppWindAngle)
        {
            EXPECT_GE(degrees, 0.0);
            EXPECT_LT(degrees, 360.0);
        }
    }
}

TEST_F(DampingManagerTest, AddDampedAngle360PublishesUnsignedAndLeavesTheCallerSigned)
{
    auto damping = Build();
    Angle angle(270.0);
    damping->AddDampedAngle_360(cHeading, angle, 1000, eSenderOZProcessor, eInstanceInternal);
    // The two results differ on purpose: the caller's angle is left in the signed range at -90,
    // while the same direction goes out on the bus as 270.
    EXPECT_DOUBLE_EQ(angle.Degrees(), -90.0);
    const auto items = Published();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_NEAR(items[0].m_elements[0]->m_value, 270.0, 1e-9);
}

TEST_F(DampingManagerTest, OnlyItsReloadIdsReloadAndAReloadKeepsTheSamples)
{
    m_config.InsertValue("Damping", "0x1200;0x0f00", "10");
    auto damping = Build();
    const int t = 36000000;
    double value = 0.0;
    damping->GetDampedValue(cBoatSpeed, value, t, eSenderOZProcessor, eInstanceInternal);

    m_config.InsertValue("Damping", "0x1200;0x0f00", "3");
    // The stored setting is 3 s by now, but this id does not make the manager read it. The 10 s
    // window still reaches the first sample, giving (0 + 10) / 2 = 5; at 3 s the result would be
    // 10.
    Notice(eConfigWindData);
    value = 10.0;
    damping->GetDampedValue(cBoatSpeed, value, t + 5000, eSenderOZProcessor, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 5.0);  // still 10 s

    Notice(eConfigDamping);
    value = 20.0;  // the window is 3 s now: the sample at t goes, the one at t + 5000 stays
    // The window now starts at t + 4000, so (10 + 20) / 2 = 15. A reload that replaced the filter
    // would have lost the 10 and returned 20.
    damping->GetDampedValue(cBoatSpeed, value, t + 7000, eSenderOZProcessor, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 15.0);

    m_config.InsertValue("Damping", "0x1200;0x0f00", "0");
    Notice(eConfigReloadAll);
    value = 30.0;
    // At 0 s the value passes straight through. It is not stored, and the older samples are not
    // cleared either, which the last step of this test depends on.
    damping->GetDampedValue(cBoatSpeed, value, t + 7001, eSenderOZProcessor, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 30.0);

    // A deleted key leaves the filter as it was.
    m_config.InsertValue("Damping", "0x1200;0x0f00", "5");
    Notice(eConfigDamping);
    m_config.DeleteKey("Damping", "0x1200;0x0f00");
    Notice(eConfigDamping);
    value = 40.0;
    // With 5 s the window starts at t + 2002 and takes in the samples from t + 5000 and t + 7000
    // again, so the filter has survived every change of its window.
    damping->GetDampedValue(cBoatSpeed, value, t + 7002, eSenderOZProcessor, eInstanceInternal);
    EXPECT_DOUBLE_EQ(value, 70.0 / 3.0);  // 10, 20 and 40: the 30 was not kept at 0 s
}

TEST_F(DampingManagerTest, SourcesShareTheirDampedPairButNotTheirFilters)
{
    auto damping = Build();
    // Adding a field makes its filter at once, without a configuration key and before any sample
    // arrives.
    damping->AddDampingField(static_cast<eFieldId>(0x1720), 30, eSenderOZProcessor, eInstanceInternal);
    EXPECT_TRUE(damping->HasDampingFilter(static_cast<eFieldId>(0x1720), 0x0F00));

    double own = 2.0, network = 8.0;
    damping->GetDampedValue(cBoatSpeed, own, 1000, eSenderOZProcessor, eInstanceInternal);
    // Only 100 ms separate the two samples, so a filter shared between the sources would return (2
    // + 8) / 2 = 5.
    damping->GetDampedValue(cBoatSpeed, network, 1100, eSenderCanBus, eInstanceInternal);
    EXPECT_DOUBLE_EQ(network, 8.0);  // a filter of its own
    EXPECT_TRUE(damping->HasDampingFilter(cBoatSpeed, 0x0D00));
    const auto items = Published();
    ASSERT_EQ(items.size(), 2U);
    // Both items carry pair 0x1000, the damping sender with the internal instance. A receiver
    // cannot tell from the pair which source the value came from.
    EXPECT_EQ(items[0].GetSenderPair(), 0x1000);
    EXPECT_EQ(items[1].GetSenderPair(), 0x1000);
}

// Keys reach the database as they are: '%' and '_' in a key change or delete only its row.
TEST(DampingManagerDatabaseTest, WildcardCharactersInKeysTouchOnlyTheirOwnRow)
{
    ConfigTestHome home;
    home.WriteDefaults();
    ConfigManagerImplementation config;
    DatabaseAccessImplementation database(config);
    ASSERT_TRUE(database.ReadConfigurationData());
    // As patterns, "0x1%" would match all four keys and "0x1_;0x0f00" would also match
    // "0x13;0x0f00". Any wildcard matching would therefore change or delete a neighbour's row.
    home.Exec("INSERT INTO tblConfig (section,key,value) VALUES "
              "('Damping','0x1%','4'),('Damping','0x1_','8'),"
              "('Damping','0x1200;0x0f00','3'),('Damping','0x13;0x0f00','6');");
    // The manager takes its keys from the configuration and not from the table, so the rows just
    // inserted have to be read in before it is built.
    ASSERT_TRUE(database.ReadConfigurationData());
    {
        DampingManager damping(config, &database, nullptr);
        // The constructor's changes wait in the database's queue. They have to be carried out
        // here, before the table is read back below.
        database.ProcessQueue();
    }
    auto table = home.Table();
    const auto& rows = table["damping"];
    EXPECT_EQ(rows.count("0x1%"), 0U);
    EXPECT_EQ(rows.count("0x1_"), 0U);
    // The pair is appended to the key's text as it stands, so even a key whose field is no number
    // is rewritten and keeps its value.
    EXPECT_EQ(rows.at("0x1%;0x0f00"), "4");
    EXPECT_EQ(rows.at("0x1_;0x0f00"), "8");
    EXPECT_EQ(rows.at("0x1200;0x0f00"), "3");
    EXPECT_EQ(rows.at("0x13;0x0f00"), "6");
    EXPECT_EQ(rows.size(), 4U + 15U);  // and the defaults other than 0x1200
}
} // namespace

TEST_F(DampingManagerTest, AForgottenInputStartsAfreshAndItsDampedValueIsUnknown)
{
    auto damping = Build();
    const int t = 36000000;
    double value = 2.0;
    damping->GetDampedValue(cBoatSpeed, value, t, eSenderNMEA0183, eInstanceExternal1);
    // Counted before the forgetting, because the captured list keeps growing; exactly one more
    // item must follow from the two calls below.
    const size_t before = Published().size();
    damping->ForgetDamping(cBoatSpeed, eSenderNMEA0183, eInstanceExternal1);
    // A field never damped has nothing to forget and publishes nothing.
    damping->ForgetDamping(static_cast<eFieldId>(0x1230), eSenderNMEA0183, eInstanceExternal1);
    const auto items = Published();
    ASSERT_EQ(items.size(), before + 1);
    // The unknown value goes out under the same pair as the damped values of this source: sender
    // 16 with instance 1, so 0x1001. Receivers thus see the earlier value replaced.
    EXPECT_EQ(items.back().GetSenderPair(), 0x1001);
    ASSERT_EQ(items.back().m_elements.size(), 1U);
    EXPECT_EQ(items.back().m_elements[0]->m_fieldId, cBoatSpeed);
    EXPECT_TRUE(items.back().m_elements[0]->IsUnknown());

    // Within the 5 s window, yet the old 2.0 is not averaged in.
    value = 4.0;
    // Had the 2.0 been kept, the result would be (2 + 4) / 2 = 3.
    damping->GetDampedValue(cBoatSpeed, value, t + 1000, eSenderNMEA0183, eInstanceExternal1);
    EXPECT_DOUBLE_EQ(value, 4.0);
}
