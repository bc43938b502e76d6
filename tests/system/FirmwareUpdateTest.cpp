/*
 * Tests a firmware update in three parts: finding and opening the image, the manager's table of
 * updates, and the check of a board's network address. The image tests fill an uploads folder and
 * set UpdateFile, then look at the record that was filled or the line that was logged. The manager
 * tests see results through captured bus items, captured replies, the log and RunningCount. A
 * started task ends on its own time, so a test has to keep calling Maintenance until the count
 * falls to zero.
 */
#include "config/ConfigManagerImplementation.h"
#include "link/IReplySender.h"
#include "system/FirmwareUpdate.h"
#include "system/FirmwareUpdateInfo.h"
#include "system/FirmwareUpdateManager.h"

#include "support/BusCapture.h"
#include "support/ConfigTestHome.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Finding the image: the configured update file names it, the uploads folder holds it.
class FirmwareImageTest : public ::testing::Test
{
protected:
    bool Open(int sender, FirmwareUpdateInfo& record)
    {
        record.senderId = static_cast<eSenderId>(sender);
        return FirmwareUpdate::OpenFirmwareUpdateFile(m_config, record);
    }
    std::string Uploads() const { return m_home.Path() + "/www/uploads/"; }

    // Declared before the config manager, so the home exists first and is removed last.
    ConfigTestHome m_home;
    ConfigManagerImplementation m_config;
};

TEST_F(FirmwareImageTest, TheUpdateFileAndTheBoardCodeNameTheImage)
{
    m_home.WriteFile("www/uploads/IF0102.cry", "interface image");
    m_home.WriteFile("www/uploads/IF.cry", "short");
    m_home.WriteFile("www/uploads/AN_2-1.cry", "display image");
    m_home.WriteFile("www/uploads/WB12.cry", "wind");
    struct Case
    {
        // Open casts this to eSenderId. Here 14, 6 and 5 lead to the IF, AN and WB files, while 3
        // is refused.
        int sender;
        const char* section;
        const char* updateFile;
        const char* content; // nullptr: refused
        const char* error;
    };
    // The sender's code replaces the first two letters and .cry replaces .zip: sender 14 with
    // BD0102.zip opens IF0102.cry. A bare BD leaves nothing after the prefix and opens IF.cry. The
    // stem is checked before any file is opened, so a slash or a space is reported as a format
    // error, not as a missing file.
    const Case cases[] = {
        {14, "Board Update", "BD0102.zip", "interface image", nullptr},
        {14, "Board Update", "BD", "short", nullptr},
        {6, "Display Update", "DS_2-1.zip", "display image", nullptr},
        {5, "Board Update", "DS12.zip", "wind", nullptr}, // either prefix in either section
        {14, "Board Update", "XX0102.zip", nullptr, "Unexpected format in Firmware stem XX0102.zip"},
        {14, "Board Update", "BD/../0102.zip", nullptr, "Unexpected format in Firmware stem BD/../0102.zip"},
        {14, "Board Update", "BD 01.zip", nullptr, "Unexpected format in Firmware stem BD 01.zip"},
        {14, "Board Update", "", nullptr, "Firmware Update: No Update File Found"},
        {3, "Board Update", "BD0102.zip", nullptr, "Firmware Update: Unexpected Board Type"},
        {14, "Board Update", "BD9999.zip", nullptr, "Firmware Update: Unable to open file IF9999.cry"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.updateFile);
        m_config.InsertValue(c.section, "UpdateFile", c.updateFile);
        EventLogger::ClearRateLimited(); // each case logs as the first of its minute
        // A new watch for each case sees only lines logged from here on, so an earlier refusal
        // cannot satisfy this one.
        EventLogWatch log;
        FirmwareUpdateInfo record;
        const bool opened = Open(c.sender, record);
        EXPECT_EQ(opened, c.content != nullptr);
        if (c.content != nullptr)
        {
            EXPECT_EQ(record.imageSize, static_cast<int32_t>(std::string(c.content).size()));
            EXPECT_EQ(record.image.str(), c.content);
            // The stream must be handed over ready to read, with neither a failure nor end-of-file
            // set by loading it.
            EXPECT_TRUE(record.image.good());
        }
        else
        {
            EXPECT_TRUE(log.Contains(c.error)) << log.NewText();
        }
    }
}

// Only a regular, non-empty file directly in the uploads folder, within the size limit,
// is an image: a link (even to a good image), a folder, a FIFO, an empty or oversized file
// are refused.
TEST_F(FirmwareImageTest, OnlyARegularFileWithinTheLimitIsAnImage)
{
    // Holds valid content under a name no stem selects, so SB2.cry can only be refused for being a
    // link.
    m_home.WriteFile("www/uploads/good.bin", "image bytes");
    m_home.WriteFile("www/uploads/SB1.cry", "");
    ASSERT_EQ(::symlink((Uploads() + "good.bin").c_str(), (Uploads() + "SB2.cry").c_str()), 0);
    ASSERT_EQ(::mkdir((Uploads() + "SB3.cry").c_str(), 0700), 0);
    // A plain open for reading waits on a FIFO until a writer appears, so an open that did not
    // guard against this would hang the test.
    ASSERT_EQ(::mkfifo((Uploads() + "SB4.cry").c_str(), 0600), 0);
    m_home.WriteFile("www/uploads/SB5.cry", "");
    // Extends the empty file to 16777217 bytes, one more than 16 MiB, without writing any data.
    ASSERT_EQ(::truncate((Uploads() + "SB5.cry").c_str(), 16 * 1024 * 1024 + 1), 0);
    // Sender 1 has the code SB, so BD1 to BD5 select SB1.cry to SB5.cry in turn.
    for (const char* stem : {"BD1", "BD2", "BD3", "BD4", "BD5"})
    {
        SCOPED_TRACE(stem);
        m_config.InsertValue("Board Update", "UpdateFile", std::string(stem) + ".zip");
        FirmwareUpdateInfo record;
        EXPECT_FALSE(Open(1, record));
        EXPECT_EQ(record.imageSize, 0);
    }
}

// Keeps replies in the order they were sent, so a test can count them and check each argument.
class CapturingReplySender : public IReplySender
{
public:
    struct Reply
    {
        eSenderId sender;
        eSenderInstance instance;
        std::string text;
        eBitField bitField;
        eMessageType type;
    };
    void SendReply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField,
                   eMessageType type) override
    {
        // The braces fill Reply by position, so its fields must stay in the order of these
        // arguments.
        replies.push_back({sender, instance, text, bitField, type});
    }
    std::vector<Reply> replies;
};

// The manager's bookkeeping; none of these updates gets as far as the network.
class FirmwareUpdateManagerTest : public ::testing::Test
{
protected:
    // Waits until the pair's task has ended and the maintenance pass has forgotten it.
    bool WaitUntilForgotten(FirmwareUpdateManager& manager)
    {
        // Up to 1000 rounds with 10 ms pauses, so a stuck task fails the test after about ten
        // seconds instead of hanging it. Maintenance comes before the count because it is what
        // removes a finished entry.
        for (int i = 0; i < 1000; ++i)
        {
            manager.Maintenance();
            if (manager.RunningCount() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ConfigTestHome m_home;
    ConfigManagerImplementation m_config;
    BusCapture m_bus;
    CapturingReplySender m_replies;
};

TEST_F(FirmwareUpdateManagerTest, AVXRDisplayIsSentTheUpdateCommandEachTime)
{
    FirmwareUpdateManager manager(m_config, m_bus.Bus(), &m_replies);
    EventLogWatch log;
    // The high byte is the sender and the low byte the instance: 0x1603 is the VXR display,
    // instance 3. It gets a reply message rather than a task, so an empty address is accepted and
    // a second start is not blocked.
    EXPECT_TRUE(manager.StartFirmwareUpdate(0x1603, "", 5));
    EXPECT_TRUE(manager.StartFirmwareUpdate(0x1603, "", 5));
    ASSERT_EQ(m_replies.replies.size(), 2U);
    const CapturingReplySender::Reply& reply = m_replies.replies.front();
    EXPECT_EQ(reply.sender, eSenderVXR);
    EXPECT_EQ(reply.instance, 3);
    EXPECT_EQ(reply.text, "{UA~VXR.zip}");
    EXPECT_EQ(reply.bitField, 17);
    EXPECT_EQ(reply.type, 'S');
    EXPECT_EQ(manager.RunningCount(), 0U);
    EXPECT_TRUE(log.Contains("Sent VXR update message to instance 3"));
}

// An update that failed stays in the table until the next maintenance pass: a second
// start of the board is refused until then. Its failure is published as 101 and "Load
// Failed", after -1.
TEST_F(FirmwareUpdateManagerTest, AFinishedUpdateBlocksTheBoardUntilItIsForgotten)
{
    FirmwareUpdateManager manager(m_config, m_bus.Bus(), &m_replies);
    EventLogWatch log;
    ASSERT_TRUE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 9)); // no image configured
    // No maintenance pass has run since the first start, so the entry is still there whether or
    // not its task has already failed.
    EXPECT_FALSE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 9));
    EXPECT_TRUE(log.Contains("Firmware Update for Speed Board already exists"));
    ASSERT_TRUE(WaitUntilForgotten(manager));
    const std::vector<DataItem> items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldFirmwareUpdateProgress), (std::vector<double>{-1, 101}));
    EXPECT_EQ(TextsOf(items, eFieldFirmwareLoadStatus), (std::vector<std::string>{"Load Failed"}));
    // The instance on the bus is the last argument of the start call, not the low byte of the
    // board's id.
    EXPECT_EQ(items.front().m_instance, 9);
    EXPECT_TRUE(log.Contains("Firmware Update: No Update File Found"));

    // Once forgotten, the same board can start again. The wait below lets this second task finish
    // before the test ends.
    EXPECT_TRUE(manager.StartFirmwareUpdate(0x0101, "172.16.1.1", 9));
    EXPECT_TRUE(WaitUntilForgotten(manager));
}

TEST_F(FirmwareUpdateManagerTest, NoTaskStartsWithoutABoardNetworkAddress)
{
    FirmwareUpdateManager manager(m_config, m_bus.Bus(), &m_replies);
    EventLogWatch log;
    EXPECT_FALSE(manager.StartFirmwareUpdate(0x0301, "", 1)); // sender 3 has no known address
    EXPECT_TRUE(log.Contains("Firmware Update could not find IP for"));
    // The address is checked even for a board that can be updated: a public one, the neighbouring
    // 172.17 network and one with three parts are all refused.
    EXPECT_FALSE(manager.StartFirmwareUpdate(0x0101, "8.8.8.8", 1));
    EXPECT_FALSE(manager.StartFirmwareUpdate(0x0101, "172.17.1.1", 1));
    EXPECT_FALSE(manager.StartFirmwareUpdate(0x0101, "172.16.1", 1));
    // A refused start leaves no table entry and publishes nothing, not even the initial -1.
    EXPECT_EQ(manager.RunningCount(), 0U);
    EXPECT_TRUE(m_bus.Wait().empty());

    EXPECT_FALSE(manager.StopFirmwareUpdate(0x0101));
    EXPECT_TRUE(log.Contains("Received Firmware Update abort for Speed Board, but no update in progress"));
}

TEST(FirmwareBoardNetworkTest, OnlyDottedAddressesOf172_16AreBoardAddresses)
{
    // The first and last addresses of the range are included.
    for (const char* address : {"172.16.0.0", "172.16.1.1", "172.16.255.255"})
        EXPECT_TRUE(FirmwareUpdate::IsBoardNetworkAddress(address)) << address;
    for (const char* address : {"", "8.8.8.8", "172.17.1.1", "172.15.255.255", "172.16.1", "172.16.1.1 ", "x"})
        EXPECT_FALSE(FirmwareUpdate::IsBoardNetworkAddress(address)) << address;
}
} // namespace
