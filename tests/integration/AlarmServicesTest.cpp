#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// A speed-depth board's data message: link 'A', sender 2 instance 0 to everyone, type
// 'D', one field: 0x0401 "Depth Metres" as 4 bytes with 2 decimals = 2.90.
const Bytes cShallowDepth = {'A', 1, 0x10, 0x27, 0, 0, 5, 2, 0, 0xFF, 0xFF, 'D', 0, 1, 7, 0,
                             0x01, 0x04, 0x42, 0x22, 0x01, 0x00, 0x00};

class AlarmServicesTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }
};
} // namespace

// With "Shallow Water" enabled as a general alarm and the speed-depth board as the depth
// source, a board reporting 2.9 m raises the alarm at the next tick: the general-alarm
// contact closure goes to the interface board and the alarm is recorded in the history.
TEST_F(AlarmServicesTest, AShallowDepthFromTheBoardSwitchesTheGeneralAlarmOn)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
    ASSERT_TRUE(SqliteTool::Run(Database(),
                                "CREATE TABLE IF NOT EXISTS tblConfig (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT "
                                "UNIQUE, section TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL); "
                                "INSERT INTO tblConfig (section, key, value) VALUES "
                                "('Alarms', 'Shallow Water', '3.0,true,true'), "
                                "('Depth', 'Default', 'depthsource0'), "
                                "('DepthSource0', 'Source', 'Speed Depth Board'), "
                                "('DepthSource0', 'Instance', '0');"));
    MulticastProbe board(2050);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    ASSERT_TRUE(WaitForLogLine("Alarms Configuration Data Loaded", 30000));

    // The depth is sent again while the closure is awaited, so that it never ages out.
    bool closed = false;
    Bytes datagram;
    auto nextDepth = std::chrono::steady_clock::now();
    const auto deadline = nextDepth + std::chrono::seconds(30);
    while (!closed && std::chrono::steady_clock::now() < deadline)
    {
        if (std::chrono::steady_clock::now() >= nextDepth)
        {
            MulticastProbe::SendToGroup(2030, cShallowDepth);
            nextDepth += milliseconds(500);
        }
        if (!board.Receive(datagram, milliseconds(100)) || datagram.size() < 23 || datagram[9] != 14 ||
            datagram[11] != 'D')
            continue;
        // The general-alarm closure (0x0952 for a board of unknown version, 0x0992 else), on.
        const unsigned field = datagram[16] | (datagram[17] << 8);
        closed = (field == 0x0952 || field == 0x0992) && datagram[19] == 1;
    }
    EXPECT_TRUE(closed) << "the general-alarm closure never reached the board";
    EXPECT_TRUE(WaitForLogLine("Alarm Active Shallow Water at 2.90 metres", 5000));

    // The history reaches the configuration table with the maintenance loop's writes.
    std::string history;
    const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (history.find(";Shallow Water alarm at 2.90 metres") == std::string::npos &&
           std::chrono::steady_clock::now() < written)
    {
        std::this_thread::sleep_for(milliseconds(200));
        history = SqliteTool::Query(Database(),
                                    "SELECT value FROM tblConfig WHERE section='Alarms' AND key='AlarmHistory';");
    }
    EXPECT_NE(history.find(";Shallow Water alarm at 2.90 metres"), std::string::npos) << history;
    StopCleanly();
}
