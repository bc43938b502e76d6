// The request and reply service of the running daemon as a board meets it: a simulated
// board asks on the group's port 2031 and hears its answers on port 2050.
#include "config/Archive.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

constexpr unsigned short cBoardPort = 2031;

// A configuration request of a board to the processor (15/0): link 'A', version 1,
// type 'R', bit field 0, no payload.
Bytes Request(unsigned char sender, unsigned char instance)
{
    return {'A', 1, 0, 0, 0, 0, 1, sender, instance, 15, 0, 'R', 0, 0, 0, 0};
}

// A ping: field 0xFE08 with the byte 0x33.
Bytes Ping(unsigned char sender, unsigned char instance)
{
    return {'A', 1, 0, 0, 0, 0, 2, sender, instance, 15, 0, 'P', 0, 1, 7, 0, 0x08, 0xFE, 0x40, 0x33, 0, 0, 0};
}

std::string Text(const Bytes& message)
{
    return std::string(message.begin() + 16, message.end());
}

class BoardRequestsTest : public DaemonFixture
{
protected:
    void SeedConfiguration()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", {{"NMEA", "channels", "1;2;5;9"},
                                                                               {"NMEA1", "BaudRate", "4800"},
                                                                               {"NMEA2", "BaudRate", "4800"},
                                                                               {"NMEA5", "BaudRate", "4800"},
                                                                               {"NMEA9", "BaudRate", "4800"},
                                                                               {"WebSocket", "Address", "0.0.0.0"},
                                                                               {"Last Known Position", "Latitude",
                                                                                "50.100000"},
                                                                               {"Last Known Position", "Longitude",
                                                                                "-1.300000"}}));
    }

    // The next message on the request port to the device, skipping the others; every
    // message skipped goes to skipped when given.
    static bool NextMessageTo(MulticastProbe& probe, unsigned char sender, unsigned char instance, Bytes& message,
                              std::vector<Bytes>* skipped = nullptr)
    {
        for (;;)
        {
            if (!probe.Receive(message, milliseconds(10000)))
                return false;
            if (message.size() >= 16 && message[9] == sender && message[10] == instance)
                return true;
            if (skipped)
                skipped->push_back(message);
        }
    }

    // A text reply: from 15/0 to the device, type 'S', bit field 0, one field, the
    // length word that of the text.
    static void ExpectReply(const Bytes& message, unsigned char sender, unsigned char instance,
                            const std::string& text)
    {
        ASSERT_GE(message.size(), 16U);
        EXPECT_EQ(message[0], 'A');
        EXPECT_EQ(message[1], 1);
        EXPECT_EQ(message[7], 15);
        EXPECT_EQ(message[8], 0);
        EXPECT_EQ(message[9], sender);
        EXPECT_EQ(message[10], instance);
        EXPECT_EQ(message[11], 'S');
        EXPECT_EQ(message[12], 0);
        EXPECT_EQ(message[13], 1);
        EXPECT_EQ(message[14] | (message[15] << 8), static_cast<int>(text.size()));
        EXPECT_EQ(Text(message), text);
    }

    std::string Web(const std::string& query)
    {
        int status = -1;
        const std::string reply = HttpGet(query, status);
        EXPECT_EQ(status, 0) << query;
        return reply;
    }
};
} // namespace

TEST_F(BoardRequestsTest, BoardsGetTheirTextsPushesFollowAReloadAndARestoreAsksAllToRegister)
{
    SeedConfiguration();
    MulticastProbe replies(2050);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    const std::string speedText = "<BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA>";

    // Speed board 1/1: the ports 5 and 9 of its instance.
    Bytes reply;
    MulticastProbe::SendToGroup(cBoardPort, Request(1, 1));
    ASSERT_TRUE(NextMessageTo(replies, 1, 1, reply));
    ExpectReply(reply, 1, 1, speedText);

    // Main interface board 14/0: every port, the inputs and "<MF=1>", and the event line.
    const size_t before = EventLogLines().size();
    MulticastProbe::SendToGroup(cBoardPort, Request(14, 0));
    ASSERT_TRUE(NextMessageTo(replies, 14, 0, reply));
    ExpectReply(reply, 14, 0,
                "<BR1=4800><ST1=NMEA><BR2=4800><ST2=NMEA><BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA><ET=0><MF=1>");
    EXPECT_TRUE(WaitForLogLine("Sent Config Reply to Main Interface Board:0", 5000, before));

    // NMEA interface unit 37/1: its three ports at the default rate.
    MulticastProbe::SendToGroup(cBoardPort, Request(37, 1));
    ASSERT_TRUE(NextMessageTo(replies, 37, 1, reply));
    ExpectReply(reply, 37, 1, "<BR1=4800><BR2=4800><BR3=4800>");

    // A ping from a board that never asked: the exact answer, stamp and sequence aside.
    MulticastProbe::SendToGroup(cBoardPort, Ping(5, 2));
    ASSERT_TRUE(NextMessageTo(replies, 5, 2, reply));
    const Bytes expected = {'A', 1, 15, 0, 5, 2, 'P', 0, 1, 7, 0, 0x08, 0xFE, 0x40, 0x33, 0, 0, 0};
    ASSERT_EQ(reply.size(), 23U);
    Bytes answer(reply.begin(), reply.begin() + 2);
    answer.insert(answer.end(), reply.begin() + 7, reply.end());
    EXPECT_EQ(answer, expected);

    // The front end changes a baud rate and names the reload: the known boards get their
    // texts unasked; the pinging board and a speed board that never asked get nothing.
    ASSERT_TRUE(SqliteTool::Run(m_home + "/OZProcessor.db", ".timeout 5000\nUPDATE tblConfig SET value='38400' "
                                                            "WHERE section='NMEA9' AND key='BaudRate';"));
    EXPECT_NE(Web("databaseupdated=Settings").find("Ok"), std::string::npos);
    std::vector<Bytes> others;
    ASSERT_TRUE(NextMessageTo(replies, 1, 1, reply, &others));
    ExpectReply(reply, 1, 1, "<BR5=4800><ST5=NMEA><BR9=38400><ST9=NMEA>");
    // The NMEA interface unit is the last known device of the push.
    ASSERT_TRUE(NextMessageTo(replies, 37, 1, reply, &others));
    for (const Bytes& other : others)
    {
        ASSERT_GE(other.size(), 16U);
        const bool known = (other[9] == 1 && other[10] == 1) || (other[9] == 14 && other[10] == 0);
        EXPECT_TRUE(known) << "to " << int(other[9]) << "/" << int(other[10]) << ": " << Text(other);
    }

    // A restore asks every board and display to register again, then the process ends.
    // The backup restored is a sister boat's: a whole backup that holds her position.
    EXPECT_NE(Web("databaseupdated=backup&backupname=Trip").find("Backup Ok"), std::string::npos);
    const std::string database = m_home + "/OZProcessor.db";
    const std::string name = std::filesystem::path(DatedFile("database", "trip_", ".dbbackup")).filename().string();
    {
        std::string lines = ReadFile("database/" + name);
        const std::string header = std::string(Archive::cBackupHeader) + "\r\n";
        const size_t mark = lines.rfind("# End of backup: ");
        ASSERT_EQ(lines.rfind(header, 0), 0u);
        ASSERT_NE(mark, std::string::npos);
        lines = lines.substr(header.size(), mark - header.size());
        for (const auto& [ours, hers] : {std::pair<std::string, std::string>{"latitude=50.100000", "latitude=-33.800000"},
                                         {"longitude=-1.300000", "longitude=151.200000"}})
        {
            const size_t at = lines.find(ours);
            ASSERT_NE(at, std::string::npos) << ours;
            lines.replace(at, ours.size(), hers);
        }
        std::ofstream(m_home + "/database/" + name, std::ios::binary | std::ios::trunc) << Archive::MarkBackup(lines);
    }
    EXPECT_NE(Web("databaseupdated=restore&backupname=" + name).find("Ok, Restarting"), std::string::npos);
    ASSERT_TRUE(NextMessageTo(replies, 0xFF, 0xFF, reply));
    EXPECT_EQ(reply[7], 15);
    EXPECT_EQ(reply[11], 'R');
    EXPECT_EQ(reply[12], 3);
    EXPECT_EQ(Text(reply), "{RE}");
    int status = -1;
    ASSERT_TRUE(WaitForExit(20000, status));
    EXPECT_EQ(status, 0);

    // The next start: the web interface still listens on every address, as this unit's
    // own [WebSocket] row says (the defaults file would keep it to 127.0.0.1), and the
    // position is this unit's own, not the sister boat's.
    const size_t firstRun = EventLogLines().size();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, firstRun));
    EXPECT_EQ(SqliteTool::WaitForConfigValue(database, "Last Known Position", "Latitude"), "50.100000");
    EXPECT_EQ(SqliteTool::WaitForConfigValue(database, "Last Known Position", "Longitude"), "-1.300000");
    int curlStatus = -1;
    std::string page;
    EXPECT_TRUE(RepeatUntil(
        [&] { page = CurlClient::Run("-g 'http://127.0.0.2:8080/?databaseupdated='", curlStatus); },
        [&] { return curlStatus == 0; }, std::chrono::seconds(20)))
        << "curl status " << curlStatus;
    EXPECT_EQ(page.rfind("HTTP/1.0 200", 0), 0u) << page;
    StopCleanly();
}
