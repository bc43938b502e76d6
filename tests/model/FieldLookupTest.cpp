/*
 * Checks how field ids are turned into names and formats, and how new names are given ids. The
 * fixed table is pinned by totals and by sample rows, while ids beyond it are named by rules for
 * dynamic, pass-through and user data ranges. Dynamic names live in the shared FieldLookup
 * instance, so the fixture destroys it around each test and numbering starts again at 0x3000. The
 * last test lets several threads create the instance and register the same names at once.
 */
#include "model/FieldIdMetaData.h"
#include "model/FieldLookup.h"
#include "core/EventLogger.h"
#include "nmea0183/NmeaUtility.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
class FieldLookupTest : public ::testing::Test
{
protected:
    // Names registered by an earlier test would shift the ids expected here. Clearing the rate
    // limits lets an error that was already reported once be logged again.
    void SetUp() override
    {
        FieldLookup::DestroyInstance();
        EventLogger::ClearRateLimited();
    }
    void TearDown() override { FieldLookup::DestroyInstance(); }
};

// Lets the tests pass ids that have no enumerator, such as gaps in the table or values past a
// range.
eFieldId Field(int value)
{
    return static_cast<eFieldId>(value);
}

TEST_F(FieldLookupTest, FieldTableHasEveryRowOnceWithItsFlagsAndFormats)
{
    // insert() returns false in its second member for an id already present, so a duplicate is
    // reported with its number instead of only showing up as a wrong total.
    std::set<int> ids;
    size_t listed = 0;
    std::map<int, int> formats;
    for (const FieldIdMetaData& row : fieldMetaData)
    {
        EXPECT_TRUE(ids.insert(row.fieldId).second) << "duplicate id " << row.fieldId;
        EXPECT_NE(row.name[0], '\0') << "empty name for " << row.fieldId;
        listed += row.listed ? 1 : 0;
        ++formats[row.format];
    }
    EXPECT_EQ(ids.size(), 505u);
    EXPECT_EQ(listed, 192u);
    // The counts add up to the 505 rows: 449 + 34 + 8 + 2 + 12. Adding a row or changing its
    // format therefore means updating these figures, and the 192 as well if the row is listed.
    EXPECT_EQ(formats, (std::map<int, int>{{0, 449}, {1, 34}, {3, 8}, {4, 2}, {5, 12}}));
    EXPECT_EQ(fieldMetaData[cFieldMetaDataRows - 1].fieldId, eFieldLastItem);

    // The listed names must number the same as the rows flagged in the table, so none is lost or
    // added on the way into the map.
    std::map<eFieldId, std::string> listedNames = FieldLookup::GetListedFieldNames();
    EXPECT_EQ(listedNames.size(), 192u);
    EXPECT_EQ(listedNames.at(eFieldNotConfigured), "Not Configured");
}

// Expected values are written out by hand rather than taken from the table, so an accidental edit
// of a table row shows up as a difference.
struct FieldRow
{
    int id;
    const char* name;
    // True if GetListedFieldNames has to contain the id; the name can be looked up either way.
    bool listed;
    // The code GetFormatForField has to return.
    int format;
};

// At least one row of every high-byte group, with the repeated names and every format code.
const FieldRow cSampleRows[] = {
    {0x0000, "Not Configured", true, 0},
    {0x0100, "GNSS Latitude", false, 0},
    {0x0122, "Dist To Wpt (nm)", true, 0},
    {0x014B, "Ref Station Id", false, 0},
    {0x0202, "Boat Speed (kts)", false, 0},
    {0x0212, "Speed Temp Ref Value", false, 0},
    {0x0302, "MAWS (kts)", true, 1},
    {0x0303, "Raw MAWA &deg;", true, 3},
    {0x0336, "MHU Error if 1", false, 0},
    {0x0402, "Depth feet", true, 1},
    {0x0412, "Depth Reliability (0-8)", false, 0},
    {0x0500, "Heading &deg;T", false, 0},
    {0x0510, "Ship Heading &deg;T", false, 5},
    {0x0520, "Rate Of Turn &deg;/sec", true, 1},
    {0x0614, "NMEA 0183 TWS (mph)", false, 0},
    {0x0700, "Air Temp &deg;C", true, 1},
    {0x0721, "Mast Rotation", true, 0},
    {0x0768, "Yaw Gyro Rate", true, 0},
    {0x0801, "Raw Ana Val 1 (2.5v)", false, 0},
    {0x0819, "Analogue Timer", false, 0},
    {0x0909, "Remote Channel 9", true, 0},
    {0x0931, "Remote User Data Ch 31", false, 0},
    {0x0971, "User Data Ch 31", false, 0},
    {0x0989, "Loadcell Ch 9", true, 0},
    {0x09A0, "DCell Raw Value", false, 0},
    {0x1115, "DR Bearing to MOB from Ship (T)", false, 0},
    {0x1148, "ET->UT Time Delta", false, 0},
    {0x1178, "To Waypoint", false, 0},
    {0x1200, "Boat Speed (kts)", true, 1},
    {0x1211, "Water Log StoredLog (m)", false, 0},
    {0x1231, "Current Directn &deg;M", true, 5},
    {0x1302, "App Wind Angle", true, 3},
    {0x1322, "True Wind Angle", true, 4},
    {0x132B, "Inst. TWA", true, 4},
    {0x1325, "True Wind Dir &deg;T", true, 5},
    {0x1376, "Opposite Tack Crse", false, 0},
    {0x1402, "Depth with Datum (ft)", true, 1},
    {0x14FF, "Fastnet System Alarm", false, 0},
    {0x1521, "Course &deg;M", true, 5},
    {0x1559, "Calibrate Avg Heel Angle", false, 0},
    {0x1601, "Main Interface Board:0:Ch1", true, 0},
    {0x1625, "Analogue Board:2:Ch5", true, 0},
    {0x1650, "KVR2 Loadcell", true, 0},
    {0x1669, "KVR2 Linear", true, 0},
    {0x1700, "Air Temp &deg;C", true, 0},
    {0x1722, "Baro 3hr Change (mbar)", true, 1},
    {0x1723, "Bar Change", false, 0},
    {0x182A, "Analogue Offset Ch 5", false, 0},
    {0x1835, "0-20ma Current", true, 0},
    {0x197F, "Calc Loadcell Value", false, 0},
    {0x19A0, "DCell Load", true, 0},
    {0x2016, "GPS Source 1 Fix Time", true, 0},
    {0x2043, "GNSS Source 4 COG (T)", true, 0},
    {0x2404, "Depth Source 4", true, 0},
    {0x2542, "Heading Source 4 (M)", true, 0},
    {0x2612, "Pulse Freq SS 1", false, 0},
    {0x2641, "Speed Source 4", true, 0},
    {0x2712, "Wind Source 1 (AWS)", true, 0},
    {0x2801, "Can Update Id", false, 0},
};

TEST_F(FieldLookupTest, SampleRowsOfEveryGroupReadAsTheTableGivesThem)
{
    std::map<eFieldId, std::string> listedNames = FieldLookup::GetListedFieldNames();
    for (const FieldRow& row : cSampleRows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FieldLookup::GetStringForField(Field(row.id)), row.name);
        EXPECT_EQ(FieldLookup::GetFormatForField(Field(row.id)), row.format);
        // A map holds a key at most once, so count() is exactly 1 or 0 and compares directly with
        // the flag.
        EXPECT_EQ(listedNames.count(Field(row.id)), row.listed ? 1u : 0u);
    }
    // Rows above the fixed range exist in the table but are never named.
    EXPECT_EQ(FieldLookup::GetStringForField(eFieldOZPMessagesRxd), "");
    EXPECT_EQ(FieldLookup::GetStringForField(eFieldLastItem), "");
}

TEST_F(FieldLookupTest, EveryIdentifierRangeIsNamedByItsOwnRule)
{
    // The cases sit on both sides of the range limits: dynamic ids run from 0x3000 to 0x3100,
    // pass-through ids from 0x4000 to 0x4400 and user data from 0x7000 to 0x7FFF. An id inside a
    // range but without a name reads "Not Found", while one past a range reads as an empty string.
    // User data names are computed from the offset, so 0x7FFF gives 0x7FFF - 0x7000 = 4095.
    const struct
    {
        int id;
        const char* name;
    } cases[] = {
        {0x0107, "Not Found"},     // fixed range, no row
        {0x2FFF, "Not Found"},     // last fixed identifier
        {-1, "Not Found"},         // below the table
        {0x3000, "Not Found"},     // dynamic, not yet named
        {0x3100, "Not Found"},     // last dynamic identifier
        {0x3101, ""},              // past the dynamic range
        {0x3FFF, ""},
        {0x4000, "Not Found"},     // pass-through range, no code registered
        {0x4400, "Not Found"},
        {0x4401, ""},
        {0x7000, "User Data 0"},
        {0x7005, "User Data 5"},
        {0x7FFF, "User Data 4095"},
        {0x8000, ""},
        {0xFF00, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldLookup::GetStringForField(Field(c.id)), c.name) << std::hex << c.id;

    // Ids without a format of their own fall back to 0, so a caller can't tell a missing row from
    // a row with format 0.
    EXPECT_EQ(FieldLookup::GetFormatForField(Field(0x0107)), 0);
    EXPECT_EQ(FieldLookup::GetFormatForField(eFieldDynamicFirst), 0);
    EXPECT_EQ(FieldLookup::GetFormatForField(eFieldLastItem), 0);
}

TEST_F(FieldLookupTest, MissedLookupsAddNothing)
{
    // A lookup that inserted an empty entry for a missing id would enlarge the map or use up a
    // dynamic id; the checks below would notice both.
    FieldLookup::GetStringForField(Field(0x0107));
    FieldLookup::GetFormatForField(Field(0x0108));
    FieldLookup::GetStringForField(Field(0x3005));
    EXPECT_EQ(FieldLookup::GetListedFieldNames().size(), 192u);
    // The unnamed dynamic identifier looked up above is still free for the first name.
    EXPECT_EQ(FieldLookup::GetFieldIdForString("Pitch"), eFieldDynamicFirst);
    // Registering "Pitch" took the first id, so 0x3005 is still without a name.
    EXPECT_EQ(FieldLookup::GetStringForField(Field(0x3005)), "Not Found");
}

TEST_F(FieldLookupTest, DynamicNamesGetOneIdentifierEachCaseBlind)
{
    EXPECT_EQ(FieldLookup::GetFieldIdForString("Pitch"), Field(0x3000));
    EXPECT_EQ(FieldLookup::GetStringForField(Field(0x3000)), "Pitch");
    EXPECT_EQ(FieldLookup::GetFieldIdForString("PITCH"), Field(0x3000));
    // Ids are handed out in order of first request. The repeated "PITCH" consumed none, so the
    // second distinct name gets 0x3001.
    EXPECT_EQ(FieldLookup::GetFieldIdForString("Roll"), Field(0x3001));
    EXPECT_EQ(FieldLookup::GetStringForField(Field(0x3001)), "Roll");
    EXPECT_EQ(FieldLookup::GetFieldIdForString("pitch"), Field(0x3000));

    // A fresh object forgets them and starts again at 0x3000.
    FieldLookup::DestroyInstance();
    // An id is tied to its name only for the life of the instance: "Roll" had 0x3001 before and
    // gets 0x3000 now. A dynamic id must not be kept across DestroyInstance.
    EXPECT_EQ(FieldLookup::GetStringForField(Field(0x3000)), "Not Found");
    EXPECT_EQ(FieldLookup::GetFieldIdForString("Roll"), Field(0x3000));
}

TEST_F(FieldLookupTest, DynamicRangeStopsAtItsEndWithOneRateLimitedError)
{
    const EventLogWatch log;
    // Both ends are included, so 0x3100 - 0x3000 = 256 gives 257 names, from "XDR 0" to "XDR 256".
    // ASSERT ends the test at the first wrong id, since the rest depends on a full range.
    for (int i = 0; i <= eFieldDynamicLast - eFieldDynamicFirst; ++i)
        ASSERT_EQ(FieldLookup::GetFieldIdForString("XDR " + std::to_string(i)), Field(eFieldDynamicFirst + i));
    EXPECT_EQ(FieldLookup::GetStringForField(eFieldDynamicLast), "XDR 256");

    // A refused name gets the id of "Not Configured" and is not remembered, so asking for it again
    // is refused again.
    EXPECT_EQ(FieldLookup::GetFieldIdForString("One too many"), eFieldNotConfigured);
    EXPECT_EQ(FieldLookup::GetFieldIdForString("Two too many"), eFieldNotConfigured);
    EXPECT_EQ(FieldLookup::GetFieldIdForString("One too many"), eFieldNotConfigured);
    // Known names still resolve, and nothing spilled into the pass-through range.
    EXPECT_EQ(FieldLookup::GetFieldIdForString("xdr 17"), Field(eFieldDynamicFirst + 17));
    EXPECT_EQ(FieldLookup::GetStringForField(Field(eFieldDynamicLast + 1)), "");
    EXPECT_EQ(FieldLookup::GetStringForField(eFieldNmeaFirst), "Not Found");

    // Three refusals leave a single line, and it carries the name of the first one.
    EXPECT_EQ(log.Count("no dynamic field id left"), 1) << log.NewText();
    EXPECT_TRUE(log.Contains("One too many (Rate Limited)")) << log.NewText();

    // The end of the period counts the refusals left out; once the rate limit is reset
    // the next refusal is reported again.
    EventLogger::ClearRateLimited();
    // Of the three refusals one was logged, which leaves two to be counted; the summary quotes the
    // line that was logged.
    EXPECT_EQ(log.Count("2 more lines like \"Error: FieldLookup: no dynamic field id left for One too many\" left out"),
              1)
        << log.NewText();
    EXPECT_EQ(FieldLookup::GetFieldIdForString("Three too many"), eFieldNotConfigured);
    EXPECT_EQ(log.Count("Error: FieldLookup: no dynamic field id left for Three too many (Rate Limited)"), 1);
}

TEST_F(FieldLookupTest, PassThroughFieldsAreNamedByTheirSentenceCode)
{
    // The codes come from the NMEA 0183 codec, handed in as the application does; without
    // it every pass-through field reads "Not Found".
    const eFieldId mwv = NmeaUtility::NMEA2eFieldID("$WIMWV,045.0,R,12.5,N,A*14");
    // Without a real pass-through id the lookups below would test the "Not Configured" row
    // instead.
    ASSERT_NE(mwv, eFieldNotConfigured);
    // A null function is allowed and means that no codes are available.
    FieldLookup::SetSentenceCodeFunction(nullptr);
    EXPECT_EQ(FieldLookup::GetStringForField(mwv), "Not Found");
    FieldLookup::SetSentenceCodeFunction(&NmeaUtility::eFieldIdtoNMEA);
    // The function takes effect on the next lookup: the same id, "Not Found" a moment ago, now has
    // a name without a new instance.
    EXPECT_EQ(FieldLookup::GetStringForField(mwv), "MWV");
    // Having a function is not enough; an id for which no code is known still reads "Not Found".
    EXPECT_EQ(FieldLookup::GetStringForField(Field(eFieldNmeaFirst)), "Not Found");
    // Takes the codec out again so that the tests that follow start without one.
    FieldLookup::SetSentenceCodeFunction(nullptr);
}

TEST_F(FieldLookupTest, InstanceMembersAnswerAsTheStaticOperations)
{
    FieldLookup* lookup = FieldLookup::GetInstance();
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(FieldLookup::GetInstance(), lookup);
    // Gives 0x3000 a name, so the loop compares a registered dynamic id as well as table rows, a
    // gap, an id past the range and user data.
    FieldLookup::GetFieldIdForString("Pitch");
    for (int id : {0x0000, 0x1325, 0x0107, 0x3000, 0x3101, 0x7005})
    {
        EXPECT_EQ(lookup->getStringForField(Field(id)), FieldLookup::GetStringForField(Field(id)));
        EXPECT_EQ(lookup->getFormatForField(Field(id)), FieldLookup::GetFormatForField(Field(id)));
    }
}

TEST_F(FieldLookupTest, ConcurrentFirstUseAndNewNamesGiveOneIdentifierPerName)
{
    constexpr int cThreads = 8;
    constexpr int cNames = 40;
    // Holds the threads back until all of them exist. The fixture has destroyed the instance, so
    // its creation is part of what they compete for.
    std::atomic<bool> go{false};
    // Each thread writes only to its own row, which is sized beforehand, so the results need no
    // lock.
    std::vector<std::vector<eFieldId>> seen(cThreads, std::vector<eFieldId>(cNames));
    std::atomic<int> badNames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t)
    {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // 7 and 40 share no factor, so every thread visits all 40 names once, from a different
            // start: thread 0 asks for 0, 7, 14 and thread 1 for 13, 20, 27.
            for (int i = 0; i < cNames; ++i)
            {
                // Every thread asks for the same names, in a different order.
                int n = (i * 7 + t * 13) % cNames;
                seen[t][n] = FieldLookup::GetFieldIdForString("Sensor " + std::to_string(n));
                // A fixed name must stay readable while other threads are adding dynamic ones.
                if (FieldLookup::GetStringForField(eFieldHeadingDegT_1500) != "Heading &deg;T")
                    ++badNames;
                // The result is not checked; the call only adds sender lookups to the concurrent
                // load.
                FieldLookup::GetStringForSenderId(eSenderFastnet);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(badNames.load(), 0);
    std::set<eFieldId> distinct;
    for (int n = 0; n < cNames; ++n)
    {
        // Thread 0 serves as the reference: if two threads registered the same name separately,
        // their ids would differ here.
        for (int t = 1; t < cThreads; ++t)
            EXPECT_EQ(seen[t][n], seen[0][n]) << "name " << n;
        distinct.insert(seen[0][n]);
        EXPECT_EQ(FieldLookup::GetStringForField(seen[0][n]), "Sensor " + std::to_string(n));
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(cNames));
    // 40 distinct ids ending at 0x3000 + 39 = 0x3027 fill the block without a gap, so no id was
    // wasted when threads met on the same new name.
    EXPECT_EQ(*distinct.rbegin(), Field(eFieldDynamicFirst + cNames - 1));
}
} // namespace
