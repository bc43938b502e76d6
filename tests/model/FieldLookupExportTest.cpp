/*
 * Runs FieldLookup's database export against a mocked database and checks the single string it
 * queues, a comma-separated list of alternating field ids and labels. Each test hands a
 * configuration text to ExportList, which writes it to the test home, runs the update and returns
 * the captured string. Labels and HasEntry then take that string apart for the assertions. An
 * empty result means that the update queued nothing.
 */
#include "model/FieldLookup.h"

#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccess.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"
#include "support/ConfigTestHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using ::testing::_;
using ::testing::SaveArg;

class MockDatabase : public DatabaseAccess
{
public:
    MOCK_METHOD(bool, DeleteSection, (const std::string&), (override));
    MOCK_METHOD(bool, DeleteSectionAndKey, (const std::string&, const std::string&), (override));
    MOCK_METHOD(void, QueueDatabaseUpdate, (const std::string&, const std::string&, const std::string&),
                (override));
    MOCK_METHOD(bool, ReplaceSection, (const std::string&, const Rows&), (override));
};

class FieldLookupExportTest : public ::testing::Test
{
protected:
    // The export list queued for the given configuration (empty when nothing was queued).
    std::string ExportList(const std::string& configuration)
    {
        // The file is written before the manager is created, so the manager finds this
        // configuration whenever it loads it.
        m_home.WriteFile("OZProc/conf/OZ_Config.cfg", configuration);
        ConfigManagerImplementation config;
        MockDatabase database;
        std::string value;
        EXPECT_CALL(database, DeleteSection(_)).Times(0);
        // With an expectation set, a call with another section or key, or a second call, fails the
        // test. No call at all is accepted and leaves value empty, which the test of the aborted
        // update relies on.
        EXPECT_CALL(database, QueueDatabaseUpdate("OZPExport", "channels", _))
            .Times(::testing::AtMost(1))
            .WillOnce(SaveArg<2>(&value));
        FieldLookup::UpdateFieldIdStringsinDatabase(config, &database);
        return value;
    }

    // Ids stand at even positions and labels at odd ones: "0x0000,Not Configured,0x1200,Boat Speed
    // (kts)" splits into four parts, of which 1 and 3 are returned. This holds only while no label
    // contains a comma.
    static std::vector<std::string> Labels(const std::string& list)
    {
        std::vector<std::string> parts = string_split(list, ',');
        std::vector<std::string> labels;
        for (size_t i = 1; i < parts.size(); i += 2)
            labels.push_back(parts[i]);
        return labels;
    }

    // The added commas let the first and last entries match too, and make the match cover the
    // whole label: "0x1613,Analogue Board:1:Ch3" is not found where the list has a suffix after
    // Ch3.
    static bool HasEntry(const std::string& list, const std::string& entry)
    {
        return ("," + list + ",").find("," + entry + ",") != std::string::npos;
    }

    ConfigTestHome m_home;
};

TEST_F(FieldLookupExportTest, ListedFieldsSortedByNameWithoutBoards)
{
    std::string list = ExportList("");

    EXPECT_EQ(list.rfind("0x0000,Not Configured,", 0), 0u);
    EXPECT_NE(list.back(), ',');
    std::vector<std::string> labels = Labels(list);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Not Configured"), 1);
    // "Not Configured" is placed first whatever its spelling, so the order is checked from the
    // second label on.
    EXPECT_TRUE(std::is_sorted(labels.begin() + 1, labels.end()));
    // Two rows share this name, so only the id shows which of them was exported.
    EXPECT_TRUE(HasEntry(list, "0x1200,Boat Speed (kts)"));
    EXPECT_TRUE(HasEntry(list, "0x1325,True Wind Dir &deg;T"));
    // Fields without the listed flag stay out.
    EXPECT_FALSE(HasEntry(list, "0x0202,Boat Speed (kts)"));
    for (const char* boardText : {"Analogue Board:", "Interface Board:", "KVR2"})
        EXPECT_EQ(list.find(boardText), std::string::npos) << boardText;
    // 192 listed rows, "Not Configured" among them, less 39 board channels.
    EXPECT_EQ(labels.size(), 192u - 39u);
}

TEST_F(FieldLookupExportTest, AnalogueChannelsOfNamedBoards)
{
    // A disabled channel stays in the list but loses its configured name, an empty name adds no
    // suffix, and "on" enables a channel just as "true" does.
    std::string list = ExportList("[Boards]\nAnalogue Board:1=1700000000\nMain Interface Board:0=1700000000\n"
                                  "[Analogue Board:1:Ch1]\nEnabled=false\nName=Unused\n"
                                  "[Analogue Board:1:Ch2]\nEnabled=true\nName=Mast Load\n"
                                  "[Analogue Board:1:Ch3]\nEnabled=true\nName=\n"
                                  "[Main Interface Board:0:Ch4]\nEnabled=on\nName=Bilge\n");

    EXPECT_TRUE(HasEntry(list, "0x1611,Analogue Board:1:Ch1"));
    EXPECT_TRUE(HasEntry(list, "0x1612,Analogue Board:1:Ch2 - Mast Load"));
    EXPECT_TRUE(HasEntry(list, "0x1613,Analogue Board:1:Ch3"));
    EXPECT_TRUE(HasEntry(list, "0x1604,Main Interface Board:0:Ch4 - Bilge"));
    // Board 2 is not under [Boards], so its table rows are left out.
    EXPECT_EQ(list.find("Analogue Board:2:"), std::string::npos);
}

TEST_F(FieldLookupExportTest, KVR2ChannelsTakeTheBoardOrDisplayNames)
{
    // Board 4 still has the placeholder "BOARD NAME", so its label comes from the display entries
    // whose second field is 4. They are joined in upper case and sorted order; ozkvr2_c is skipped
    // for having two fields only, and "other" for its key.
    std::string list = ExportList("[Boards]\nKVR2 Board:3=1700000000\nKVR2 Board:4=1700000000\n"
                                  "[KVR2 Board:3]\nName=Forestay\n"
                                  "[KVR2 Board:4]\nName=BOARD NAME\n"
                                  "[Display]\nozkvr2_b=1,4,x\nozkvr2_a=1,4,x\nozkvr2_c=1,4\nother=1,4,x\n");

    // The board number is added to the base id: board 3 gives 0x1650 + 3 for the loadcell and
    // 0x1660 + 3 for the linear channel.
    EXPECT_TRUE(HasEntry(list, "0x1653,KVR2 Loadcell - Forestay"));
    EXPECT_TRUE(HasEntry(list, "0x1663,KVR2 Linear - Forestay"));
    EXPECT_TRUE(HasEntry(list, "0x1654,KVR2 Loadcell - OZKVR2_A - OZKVR2_B"));
    EXPECT_EQ(list.find("0x1655"), std::string::npos);
    // Rows of one name keep ascending id order.
    EXPECT_LT(list.find("0x1653"), list.find("0x1654"));
}

TEST_F(FieldLookupExportTest, DisplayEntryWithoutNumberAbortsTheUpdate)
{
    // The board number is the whole second field in decimal: leading digits ("4x") or another
    // base ("0x4") name no board, whichever board they would have been read as.
    for (const char* number : {"four", "4x", "0x4", "4.0", "+4", ""})
    {
        SCOPED_TRACE(number);
        // The log keeps growing over the passes, so its earlier length marks where the search for
        // this pass's message starts.
        const std::string before = ConfigTestHome::ReadFile(EventLogger::GetInstance().GetLogFilePath());
        std::string list = ExportList(std::string("[Boards]\nKVR2 Board:4=1700000000\n[Display]\nozkvr2_a=1,") + number +
                                      ",x\n");

        // One bad entry stops the whole export, including the fields that have nothing to do with
        // boards.
        EXPECT_EQ(list, "");
        const std::string log = ConfigTestHome::ReadFile(EventLogger::GetInstance().GetLogFilePath());
        EXPECT_NE(log.find("Exception thrown in loading Export Variables", before.size()), std::string::npos);
    }
    // Blanks around the number and leading zeros still name the board.
    EXPECT_TRUE(HasEntry(ExportList("[Boards]\nKVR2 Board:4=1700000000\n[Display]\nozkvr2_a=1, 04 ,x\n"),
                         "0x1654,KVR2 Loadcell - OZKVR2_A"));
}
} // namespace
