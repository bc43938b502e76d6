/*
 * Checks the text made from a Fastnet frame, and how that text appears on the monitor's page and
 * in its log file. The page test builds its expected rows with FrameText itself, so it relies on
 * the table test to prove that format. Times come from the test clock.
 */
#include "LoggingTestSupport.h"

#include "logging/FastnetLoggerImplementation.h"

using namespace LoggingTest;

namespace
{
const char* const cPageStart = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
                               "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
                               "\n        <th style=\"background-color:#bcbfc4;\">Message</th>"
                               "\n    ";
const char* const cPageEnd = "</table></font></BODY></HTML>";

class FastnetLoggerImplementationTest : public BusFixture
{
protected:
    std::string LogPath() { return DataLogs() + "/FastnetLog_11_12_2026.log"; }
    TestClock clock;
    FastnetLoggerImplementation monitor{bus};
};
} // namespace

// The mark "--" follows the fifth byte only if more bytes come after it. A frame of exactly five
// bytes has none, and an empty frame leaves just the direction.
TEST_F(FastnetLoggerImplementationTest, FrameTextMarksTheEndOfTheHeader)
{
    struct Case
    {
        std::vector<unsigned char> frame;
        bool transmitted;
        const char* text;
    };
    const Case cases[] = {
        {{}, true, "TX : "},
        {{}, false, "RX : "},
        {{0xFF, 0x05, 0x03, 0x01, 0xF8}, true, "TX : FF 05 03 01 F8 "},
        {{0xFF, 0x05, 0x03, 0x01, 0xF8, 0x0A}, false, "RX : FF 05 03 01 F8 -- 0A "},
        {{0xFF, 0x05, 0x03, 0x01, 0xF8, 0x0A, 0x42, 0x00}, false, "RX : FF 05 03 01 F8 -- 0A 42 00 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, FastnetLoggerImplementation::FrameText(c.frame, c.transmitted));
}

TEST_F(FastnetLoggerImplementationTest, PageShowsTheLast33FramesOldestFirst)
{
    EXPECT_EQ(std::string(cPageStart) + cPageEnd, monitor.GetHTMLString());
    for (int i = 0; i < 34; ++i)
    {
        // Frame i holds the byte i and is stored at cStart + i, as the clock moves on one
        // millisecond after each. Even numbers are sent, odd ones received.
        monitor.StoreSentence({static_cast<unsigned char>(i)}, i % 2 == 0);
        clock.Advance(1);
    }
    std::string expected = cPageStart;
    // Starts at 1 because the 34th frame pushed out frame 0.
    for (int i = 1; i < 34; ++i)
        expected += "<tr><td align=\"left\">" + TimeUtility::GetTimeString_ms(static_cast<long>(TestClock::cStart + i)) +
                    "</td><td align=\"left\">" +
                    FastnetLoggerImplementation::FrameText({static_cast<unsigned char>(i)}, i % 2 == 0) +
                    "</td></tr>";
    expected += cPageEnd;
    EXPECT_EQ(expected, monitor.GetHTMLString());

    monitor.ClearLoggingMessages();
    EXPECT_EQ(std::string(cPageStart) + cPageEnd, monitor.GetHTMLString());
}

TEST_F(FastnetLoggerImplementationTest, LogLineHasTheTimeWithMilliseconds)
{
    monitor.StoreSentence({0x01}, true); // logging off: kept, not written
    monitor.StartLogging();
    // Only this frame reaches the file. The earlier one was stored with logging off, yet it still
    // shows on the page.
    monitor.StoreSentence({0xFF, 0x05, 0x03, 0x01, 0xF8, 0x0A}, false);
    EXPECT_EQ("14:05:09.250 RX : FF 05 03 01 F8 -- 0A \n", ReadFile(LogPath())) << "flushed per line";
    EXPECT_NE(std::string::npos, monitor.GetHTMLString().find("TX : 01 "));
}
