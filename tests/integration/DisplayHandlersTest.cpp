/*
 * Runs the daemon as a whole process and plays the displays that talk to it: messages go out to
 * the group on port 2030, and a probe on port 2050 picks up what the daemon sends back. Replies
 * are flattened to short strings for comparison, and stored results are read from the SQLite file
 * in the daemon's home. The tests open the probe before they start the daemon, so that no early
 * message is missed. Messages are taken strictly in turn, so a reply left unread would be mistaken
 * for the next one.
 */
#include "integration/BoardLinkPeer.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace
{
using namespace BoardLinkPeer;
using std::chrono::milliseconds;

size_t Count(const std::string& text, const std::string& fragment)
{
    size_t count = 0;
    for (size_t pos = text.find(fragment); pos != std::string::npos; pos = text.find(fragment, pos + 1))
        ++count;
    return count;
}

class DisplayHandlersTest : public DaemonFixture
{
protected:
    // channels: display channel names to seed, 1 to the number given.
    void StartDaemon(int channels = 0)
    {
        std::vector<std::array<std::string, 3>> rows;
        for (int channel = 1; channel <= channels; ++channel)
            rows.push_back({"MFDChannelNames", std::to_string(channel),
                            "0x0101,Display channel number " + std::to_string(channel) + ",Ch" +
                                std::to_string(channel)});
        // With no channels the database is left for the daemon to create; the rows read back later
        // come from that file.
        if (!rows.empty())
        {
            ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
        }
        SeedFile("OZProc/conf/OZ_Config.cfg",
                 "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    }
    std::string WaitForRow(const std::string& section, const std::string& key)
    {
        return SqliteTool::WaitForConfigValue(m_home + "/OZProcessor.db", section, key);
    }
    // The next text to the device, as "type bitfield text".
    std::string NextText(MulticastProbe& probe, unsigned char sender, unsigned char instance)
    {
        // Byte 11 holds the type character and byte 12 the bitfield, printed as a number. A
        // timeout gives "nothing", which fails a comparison instead of blocking the test.
        Bytes message;
        if (!NextMessageTo(probe, sender, instance, message))
            return "nothing";
        return std::string(1, static_cast<char>(message[11])) + " " + std::to_string(message[12]) + " " +
               Text(message);
    }
    void Stop()
    {
        // Checked before the signal, so that a daemon which ended during the test is reported as
        // that and not as a failed stop.
        ASSERT_TRUE(IsRunning());
        Signal(SIGINT);
        int status = -1;
        ASSERT_TRUE(WaitForExit(5000, status));
        EXPECT_EQ(status, 0);
    }
};
} // namespace

TEST_F(DisplayHandlersTest, MfdRegistersAndGetsItsChannelListInPacedGroups)
{
    MulticastProbe requests(2050);
    StartDaemon(30);

    MulticastProbe::SendToGroup(2030, TextMessage(8, 3, 'S', 0, "{RE~ABC1,172.16.7.3,x}"));
    EXPECT_EQ(NextText(requests, 8, 3), "S 3 {RE}");
    EXPECT_EQ(WaitForRow("Display", "ABC1").rfind("172.16.7.3,3,", 0), 0U);

    // Taken before the request, so the measured time includes a wait before the first group: four
    // groups must take at least 80 ms, not 60.
    const auto asked = std::chrono::steady_clock::now();
    MulticastProbe::SendToGroup(2030, TextMessage(8, 3, 'R', 8, ""));
    const std::string count = NextText(requests, 8, 3);
    ASSERT_EQ(count.rfind("S 8 {CI~", 0), 0U) << count;
    // "S 8 {CI~" is 8 characters long, so for "S 8 {CI~30}" the number is read from "30}" and ends
    // at the brace.
    const size_t channels = static_cast<size_t>(std::stoi(count.substr(8)));
    ASSERT_EQ(channels, 30U);
    size_t received = 0;
    size_t groups = 0;
    // Each pass adds at least one entry or fails the prefix check, so the loop ends even when the
    // daemon falls silent.
    while (received < channels)
    {
        const std::string group = NextText(requests, 8, 3);
        ASSERT_EQ(group.rfind("S 8 {CU~", 0), 0U) << group;
        const size_t entries = Count(group, "{CU~");
        // Thirty channels therefore need at least four groups, such as 7 + 8 + 8 + 7.
        EXPECT_LE(entries, groups == 0 ? 7U : 8U);
        // The 4 taken off are the "S 8 " that NextText puts before the text.
        EXPECT_LE(group.size() - 4, 248U);
        received += entries;
        ++groups;
    }
    EXPECT_EQ(received, channels);
    // One group every 20 ms at the most.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, milliseconds(20 * static_cast<long>(groups)));
    Stop();
}

TEST_F(DisplayHandlersTest, VxrAndPageDefinitionsComeBackFromTheRunningDaemon)
{
    MulticastProbe requests(2050);
    StartDaemon();

    // A VXR without a stored configuration is asked for its own, which comes back compact.
    MulticastProbe::SendToGroup(2030, TextMessage(22, 3, 'S', 0, "{RE~VXRDISP1,172.16.22.3}"));
    EXPECT_EQ(NextText(requests, 22, 3), "R 18 {BC}");
    MulticastProbe::SendToGroup(2030, TextMessage(22, 3, 'S', 18, "{ \"pages\" : [ 1, 2 ] }"));
    // The outer braces frame the message and the inner ones belong to the JSON object; the stored
    // row has only the inner pair.
    EXPECT_EQ(NextText(requests, 22, 3), "S 18 {{\"pages\":[1,2]}}");
    EXPECT_EQ(WaitForRow("VXRPageDef", "vxrdisp1"), "{\"pages\":[1,2]}");

    // A page definition comes back with its key upper-cased to the display whose serial
    // number it holds.
    MulticastProbe::SendToGroup(2030, TextMessage(8, 0, 'S', 0, "{RE~1234A,172.16.8.10}"));
    EXPECT_EQ(NextText(requests, 8, 0), "S 3 {RE}");
    MulticastProbe::SendToGroup(2030, TextMessage(8, 0, 'S', 0, "{PD1234a~layout}"));
    // Waiting for the row makes sure the definition is stored before it is asked for. The row is
    // looked up with the key as sent; only the reply has it in upper case.
    EXPECT_EQ(WaitForRow("MFDPageDef", "PD1234a"), "layout");
    MulticastProbe::SendToGroup(2030, TextMessage(8, 0, 'R', 16, ""));
    EXPECT_EQ(NextText(requests, 8, 0), "S 16 {PD1234A~layout}");
    Stop();
}

TEST_F(DisplayHandlersTest, RefusedDisplayTextsChangeNothingAndTheDaemonRunsOn)
{
    MulticastProbe requests(2050);
    StartDaemon();

    // A serial number against the register's rule: no reply, no row; the next message the
    // display gets is the answer to its ping.
    MulticastProbe::SendToGroup(2030, TextMessage(8, 5, 'S', 0, "{RE~a'b,172.16.7.5}"));
    // The log is searched from its first line, so each refusal in this test is awaited by a
    // wording of its own.
    ASSERT_TRUE(WaitForLogLine("registration refused", 5000));
    MulticastProbe::SendToGroup(2030, Ping(8, 5));
    // Replies are read in order, so getting the ping's answer first shows that the refused
    // registration got none.
    EXPECT_EQ(NextText(requests, 8, 5).substr(0, 3), "P 0");

    MulticastProbe::SendToGroup(2030, TextMessage(8, 5, 'S', 0, "{PD12\r\n34~x}"));
    ASSERT_TRUE(WaitForLogLine("definition refused", 5000));

    // 60 KB of '[' as a VXR page configuration.
    MulticastProbe::SendToGroup(2030, TextMessage(22, 6, 'S', 0, "{RE~VXRDISP6,172.16.22.6}"));
    EXPECT_EQ(NextText(requests, 22, 6), "R 18 {BC}");
    // 61440 brackets still fit one UDP datagram, and reach the daemon as JSON nested that deep and
    // never closed.
    MulticastProbe::SendToGroup(2030, TextMessage(22, 6, 'S', 18, std::string(60 * 1024, '[')));
    ASSERT_TRUE(WaitForLogLine("page configuration refused", 5000));
    MulticastProbe::SendToGroup(2030, Ping(22, 6));
    EXPECT_EQ(NextText(requests, 22, 6).substr(0, 3), "P 0");

    // The pattern a%b finds the key a'b without having to quote its apostrophe in the SQL. The
    // answered pings show that the daemon had moved past the refused texts before the rows are
    // counted.
    EXPECT_EQ(SqliteTool::Query(m_home + "/OZProcessor.db",
                                "SELECT count(*) FROM tblConfig WHERE section IN ('MFDPageDef','VXRPageDef') OR "
                                "key LIKE 'a%b';"),
              "0");
    Stop();
}
