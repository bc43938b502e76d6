// The migrations that replace a calibration (the mast-motion switches, the analogue
// point lists) are killed at their most fragile moment: right after they ran, while
// the rest of what start-up queued is not written yet. The table must hold the old
// or the new calibration in full, and the next start must finish the job.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <csignal>
#include <cstdio>

namespace
{
const char* const cDefaults = "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n";

class MigrationCrashTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    std::string Stored(const std::string& section, const std::string& key)
    {
        return SqliteTool::Query(Database(), "SELECT group_concat(value, '|') FROM tblConfig WHERE section='" + section +
                                                 "' COLLATE NOCASE AND key='" + key + "' COLLATE NOCASE;");
    }

    void SeedOldLayout()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", cDefaults);
        ASSERT_TRUE(SqliteTool::Run(
            Database(),
            "CREATE TABLE tblConfig (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, section TEXT NOT NULL, "
            "key TEXT NOT NULL, value TEXT NOT NULL);"
            "INSERT INTO tblConfig (section, key, value) VALUES "
            "('Settings', 'WindInputs', '1'), ('WindSource0', 'MastMotionEnabled', 'true'), "
            "('Boards', 'Analogue Board:0', 'x'), "
            "('Analogue Board:0Ch1', 'ValuePoints', '0,50,100'), "
            "('Analogue Board:0Ch1', 'VoltagePoints', '0.5,2.5,4.5');"));
    }

    // The mast-motion and analogue calibrations, each in the old or the new layout
    // and complete.
    void ExpectCalibrationWhole()
    {
        const bool oldMast = Stored("WindSource0", "MastMotionEnabled") == "true";
        const bool newMast = Stored("WindSource0", "MastMotionAWAEnabled") == "1" &&
                             Stored("WindSource0", "MastMotionAWSEnabled") == "1";
        EXPECT_TRUE(oldMast || newMast) << "mast motion switches lost";
        const bool oldAnalogue = Stored("Analogue Board:0Ch1", "ValuePoints") == "0,50,100" &&
                                 Stored("Analogue Board:0Ch1", "VoltagePoints") == "0.5,2.5,4.5";
        const bool newAnalogue = Stored("Analogue Board:0Ch1", "MultiLinear") == "0.5,0;2.5,50;4.5,100";
        EXPECT_TRUE(oldAnalogue || newAnalogue) << "analogue calibration lost";
    }
};
} // namespace

TEST_F(MigrationCrashTest, KilledRightAfterTheMigrationsTheCalibrationIsWhole)
{
    // The queued rows are written a second after start-up at the earliest; a machine
    // so loaded that the kill comes later than that gets another try.
    bool killedInTime = false;
    int status = 0;
    for (int attempt = 0; attempt < 3 && !killedInTime; ++attempt)
    {
        std::remove(Database().c_str());
        SeedOldLayout();
        const size_t linesBefore = EventLogLines().size();
        ASSERT_TRUE(Start());
        // The analogue migration logs this line as its last step, after the
        // mast-motion one has run.
        ASSERT_TRUE(WaitForLogLine("Patched multilinear analogue configurations", DaemonFixture::cStartUpTimeoutMs,
                                   linesBefore));
        Signal(SIGKILL);
        ASSERT_TRUE(WaitForExit(5000, status));
        ASSERT_EQ(status, 128 + SIGKILL);
        // The marker is queued behind the data: absent, it shows the kill came before
        // any queued row was written.
        killedInTime = Stored("Settings", "MultiLinearAnaloguePatched").empty();
    }
    ASSERT_TRUE(killedInTime) << "the daemon was never killed before its first queue drain";
    ExpectCalibrationWhole();

    // The next start finishes the migration and keeps the calibration.
    const size_t linesBefore = EventLogLines().size();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs, linesBefore));
    Signal(SIGINT);
    ASSERT_TRUE(WaitForExit(10000, status));
    EXPECT_EQ(status, 0);
    ExpectCalibrationWhole();
    EXPECT_EQ(Stored("WindSource0", "MastMotionEnabled"), "");
    EXPECT_EQ(Stored("Analogue Board:0Ch1", "MultiLinear"), "0.5,0;2.5,50;4.5,100");
    EXPECT_EQ(Stored("Analogue Board:0Ch1", "ValuePoints"), "");
    EXPECT_EQ(Stored("Settings", "MultiLinearAnaloguePatched"), "true");
}
