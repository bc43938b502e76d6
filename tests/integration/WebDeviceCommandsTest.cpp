#include "integration/BoardLinkPeer.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace
{
using namespace BoardLinkPeer;

// The web front end's equipment commands against the running daemon, with a simulated
// main interface board and displays on the board link.
class WebDeviceCommandsTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n[Settings]\n"
                                              "RunSystemCommands=false\n");
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }
    // The next message to the device, as "type bitfield text".
    static std::string NextText(MulticastProbe& probe, unsigned char sender, unsigned char instance)
    {
        Bytes message;
        if (!NextMessageTo(probe, sender, instance, message))
            return "nothing";
        return std::string(1, static_cast<char>(message[11])) + " " + std::to_string(message[12]) + " " +
               Text(message);
    }
    // A display registers and is in the register once its row is written.
    void Register(MulticastProbe& probe, unsigned char sender, unsigned char instance, const std::string& serial,
                  const std::string& firstReply)
    {
        MulticastProbe::SendToGroup(2030, TextMessage(sender, instance, 'S', 0,
                                                      "{RE~" + serial + ",172.16." + std::to_string(sender) + "." +
                                                          std::to_string(instance) + "}"));
        EXPECT_EQ(NextText(probe, sender, instance), firstReply);
        EXPECT_FALSE(SqliteTool::WaitForConfigValue(m_home + "/OZProcessor.db", "Display", serial).empty());
    }
};
} // namespace

TEST_F(WebDeviceCommandsTest, EquipmentCommandsReachTheBoardsAndDisplays)
{
    MulticastProbe requests(2050);
    StartDaemon();

    // Main interface board 14/0: commands of type 'C', bit field 0x80.
    EXPECT_EQ(CurlClient::Body("heelsensorcalibrate=bmicalibrate"), "Send Calibrate Request to Main Interface Board");
    EXPECT_EQ(NextText(requests, 14, 0), "C 128 Calibrate");
    EXPECT_EQ(CurlClient::Body("fastnettest=start"), "Test Start Request Sent");
    EXPECT_EQ(NextText(requests, 14, 0), "C 128 Start");

    // An 8461 display changes slot through the display change notice.
    Register(requests, 7, 2, "1234", "S 3 {RE}");
    EXPECT_EQ(CurlClient::Body("displaychange=setslot&display=1234&slot=3"), "OK");
    EXPECT_EQ(NextText(requests, 7, 2), "S 16 {SS.1234~3}");

    // A VXR display's lighting level; an unknown display gets nothing.
    Register(requests, 22, 3, "ser9", "R 18 {BC}");
    EXPECT_EQ(CurlClient::Body("lighting=200&display=ser9"), "");
    EXPECT_EQ(NextText(requests, 22, 3), "S 21 {LI~200}");
    EXPECT_EQ(CurlClient::Body("lighting=200&display=nosuch9"), "<br>Display not found.");

    // A level, instance or slot that is not a whole decimal number of its range is a bad
    // request; the devices get nothing, so the next message the display gets is the one of
    // the following request.
    for (const char* query : {"lighting=bright&display=ser9", "lighting=0x40&display=ser9",
                              "lighting=300&display=ser9", "loadcellsetzero=1&senderinstance=x",
                              "displaychange=setslot&display=1234&slot=300"})
    {
        int status = -1;
        EXPECT_EQ(CurlClient::Get(query, status), "HTTP/1.0 400 Bad Request\n\n<HTML><BODY>Bad Request</BODY></HTML>")
            << query;
    }
    EXPECT_EQ(CurlClient::Body("lighting=7&display=ser9"), "");
    EXPECT_EQ(NextText(requests, 22, 3), "S 21 {LI~7}");
    EXPECT_EQ(CurlClient::Body("displaychange=setslot&display=1234&slot=4"), "OK");
    EXPECT_EQ(NextText(requests, 7, 2), "S 16 {SS.1234~4}");

    EXPECT_EQ(CurlClient::Body("speedcalibrate=pause"), "Unknown command");

    ASSERT_TRUE(IsRunning());
    Signal(SIGINT);
    int exitStatus = -1;
    ASSERT_TRUE(WaitForExit(5000, exitStatus));
    EXPECT_EQ(exitStatus, 0);
}
