#include "integration/BoardLinkPeer.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace
{
using namespace BoardLinkPeer;
using std::chrono::milliseconds;

class DisplayRowsTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
    }

    std::string Database() const { return m_home + "/OZProcessor.db"; }

    void StartUp()
    {
        const size_t earlierLines = EventLogLines().size();
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs, earlierLines));
    }

    // A display's registration, answered with "{RE}" when the display is taken.
    bool Register(MulticastProbe& replies, unsigned char sender, unsigned char instance, const std::string& serial,
                  const std::string& address)
    {
        MulticastProbe::SendToGroup(2030, TextMessage(sender, instance, 'S', 0, "{RE~" + serial + "," + address + "}"));
        Bytes reply;
        return NextMessageTo(replies, sender, instance, reply) && Text(reply) == "{RE}";
    }

    // The answer to a ping of the display shows that what it sent before was taken.
    static bool Synchronise(MulticastProbe& replies, unsigned char sender, unsigned char instance)
    {
        MulticastProbe::SendToGroup(2030, Ping(sender, instance));
        Bytes reply;
        return NextMessageTo(replies, sender, instance, reply) && reply[11] == 'P';
    }

    std::string Rows(const std::string& where = "1")
    {
        return SqliteTool::Query(Database(), "SELECT count(*) FROM tblConfig WHERE section='Display' AND " + where +
                                                 ";");
    }

    // Waits until the database holds the row (the write queue runs once a second).
    bool HasRow(const std::string& key)
    {
        return !SqliteTool::WaitForConfigValue(Database(), "Display", key).empty();
    }
};
} // namespace

// Three displays of two kinds, two of them at the same instance: a clean restart keeps
// all three rows, and so does a second one.
TEST_F(DisplayRowsTest, RowsOfDifferentDevicesSurviveARestart)
{
    MulticastProbe replies(2050);
    StartUp();
    ASSERT_TRUE(Register(replies, 8, 0, "1234A", "172.16.8.10"));
    ASSERT_TRUE(Register(replies, 7, 1, "5678B", "172.16.7.1"));
    ASSERT_TRUE(Register(replies, 8, 1, "9999C", "172.16.8.1"));
    for (const char* key : {"1234A", "5678B", "9999C"})
        ASSERT_TRUE(HasRow(key)) << key;
    StopCleanly();

    for (int restart = 1; restart <= 2; ++restart)
    {
        StartUp();
        StopCleanly();
        EXPECT_EQ(Rows(), "3") << "after restart " << restart;
        for (const char* key : {"1234A", "5678B", "9999C"})
            EXPECT_EQ(Rows("key='" + std::string(key) + "'"), "1") << key << " after restart " << restart;
    }
}

// Each run brings 80 new MFD displays; the section holds at most 64 MFD rows however
// often the daemon starts, cleanly or killed, and the newest run's displays are the ones
// it holds.
TEST_F(DisplayRowsTest, RowsStayBoundedAcrossRestarts)
{
    MulticastProbe replies(2050);
    constexpr int cPerRun = 80;
    constexpr int cBound = 64;
    for (int run = 0; run < 4; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        StartUp();
        int taken = 0;
        for (int i = 0; i < cPerRun; ++i)
        {
            const auto instance = static_cast<unsigned char>((run * cPerRun + i) % 256);
            const std::string serial = "R" + std::to_string(run) + "N" + std::to_string(i);
            if (i < cBound)
                taken += Register(replies, 8, instance, serial, "172.16.8.9") ? 1 : 0;
            else
            {
                // Refused: no answer; the ping shows it was looked at.
                MulticastProbe::SendToGroup(2030,
                                            TextMessage(8, instance, 'S', 0, "{RE~" + serial + ",172.16.8.9}"));
                ASSERT_TRUE(Synchronise(replies, 8, instance));
            }
        }
        EXPECT_EQ(taken, cBound);
        ASSERT_TRUE(HasRow("R" + std::to_string(run) + "N" + std::to_string(cBound - 1)));
        EXPECT_EQ(Rows("key LIKE 'R" + std::to_string(run) + "N%'"), std::to_string(cBound));
        if (run % 2 == 0)
            StopCleanly();
        else
        {
            Signal(SIGKILL);
            int status = -1;
            ASSERT_TRUE(WaitForExit(10000, status));
        }
        EXPECT_EQ(Rows(), std::to_string(cBound));
    }
    StartUp();
    EXPECT_EQ(Rows(), std::to_string(cBound));
    EXPECT_EQ(Rows("key LIKE 'R3N%'"), std::to_string(cBound));
    StopCleanly();
}
