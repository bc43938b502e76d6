/*
 * Checks what the Expedition monitor shows on its HTML page and writes to its log. Messages go in
 * through StoreMessage, and the whole page is compared with fixed text, so a change in markup or
 * spacing fails here. The test clock makes the times predictable, beginning at 14:05:09.250.
 */
#include "LoggingTestSupport.h"

#include "logging/ExpeditionLoggerImplementation.h"

using namespace LoggingTest;

namespace
{
const char* const cPageStart = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
                               "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
                               "\n        <th style=\"background-color:#bcbfc4;\">Sent</th>"
                               "\n        <th style=\"background-color:#bcbfc4;\">Message</th>"
                               "\n    ";
const char* const cPageEnd = "</table></font></BODY></HTML>";

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

class ExpeditionLoggerImplementationTest : public BusFixture
{
protected:
    std::string LogPath() { return DataLogs() + "/ExpeditionLog_11_12_2026.log"; }
    // Declared ahead of the monitor, so the monitor is built after the test clock and destroyed
    // before it.
    TestClock clock;
    ExpeditionLoggerImplementation monitor{bus};
};
} // namespace

// Message text must not act as markup on the page. Each special character is escaped exactly once:
// replacing the ampersand after the brackets would turn &lt; into &amp;lt; and fail.
TEST_F(ExpeditionLoggerImplementationTest, PageShowsDirectionAndEscapedText)
{
    EXPECT_EQ(std::string(cPageStart) + cPageEnd, monitor.GetHTMLString());
    monitor.StoreMessage(Bytes("#0,1,5.2*1F\r\n"), true);
    clock.Advance(5);
    monitor.StoreMessage(Bytes("#<img src=x onerror=alert(1)>&*00"), false);
    EXPECT_EQ(std::string(cPageStart) +
                  "<tr><td align=\"left\">14:05:09.250</td><td align=\"left\">Sent</td><td align=\"left\">"
                  "#0,1,5.2*1F\r\n</td></tr>"
                  "<tr><td align=\"left\">14:05:09.255</td><td align=\"left\">Received</td><td align=\"left\">"
                  "#&lt;img src=x onerror=alert(1)&gt;&amp;*00</td></tr>" +
                  cPageEnd,
              monitor.GetHTMLString());
}

TEST_F(ExpeditionLoggerImplementationTest, KeepsThe33MostRecentMessages)
{
    for (int i = 0; i < 40; ++i)
        monitor.StoreMessage(Bytes("#" + std::to_string(100 + i) + "*"), false);
    std::string page = monitor.GetHTMLString();
    // Messages 100 to 139 are stored and 33 are kept, so the oldest left is 140 - 33 = 107.
    EXPECT_EQ(std::string::npos, page.find("#106*"));
    size_t first = page.find("#107*");
    ASSERT_NE(std::string::npos, first);
    EXPECT_LT(first, page.find("#139*"));
    size_t rows = 0;
    // The page header has no row tag, so only messages are counted.
    for (size_t pos = page.find("<tr>"); pos != std::string::npos; pos = page.find("<tr>", pos + 1))
        ++rows;
    EXPECT_EQ(RecentMessages::cMaxMessages, rows);
}

TEST_F(ExpeditionLoggerImplementationTest, MessageIsLoggedWithItsOwnLineEnd)
{
    FieldRecorder counts(bus, eFieldExpeditionLogRows);
    monitor.StartLogging();
    monitor.StoreMessage(Bytes("#0,1,5.2*1F\r\n"), true);
    Settle();
    // The message keeps its own CR LF and the log adds another line feed, so a blank line follows
    // it in the file.
    EXPECT_EQ("14:05:09.250 #0,1,5.2*1F\r\n\n", ReadFile(LogPath()));
    EXPECT_EQ((std::vector<int64_t>{1}), counts.Values());
}
