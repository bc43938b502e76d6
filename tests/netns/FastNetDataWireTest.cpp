/*
 * Runs the same full pass through two FastNetData sinks and checks that the fake board hears on
 * port 2040 the frames the first sink built. The first writes into a CapturingSender, whose
 * messages become the expected list; the second sends over the network. Frames are compared by
 * position, so both passes need the same configuration, channel registry and time. Some frames are
 * also compared with fixed bytes, which would show an error common to both sinks.
 */
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "displays/UserChannels.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "fastnet/FastNetUtils.h"
#include "logging/FastnetLogger.h"
#include "support/CapturingSender.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"
#include "support/NoMonitor.h"
#include "support/SinkPass.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Message = FakeInterfaceBoard::Message;

class FastNetDataWireTest : public ::testing::Test
{
protected:
    FastNetDataWireTest()
    {
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_sendFastnetMenus = true;
        // The registry is static and may hold channels of an earlier test. It is cleared before
        // the calls below, or the channels they enable would be lost.
        ClearRegistry();
        m_config.InsertValue(Section::cFastnetOutput, Key::cFNCompassType, "Magnetic");
        m_config.InsertValue(Section::cFastnetOutput, "DepthSourcePrimary", "Primary,x,true");
        for (unsigned short channel : {11, 52, 73, 233, 234, 256})
            UserChannels::SetChannelEnabled(channel);
        UserChannels::SetChannelEnabled(120);
        UserChannels::SetChannelLabel(120, 5, "USER 120");
    }
    ~FastNetDataWireTest() override { ClearRegistry(); }

    // Locks the registry's mutex, which is not recursive, so the caller must not hold it already.
    static void ClearRegistry()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }

    // Every operation of the sink once, as one distribution pass would call them.
    static void FullSend(FastNetData& sink)
    {
        sink.LoadConfig(true);
        SinkPass pass;
        pass.userValues[120] = 3.5;
        // Reads the registry entry that the constructor enabled and labelled, so that set-up has
        // to come first.
        pass.userChannels[120] = UserChannels::GetChannelInfo(120);
        // A fixed time, so that frames carrying the time come out alike in both passes.
        pass.SendTo(sink, 1800000000);
        sink.SendProcessorData("192.168.1.5");
        sink.SendLighting(3);
        FastNetData::SendMob(false);
    }

    ConfigManagerImplementation m_config;
    NoMonitor m_monitor;
};
} // namespace

TEST_F(FastNetDataWireTest, TheBoardDecodesEveryFrameOfAFullSend)
{
    // The frames as the sink builds them, kept instead of sent.
    std::vector<Bytes> expected;
    {
        auto plain = std::make_unique<CapturingSender>();
        // Ownership moves on to the compiler and then to the sink, so this pointer is good only
        // while the sink lives; the frames are copied out inside the block for that reason.
        CapturingSender* sent = plain.get();
        auto compiler = std::make_unique<FastNetCompiler>(std::move(plain), m_monitor, nullptr,
                                                          std::make_unique<CapturingSender>());
        FastNetData sink(m_config, nullptr, nullptr, nullptr, nullptr, std::move(compiler), nullptr);
        FullSend(sink);
        // Cuts off the 16 bytes of board-link header, leaving what the board reports as the frame.
        for (const Bytes& message : sent->Sent())
            expected.emplace_back(message.begin() + 16, message.end());
    }
    // With an empty list the wait below would succeed at once and the loop would compare nothing.
    ASSERT_GT(expected.size(), 40U);

    // Listens before the second sink exists, because multicast is not kept for a late listener and
    // the announces come first.
    FakeInterfaceBoard board;
    {
        FastNetData sink(m_config, nullptr, m_monitor, nullptr, nullptr, nullptr);
        FullSend(sink);
        ASSERT_TRUE(LanPeer::WaitFor([&] { return board.Heard(2040).size() >= expected.size(); }))
            << board.Heard(2040).size() << " of " << expected.size();
    }
    const std::vector<Message> heard = board.Heard(2040);
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i)
    {
        EXPECT_TRUE(heard[i].wellFormed) << i;
        // Equality shows that both passes agree; the checksum shows that the header is consistent
        // in itself.
        EXPECT_TRUE(FastNetUtils::ValidateChecksum(heard[i].frame.data(), 0, FastNetUtils::cHeaderSize)) << i;
        EXPECT_EQ(heard[i].frame, expected[i]) << i;
    }

    // The bytes the displays rely on: the announces, the magnetic heading with its mode
    // byte, the boat speed with its pulses and the apparent wind.
    auto find = [&](const Bytes& frame) {
        for (const Message& message : heard)
            if (message.frame == frame)
                return true;
        return false;
    };
    // The second byte rises by 4 from one announce to the next, so the checksum falls by 4: F4,
    // F0, EC.
    EXPECT_EQ(heard[0].frame, (Bytes{0xFF, 0x01, 0x02, 0x0A, 0xF4, 0x00, 0x00}));
    EXPECT_EQ(heard[1].frame, (Bytes{0xFF, 0x05, 0x02, 0x0A, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(heard[2].frame, (Bytes{0xFF, 0x09, 0x02, 0x0A, 0xEC, 0x00, 0x00}));
    EXPECT_TRUE(find(Bytes{0xFF, 0x05, 0x04, 0x01, 0xF7, 0x49, 0x08, 0xCC, 0x2D, 0x01}));
    EXPECT_TRUE(find(Bytes{0xFF, 0x01, 0x0A, 0x01, 0xF5, 0x41, 0x92, 0xFA, 0x8A, 0x42, 0x0A, 0x02, 0x8A, 0x0C, 0xB2}));
    EXPECT_TRUE(find(Bytes{0xFF, 0x05, 0x12, 0x01, 0xE9, 0x4D, 0x61, 0x00, 0x99, 0x4F, 0x61, 0x00, 0x4F, 0x4E, 0x0A,
                           0x05, 0xFA, 0x05, 0xFA, 0x51, 0x13, 0xA0, 0x1E}));
}
