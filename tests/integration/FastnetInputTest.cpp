// Fastnet input in the whole process: frames the interface board relays from the bus
// become raw channel values and configured inputs in the data store, a display's MOB
// command is acknowledged on the board group, and cut-short frames change nothing.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"

#include <array>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Message = FakeInterfaceBoard::Message;

class FastnetInputTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // A frame as the main interface board (14/0) relays it: link 'F', type 'D'.
    static Bytes FromBoard(const Bytes& frame)
    {
        Bytes message{'F', 1, 0, 0, 0, 0, 1, 14, 0, 0xFF, 0xFF, 'D', 0, 0,
                      static_cast<unsigned char>(frame.size()), 0};
        message.insert(message.end(), frame.begin(), frame.end());
        return message;
    }

    static std::string Page()
    {
        int status = -1;
        return HttpGet("fieldid=all", status);
    }
};
} // namespace

TEST_F(FastnetInputTest, BoardFramesBecomeValuesAndAMOBCommandIsAcknowledged)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n");
    ASSERT_TRUE(SqliteTool::CreateConfigTable(Database(), {{"FastnetInput", "boatspeed", "2,67,true"}}));
    FakeInterfaceBoard board;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));

    // Cut short: the value of channel 0x45 lies beyond the received bytes or the size.
    MulticastProbe::SendToGroup(2030, FromBoard({0xFF, 0x02, 0x0A, 0x01, 0xF4, 0x45, 0x61, 0x00}));
    MulticastProbe::SendToGroup(2030, FromBoard({0xFF, 0x02, 0x03, 0x01, 0xFB, 0x45, 0x61, 0x00, 0x41}));
    MulticastProbe::SendToGroup(2030, FromBoard({0xFF, 0x02}));
    // Channel 0x44 raw, channel 0x43 (67) as boat speed from node 2.
    const Bytes good{0xFF, 0x02, 0x08, 0x01, 0xF6, 0x44, 0x61, 0x00, 0x41, 0x43, 0x61, 0x00, 0x41};
    std::string page;
    ASSERT_TRUE(LanPeer::WaitFor([&] {
        MulticastProbe::SendToGroup(2030, FromBoard(good));
        page = Page();
        return page.find("<td>0x7044</td>") != std::string::npos && page.find("<td>0x7043</td>") != std::string::npos &&
               page.find("<td>0x0202</td>") != std::string::npos;
    })) << page;
    // The cut-short frames went first on the same path and left nothing.
    EXPECT_EQ(page.find("<td>0x7045</td>"), std::string::npos);

    MulticastProbe::SendToGroup(2030, FromBoard({0xFF, 0x21, 0x02, 0x04, 0xDA, 0x07, 0x01}));
    ASSERT_TRUE(WaitForLogLine("MOB Triggered by Node 0x21", 10000));
    const Bytes ack{0x21, 0x05, 0x01, 0xFD, 0xDC, 0x07};
    ASSERT_TRUE(LanPeer::WaitFor([&] {
        return !board.Heard(2040, [&](const Message& message) { return message.frame == ack; }).empty();
    }));
    EXPECT_TRUE(IsRunning());
    StopCleanly();
}
