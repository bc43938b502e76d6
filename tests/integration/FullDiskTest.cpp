// A home on a disk without space left (a card filled by logs): the processor starts and
// runs all the same, says that settings cannot be stored until space is freed, answers a
// setting made meanwhile as not stored, and writes it once space is freed. The home is a
// small file system of the test's own, mounted in a private mount namespace.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
const char* const cStartedLine = "- Start up completed OK -";
const char* const cFullLine = "settings cannot be stored until space is freed";
const char* const cNotStored = "Nautical miles set, NOT stored: the disk is full (stored once space is freed)";
// 2468 nautical miles in metres, as the configuration keeps the stored log.
const char* const cStoredLog = "4570736.000000";

class FullDiskTest : public DaemonFixture
{
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        // What the fixture put into the home goes onto the small file system mounted over it.
        const std::string staged = m_home + "-staged";
        fs::copy(m_home, staged, fs::copy_options::recursive);
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", m_home.c_str(), "tmpfs", 0, "size=4m"), 0);
        m_mounted = true;
        fs::copy(staged, m_home, fs::copy_options::recursive);
        fs::copy(fs::path(OZP_SOURCE_DIR) / "dist/home", m_home, fs::copy_options::recursive);
        fs::remove_all(staged);
    }

    void TearDown() override
    {
        DaemonFixture::TearDown();
        if (m_mounted)
            ::umount2(m_home.c_str(), MNT_DETACH);
        // Under the small file system lies what the fixture first put into the home.
        std::error_code ignored;
        if (!HasFailure())
            fs::remove_all(m_home, ignored);
    }

    // Takes every byte left on the home's file system.
    void Fill() const
    {
        const int file = ::open((m_home + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(file, 0);
        const std::string block(4096, 'x');
        while (::write(file, block.data(), block.size()) > 0)
        {
        }
        ::close(file);
    }

    void Free() const { fs::remove(m_home + "/filler"); }

    std::string Stored(const std::string& key) const
    {
        return SqliteTool::Query(m_home + "/OZProcessor.db",
                                 "SELECT value FROM tblConfig WHERE section = 'Settings' AND key = '" + key + "';");
    }

    static std::string Body(const std::string& query)
    {
        int status = -1;
        const std::string reply = HttpGet(query, status);
        const std::string head = "<HTML><BODY>";
        const size_t start = reply.find(head);
        const size_t end = reply.find("</BODY>");
        if (status != 0 || start == std::string::npos || end == std::string::npos)
            return "curl status " + std::to_string(status) + ": " + reply;
        return reply.substr(start + head.size(), end - start - head.size());
    }

    bool WaitForStandardError(const std::string& text) const
    {
        return RepeatUntil([] {}, [&] { return StandardError().find(text) != std::string::npos; },
                           std::chrono::seconds(cStartUpTimeoutMs / 1000));
    }

    bool m_mounted = false;
};
} // namespace

// No byte free at the start: the start goes on (the web interface and the processor's
// own values run), says on standard error that settings cannot be stored, answers a
// setting as not stored (a restore as failed for the full disk), and writes the setting
// within seconds once space is freed.
TEST_F(FullDiskTest, AFullDiskAtTheStartStopsNothingAndTheSettingLandsOnceSpaceIsFreed)
{
    std::ofstream(m_home + "/database/race.dbbackup", std::ios::binary) << "\r\n[settings]\r\nname=Race\r\n";
    std::ofstream(m_home + "/database/junk.dbbackup", std::ios::binary) << "\r\nname=Race\r\n";
    Fill();
    ASSERT_TRUE(StartCapturing());
    ASSERT_TRUE(WaitForStandardError(cFullLine)) << StandardError();
    EXPECT_NE(StandardError().find("OZProcessor: Configuration database " + m_home +
                                   "/OZProcessor.db: the disk is full (Error:13 database or disk is full)"),
              std::string::npos)
        << StandardError();
    ASSERT_TRUE(RepeatUntil([] {}, [] { return Body("version=1").find("<table>") == 0; }, std::chrono::seconds(60)));
    // The maintenance loop runs: it publishes the uptime every second (past the first minute
    // on a loaded machine, where the start and the first answers take long).
    EXPECT_TRUE(RepeatUntil([] {},
                            [] {
                                const std::string uptime = Body("fieldid=0x5120");
                                return uptime.rfind("0x5120=0d ", 0) == 0 && uptime != "0x5120=0d 00:00:00";
                            },
                            std::chrono::seconds(10)))
        << Body("fieldid=0x5120");
    EXPECT_EQ(Body("setstoredlog=2468"), cNotStored);
    EXPECT_NE(Stored("StoredLog"), cStoredLog);
    // Nothing of a restore can be stored: it fails, says why, and the processor runs on. A
    // file that is missing or no backup is said to be so, whatever the disk.
    EXPECT_EQ(Body("databaseupdated=reset"), "Factory Reset Failed: the disk is full");
    EXPECT_EQ(Body("databaseupdated=restore&backupname=race.dbbackup"),
              "Recovery of race.dbbackup Failed: the disk is full");
    EXPECT_EQ(Body("databaseupdated=restore&backupname=default_01_01_2026.dbbackup"),
              "Recovery of default_01_01_2026.dbbackup Failed: the file is missing");
    EXPECT_EQ(Body("databaseupdated=restore&backupname=junk.dbbackup"),
              "Recovery of junk.dbbackup Failed: the file is not a whole backup: line 2 is a row before any section");
    EXPECT_TRUE(IsRunning());

    Free();
    EXPECT_TRUE(RepeatUntil([] {}, [&] { return Stored("StoredLog") == cStoredLog; }, std::chrono::seconds(5)))
        << Stored("StoredLog");
    EXPECT_TRUE(WaitForLogLine("takes writes again: the queued settings are stored", 5000));
    EXPECT_EQ(Body("setstoredlog=1357"), "Nautical miles set");
    StopCleanly();
    EXPECT_EQ(StandardError().find("queued updates not written"), std::string::npos) << StandardError();
    EXPECT_EQ(Stored("StoredLog"), "2513164.000000");
}

// The disk fills while the processor runs: a setting is answered as not stored, kept in
// the queue, and a stop before space returns says what it could not write.
TEST_F(FullDiskTest, ADiskFillingWhileRunningAnswersSettingsAsNotStored)
{
    ASSERT_TRUE(StartCapturing());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs)) << StandardError();
    EXPECT_EQ(Body("setstoredlog=1357"), "Nautical miles set");
    Fill();
    EXPECT_EQ(Body("setstoredlog=2468"), cNotStored);
    EXPECT_NE(StandardError().find(cFullLine), std::string::npos) << StandardError();
    EXPECT_EQ(Body("settriplog=12"), cNotStored);
    // A man overboard's record waits in the queue too, and the stop names it.
    const std::string mob = Body("mob=start");
    EXPECT_NE(mob.find("[MOB History] Latitude NOT stored: the disk is full (stored once space is freed)"),
              std::string::npos)
        << mob;
    StopCleanly();
    EXPECT_NE(StandardError().find("OZProcessor: Configuration database closed with "), std::string::npos)
        << StandardError();
    EXPECT_NE(StandardError().find(" queued updates not written"), std::string::npos) << StandardError();
    EXPECT_NE(StandardError().find("[MOB History] Timestamp, Latitude, Longitude, MOBSource; [MOB] LastMOBId"), std::string::npos)
        << StandardError();
    EXPECT_EQ(Stored("StoredLog"), "2513164.000000");
}

// The disk fills after the last write landed: a clock setting and a software update find
// it out by a write of their own and are refused with the full disk named, and the process
// runs on; once space is freed the update ends it with nothing left unwritten.
TEST_F(FullDiskTest, ADiskFilledSinceTheLastWriteRefusesTheCommandsThatEndTheProcess)
{
    ASSERT_TRUE(StartCapturing());
    ASSERT_TRUE(WaitForLogLine(cStartedLine, cStartUpTimeoutMs)) << StandardError();
    EXPECT_EQ(Body("setstoredlog=1357"), "Nautical miles set");
    Fill();
    EXPECT_EQ(Body("date=2025-04-25&time=10:19:52"), "Failed to set system time: the disk is full");
    EXPECT_EQ(Body("update=now"), "<table><tr><td>Update refused: the disk is full</td></tr></table>");
    EXPECT_TRUE(IsRunning());
    for (const std::string& line : EventLogLines())
        EXPECT_EQ(line.find("date -u --set"), std::string::npos) << "no clock command on a full disk: " << line;

    Free();
    EXPECT_EQ(Body("update=now"), "<table><tr><td>OK</td></tr></table>");
    int status = -1;
    ASSERT_TRUE(WaitForExit(cStartUpTimeoutMs, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(StandardError().find("not written"), std::string::npos) << StandardError();
    EXPECT_EQ(Stored("StoredLog"), "2513164.000000");
}
