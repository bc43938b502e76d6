/*
 * Drives MFDHandler with the messages displays send, with direct requests and with configuration
 * notices, then checks the texts it sends and the rows it writes. DisplayReplies supplies the
 * configuration, database and request sink, and its list of texts grows through a whole test, so
 * several tests note its length first and compare what came after. A recorded text starts with the
 * recipient as sender/instance, where instance 255 stands in when no single display is addressed.
 * Tests that need a display to be found by its serial number must register it with an {RE~ message
 * first.
 */
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "displays/DisplayTable.h"
#include "displays/MFDHandler.h"
#include "model/ChannelNames.h"
#include "support/DisplayReplies.h"
#include "support/EventLogWatch.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Lets the tests write display instances as plain numbers.
eSenderInstance Instance(int value)
{
    return static_cast<eSenderInstance>(value);
}

// How many {CU~ or {MU~ entries a text holds.
size_t Entries(const std::string& text)
{
    size_t count = 0;
    // Restarting one character after a hit cannot count the same entry twice.
    for (size_t pos = text.find("{CU~"); pos != std::string::npos; pos = text.find("{CU~", pos + 1))
        ++count;
    for (size_t pos = text.find("{MU~"); pos != std::string::npos; pos = text.find("{MU~", pos + 1))
        ++count;
    return count;
}

// Entries per text, in sending order, so that a test can compare the grouping of a list in one go.
std::vector<size_t> EntryCounts(const std::vector<std::string>& texts)
{
    std::vector<size_t> counts;
    for (const std::string& text : texts)
        counts.push_back(Entries(text));
    return counts;
}

// Each test gets a new configuration, database and display table; the handler is left to the test,
// which can first store the rows it should start with.
class MFDHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The record of rate-limited lines is static. Without clearing it, a line logged in one
        // test could be held back in the next, and the checks on the log would depend on test
        // order.
        EventLogger::ClearRateLimited();
        // A channel table of its own, so that no definitions file is looked for.
        io.config.InsertValue(Section::cMFDChannelNames, "1", "0x0101,Boat Speed,BSP");
        channelNames = std::make_unique<ChannelNames>(io.config, nullptr);
    }

    // The handler gets pointers and references to members of the fixture, so it must not outlive
    // the test body.
    std::unique_ptr<MFDHandler> Handler()
    {
        return std::make_unique<MFDHandler>(channelNames.get(), io.config, &io.database, nullptr,
                                            io.requests.get(), displays);
    }

    // Passes a display's message in as bytes with an explicit length, the form in which
    // HandleDisplayUpdate() takes it.
    void Display(MFDHandler& mfd, eSenderId sender, int instance, const std::string& text)
    {
        std::vector<unsigned char> bytes = DisplayReplies::Bytes(text);
        mfd.HandleDisplayUpdate(sender, Instance(instance), bytes.data(), static_cast<int>(bytes.size()));
    }

    // Channels first..last named "<prefix><n>", short names as given (may be empty).
    void SetChannels(int first, int last, const std::string& prefix, const std::string& shortName = std::string())
    {
        // Also drops channel 1 from SetUp(), so the table holds just the given range; with last
        // below first it ends up empty.
        io.config.DeleteSection(Section::cMFDChannelNames);
        for (int channel = first; channel <= last; ++channel)
            io.config.InsertValue(Section::cMFDChannelNames, std::to_string(channel),
                                  "0x0101," + prefix + std::to_string(channel) +
                                      (shortName.empty() ? "" : "," + shortName));
    }

    // The order of these members matters: displays is built from io.config and io.database, so io
    // has to be constructed before it and destroyed after it.
    DisplayReplies io;
    DisplayTable displays{io.config, &io.database};
    // Built in SetUp() and not here, because the channel row must be in the configuration first.
    std::unique_ptr<ChannelNames> channelNames;
};
} // namespace

TEST_F(MFDHandlerTest, RegistrationRepliesAndWritesTheDisplayRow)
{
    auto mfd = Handler();
    Display(*mfd, eSenderOZP2MFD, 3, "{RE~ABC1,172.16.7.3,x}");

    // Starts from values that differ from the expected ones, so the checks below show that the
    // lookup filled them in.
    eSenderId sender = eSenderNone;
    eSenderInstance instance = eInstanceAll;
    // The display registered as ABC1: serial numbers are found regardless of case.
    ASSERT_TRUE(NetworkUtils::GetDeviceFromSerialNumber("abc1", sender, instance));
    EXPECT_EQ(sender, eSenderOZP2MFD);
    EXPECT_EQ(instance, 3);
    std::string address;
    ASSERT_TRUE(NetworkUtils::GetBoardIPAddress(io.config, address, eSenderOZP2MFD, Instance(3)));
    EXPECT_EQ(address, "172.16.7.3");
    const std::vector<std::string> rows = io.Rows();
    ASSERT_EQ(rows.size(), 1U);
    // Compared only up to the instance, because the row goes on with the time of registration,
    // which differs from run to run.
    EXPECT_EQ(rows[0].rfind("Display/ABC1=172.16.7.3,3,", 0), 0U) << rows[0];
    EXPECT_EQ(io.Texts(), std::vector<std::string>{"8/3 S 3 {RE}"});
}

TEST_F(MFDHandlerTest, RegistrationsThatDoNotCheckOutGetNoReply)
{
    // The watch exists before the first message, so that it sees the refusals.
    EventLogWatch log;
    auto mfd = Handler();
    // The texts lack a serial number, an address or the end of the message, or have a quote, a
    // blank, a line break or an address of three parts. One bad part is enough: the whole
    // registration is dropped, with no row and no reply.
    for (const char* text : {"{RE~}", "{RE~ABC9}", "{RE}", "{R", "{RE~a'b,172.16.7.4}", "{RE~ABC8,172.16.7}",
                             "{RE~ABC7,172.16.7.4\r\n}", "{RE~A B,172.16.7.4}"})
        Display(*mfd, eSenderOZP2MFD, 4, text);
    EXPECT_TRUE(io.Texts().empty());
    EXPECT_TRUE(io.Rows().empty());
    std::string serial;
    EXPECT_FALSE(NetworkUtils::GetDeviceSerialNumber(io.config, serial, eSenderOZP2MFD, Instance(4)));
    EXPECT_TRUE(log.Contains("registration refused"));
}

// A display kind fills the section up to its bound; a further display of the kind,
// while every row was heard in this run, is refused and gets no reply.
TEST_F(MFDHandlerTest, RowsPerDisplayKindAreBounded)
{
    auto mfd = Handler();
    const size_t cap = DisplayTable::cMaxRowsPerKind;
    // Runs to cap inclusive, one display more than the bound; that last one has to be refused.
    for (size_t i = 0; i <= cap; ++i)
        Display(*mfd, eSenderOZP2ANA, static_cast<int>(i), "{RE~CAP" + std::to_string(i) + ",172.16.6.9}");
    EXPECT_EQ(io.Rows().size(), cap);
    EXPECT_EQ(io.Texts().size(), cap);
    EXPECT_FALSE(io.config.HasKey(Section::cDisplay, "CAP" + std::to_string(cap)));
    // A serial number already in the section is still taken; another kind has its own bound.
    Display(*mfd, eSenderOZP2ANA, 0, "{RE~CAP0,172.16.6.9}");
    Display(*mfd, eSenderOZP2_8461, 9, "{RE~CAPOTHER,172.16.6.9}");
    // Counts writes, not stored rows: registering CAP0 again replaces its row but is written and
    // answered once more, and the other kind adds the second.
    EXPECT_EQ(io.Rows().size(), cap + 2);
    EXPECT_EQ(io.Texts().size(), cap + 2);
}

TEST_F(MFDHandlerTest, ChannelListsGoInGroups)
{
    // Each case gives the number of channels, their names, the kind of display that asks and the
    // number of entries expected in each text. With short entries the first MFD text stops at
    // seven and the next at eight, so 20 channels go as 7, 8 and 5. For the 8461, eight entries of
    // 24 characters make exactly 192, which is not past the limit, so a ninth still goes in. In
    // the last case 19 entries make 191 characters, and the twentieth fits as well.
    struct Case
    {
        int channels;
        const char* prefix;
        const char* shortName;
        bool mfd;
        std::vector<size_t> groups;
    } cases[] = {
        {0, "Name", "", true, {}},
        {10, "Speed Through Water ", "", true, {7, 3}},
        {20, "Name", "", true, {7, 8, 5}},
        // 44-character entries: a sixth would pass 248 characters.
        {14, "A name of thirty-seven characters # ", "", true, {5, 5, 4}},
        // 8461: 24-character entries; a text closes once its entries pass 192 characters.
        {10, "N", "Short name here!!", false, {9, 1}},
        {20, "N", "", false, {20}},
    };
    for (const Case& c : cases)
    {
        SetChannels(1, c.channels, c.prefix, c.shortName);
        // A row that is not a channel keeps the section from being empty, so that no definitions
        // file is looked for, while the count sent stays 0.
        if (c.channels == 0)
            io.config.InsertValue(Section::cMFDChannelNames, Key::cChannelList, "x");
        auto mfd = Handler();
        // The texts of earlier cases are still in the list; they are cut off below.
        const size_t before = io.Texts().size();
        if (c.mfd)
            mfd->ProcessMFDChannelRequest(eSenderOZP2MFD, Instance(1));
        else
            mfd->Process8461ChannelRequest(eSenderOZP2_8461, Instance(1));
        std::vector<std::string> texts = io.Texts();
        texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
        // Stops here if nothing was sent, since texts[0] would then be read out of range.
        ASSERT_FALSE(texts.empty());
        const std::string recipient = c.mfd ? "8/1 S 8 " : "7/1 S 8 ";
        EXPECT_EQ(texts[0], recipient + "{CI~" + std::to_string(c.channels) + "}");
        texts.erase(texts.begin());
        // The count text is gone by now, so these are the list texts alone.
        EXPECT_EQ(EntryCounts(texts), c.groups) << c.prefix;
        for (const std::string& text : texts)
        {
            EXPECT_EQ(text.rfind(recipient, 0), 0U) << text;
            // The recipient is not part of the display text. An 8461 text may pass 192 by the
            // entry that closes it, hence the extra 30.
            EXPECT_LE(text.size() - recipient.size(), c.mfd ? 248U : 192U + 30U) << text;
        }
    }
}

TEST_F(MFDHandlerTest, ChannelTextsCarryLongOrShortNames)
{
    // Channel 2 has no short name. The 8461, which is sent short names, therefore gets the long
    // one for it.
    io.config.InsertValue(Section::cMFDChannelNames, "2", "0x0102,Wind Angle");
    auto mfd = Handler();
    mfd->ProcessMFDChannelRequest(eSenderVXR, Instance(2));
    mfd->Process8461ChannelRequest(eSenderOZP2_8461, Instance(2));
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"22/2 S 8 {CI~2}", "22/2 S 8 {CU~1,Boat Speed}{CU~2,Wind Angle}",
                                                    "7/2 S 8 {CI~2}", "7/2 S 8 {CU~1,BSP}{CU~2,Wind Angle}"}));
}

TEST_F(MFDHandlerTest, ChannelNameChangeGoesToEveryDisplayKind)
{
    auto mfd = Handler();
    const std::string name35 = "MOB GP Metres and a little more ..."; // 35 characters
    mfd->UpdateChannelName(213, name35, "");
    // The long name is far over the limit, but the 8461 gets the short name and so a whole text.
    mfd->UpdateChannelName(214, std::string(60, 'x'), "MOB DR");
    // The limit is on the whole text: "{CU~214," takes 8 characters, which leaves 39 of the 60.
    // Channel 213 needs 8 + 35 + 1 = 44 and is sent whole. With no short name, the 8461 gets the
    // first 24 characters of the long one.
    const std::string cut47 = ("{CU~214," + std::string(60, 'x')).substr(0, 47);
    EXPECT_EQ(io.Texts(),
              (std::vector<std::string>{"8/255 S 8 {CU~213," + name35 + "}", "22/255 S 8 {CU~213," + name35 + "}",
                                        "7/255 S 8 {CU~213," + name35.substr(0, 24) + "}", "8/255 S 8 " + cut47,
                                        "22/255 S 8 " + cut47, "7/255 S 8 {CU~214,MOB DR}"}));
}

TEST_F(MFDHandlerTest, NamesThatAreNoNumbersAreSkippedAndLoadingGoesOn)
{
    io.config.InsertValue(Section::cMFDChannelNames, "abc", "0x0103,Bad Key");
    io.config.InsertValue(Section::cMFDChannelNames, "3", "0x0103,Heading");
    // This key is not a channel either: the count sent is 2, for channels 1 and 3.
    io.config.InsertValue(Section::cMFDChannelNames, Key::cChannelList, "1,Boat Speed");
    // Ids and channels are whole decimal numbers: leading digits ("7x") or another base
    // ("0x8") are none.
    io.config.InsertValue(Section::cMFDMenuItems, Key::cMenuItems, "x,2,5,7x,0x8,+9");
    io.config.InsertValue(Section::cMFDMenuItems, "x", "Bad,1");
    // Of these items 1, 3 and 6 remain; blanks around a number are allowed, while "y", "4x" and
    // "0x4" are dropped without losing the rest of the menu.
    io.config.InsertValue(Section::cMFDMenuItems, "2", "Trim,1,y,3,4x,0x4, 6 ");
    // An empty item adds nothing, so the menu goes out with its name alone.
    io.config.InsertValue(Section::cMFDMenuItems, "5", "Wind,");
    io.config.InsertValue(Section::cMFDMenuItems, "7x", "Seven,1");
    io.config.InsertValue(Section::cMFDMenuItems, "0x8", "Eight,1");
    io.config.InsertValue(Section::cMFDMenuItems, "+9", "Nine,1");
    EventLogWatch log;
    auto mfd = Handler();
    mfd->ProcessMFDChannelRequest(eSenderOZP2MFD, Instance(5));
    mfd->ProcessMFDMenuRequest(eSenderOZP2MFD, Instance(5));
    // {MI~6} is the number of ids in the list, including the four that are skipped; two menus
    // follow.
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"8/5 S 8 {CI~2}", "8/5 S 8 {CU~1,Boat Speed}{CU~3,Heading}",
                                                    "8/5 S 4 {MI~6}", "8/5 S 4 {MU~2,Trim,1,3,6}{MU~5,Wind}"}));
    EXPECT_TRUE(log.Contains("is not a number"));
}

TEST_F(MFDHandlerTest, MenusGoInGroupsSentAtOnce)
{
    {
        // With no menu list stored, the count sent is 1 and no menu follows.
        auto mfd = Handler();
        mfd->ProcessMFDMenuRequest(eSenderOZP2MFD, Instance(1));
        EXPECT_EQ(io.Texts(), std::vector<std::string>{"8/1 S 4 {MI~1}"});
    }
    std::string list;
    for (int id = 1; id <= 10; ++id)
    {
        list += (id == 1 ? "" : ",") + std::to_string(id);
        io.config.InsertValue(Section::cMFDMenuItems, std::to_string(id), "M" + std::to_string(id) + ",1,2");
    }
    io.config.InsertValue(Section::cMFDMenuItems, Key::cMenuItems, list);
    auto mfd = Handler();
    mfd->ProcessMFDMenuRequest(eSenderOZP2MFD, Instance(1));
    std::vector<std::string> texts = io.Texts();
    // One text from the block above, then the count and two groups. The check must stop the test,
    // as the indexes below rely on it.
    ASSERT_EQ(texts.size(), 4U);
    EXPECT_EQ(texts[1], "8/1 S 4 {MI~10}");
    EXPECT_EQ(texts[2].rfind("8/1 S 4 {MU~1,M1,1,2}{MU~2,M2,1,2}", 0), 0U);
    EXPECT_EQ(EntryCounts({texts[2], texts[3]}), (std::vector<size_t>{7, 3}));
}

TEST_F(MFDHandlerTest, MenuEditsStoreTheMenuAndSendOnlyOnChange)
{
    // 12 stands in front of 2 on purpose: deleting id 2 by searching the list for the character
    // would damage 12.
    io.config.InsertValue(Section::cMFDMenuItems, Key::cMenuItems, "12,2,3");
    auto mfd = Handler();
    mfd->AddOrUpdateMenu(static_cast<eMFDMenu>(7), "Trim", {5, 6});
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDMenuItems, "7"), "Trim,5,6");
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDMenuItems, Key::cMenuItems), "12,2,3,7");
    // Taken after the first edit, so that the two edits below can be shown to send nothing. The
    // rename to Heel still rewrites the stored row.
    const size_t sent = io.Texts().size();
    EXPECT_EQ(io.Texts().front(), "8/255 S 4 {MI~4}");
    mfd->AddOrUpdateMenu(static_cast<eMFDMenu>(7), "Trim", {5, 6}); // unchanged
    mfd->AddOrUpdateMenu(static_cast<eMFDMenu>(7), "Heel", {5, 6}); // same length
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDMenuItems, "7"), "Heel,5,6");
    EXPECT_EQ(io.Texts().size(), sent);

    // The deletions build on each other, and each expected list is the result of all before it. Id
    // 9 is not in the list and leaves it as it was.
    struct Case
    {
        int id;
        const char* after;
    } cases[] = {{2, "12,3,7"}, {12, "3,7"}, {9, "3,7"}, {7, "3"}};
    for (const Case& c : cases)
    {
        mfd->DeleteMenu(static_cast<eMFDMenu>(c.id));
        EXPECT_EQ(io.config.GetStringValue(Section::cMFDMenuItems, Key::cMenuItems), c.after) << c.id;
    }
}

TEST_F(MFDHandlerTest, PageDefinitionsComeBackToTheDisplayWhoseSerialTheyHold)
{
    auto mfd = Handler();
    Display(*mfd, eSenderOZP2MFD, 0, "{RE~1234A,172.16.8.10}");
    Display(*mfd, eSenderOZP2MFD, 0, "{PD1234a~layout}");
    // A missing closing brace is accepted, and the value then runs to the end of the message.
    Display(*mfd, eSenderOZP2MFD, 0, "{PD1234a2~no brace");
    Display(*mfd, eSenderOZP2MFD, 0, "{PD9999~other}");
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDPageDef, "pd1234a"), "layout");
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDPageDef, "pd1234a2"), "no brace");
    const std::vector<std::string> rows = io.Rows();
    // The registration and three definitions. A definition is stored for a serial number no
    // display has registered, too.
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[1], "MFDPageDef/PD1234a=layout");

    const size_t before = io.Texts().size();
    mfd->ProcessMFDPageRequest(eSenderOZP2MFD, Instance(0));
    std::vector<std::string> texts = io.Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
    // The stored keys are matched by "PD" and the serial number at their start, regardless of
    // case, so the key with a 2 after the serial goes along and PD9999 does not. The keys go out
    // in upper case, though the display sent a lower-case "a".
    EXPECT_EQ(texts, (std::vector<std::string>{"8/0 S 16 {PD1234A~layout}", "8/0 S 16 {PD1234A2~no brace}"}));

    // A display the register does not know gets nothing.
    mfd->ProcessMFDPageRequest(eSenderOZP2MFD, Instance(77));
    EXPECT_EQ(io.Texts().size(), before + 2);
}

TEST_F(MFDHandlerTest, DefinitionsThatDoNotCheckOutAreRefused)
{
    EventLogWatch log;
    auto mfd = Handler();
    const std::string longest = "{PDK~" + std::string(250, 'v') + "}"; // 256 characters: one too many
    // Line breaks, control characters, "=" and brackets are refused in a key, as are a line break
    // or a second "~" in the value, and a text that does not start with a brace.
    for (const std::string& text :
         {std::string("{PD12\r\n34~x}"), std::string("{PD1=2~x}"), std::string("{PS[1]~x}"), std::string("{PD1~a\nb}"),
          std::string("{PDK\x01~x}"), longest, std::string("{PD1~a~b}"), std::string("~x}")})
        Display(*mfd, eSenderOZP2MFD, 1, text);
    EXPECT_TRUE(io.Rows().empty());
    EXPECT_TRUE(io.config.GetSection(Section::cMFDPageDef).empty());
    EXPECT_TRUE(io.config.GetSection(Section::c8461SlotDef).empty());
    EXPECT_TRUE(log.Contains("definition refused"));
    EXPECT_TRUE(log.Contains("refused: longer than a display text"));

    // Only the message's own length is read.
    std::vector<unsigned char> bytes = DisplayReplies::Bytes("{PDLEN~ab}trailing");
    // The first 10 bytes are exactly "{PDLEN~ab}". Reading on to the end of the buffer would add
    // "trailing".
    mfd->HandleDisplayUpdate(eSenderOZP2MFD, Instance(1), bytes.data(), 10);
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDPageDef, "pdlen"), "ab");

    // 5 + 249 + 1 = 255 characters, the longest text that is taken.
    const std::string fits = "{PDK~" + std::string(249, 'v') + "}";
    Display(*mfd, eSenderOZP2MFD, 1, fits);
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDPageDef, "pdk"), std::string(249, 'v'));
}

TEST_F(MFDHandlerTest, DefinitionSectionsAreBounded)
{
    auto mfd = Handler();
    // One key more than the bound, so the last one is refused.
    for (size_t i = 0; i <= MFDHandler::cMaxDefinitions; ++i)
        Display(*mfd, eSenderOZP2_8461, 1, "{PS" + std::to_string(i) + "~s}");
    EXPECT_EQ(io.config.GetKeys(Section::c8461SlotDef).size(), MFDHandler::cMaxDefinitions);
    Display(*mfd, eSenderOZP2_8461, 1, "{PS0~again}"); // a stored key may still change
    EXPECT_EQ(io.config.GetStringValue(Section::c8461SlotDef, "ps0"), "again");
}

TEST_F(MFDHandlerTest, DisplayChangeNoticesSendSlotDefinitionsAndSlotChanges)
{
    auto mfd = Handler();
    Display(*mfd, eSenderOZP2_8461, 2, "{RE~SLOT7B,172.16.7.2}");
    // The keys differ in case and in what follows the serial number; both belong to SLOT7B, while
    // the third names another serial.
    Display(*mfd, eSenderOZP2_8461, 2, "{PSslot7b1~first}");
    Display(*mfd, eSenderOZP2_8461, 2, "{PSSLOT7B2~second}");
    Display(*mfd, eSenderOZP2_8461, 2, "{PSother~third}");
    // Slot definitions are in the configuration at once.
    EXPECT_EQ(io.config.GetStringValue(Section::c8461SlotDef, "psslot7b2"), "second");
    const size_t before = io.Texts().size();

    // Builds a notice the way Update() reads it: the id picks the action, and the two metadata
    // elements name the display and the slot.
    auto notice = [](eConfigId id, const std::string& serial, long slot) {
        DataItem item(0x9700, id, nullptr);
        item.AddMetaDataElement(eFieldDisplaySerialNumber, serial, false);
        item.AddIntegerDataElement(eFieldDisplaySlot, slot, false);
        return item;
    };
    mfd->Update(notice(eConfigSlotDefs, "Slot7B", 0));
    mfd->Update(notice(eConfigSetSlot, "slot7b", 3));
    // Neither this serial number, which no display registered, nor the reload notice after it
    // leads to a text.
    mfd->Update(notice(eConfigSetSlot, "unknown9", 3));
    mfd->Update(notice(eConfigReloadAll, "slot7b", 3));
    std::vector<std::string> texts = io.Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
    EXPECT_EQ(texts, (std::vector<std::string>{"7/2 S 16 {PSSLOT7B1~first}", "7/2 S 16 {PSSLOT7B2~second}",
                                               "7/2 S 16 {SS.SLOT7B~3}"}));
}

TEST_F(MFDHandlerTest, ReloadNoticesSendMenusAndChannelLists)
{
    auto mfd = Handler();
    // Added after the handler was built, yet both lists below contain it: the notice makes the
    // handler read the channel table again.
    io.config.InsertValue(Section::cMFDChannelNames, "2", "0x0102,Wind Angle");
    // One notice serves two kinds of display: the 8461 gets short names, the MFD long ones.
    mfd->Update(DataItem(0x9700, eConfigChannelDefs, nullptr));
    mfd->Update(DataItem(0x9700, eConfigMenuDefs, nullptr));
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"7/255 S 8 {CI~2}", "7/255 S 8 {CU~1,BSP}{CU~2,Wind Angle}",
                                                    "8/255 S 8 {CI~2}",
                                                    "8/255 S 8 {CU~1,Boat Speed}{CU~2,Wind Angle}",
                                                    "8/255 S 4 {MI~1}"}));
}

TEST_F(MFDHandlerTest, ChannelEditsStoreAndAnnounceTheName)
{
    auto mfd = Handler();
    mfd->AddOrUpdateChannel(5, static_cast<eFieldId>(0x0105), "Depth", "DPT");
    mfd->AddOrUpdateChannel(5, static_cast<eFieldId>(0x0105), "Depth", "DPT"); // unchanged: nothing
    EXPECT_EQ(io.config.GetStringValue(Section::cMFDChannelNames, "5"), "0x0105,Depth,DPT");
    // A deletion is announced to all three kinds as the channel with an empty name.
    mfd->DeleteChannel(5);
    mfd->DeleteChannel(5); // not a key any more: nothing
    EXPECT_FALSE(io.config.HasKey(Section::cMFDChannelNames, "5"));
    EXPECT_EQ(io.Texts(), (std::vector<std::string>{"8/255 S 8 {CU~5,Depth}", "22/255 S 8 {CU~5,Depth}",
                                                    "7/255 S 8 {CU~5,DPT}", "8/255 S 8 {CU~5,}", "22/255 S 8 {CU~5,}",
                                                    "7/255 S 8 {CU~5,}"}));
    // The second DeleteChannel() reaches neither the displays nor the database.
    EXPECT_EQ(io.database.DeletedKeys().size(), 1U);
}
