#include "config/ConfigManagerImplementation.h"
#include "system/FirmwareUpdateManager.h"

#include "support/BusCapture.h"
#include "support/ConfigTestHome.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/MulticastProbe.h"
#include "support/SimulatedBootloader.h"
#include "support/TestInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
using std::chrono::milliseconds;
using std::chrono::seconds;

// The upload task against a bootloader played on 172.16.1.1 in the test's namespace.
class FirmwareUpdateTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestInterface::AddLoopbackAddress("172.16.1.1"));
        std::string image;
        for (int i = 0; i < 50; ++i)
            image.push_back(static_cast<char>('a' + i % 26));
        m_home.WriteFile("www/uploads/SB0102.cry", image);
        m_config.InsertValue("Board Update", "UpdateFile", "BD0102.zip");
    }
    bool WaitUntilForgotten(FirmwareUpdateManager& manager, seconds timeout = seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end)
        {
            manager.Maintenance();
            if (manager.RunningCount() == 0)
                return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    std::vector<double> Progress() { return ValuesOf(m_bus.Wait(), eFieldFirmwareUpdateProgress); }

    ConfigTestHome m_home;
    ConfigManagerImplementation m_config;
    BusCapture m_bus;
};

TEST_F(FirmwareUpdateTaskTest, ABoardThatAnswersAtOnceIsUpdated)
{
    SimulatedBootloader board("172.16.1.1");
    MulticastProbe bootRequests(2040);
    FirmwareUpdateManager manager(m_config, m_bus.Bus());
    ASSERT_TRUE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 7));
    ASSERT_TRUE(board.WaitForPackets(0, seconds(20)));
    ASSERT_TRUE(WaitUntilForgotten(manager));

    std::vector<int> commands;
    std::vector<size_t> sizes;
    for (const auto& packet : board.Packets())
    {
        commands.push_back(packet[6]);
        sizes.push_back(packet.size());
    }
    EXPECT_EQ(commands, (std::vector<int>{0, 3, 7, 4, 4, 4, 9}));
    EXPECT_EQ(sizes, (std::vector<size_t>{7, 7, 7, 31, 31, 9, 7}));

    std::vector<unsigned char> boot;
    ASSERT_TRUE(bootRequests.Receive(boot, milliseconds(0)));
    ASSERT_EQ(boot.size(), 16U);
    EXPECT_EQ(boot[9], 1);   // the speed board
    EXPECT_EQ(boot[10], 1);  // instance 1
    EXPECT_EQ(boot[11], 'C');
    EXPECT_EQ(Progress(), (std::vector<double>{-1, 0, 0, 48, 96, 100, 102}));
}

// A stopped update ends within a cycle and neither sends nor publishes anything more.
TEST_F(FirmwareUpdateTaskTest, AStoppedUpdateEndsQuietly)
{
    SimulatedBootloader board("172.16.1.1", true);
    FirmwareUpdateManager manager(m_config, m_bus.Bus());
    ASSERT_TRUE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 7));
    ASSERT_TRUE(board.WaitForPackets(1, seconds(10)));
    EXPECT_TRUE(manager.StopFirmwareUpdate(0x0101));
    ASSERT_TRUE(WaitUntilForgotten(manager, seconds(3)));
    const size_t sent = board.Packets().size();
    EXPECT_LE(sent, 2U);
    EXPECT_EQ(Progress(), (std::vector<double>{-1, 0}));
    EXPECT_TRUE(TextsOf(m_bus.Wait(), eFieldFirmwareLoadStatus) == (std::vector<std::string>{"Loading"}));
}

// An abort ends only the update of its pair, with an event line; without one it does
// nothing, quietly.
TEST_F(FirmwareUpdateTaskTest, AnAbortEndsOnlyTheUpdateOfItsPair)
{
    SimulatedBootloader board("172.16.1.1", true);
    FirmwareUpdateManager manager(m_config, m_bus.Bus());
    EventLogWatch log;
    manager.AbortFirmwareUpdate(0x0101);
    EXPECT_EQ(log.Count("Firmware Update"), 0) << "no update: nothing logged";

    ASSERT_TRUE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 7));
    ASSERT_TRUE(board.WaitForPackets(1, seconds(10)));
    manager.AbortFirmwareUpdate(0x0102); // the same board kind, another instance
    manager.AbortFirmwareUpdate(0x0501);
    // The silent board's update goes on asking.
    ASSERT_TRUE(board.WaitForPackets(board.Packets().size() + 1, seconds(5)));
    manager.Maintenance();
    EXPECT_EQ(manager.RunningCount(), 1U);
    EXPECT_FALSE(log.Contains("Firmware Update aborted"));

    manager.AbortFirmwareUpdate(0x0101);
    EXPECT_TRUE(log.Contains("Firmware Update aborted for Speed Board"));
    ASSERT_TRUE(WaitUntilForgotten(manager, seconds(3)));
    const size_t sent = board.Packets().size();
    EXPECT_FALSE(board.WaitForPackets(sent + 1, milliseconds(1000))) << "nothing sent after the end";
    EXPECT_EQ(Progress(), (std::vector<double>{-1, 0}));
    // A pair that ended may be started again.
    EXPECT_TRUE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 8));
    manager.AbortFirmwareUpdate(0x0101);
    EXPECT_TRUE(WaitUntilForgotten(manager, seconds(3)));
}

// At shut-down the manager stops the updates that still run instead of waiting them out.
TEST_F(FirmwareUpdateTaskTest, DestroyingTheManagerStopsRunningUpdates)
{
    SimulatedBootloader board("172.16.1.1", true);
    auto manager = std::make_unique<FirmwareUpdateManager>(m_config, m_bus.Bus());
    ASSERT_TRUE(manager->StartFirmwareUpdate(0x0101, "172.16.1.1", 7));
    ASSERT_TRUE(board.WaitForPackets(1, seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    // A silent board keeps an update going for 7.5 s; a stopped one ends within a cycle.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(3));
    EXPECT_EQ(Progress().back(), 0);
}
} // namespace
