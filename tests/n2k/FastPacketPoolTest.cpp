// The fast-packet pool seen from the receive side as the main interface board feeds it
// (one link 'C' item per CAN frame, stamped with the time the board link received it):
// unfinished packets never stop other messages, and a packet is never made of frames of
// two packets.
#include "config/ConfigManagerImplementation.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2kMessages.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/CountingN2kMonitor.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/N2kTestBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double cDegree = M_PI / 180.0;

using N2kTestBus::Frame;

std::vector<Frame> FramesOf(N2KMsg msg, uint8_t source)
{
    msg.Source = source;
    return N2kTestBus::PeerFrames(msg);
}

N2KMsg Heading(double degrees)
{
    N2KMsg msg;
    SetN2kPGN127250(msg, 1, degrees * cDegree, N2kDoubleNA, N2kDoubleNA, N2khr_true);
    return msg;
}

N2KMsg Position(double latitude)
{
    N2KMsg msg;
    SetN2kPGN129029(msg, 1, 19675, 43200.0, latitude, 11.5, 12.0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9, 1.4, 47.0,
                    0, N2kGNSSt_GPS, 0, N2kDoubleNA);
    return msg;
}

// The first frame of a fast packet that its sender never finishes.
Frame UnfinishedFirstFrame(uint32_t pgn, uint8_t source)
{
    N2KMsg msg;
    msg.SetPGN(pgn);
    for (int i = 0; i < 40; ++i)
        msg.AddByte(static_cast<uint8_t>(i));
    return FramesOf(msg, source).at(0);
}

class FastPacketPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EventLogger::ClearRateLimited();
        m_handler = std::make_unique<N2KHandler>(nullptr, m_config, nullptr, nullptr, m_bus.Bus(), m_monitor,
                                                 std::make_unique<CapturingSender>());
    }
    void TearDown() override { m_handler.reset(); }

    // One frame as the board forwards it, received at the test clock's time; the clock
    // then moves on by step milliseconds.
    void Deliver(const Frame& frame, int64_t step = 0)
    {
        DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
        item.m_timestamp = TimeUtility::CurrentTimestampMilliseconds();
        const auto word = [&](size_t first) {
            uint32_t value = 0;
            for (size_t i = first; i < first + 4; ++i)
                value = (value << 8) | (i < frame.data.size() ? frame.data[i] : 0);
            return static_cast<long>(static_cast<int32_t>(value));
        };
        item.AddIntegerDataElement(eFieldCanFrameId, static_cast<long>(frame.id), true);
        item.AddIntegerDataElement(eFieldCanFrameLength, static_cast<long>(frame.data.size()), true);
        item.AddIntegerDataElement(eFieldCanFrameData0, word(0), true);
        item.AddIntegerDataElement(eFieldCanFrameData4, word(4), true);
        m_handler->Update(item);
        N2kTestBus::Clock::Advance(step);
    }

    // The values the receive side published for the field from the address.
    std::vector<double> Published(uint8_t address, eFieldId field)
    {
        std::vector<DataItem> items;
        for (const DataItem& item : m_bus.Wait())
            if (item.m_sender == eSenderCanBus && item.m_instance == address)
                items.push_back(item);
        return ValuesOf(items, field);
    }

    N2kTestBus::Clock m_clock;
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    CountingN2kMonitor m_monitor;
    std::unique_ptr<N2KHandler> m_handler;
};

// Senders that start fast packets and never finish them, at 500 frames a second:
// forty devices each starting a GNSS position, or one device starting 32 proprietary
// fast packets. Before, during and after such a flood, a single-frame heading and a
// complete GNSS position (its frames between those of the flood) are published, each
// one of them.
TEST_F(FastPacketPoolTest, UnfinishedPacketsStopNoOtherMessage)
{
    struct Flood
    {
        const char* name;
        std::function<Frame(int)> frame; // the flood's n-th frame
    };
    const Flood floods[] = {
        {"forty senders of 129029",
         [](int n) { return UnfinishedFirstFrame(129029, static_cast<uint8_t>(100 + n % 40)); }},
        {"one device, 32 proprietary PGNs",
         [](int n) { return UnfinishedFirstFrame(130816 + static_cast<uint32_t>(n % 32), 60); }},
    };
    uint8_t address = 10;
    for (const Flood& flood : floods)
    {
        SCOPED_TRACE(flood.name);
        const uint8_t compass = address++;
        const uint8_t gnss = address++;
        int sent = 0;
        const auto flooding = [&](int frames) {
            for (int i = 0; i < frames; ++i)
                Deliver(flood.frame(sent++), 2); // 500 frames a second
        };
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        int headings = 0;
        int positions = 0;
        flooding(80); // the pool is full
        for (int round = 0; round < 200; ++round)
        {
            Deliver(FramesOf(Heading(round % 360), compass).at(0));
            ++headings;
            if (round % 10 == 0)
            {
                for (const Frame& frame : FramesOf(Position(50.0 + round / 1000.0), gnss))
                {
                    Deliver(frame);
                    flooding(1);
                }
                ++positions;
            }
            flooding(2);
        }
        // Right after the flood.
        Deliver(FramesOf(Heading(77.0), compass).at(0));
        for (const Frame& frame : FramesOf(Position(57.25), gnss))
            Deliver(frame);
        ++headings;
        ++positions;

        const std::vector<double> published = Published(compass, eFieldHeadingDegT_0500);
        ASSERT_EQ(published.size(), static_cast<size_t>(headings));
        EXPECT_NEAR(published.back(), 77.0, 0.01);
        const std::vector<double> latitudes = Published(gnss, eFieldGNSSLatitude);
        ASSERT_EQ(latitudes.size(), static_cast<size_t>(positions));
        for (int i = 0; i + 1 < positions; ++i)
            EXPECT_NEAR(latitudes[static_cast<size_t>(i)], 50.0 + 10 * i / 1000.0, 1e-7);
        EXPECT_NEAR(latitudes.back(), 57.25, 1e-7);
        EXPECT_EQ(log.Count("Ran out of free CANbus buffers. Reused the oldest"), 1) << "one line per period";
    }
}

// Two GNSS positions of one sender under one sequence id, well within 100 ms, each
// missing a frame, where the frames of the second would fill the gap of the first: no
// position is made of the two (the latitude spans frames 1 and 2), and a complete one
// after them is published as sent.
TEST_F(FastPacketPoolTest, PacketsMissingFramesAreNeverJoined)
{
    struct Case
    {
        int firstMissing;
        int secondMissing;
        bool gapSeen; // a packet's first frame came and a frame after the missing one
    };
    const Case cases[] = {{2, 0, true}, {1, 0, true}, {5, 0, true}, {0, 6, false}, {2, 1, true}, {1, 2, true}};
    uint8_t source = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "missing " << c.firstMissing << " then " << c.secondMissing);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        const std::vector<Frame> first = FramesOf(Position(57.0), source);
        std::vector<Frame> second = FramesOf(Position(58.0), source);
        ASSERT_EQ(first.size(), 7u);
        for (Frame& frame : second)
            frame.data[0] = static_cast<uint8_t>((first[0].data[0] & 0xE0) | (frame.data[0] & 0x1F));
        for (int k = 0; k < 7; ++k)
            if (k != c.firstMissing)
                Deliver(first[static_cast<size_t>(k)], 2);
        for (int k = 0; k < 7; ++k)
            if (k != c.secondMissing)
                Deliver(second[static_cast<size_t>(k)], 2);
        EXPECT_TRUE(Published(source, eFieldGNSSLatitude).empty());
        EXPECT_EQ(log.Contains("NMEA 2000 fast packet lost: PGN 129029 from " + std::to_string(source)), c.gapSeen);

        for (const Frame& frame : FramesOf(Position(58.5), source))
            Deliver(frame, 2);
        const std::vector<double> latitudes = Published(source, eFieldGNSSLatitude);
        ASSERT_EQ(latitudes.size(), 1u);
        EXPECT_NEAR(latitudes[0], 58.5, 1e-7);
        ++source;
    }
}

// The fast packets of two senders with their frames interleaved, and a single-frame
// message between them, are each published whole.
TEST_F(FastPacketPoolTest, InterleavedPacketsOfTwoSendersAssemble)
{
    const std::vector<Frame> a = FramesOf(Position(57.0), 21);
    const std::vector<Frame> b = FramesOf(Position(-33.5), 22);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
    {
        Deliver(a[k], 1);
        Deliver(b[k], 1);
        if (k == 3)
            Deliver(FramesOf(Heading(123.0), 23).at(0), 1);
    }
    ASSERT_EQ(Published(21, eFieldGNSSLatitude).size(), 1u);
    EXPECT_NEAR(Published(21, eFieldGNSSLatitude).at(0), 57.0, 1e-7);
    ASSERT_EQ(Published(22, eFieldGNSSLatitude).size(), 1u);
    EXPECT_NEAR(Published(22, eFieldGNSSLatitude).at(0), -33.5, 1e-7);
    ASSERT_EQ(Published(23, eFieldHeadingDegT_0500).size(), 1u);
    EXPECT_NEAR(Published(23, eFieldHeadingDegT_0500).at(0), 123.0, 0.01);
}
} // namespace
