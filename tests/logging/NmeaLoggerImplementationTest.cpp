/*
 * Checks the NMEA monitor's two outputs: the HTML table with the latest sentence per type and
 * sender, and the log file that grows only between StartLogging and StopLogging. The table tests
 * store sentences, then compare the page with one put together from the header, Row and the
 * closing tags, or search it for single cells. The clock moves only when a test advances it, so
 * every displayed time can be worked out from its start value.
 */
#include "LoggingTestSupport.h"

#include "model/FieldLookup.h"
#include "logging/NmeaLoggerImplementation.h"

using namespace LoggingTest;

namespace
{
const char* const cPageStart = "<font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
                               "\n        <th style=\"background-color:#bcbfc4;\">Message<br>Type</th> "
                               "\n        <th style=\"background-color:#bcbfc4;\">Sender</th> "
                               "\n        <th style=\"background-color:#bcbfc4;\">Port</th> "
                               "\n        <th style=\"background-color:#bcbfc4;\">Message</th> "
                               "\n        <th style=\"background-color:#bcbfc4;\">System Time</th> "
                               "\n    ";
const char* const cPageEnd = "</table></font>";
const char* const cOddRow = "<tr style=\"background-color:#e6e6e6;\">";

// Builds one expected table row. The high byte of the pair selects the sender and the low byte its
// instance: 0x0E02 is sender 0x0E, instance 2. The names come from the same lookup for any pair,
// so the tests pin down the layout and not the wording. An empty type stands for a row that
// continues the type above it.
std::string Row(bool odd, const std::string& type, unsigned short pair, const std::string& text,
                const std::string& time)
{
    return std::string(odd ? cOddRow : "<tr>") + "<td>" + type + "</td><td>" +
           FieldLookup::GetStringForSenderId(static_cast<eSenderId>(pair >> 8)) + "</td><td>" +
           FieldLookup::GetInstanceStringForSenderPair(pair) + "</td><td>" + text + "</td><td align=\"right\">" +
           time + "</td></tr>";
}

class NmeaLoggerImplementationTest : public BusFixture
{
protected:
    std::string LogPath() { return DataLogs() + "/NMEALog_11_12_2026.log"; }
    TestClock clock;
    NmeaLoggerImplementation monitor{bus};
};
} // namespace

TEST_F(NmeaLoggerImplementationTest, EmptyTableHasOnlyTheHeader)
{
    EXPECT_EQ(std::string(cPageStart) + cPageEnd, monitor.GetHTMLString());
}

TEST_F(NmeaLoggerImplementationTest, RowsPerTypeAndSenderInMapOrderWithAlternatingColours)
{
    const std::string rmc = "$GPRMC,140509,A*3C\r\n";
    monitor.StoreSentence("RMC", 0x0E02, rmc);
    clock.Advance(250);
    monitor.StoreSentence("RMC", 0x0C14, "$GPRMC,old*00\r\n");
    monitor.StoreSentence("DBT", 0x0F01, "$SDDBT,1*00\r\n");
    monitor.StoreSentence("DBT", 0x0F02, "$SDDBT,1*00\r\n"); // the same sentence on two outputs
    clock.Advance(250);
    monitor.StoreSentence("RMC", 0x0C14, "$GPRMC,new*00\r\n"); // replaces its row

    // Rows sort by type and then by sender pair, whatever the order of storing: DBT before RMC,
    // and 0x0C14 before 0x0E02 although it came later. Only the first row of a type names it,
    // while the colours alternate across types. The clock went from 09.250 to 09.500 and 09.750;
    // the second 0x0C14 sentence brought its own time, so the row shows .750 and not .500.
    std::string expected = std::string(cPageStart) +
                           Row(true, "DBT", 0x0F01, "$SDDBT,1*00\r\n", "14:05:09.500") +
                           Row(false, "", 0x0F02, "$SDDBT,1*00\r\n", "14:05:09.500") +
                           Row(true, "RMC", 0x0C14, "$GPRMC,new*00\r\n", "14:05:09.750") +
                           Row(false, "", 0x0E02, rmc, "14:05:09.250") + cPageEnd;
    EXPECT_EQ(expected, monitor.GetHTMLString());

    monitor.ClearLoggingMessages();
    EXPECT_EQ(std::string(cPageStart) + cPageEnd, monitor.GetHTMLString());
}

TEST_F(NmeaLoggerImplementationTest, OutsideTextIsShownEscaped)
{
    // The sentence already contains an escaped ampersand. It has to come out escaped once more, so
    // that the browser shows the text exactly as it was received.
    monitor.StoreSentence("RMC", 0x0C14, "$GPRMC,<script>alert('x')</script>&amp;\"*00\r\n");
    std::string page = monitor.GetHTMLString();
    EXPECT_EQ(std::string::npos, page.find("<script>"));
    EXPECT_NE(std::string::npos,
              page.find("<td>$GPRMC,&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;amp;&quot;*00\r\n</td>"));
}

TEST_F(NmeaLoggerImplementationTest, ImplausibleTypeNamesAreNotStored)
{
    // The event log outlives a single test. Without a fresh file, a line written earlier could
    // satisfy the search at the end.
    std::remove(EventLogger::GetInstance().GetLogFilePath().c_str());
    EventLogger::ClearRateLimited();
    // The names fail by length, by a character such as a blank or a markup sign, or by a hyphen
    // too early: RM-C is refused, while XDR-a, with three letters before the hyphen, is accepted
    // below.
    for (const char* type : {"", "RM", "<b>RMC", "R&C", "RMC DBT", "TOOLONG", "-RMC", "RM-C", "R\nC"})
    {
        SCOPED_TRACE(type);
        EXPECT_FALSE(NmeaLoggerImplementation::IsPlausibleSentenceType(type));
        monitor.StoreSentence(type, 0x0C14, "$GPRMC*00\r\n");
    }
    for (const char* type : {"RMC", "ASHR", "XDR-a", "XDR-b", "NON", "ZZZ", "MOB"})
        EXPECT_TRUE(NmeaLoggerImplementation::IsPlausibleSentenceType(type)) << type;
    EXPECT_EQ(std::string(cPageStart) + cPageEnd, monitor.GetHTMLString());
    std::string log = EventLog();
    EXPECT_NE(std::string::npos, log.find("NMEA monitor: sentence type not plausible, not shown (Rate Limited)"));
}

TEST_F(NmeaLoggerImplementationTest, TheTableIsBounded)
{
    // Many senders of one type: the table stops growing at its bound, known rows
    // are still refreshed.
    for (unsigned i = 0; i < NmeaLoggerImplementation::cMaxEntries + 50; ++i)
        monitor.StoreSentence("RMC", static_cast<unsigned short>(i), "$GPRMC*00\r\n");
    // Pair 0 was the first one stored, so it has a row although the table is full; its text must
    // still change.
    monitor.StoreSentence("RMC", 0, "$GPRMC,fresh*00\r\n");
    std::string page = monitor.GetHTMLString();
    size_t rows = 0;
    // Only data rows match: the header consists of th cells without a row tag, and a closing tag
    // has a slash before its name.
    for (size_t pos = page.find("<tr"); pos != std::string::npos; pos = page.find("<tr", pos + 1))
        ++rows;
    EXPECT_EQ(NmeaLoggerImplementation::cMaxEntries, rows);
    EXPECT_NE(std::string::npos, page.find("$GPRMC,fresh*00"));

    // Many types: no more than the bound of types.
    monitor.ClearLoggingMessages();
    // Numbering from 1000 gives names of equal, accepted length. T1000 is the first type and must
    // be there; 1000 plus the bound is the first type beyond it and must be missing.
    for (unsigned i = 0; i < NmeaLoggerImplementation::cMaxSentenceTypes + 10; ++i)
        monitor.StoreSentence("T" + std::to_string(1000 + i), 0x0C14, "$GPT*00\r\n");
    page = monitor.GetHTMLString();
    EXPECT_NE(std::string::npos, page.find("<td>T1000</td>"));
    EXPECT_EQ(std::string::npos,
              page.find("<td>T" + std::to_string(1000 + NmeaLoggerImplementation::cMaxSentenceTypes) + "</td>"));
}

TEST_F(NmeaLoggerImplementationTest, LogLineCarriesTimeSenderAndSentence)
{
    FieldRecorder counts(bus, eFieldNmeaLogRows);
    monitor.StoreSentence("RMC", 0x0E02, "$GPRMC,1*00\r\n"); // logging off: stored, not written
    monitor.StartLogging();
    monitor.StoreSentence("RMC", 0x0E02, "$GPRMC,2*00\r\n");
    clock.Advance(1000);
    monitor.StoreSentence("DBT", 0x0F00, "$SDDBT,3*00\r\n");
    monitor.StopLogging();
    Settle();
    EXPECT_EQ("14:05:09 Main Interface Board:2 $GPRMC,2*00\r\n"
              "14:05:10 OZ Processor:0 $SDDBT,3*00\r\n",
              ReadFile(LogPath()));
    // The sentence stored before StartLogging is not counted, so the first written line publishes
    // 1.
    EXPECT_EQ((std::vector<int64_t>{1, 2}), counts.Values());
}
