/*
 * Checks the Fastnet menu frames that FastnetMenus sends through a FastNetCompiler, down to single
 * bytes. A capturing sender takes the place of the network, so a test calls SendMenus and then
 * reads back what was sent. Channel nodes and labels come from a registry that is static in
 * UserChannels, and the sending switches are static in FastNetCompiler. Both outlive a test, so
 * the fixture sets them up before each one and cleans up after it.
 */
#include "config/ConfigManagerImplementation.h"
#include "displays/UserChannels.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastnetMenus.h"
#include "logging/FastnetLogger.h"
#include "support/CapturingSender.h"
#include "support/NoMonitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

class FastnetMenusTest : public ::testing::Test
{
protected:
    FastnetMenusTest()
    {
        // Runs after the member initialisers, so anything they put in the registry is dropped too.
        ClearRegistry();
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_sendFastnetMenus = true;
        auto sender = std::make_unique<CapturingSender>();
        // Taken before the move, which leaves the local pointer null. The fixture does not own the
        // sender and must not delete it.
        m_sender = sender.get();
        m_compiler = std::make_unique<FastNetCompiler>(std::move(sender), m_monitor, nullptr,
                                                       std::make_unique<CapturingSender>());
    }
    ~FastnetMenusTest() override
    {
        ClearRegistry();
        // Static, so a test that turns menus off would otherwise leave them off for later tests in
        // the process.
        FastNetCompiler::m_sendFastnetMenus = true;
    }
    static void ClearRegistry()
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }
    // The Fastnet frames sent so far.
    std::vector<Bytes> Frames()
    {
        // Drops the 16 bytes in front of the frame in each message. A shorter message would break
        // the iterator arithmetic, so each needs at least 16.
        std::vector<Bytes> frames;
        for (const Bytes& message : m_sender->Sent())
            frames.emplace_back(message.begin() + 16, message.end());
        return frames;
    }

    NoMonitor m_monitor;
    CapturingSender* m_sender = nullptr;
    std::unique_ptr<FastNetCompiler> m_compiler;
    // Declaration order matters: m_channels is built from m_config, and m_menus from the address
    // of m_channels.
    ConfigManagerImplementation m_config;
    UserChannels m_channels{m_config, nullptr, nullptr};
    FastnetMenus m_menus{&m_channels};
};
} // namespace

TEST_F(FastnetMenusTest, OneTransmissionIsThePageAndFifteenSubItems)
{
    UserChannels::SetChannelNode(198, 1, true);
    UserChannels::SetChannelLabel(198, 1, "AFT_DPTH M");
    UserChannels::SetChannelLabel(60, 0, "Boom_Vang");
    m_menus.SendMenus(m_compiler.get());
    const std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 16U);

    // 21 bytes: five of header, then the 16 (0x10) that the third byte gives. The header adds up
    // to 768, which is 0 modulo 256. Page 433 is sent as 0x01 0xB1, and the name is filled with
    // spaces to ten characters.
    EXPECT_EQ(frames[0], (Bytes{0xFF, 0x05, 0x10, 0xFC, 0xF0, 0x00, 0x00, 0xC3, 0x01, 0xB1, 0x14, 'O', 'Z', 'P', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' '}));
    // Page, channel and the value expected in byte 12, in sending order.
    const std::vector<std::tuple<int, int, int>> expected = {
        {260, 198, 4}, {260, 199, 5}, {260, 200, 6}, {261, 72, 6},  {262, 87, 6},
        {262, 90, 10}, {263, 60, 20}, {263, 158, 20}, {267, 220, 6}, {267, 221, 6},
        {274, 253, 20}, {433, 212, 1}, {433, 213, 3}, {433, 214, 2}, {433, 254, 0}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const Bytes& frame = frames[i + 1];
        SCOPED_TRACE(std::get<1>(expected[i]));
        ASSERT_EQ(frame.size(), 25U);
        EXPECT_EQ(frame[3], 0xFC);
        EXPECT_EQ(frame[5], i + 1) << "sequence";
        EXPECT_EQ(frame[7], 0xC1);
        // High byte first: 0x01 and 0x04 give page 260.
        EXPECT_EQ((frame[8] << 8) | frame[9], std::get<0>(expected[i]));
        EXPECT_EQ(frame[11], std::get<1>(expected[i]));
        EXPECT_EQ(frame[12], std::get<2>(expected[i]));
    }
    // The node and label come from the user channels; without a label the name is CH and
    // the channel number.
    EXPECT_EQ(frames[1][1], 1);
    // Underscores in a label go out as spaces.
    EXPECT_EQ(std::string(frames[1].begin() + 15, frames[1].end()), "AFT DPTH M");
    // Channel 199 was given no node, so 5 is used.
    EXPECT_EQ(frames[2][1], 5);
    EXPECT_EQ(std::string(frames[2].begin() + 15, frames[2].end()), "CH199     ");
    EXPECT_EQ(std::string(frames[7].begin() + 15, frames[7].end()), "Boom Vang ");
}

TEST_F(FastnetMenusTest, AtMostFourTransmissionsAfterAReset)
{
    for (int i = 0; i < 5; ++i)
        m_menus.SendMenus(m_compiler.get());
    // The fifth call sends nothing and leaves the count at 4.
    EXPECT_EQ(Frames().size(), 4U * 16U);
    EXPECT_EQ(m_menus.GetMenuSendCount(), 4);
    m_menus.ResetMenuSendCount();
    m_menus.SendMenus(m_compiler.get());
    EXPECT_EQ(Frames().size(), 5U * 16U);

    // Callers on several threads share the four.
    m_menus.ResetMenuSendCount();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this] { m_menus.SendMenus(m_compiler.get()); });
    for (std::thread& thread : threads)
        thread.join();
    // Five transmissions came before, and only four of the eight threads add one: 9 x 16 = 144
    // frames.
    EXPECT_EQ(Frames().size(), 9U * 16U);
}

TEST_F(FastnetMenusTest, WithMenusOffTransmissionsCountButSendNothing)
{
    FastNetCompiler::m_sendFastnetMenus = false;
    m_menus.SendMenus(m_compiler.get());
    m_menus.SendMenus(m_compiler.get());
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(m_menus.GetMenuSendCount(), 2);
}

TEST_F(FastnetMenusTest, PagesAndTheirChannels)
{
    const auto pages = m_menus.GetMenusForTransmit();
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(pages[0], (FastnetMenus::MenuItem{5, "OZP", 433, 20}));

    m_menus.AddChannelToMenu(999, 5, 1, true); // no such page
    m_menus.AddChannelToMenu(264, 224, 7, true);
    auto items = m_menus.GetMenuItemsForTransmit();
    ASSERT_EQ(items.size(), 16U);
    // Index 8 because sub-items follow page order: eight belong to pages 260 to 263.
    EXPECT_EQ(items[8], (FastnetMenus::SubItem{5, 264, 7, 224, "CH224"}));

    // A page made again loses its channels.
    m_menus.AddMenu(433, "Mine", 0, false);
    m_menus.AddChannelToMenu(433, 0, 1, true); // channel 0 is never sent
    EXPECT_TRUE(m_menus.GetMenusForTransmit().empty());
    items = m_menus.GetMenuItemsForTransmit();
    // 16 less the four channels page 433 had; channel 0 adds none.
    EXPECT_EQ(items.size(), 12U);
}
