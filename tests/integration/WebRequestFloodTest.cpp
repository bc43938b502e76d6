#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const std::string cHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
const std::string cTail = "</BODY></HTML>";

class WebRequestFloodTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n[Settings]\nRunSystemCommands=false\n");
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }

    long LogSize() const
    {
        long size = 0;
        for (const std::string& line : EventLogLines())
            size += static_cast<long>(line.size()) + 1;
        return size;
    }

    // Sends every query with one curl (a config file of URLs); the HTTP status codes, one
    // a line.
    std::string GetAll(const std::vector<std::string>& queries)
    {
        const std::string list = m_home + "/curl-urls.txt";
        {
            std::ofstream out(list);
            for (const std::string& query : queries)
                out << "url = \"http://127.0.0.1:8080/?" << query << "\"\noutput = \"/dev/null\"\n";
        }
        int status = -1;
        std::string codes = CurlClient::Run("-o /dev/null -w '%{http_code}\\n' -K '" + list + "'", status);
        EXPECT_EQ(status, 0);
        ::unlink(list.c_str());
        return codes;
    }
};
} // namespace

// 7 KB reload texts named nothing the system knows: each is refused, the event log grows by
// a few lines only, real reloads are still taken and a man overboard after the flood is
// logged.
TEST_F(WebRequestFloodTest, JunkReloadHintsAreRefusedAndLeaveTheLogAndTheQueueFree)
{
    const long before = LogSize();
    constexpr int cRequests = 300;
    std::vector<std::string> queries;
    for (int i = 0; i < cRequests; ++i)
        queries.push_back("databaseupdated=" + std::to_string(i) + std::string(7000, 'x'));
    const std::string codes = GetAll(queries);
    std::string expected;
    for (int i = 0; i < cRequests; ++i)
        expected += "200\n";
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(CurlClient::Body("databaseupdated=" + std::string(7000, 'y')), "Error: Unknown Reload Request");

    // One line for the lot (300 lines of 7 KB before): the rest are counted, not written.
    const long growth = LogSize() - before;
    EXPECT_LT(growth, 4096) << growth;

    // Real reloads still find their place.
    EXPECT_EQ(CurlClient::Body("databaseupdated=Alarms"), "Ok");
    EXPECT_EQ(CurlClient::Body("databaseupdated=WebSocket"), "Ok");
    EXPECT_EQ(CurlClient::Body("databaseupdated=alarm"), "Error: Unknown Reload Request");

    const size_t lines = EventLogLines().size();
    EXPECT_EQ(CurlClient::Body("mob=start"), "Ok");
    EXPECT_TRUE(WaitForLogLine("MOB Triggered", 5000, lines));
    StopCleanly();
}

// The query is split before it is decoded: an encoded "update=" inside a value is no
// command, and the daemon serves on.
TEST_F(WebRequestFloodTest, AnEncodedCommandInsideAValueIsNoCommand)
{
    EXPECT_EQ(CurlClient::Body("vxr=a%26update%3d"),
              "VXR Command Request<br>Format is VXR=[UA]&display=[serial number]&ipaddress=[ip address]");
    EXPECT_EQ(CurlClient::Body("foo=a%26bar%3Db"), "Error: Unrecognised OZProcessor HTML Request<hr><br>foo=a&amp;bar=b");
    EXPECT_EQ(CurlClient::Body("%72esendnames=1"), "Ok");
    EXPECT_TRUE(IsRunning());
    int status = -1;
    EXPECT_EQ(CurlClient::Get("resendnames=", status), cHead + "Ok" + cTail);
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}
