#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "n2k/N2KUtils.h"
#include "n2k/NMEA2000.h"
#include "support/CanFrameCapture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// 2023-11-14, a settable time of the day in milliseconds.
std::atomic<int64_t> g_msOfDay{12 * 3600 * 1000};
int64_t TestClock()
{
    return 19675LL * 86400000 + g_msOfDay.load();
}

class CanFramesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_msOfDay = 12 * 3600 * 1000;
        TimeUtility::SetClockForTesting(&TestClock);
    }
    void TearDown() override { TimeUtility::SetClockForTesting(nullptr); }

    static N2KMsg Message(uint32_t pgn, int length, uint8_t source = 15, uint8_t first = 1)
    {
        N2KMsg msg(source);
        msg.SetPGN(pgn);
        for (int i = 0; i < length; ++i)
            msg.AddByte(static_cast<uint8_t>(first + i));
        return msg;
    }

    // The frames our node sends for the message.
    static std::vector<CanFrameCapture::Frame> FramesOf(const N2KMsg& msg)
    {
        CanFrameCapture sender;
        EXPECT_TRUE(sender.SendMsgFrames(msg));
        return sender.Frames();
    }

    uint8_t Take(const CanFrameCapture::Frame& frame)
    {
        return m_node.SetN2kCANBufMsg(frame.id, static_cast<uint8_t>(frame.data.size()), frame.data.data());
    }

    static Bytes Data(const N2KMsg& msg) { return Bytes(msg.Data, msg.Data + msg.DataLen); }

    CanFrameCapture m_node;
    const uint8_t m_none = NMEA2000::cDefaultMaxN2kCANMsgs;
};

TEST_F(CanFramesTest, IdentifiersSplitAndBuild)
{
    struct Row
    {
        uint32_t id;
        uint8_t priority;
        uint32_t pgn;
        uint8_t source;
        uint8_t destination;
    };
    const Row rows[] = {
        {0x09F80115, 2, 129025, 21, 255},  // PDU2: the group extension is part of the PGN
        {0x18EA2315, 6, 59904, 0x15, 0x23}, // PDU1: the destination fills the low byte
        {0x18EA230F, 6, 59904, 15, 35},
        {0x09FD020F, 2, 130306, 15, 255},
        {0x0CEF0A0F, 3, 61184, 15, 10},     // proprietary addressed, PDU1
        {0x1DEFFF0F, 7, 126720, 15, 255},   // data page 1, PDU1 to all
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pgn);
        uint8_t priority = 0, source = 0, destination = 0;
        uint32_t pgn = 0;
        N2KUtils::CanIdToN2k(row.id, priority, pgn, source, destination);
        EXPECT_EQ(priority, row.priority);
        EXPECT_EQ(pgn, row.pgn);
        EXPECT_EQ(source, row.source);
        EXPECT_EQ(destination, row.destination);
        EXPECT_EQ(N2KUtils::N2ktoCanID(row.priority, row.pgn, row.source, row.destination), row.id);
    }
    // Bit 25 is ignored when splitting and the destination is not carried for PDU2.
    uint8_t priority = 0, source = 0, destination = 0;
    uint32_t pgn = 0;
    N2KUtils::CanIdToN2k(0x09F80115 | (1u << 25), priority, pgn, source, destination);
    EXPECT_EQ(pgn, 129025u);
    EXPECT_EQ(N2KUtils::N2ktoCanID(2, 129025, 21, 77), 0x09F80115u);
}

TEST_F(CanFramesTest, PgnsAreClassifiedAsTheListsSay)
{
    struct Row
    {
        uint32_t pgn;
        bool known;
        bool system;
        bool fast;
    };
    const Row rows[] = {
        {0, false, false, false},       {59392, true, true, false},   {59904, true, true, false},
        {60928, true, true, false},     {65240, true, true, true},    {126208, true, true, true},
        {126464, true, true, true},     {126996, true, true, true},   {127250, true, false, false},
        {130316, true, false, false},   {129029, true, false, true},  {126720, true, false, true},
        {130824, false, false, true},   {130816, false, false, true}, {131071, false, false, true},
        {130815, false, false, false},  {65330, false, false, false}, {127233, false, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pgn);
        bool system = true, fast = true;
        EXPECT_EQ(NMEA2000::CheckKnownMessage(row.pgn, system, fast), row.known);
        EXPECT_EQ(system, row.system);
        EXPECT_EQ(fast, row.fast);
        EXPECT_EQ(NMEA2000::IsFastPacket(row.pgn), row.fast);
    }
    EXPECT_TRUE(IsProprietaryFastPacketMessage(126720));
    EXPECT_FALSE(IsProprietaryFastPacketMessage(126721));
}

TEST_F(CanFramesTest, SendingSplitsIntoSingleFramesAndFastPackets)
{
    // A short message of a single-frame PGN: one frame of exactly its length.
    auto frames = FramesOf(Message(59904, 3));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(frames[0].id, N2KUtils::N2ktoCanID(6, 59904, 15, 255));

    // Nine bytes: two frames; the second holds bytes 6, 7, 8 and four zeros.
    frames = FramesOf(Message(130306, 9));
    ASSERT_EQ(frames.size(), 2u);
    const uint8_t sequence = frames[0].data[0] & 0xE0;
    EXPECT_EQ(frames[0].data, (Bytes{sequence, 9, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(frames[1].data, (Bytes{static_cast<uint8_t>(sequence | 1), 7, 8, 9, 0, 0, 0, 0}));
    EXPECT_EQ(frames[0].id, frames[1].id);

    // A fast-packet PGN goes as a fast packet whatever its length.
    frames = FramesOf(Message(126996, 5));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data[1], 5);
    EXPECT_EQ(frames[1].data, (Bytes{static_cast<uint8_t>((frames[0].data[0] & 0xE0) | 1), 0, 0, 0, 0, 0, 0, 0}));

    // 13 bytes still take two frames, 14 take three, 223 take 32.
    EXPECT_EQ(FramesOf(Message(126996, 13)).size(), 2u);
    EXPECT_EQ(FramesOf(Message(126996, 14)).size(), 3u);
    frames = FramesOf(Message(126996, 223));
    ASSERT_EQ(frames.size(), 32u);
    for (size_t k = 0; k < frames.size(); ++k)
    {
        EXPECT_EQ(frames[k].data.size(), 8u);
        EXPECT_EQ(frames[k].data[0] & 0x1F, static_cast<int>(k));
    }
    EXPECT_EQ(frames[31].data[7], static_cast<uint8_t>(223));
}

TEST_F(CanFramesTest, ConsecutiveFastPacketsTakeTheNextSequenceId)
{
    std::vector<int> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(FramesOf(Message(126996, 20))[0].data[0] >> 5);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(ids[i], (ids[i - 1] + 1) % 8);
}

TEST_F(CanFramesTest, ARefusedFrameEndsTheMessageWithAnErrorLine)
{
    EventLogWatch log;
    m_node.RefuseAfter(0);
    EXPECT_FALSE(m_node.SendMsgFrames(Message(128259, 8)));
    EXPECT_TRUE(log.Contains("PGN 128259 send failed"));

    m_node.RefuseAfter(2);
    EXPECT_FALSE(m_node.SendMsgFrames(Message(126996, 134)));
    EXPECT_EQ(m_node.Frames().size(), 2u) << "no frame after the refused one";
    EXPECT_TRUE(log.Contains("PGN 126996 fastpacket send failed"));
    const int failedId = m_node.Frames()[0].data[0] >> 5;

    // The sequence id still moved on.
    m_node.Clear();
    m_node.RefuseAfter(-1);
    EXPECT_TRUE(m_node.SendMsgFrames(Message(126996, 20)));
    EXPECT_EQ(m_node.Frames()[0].data[0] >> 5, (failedId + 1) % 8);
}

TEST_F(CanFramesTest, SequenceIdsStayDistinctWhenSeveralThreadsSend)
{
    constexpr int cThreads = 4;
    constexpr int cPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t)
        threads.emplace_back([this] {
            N2KMsg msg = Message(126996, 20);
            for (int i = 0; i < cPerThread; ++i)
                m_node.SendMsgFrames(msg);
        });
    for (std::thread& thread : threads)
        thread.join();

    // Every message took its own turn of the counter: each id was handed out equally often.
    std::map<int, int> firstFrames;
    for (const auto& frame : m_node.Frames())
        if ((frame.data[0] & 0x1F) == 0)
            ++firstFrames[frame.data[0] >> 5];
    ASSERT_EQ(firstFrames.size(), 8u);
    for (const auto& entry : firstFrames)
        EXPECT_EQ(entry.second, cThreads * cPerThread / 8) << "sequence id " << entry.first;
}

TEST_F(CanFramesTest, ASingleFrameCompletesAtOnce)
{
    const uint8_t data[] = {0x7D, 0x99, 0x9C, 0x40, 0x3F, 0x00, 0x00, 0x00};
    // PGN 65330 is on neither list and below the proprietary fast-packet range.
    uint8_t index = m_node.SetN2kCANBufMsg(N2KUtils::N2ktoCanID(3, 65330, 35, 255), 8, data);
    ASSERT_LT(index, m_none);
    tN2kCANMsg& slot = m_node.CANMsgSlot(index);
    EXPECT_TRUE(slot.Ready);
    EXPECT_FALSE(slot.KnownMessage);
    EXPECT_EQ(slot.N2kMsg.PGN, 65330u);
    EXPECT_EQ(slot.N2kMsg.Priority, 3);
    EXPECT_EQ(slot.N2kMsg.Source, 35);
    EXPECT_EQ(slot.N2kMsg.Destination, 255);
    EXPECT_EQ(Data(slot.N2kMsg), Bytes(data, data + 8));
    EXPECT_EQ(slot.N2kMsg.MsgTime, static_cast<uint32_t>(12 * 3600 * 1000));

    const uint8_t request[] = {0x14, 0xF0, 0x01};
    index = m_node.SetN2kCANBufMsg(0x18EA0F23, 3, request);
    ASSERT_LT(index, m_none);
    EXPECT_TRUE(m_node.CANMsgSlot(index).SystemMessage);
    EXPECT_EQ(m_node.CANMsgSlot(index).N2kMsg.Destination, 15);
    EXPECT_EQ(m_node.CANMsgSlot(index).N2kMsg.DataLen, 3);
}

TEST_F(CanFramesTest, AFastPacketCompletesOnlyWhenEveryFrameHasArrived)
{
    const N2KMsg sent = Message(126996, 223, 42);
    const auto frames = FramesOf(sent);
    for (size_t k = 0; k + 1 < frames.size(); ++k)
        ASSERT_EQ(Take(frames[k]), m_none) << "complete early at frame " << k;
    uint8_t index = Take(frames.back());
    ASSERT_LT(index, m_none);
    const N2KMsg& got = m_node.CANMsgSlot(index).N2kMsg;
    EXPECT_EQ(got.PGN, 126996u);
    EXPECT_EQ(got.Source, 42);
    EXPECT_EQ(got.DataLen, 223);
    EXPECT_EQ(Data(got), Data(sent));
    EXPECT_TRUE(m_node.CANMsgSlot(index).SystemMessage);
}

// A packet is made only of frames that continue it, in order from its first frame: a
// frame with no packet to continue is dropped, one that skips or goes back ends the
// packet as lost (with a line), a repeat of the last frame is passed over and a first
// frame starts the packet anew.
TEST_F(CanFramesTest, APacketIsMadeOnlyOfFramesThatContinueIt)
{
    const N2KMsg sent = Message(129029, 27, 7); // frames 0..3
    const auto frames = FramesOf(sent);
    ASSERT_EQ(frames.size(), 4u);
    struct Case
    {
        std::vector<int> order;
        bool complete;
        bool lostLine;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, true, false},
        {{2, 0, 1, 3}, false, true},    // frame 2 before its packet, then 3 after 1
        {{0, 1, 3, 2}, false, true},
        {{0, 2, 1, 3}, false, true},
        {{0, 1, 2, 1, 3}, false, true}, // back to an earlier frame
        {{1, 2, 3}, false, false},      // the first frame never came
        {{0, 1, 1, 2, 3}, true, false}, // the repeat is passed over
        {{0, 1, 2, 0, 1, 2, 3}, true, false},
    };
    uint8_t source = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.order));
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        uint8_t index = m_none;
        for (int k : c.order)
        {
            CanFrameCapture::Frame frame = frames[static_cast<size_t>(k)];
            frame.id = N2KUtils::N2ktoCanID(2, 129029, source, 255);
            EXPECT_EQ(index, m_none) << "complete before the last frame";
            index = Take(frame);
        }
        ASSERT_EQ(index < m_none, c.complete);
        if (c.complete)
        {
            EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(sent));
            EXPECT_EQ(m_node.CANMsgSlot(index).N2kMsg.Source, source);
        }
        EXPECT_EQ(log.Contains("NMEA 2000 fast packet lost: PGN 129029 from " + std::to_string(source) + ", frame "),
                  c.lostLine);
        ++source;
    }

    // A frame of the last counter with other bytes is another packet's: the packet ends.
    auto changed = frames;
    changed[1].data[4] ^= 0x55;
    EXPECT_EQ(Take(frames[0]), m_none);
    EXPECT_EQ(Take(frames[1]), m_none);
    EXPECT_EQ(Take(changed[1]), m_none);
    EXPECT_EQ(Take(frames[2]), m_none);
    EXPECT_EQ(Take(frames[3]), m_none);
}

TEST_F(CanFramesTest, ARepeatedFrameNeverCompletesAMessageEarly)
{
    const N2KMsg sent = Message(129029, 20, 7); // frames 0, 1, 2
    const auto frames = FramesOf(sent);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Take(frames[0]), m_none);
    EXPECT_EQ(Take(frames[1]), m_none);
    EXPECT_EQ(Take(frames[1]), m_none) << "frame 1 twice is not frame 2";
    uint8_t index = Take(frames[2]);
    ASSERT_LT(index, m_none);
    EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(sent));
}

TEST_F(CanFramesTest, ASecondFirstFrameStartsTheMessageAnew)
{
    // The sender's sequence ids came round while a message of the same id was left incomplete.
    const N2KMsg lost = Message(129029, 20, 7, 1);
    const N2KMsg next = Message(129029, 20, 7, 50);
    auto lostFrames = FramesOf(lost);
    auto nextFrames = FramesOf(next);
    for (auto& frame : nextFrames)
        frame.data[0] = static_cast<uint8_t>((frame.data[0] & 0x1F) | (lostFrames[0].data[0] & 0xE0));
    EXPECT_EQ(Take(lostFrames[0]), m_none);
    EXPECT_EQ(Take(lostFrames[1]), m_none);
    EXPECT_EQ(Take(nextFrames[0]), m_none);
    EXPECT_EQ(Take(nextFrames[1]), m_none);
    uint8_t index = Take(nextFrames[2]);
    ASSERT_LT(index, m_none);
    EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(next));
}

TEST_F(CanFramesTest, InterleavedFastPacketsOfTwoSourcesAssembleApart)
{
    const N2KMsg a = Message(129029, 43, 10, 1);
    const N2KMsg b = Message(129029, 43, 11, 100);
    const auto framesA = FramesOf(a);
    const auto framesB = FramesOf(b);
    ASSERT_EQ(framesA.size(), framesB.size());
    std::vector<N2KMsg> done;
    for (size_t k = 0; k < framesA.size(); ++k)
        for (const auto* frame : {&framesA[k], &framesB[k]})
        {
            uint8_t index = Take(*frame);
            if (index < m_none)
            {
                done.push_back(m_node.CANMsgSlot(index).N2kMsg);
                m_node.CANMsgSlot(index).Release();
            }
        }
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].Source, 10);
    EXPECT_EQ(Data(done[0]), Data(a));
    EXPECT_EQ(done[1].Source, 11);
    EXPECT_EQ(Data(done[1]), Data(b));
}

// The frames of a fast packet may come far apart (a busy bus, a gateway that batches
// them): a gap up to the time-out continues the packet; a longer one loses it, and a line
// says so.
TEST_F(CanFramesTest, ALateContinuationLosesThePacketWithALine)
{
    const N2KMsg sent = Message(129029, 20, 7);
    const auto frames = FramesOf(sent);
    ASSERT_EQ(frames.size(), 3u);
    struct Case
    {
        uint32_t gap;
        bool complete;
    };
    const Case cases[] = {
        {150, true},
        {500, true},
        {NMEA2000::cSlotTimeoutMs, true},
        {NMEA2000::cSlotTimeoutMs + 1, false},
        {5000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.gap);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        EXPECT_EQ(Take(frames[0]), m_none);
        EXPECT_EQ(Take(frames[1]), m_none);
        g_msOfDay += c.gap;
        const uint8_t index = Take(frames[2]);
        ASSERT_EQ(index < m_none, c.complete);
        if (c.complete)
        {
            EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(sent));
            m_node.CANMsgSlot(index).Release();
        }
        EXPECT_EQ(log.Count("NMEA 2000 fast packet lost: PGN 129029 from 7, frame 2 came " + std::to_string(c.gap) +
                            " ms after frame 1"),
                  c.complete ? 0 : 1);
        // A complete fresh run still assembles.
        uint8_t again = m_none;
        for (const auto& frame : FramesOf(sent))
            again = Take(frame);
        ASSERT_LT(again, m_none) << "the resent message did not complete";
        m_node.CANMsgSlot(again).Release();
    }
}

// A packet whose last frames never come holds its slot until the time-out; the slot then
// goes to a new packet, and a line names the one lost.
TEST_F(CanFramesTest, AnAbandonedPacketIsNamedWhenItsSlotIsTaken)
{
    const auto abandoned = FramesOf(Message(129029, 20, 7));
    EXPECT_EQ(Take(abandoned[0]), m_none);
    EXPECT_EQ(Take(abandoned[1]), m_none);
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    g_msOfDay += NMEA2000::cSlotTimeoutMs;
    EXPECT_EQ(Take(FramesOf(Message(129029, 20, 8))[0]), m_none);
    EXPECT_FALSE(log.Contains("NMEA 2000 fast packet lost: PGN 129029 from 7")) << "still in time";
    g_msOfDay += 1;
    EXPECT_EQ(Take(FramesOf(Message(129029, 20, 9))[0]), m_none);
    EXPECT_EQ(log.Count("NMEA 2000 fast packet lost: PGN 129029 from 7 ended after frame 1, no frame for 751 ms"), 1);
}

// Every fast-packet slot busy with a packet its sender never finishes: a single-frame
// message is complete at once all the same, and a new fast packet takes the slot whose
// last frame came longest ago (one line), never that of a packet still coming in.
TEST_F(CanFramesTest, AFullPoolGivesUpTheOldestUnfinishedPacketOnly)
{
    const int fastPacketSlots = m_none - 1;
    ASSERT_EQ(fastPacketSlots, 32);
    const N2KMsg going = Message(129029, 20, 99, 30);
    const auto goingFrames = FramesOf(going);
    EXPECT_EQ(Take(goingFrames[0]), m_none);
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    for (int source = 0; source < 40; ++source)
    {
        ASSERT_EQ(Take(FramesOf(Message(129029, 20, static_cast<uint8_t>(source)))[0]), m_none);
        if (source == 20)
        {
            EXPECT_EQ(Take(goingFrames[1]), m_none); // the packet of source 99 goes on
        }
    }
    EXPECT_EQ(log.Count("Ran out of free CANbus buffers. Reused the oldest"), 1);

    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t index = m_node.SetN2kCANBufMsg(N2KUtils::N2ktoCanID(2, 130306, 200, 255), 8, data);
    ASSERT_LT(index, m_none) << "a single frame never waits for the pool";
    EXPECT_EQ(m_node.CANMsgSlot(index).N2kMsg.Source, 200);
    EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Bytes(data, data + 8));
    m_node.CANMsgSlot(index).Release();

    // Source 99's packet was touched after those of sources 0..20: still there.
    index = Take(goingFrames[2]);
    ASSERT_LT(index, m_none);
    EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(going));
    m_node.CANMsgSlot(index).Release();
    // The packets of the first sources were given up: their next frames are dropped.
    EXPECT_EQ(Take(FramesOf(Message(129029, 20, 0))[1]), m_none);
    EXPECT_EQ(Take(FramesOf(Message(129029, 20, 0))[2]), m_none);
    // A whole packet from a new sender is assembled in the full pool.
    const N2KMsg fresh = Message(129029, 20, 201, 60);
    for (const auto& frame : FramesOf(fresh))
        index = Take(frame);
    ASSERT_LT(index, m_none);
    EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(fresh));
}

TEST_F(CanFramesTest, SlotAgesRunOverMidnight)
{
    g_msOfDay = 86400000 - 40; // 23:59:59.960
    const N2KMsg sent = Message(129029, 20, 9);
    const auto frames = FramesOf(sent);
    EXPECT_EQ(Take(frames[0]), m_none);
    EXPECT_EQ(Take(frames[1]), m_none);
    g_msOfDay = 30; // 70 ms later, after midnight
    uint8_t index = Take(frames[2]);
    ASSERT_LT(index, m_none) << "a frame 70 ms later continues the message";
    EXPECT_EQ(Data(m_node.CANMsgSlot(index).N2kMsg), Data(sent));
    m_node.CANMsgSlot(index).Release();

    // A packet whose next frame comes past the time-out, over midnight, is lost.
    g_msOfDay = 86400000 - 10;
    EXPECT_EQ(Take(frames[0]), m_none);
    EXPECT_EQ(Take(frames[1]), m_none);
    g_msOfDay = NMEA2000::cSlotTimeoutMs;
    EXPECT_EQ(Take(frames[2]), m_none);
}

TEST_F(CanFramesTest, AFastPacketLongerThan223BytesNeverCompletes)
{
    N2KMsg sent = Message(126996, 223, 5);
    auto frames = FramesOf(sent);
    frames[0].data[1] = 230; // the length byte claims more than the transport carries
    for (const auto& frame : frames)
        EXPECT_EQ(Take(frame), m_none);
    // Oversized or empty frames are dropped.
    const uint8_t data[9] = {};
    EXPECT_EQ(m_node.SetN2kCANBufMsg(N2KUtils::N2ktoCanID(2, 130306, 1, 255), 9, data), m_none);
    EXPECT_EQ(m_node.SetN2kCANBufMsg(N2KUtils::N2ktoCanID(6, 126996, 1, 255), 0, data), m_none);
}
} // namespace
