/*
 * Starts the daemon and judges it from outside, by its event log and its exit status. Most tests
 * first wait for the start-up line, then send signals and wait for the exit; one sends its signal
 * while start-up may still be running. The log's last line is read only after the exit, when the
 * daemon can add nothing more.
 */
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace
{
const std::string cStars(48, '*');

class LifecycleTest : public DaemonFixture
{
protected:
    // Returns void because the fatal ASSERT_ macros leave the function they stand in with a plain
    // return.
    void StartAndWaitUntilUp()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    }

    void ExpectCleanStopOn(int signalNumber)
    {
        auto sent = std::chrono::steady_clock::now();
        Signal(signalNumber);
        // Starts at a value other than the expected 0, so a status that was never filled in cannot
        // pass.
        int status = -1;
        ASSERT_TRUE(WaitForExit(6000, status)) << "daemon did not stop within 6 s";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(6));
        EXPECT_EQ(status, 0);
        auto lines = EventLogLines();
        // Guards back(), which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Body(lines.back()), " Exit O+Z Processor!");
    }
};
} // namespace

TEST_F(LifecycleTest, BannerAndStopOnSigint)
{
    StartAndWaitUntilUp();
    auto lines = EventLogLines();
    // Guards the indexes 0 to 4 used below.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(Body(lines[0]), "  ");
    EXPECT_EQ(Body(lines[1]), " " + cStars);
    EXPECT_EQ(Body(lines[2]), " ** Starting O+Z Processor");
    EXPECT_EQ(Body(lines[3]), " ** Version V2_14_4 ");
    EXPECT_EQ(Body(lines[4]), " " + cStars);
    ExpectCleanStopOn(SIGINT);
}

TEST_F(LifecycleTest, KeepsRunningAfterSigusr1AndStopsOnSighup)
{
    StartAndWaitUntilUp();
    // The second signal is taken only once the handler of the first has returned, and a
    // handler that stopped the processor would have ended its loop by then.
    Signal(SIGUSR1);
    ASSERT_TRUE(WaitForSignalTaken(SIGUSR1, 5000));
    Signal(SIGUSR1);
    ASSERT_TRUE(WaitForSignalTaken(SIGUSR1, 5000));
    EXPECT_TRUE(IsRunning());
    for (const std::string& line : EventLogLines())
        EXPECT_EQ(line.find("Shutting down"), std::string::npos) << line;
    ExpectCleanStopOn(SIGHUP);
}

// What a service manager sends: the same clean stop, and the settings queued by the
// loop (the new software version) are written before the exit.
TEST_F(LifecycleTest, StopsOnSigtermWritingItsQueuedSettings)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
    StartAndWaitUntilUp();
    ExpectCleanStopOn(SIGTERM);
    // Read after the exit, so the row must have been written by then.
    EXPECT_EQ(SqliteTool::Query(m_home + "/OZProcessor.db",
                                "SELECT value FROM tblConfig WHERE section='Settings' AND key='Version';"),
              "V2_14_4");
}

TEST_F(LifecycleTest, RepeatedStopSignalsAreHarmless)
{
    StartAndWaitUntilUp();
    // Sent without waiting in between. Equal signals still pending can merge into one, so nothing
    // here counts deliveries.
    Signal(SIGINT);
    Signal(SIGINT);
    Signal(SIGHUP);
    int status = -1;
    ASSERT_TRUE(WaitForExit(6000, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Body(EventLogLines().back()), " Exit O+Z Processor!");
}

TEST_F(LifecycleTest, StopSignalDuringStartUpEndsTheProcessOnceItIsUp)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("** Starting O+Z Processor", DaemonFixture::cStartUpTimeoutMs));
    Signal(SIGINT);
    int status = -1;
    // Allows 10 s instead of 6, as the rest of start-up may have to finish first.
    ASSERT_TRUE(WaitForExit(10000, status)) << "a stop during start-up was lost";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Body(EventLogLines().back()), " Exit O+Z Processor!");
}
