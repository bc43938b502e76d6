#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/LanPeer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
const std::string cPassword = "pw-9f3k";

class SystemCommandsTest : public DaemonFixture
{
protected:
    // The text in more follows the [Settings] lines directly, so it has to open with a section
    // header of its own; a bare key would become one more setting of [Settings].
    void SeedConfig(bool runSystemCommands, const std::string& more = std::string())
    {
        SeedFile("OZProc/conf/OZ_Config.cfg",
                 "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                 "[WebSocket]\nEnabled=true\nPort=8080\n[Settings]\nSudoPassword=" +
                     cPassword + "\nRunSystemCommands=" + (runSystemCommands ? "true" : "false") + "\n" + more);
        SeedFile("www/logs/DataLogs/.keep", "");
        SeedFile("www/uploads/.keep", "");
        // The stand-in sudo records its arguments and what it was given on its input.
        const std::string sudo = m_home + "/bin/sudo";
        // The script appends, so one record covers a whole run and shows the order of the
        // commands. Its exit status of 0 makes each command look successful. The stream is a
        // temporary that closes at the end of this statement, before the file is made executable
        // and the daemon can run it.
        std::ofstream(sudo) << "#!/bin/sh\necho \"$@\" >> \"$HOME/sudo.args\"\ncat >> \"$HOME/sudo.input\"\nexit 0\n";
        fs::permissions(sudo, fs::perms::owner_all);
    }

    // Returns nothing because the ASSERT macros can be used only in functions that return void.
    void StartAndWaitUntilUp()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
    }

    static std::string Body(const std::string& query) { return CurlClient::Body(query); }

    // Looks at the entry itself and does not follow it, so a link left in the folder counts as
    // present even when its target is missing.
    bool InUploads(const std::string& name) const { return fs::exists(fs::symlink_status(m_home + "/www/uploads/" + name)); }

    std::string Database() const { return m_home + "/OZProcessor.db"; }

    void ExpectExitAfterOK()
    {
        int status = -1;
        ASSERT_TRUE(WaitForExit(cStartUpTimeoutMs, status));
        EXPECT_EQ(status, 0);
    }
};
} // namespace

TEST_F(SystemCommandsTest, DateSetsTheClockThroughSudoAndEndsTheProcess)
{
    SeedConfig(true);
    StartAndWaitUntilUp();

    EXPECT_EQ(Body("date=2025-04-25"), "Missing Date or Time");
    // %3B is a semicolon, so the time arrives as "10:19:52;reboot". The next two cases are a date
    // of the right shape that no calendar has, 30 February, and a date with a quote (%22) after
    // it.
    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52%3Breboot"), "Failed to set system time");
    EXPECT_EQ(Body("date=2025-02-30&time=10:19:52"), "Failed to set system time");
    EXPECT_EQ(Body("date=2025-04-25%22&time=10:19:52"), "Failed to set system time");
    ASSERT_TRUE(IsRunning());
    // Searches for the word rather than for an empty record, so a sudo call for another purpose
    // would not fail the test.
    EXPECT_EQ(ReadFile("sudo.args").find("date"), std::string::npos) << "nothing ran for a refused date";

    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"), "OK");
    // No signal is sent here: the process has to end by itself after the answer, and with status
    // 0.
    ExpectExitAfterOK();

    const std::string arguments = ReadFile("sudo.args");
    // Both commands are matched as one text, which also fixes their order: hwclock --systohc
    // copies the system clock to the hardware clock, so it has to follow the date command.
    EXPECT_NE(arguments.find("-S date -u --set=2025-04-25 10:19:52\n-S hwclock --systohc\n"), std::string::npos)
        << arguments;
    // The -S option makes sudo read the password from its standard input, ended by a newline,
    // which keeps it out of the argument list.
    EXPECT_NE(ReadFile("sudo.input").find(cPassword + "\n"), std::string::npos);
    // The password is a secret: never in the event log nor in the table the front end reads.
    for (const std::string& line : EventLogLines())
        EXPECT_EQ(line.find(cPassword), std::string::npos) << line;
    // LIKE ignores the case of ASCII letters in SQLite, so the pattern also finds a key spelt
    // SudoPassword.
    EXPECT_EQ(SqliteTool::Query(Database(), "SELECT count(*) FROM tblConfig WHERE value LIKE '%" + cPassword +
                                                "%' OR key LIKE '%password%';"),
              "0");
    EXPECT_FALSE(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE key='DateSystemTimeUpdated';").empty());
}

// Switched off, the clock command is only logged: no clock moved, so the offset to UT
// the processor learnt stays (stored and in use), and the process runs on.
TEST_F(SystemCommandsTest, SwitchedOffTheDateCommandIsOnlyLoggedAndKeepsTheOffsetToUT)
{
    SeedConfig(false, "[Time Source]\nSystemTimeOffset=3600\n");
    StartAndWaitUntilUp();
    // Shows that the offset was in use before the command; without it, finding no reset line later
    // would prove nothing.
    ASSERT_TRUE(WaitForLogLine("UT to System Time delta loaded 3600.000 secs", 1000));
    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"),
              "System time NOT set: system commands are only logged (RunSystemCommands is false)");
    EXPECT_TRUE(WaitForLogLine("would run: sudo -S date -u --set=2025-04-25 10:19:52", 1000));
    EXPECT_TRUE(IsRunning());
    StopCleanly();
    EXPECT_FALSE(fs::exists(m_home + "/sudo.args"));
    for (const std::string& line : EventLogLines())
        EXPECT_EQ(line.find("UT to System Time delta reset"), std::string::npos) << line;
    // The offset of the file stays the stored one: no row was written over it.
    EXPECT_EQ(SqliteTool::Query(Database(), "SELECT count(*) FROM tblConfig WHERE key IN "
                                            "('SystemTimeOffset', 'DateSystemTimeUpdated') COLLATE NOCASE;"),
              "0");
}

TEST_F(SystemCommandsTest, FirmwareArchivesGiveOnlyTheirImages)
{
    SeedConfig(false);
    // This image shares its AB prefix with one in the archive, and the next one, AN, has no
    // counterpart there. The unpacking is expected to remove the first and leave the second.
    SeedFile("www/uploads/AB_2_13.cry", "old board image");
    SeedFile("www/uploads/AN_2_13.cry", "display image");

    // A real archive: two images, a text, a link to a system file and an entry "../x".
    const std::string work = m_home + "/archive";
    fs::create_directories(work);
    std::ofstream(work + "/AB_2_14.cry") << "board image";
    std::ofstream(work + "/IF_2_14.cry") << "interface image";
    std::ofstream(work + "/readme.txt") << "text";
    std::ofstream(work + "/x") << "escape";
    // The name ends in .cry like a real image, so a check of the extension alone would let the
    // link through.
    fs::create_symlink("/etc/passwd", work + "/DB_link.cry");
    const std::string archive = m_home + "/www/uploads/BD_2_14.zip";
    // With -y, zip stores the link as a link instead of the contents of its target. zipnote then
    // renames the entry x to ../x.
    ASSERT_EQ(std::system(("cd '" + work + "' && zip -q -y '" + archive +
                           "' AB_2_14.cry IF_2_14.cry readme.txt DB_link.cry x && printf '@ x\\n@=../x\\n' | zipnote -w '" +
                           archive + "'")
                              .c_str()),
              0);
    // Confirms that the renamed entry is really in the archive, since the check for www/x below
    // would pass without it.
    ASSERT_EQ(std::system(("unzip -Z1 '" + archive + "' | grep -qxF '../x'").c_str()), 0);

    StartAndWaitUntilUp();
    EXPECT_EQ(Body("firmware=bd_2_14.tar"), "No File Name sent");
    // %2F is a slash, so the name arrives as "bd../x.zip".
    EXPECT_EQ(Body("firmware=bd..%2Fx.zip"), "Failed to unzip firmware");
    EXPECT_EQ(Body("firmware=bd_missing.zip"), "Failed to unzip firmware");
    // The file on disk is BD_2_14.zip, so the name in the request has to be matched without regard
    // to case.
    EXPECT_EQ(Body("firmware=bd_2_14.zip"), "OK");
    ASSERT_TRUE(IsRunning());

    EXPECT_FALSE(InUploads("AB_2_13.cry"));
    EXPECT_TRUE(InUploads("AN_2_13.cry"));
    EXPECT_EQ(ReadFile("www/uploads/AB_2_14.cry"), "board image");
    EXPECT_EQ(ReadFile("www/uploads/IF_2_14.cry"), "interface image");
    for (const char* left : {"readme.txt", "DB_link.cry", "x"})
        EXPECT_FALSE(InUploads(left)) << left;
    // An entry ../x unpacked from www/uploads would land here.
    EXPECT_FALSE(fs::exists(m_home + "/www/x"));
    for (const auto& entry : fs::directory_iterator(m_home + "/www/uploads"))
        EXPECT_NE(entry.path().filename().string().rfind(".unzip-", 0), 0U) << "private folder left behind";
    StopCleanly();
}

TEST_F(SystemCommandsTest, TheOldUdpInputIsConvertedAndReceives)
{
    SeedConfig(false, "[Logging]\nReceivedData=true\n[Distribution]\nReceiveUDPEnable=true\nReceiveUDPPort=10110\n"
                      "ReceiveUDPFormat=NMEA0183\nReceiveUDPInterface=127.0.0.1\n");
    StartAndWaitUntilUp();

    // The reader drops what its own address sends. It counts what it receives; the processor statistics publish the count each
    // second as field 0x5102, which a field log records (written out when it is closed).
    const std::string sentence = "$GPGLL,5000.00,N,00100.00,W,120000,A*2C\r\n";
    // Looked up anew at each use, because the log does not exist until the first round below has
    // started it.
    const auto fieldLog = [&] { return DatedFile("www/logs/DataLogs", "FieldLog_0x5102_", ".log"); };
    // Each round opens the field log, sends one datagram and closes the log again. A round too
    // short to catch a published count records nothing useful, so rounds repeat until one does.
    const bool counted = LanPeer::WaitFor([&] {
        Body("logfieldiddata=0x5102&logmode=start");
        LanPeer::SendFrom("127.0.0.2", "127.0.0.1", 10110, LanPeer::Bytes(sentence));
        Body("logfieldiddata=0x5102&logmode=stop");
        std::istringstream lines(ReadFile(fieldLog()));
        std::string line;
        // A line counts when it has a comma and its value is not zero: one ending in ",1.000" is
        // taken, one ending in ",0.000" is passed over. The length test comes first because size()
        // - 6 would wrap round on a shorter line.
        while (std::getline(lines, line))
            if (line.size() > 6 && line.compare(line.size() - 6, 6, ",0.000") != 0 && line.find(',') != std::string::npos)
                return true;
        return false;
    });
    EXPECT_TRUE(counted) << ReadFile(fieldLog());
    StopCleanly();

    // The datagram is recorded in the traffic log as received.
    bool recorded = false;
    // Searches each file in the folder, so the test does not depend on the name of the traffic
    // log.
    for (const auto& entry : fs::directory_iterator(m_home + "/www/logs/DataLogs"))
    {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        recorded = recorded || file.find(sentence) != std::string::npos;
    }
    EXPECT_TRUE(recorded);
    // The old layout is now the connection list, and the old switch is off in the table.
    EXPECT_EQ(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='Distribution' AND "
                                            "key='NetworkConnections';"),
              "1");
    EXPECT_EQ(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='NetworkConnection:1' AND "
                                            "key='ConnectionType';"),
              "UDP Input");
    // The file seeded this switch as true, so the 0 can only come from the conversion.
    EXPECT_EQ(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='Distribution' AND "
                                            "key='ReceiveUDPEnable';"),
              "0");
}
