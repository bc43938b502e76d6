#include "integration/BoardLinkPeer.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace BoardLinkPeer;
using std::chrono::milliseconds;

class AmplifierBoardTest : public DaemonFixture
{
protected:
    std::string WaitForRow(const std::string& section, const std::string& key)
    {
        return SqliteTool::WaitForConfigValue(m_home + "/OZProcessor.db", section, key);
    }
};
} // namespace

TEST_F(AmplifierBoardTest, RegistrationsAndCalibrationReportsReachTheConfiguration)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
    MulticastProbe requests(2050);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));

    // A second-generation board registers: it is answered with "{RE}" and gets its row.
    MulticastProbe::SendToGroup(2030, TextMessage(17, 2, 'S', 0, "{RG~KVR2SN01,172.16.0.50}"));
    Bytes reply;
    ASSERT_TRUE(NextMessageTo(requests, 17, 2, reply));
    EXPECT_EQ(reply[7], 15);
    EXPECT_EQ(reply[11], 'S');
    EXPECT_EQ(reply[12], 26);
    EXPECT_EQ(std::string(reply.begin() + 16, reply.end()), "{RE}");
    const std::string display = WaitForRow("Display", "KVR2SN01");
    EXPECT_EQ(display.rfind("172.16.0.50,2,", 0), 0U) << display;

    // Its loadcell calibration report is stored.
    MulticastProbe::SendToGroup(2030, TextMessage(17, 2, 'S', 26, "{D2~1250000,1250000,0.0,3}"));
    EXPECT_EQ(WaitForRow("Loadcell", "kvr2 board:2"), "1250,1250000,0");
    // And it is told that calibration when it asks.
    MulticastProbe::SendToGroup(2030, TextMessage(17, 2, 'R', 26, ""));
    ASSERT_TRUE(NextMessageTo(requests, 17, 2, reply));
    EXPECT_EQ(std::string(reply.begin() + 16, reply.end()), "{D2~1250,1250000,0,3}");

    // A third-generation board's registration is recorded but not answered: the answer
    // to its next ping is the first message the board gets.
    MulticastProbe::SendToGroup(2030, TextMessage(36, 1, 'S', 0, "REG~KVR3SN07,172.16.0.51"));
    MulticastProbe::SendToGroup(2030, Ping(36, 1));
    ASSERT_TRUE(NextMessageTo(requests, 36, 1, reply));
    EXPECT_EQ(reply[11], 'P');
    EXPECT_EQ(WaitForRow("KVR3:1", "SerialNumber"), "KVR3SN07");
    EXPECT_EQ(WaitForRow("Display", "KVR3SN07").rfind("172.16.0.51,1,", 0), 0U);

    ASSERT_TRUE(IsRunning());
    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(5000, status));
    EXPECT_EQ(status, 0);
}
