#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "displays/DisplayTable.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
eSenderInstance Instance(int value)
{
    return static_cast<eSenderInstance>(value);
}

class DisplayTableTest : public ::testing::Test
{
protected:
    void SetUp() override { EventLogger::ClearRateLimited(); }

    // The keys of section "Display" whose row names the sender.
    std::vector<std::string> KeysOf(int sender)
    {
        std::vector<std::string> keys;
        for (const auto& row : config.GetSection(Section::cDisplay))
            if (row.second.size() > 0 && row.second.substr(row.second.rfind(',') + 1) == std::to_string(sender))
                keys.push_back(row.first);
        return keys;
    }

    ConfigManagerImplementation config;
    RecordingDatabase database;
};
} // namespace

// Displays of different kinds at the same instance, in rows of this version or of older
// ones (without the sender): a start keeps every row, and a device that registers with a
// new serial number replaces its own row only.
TEST_F(DisplayTableTest, RowsOfDifferentDevicesSurviveARestart)
{
    for (const bool olderRows : {false, true})
    {
        SCOPED_TRACE(olderRows ? "rows of an older version" : "rows of this version");
        config.DeleteSection(Section::cDisplay);
        if (olderRows)
        {
            config.InsertValue(Section::cDisplay, "1234A", "172.16.8.10,0,1000");
            config.InsertValue(Section::cDisplay, "5678B", "172.16.7.1,1,2000");
            config.InsertValue(Section::cDisplay, "9999C", "172.16.8.1,1,3000");
        }
        else
        {
            DisplayTable run(config, &database);
            ASSERT_TRUE(run.Record(eSenderOZP2MFD, Instance(0), "1234A", "172.16.8.10", true));
            ASSERT_TRUE(run.Record(eSenderOZP2_8461, Instance(1), "5678B", "172.16.7.1", true));
            ASSERT_TRUE(run.Record(eSenderOZP2MFD, Instance(1), "9999C", "172.16.8.1", true));
            EXPECT_EQ(config.GetStringValue(Section::cDisplay, "5678B").rfind("172.16.7.1,1,", 0), 0U);
        }
        database.Clear();
        DisplayTable restarted(config, &database);
        EXPECT_EQ(config.GetSection(Section::cDisplay).size(), 3U);
        EXPECT_TRUE(database.DeletedKeys().empty());

        ASSERT_TRUE(restarted.Record(eSenderOZP2MFD, Instance(1), "NEWC", "172.16.8.1", true));
        EXPECT_TRUE(config.HasKey(Section::cDisplay, "1234A"));
        EXPECT_TRUE(config.HasKey(Section::cDisplay, "5678B"));
        EXPECT_TRUE(config.HasKey(Section::cDisplay, "NEWC"));
        // Only a row that names its device is that device's.
        EXPECT_EQ(config.HasKey(Section::cDisplay, "9999C"), olderRows);
    }
}

// Each run brings 80 new displays of one kind: the kind keeps at most its bound over any
// number of starts, a run's new displays take the places of the rows of earlier runs, and
// the displays beyond the bound in one run are refused with one line.
TEST_F(DisplayTableTest, EachKindIsBoundedAcrossRestarts)
{
    const size_t bound = DisplayTable::cMaxRowsPerKind;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        DisplayTable table(config, &database);
        if (run == 0)
        {
            ASSERT_TRUE(table.Record(eSenderOZP2_8461, Instance(3), "ONE8461", "172.16.7.3", true));
        }
        int taken = 0;
        for (int i = 0; i < 80; ++i)
        {
            const int instance = (run * 80 + i) % 256;
            const std::string serial = "R" + std::to_string(run) + "N" + std::to_string(i);
            taken += table.Record(eSenderOZP2MFD, Instance(instance), serial, "172.16.8.9", true) ? 1 : 0;
        }
        EXPECT_EQ(taken, static_cast<int>(bound));
        EXPECT_EQ(KeysOf(eSenderOZP2MFD).size(), bound);
        for (int i = 0; i < static_cast<int>(bound); ++i)
            EXPECT_TRUE(config.HasKey(Section::cDisplay, "R" + std::to_string(run) + "N" + std::to_string(i)));
        EXPECT_EQ(log.Count("registration refused"), 1) << "one rate-limited line for the refused displays";
        EXPECT_TRUE(log.Contains("OZP2 MFD " + std::to_string((run * 80 + 64) % 256) +
                                 " registration refused: the Display section holds 64 rows of its kind"));
        EXPECT_TRUE(config.HasKey(Section::cDisplay, "ONE8461")) << "another kind keeps its rows";
        // A start within the millisecond of this run's last registration would count it as
        // heard since that start: the next run starts once the clock has moved on.
        const long long last = TimeUtility::CurrentTimestampMilliseconds();
        while (TimeUtility::CurrentTimestampMilliseconds() <= last)
            std::this_thread::yield();
    }
}

// A full kind gives up the row heard of longest ago, but never one heard in this run: a
// row the data store refreshed since the start counts as heard.
TEST_F(DisplayTableTest, ANewSerialTakesThePlaceOfTheRowUnheardLongest)
{
    const int mfd = eSenderOZP2MFD;
    for (int i = 0; i < static_cast<int>(DisplayTable::cMaxRowsPerKind); ++i)
        config.InsertValue(Section::cDisplay, "OLD" + std::to_string(i),
                           "172.16.8." + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(1000 + i) +
                               "," + std::to_string(mfd));
    config.InsertValue(Section::cDisplay, "LEGACY", "172.16.8.200,200,5000"); // an older version's row
    DisplayTable table(config, &database);
    // Display OLD0, the oldest row, talks in this run.
    config.InsertValue(Section::cDisplay, "OLD0",
                       "172.16.8.0,0," + std::to_string(TimeUtility::CurrentTimestampMilliseconds()) + "," +
                           std::to_string(mfd));

    ASSERT_TRUE(table.Record(eSenderOZP2MFD, Instance(100), "NEW1", "172.16.8.100", true));
    EXPECT_TRUE(config.HasKey(Section::cDisplay, "OLD0"));
    EXPECT_FALSE(config.HasKey(Section::cDisplay, "OLD1"));
    ASSERT_TRUE(table.Record(eSenderOZP2MFD, Instance(101), "NEW2", "172.16.8.101", true));
    EXPECT_FALSE(config.HasKey(Section::cDisplay, "OLD2"));
    ASSERT_EQ(database.DeletedKeys().size(), 2U);
    EXPECT_STRCASEEQ(database.DeletedKeys()[0].key.c_str(), "OLD1");
    EXPECT_EQ(KeysOf(mfd).size(), DisplayTable::cMaxRowsPerKind);

    // The older version's row joins the kind when its display registers: still the bound.
    ASSERT_TRUE(table.Record(eSenderOZP2MFD, Instance(200), "LEGACY", "172.16.8.200", true));
    EXPECT_FALSE(config.HasKey(Section::cDisplay, "OLD3"));
    EXPECT_EQ(KeysOf(mfd).size(), DisplayTable::cMaxRowsPerKind);
}

// A last-seen time that is not one whole decimal number is none: its row is the one heard
// of longest ago, however recent its leading digits.
TEST_F(DisplayTableTest, ALastSeenTimeThatIsNotOneWholeNumberIsHeardOfLongestAgo)
{
    const int mfd = eSenderOZP2MFD;
    const std::string now = std::to_string(TimeUtility::CurrentTimestampMilliseconds());
    for (const std::string& lastSeen : {now + "x", now + ".0", "+" + now})
    {
        SCOPED_TRACE(lastSeen);
        config.DeleteSection(Section::cDisplay);
        database.Clear();
        for (int i = 0; i < static_cast<int>(DisplayTable::cMaxRowsPerKind) - 1; ++i)
            config.InsertValue(Section::cDisplay, "OLD" + std::to_string(i),
                               "172.16.8." + std::to_string(i) + "," + std::to_string(i) + "," +
                                   std::to_string(1000 + i) + "," + std::to_string(mfd));
        config.InsertValue(Section::cDisplay, "DAMAGED", "172.16.8.99,99," + lastSeen + "," + std::to_string(mfd));
        DisplayTable table(config, &database);

        ASSERT_TRUE(table.Record(eSenderOZP2MFD, Instance(100), "NEW1", "172.16.8.100", true));
        EXPECT_FALSE(config.HasKey(Section::cDisplay, "DAMAGED"));
        EXPECT_TRUE(config.HasKey(Section::cDisplay, "OLD0"));
    }
}
