#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
const std::string cTail = "</BODY></HTML>";
const std::string cUnrecognised = "Error: Unrecognised OZProcessor HTML Request<hr>";
const std::string cPassword = "s3cret-pw";

class WebInterfaceTest : public DaemonFixture
{
protected:
    void SeedConfig(const std::string& webSocket)
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\n" + webSocket + "\n[Settings]\nSudoPassword=" + cPassword +
                                                  "\nRunSystemCommands=false\n");
        SeedFile("www/logs/DataLogs/.keep", "");
    }

    void StartAndWaitUntilUp()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }

    static std::string Get(const std::string& query, int& status) { return CurlClient::Get(query, status); }

    // The body of a 200 reply to a query of one parameter whose value curl encodes.
    static std::string BodyEncoded(const std::string& key, const std::string& value)
    {
        int status = -1;
        const std::string reply = CurlClient::Run("-G --data-urlencode '" + key + "=" + value + "' 'http://127.0.0.1:8080/'", status);
        EXPECT_EQ(status, 0) << value;
        if (reply.rfind(cHead, 0) != 0 || reply.size() < cHead.size() + cTail.size())
            return "<not framed> " + reply;
        return reply.substr(cHead.size(), reply.size() - cHead.size() - cTail.size());
    }

    static std::string Get(const std::string& query)
    {
        int status = -1;
        std::string text = Get(query, status);
        EXPECT_EQ(status, 0) << query;
        return text;
    }

    // The body of a 200 reply, checked for its frame.
    static std::string Body(const std::string& query) { return CurlClient::Body(query); }

    // Runs a second daemon on the same home and waits for its end; its exit status. The
    // log is the running daemon's: the refused one must write no exit line into it.
    int RunSecondDaemon()
    {
        const pid_t first = m_pid;
        const size_t before = EventLogLines().size();
        if (!Start())
            return -1;
        int status = -1;
        const bool ended = WaitForExit(cStartUpTimeoutMs, status);
        m_pid = first;
        const std::vector<std::string> lines = EventLogLines();
        for (size_t i = before; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find("Exit O+Z Processor!"), std::string::npos) << lines[i];
        return ended ? status : -2;
    }
};

TEST_F(WebInterfaceTest, CurlGetsTheCommandsAnswers)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();

    EXPECT_EQ(Get("resendnames="), cHead + "Ok" + cTail);
    const std::string version = Body("version=");
    EXPECT_EQ(version.rfind("<table><tr><td>V2_14_4 ", 0), 0u) << version;

    struct Case
    {
        const char* query;
        std::string body;
    };
    const Case cases[] = {
        {"alarm=start&version=", "Ok"},
        {"alarm=reset", "Ok"},
        {"Version", cUnrecognised},
        {"foo=1&bar=Two", cUnrecognised + "<br>bar=two<br>foo=1"},
        {"q=%3Cscript%3Ealert(1)%3C/script%3E", cUnrecognised + "<br>q=&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"mob=launch", "Unknown command"},
        {"activeanalogues=test",
         "Analogue Board;1;4\nAnalogue Board;2;4\nAnalogue Board;3;4\nKVR2 Board;1;1\nKVR2 Board;2;1\n"},
        {"setstoredlog=10", "Nautical miles set"},
        {"settriplog=nan", "Nautical miles NOT set"},
        {"resettriplogs=", "Ok"},
        {"databaseupdated=", "Empty Reload Request"},
        {"databaseupdated=WindData", "Ok"},
        {"databaseupdated=restore", "Error: No Restore file supplied"},
        {"databaseupdated=restore&backupname=%3Cb%3E.dbbackup",
         "Recovery of &lt;b&gt;.dbbackup Failed: the file name must be a plain file name ending in .dbbackup"},
        {"databaseupdated=restore&backupname=missing.dbbackup",
         "Recovery of missing.dbbackup Failed: the file is missing"},
        {"lognmeadata=start", "Started NMEA Logging"},
        {"lognmeadata=stop", "Stopped NMEA Logging"},
        {"logfieldiddata=0x0501&logmode=start", "Opened Log"},
        {"logfieldiddata=0x0501&logmode=start", "Already Opened"},
        {"logfieldiddata=0x7fff0000&logmode=start", "No Field Id"},
        {"logfieldiddata=0x0501&logmode=stop", "Log Closed"},
        {"lograwdata=start", "Opened Raw Data Log"},
        {"lograwdata=start", "Log already Opened - stop log first"},
        {"lograwdata=stop", "Log Closed"},
        {"chartdatafieldid=0x9999", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query), c.body) << c.query;
    EXPECT_TRUE(fs::exists(m_home + "/" + DatedFile("www/logs/DataLogs", "FieldLog_0x0501_", ".log")));

    // Nothing to send: the connection ends without a byte.
    int status = 0;
    EXPECT_EQ(Get("chartdatafieldid=", status), "");
    EXPECT_EQ(status, 52);
    EXPECT_EQ(Get("setstoredlog=abc"), "HTTP/1.0 400 Bad Request\n\n<HTML><BODY>Bad Request</BODY></HTML>");
    EXPECT_TRUE(WaitForLogLine("Exception caught processing HTML Request nautical miles are no number: abc", 5000));
    // Numbers with text after them, negative ones, ones past what a log holds (the trip log
    // rolls over at 32,767 nm) and hexadecimal ones alike.
    for (const char* query : {"setstoredlog=7abc", "setstoredlog=-1", "setstoredlog=3.4e38", "settriplog=100000",
                              "settriplog=99999.9", "setstoredlog=0x10",
                              // A board's instance or a level that is not a whole decimal number
                              // of its range: no load starts for another board.
                              "loader=speed&mode=start&senderinstance=08&sequence=20",
                              "loader=speed&mode=start&senderinstance=264&sequence=20",
                              "loader=speed&mode=start&senderinstance=8&sequence=0x14",
                              "loadcellsetzero=1&senderinstance=2abc",
                              "fieldid=0x5130&senderid=loader&senderinstance=20x",
                              // A field id with text after it or a leading zero (C's octal):
                              // no value or log of another field.
                              "fieldid=0x5130,0x1213junk", "logfieldiddata=011023&logmode=start",
                              // Nor with a sign ("n/a" once), or a line end or tab around or in it
                              // (the answer's line once split).
                              "fieldid=0x5130,-0x1", "fieldid=0x5130,-4627", "fieldid=0x5130,%0D%0A0x5130",
                              "fieldid=0x5130%0D%0A", "fieldid=0x5130,0x51%0930", "logfieldiddata=-4627&logmode=start",
                              "chartdatafieldid=0x1720%0D%0A"})
        EXPECT_EQ(Get(query), "HTTP/1.0 400 Bad Request\n\n<HTML><BODY>Bad Request</BODY></HTML>") << query;
    EXPECT_EQ(Body("fieldid=0x5130&senderid=loader&senderinstance=20"), "0x5130=n/a\r\n");
    // The query is read in lower case: a first id "0X" is one "0x".
    EXPECT_EQ(Body("fieldid=0X5130,4627&senderid=loader&senderinstance=20"), "0x5130=n/a\r\n4627=n/a\r\n");
    // A first value without "0x" names a status page: one that names none answers an empty page.
    for (const char* query : {"fieldid=4627", "fieldid=011023", "fieldid=02401", "fieldid=-0x1", "fieldid=%0D%0A0x5130"})
        EXPECT_EQ(Get(query), cHead + cTail) << query;

    // A signal that only writes a line leaves the server serving.
    Signal(SIGUSR1);
    ASSERT_TRUE(WaitForSignalTaken(SIGUSR1, 5000));
    EXPECT_EQ(Get("mob=start"), cHead + "Ok" + cTail);

    // Logs set from the web outlive an orderly stop made at once, well before the next
    // ten-second write, and the next start reads them back; so does a reset.
    EXPECT_EQ(Body("setstoredlog=4321"), "Nautical miles set");
    EXPECT_EQ(Body("settriplog=12.5"), "Nautical miles set");
    StopCleanly();
    const std::string database = m_home + "/OZProcessor.db";
    const auto row = [&](const char* key) {
        return SqliteTool::Query(database, std::string("SELECT value FROM tblConfig WHERE section='Settings' AND key='") +
                                               key + "';");
    };
    EXPECT_EQ(row("StoredLog"), "8002492.000000");
    EXPECT_EQ(row("TripLog"), "23150.000000");
    const size_t firstRun = EventLogLines().size();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, firstRun));
    const auto readsBack = [](const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string logs;
        while ((logs = Body("fieldid=0x1213,0x1212&senderid=processor")) != expected &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return logs;
    };
    EXPECT_EQ(readsBack("0x1213=4321 nm\r\n0x1212=12.50 nm\r\n"), "0x1213=4321 nm\r\n0x1212=12.50 nm\r\n");
    EXPECT_EQ(Body("resettriplogs="), "Ok");
    StopCleanly();
    EXPECT_EQ(row("StoredLog"), "0.000000");
    EXPECT_EQ(row("TripLog"), "0.000000");
}

// A command answers while another program holds the table (an operator's sqlite3 left in
// a transaction): its rows stay queued ("kept queued"), and a field query sent while the
// command waits is answered right after it; both answers come while the table is still
// held, so neither waited the table out. The rows land once it is free.
TEST_F(WebInterfaceTest, ACommandAnswersWhileAnotherProgramHoldsTheTable)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    const std::string database = m_home + "/OZProcessor.db";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const size_t before = EventLogLines().size();
    auto command = std::async(std::launch::async, [] { return Body("mob=start"); });
    // The command is under way: it has queued its rows and waits on the table.
    ASSERT_TRUE(WaitForLogLine("MOB Triggered by Web Interface", 20000, before));
    ASSERT_TRUE(WaitForLogLine("Database busy: write retry 1", 20000, before));
    const std::string field = Body("fieldid=0x1213&senderid=processor");
    const std::string answer = command.get();
    EXPECT_EQ(answer.rfind("Ok, ", 0), 0u) << answer;
    EXPECT_NE(answer.find("NOT stored"), std::string::npos) << answer;
    EXPECT_NE(answer.find("kept queued"), std::string::npos) << answer;
    EXPECT_EQ(field.rfind("0x1213=", 0), 0u) << field;
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(SqliteTool::WaitForConfigValue(database, "MOB History", "MOBSource"), "Webserver");
}

// The stored log has two rows, as the README's bring-back of a row from a backup leaves
// it beside one that still exists: a log set is the one the next start reads back.
TEST_F(WebInterfaceTest, ALogSetOutlivesARestartWhateverRowsItsKeyHas)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    EXPECT_EQ(Body("setstoredlog=500"), "Nautical miles set");
    StopCleanly();
    const std::string database = m_home + "/OZProcessor.db";
    ASSERT_TRUE(SqliteTool::Run(database, "INSERT INTO tblConfig (section, key, value) "
                                          "VALUES ('settings', 'storedlog', '1852000.000000');"));
    const auto readsBack = [](const std::string& expected) {
        std::string log;
        RepeatUntil([] {}, [&] { return (log = Body("fieldid=0x1213&senderid=processor")) == expected; },
                    std::chrono::seconds(20));
        return log;
    };
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run == 0 ? "set" : "after the restart");
        const size_t before = EventLogLines().size();
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, before));
        if (run == 0)
        {
            EXPECT_EQ(Body("setstoredlog=3000"), "Nautical miles set");
        }
        EXPECT_EQ(readsBack("0x1213=3000 nm\r\n"), "0x1213=3000 nm\r\n");
        StopCleanly();
    }
    EXPECT_EQ(SqliteTool::Query(database, "SELECT count(*) FROM tblConfig WHERE key = 'StoredLog' COLLATE NOCASE "
                                          "AND value = '5556000.000000';"),
              "2");
}

// A main interface board's statistics message: link 'A', sender 14 instance 0 to
// everyone, type 'D', 3 fields, 24 payload bytes: 0x5100 (messages received) = 5, 0x0201
// = 1234, and the version text field 0xFF00 + 8 = "<script>".
const std::vector<unsigned char> cBoardStatistics = {
    'A', 1, 0x10, 0x27, 0, 0, 9, 14, 0, 0xFF, 0xFF, 'D', 0, 3, 24, 0, 0x00, 0x51, 0x40, 0x05, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x40, 0xD2, 0x04, 0x00, 0x00, 0x08, 0xFF, '<', 's', 'c', 'r', 'i', 'p', 't', '>'};

TEST_F(WebInterfaceTest, CurlReadsValuesAndStatusPages)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();

    // The board's version shows on the statistics page, as text, and its value reaches the
    // store (on the bus, apart from the page): the board sends until both have come.
    const std::string row = "<td>Main Interface Board</td><td>Internal</td><td>&lt;script&gt;</td>";
    std::string page;
    std::string value;
    RepeatUntil([] { MulticastProbe::SendToGroup(2031, cBoardStatistics); },
                [&] {
                    page = Get("fieldid=Statistics");
                    value = Body("fieldid=0x0201&senderid=interface&senderinstance=0");
                    return page.find(row) != std::string::npos && value == "0x0201=1234\r\n";
                },
                std::chrono::seconds(20));
    EXPECT_NE(page.find(row), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\"", 0), 0u)
        << page;

    // A value reads until it is 5 s old, then "n/a".
    EXPECT_EQ(value, "0x0201=1234\r\n");
    const auto aged = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (value != "0x0201=n/a\r\n" && std::chrono::steady_clock::now() < aged)
        value = Body("fieldid=0x0201&senderid=interface");
    EXPECT_EQ(value, "0x0201=n/a\r\n");
    const std::string version = Body("fieldid=0xff00&senderid=processor");
    EXPECT_EQ(version.rfind("0xff00=", 0), 0u) << version;
    EXPECT_EQ(version.substr(version.size() - 2), "\r\n") << version;

    EXPECT_EQ(BodyEncoded("fieldidjson", R"({"interface":[{"0":[{"id":"0xff00","pr":1,"da":""}]}]})"),
              R"({"interface":[{"0":[{"id":"0xff00","pr":1,"da":"\u003cscript\u003e"}]}]})");
    // curl writes the blanks as '+': the document comes back with its case, its texts whole.
    EXPECT_EQ(BodyEncoded("fieldidjson", R"({ "Interface": [{"0": [{"id": "0xff00", "pr": 1, "da": "", "Note": "A b+c"}]}] })"),
              R"({"Interface":[{"0":[{"id":"0xff00","pr":1,"da":"\u003cscript\u003e","Note":"A b+c"}]}]})");
    // Sender "dummy": the value the field query of the freshest source gives.
    const std::string freshest = Body("fieldid=0xff00&senderid=dummy");
    ASSERT_GT(freshest.size(), std::string("0xff00=\r\n").size()) << freshest;
    EXPECT_EQ(BodyEncoded("fieldidjson", R"({"dummy":[{"0":[{"id":"0xff00","pr":1,"da":""}]}]})"),
              R"({"dummy":[{"0":[{"id":"0xff00","pr":1,"da":")" + freshest.substr(7, freshest.size() - 9) + R"("}]}]})");
    EXPECT_EQ(BodyEncoded("fieldidjson", ""), "Failed to Parse JSON Data<BR>The document is empty.0");
    EXPECT_EQ(BodyEncoded("fieldidjson", std::string(40, '[') + std::string(40, ']')),
              "Failed to Parse JSON Data<BR>Terminate parsing due to Handler error.32");

    const std::string valueHead = "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta charset=\"utf-8\"></HEAD>";
    EXPECT_EQ(Get("fieldid=all").rfind(valueHead, 0), 0u);
    EXPECT_EQ(Get("fieldid=ALL").rfind(valueHead, 0), 0u);
    EXPECT_EQ(Body("fieldid=unknownpage"), "");
    StopCleanly();
}

TEST_F(WebInterfaceTest, ThirtyTwoIdleConnectionsAndTheNextGets503)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(8080);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);
        idle.push_back(socket);
    }
    EXPECT_EQ(Get("version="), "HTTP/1.0 503 Service Unavailable\n\n<HTML><BODY>Service Unavailable</BODY></HTML>");
    // The idle ones are closed when their heads are due; then the server answers again.
    for (int socket : idle)
    {
        timeval limit{10, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char byte = 0;
        EXPECT_EQ(::recv(socket, &byte, 1, 0), 0);
        ::close(socket);
    }
    EXPECT_EQ(Get("resendnames="), cHead + "Ok" + cTail);
    StopCleanly();
}

TEST_F(WebInterfaceTest, BackupsLeaveTheSecretsOutAndARestoreEndsTheProcess)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    EXPECT_EQ(Body("databaseupdated=backup&backupname=Race1"), "Backup Ok");
    const std::string name = fs::path(DatedFile("database", "race1_", ".dbbackup")).filename().string();
    const std::string backup = ReadFile("database/" + name);
    EXPECT_NE(backup.find("[websocket]"), std::string::npos) << backup;
    EXPECT_EQ(backup.find(cPassword), std::string::npos);
    EXPECT_EQ(Body("databaseupdated=backup&backupname=../x"), "Backup Failed");

    // The front end writes the table, then names what it wrote: the next tick reads it.
    ASSERT_TRUE(SqliteTool::Run(m_home + "/OZProcessor.db",
                                ".timeout 5000\nINSERT INTO tblConfig(section, key, value) "
                                "VALUES('WebSocket', 'Written', 'yes');"));
    EXPECT_EQ(Body("databaseupdated=WebSocket"), "Ok");
    bool reloaded = false;
    for (int attempt = 0; attempt < 100 && !reloaded; ++attempt)
    {
        EXPECT_EQ(Body("databaseupdated=backup&backupname=Probe"), "Backup Ok");
        reloaded = ReadFile(DatedFile("database", "probe_", ".dbbackup")).find("written=yes") != std::string::npos;
        if (!reloaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reloaded);

    EXPECT_EQ(Body("databaseupdated=restore&backupname=" + name), "Recovery of " + name + " Ok, Restarting");
    int status = -1;
    ASSERT_TRUE(WaitForExit(20000, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(DaemonFixture::Body(EventLogLines().back()), " Exit O+Z Processor!");
}

// Junk or half a backup is refused with the rows intact and the process running; an
// uploaded backup named with capitals is found from the lower-case query value.
TEST_F(WebInterfaceTest, ARestoreRefusesWhatIsNotWhollyABackupAndFindsCapitalisedNames)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    EXPECT_EQ(Body("databaseupdated=backup&backupname=Race1"), "Backup Ok");
    const std::string backup = ReadFile(DatedFile("database", "race1_", ".dbbackup"));
    ASSERT_NE(backup.find("[websocket]"), std::string::npos) << backup;
    std::mt19937 random(11);
    std::string junk(3000, '\0');
    for (char& c : junk)
        c = static_cast<char>(random());
    SeedFile("database/junk.dbbackup", junk);
    SeedFile("database/half.dbbackup", backup.substr(0, backup.size() / 2));
    SeedFile("database/Boat1.dbbackup", backup);
    // A row the backup does not hold, in a section a restore takes from the backup: the
    // restore of Boat1 takes it away.
    const std::string database = m_home + "/OZProcessor.db";
    ASSERT_TRUE(SqliteTool::Run(database, ".timeout 5000\nINSERT INTO tblConfig(section, key, value) "
                                          "VALUES('Settings', 'Later', 'yes');"));
    const std::string dump = "SELECT section||'|'||key||'|'||value FROM tblConfig ORDER BY section, key;";
    const std::string keys = "SELECT section||'|'||key FROM tblConfig ORDER BY section, key;";
    ASSERT_NE(SqliteTool::Query(database, dump).find("Settings|Later|yes"), std::string::npos);
    const std::string rowKeys = SqliteTool::Query(database, keys);

    EXPECT_EQ(Body("databaseupdated=restore&backupname=junk.dbbackup"),
              "Recovery of junk.dbbackup Failed: the file is not a whole backup: its last line has no line end (cut "
              "short?)");
    // Where half the backup ends decides what is wrong with it.
    const std::string half = Body("databaseupdated=restore&backupname=half.dbbackup");
    EXPECT_EQ(half.rfind("Recovery of half.dbbackup Failed: the file is not a whole backup: ", 0), 0u) << half;
    EXPECT_TRUE(IsRunning());
    // Every row is still there under its own section and key, the test's row with its
    // value (the daemon's own writes may add rows or change values meanwhile; a rebuilt
    // table would hold the names in lower case, without the test's row).
    const std::string after = "\n" + SqliteTool::Query(database, keys) + "\n";
    std::istringstream before(rowKeys);
    for (std::string row; std::getline(before, row);)
        EXPECT_NE(after.find("\n" + row + "\n"), std::string::npos) << row;
    EXPECT_NE(SqliteTool::Query(database, dump).find("Settings|Later|yes"), std::string::npos);
    EXPECT_TRUE(WaitForLogLine("Restore refused: junk.dbbackup is not a whole backup: ", 5000));

    EXPECT_EQ(Body("databaseupdated=restore&backupname=Boat1.dbbackup"), "Recovery of boat1.dbbackup Ok, Restarting");
    int status = -1;
    ASSERT_TRUE(WaitForExit(20000, status));
    EXPECT_EQ(status, 0);
    const std::string restored = SqliteTool::Query(database, dump);
    EXPECT_EQ(restored.find("|later|"), std::string::npos) << restored;
    EXPECT_EQ(restored.find("|Later|"), std::string::npos) << restored;
    EXPECT_NE(restored.find("settings|runsystemcommands|false"), std::string::npos) << restored;
}

TEST_F(WebInterfaceTest, UpdateAnswersAndThenTheProcessEnds)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    EXPECT_EQ(Get("update="), cHead + "<table><tr><td>OK</td></tr></table>" + cTail);
    int status = -1;
    ASSERT_TRUE(WaitForExit(20000, status));
    EXPECT_EQ(status, 0);
}

TEST_F(WebInterfaceTest, WithoutHttpTheProcessRunsOnAndASecondOneEnds)
{
    SeedConfig("Enabled=false");
    StartAndWaitUntilUp();
    EXPECT_TRUE(WaitForLogLine("WebServer disabled - no HTTP interface", 5000));
    int status = 0;
    Get("version=", status);
    EXPECT_EQ(status, 7);

    const size_t before = EventLogLines().size();
    EXPECT_EQ(RunSecondDaemon(), 1);
    // A refused start writes nothing into the running processor's log (its reason goes
    // to standard error): neither a start banner nor its reason.
    EXPECT_FALSE(WaitForLogLine("Starting O+Z Processor", 0, before));
    EXPECT_FALSE(WaitForLogLine("Already Running", 0, before));
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}

TEST_F(WebInterfaceTest, ASecondProcessEndsWhileTheFirstServes)
{
    SeedConfig("Enabled=true\nPort=8080\nAddress=0.0.0.0");
    StartAndWaitUntilUp();
    EXPECT_TRUE(WaitForLogLine("WebServer open to the network on 0.0.0.0 port 8080", 5000));
    EXPECT_EQ(RunSecondDaemon(), 1);
    EXPECT_EQ(Get("resendnames="), cHead + "Ok" + cTail);
    StopCleanly();
}
} // namespace

namespace
{
TEST_F(WebInterfaceTest, AFactoryResetAnswersAndThenTheProcessEnds)
{
    SeedConfig("Enabled=true\nPort=8080");
    std::ifstream factory(std::string(OZP_SOURCE_DIR) + "/dist/home/www/FactoryReset.dbbackup", std::ios::binary);
    std::stringstream text;
    text << factory.rdbuf();
    ASSERT_FALSE(text.str().empty());
    SeedFile("www/FactoryReset.dbbackup", text.str());
    StartAndWaitUntilUp();
    EXPECT_EQ(Body("databaseupdated=Reset"), "Factory Reset Ok, Restarting");
    int status = -1;
    ASSERT_TRUE(WaitForExit(20000, status));
    EXPECT_EQ(status, 0);
}
} // namespace

// The stop after a restore keeps the restored waypoints: it writes the waypoints and routes
// it holds, which are the restored ones, never those of before the restore.
TEST_F(WebInterfaceTest, TheStopAfterARestoreKeepsTheRestoredWaypoints)
{
    SeedConfig("Enabled=true\nPort=8080");
    StartAndWaitUntilUp();
    StopCleanly();
    const std::string database = m_home + "/OZProcessor.db";
    ASSERT_TRUE(SqliteTool::Run(database, "INSERT INTO tblConfig (section, key, value) "
                                          "VALUES ('Waypoints', 'M1', 'M1,50.0000000,-1.0000000,processor,0');"));
    const size_t before = EventLogLines().size();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, before));
    EXPECT_EQ(Body("databaseupdated=backup&backupname=Marks"), "Backup Ok");

    // The backup's mark line is left out (a backup of older software has none), so its
    // waypoint can be moved by hand.
    const std::string name = fs::path(DatedFile("database", "marks_", ".dbbackup")).filename().string();
    std::string backup = ReadFile("database/" + name);
    const size_t header = backup.find("\r\n") + 2;
    const size_t mark = backup.rfind("# End of backup:");
    ASSERT_NE(mark, std::string::npos) << backup;
    backup = backup.substr(header, mark - header);
    const size_t waypoint = backup.find("M1,50.0000000");
    ASSERT_NE(waypoint, std::string::npos) << backup;
    backup.replace(waypoint, 13, "M1,51.0000000");
    SeedFile("database/" + name, backup);

    EXPECT_EQ(Body("databaseupdated=restore&backupname=" + name), "Recovery of " + name + " Ok, Restarting");
    int status = -1;
    ASSERT_TRUE(WaitForExit(20000, status));
    EXPECT_EQ(status, 0);
    const std::string kept = SqliteTool::Query(database, "SELECT value FROM tblConfig WHERE section = 'Waypoints' "
                                                         "COLLATE NOCASE AND key = 'M1' COLLATE NOCASE;");
    EXPECT_EQ(kept.rfind("M1,51.0000000,-1.0000000,", 0), 0u) << kept;
}
