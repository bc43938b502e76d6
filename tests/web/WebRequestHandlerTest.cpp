#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "model/FieldLookup.h"
#include "sensors/Alarm.h"
#include "sensors/ChartData.h"
#include "sensors/ManOverboard.h"
#include "store/DataStoreImplementation.h"
#include "system/CommandRunner.h"
#include "system/SystemUtility.h"
#include "support/ConfigTestHome.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"
#include "web/WebRequestHandler.h"
#include "web/WebSocket.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using Parameters = WebRequestHandler::ParameterMap;

const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
const std::string cUnrecognised = "Error: Unrecognised OZProcessor HTML Request<hr>";

TEST(WebRequestParserTest, QueriesGiveTheParametersOfTheirKeyValuePairs)
{
    struct Case
    {
        const char* query;
        Parameters expected;
    };
    const Case cases[] = {
        {"version=1", {{"version", "1"}}},
        {"Version=1", {{"version", "1"}}},
        {"version", {}},
        {"", {}},
        {"foo=1&bar=Two", {{"bar", "two"}, {"foo", "1"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"x-y=1", {{"y", "1"}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"=5", {}},
        {"resettriplogs=", {{"resettriplogs", ""}}},
        {"a+b%5F_1=v&&c=", {{"a+b__1", "v"}, {"c", ""}}},
        // Split first, then decoded: an encoded '&' or '=' belongs to its key or value.
        {"vxr=a%26update%3d", {{"vxr", "a&update="}}},
        {"k=a%3Db&%75pdate%3D=1", {{"k", "a=b"}, {"update=", "1"}}},
        {"q=%41%2B+%20", {{"q", "a++ "}}},
        {"a=b\r\nHost: X&c=d", {{"a", "b\r\nhost: x"}, {"c", "d"}}},
        {"ab cd=1", {{"cd", "1"}}},
        {"\xC3\xA9t=1&\xFF=2", {{"t", "1"}}},
        // A query document is a form value with its case: '+' is a blank, "%2B" a '+'; the
        // other values keep their '+'.
        {"FieldIdJSON=%7B%22Id%22+:+%22A%2Bb%22%7D&q=A+b",
         {{"fieldidjson", "{\"Id\" : \"A+b\"}"}, {"q", "a+b"}}},
        {"a=1&=&b=2&", {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebRequestHandler::ParseQueryString(c.query), c.expected) << c.query;
}

TEST(WebRequestParserTest, RemoveEncodingKeepsTheFirstLineOfAValue)
{
    EXPECT_EQ(WebRequestHandler::RemoveEncoding("abc\r\nmore"), "abc");
    EXPECT_EQ(WebRequestHandler::RemoveEncoding("abc\nmore"), "abc");
    EXPECT_EQ(WebRequestHandler::RemoveEncoding("race1"), "race1");
    EXPECT_EQ(WebRequestHandler::RemoveEncoding("x\r\naccept-encoding: gzip"), "");
}

class WebRequestHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bus.StartThread();
        Alarm::m_generalActive = false;
        Alarm::m_generalChanged = false;
        Alarm::m_generalTimeOut = 0;
        // The data log folder is created below www/logs, which must exist.
        m_home.WriteFile("www/logs/.keep", "");
        Build();
    }

    void TearDown() override
    {
        m_handler.reset();
        m_mob.reset();
        Alarm::m_mobActive = false;
        Alarm::m_mobChanged = false;
        Alarm::m_generalActive = false;
        Alarm::m_generalChanged = false;
        Alarm::m_generalTimeOut = 0;
    }

    void Build()
    {
        m_handler = std::make_unique<WebRequestHandler>(
            nullptr, [this] { ++m_stops; }, m_boatSpeed.get(), m_chart.get(), m_config, &m_database, m_store,
            m_expeditionLog, m_fastnetLog, nullptr, nullptr, m_mob.get(), &m_bus, m_n2kLog, m_nmeaLog, nullptr,
            nullptr);
    }

    // The body a query gets (the reply after the head), or "<nothing>" when none is sent.
    std::string Body(const std::string& query)
    {
        std::string reply = cHead;
        const int status = m_handler->HandleDataRequests(query, reply);
        if (status < 1)
            return "<nothing>";
        EXPECT_EQ(static_cast<size_t>(status), reply.size()) << query;
        return reply.substr(cHead.size());
    }

    std::vector<std::string> Hints()
    {
        std::vector<std::string> hints;
        std::string hint;
        while (m_store.NeedReload(hint))
            hints.push_back(hint);
        return hints;
    }

    void Logs(double& trip, double& stored) { m_boatSpeed->UpdateTripLogs(0.0, trip, stored); }

    ConfigTestHome m_home;
    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, nullptr};
    NmeaLoggerImplementation m_nmeaLog{m_bus};
    N2kLoggerImplementation m_n2kLog{m_bus};
    FastnetLoggerImplementation m_fastnetLog{m_bus};
    ExpeditionLoggerImplementation m_expeditionLog{m_bus};
    std::unique_ptr<BoatSpeed> m_boatSpeed = std::make_unique<BoatSpeed>(m_config, m_database, m_store, &m_bus);
    std::unique_ptr<ChartData> m_chart = std::make_unique<ChartData>(m_config, &m_database, m_store, &m_bus);
    ExpeditionSender m_expedition{nullptr, m_config, &m_database, m_expeditionLog};
    std::unique_ptr<ManOverboard> m_mob;
    std::unique_ptr<WebRequestHandler> m_handler;
    int m_stops = 0;
};

TEST_F(WebRequestHandlerTest, TheFirstKeyInOrderThatIsACommandRunsIt)
{
    struct Case
    {
        const char* query;
        std::string body;
    };
    const Case cases[] = {
        // "alarm" sorts before "version", which is only a parameter of it.
        {"alarm=start&version=", "Ok"},
        {"zz=1&resendnames=&aa=2", "Ok"},
        {"mob=launch", "Unknown command"},
        {"version", cUnrecognised},
        {"", cUnrecognised},
        {"foo=1&bar=Two", cUnrecognised + "<br>bar=two<br>foo=1"},
        // The requester's text stays text on the page.
        {"a=<script>&%3Cb%3E=%22'", cUnrecognised + "<br>&lt;b&gt;=&quot;&#39;<br>a=&lt;script&gt;"},
        {"<i>=x&q=\"'&amp", cUnrecognised + "<br>q=&quot;&#39;"},
        // Field queries win over every command, "fieldid" over "fieldidjson".
        {"fieldid=0x0501&databaseupdated=winddata", "0x0501=n/a\r\n"},
        {"fieldidjson=x&resettriplogs=", "Failed to Parse JSON Data<BR>Invalid value.0"},
        {"fieldidjson=x&fieldid=0x0501", "0x0501=n/a\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
    EXPECT_TRUE(Hints().empty());
}

TEST_F(WebRequestHandlerTest, VersionAndActiveAnaloguesAnswerTheirTexts)
{
    const std::string version = Body("Version=1");
    EXPECT_EQ(version.rfind("<table><tr><td>V2_14_4 ", 0), 0u) << version;
    EXPECT_EQ(version.substr(version.size() - 18), "</td></tr></table>");
    // The build's date and time as the compiler writes them ("Dec 14 2026 01:23:45"); the
    // handler may have been compiled on another day than this test.
    const std::regex buildTime(" [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}<");
    EXPECT_TRUE(std::regex_search(version, buildTime)) << version;
    EXPECT_EQ(Body("activeanalogues=Test"),
              "Analogue Board;1;4\nAnalogue Board;2;4\nAnalogue Board;3;4\nKVR2 Board;1;1\nKVR2 Board;2;1\n");
    EXPECT_EQ(Body("activeanalogues="), "");
}

TEST_F(WebRequestHandlerTest, ReloadHintsAreQueuedUpToTheirLineEnd)
{
    EXPECT_EQ(Body("databaseupdated="), "Empty Reload Request");
    EXPECT_TRUE(Hints().empty());

    // Only reload names and configuration sections are taken, each once.
    m_config.InsertValue("Probe", "Written", "yes");
    const std::string unknown = "Error: Unknown Reload Request";
    for (const char* query : {"databaseupdated=nosuch", "databaseupdated=alarm", "databaseupdated=%3Cb%3E",
                              "databaseupdated=winddata%26x"})
        EXPECT_EQ(Body(query), unknown) << query;
    EXPECT_EQ(Body("databaseupdated=Alarms"), "Ok");
    EXPECT_EQ(Body("databaseupdated=alarms"), "Ok");
    EXPECT_EQ(Body("databaseupdated=Probe"), "Ok");
    EXPECT_EQ(Hints(), (std::vector<std::string>{"alarms", "probe"}));

    EXPECT_EQ(Body("databaseupdated=WindData"), "Ok");
    EXPECT_EQ(Body("databaseupdated=Heading"), "Ok");
    EXPECT_EQ(Hints(), (std::vector<std::string>{"winddata", "heading"}));

    EXPECT_EQ(Body("databaseupdated=Networking\r\nHost: x"), "Ok");
    EXPECT_EQ(Body("databaseupdated=settings\nx"), "Ok");
    EXPECT_EQ(Body("databaseupdated=\r\nx"), "Empty Reload Request");
    EXPECT_EQ(Hints(), (std::vector<std::string>{"networking", "settings"}));
}

TEST_F(WebRequestHandlerTest, LogSettingsTakeFiniteNauticalMiles)
{
    struct Case
    {
        const char* query;
        const char* body;
        double trip;
        double stored;
    };
    const Case cases[] = {
        {"setstoredlog=10", "Nautical miles set", 0.0, 18520.0},
        {"setstoredlog=1.5", "Nautical miles set", 0.0, 2778.0},
        {"settriplog=2", "Nautical miles set", 3704.0, 2778.0},
        {"settriplog= 1", "Nautical miles set", 1852.0, 2778.0},
        {"setstoredlog=99999.9", "Nautical miles set", 1852.0, 99999.9 * 1852.0},
        {"setstoredlog=999998.9", "Nautical miles set", 1852.0, 999998.9 * 1852.0},
        {"settriplog=32766.9", "Nautical miles set", 32766.9 * 1852.0, 999998.9 * 1852.0},
        {"settriplog=-0", "Nautical miles set", 0.0, 999998.9 * 1852.0},
        {"settriplog=1", "Nautical miles set", 1852.0, 999998.9 * 1852.0},
        {"setstoredlog=0", "Nautical miles set", 1852.0, 0.0},
        {"setstoredlog=", "Nautical miles NOT set", 1852.0, 0.0},
        {"setstoredlog=nan", "Nautical miles NOT set", 1852.0, 0.0},
        {"settriplog=inf", "Nautical miles NOT set", 1852.0, 0.0},
        {"settriplog=-infinity", "Nautical miles NOT set", 1852.0, 0.0},
        {"resettriplogs=", "Ok", 0.0, 0.0},
    };
    const auto text = [](double metres) {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%f", metres);
        return std::string(buffer);
    };
    for (const Case& c : cases)
    {
        // A log answered as set (or reset) is queued for the configuration by the time the
        // answer is given, both logs as they now are; one not set queues nothing.
        const int queued = m_database.Count("Settings", "TripLog");
        EXPECT_EQ(Body(c.query), c.body) << c.query;
        const bool set = std::string(c.body) != "Nautical miles NOT set";
        EXPECT_EQ(m_database.Count("Settings", "TripLog"), queued + (set ? 1 : 0)) << c.query;
        EXPECT_EQ(m_database.Count("Settings", "StoredLog"), m_database.Count("Settings", "TripLog")) << c.query;
        EXPECT_EQ(m_database.Value("Settings", "TripLog"), text(c.trip)) << c.query;
        EXPECT_EQ(m_database.Value("Settings", "StoredLog"), text(c.stored)) << c.query;
        double trip = -99.0;
        double stored = -99.0;
        Logs(trip, stored);
        EXPECT_DOUBLE_EQ(trip, c.trip) << c.query;
        EXPECT_DOUBLE_EQ(stored, c.stored) << c.query;
    }
}

// A value that is no number written in decimal, or one the log does not hold, cannot be
// read: the request is a bad one, answered by the server, and nothing changes.
TEST_F(WebRequestHandlerTest, UnreadableNumbersThrowAndChangeNothing)
{
    Body("setstoredlog=3");
    Body("settriplog=2");
    const int queued = m_database.Count("Settings", "StoredLog");
    // Only a decimal number from 0 up to below the roll-over of the log: 32,767 nm for the
    // trip log, 999,999 nm for the stored log.
    for (const char* query :
         {"setstoredlog=abc", "settriplog=1e40", "setstoredlog=7abc", "setstoredlog=-1", "settriplog=-0.1",
          "setstoredlog=3.4e38", "setstoredlog=999999", "setstoredlog=1e999", "settriplog=99999.9",
          "settriplog=32767", "settriplog=32767.0001", "setstoredlog=1%2C5", "setstoredlog=0x10", "settriplog=0x10",
          "settriplog=0x1p4", "setstoredlog=%2D0x1",
          "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=x"})
    {
        std::string reply = cHead;
        EXPECT_ANY_THROW(m_handler->HandleDataRequests(query, reply)) << query;
    }
    double trip = 0.0;
    double stored = 0.0;
    Logs(trip, stored);
    EXPECT_DOUBLE_EQ(trip, 2 * 1852.0);
    EXPECT_DOUBLE_EQ(stored, 3 * 1852.0);
    EXPECT_EQ(m_database.Count("Settings", "StoredLog"), queued);
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=stop"), "Not Logging");
}

// While the configuration takes no writes for want of space, a log set (or reset) is
// set and queued, and its answer says it is not stored and why; a value not set is
// answered as before. Once writes land again the answer is the plain one.
TEST_F(WebRequestHandlerTest, LogsSetWhileTheDiskIsFullAreAnsweredAsNotStored)
{
    const std::string notStored = ", NOT stored: the disk is full (stored once space is freed)";
    struct Case
    {
        const char* query;
        std::string body;
        double trip;
        double stored;
    };
    const Case cases[] = {
        {"setstoredlog=10", "Nautical miles set" + notStored, 0.0, 18520.0},
        {"settriplog=2", "Nautical miles set" + notStored, 3704.0, 18520.0},
        {"setstoredlog=", "Nautical miles NOT set", 3704.0, 18520.0},
        {"resettriplogs=", "Ok" + notStored, 0.0, 0.0},
    };
    m_database.SetDiskFull(true);
    for (const Case& c : cases)
    {
        EXPECT_EQ(Body(c.query), c.body) << c.query;
        double trip = -99.0;
        double stored = -99.0;
        Logs(trip, stored);
        EXPECT_DOUBLE_EQ(trip, c.trip) << c.query;
        EXPECT_DOUBLE_EQ(stored, c.stored) << c.query;
    }
    EXPECT_EQ(m_database.Value("Settings", "StoredLog"), "0.000000");

    // A man overboard is raised and cleared all the same; its state waits in the queue.
    m_mob = std::make_unique<ManOverboard>(m_config, nullptr, &m_database, m_expedition, &m_bus, nullptr);
    Build();
    EXPECT_EQ(Body("mob=start"), "Ok" + notStored);
    EXPECT_TRUE(m_mob->IsActive());
    EXPECT_EQ(Body("mob=stop"), "Ok" + notStored);
    EXPECT_FALSE(m_mob->IsActive());
    m_database.SetDiskFull(false);
    EXPECT_EQ(Body("setstoredlog=1.5"), "Nautical miles set");
    EXPECT_EQ(Body("resettriplogs="), "Ok");
}

// A log command answers what became of each row it set: a write that failed for another
// reason than space is said with its reason, and only the rows not stored are named
// (all of them at once when they share one outcome).
TEST_F(WebRequestHandlerTest, LogAnswersSayWhatBecameOfEachRow)
{
    const std::string io = "the write failed (Error:10 disk I/O error)";
    const std::string busy = "the write failed (Error:5 database is locked)";
    struct Case
    {
        std::string tripFailure; // empty: the row is stored
        std::string storedFailure;
        const char* query;
        std::string body;
    };
    const Case cases[] = {
        {"", "", "resettriplogs=", "Ok"},
        {"", io, "setstoredlog=3", "Nautical miles set, NOT stored: " + io + ", kept queued"},
        {io, "", "setstoredlog=3", "Nautical miles set"},
        {io, "", "settriplog=3", "Nautical miles set, NOT stored: " + io + ", kept queued"},
        {"", io, "resettriplogs=", "Ok, [Settings] StoredLog NOT stored: " + io + ", kept queued"},
        {io, busy, "resettriplogs=",
         "Ok, [Settings] TripLog NOT stored: " + io + ", kept queued, [Settings] StoredLog NOT stored: " + busy +
             ", kept queued"},
        {io, io, "resettriplogs=", "Ok, NOT stored: " + io + ", kept queued"},
    };
    for (const Case& c : cases)
    {
        m_database.SetRowFailure("TripLog", c.tripFailure);
        m_database.SetRowFailure("StoredLog", c.storedFailure);
        EXPECT_EQ(Body(c.query), c.body) << c.query << " " << c.tripFailure << "/" << c.storedFailure;
    }
    m_database.SetRowFailure("TripLog", "");
    m_database.SetRowFailure("StoredLog", "");

    // So does the man overboard command for the rows of its state.
    m_mob = std::make_unique<ManOverboard>(m_config, nullptr, &m_database, m_expedition, &m_bus, nullptr);
    Build();
    m_database.SetRowFailure("Enabled", io);
    EXPECT_EQ(Body("mob=start"), "Ok, [MOB] Enabled NOT stored: " + io + ", kept queued");
    // A row the full queue could not take is not kept anywhere.
    const std::string full = "the write queue was full (10000 updates): it was not queued, set it again";
    m_database.SetRowFailure("Enabled", RecordingDatabase::cDropped + full);
    EXPECT_EQ(Body("mob=stop"), "Ok, [MOB] Enabled NOT stored: " + full);
    m_database.SetRowFailure("Enabled", "");
    EXPECT_EQ(Body("mob=stop"), "Ok");
}

// A distance beyond a log's roll-over (however large one step's distance) rolls over with
// the line giving its real distance, past the range of 32 bits too.
TEST_F(WebRequestHandlerTest, ARollOverLogsTheRealDistance)
{
    EventLogWatch log;
    double trip = 0.0;
    double stored = 0.0;
    m_boatSpeed->UpdateTripLogs(1e13, trip, stored);
    EXPECT_TRUE(log.Contains("Trip Log rolled over at 5399568034 nm")) << log.NewText();
    EXPECT_TRUE(log.Contains("Stored Log rolled over at 5399568034 nm (due to display limitations)"))
        << log.NewText();
    m_boatSpeed->UpdateTripLogs(3e38 * 1852.0, trip, stored);
    EXPECT_TRUE(log.Contains("Stored Log rolled over at 3000000000000000")) << log.NewText();
}

TEST_F(WebRequestHandlerTest, FieldLogsOpenForKnownFieldsOnceEach)
{
    struct Case
    {
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"logfieldiddata=0x0501&logmode=start", "Opened Log"},
        {"logfieldiddata=1281&logmode=Start", "Already Opened"},
        {"logfieldiddata=0x0501&logmode=stop", "Log Closed"},
        {"logfieldiddata=0x0501&logmode=stop", "Not Logging"},
        {"logfieldiddata=&logmode=start", "No Field Id"},
        {"logfieldiddata=0&logmode=start", "No Field Id"},
        {"logfieldiddata=0x6fff&logmode=start", "No Field Id"},
        {"logfieldiddata=0x0501", "Failed"},
        {"logfieldiddata=0x0501&logmode=pause", "Failed"},
        {"logfieldiddata=0x0501&logmode=start&senderid=wind", "Opened Log"},
        {"logfieldiddata=0x0501&logmode=stop", "Log Closed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
}

// A field log's id is the whole text ("0x" and hexadecimal as the ids are written, or
// decimal without a leading zero) and its instance a whole decimal number of one byte:
// anything else throws (the server answers 400) and no log is opened for another field or
// board ("08" once logged instance 0, "264" instance 8, "0x0501x" field 0x0501, "02401"
// field 0x0501 as octal).
TEST_F(WebRequestHandlerTest, FieldLogNumbersAreReadWhole)
{
    const char* const refused[] = {
        "logfieldiddata=abc&logmode=start",
        "logfieldiddata=0x0501x&logmode=start",
        "logfieldiddata=0x100000501&logmode=start",
        "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=08",
        "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=010",
        "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=264",
        "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=2abc",
        "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=0x09",
        "logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=-1",
        "logfieldiddata=0x0501&logmode=stop&senderid=wind&senderinstance=2abc",
        "logfieldiddata=02401&logmode=start",
        "logfieldiddata=0x1213junk&logmode=start",
        "logfieldiddata=1281x&logmode=start",
        "logfieldiddata=0x&logmode=start",
        "logfieldiddata=+1281&logmode=start",
        "chartdatafieldid=0x1720x",
        "chartdatafieldid=abc",
        "chartdatafieldid=013440",
        "chartdatafieldid=0x1720junk",
        // No sign, and no blank or control character around or inside the id.
        "logfieldiddata=-5&logmode=start",
        "logfieldiddata=-0x0501&logmode=start",
        "logfieldiddata=%200X0501%20&logmode=start",
        "logfieldiddata=%20&logmode=start",
        "logfieldiddata=0x0501%0D%0A&logmode=start",
        "logfieldiddata=%0D%0A1281&logmode=start",
        "logfieldiddata=0x05%0901&logmode=start",
        "chartdatafieldid=-4627",
        "chartdatafieldid=%090x1720",
        "chartdatafieldid=0x1720%0D%0A",
    };
    for (const char* query : refused)
    {
        std::string reply = cHead;
        EXPECT_THROW(m_handler->HandleDataRequests(query, reply), std::invalid_argument) << query;
        EXPECT_EQ(reply, cHead) << query;
    }
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=stop"), "Not Logging");
    EXPECT_EQ(Body("logfieldiddata=0X0501&logmode=start"), "Opened Log");
    EXPECT_EQ(Body("logfieldiddata=1281&logmode=stop"), "Log Closed");
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=8"), "Opened Log");
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=stop"), "Log Closed");
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=start&senderid=wind&senderinstance=255"), "Opened Log");
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=stop"), "Log Closed");
}

TEST_F(WebRequestHandlerTest, AtMostThirtyTwoFieldLogsRun)
{
    std::vector<int> fields;
    for (int id = 1; fields.size() < WebRequestHandler::cMaxFieldLoggers + 1 && id < 0x1000; ++id)
        if (FieldLookup::IsKnownField(static_cast<eFieldId>(id)))
            fields.push_back(id);
    ASSERT_EQ(fields.size(), WebRequestHandler::cMaxFieldLoggers + 1);
    for (size_t i = 0; i < WebRequestHandler::cMaxFieldLoggers; ++i)
        EXPECT_EQ(Body("logfieldiddata=" + std::to_string(fields[i]) + "&logmode=start"), "Opened Log");
    const std::string last = "logfieldiddata=" + std::to_string(fields.back());
    EXPECT_EQ(Body(last + "&logmode=start"), "Failed");
    EXPECT_EQ(Body("logfieldiddata=" + std::to_string(fields[0]) + "&logmode=stop"), "Log Closed");
    EXPECT_EQ(Body(last + "&logmode=start"), "Opened Log");
}

TEST_F(WebRequestHandlerTest, ALogThatCannotOpenIsNotKept)
{
    // No www/logs in this home: no log file can be made.
    ConfigTestHome bare;
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=start"), "Failed");
    EXPECT_EQ(Body("logfieldiddata=0x0501&logmode=stop"), "Not Logging");
    EXPECT_EQ(Body("lograwdata=start"), "Failed");
    EXPECT_EQ(Body("lograwdata=stop"), "Log Closed");
}

TEST_F(WebRequestHandlerTest, RawAndProtocolLogsSwitchOnAndOff)
{
    struct Case
    {
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"lograwdata=start", "Opened Raw Data Log"},
        {"lograwdata=start&senderid=wind", "Log already Opened - stop log first"},
        {"lograwdata=stop", "Log Closed"},
        {"lograwdata=stop", "Log Closed"},
        {"lograwdata=go", "Unknown command"},
        {"logfastnetdata=start", "Opened Fastnet Log"},
        {"logfastnetdata=stop", "Log Closed"},
        {"logfastnetdata=", "Failed"},
        {"lognmeadata=Start", "Started NMEA Logging"},
        {"lognmeadata=stop", "Stopped NMEA Logging"},
        {"lognmeadata=x", "Failed"},
        {"logn2kdata=start", "Started CAN Logging"},
        {"logn2kdata=start", "Started CAN Logging"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
    EXPECT_TRUE(m_n2kLog.IsLogging());
    EXPECT_FALSE(m_nmeaLog.IsLogging());
    EXPECT_FALSE(m_fastnetLog.IsLogging());
    Body("logn2kdata=stop");
    EXPECT_FALSE(m_n2kLog.IsLogging());
}

TEST_F(WebRequestHandlerTest, GeneralAlarmIsRaisedAndCleared)
{
    EXPECT_EQ(Body("alarm=start"), "Ok");
    EXPECT_TRUE(Alarm::m_generalActive);
    EXPECT_TRUE(Alarm::m_generalChanged);
    EXPECT_EQ(Alarm::m_generalTimeOut, INT32_MAX);

    Alarm::m_generalChanged = false;
    Alarm alarm(m_config, &m_database, m_store, &m_bus);
    EXPECT_EQ(Body("alarm=reset&type=shallow%20water"), "Ok");
    EXPECT_FALSE(Alarm::m_generalActive);
    EXPECT_TRUE(Alarm::m_generalChanged);
}

TEST_F(WebRequestHandlerTest, ManOverboardStartsResetsAndStops)
{
    m_mob = std::make_unique<ManOverboard>(m_config, nullptr, &m_database, m_expedition, &m_bus, nullptr);
    Build();
    EventLogWatch log;
    EXPECT_EQ(Body("mob=start"), "Ok");
    EXPECT_TRUE(m_mob->IsActive());
    EXPECT_TRUE(Alarm::m_mobActive);
    EXPECT_EQ(log.Count("MOB Triggered by Webserver"), 1);
    EXPECT_EQ(log.Count("MOB Triggered by Web Interface"), 1);

    EXPECT_EQ(Body("mob=reset"), "Ok");
    EXPECT_FALSE(Alarm::m_mobActive);
    EXPECT_TRUE(m_mob->IsActive());

    EXPECT_EQ(Body("mob=stop"), "Ok");
    EXPECT_FALSE(m_mob->IsActive());
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "false");
    EXPECT_EQ(log.Count("MOB Cancelled by Web Interface"), 1);
}

// A man overboard or alarm command with a value the system does not know answers the
// failure text and leaves the man overboard and the general alarm as they were, raised or
// not; the known values are taken in any case.
TEST_F(WebRequestHandlerTest, UnknownManOverboardAndAlarmValuesAnswerUnknownCommandAndChangeNothing)
{
    m_mob = std::make_unique<ManOverboard>(m_config, nullptr, &m_database, m_expedition, &m_bus, nullptr);
    // The alarm table: a type must name one of its alarms.
    Alarm alarm(m_config, &m_database, m_store, &m_bus);
    Build();
    const char* const unknown[] = {
        "mob=strat", "mob=1", "mob=", "mob", "mob=launch", "mob=start%20", "mob=%20stop", "mob=start,stop",
        "mob=cancel&type=start", "alarm=sound", "alarm=", "alarm=1", "alarm=strat&type=depth", "alarm=resets",
        "alarm=start&type=Nonexistent", "alarm=stop&type=Nonexistent", "alarm=reset&type=shallow",
        "alarm=start&type=Shallow%20Water%20", "alarm=Start&type=%20",
    };
    for (const bool raised : {false, true})
    {
        EXPECT_EQ(Body(raised ? "mob=START" : "mob=Stop"), "Ok");
        EXPECT_EQ(Body(raised ? "alarm=Start&type=Shallow%20Water" : "alarm=STOP&type=deep%20WATER"), "Ok");
        ASSERT_EQ(m_mob->IsActive(), raised);
        ASSERT_EQ(Alarm::m_generalActive, raised);
        for (const char* query : unknown)
        {
            EventLogWatch log;
            Alarm::m_mobChanged = false;
            Alarm::m_generalChanged = false;
            const bool taken = std::string(query).find('=') != std::string::npos;
            EXPECT_EQ(Body(query), taken ? "Unknown command" : cUnrecognised) << query;
            EXPECT_EQ(m_mob->IsActive(), raised) << query;
            EXPECT_EQ(Alarm::m_mobActive, raised) << query;
            EXPECT_EQ(Alarm::m_generalActive, raised) << query;
            EXPECT_FALSE(Alarm::m_mobChanged) << query;
            EXPECT_FALSE(Alarm::m_generalChanged) << query;
            EXPECT_FALSE(log.Contains("MOB")) << query;
        }
    }
}

TEST_F(WebRequestHandlerTest, ChartSeriesOnlyForAFieldId)
{
    EXPECT_EQ(Body("chartdatafieldid="), "<nothing>");
    EXPECT_EQ(Body("chartdatafieldid=0x9999"), "");
    EXPECT_EQ(Body("chartdatafieldid=0x1720"), "");
}

TEST_F(WebRequestHandlerTest, UpdateStopsTheApplicationAfterItsAnswer)
{
    EXPECT_EQ(Body("update=now"), "<table><tr><td>OK</td></tr></table>");
    EXPECT_EQ(m_stops, 1);

    // The stop would lose what is queued while the database takes no write: refused.
    m_database.SetDiskFull(true);
    EventLogWatch log;
    EXPECT_EQ(Body("update=now"), "<table><tr><td>Update refused: the disk is full</td></tr></table>");
    EXPECT_EQ(m_stops, 1);
    EXPECT_TRUE(log.Contains("Error: Update refused: the configuration database takes no writes: the disk is full"));
}

// Records the system commands and answers each with the status set.
class RecordingRunner : public CommandRunner
{
public:
    int Run(const std::vector<std::string>& arguments, const std::string&, std::string*) override
    {
        commands.push_back(arguments);
        if (onRun)
            onRun();
        return status;
    }
    std::vector<std::vector<std::string>> commands;
    int status = 0;
    // What else happens as a command runs.
    std::function<void()> onRun;
};

class SystemCommandTest : public WebRequestHandlerTest
{
protected:
    void SetUp() override
    {
        WebRequestHandlerTest::SetUp();
        m_home.WriteFile("www/uploads/.keep", "");
        SystemUtility::SetCommandRunner(m_runner);
    }
    void TearDown() override
    {
        SystemUtility::SetCommandRunner(nullptr);
        WebRequestHandlerTest::TearDown();
    }
    std::shared_ptr<RecordingRunner> m_runner = std::make_shared<RecordingRunner>();
};

TEST_F(SystemCommandTest, DateSetsTheClockAndStopsTheApplication)
{
    const struct
    {
        const char* query;
        const char* answer;
        int commands;
        int stops;
    } cases[] = {
        {"date=2025-04-25", "Missing Date or Time", 0, 0},
        {"date=2025-04-25&time=10:19:52;reboot", "Failed to set system time", 0, 0},
        {"date=2025-02-29&time=10:19", "Failed to set system time", 0, 0},
        {"date=25/04/2025&time=10:19", "Failed to set system time", 0, 0},
        // Only the years an external time source may set the clock to.
        {"date=9999-12-31&time=10:00", "Failed to set system time", 0, 0},
        {"date=1970-01-01&time=00:00", "Failed to set system time", 0, 0},
        {"date=1999-12-31&time=23:59:59", "Failed to set system time", 0, 0},
        {"date=2100-01-01&time=00:00", "Failed to set system time", 0, 0},
        {"date=2000-01-01&time=00:00", "OK", 2, 1},
        {"date=2099-12-31&time=23:59:59", "OK", 2, 1},
        {"date=2025-04-25&time=10:19:52", "OK", 2, 1}, // date, then the hardware clock
    };
    for (const auto& c : cases)
    {
        m_runner->commands.clear();
        m_stops = 0;
        EXPECT_EQ(Body(c.query), c.answer) << c.query;
        EXPECT_EQ(static_cast<int>(m_runner->commands.size()), c.commands) << c.query;
        EXPECT_EQ(m_stops, c.stops) << c.query;
    }
    EXPECT_EQ(m_runner->commands[0].back(), "--set=2025-04-25 10:19:52");

    // While the configuration cannot store the new offset to UT the clock is left alone.
    m_database.SetDiskFull(true);
    m_runner->commands.clear();
    m_stops = 0;
    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"), "Failed to set system time: the disk is full");
    EXPECT_TRUE(m_runner->commands.empty());
    EXPECT_EQ(m_stops, 0);
    m_database.SetDiskFull(false);

    // The disk fills (or the offset's write fails for another reason) as the clock is set:
    // the new offset waits in the queue, and the process runs on to store it (a stop would
    // lose it); the answer says which. Only the offset is waited for.
    const struct
    {
        bool full;
        const char* answer;
    } failures[] = {
        {true, "OK, NOT stored: the disk is full (stored once space is freed)"},
        {false, "OK, NOT stored: the write failed (Error:10 disk I/O error) (kept queued)"},
    };
    for (const auto& f : failures)
    {
        TimeUtility::m_systemTimetoUTOffset_s = 3600.0;
        m_runner->onRun = [this, &f] {
            if (f.full)
                m_database.SetDiskFull(true);
            else
                m_database.SetRowFailure("SystemTimeOffset", "the write failed (Error:10 disk I/O error)");
        };
        m_stops = 0;
        EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"), f.answer);
        EXPECT_EQ(m_stops, 0);
        EXPECT_EQ(TimeUtility::m_systemTimetoUTOffset_s.load(), 0.0);
        EXPECT_EQ(m_database.Value("Time Source", "SystemTimeOffset"), "0.000000");
        m_runner->onRun = nullptr;
        m_database.SetDiskFull(false);
        m_database.SetRowFailure("SystemTimeOffset", "");
    }

    // The clock command failed: no stop.
    m_runner->status = 1;
    m_stops = 0;
    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"), "Failed to set system time");
    EXPECT_EQ(m_stops, 0);
}

// A command that ends the process or sets the clock, refused because the configuration
// takes no write now, says why as the write check found it: a database kept busy past the
// command's wait by a slow holder is busy, not one that takes no writes.
TEST_F(SystemCommandTest, CommandsRefusedForTheConfigurationSayWhy)
{
    using Check = DatabaseAccess::WriteCheck;
    const std::string busy = "the configuration database is busy (a write of it takes longer than a command waits)";
    // The line ends there: nothing is added to the reason.
    const std::string end = " (Rate Limited)";
    const struct
    {
        Check check;
        const char* query;
        std::string answer;
        std::string line;
    } cases[] = {
        {Check::Busy, "update=now", "<table><tr><td>Update refused: " + busy + "</td></tr></table>",
         "Error: Update refused: " + busy + end},
        {Check::Fails, "update=now", "<table><tr><td>Update refused: the configuration cannot be stored</td></tr></table>",
         "Error: Update refused: the configuration database takes no writes" + end},
        {Check::Busy, "date=2025-04-25&time=10:19:52", "Failed to set system time: " + busy,
         "Error: Unable to Set system time (" + busy + ": its offset to UT cannot be stored)" + end},
        {Check::Fails, "date=2025-04-25&time=10:19:52", "Failed to set system time: the configuration cannot be stored",
         "Error: Unable to Set system time (the configuration database takes no writes: its offset to UT cannot be "
         "stored)" + end},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        EventLogger::ClearRateLimited();
        m_database.SetWriteCheck(c.check);
        m_runner->commands.clear();
        m_stops = 0;
        EventLogWatch log;
        EXPECT_EQ(Body(c.query), c.answer);
        EXPECT_TRUE(log.Contains(c.line)) << log.NewText();
        EXPECT_TRUE(m_runner->commands.empty());
        EXPECT_EQ(m_stops, 0);
    }
    m_database.SetWriteCheck(Check::Takes);
    EXPECT_EQ(Body("update=now"), "<table><tr><td>OK</td></tr></table>");
}

// With the system commands switched off the clock command is only logged: no clock
// moved, so the offset to UT holds, nothing is recorded and the process runs on.
TEST_F(SystemCommandTest, DateWhoseCommandIsOnlyLoggedKeepsTheOffsetToUT)
{
    SystemUtility::SetCommandRunner(nullptr);
    ConfigManagerImplementation settings;
    settings.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
    SystemUtility::LoadConfig(settings);
    TimeUtility::m_systemTimetoUTOffset_s = 3600.0;
    EventLogWatch log;
    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"),
              "System time NOT set: system commands are only logged (RunSystemCommands is false)");
    EXPECT_EQ(m_stops, 0);
    EXPECT_EQ(TimeUtility::m_systemTimetoUTOffset_s.load(), 3600.0);
    EXPECT_EQ(m_database.Count("Time Source", "SystemTimeOffset"), 0);
    EXPECT_EQ(m_database.Count("Time Source", "DateSystemTimeUpdated"), 0);
    EXPECT_TRUE(log.Contains("would run: sudo -n date -u --set=2025-04-25 10:19:52\n"));
    EXPECT_TRUE(log.Contains("System time NOT set: system commands are only logged (RunSystemCommands is false)"));
    EXPECT_FALSE(log.Contains("hwclock"));
    EXPECT_FALSE(log.Contains("UT to System Time delta reset"));
    TimeUtility::m_systemTimetoUTOffset_s = 0.0;
}

TEST_F(SystemCommandTest, PingRunsOnlyForAnAddress)
{
    const struct
    {
        const char* query;
        size_t commands;
    } cases[] = {
        {"pingrequest=", 0},
        {"pingrequest=127.0.0.1;id", 0},
        {"pingrequest=-f", 0},
        {"pingrequest=127.0.0.1", 1},
    };
    for (const auto& c : cases)
    {
        m_runner->commands.clear();
        // The recording runner prints no answer.
        EXPECT_EQ(Body(c.query), "Failed to ping Address") << c.query;
        ASSERT_EQ(m_runner->commands.size(), c.commands) << c.query;
    }
    EXPECT_EQ(m_runner->commands[0].front(), "ping");
    EXPECT_EQ(m_runner->commands[0].back(), "127.0.0.1");
}

// Every key of the command table reaches its handler: each query gets its handler's own
// answer, never the unrecognised-request text. Only "date", "pingrequest" and "firmware"
// run a command, and only through the runner.
TEST_F(SystemCommandTest, EveryCommandKeyReachesItsHandler)
{
    const struct
    {
        const char* query;
        const char* answer;
        size_t commands;
    } cases[] = {
        {"databaseupdated=settings", "Ok", 0},
        {"logfieldiddata=0&logmode=start", "No Field Id", 0},
        {"logfastnetdata=stop", "Log Closed", 0},
        {"lograwdata=stop", "Log Closed", 0},
        {"lognmeadata=stop", "Stopped NMEA Logging", 0},
        {"logn2kdata=stop", "Stopped CAN Logging", 0},
        {"version=1", "<table><tr><td>V*", 0},
        {"update=now", "<table><tr><td>OK</td></tr></table>", 0},
        {"activeanalogues=test", "Analogue Board;1;4\nAnalogue Board;2;4\nAnalogue Board;3;4\nKVR2 Board;1;1\nKVR2 Board;2;1\n", 0},
        {"mob=status", "Unknown command", 0},
        {"chartdatafieldid=", "<nothing>", 0}, // no field id: no reply
        {"resettriplogs=", "Ok", 0},
        {"setstoredlog=", "Nautical miles NOT set", 0},
        {"settriplog=", "Nautical miles NOT set", 0},
        {"alarm=status", "Unknown command", 0},
        {"resendnames=1", "Ok", 0},
        {"date=2025-04-25", "Missing Date or Time", 0},
        {"firmware=bd_2_14.tar", "No File Name sent", 0},
        {"pingrequest=127.0.0.1", "Failed to ping Address", 1},
        {"loader=speed&mode=none&sequence=7", "Unknown command", 0},
        {"speedcalibrate=pause", "Unknown command", 0},
        {"heelsensorcalibrate=ozpcalibrate", "OZP Calibration Started", 0},
        {"mastmotion=pitchrate&source=2", "Mast Motion not Enabled for Source 2", 0},
        {"bandgcompassswing=start", "B&G Compass Swing Request<BR>Format is BAndGCompassSwing=[start|stop]&address=[can address]", 0},
        {"loadcellsetzero=1&senderinstance=1", "KVR set zero command sent. Zero calibration should take a few seconds.", 0},
        {"fastnettest=start", "Test Start Request Sent", 0},
        {"vxr=ua&display=nosuch1&ipaddress=1", "VXR Command: UA<br>Display not found.", 0},
        {"splash=on&display=nosuch1", "<br>Display not found.", 0},
        {"lighting=9&display=nosuch1", "<br>Display not found.", 0},
        {"displaychange=slotdef", "Display Not Sent", 0},
    };
    std::set<std::string> keys;
    for (const auto& c : cases)
    {
        const std::string query = c.query;
        keys.insert(query.substr(0, query.find('=')));
        m_runner->commands.clear();
        const std::string answer = c.answer;
        const std::string body = Body(c.query);
        // An answer ending in '*' is a prefix (the version text carries the build time).
        if (answer.back() == '*')
            EXPECT_EQ(body.rfind(answer.substr(0, answer.size() - 1), 0), 0U) << c.query << ": " << body;
        else
            EXPECT_EQ(body, answer) << c.query;
        EXPECT_EQ(m_runner->commands.size(), c.commands) << c.query;
    }
    EXPECT_EQ(keys.size(), 30U);
    EXPECT_EQ(m_stops, 1) << "update only";
}

TEST_F(SystemCommandTest, FirmwareUnzipsBoardAndDisplayArchivesOnly)
{
    // The archive's listing is asked for first; this runner gives none, so nothing is
    // installed and the answer says so (real archives are unpacked in the system tests).
    const struct
    {
        const char* query;
        const char* answer;
        const char* archive; // the archive whose listing was asked for, or none
    } cases[] = {
        {"firmware=", "No File Name sent", nullptr},
        {"firmware=bd_2_14.tar", "No File Name sent", nullptr},
        {"firmware=update.zip", "", nullptr},
        {"firmware=bd_2_14.zip", "Failed to unzip firmware", "BD_2_14.zip"},
        {"firmware=ds_2_14.zip", "Failed to unzip firmware", "DS_2_14.zip"},
        {"firmware=bd../../x.zip", "Failed to unzip firmware", nullptr},
        {"firmware=bd;reboot.zip", "Failed to unzip firmware", nullptr},
        {"firmware=bd$(reboot).zip", "Failed to unzip firmware", nullptr},
    };
    for (const auto& c : cases)
    {
        m_runner->commands.clear();
        EXPECT_EQ(Body(c.query), c.answer) << c.query;
        if (c.archive == nullptr)
        {
            EXPECT_TRUE(m_runner->commands.empty()) << c.query;
            continue;
        }
        ASSERT_EQ(m_runner->commands.size(), 1U) << c.query;
        const std::vector<std::string> listing{"unzip", "-Zl",
                                               std::string(std::getenv("HOME")) + "/www/uploads/" + c.archive};
        EXPECT_EQ(m_runner->commands[0], listing) << c.query;
    }
}
} // namespace

namespace
{
// The server's side of a request: the request line checked, the query taken from its
// target (the dispatcher splits it, then decodes each part), the reply framed.
class WebServerResponseTest : public WebRequestHandlerTest
{
protected:
    void SetUp() override
    {
        WebRequestHandlerTest::SetUp();
        m_server = std::make_unique<WebSocket>(m_config, m_handler.get());
    }

    std::string Reply(const std::string& head)
    {
        std::string reply = "left over";
        const int length = m_server->GetResponse(head.data(), head.size(), reply);
        EXPECT_GE(length, 0);
        return reply.substr(0, static_cast<size_t>(length));
    }

    // The server is disabled: no socket, only the reply building.
    std::unique_ptr<WebSocket> m_server;
};

const std::string cBadRequest = "HTTP/1.0 400 Bad Request\n\n<HTML><BODY>Bad Request</BODY></HTML>";

TEST_F(WebServerResponseTest, GoodRequestsGetTheFramedReplyByteForByte)
{
    struct Case
    {
        const char* head;
        std::string reply;
    };
    const Case cases[] = {
        {"GET /?resendnames=1 HTTP/1.0\r\n\r\n", cHead + "Ok</BODY></HTML>"},
        {"GET /?resendnames=1 HTTP/1.1\nHost: a\n\n", cHead + "Ok</BODY></HTML>"},
        {"GET / HTTP/1.0\r\n\r\n", cHead + cUnrecognised + "</BODY></HTML>"},
        // The query runs from the first '?': the value "start?x" is no man-overboard command.
        {"GET /x?mob=start?x HTTP/1.0\r\n\r\n", cHead + "Unknown command</BODY></HTML>"},
        // The query is split before it is decoded: %26 stays inside its value; '+' stays.
        {"GET /?foo=a%26bar=b+c HTTP/1.0\r\n\r\n", cHead + cUnrecognised + "<br>foo=a&amp;bar=b+c</BODY></HTML>"},
        {"GET /?vxr=a%26update%3d HTTP/1.0\r\n\r\n",
         cHead + "VXR Command Request<br>Format is VXR=[UA]&display=[serial number]&ipaddress=[ip address]</BODY></HTML>"},
        // A '?' in a header line is no query.
        {"GET / HTTP/1.0\r\nReferer: /?mob=start\r\n\r\n", cHead + cUnrecognised + "</BODY></HTML>"},
        // A handler that answers nothing: nothing is sent.
        {"GET /?chartdatafieldid= HTTP/1.0\r\n\r\n", ""},
        {"GET /?q=%4 HTTP/1.0\r\n\r\n", cHead + cUnrecognised + "<br>q=\x04</BODY></HTML>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reply(c.head), c.reply) << c.head;
    EXPECT_EQ(m_stops, 0) << "an encoded update= inside a value is no command";
}

TEST_F(WebServerResponseTest, AnythingButAGetRequestLineIsABadRequest)
{
    for (const char* head : {"POST /?mob=start HTTP/1.0\r\n\r\n", "GET /?mob=start\r\n\r\n",
                             "GET  /?mob=start HTTP/1.0\r\n\r\n", "GET /?mob=start HTTP/2.0\r\n\r\n",
                             "GET /?mob=start HTTP/1.0 x\r\n\r\n", "get /?mob=start HTTP/1.0\r\n\r\n",
                             "GET /?mob=start HTTP/1.\r\n\r\n", "\r\n\r\n"})
        EXPECT_EQ(Reply(head), cBadRequest) << head;
}

TEST_F(WebServerResponseTest, AHandlerExceptionIsABadRequestWithItsLine)
{
    EventLogWatch log;
    EXPECT_EQ(Reply("GET /?setstoredlog=abc HTTP/1.0\r\n\r\n"), cBadRequest);
    EXPECT_TRUE(log.Contains("Exception caught processing HTML Request nautical miles are no number: abc"))
        << log.NewText();
}

// A number a command takes that is not a whole decimal number of its range alike.
TEST_F(WebServerResponseTest, ANumberThatIsNotAWholeDecimalNumberIsABadRequestWithItsLine)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    EXPECT_EQ(Reply("GET /?loader=speed&mode=start&senderinstance=08&sequence=20 HTTP/1.0\r\n\r\n"), cBadRequest);
    EXPECT_TRUE(log.Contains("Exception caught processing HTML Request senderinstance is not a whole decimal number "
                             "from 0 to 254: 08"))
        << log.NewText();
}

TEST(WebServerTextTest, QueryDecodingAndHeadEnd)
{
    struct QueryCase
    {
        std::string target;
        std::string query;
    };
    const QueryCase queries[] = {
        {"/?version=1", "version=1"}, {"/", ""}, {"/?a=b\rc", "a=b"}, {"/?a=b\nc", "a=b"},
        {"/?a?b", "a?b"},             {"?", ""}, {"/?a b", "a"},
    };
    for (const QueryCase& c : queries)
        EXPECT_EQ(WebSocket::GetQueryString(c.target.data(), c.target.size()), c.query) << c.target;

    struct DecodeCase
    {
        std::string text;
        std::string decoded;
    };
    const DecodeCase decodes[] = {
        {"%41%3d%3D", "A=="},   {"a+b", "a+b"}, {"%4g", std::string("\x04", 1)}, {"%4", std::string("\x04", 1)},
        {"%", "%"},             {"%zz", "%zz"}, {"x%", "x%"},                    {"%00a", std::string("\0a", 2)},
        {"%ff", "\xff"},        {"%%41", "%A"},
    };
    for (const DecodeCase& c : decodes)
        EXPECT_EQ(WebSocket::UrlDecode(c.text), c.decoded) << c.text;

    EXPECT_EQ(WebSocket::HeadEnd("GET / HTTP/1.0\r\n\r\nbody"), 18u);
    EXPECT_EQ(WebSocket::HeadEnd("GET / HTTP/1.0\n\n"), 16u);
    EXPECT_EQ(WebSocket::HeadEnd("GET / HTTP/1.0\r\nHost: x\r\n"), std::string::npos);
    const std::string longest = "GET / HTTP/1.0\r\nX: " + std::string(WebSocket::cMaxHeadBytes - 23, 'a') + "\r\n\r\n";
    ASSERT_EQ(longest.size(), WebSocket::cMaxHeadBytes);
    EXPECT_EQ(WebSocket::HeadEnd(longest + "more"), WebSocket::cMaxHeadBytes);
    const std::string tooLong = "GET / HTTP/1.0\r\nX: " + std::string(WebSocket::cMaxHeadBytes - 22, 'a') + "\r\n\r\n";
    EXPECT_EQ(WebSocket::HeadEnd(tooLong), std::string::npos);
}
} // namespace
