#include "core/TimeUtility.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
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

    static std::string Get(const std::string& query, int& status) { return HttpGet(query, status); }

    static std::string Get(const std::string& query)
    {
        int status = -1;
        std::string text = Get(query, status);
        EXPECT_EQ(status, 0) << query;
        return text;
    }

    // The body of a 200 reply, checked for its frame.
    static std::string Body(const std::string& query)
    {
        const std::string reply = Get(query);
        if (reply.rfind(cHead, 0) != 0 || reply.size() < cHead.size() + cTail.size() ||
            reply.compare(reply.size() - cTail.size(), cTail.size(), cTail) != 0)
            return "<not framed> " + reply;
        return reply.substr(cHead.size(), reply.size() - cHead.size() - cTail.size());
    }

    std::string ReadFile(const std::string& relativePath) const
    {
        std::ifstream in(m_home + "/" + relativePath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs a second daemon on the same home and waits for its end; its exit status.
    int RunSecondDaemon()
    {
        const pid_t first = m_pid;
        if (!Start())
            return -1;
        int status = -1;
        const bool ended = WaitForExit(cStartUpTimeoutMs, status);
        m_pid = first;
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
        {"mob=launch", "Ok"},
        {"activeanalogues=test",
         "Analogue Board;1;4\nAnalogue Board;2;4\nAnalogue Board;3;4\nKVR2 Board;1;1\nKVR2 Board;2;1\n"},
        {"setstoredlog=10", "Nautical miles set"},
        {"settriplog=nan", "Nautical miles NOT set"},
        {"resettriplogs=", "Ok"},
        {"databaseupdated=", "Empty Reload Request"},
        {"databaseupdated=WindData", "Ok"},
        {"databaseupdated=restore", "Error: No Restore file supplied"},
        {"databaseupdated=restore&backupname=%3Cb%3E.dbbackup", "Recovery of &lt;b&gt;.dbbackup Failed"},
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
    EXPECT_TRUE(fs::exists(m_home + "/www/logs/DataLogs/FieldLog_0x0501_" + TimeUtility::GetFileDateString() + ".log"));

    // Nothing to send: the connection ends without a byte.
    int status = 0;
    EXPECT_EQ(Get("chartdatafieldid=", status), "");
    EXPECT_EQ(status, 52);
    EXPECT_EQ(Get("setstoredlog=abc"), "HTTP/1.0 400 Bad Request\n\n<HTML><BODY>Bad Request</BODY></HTML>");
    EXPECT_TRUE(WaitForLogLine("Exception caught processing HTML Request stof", 5000));

    // A signal that only writes a line leaves the server serving.
    Signal(SIGUSR1);
    ASSERT_TRUE(WaitForSignalTaken(SIGUSR1, 5000));
    EXPECT_EQ(Get("mob=start"), cHead + "Ok" + cTail);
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
    const std::string name = "race1_" + TimeUtility::GetFileDateString() + ".dbbackup";
    const std::string backup = ReadFile("database/" + name);
    EXPECT_NE(backup.find("[websocket]"), std::string::npos) << backup;
    EXPECT_EQ(backup.find(cPassword), std::string::npos);
    EXPECT_EQ(Body("databaseupdated=backup&backupname=../x"), "Backup Failed");

    // The front end writes the table, then names what it wrote: the next tick reads it.
    ASSERT_TRUE(SqliteTool::Run(m_home + "/OZProcessor.db",
                                "INSERT INTO tblConfig(section, key, value) VALUES('Probe', 'Written', 'yes');"));
    EXPECT_EQ(Body("databaseupdated=Probe"), "Ok");
    bool reloaded = false;
    for (int attempt = 0; attempt < 100 && !reloaded; ++attempt)
    {
        EXPECT_EQ(Body("databaseupdated=backup&backupname=Probe"), "Backup Ok");
        reloaded = ReadFile("database/probe_" + TimeUtility::GetFileDateString() + ".dbbackup").find("written=yes") !=
                   std::string::npos;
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
    EXPECT_EQ(RunSecondDaemon(), 0);
    EXPECT_TRUE(WaitForLogLine("OZProcessor Already Running - Terminating", 5000, before));
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}

TEST_F(WebInterfaceTest, ASecondProcessEndsWhileTheFirstServes)
{
    SeedConfig("Enabled=true\nPort=8080\nAddress=0.0.0.0");
    StartAndWaitUntilUp();
    EXPECT_TRUE(WaitForLogLine("WebServer open to the network on 0.0.0.0 port 8080", 5000));
    EXPECT_EQ(RunSecondDaemon(), 0);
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
