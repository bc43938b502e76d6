/*
 * Checks the two-line LCD pages that SendLCDUpdate builds from the configuration, the data store
 * and the uptime, by capturing the messages instead of sending them. Which page comes next depends
 * on the static m_lastLCDData, which an update moves on, so the tests set it to reach a given page
 * and otherwise rely on the order of their calls. Most checks compare only the text after the
 * message header; one compares a whole message byte by byte.
 */
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/TimeUtility.h"
#include "link/InterfaceBoardUtils.h"
#include "link/OZProtocolCompiler.h"
#include "support/CapturingSender.h"
#include "support/FakeDataStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

int64_t MidnightClock()
{
    return 0;
}

// The text starts after a 16-byte header, so a message must hold at least 16 bytes.
std::string Text(const Bytes& message)
{
    return std::string(message.begin() + 16, message.end());
}

class InterfaceBoardLCDTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Static, so it would otherwise carry the page reached by an earlier test into this one.
        InterfaceBoardUtils::m_lastLCDData = 0;
        config.InsertValue(Section::cSettings, Key::cSerialNumber, "OZP-1234");
        store.Set(eFieldEnclosureTempDegC, 0x0E00, 41.26);
    }

    // The text lines sent by one update.
    std::vector<std::string> Update(int uptime)
    {
        // A new sender for each call, so that the lines returned are those of this update alone.
        CapturingSender sender;
        InterfaceBoardUtils::SendLCDUpdate(config, &store, uptime, sender);
        std::vector<std::string> lines;
        for (const Bytes& message : sender.Sent())
            lines.push_back(Text(message));
        return lines;
    }

    ConfigManagerImplementation config;
    FakeDataStore store;
};
} // namespace

TEST_F(InterfaceBoardLCDTest, PagesCycleEveryFiveUpdates)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(Update(10), (Lines{"1;Enclosure Temp", "2;   41.3 C"}));
    EXPECT_EQ(Update(10), (Lines{"1;Serial Number", "2;OZP-1234"}));
    // The address depends on the machine: only the title is fixed, and the next update must repeat
    // the same page.
    const Lines ip = Update(10);
    ASSERT_EQ(ip.size(), 2U);
    EXPECT_EQ(ip[0], "1;IP Address");
    EXPECT_EQ(Update(10), ip);
    EXPECT_EQ(Update(10), Lines{}); // the end of the cycle shows nothing new
    EXPECT_EQ(Update(10), (Lines{"1;Enclosure Temp", "2;   41.3 C"}));
}

TEST_F(InterfaceBoardLCDTest, SerialNumberFirstThenUpTime)
{
    struct Case
    {
        int uptime;
        const char* title;
        const char* value;
    };
    // The serial number gives way to the up time at 20 s. 90061 s is 86400 + 3600 + 60 + 1, hence
    // 1d 01:01:01.
    const Case cases[] = {
        {19, "1;Serial Number", "2;OZP-1234"},
        {20, "1;OZP Up Time", "2;0d 00:00:20"},
        {90061, "1;OZP Up Time", "2;1d 01:01:01"},
    };
    for (const Case& c : cases)
    {
        InterfaceBoardUtils::m_lastLCDData = 1; // the next page is the serial number or up time
        EXPECT_EQ(Update(c.uptime), (std::vector<std::string>{c.title, c.value})) << c.uptime;
    }
    config.InsertValue(Section::cSettings, Key::cSerialNumber, "");
    InterfaceBoardUtils::m_lastLCDData = 1;
    EXPECT_EQ(Update(5), (std::vector<std::string>{"1;Serial Number", "2;Error NOT SET"}));
}

TEST_F(InterfaceBoardLCDTest, LinesGoToTheMainInterfaceBoardAsLCDText)
{
    TimeUtility::SetClockForTesting(&MidnightClock);
    OZProtocolCompiler::m_SequenceNumber = 40;
    CapturingSender sender;
    store.Set(eFieldEnclosureTempDegC, 0x0E00, 1234567.0); // longer than a line
    InterfaceBoardUtils::SendLCDUpdate(config, &store, 10, sender);
    // Done before the first ASSERT, which on failure would leave the test with the clock still
    // fixed for later ones.
    TimeUtility::SetClockForTesting(nullptr);
    const std::vector<Bytes> sent = sender.Sent();
    ASSERT_EQ(sent.size(), 2U);
    // Byte 6 is the sequence number, one more than the 40 set above; byte 14 equals the 16
    // characters of the text.
    const Bytes title = {'A', 1, 0, 0, 0, 0, 41, 15, 0, 14, 0, 'I', 0, 1, 16, 0,
                         '1', ';', 'E', 'n', 'c', 'l', 'o', 's', 'u', 'r', 'e', ' ', 'T', 'e', 'm', 'p'};
    EXPECT_EQ(sent[0], title);
    EXPECT_EQ(sent[1][6], 42);
    // Three spaces, then the number padded to at least four characters: 14 characters with the
    // unit, so the cut at 23 leaves it whole.
    EXPECT_EQ(Text(sent[1]), "2;   1234567.0 C");

    // Without a value the page shows 0.0; every line is cut to 23 characters.
    FakeDataStore empty;
    InterfaceBoardUtils::m_lastLCDData = 0;
    CapturingSender second;
    InterfaceBoardUtils::SendLCDUpdate(config, &empty, 10, second);
    ASSERT_EQ(second.Sent().size(), 2U);
    EXPECT_EQ(Text(second.Sent()[1]), "2;    0.0 C");
    config.InsertValue(Section::cSettings, Key::cSerialNumber, std::string(40, 'S'));
    CapturingSender third;
    // No reset here: the update before moved on to the serial number page. The cut does not count
    // the "2;" prefix.
    InterfaceBoardUtils::SendLCDUpdate(config, &empty, 10, third);
    ASSERT_EQ(third.Sent().size(), 2U);
    EXPECT_EQ(Text(third.Sent()[1]), "2;" + std::string(23, 'S'));
}
