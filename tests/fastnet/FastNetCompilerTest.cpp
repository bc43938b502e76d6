/*
 * Checks the Fastnet frames that a FastNetCompiler builds and hands to its two senders, byte by
 * byte. A call on the compiler ends in a message kept by a CapturingSender; FrameOf checks that
 * message's 16-byte carriage and returns the frame behind it, which the tests compare. A frame is
 * destination, source, body size, command and header checksum, then the body. The bus capture, the
 * recording logger and the event log watch show what else a send leaves behind. The output and
 * menu gates are statics shared by the compilers in the process, so the fixture puts them back
 * before and after a test.
 */
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetUtils.h"
#include "logging/FastnetLogger.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/RecordingFastnetLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// The frame a board-link message carries, after checking the carriage: link 'F', from
// the processor 15/0 to the main interface board 14/0, type 'D', one raw field of the
// frame, the acknowledge flag in the bit field.
Bytes FrameOf(const Bytes& message, int acknowledge)
{
    // The expectation alone would let the function run on, and an ASSERT macro cannot be used in a
    // function that returns a value, so the if below leaves before bytes 0 to 15 are read.
    EXPECT_GE(message.size(), 16U);
    if (message.size() < 16)
        return {};
    EXPECT_EQ(message[0], 'F');
    EXPECT_EQ(message[7], 15);
    EXPECT_EQ(message[8], 0);
    EXPECT_EQ(message[9], 14);
    EXPECT_EQ(message[10], 0);
    EXPECT_EQ(message[11], 'D');
    EXPECT_EQ(message[12], acknowledge);
    EXPECT_EQ(message[13], 1);
    // The length is stored low byte first and counts the frame without its carriage: an 11-byte
    // frame has 0x0B, 0x00 here, in a message of 27 bytes.
    EXPECT_EQ(static_cast<size_t>(message[14] | (message[15] << 8)), message.size() - 16);
    return Bytes(message.begin() + 16, message.end());
}

// Builds one compiler with two captured senders, so a test can tell which way a frame went. The
// bus and the logger are declared before the compiler and so are still there while it is
// destroyed.
class FastNetCompilerTest : public ::testing::Test
{
protected:
    FastNetCompilerTest()
    {
        ResetStatics();
        auto plain = std::make_unique<CapturingSender>();
        auto acknowledged = std::make_unique<CapturingSender>();
        // The raw pointers are taken before the senders move into the compiler, and are usable
        // only while the compiler lives.
        m_plain = plain.get();
        m_acknowledged = acknowledged.get();
        m_compiler = std::make_unique<FastNetCompiler>(std::move(plain), m_logger, m_bus.Bus(), std::move(acknowledged));
    }
    ~FastNetCompilerTest() override { ResetStatics(); }

    static void ResetStatics()
    {
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_sendFastnetMenus = true;
        FastNetCompiler::m_shutdownTime = 0;
    }

    // The frames of the plain sends; acknowledge is the bit field each must carry.
    std::vector<Bytes> Plain(int acknowledge)
    {
        // The sender's list is read from its start on each call, so the result holds the frames
        // since the compiler was built, not since the last call.
        std::vector<Bytes> frames;
        for (const Bytes& message : m_plain->Sent())
            frames.push_back(FrameOf(message, acknowledge));
        return frames;
    }
    // Expects exactly one plain frame since the fixture was built, so a test calls it before its
    // second send. Without a frame it returns an empty one instead of reading back() of an empty
    // vector.
    Bytes OnlyPlain(int acknowledge)
    {
        std::vector<Bytes> frames = Plain(acknowledge);
        EXPECT_EQ(frames.size(), 1U);
        return frames.empty() ? Bytes() : frames.back();
    }

    BusCapture m_bus;
    RecordingFastnetLogger m_logger;
    CapturingSender* m_plain = nullptr;
    CapturingSender* m_acknowledged = nullptr;
    std::unique_ptr<FastNetCompiler> m_compiler;
};

std::string Text(const Bytes& bytes, size_t from)
{
    return std::string(bytes.begin() + static_cast<long>(from), bytes.end());
}
} // namespace

TEST_F(FastNetCompilerTest, FramesAreByteExact)
{
    // 3725 s is 1 h 2 min 5 s, sent as 01 02 05. The header bytes FF + 05 + 06 + 01 make 0x10B, so
    // the checksum F5 brings the five bytes to 0x200, a low byte of 0.
    m_compiler->SendTime(3725, 0x12);
    EXPECT_EQ(OnlyPlain(0), (Bytes{0xFF, 0x05, 0x06, 0x01, 0xF5, 0x12, 0x05, 0x01, 0x01, 0x02, 0x05}));

    auto mobSender = std::make_unique<CapturingSender>();
    CapturingSender* mob = mobSender.get();
    FastNetCompiler mobCompiler(std::move(mobSender), m_logger, nullptr, std::make_unique<CapturingSender>());
    mobCompiler.SendMob(eMobTrigger);
    ASSERT_EQ(mob->Sent().size(), 1U);
    EXPECT_EQ(FrameOf(mob->Sent()[0], 1), (Bytes{0xFF, 0x05, 0x02, 0x04, 0xF6, 0x00, 0x01}));

    auto menuSender = std::make_unique<CapturingSender>();
    CapturingSender* menu = menuSender.get();
    FastNetCompiler menuCompiler(std::move(menuSender), m_logger, nullptr, std::make_unique<CapturingSender>());
    // Channel 433 is 0x01B1 and takes two bytes, high byte first, then 20 as 0x14. The name is
    // filled with spaces to ten characters, which makes the body 6 + 10 = 16 bytes, the 0x10 in
    // the header.
    menuCompiler.SendFastnetMenuItem(5, "OZP", 433, 20);
    ASSERT_EQ(menu->Sent().size(), 1U);
    EXPECT_EQ(FrameOf(menu->Sent()[0], 1), (Bytes{0xFF, 0x05, 0x10, 0xFC, 0xF0, 0x00, 0x00, 0xC3, 0x01, 0xB1, 0x14,
                                                  0x4F, 0x5A, 0x50, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));

    m_compiler->SendAlarm(0xC1, true, 5);
    ASSERT_EQ(m_acknowledged->Sent().size(), 1U);
    EXPECT_EQ(FrameOf(m_acknowledged->Sent()[0], 1), (Bytes{0xFE, 0x05, 0x02, 0xE8, 0x13, 0x00, 0xC1}));
    EXPECT_EQ(m_plain->Sent().size(), 1U) << "an alarm frame goes only the acknowledged way";
}

TEST_F(FastNetCompilerTest, EncodersWriteTheirFrames)
{
    struct Case
    {
        const char* name;
        std::function<void(FastNetCompiler&)> send;
        int acknowledge;
        Bytes frame; // checksum byte 4 filled in below
    };
    const unsigned char extra[] = {0xAA, 0xBB};
    // Values are written high byte first: 40000 in two bytes is 9C 40, -2 in four is FF FF FF FE.
    // Texts turn an underscore into a space and are filled to ten characters, and the label
    // carries just the low byte of its channel, 0x13C giving 0x3C.
    const std::vector<Case> cases = {
        {"data, source 0 is node 5", [&](FastNetCompiler& c) { c.SendFastnetDataFormat(65, 1234, 0x61, 0, 2, extra); },
         0, {255, 5, 4, 0x01, 0, 65, 0x61, 0x04, 0xD2, 0xAA, 0xBB}},
        {"data, 4-byte value", [](FastNetCompiler& c) { c.SendFastnetDataFormat(205, -2, 0x04, 1); },
         0, {255, 1, 6, 0x01, 0, 205, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"data, 40000 in two bytes", [](FastNetCompiler& c) { c.SendFastnetDataFormat(65, 40000, 0x61, 5); },
         0, {255, 5, 4, 0x01, 0, 65, 0x61, 0x9C, 0x40}},
        {"response", [](FastNetCompiler& c) { c.SendFastnetResponse(0x21, 0x10, 0xD4, 'u', 7, 0x31, 0); },
         0, {0x21, 5, 5, 0xD4, 0, 0x10, 'u', 0x31, 0x00, 0x07}},
        {"request keeps the sequence", [](FastNetCompiler& c) { c.SendFastnetRequest(18, 0xCF, 0xAF); },
         0, {18, 5, 2, 0xCF, 0, 0, 0xAF}},
        {"announce", [](FastNetCompiler& c) { c.SendFastnetAnnounce(9); }, 1, {255, 9, 2, 0x0A, 0, 0, 0}},
        {"acknowledge", [](FastNetCompiler& c) { c.SendFastnetAck(0x30, 0x42); }, 0, {0x30, 5, 1, 0xFD, 0, 0x42}},
        {"lighting", [](FastNetCompiler& c) { c.SendLighting(3); }, 0, {255, 5, 1, 0xC9, 0, 3}},
        {"channel enable", [](FastNetCompiler& c) { c.SendChannelEnable(1, 65); }, 1, {255, 1, 4, 0xFC, 0, 0, 65, 0, 0}},
        {"calibration change", [](FastNetCompiler& c) { c.SendCalChange(255, 5, 73, 0xD4, 0x31, 0x1234); },
         1, {255, 5, 5, 0xD4, 0, 0, 73, 0x31, 0x12, 0x34, 0x00}},
        {"MOB cancel", [](FastNetCompiler& c) { c.SendMob(eMobCancel); }, 1, {255, 5, 2, 0x04, 0, 0, 3}},
        {"sub-item", [](FastNetCompiler& c) { c.SendFastnetSubsetMenuItem(1, 260, 4, 198, "AFT DPTH M"); },
         1, {255, 1, 20, 0xFC, 0, 0, 0x00, 0xC1, 0x01, 0x04, 0x00, 198, 4, 0x00, 0x00, 'A', 'F', 'T', ' ', 'D', 'P',
             'T', 'H', ' ', 'M'}},
        {"label", [](FastNetCompiler& c) { c.SendFastnetChannelLabel(0x13C, 1, "Boom_Vang"); },
         1, {255, 5, 12, 0x02, 0, 0x3C, 1, 'B', 'o', 'o', 'm', ' ', 'V', 'a', 'n', 'g', ' '}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new compiler per case keeps the sequence byte at 0 in the expected frames and makes
        // the one captured send belong to this case.
        auto sender = std::make_unique<CapturingSender>();
        CapturingSender* captured = sender.get();
        FastNetCompiler compiler(std::move(sender), m_logger, nullptr, std::make_unique<CapturingSender>());
        c.send(compiler);
        Bytes expected = c.frame;
        expected[4] = FastNetUtils::HeaderChecksum(expected.data());
        ASSERT_EQ(captured->Sent().size(), 1U);
        EXPECT_EQ(FrameOf(captured->Sent()[0], c.acknowledge), expected);
    }
}

// Requests carry the current sequence number without using it up; MOB and channel enable frames
// take it and move it on. The counter is one byte shared by these kinds of frame.
TEST_F(FastNetCompilerTest, SequenceAdvancesPerFrameAndWraps)
{
    m_compiler->SendFastnetRequest(18, 0xCF, 0xAF); // takes 0, leaves it
    m_compiler->SendMob(eMobTrigger);               // takes 0
    m_compiler->SendMob(eMobTrigger);               // takes 1
    m_compiler->SendFastnetRequest(18, 0xCF, 0xAF); // takes 2, leaves it
    std::vector<int> sequences;
    for (const Bytes& message : m_plain->Sent())
        sequences.push_back(message[16 + 5]);
    EXPECT_EQ(sequences, (std::vector<int>{0, 0, 1, 2}));
    // The counter stands at 2, as the last request left it. 254 frames take 2 to 255, so the next
    // one must take 0.
    for (int i = 0; i < 254; ++i) // 2 to 255
        m_compiler->SendChannelEnable(5, 1);
    m_compiler->SendMob(eMobTrigger);
    EXPECT_EQ(m_plain->Sent().back()[16 + 5], 0) << "255 wraps to 0";
}

TEST_F(FastNetCompilerTest, ChannelDataFramesArePublishedAndEveryFrameMonitored)
{
    m_compiler->SendFastnetDataFormat(65, 123, 0x61, 5);
    m_compiler->SendFastnetAnnounce(5);
    m_compiler->SendMob(eMobTrigger);
    std::vector<DataItem> items = m_bus.Wait();
    ASSERT_EQ(items.size(), 1U) << "only the command-0x01 frame is published";
    EXPECT_EQ(items[0].m_sender, eSenderOZProcessor);
    EXPECT_EQ(items[0].m_instance, eInstanceInternal);
    EXPECT_EQ(items[0].m_linkId, eLinkFastnet);
    unsigned char* data = nullptr;
    const int length = items[0].GetMessageData(&data);
    ASSERT_EQ(length, 9);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{255, 5, 4, 1, 0xF7, 65, 0x61, 0, 123}));

    std::vector<Bytes> monitored = m_logger.Frames();
    ASSERT_EQ(monitored.size(), 3U);
    EXPECT_EQ(monitored[0], (Bytes{255, 5, 4, 1, 0xF7, 65, 0x61, 0, 123}));
    EXPECT_EQ(monitored[2][3], 0x04);
    EXPECT_TRUE(m_logger.AllTransmitted());
}

TEST_F(FastNetCompilerTest, FramesOutsideTheLimitsAreRefused)
{
    EventLogWatch log;
    // The largest frame is 5 header bytes and 47 body bytes, 52 in all. It goes first to show that
    // the limit itself still passes, before the refusals start.
    Bytes largest(52, 0);
    largest[0] = 255;
    largest[1] = 5;
    largest[2] = 47;
    largest[3] = 0x02;
    largest[4] = FastNetUtils::HeaderChecksum(largest.data());
    Bytes copy = largest;
    m_compiler->SendToNetwork(copy.data(), 52, false);
    EXPECT_EQ(OnlyPlain(0), largest);
    EXPECT_EQ(copy, Bytes(52, 0)) << "a sent frame's bytes are zeroed";

    // One byte over the limit, though the size byte still says 47: the length passed in is checked
    // as well as the header.
    Bytes tooLong(53, 0);
    tooLong[2] = 47;
    m_compiler->SendToNetwork(tooLong.data(), 53, false);
    Bytes tooShort(4, 0);
    m_compiler->SendToNetwork(tooShort.data(), 4, false);
    // The buffer is short enough, but a size byte of 48 promises a 53-byte frame. It is refused on
    // the plain and on the acknowledged way.
    Bytes sizeTooLarge = {255, 5, 48, 1, 0, 0};
    m_compiler->SendToNetwork(sizeTooLarge.data(), 6, false);
    m_compiler->SendToNetworkAck(sizeTooLarge.data(), 6, true);
    Bytes relayed = {255, 5, 0, 1, 0};
    m_compiler->SendToNetwork(9, relayed.data(), 5);
    // Extra bytes past the frame's limit, or past its buffer, are not sent.
    const std::vector<unsigned char> extra(100, 0xAA);
    // 5 header bytes, 4 for the field and 44 extra come to 53, one too many; the response with 100
    // extra bytes goes further past the limit.
    m_compiler->SendFastnetDataFormat(65, 1, 0x61, 5, 44, extra.data());
    m_compiler->SendFastnetResponse(0x21, 65, 0xD4, 'u', 1, 0x31, 5, 100, extra.data());
    EXPECT_EQ(m_plain->Sent().size(), 1U);
    EXPECT_TRUE(m_acknowledged->Sent().empty());
    EXPECT_TRUE(log.Contains("Max Fastnet Message Size Exceeded 53"));
    EXPECT_EQ(log.Count("Max Fastnet Message Size Exceeded"), 1) << "once a minute";
    EXPECT_TRUE(log.Contains("Fastnet Message Header Size Exceeded 48"));
}

TEST_F(FastNetCompilerTest, FieldByFieldFramesStayWithinTheirLimits)
{
    // These calls work as one sequence on a frame the compiler holds: BuildFastnetHeader starts
    // it, AddDataToHeader appends fields and SendMessage sends the result. After a send the next
    // frame starts with a new header.
    m_compiler->BuildFastnetHeader(5, 1);
    m_compiler->SendMessage(false);
    EXPECT_TRUE(m_plain->Sent().empty()) << "a header alone is not sent";

    m_compiler->BuildFastnetHeader(5, 1);
    m_compiler->AddDataToHeader(65, 1234, 0x61);
    m_compiler->SendMessage(false);
    const Bytes expected = {255, 5, 4, 1, FastNetUtils::HeaderChecksum(Bytes{255, 5, 4, 1}.data()), 65, 0x61, 0x04,
                            0xD2};
    EXPECT_EQ(OnlyPlain(0), expected);

    // Seven 4-byte fields fill 47 bytes; the eighth would pass the 52-byte frame and is
    // refused, not written.
    EventLogWatch log;
    m_compiler->BuildFastnetHeader(1, 1);
    for (unsigned short channel = 1; channel <= 12; ++channel)
        m_compiler->AddDataToHeader(channel, static_cast<int>(channel), 0x04);
    m_compiler->SendMessage(false);
    const Bytes frame = Plain(0).back();
    ASSERT_EQ(frame.size(), 47U);
    EXPECT_EQ(frame[2], 42);
    EXPECT_EQ(frame[5 + 6 * 6], 7) << "the last field written is channel 7";
    EXPECT_TRUE(log.Contains("does not fit the frame"));
    // Covers the five header bytes, whose checksum has to fit the final size of 42, not the size
    // at the start.
    EXPECT_TRUE(FastNetUtils::ValidateChecksum(frame.data(), 0, 5));
}

TEST_F(FastNetCompilerTest, PositionTakesItsLengthFromTheDecimals)
{
    // Three decimals give a latitude of 10 characters and a longitude of 11; with the leading GP
    // that is a body of 23 bytes and a frame of 28.
    m_compiler->SendLatLong(5, "5130.123 N", "00012.345 W", 3);
    const Bytes frame = OnlyPlain(0);
    ASSERT_EQ(frame.size(), 28U);
    EXPECT_EQ(frame[2], 23);
    EXPECT_EQ(frame[3], 0x03);
    EXPECT_EQ(Text(frame, 5), "GP5130.123 N00012.345 W");

    // Texts that do not add up to the length the decimals give are not sent.
    m_compiler->SendLatLong(5, "5130.1 N", "00012.345 W", 3);
    m_compiler->SendLatLong(5, "5130.123 N", "00012.345 W", 20);
    EXPECT_EQ(m_plain->Sent().size(), 1U);
}

TEST_F(FastNetCompilerTest, TimesGoOutUniversalFirst)
{
    // 90061 s is 25 h 1 min 1 s. These channels carry a time of day, so the full day drops out and
    // 1, 1, 1 is sent, unlike SendTime, which would keep the 25. Channel 0xDD has the universal
    // time, 0xDC the local one.
    m_compiler->SendUTCLocalTime(3600 * 25 + 61, 7200, 99);
    const std::vector<Bytes> frames = Plain(0);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(Bytes(frames[0].begin() + 5, frames[0].end()), (Bytes{0xDD, 0x05, 0x01, 1, 1, 1}));
    EXPECT_EQ(Bytes(frames[1].begin() + 5, frames[1].end()), (Bytes{0xDC, 0x05, 0x01, 2, 0, 0}));
}

// A time's hours go whole into their byte: a duration of a day or more is no few hours. One
// the byte cannot carry is not sent as a smaller one: the channel is switched off instead.
TEST_F(FastNetCompilerTest, TimesKeepTheirHoursOrSwitchTheChannelOff)
{
    const Bytes off = {0x06, 0x00, 0xBE, 0xE8, 0xE8};
    // The hour is a single byte, so the bound is 255 x 3600 + 3599 = 921599 s. One second more
    // gives the off frame, and so does a negative time.
    const struct
    {
        int seconds;
        Bytes value; // format and value bytes of the channel's field
    } cases[] = {
        {0, {0x05, 0x01, 0, 0, 0}},
        {59, {0x05, 0x01, 0, 0, 59}},
        {86399, {0x05, 0x01, 23, 59, 59}},
        {86400, {0x05, 0x01, 24, 0, 0}},
        {180000, {0x05, 0x01, 50, 0, 0}},
        {129600, {0x05, 0x01, 36, 0, 0}},     // a day and a half
        {921599, {0x05, 0x01, 255, 59, 59}},  // the most the hour byte carries
        {921600, off},
        {2147483647, off},
        {-1, off},
    };
    for (const auto& c : cases)
    {
        m_compiler->SendTime(3725, 0xED); // a value before: an off frame switches it off
        const size_t before = m_plain->Sent().size();
        m_compiler->SendTime(c.seconds, 0xED);
        ASSERT_EQ(m_plain->Sent().size(), before + 1) << c.seconds;
        // An off frame asks for an acknowledgement and a time frame does not, so the expected flag
        // follows from the expected value.
        const Bytes frame = FrameOf(m_plain->Sent().back(), c.value == off ? 1 : 0);
        ASSERT_EQ(frame.size(), 11U) << c.seconds;
        EXPECT_EQ(frame[5], 0xED) << c.seconds;
        EXPECT_EQ(Bytes(frame.begin() + 6, frame.end()), c.value) << c.seconds;
    }
}

TEST_F(FastNetCompilerTest, OffFrameOnlyForAChannelThisSenderPutAValueOn)
{
    // The compiler keeps track of the channels it put a value on. With none on 0x12 there is
    // nothing to switch off; after a time there is one off frame, and the second call finds the
    // channel already off.
    m_compiler->SendOffMessage(0x12, 5);
    EXPECT_TRUE(m_plain->Sent().empty());
    m_compiler->SendTime(3725, 0x12);
    m_compiler->SendOffMessage(0x12, 5);
    m_compiler->SendOffMessage(0x12, 5);
    ASSERT_EQ(m_plain->Sent().size(), 2U);
    Bytes expected = {254, 5, 6, 0x01, 0, 0x12, 0x06, 0x00, 0xBE, 0xE8, 0xE8};
    expected[4] = FastNetUtils::HeaderChecksum(expected.data());
    EXPECT_EQ(FrameOf(m_plain->Sent()[1], 1), expected);
    EXPECT_EQ(FastNetUtils::FormatStringFromInt(0x00BEE8E8, 0x06), " 0FF");

    // Channels of the field builder count too; a channel above 255 marks nothing.
    m_compiler->BuildFastnetHeader(5, 1);
    // 0x141 has the low byte 0x41. If that byte alone set the mark, the SendOffMessage for 0x41
    // below would send a fourth frame.
    m_compiler->AddDataToHeader(0x141, 1, 0x61);
    m_compiler->SendMessage(false);
    m_compiler->SendOffMessage(0x41, 5);
    EXPECT_EQ(m_plain->Sent().size(), 3U);
}

TEST_F(FastNetCompilerTest, EnableListsGoOutNineChannelsAFrameTheLastFirst)
{
    std::vector<unsigned short> channels;
    for (unsigned short c = 1; c <= 20; ++c)
        channels.push_back(c);
    m_compiler->SetEnablePause([] {});
    // Ten channels split into 9 and 1, and the remainder goes first: channel 10 in a frame of size
    // 4, then channels 1 to 9 in one of size 1 + 9 x 3 = 28.
    m_compiler->SendChannelEnableList(1, std::vector<unsigned short>(channels.begin(), channels.begin() + 10));
    std::vector<Bytes> frames = Plain(1);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0], (Bytes{255, 1, 4, 0xFC, FastNetUtils::HeaderChecksum(Bytes{255, 1, 4, 0xFC}.data()), 0, 10,
                                0, 0}));
    ASSERT_EQ(frames[1].size(), 33U);
    EXPECT_EQ(frames[1][2], 28);
    EXPECT_EQ(frames[1][5], 1);
    EXPECT_EQ(frames[1][6], 1);
    // Entries take three bytes from byte 6 on, with the channel first, so the ninth is at 6 + 8 x
    // 3 = 30.
    EXPECT_EQ(frames[1][30], 9);

    m_compiler->SendChannelEnableList(5, channels);
    frames = Plain(1);
    ASSERT_EQ(frames.size(), 5U);
    EXPECT_EQ(frames[2].size(), 12U);
    EXPECT_EQ(frames[2][2], 7);
    EXPECT_EQ(frames[2][6], 19);
    EXPECT_EQ(frames[3][6], 10);
    EXPECT_EQ(frames[3][2], 28);
    EXPECT_EQ(frames[4][6], 1);
    EXPECT_EQ(frames[4][2], 28);
    EXPECT_EQ((std::vector<int>{frames[2][5], frames[3][5], frames[4][5]}), (std::vector<int>{2, 3, 4}));

    // An empty list still sends a frame, whose body is just the sequence byte.
    m_compiler->SendChannelEnableList(5, {});
    frames = Plain(1);
    ASSERT_EQ(frames.size(), 6U);
    EXPECT_EQ(frames[5].size(), 6U);
    EXPECT_EQ(frames[5][2], 1);
}

// The pause after each enable frame holds no lock: a MOB frame (same lock as the enable
// frames) goes out during it.
TEST_F(FastNetCompilerTest, ThePauseAfterAnEnableFrameHoldsNoLock)
{
    int pauses = 0;
    bool sentDuringPause = true;
    // Kept beyond the pause: were the lock held, the MOB frame would wait for its end.
    std::vector<std::future<void>> mobs;
    // Runs while SendChannelEnableList is still under way and tries a MOB frame from another
    // thread. The futures live outside because a future from std::async waits for its task when it
    // is destroyed, which inside this callback could block for good.
    m_compiler->SetEnablePause([&] {
        ++pauses;
        mobs.push_back(std::async(std::launch::async, [&] { m_compiler->SendMob(eMobTrigger); }));
        // Tested first, the flag keeps a false value and spares a second wait of ten seconds after
        // a failure.
        sentDuringPause =
            sentDuringPause && mobs.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    m_compiler->SendChannelEnableList(5, std::vector<unsigned short>(12, 7));
    EXPECT_EQ(pauses, 2);
    EXPECT_TRUE(sentDuringPause);
    const std::vector<Bytes> frames = Plain(1);
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[1][3], 0x04);
    EXPECT_EQ(frames[3][3], 0x04);
}

TEST_F(FastNetCompilerTest, NamesAreTenCharacters)
{
    struct Case
    {
        const char* name;
        const char* sent;
    };
    // The names cover one to fill up, an underscore that becomes a space, twelve characters cut to
    // ten, and an empty name sent as ten spaces.
    for (const Case& c : {Case{"OZP", "OZP       "}, Case{"A_B", "A B       "}, Case{"ABCDEFGHIJKL", "ABCDEFGHIJ"},
                          Case{"", "          "}})
    {
        m_compiler->SendFastnetMenuItem(5, c.name, 433, 20);
        const Bytes frame = Plain(1).back();
        ASSERT_EQ(frame.size(), 21U);
        EXPECT_EQ(Text(frame, 11), c.sent);
    }
    const size_t sent = m_plain->Sent().size();
    // Unlike a menu item, a label without text is not sent, and a null pointer counts as no text.
    m_compiler->SendFastnetChannelLabel(60, 5, "");
    m_compiler->SendFastnetChannelLabel(60, 5, nullptr);
    EXPECT_EQ(m_plain->Sent().size(), sent) << "no label, no frame";
}

TEST_F(FastNetCompilerTest, MenusOffStopsMenuAndLabelFramesOnly)
{
    FastNetCompiler::m_sendFastnetMenus = false;
    m_compiler->SendFastnetMenuItem(5, "OZP", 433, 20);
    m_compiler->SendFastnetSubsetMenuItem(5, 433, 1, 212, "MOB TIME");
    m_compiler->SendFastnetChannelLabel(60, 5, "ROLL RATE");
    EXPECT_TRUE(m_plain->Sent().empty());
    m_compiler->SendMob(eMobTrigger);
    EXPECT_EQ(m_plain->Sent().size(), 1U);
}

TEST_F(FastNetCompilerTest, OutputGateClosesOnPowerDownAndReopensAfterThreeSeconds)
{
    EventLogWatch log;
    const int64_t t = 1000000;
    FastNetCompiler::EnableFastnetOutputAt(false, 0x21, t);
    EXPECT_FALSE(FastNetCompiler::m_sendFastnetData.load());
    EXPECT_TRUE(log.Contains("Stopping Fastnet Output (Node 33 (0x21) sent power down)"));

    Bytes frame = {255, 5, 1, 0xC9, 0, 3};
    frame[4] = FastNetUtils::HeaderChecksum(frame.data());
    m_compiler->SendToNetwork(frame.data(), 6, false);
    EXPECT_EQ(frame, Bytes(6, 0)) << "a dropped frame's bytes are zeroed";
    m_compiler->SendFastnetDataFormat(65, 1, 0x61, 5);
    m_compiler->SendAlarm(3, true, 5);
    EXPECT_TRUE(m_plain->Sent().empty());
    EXPECT_TRUE(m_acknowledged->Sent().empty());
    EXPECT_TRUE(m_logger.Frames().empty());

    // A second power-down does not move the time.
    FastNetCompiler::EnableFastnetOutputAt(false, 0x22, t + 2);
    // The first power-down keeps counting. Had the second moved the time to t + 2, the wake-up at
    // t + 4 below would come too early to open the gate.
    EXPECT_EQ(FastNetCompiler::m_shutdownTime.load(), t);
    // Three seconds after the power-down is still too early. The gate needs more than three, so t
    // + 4 opens it.
    for (int64_t wake : {t, t + 1, t + 3})
    {
        FastNetCompiler::EnableFastnetOutputAt(true, 0x30, wake);
        EXPECT_FALSE(FastNetCompiler::m_sendFastnetData.load()) << wake - t;
    }
    EXPECT_FALSE(log.Contains("woke up OZP"));
    FastNetCompiler::EnableFastnetOutputAt(true, 0x30, t + 4);
    EXPECT_TRUE(FastNetCompiler::m_sendFastnetData.load());
    EXPECT_TRUE(log.Contains("Starting Fastnet Output (Node 48 (0x30) woke up OZP)"));

    m_compiler->SendFastnetDataFormat(65, 1, 0x61, 5);
    EXPECT_EQ(m_plain->Sent().size(), 1U);
}

TEST_F(FastNetCompilerTest, AlarmFramesAreLoggedAndGoTheAcknowledgedWay)
{
    EventLogWatch log;
    // The second argument picks the command, 0xE8 for true and 0xE7 for false. The node, 18 or 5,
    // becomes the frame's source byte.
    m_compiler->SendAlarm(7, true, 18);
    m_compiler->SendAlarm(7, false, 5);
    ASSERT_EQ(m_acknowledged->Sent().size(), 2U);
    const Bytes raise = FrameOf(m_acknowledged->Sent()[0], 1);
    const Bytes cancel = FrameOf(m_acknowledged->Sent()[1], 1);
    EXPECT_EQ(raise[1], 18);
    EXPECT_EQ(raise[3], 0xE8);
    EXPECT_EQ(cancel[3], 0xE7);
    EXPECT_EQ(cancel[5], 1);
    EXPECT_TRUE(m_plain->Sent().empty());
    // The alarm commands are not 0x01, so nothing is published, while the monitor records both
    // frames.
    EXPECT_TRUE(m_bus.Wait().empty());
    EXPECT_EQ(m_logger.Frames().size(), 2U);
    EXPECT_TRUE(log.Contains("FastnetCompiler::SendAlarm() Active Sent to Fastnet Ch:7"));
    EXPECT_TRUE(log.Contains("FastnetCompiler::SendAlarm() Cancel Sent to Fastnet Ch:7"));
}
