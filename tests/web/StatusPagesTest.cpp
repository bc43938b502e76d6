/*
 * Compares the status pages of WebRequestHandler with expected HTML, mostly letter by letter, so a
 * change of markup, row order or number format shows up as a failed test. Small builders make data
 * elements, which go into maps keyed by field and then by a sender pair (sender in the high byte,
 * instance in the low one). These maps are passed straight to the page functions, while page names
 * and the reply head are tested through HandleDataRequests. The clock and the address claims are
 * shared by the whole process, so the fixture sets or clears them around each test.
 */
#include "config/ConfigManagerImplementation.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/CanAddressClaims.h"
#include "store/DataStoreImplementation.h"
#include "web/WebRequestHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
// The head a reply holds before the request is handled. Some pages append to it, others put their
// own head section in place of its end, and an unknown page leaves it as it is.
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
// The pages are made 2 s after noon.
int64_t PageClock()
{
    // An element stamped cNoon is thus 2 s old, young enough for the value table to show it.
    return cNoon + 2000;
}

// The other builders start from this one. The element is marked as ageing, so its timestamp
// decides whether the value table still shows it.
std::shared_ptr<DataElement> Float(eFieldId field, double value, int64_t timestamp = cNoon)
{
    auto element = std::make_shared<DataElement>();
    element->m_fieldId = field;
    element->m_value = value;
    element->m_timestamp = timestamp;
    element->m_ages = true;
    return element;
}

// Sets the raw integer and the floating value to the same number, as the page prints both forms:
// 42 gives "42" in the value column and "42.0000 " in the string column.
std::shared_ptr<DataElement> Integer(eFieldId field, long long raw, int64_t timestamp = cNoon)
{
    auto element = Float(field, static_cast<double>(raw), timestamp);
    element->m_kind = ElementKind::eInteger;
    element->m_raw = raw;
    return element;
}

// The number stays 0, so a text "x" appears after it, as in "0.0000 x".
std::shared_ptr<DataElement> Text(eFieldId field, const std::string& text, int64_t timestamp = cNoon)
{
    auto element = Float(field, 0.0, timestamp);
    element->m_text = text;
    return element;
}

// Builds a handler on real loggers, store and configuration; the parts these tests do not need are
// null.
class StatusPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The replaced clock is static, so it stays in force until TearDown puts the normal one
        // back.
        TimeUtility::SetClockForTesting(&PageClock);
        m_bus.StartThread();
    }
    void TearDown() override
    {
        // Claims outlive the fixture; one left behind could turn values of a later test into
        // "n/a".
        CanAddressClaims::Clear();
        TimeUtility::SetClockForTesting(nullptr);
    }

    // Runs one query on a reply that already holds cHead and returns the whole reply, head
    // included. The returned status must equal the length of that whole reply, not just of the
    // added part.
    std::string Body(const std::string& query)
    {
        std::string reply = cHead;
        const int status = m_handler.HandleDataRequests(query, reply);
        EXPECT_EQ(static_cast<size_t>(status), reply.size()) << query;
        return reply;
    }

    // The order of the members matters: the bus and the configuration come first because the
    // members below take them in their constructors, and the handler comes last because it takes
    // nearly all the others. Destruction runs the other way round.
    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    DataStoreImplementation m_store{m_config, nullptr, nullptr};
    NmeaLoggerImplementation m_nmeaLog{m_bus};
    N2kLoggerImplementation m_n2kLog{m_bus};
    FastnetLoggerImplementation m_fastnetLog{m_bus};
    ExpeditionLoggerImplementation m_expeditionLog{m_bus};
    WebRequestHandler m_handler{nullptr,      nullptr,       nullptr, nullptr, m_config,  nullptr,
                                m_store,      m_expeditionLog, m_fastnetLog, nullptr, nullptr, nullptr,
                                &m_bus,       m_n2kLog,      m_nmeaLog, nullptr, nullptr};
};

// The header cells stand directly in the table, without a row around them.
const std::string cValueHeads =
    "<th bgcolor=#bcbfc4>Field Id</th><th bgcolor=#bcbfc4>Description</th><th bgcolor=#bcbfc4>Sender</th><th "
    "bgcolor=#bcbfc4>Interface</th><th bgcolor=#bcbfc4>Value</th><th bgcolor=#bcbfc4>String</th><th "
    "bgcolor=#bcbfc4>System Time</th>";

// The shading runs on across fields and counts shown rows only. The heading takes rows 1 to 3, the
// variation is row 4 and shaded, and 0x7001 is row 5 and plain; if the entry of 0x4001 counted,
// 0x7001 would be shaded.
TEST_F(StatusPagesTest, ValueTableShadesEveryOtherRowOfThePage)
{
    // The pair 0x0502 reads as the wind board, External 2, and 0x0B01 as Fastnet, Node 1. The
    // entries of 0x4001 and 0x8001 have no row on the expected page.
    const WebRequestHandler::FieldMap fields = {
        {eFieldHeadingDegM_0501,
         {{0x0500, Float(eFieldHeadingDegM_0501, 10.5)},
          {0x0502, Text(eFieldHeadingDegM_0501, "<x>")},
          {0x0F00, Float(eFieldHeadingDegM_0501, 2.25, cNoon + 1234)}}},
        {eFieldMagneticVariationDeg, {{0x0100, Float(eFieldMagneticVariationDeg, -1)}}},
        {static_cast<eFieldId>(0x4001), {{0x0C01, Text(static_cast<eFieldId>(0x4001), "$GPRMC")}}},
        {static_cast<eFieldId>(0x7001), {{0x0B01, Integer(static_cast<eFieldId>(0x7001), 42)}}},
        {static_cast<eFieldId>(0x8001), {{0x0F00, Integer(static_cast<eFieldId>(0x8001), 1)}}},
    };
    const std::string time = "<td align=\"right\">12:00:00.000</td>";
    // A field's id and description stand in its first row only; its further senders leave both
    // cells blank. Text is escaped, so "<x>" cannot become markup.
    const std::string all =
        "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta charset=\"utf-8\"></HEAD><BODY><table width=\"100%\">" + cValueHeads +
        "<tr><td>0x0501</td><td>Heading &deg;M</td><td>Wind Board</td><td align=\"left\">Internal</td>"
        "<td align=\"right\">10.500000</td><td align=\"right\">10.5000 </td>" + time +
        "</tr><tr bgcolor=#e6e6e6><td></td><td></td><td>Wind Board</td><td align=\"left\">External 2</td>"
        "<td align=\"right\">0.000000</td><td align=\"right\">0.0000 &lt;x&gt;</td>" + time +
        "</tr><tr><td></td><td></td><td>OZ Processor</td><td align=\"left\">Internal</td>"
        "<td align=\"right\">2.250000</td><td align=\"right\">2.2500 </td><td align=\"right\">12:00:01.234</td></tr>"
        "<tr bgcolor=#e6e6e6><td>0x0502</td><td>Magnetic Variation&deg;</td><td>Speed Board</td>"
        "<td align=\"left\">Internal</td><td align=\"right\">-1.000000</td><td align=\"right\">-1.0000 </td>" +
        time + "</tr><tr><td>0x7001</td><td>User Data 1</td><td>Fastnet</td><td align=\"left\">Node 1</td>"
               "<td align=\"right\">42</td><td align=\"right\">42.0000 </td>" + time + "</tr></table></BODY></HTML>";
    // eSenderNone means no filter.
    EXPECT_EQ(WebRequestHandler::ValueTableHTML(fields, false, eSenderNone), all);

    // A filter shows one sender; a field without its entries still closes a row.
    const std::string wind =
        "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" content=\"15\"><meta charset=\"utf-8\"></HEAD>"
        "<BODY><table>" + cValueHeads +
        "<tr><td>0x0501</td><td>Heading &deg;M</td><td>Wind Board</td><td align=\"left\">Internal</td>"
        "<td align=\"right\">10.500000</td><td align=\"right\">10.5000 </td>" + time +
        "</tr><tr bgcolor=#e6e6e6><td></td><td></td><td>Wind Board</td><td align=\"left\">External 2</td>"
        "<td align=\"right\">0.000000</td><td align=\"right\">0.0000 &lt;x&gt;</td>" + time +
        "</tr></tr></tr></table></BODY></HTML>";
    // Of the three closing tags at the end, the first belongs to the last wind board row; the
    // other two come from 0x0502 and 0x7001, which have no wind board entry.
    EXPECT_EQ(WebRequestHandler::ValueTableHTML(fields, true, eSenderWindBoard), wind);
}

// A value the field query would not give is shown as not available, as the query gives it:
// one not known (whatever its field would make of it: a heading would read as north), one
// that aged out or is stamped ahead of the clock, one its NMEA 2000 address sent before
// another NAME claimed it. A known value of 0 and a value that does not age are shown as
// ever.
TEST_F(StatusPagesTest, ValueTableShowsAValueTheQueryWouldNotGiveAsNotAvailable)
{
    // Both the value and the string cell must read "n/a".
    const std::string notAvailable = "<td align=\"right\">n/a</td><td align=\"right\">n/a</td>";
    struct Case
    {
        const char* what;
        std::shared_ptr<DataElement> element;
        int64_t claimAt;  // of address 7; 0: none
        bool known;
    };
    // A text does not make up for a number that is not known.
    const std::shared_ptr<DataElement> withText = Text(eFieldHeadingDegT_0500, "x");
    withText->m_value = std::nan("");
    // An hour old, far beyond the ageing limit, yet still shown because it does not age.
    const std::shared_ptr<DataElement> steady = Float(eFieldHeadingDegT_0500, 12.0, cNoon - 3600000);
    steady->m_ages = false;
    // Ages count from the page clock, 2 s after noon: cNoon - 8000 is 10 s old and cNoon - 3000 is
    // 5 s old, so the limit lies between the two. The values around the claim are about 2 s old,
    // so only the claim can make the earlier one unavailable.
    const Case cases[] = {
        {"not a number", Float(eFieldHeadingDegT_0500, std::nan("")), 0, false},
        {"not a number, with text", withText, 0, false},
        {"not a number, speed", Float(eFieldBoatSpeedKts_0202, std::nan("")), 0, false},
        {"0", Float(eFieldHeadingDegT_0500, 0.0), 0, true},
        {"0, integer", Integer(static_cast<eFieldId>(0x7001), 0), 0, true},
        {"silent 10 s", Float(eFieldHeadingDegT_0500, 100.0, cNoon - 8000), 0, false},
        {"silent 5 s", Float(eFieldHeadingDegT_0500, 100.0, cNoon - 3000), 0, true},
        {"stamped an hour ahead", Float(eFieldHeadingDegT_0500, 100.0, cNoon + 3602000), 0, false},
        {"does not age", steady, 0, true},
        {"before the claim", Float(eFieldHeadingDegT_0500, 123.4, cNoon - 100), cNoon, false},
        {"after the claim", Float(eFieldHeadingDegT_0500, 123.4, cNoon + 100), cNoon, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // All cases use address 7, so a claim kept from one case would also judge the next.
        CanAddressClaims::Clear();
        if (c.claimAt != 0)
            CanAddressClaims::NoteClaim(7, c.claimAt);
        // The low byte of 0x0D07 is the address 7 that NoteClaim is given.
        const WebRequestHandler::FieldMap fields = {{c.element->m_fieldId, {{0x0D07, c.element}}}};
        const std::string page = WebRequestHandler::ValueTableHTML(fields, false, eSenderNone);
        const std::string text = c.element->ToString(0x0D07);
        // Comparing the two truth values tests both directions: "n/a" must be there for an unknown
        // value and must be missing for a known one.
        EXPECT_EQ(page.find(notAvailable) != std::string::npos, !c.known) << page;
        EXPECT_EQ(page.find(">" + text + "<") != std::string::npos, c.known) << page;
        EXPECT_EQ(page.find("nan"), std::string::npos) << page;
    }
}

TEST_F(StatusPagesTest, PageNamesCompareCaseBlindAndUnknownPagesAreEmpty)
{
    // The store holds no values, so the page is the header cells and nothing else.
    const std::string empty = "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta charset=\"utf-8\"></HEAD><BODY><table "
                              "width=\"100%\">" + cValueHeads + "</table></BODY></HTML>";
    EXPECT_EQ(Body("fieldid=all"), empty);
    EXPECT_EQ(Body("fieldid=ALL"), empty);
    EXPECT_NE(Body("fieldid=All-Refresh").find("<meta http-equiv=\"refresh\" content=\"15\">"), std::string::npos);
    EXPECT_EQ(Body("fieldid=unknownpage"), cHead);
    // Searching backwards from position 0 is a test for a prefix.
    EXPECT_EQ(Body("fieldid=statistics").rfind("HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\"", 0), 0u);
    EXPECT_EQ(Body("fieldid=Statistics"), Body("fieldid=statistics"));
    EXPECT_EQ(Body("fieldid=fastnet"), cHead + m_fastnetLog.GetHTMLString());
    EXPECT_EQ(Body("fieldid=nmea&clear=1"), cHead + m_nmeaLog.GetHTMLString());
}

// Rows follow the map key, not the order given here: 3, 7, then 9. Shading starts with the first
// row, unlike in the value table.
TEST_F(StatusPagesTest, CanDeviceRowsAreNumberedAndCut)
{
    // Longer than one row may be. A row is cut at 1023 characters, its opening tags included:
    // these take 37, which leaves 986 of the 2000 and no room for the closing tags.
    const std::string longRow(2000, 'x');
    std::string reply = cHead;
    WebRequestHandler::CanDevicesToHTMLTable(reply, false, {{7, "<td>b</td>"}, {3, "<td>a</td>"}, {9, longRow}});
    const std::string start = "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><font size=\"10\" face=\"Courier New\">"
                              "<table width=\"100%\"><th bgcolor=#bcbfc4>Device</th>";
    EXPECT_EQ(reply.rfind(start, 0), 0u);
    const std::string rows = "Last Update Time (UT)</th><tr bgcolor=#e6e6e6><td align=\"left\"><td>a</td></td></tr>"
                             "<tr><td align=\"left\"><td>b</td></td></tr><tr bgcolor=#e6e6e6><td align=\"left\">" +
                             std::string(1023 - 37, 'x') +
                             "</table></font><i>Note: PGN's marked with an * are not processed by the OZP</i>"
                             "</BODY></HTML>";
    // Compares from the last header cell to the end of the page; the header cells between the
    // start and this one are not checked.
    EXPECT_EQ(reply.substr(reply.find("Last Update")), rows);
}

// Shading changes with the server, not with the client row, and an empty row closes each server's
// block. The server name stands only in the row of its first client.
TEST_F(StatusPagesTest, TCPConnectionsShowEachServerAndItsClients)
{
    WebRequestHandler::TCPConnectionMap connections;
    // The inner key is the socket id. The time is in seconds, not milliseconds: 1710072000 is
    // cNoon / 1000.
    connections["Expedition:10110"][7] = {"192.168.1.5:4000", 1710072000};
    connections["NMEA0183:<b>"][9] = {"<script>", 0};
    connections["NMEA0183:<b>"][11] = {"10.0.0.1:1", 86400};
    const std::string heads = "<th bgcolor=#bcbfc4>Server Connection</th><th bgcolor=#bcbfc4>Socket Id</th><th "
                              "bgcolor=#bcbfc4>Remote IP Address</th><th bgcolor=#bcbfc4>Connected</th>";
    EXPECT_EQ(WebRequestHandler::TCPConnectionsHTML(connections, true),
              "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" content=\"15\"></HEAD><BODY><font "
              "size=\"10\" face=\"Courier New\"><table width=\"100%\">" + heads +
                  "<tr bgcolor=#e6e6e6><td>Expedition:10110</td><td>7</td><td>192.168.1.5:4000</td>"
                  "<td>10/03/2024 12:00:00</td></tr><tr bgcolor=#e6e6e6><td></td></tr>"
                  "<tr><td>NMEA0183:&lt;b&gt;</td><td>9</td><td>&lt;script&gt;</td><td>01/01/1970 00:00:00</td>"
                  "</tr><tr><td></td><td>11</td><td>10.0.0.1:1</td><td>02/01/1970 00:00:00</td></tr><tr><td></td>"
                  "</tr></font></table></BODY></HTML>");
    // Without refresh the table also loses its full width; in the value table it is the refreshing
    // page that has no width.
    EXPECT_EQ(WebRequestHandler::TCPConnectionsHTML({}, false),
              "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><font size=\"10\" face=\"Courier New\"><table>" + heads +
                  "</font></table></BODY></HTML>");
}

// Whether a board counts as heard depends on the time stamp of its software version, which is also
// the time shown in its row. The counters are all stamped noon and do not matter for it.
TEST_F(StatusPagesTest, StatisticsShowBoardsHeardAndRedRowsForSilentOnes)
{
    // Passed to the page as its time, so ages here count from 10 s after noon and not from the
    // page clock.
    const int64_t now = cNoon + 10000;
    WebRequestHandler::FieldMap fields;
    // Enters one board with its two network counters, 100 received and 101 sent. Without a version
    // the heard time is not used.
    const auto board = [&](unsigned short pair, int64_t heard, bool version) {
        for (eFieldId counter : {eFieldOZPMessagesRxd, eFieldOZPMessagesSent})
            fields[counter][pair] = Integer(counter, 100 + counter - eFieldOZPMessagesRxd);
        if (version)
            fields[eFieldSoftwareVersion][pair] = Text(eFieldSoftwareVersion, "<script>1.2", heard);
    };
    board(0x0100, now - 1000, true);  // speed board, heard
    board(0x0101, now - 6000, true);  // speed board, silent for 6 s
    board(0x0202, 0, false);          // never reported a version
    board(0x0800, now - 6000, true);  // a display that went silent
    board(0x1100, now - 6000, true);  // a KVR2 board that went silent
    board(0x0F00, now, true);         // the processor itself
    // 93784 s are 86400 + 7200 + 180 + 4, shown as "1d 02:03:04".
    fields[eFieldUptime][0x0100] = Integer(eFieldUptime, 93784);
    // Only the first speed board gets interface counters, uptime and loader version; the other
    // rows show "n/a" or "No Ldr Info" in those cells.
    for (eFieldId counter : {eFieldInterface1Rxd, eFieldInterface1Sent, eFieldInterface2Rxd, eFieldInterface2Sent})
        fields[counter][0x0100] = Integer(counter, 5);
    fields[eFieldLoaderVersion][0x0100] = Float(eFieldLoaderVersion, 3);

    const std::string page = m_handler.StatisticsHTML(fields, now, false);
    const std::string heads =
        "<th bgcolor=#bcbfc4>Board</th><th bgcolor=#bcbfc4>Unit Id</th><th bgcolor=#bcbfc4>Version</th><th "
        "bgcolor=#bcbfc4>Bootloader</th><th bgcolor=#bcbfc4>Up Time</th><th bgcolor=#bcbfc4>Net Rxd</th><th "
        "bgcolor=#bcbfc4>Net Sent</th><th bgcolor=#bcbfc4>I/face 1 Rxd</th><th bgcolor=#bcbfc4>I/face 1 Sent</th><th "
        "bgcolor=#bcbfc4>I/face 2 Rxd</th><th bgcolor=#bcbfc4>I/face 2 Sent</th><th bgcolor=#bcbfc4>System "
        "Time</th>";
    // The silent display, the silent KVR2 board and the processor have no row at all, while the
    // silent speed board and the board without a version have a red one. The page starts without
    // the HTTP status line, unlike the value table.
    EXPECT_EQ(page,
              "<HTML><HEAD></HEAD><BODY><table width=\"100%\">" + heads +
                  "<tr><td>Speed Board</td><td>Internal</td><td>&lt;script&gt;1.2</td><td>3.0000 </td>"
                  "<td align=\"right\">1d 02:03:04</td><td align=\"right\">100</td><td align=\"right\">101</td>"
                  "<td align=\"right\">5</td><td align=\"right\">5</td><td align=\"right\">5</td>"
                  "<td align=\"right\">5</td><td align=\"right\">12:00:09.000</td></tr>"
                  "<tr bgcolor=\"red\"><td>Speed Board</td><td>External 1</td><td>&lt;script&gt;1.2</td><td>No Ldr Info</td>"
                  "<td align=\"right\">n/a</td><td align=\"right\">100</td><td align=\"right\">101</td>"
                  "<td>n/a</td><td>n/a</td><td>n/a</td><td>n/a</td><td align=\"right\">12:00:04.000</td></tr>"
                  "<tr bgcolor=\"red\"><td>Speed Depth Board</td><td>External 2</td><td>No Version Info</td>"
                  "<td>No Ldr Info</td><td align=\"right\">n/a</td><td align=\"right\">100</td>"
                  "<td align=\"right\">101</td><td>n/a</td><td>n/a</td><td>n/a</td><td>n/a</td>"
                  "<td align=\"right\">n/a</td></tr></table></BODY></HTML>");
}

// A version stamped later than the clock (set back since) is of unknown age: the board is
// not taken as heard.
TEST_F(StatusPagesTest, StatisticsTakeAVersionStampedAheadOfTheClockAsNotHeard)
{
    const int64_t now = cNoon + 10000;
    // A stamp one hour or 2 ms ahead makes the row red; 1 ms ahead is still taken as heard, which
    // fixes the edge of the tolerance.
    for (int64_t stamp : {now + 3600000, now + 2, now + 1})
    {
        WebRequestHandler::FieldMap fields;
        fields[eFieldOZPMessagesRxd][0x0100] = Integer(eFieldOZPMessagesRxd, 1);
        fields[eFieldSoftwareVersion][0x0100] = Text(eFieldSoftwareVersion, "1.2", stamp);
        const std::string page = m_handler.StatisticsHTML(fields, now, false);
        const bool red = page.find("<tr bgcolor=\"red\"><td>Speed Board</td>") != std::string::npos;
        EXPECT_EQ(red, stamp != now + 1) << stamp - now;
    }
}

TEST_F(StatusPagesTest, DisplaysShowTheirSerialNumberAndAddress)
{
    // The register takes serial numbers of letters, digits, '-', '_' and '.' only.
    m_config.InsertValue("Display", "mfd<0042>", "172.16.8.4,3,0");
    // The key becomes the board name in upper case, and the first part of the value becomes the
    // unit id cell.
    m_config.InsertValue("Display", "mfd-0042", "172.16.8.3,3,0");
    WebRequestHandler::FieldMap fields;
    fields[eFieldOZPMessagesRxd][0x0803] = Integer(eFieldOZPMessagesRxd, 1);
    fields[eFieldSoftwareVersion][0x0803] = Text(eFieldSoftwareVersion, "v1", cNoon);
    // The version is stamped with the page's own time, so the display counts as heard; a silent
    // one would have no row to look for.
    const std::string page = m_handler.StatisticsHTML(fields, cNoon, true);
    EXPECT_NE(page.find("<tr><td>MFD-0042</td><td>172.16.8.3</td><td>v1</td>"), std::string::npos) << page;
}

TEST_F(StatusPagesTest, SenderListShowsEveryBoardHeard)
{
    // Rows follow the pair, so 0x0102 comes before 0x0E00. The unit id is the plain low byte, and
    // a time of 0 is printed as midnight, not as "n/a".
    EXPECT_EQ(WebRequestHandler::SenderListHTML({{0x0E00, static_cast<long>(cNoon)}, {0x0102, 0}}, false),
              "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><table width=\"100%\"><th bgcolor=#bcbfc4>Sender</th>"
              "<th bgcolor=#bcbfc4>Unit Id</th><th bgcolor=#bcbfc4>System Time</th>"
              "<tr><td>Speed Board</td><td align=\"center\">2</td><td align=\"right\">00:00:00.000</td></tr>"
              "<tr><td>Main Interface Board</td><td align=\"center\">0</td><td align=\"right\">12:00:00.000</td>"
              "</tr></table></BODY></HTML>");
}
} // namespace
