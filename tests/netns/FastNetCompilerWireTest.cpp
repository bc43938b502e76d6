/*
 * Sends FastNet frames over multicast to a fake interface board and checks their bytes, the port
 * they arrive on and how resending ends. Plain frames arrive on port 2040 and alarm frames on
 * 2050, where copies repeat until the board acknowledges, a second passes, a newer alarm frame
 * takes over the channel or ResendThreads::StopAll is called. The acknowledgement travels back
 * through the fixture's MulticastReader into OZProtocolHandler. Resend threads and
 * awaiting-acknowledgement registrations are shared by the process, so the fixture clears them
 * after each test.
 */
#include "config/ConfigManagerImplementation.h"
#include "fastnet/FastNetCompiler.h"
#include "link/MulticastReader.h"
#include "link/OZProtocolHandler.h"
#include "link/ResendThreads.h"
#include "logging/FastnetLogger.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"
#include "support/NoMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using LanPeer::WaitFor;

namespace
{
using Bytes = std::vector<unsigned char>;
using Message = FakeInterfaceBoard::Message;

// The processor's side: the frame sender and the reader that hears the board's
// acknowledgements.
class FastNetWireTest : public ::testing::Test
{
protected:
    FastNetWireTest() : m_handler(nullptr, nullptr), m_reader(&m_handler, m_config)
    {
        // Both switches are static and outlive a test, so they are set here rather than relied on.
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_sendFastnetMenus = true;
        EXPECT_TRUE(m_reader.StartThread());
    }
    ~FastNetWireTest() override
    {
        // The resends must have ended before the last Maintenance; a registration left over would
        // count in the next test's GetAwaitingAckCount.
        ResendThreads::StopAll();
        m_reader.StopThread();
        m_handler.Maintenance(); // the ended resends leave no registration behind
    }

    // Waits until no resend waits for its acknowledgement any more.
    bool ResendsEnded()
    {
        // Maintenance runs on each poll because it clears the registrations of ended resends;
        // without it the count could stay above zero although the threads are done.
        return WaitFor([this] {
            m_handler.Maintenance();
            return OZProtocolHandler::GetAwaitingAckCount() == 0;
        });
    }

    // Picks the copies of one alarm frame out of Heard: Frame(0xE8, 9) wants 0xE8 at index 3 and 9
    // at index 6. The size is tested first, so both indexes exist.
    static std::function<bool(const Message&)> Frame(unsigned char command, unsigned char channel)
    {
        return [command, channel](const Message& m) {
            return m.frame.size() == 7 && m.frame[3] == command && m.frame[6] == channel;
        };
    }

    ConfigManagerImplementation m_config;
    // Declared before m_reader, which holds its address: the handler is built first and destroyed
    // after the reader.
    OZProtocolHandler m_handler;
    MulticastReader m_reader;
    NoMonitor m_monitor;
};

// Checks the board-link header around a frame. The expected bit field is 1 for the MOB, menu and
// alarm frames of these tests and 0 for the time frame.
void ExpectCarriage(const Message& message, int acknowledge)
{
    EXPECT_TRUE(message.wellFormed);
    EXPECT_EQ(message.header.sender, 15);
    EXPECT_EQ(message.header.senderInstance, 0);
    EXPECT_EQ(message.header.recipient, 14);
    EXPECT_EQ(message.header.recipientInstance, 0);
    EXPECT_EQ(message.header.messageType, 'D');
    EXPECT_EQ(message.header.bitField, acknowledge);
    EXPECT_EQ(message.header.fieldCount, 1);
}
} // namespace

TEST_F(FastNetWireTest, PlainFramesReachTheBoardOnPort2040)
{
    FakeInterfaceBoard board;
    FastNetCompiler compiler(m_config, m_monitor, nullptr, nullptr);
    FastNetCompiler menus(m_config, m_monitor, nullptr, nullptr);
    compiler.SendMob(eMobTrigger);
    compiler.SendTime(3725, 0x12);
    menus.SendFastnetMenuItem(5, "OZP", 433, 20);
    ASSERT_TRUE(WaitFor([&] { return board.Heard(2040).size() >= 3; }));
    const std::vector<Message> heard = board.Heard(2040);
    ASSERT_EQ(heard.size(), 3U);
    ExpectCarriage(heard[0], 1);
    // The fifth byte makes the first five add up to a multiple of 256: FF+05+02+04 is 0x10A, and
    // F6 brings it to 0x200.
    EXPECT_EQ(heard[0].frame, (Bytes{0xFF, 0x05, 0x02, 0x04, 0xF6, 0x00, 0x01}));
    ExpectCarriage(heard[1], 0);
    // 3725 s is 1 h 2 min 5 s, which gives the last three bytes.
    EXPECT_EQ(heard[1].frame, (Bytes{0xFF, 0x05, 0x06, 0x01, 0xF5, 0x12, 0x05, 0x01, 0x01, 0x02, 0x05}));
    ExpectCarriage(heard[2], 1);
    // 433 goes out high byte first as 01 B1, and 20 as 14. The text is padded with spaces to ten
    // characters, which makes up the 16 bytes counted by 0x10.
    EXPECT_EQ(heard[2].frame, (Bytes{0xFF, 0x05, 0x10, 0xFC, 0xF0, 0x00, 0x00, 0xC3, 0x01, 0xB1, 0x14, 0x4F, 0x5A,
                                     0x50, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));
    EXPECT_TRUE(board.Heard(2050).empty());
}

TEST_F(FastNetWireTest, AnAlarmFrameIsRepeatedOnPort2050UntilTheBoardAcknowledgesIt)
{
    FakeInterfaceBoard board;
    FastNetCompiler compiler(m_config, m_monitor, nullptr, nullptr);
    compiler.SendAlarm(0xC1, true, 5);
    ASSERT_TRUE(ResendsEnded()) << "the acknowledgement ends the resending";
    const size_t copies = board.Heard(2050).size();
    ASSERT_GE(copies, 1U);
    const Message first = board.Heard(2050)[0];
    ExpectCarriage(first, 1);
    EXPECT_EQ(first.frame, (Bytes{0xFE, 0x05, 0x02, 0xE8, 0x13, 0x00, 0xC1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // no further copy may come
    EXPECT_LE(board.Heard(2050).size(), copies + 1) << "at most one copy already under way";
    EXPECT_TRUE(board.Heard(2040).empty());
}

TEST_F(FastNetWireTest, AnUnacknowledgedAlarmFrameIsGivenUpAfterASecond)
{
    // With false the board does not acknowledge, so the sender's own time limit has to end the
    // resend.
    FakeInterfaceBoard board(false);
    FastNetCompiler compiler(m_config, m_monitor, nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    compiler.SendAlarm(5, true, 5);
    ASSERT_TRUE(ResendsEnded());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    const size_t copies = board.Heard(2050).size();
    EXPECT_GE(copies, 2U);
    // One copy at 0 ms and ten more up to 1000 ms make 11; a loaded machine may send fewer.
    EXPECT_LE(copies, 11U) << "every 100 ms for 1000 ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(board.Heard(2050).size(), copies);
}

TEST_F(FastNetWireTest, ANewerAlarmFrameEndsTheResendOfTheOneBeforeOnItsChannelOnly)
{
    FakeInterfaceBoard board(false);
    FastNetCompiler compiler(m_config, m_monitor, nullptr, nullptr);
    compiler.SendAlarm(10, true, 5);
    compiler.SendAlarm(9, true, 5);
    ASSERT_TRUE(WaitFor([&] { return board.Heard(2050, Frame(0xE8, 9)).size() >= 2; }));
    compiler.SendAlarm(9, false, 5);
    ASSERT_TRUE(WaitFor([&] { return board.Heard(2050, Frame(0xE7, 9)).size() >= 3; }));

    // After the first cancel copy, at most one raise copy already under way.
    const std::vector<Message> heard = board.Heard(2050);
    // heard.size() means "no cancel yet": no index exceeds it, so earlier raises are not counted.
    // For raise, raise, cancel, raise, cancel, firstCancel becomes 2 and raisesAfter 1.
    size_t firstCancel = heard.size();
    size_t raisesAfter = 0;
    for (size_t i = 0; i < heard.size(); ++i)
    {
        if (Frame(0xE7, 9)(heard[i]) && firstCancel == heard.size())
            firstCancel = i;
        else if (i > firstCancel && Frame(0xE8, 9)(heard[i]))
            ++raisesAfter;
    }
    EXPECT_LE(raisesAfter, 1U);
    EXPECT_GE(board.Heard(2050, Frame(0xE8, 10)).size(), 3U) << "channel 10 keeps its own resend";
}

TEST_F(FastNetWireTest, ResendsAreEndedAndJoinedAtTheEnd)
{
    FakeInterfaceBoard board(false);
    {
        // The compiler is destroyed before the copies are counted, so the resends have to go on
        // without it.
        FastNetCompiler compiler(m_config, m_monitor, nullptr, nullptr);
        compiler.SendAlarm(3, true, 5);
        compiler.SendAlarm(4, true, 5);
    }
    ASSERT_TRUE(WaitFor([&] { return board.Heard(2050).size() >= 2; }));
    ResendThreads::StopAll();
    EXPECT_EQ(ResendThreads::Count(), 0U);
    const size_t copies = board.Heard(2050).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Allows one late copy for each of the two resends; the second wait then shows that the
    // traffic has ceased.
    EXPECT_LE(board.Heard(2050).size(), copies + 2) << "only what was already on its way";
    const size_t later = board.Heard(2050).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(board.Heard(2050).size(), later);
}
