/*
 * Feeds hand-built Fastnet frames to a FastNetParser and checks what comes out: items on the bus,
 * answer frames, database entries, event-log lines and shared flags. A test fills the
 * configuration, calls Build, then passes frames through Receive and reads the results with
 * NewItems and NewFrames, which return what has arrived since their last call. The configuration
 * has to be set before Build, or be followed by LoadConfig or a configuration notice, to take
 * effect. The channel registry, the alarm flags and the output switch are static and outlive a
 * test, so the fixture or the test itself puts them back. Expected values are worked out by hand
 * from the frame bytes.
 */
#include "fastnet/FastNetParser.h"

#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "displays/UserChannels.h"
#include "distribution/ExpeditionSender.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "fastnet/FastNetUtils.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "navigation/MagneticVariation.h"
#include "sensors/Alarm.h"
#include "sensors/ManOverboard.h"
#include "sensors/StartTimer.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"
#include "support/RecordingFastnetLogger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// One published value: sender, instance and the raw integer or floating value.
struct Published
{
    int sender;
    int instance;
    // Holds either the raw integer or the converted number, whichever Of() was asked for. Channel
    // 0x41 with raw 65 in a one-decimal format is 65 in the first case and 6.5 in the second.
    double value;
    bool operator==(const Published& other) const
    {
        // The comparison is exact. It suits the values used here, because a 32-bit raw integer
        // fits a double without loss and 6.5 has an exact binary form.
        return sender == other.sender && instance == other.instance && value == other.value;
    }
};

// Found by googletest through argument-dependent lookup, so a failed comparison prints sender,
// instance and value instead of a dump of bytes.
std::ostream& operator<<(std::ostream& out, const Published& published)
{
    return out << "{" << published.sender << "/" << published.instance << " " << published.value << "}";
}

// Collects every element with the given field number, in the order the items arrived. As the whole
// list is compared, a value published twice fails a test just as a missing one does.
std::vector<Published> Of(const std::vector<DataItem>& items, int field, bool raw)
{
    std::vector<Published> found;
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == field)
                found.push_back({item.m_sender, item.m_instance,
                                 raw ? static_cast<double>(element->m_raw) : element->m_value});
    return found;
}

// A frame with its size and header checksum filled in.
Bytes MakeFrame(unsigned char destination, unsigned char source, unsigned char command, const Bytes& data)
{
    // The size byte counts the data only, not the five header bytes, and the cast limits the data
    // to 255 bytes. No checksum of the data is appended, so the frame ends with its last data
    // byte.
    Bytes frame{destination, source, static_cast<unsigned char>(data.size()), command, 0};
    // Computed after the first four bytes are in place, as it covers them. In the frames written
    // out below, FF 05 04 01 is followed by F7: the five add up to 0x200, whose low byte is 0.
    frame[4] = FastNetUtils::HeaderChecksum(frame.data());
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

// From node 2 to 0xFF with ten data bytes. Channel 0x41 in format 0x61 takes two value bytes
// (0x0041 = 65, read as 6.5), and channel 0x42 in format 0x0A takes four (0x00410000). That makes
// 2 + 2 and 2 + 4 bytes, the 0x0A of the size byte.
const Bytes cTwoChannels{0xFF, 0x02, 0x0A, 0x01, 0xF4, 0x41, 0x61, 0x00, 0x41, 0x42, 0x0A, 0x00, 0x41, 0x00, 0x00};

class FastNetParserTest : public ::testing::Test
{
protected:
    FastNetParserTest()
    {
        // Static switches that a power-down in an earlier test may have left off. Without this
        // reset, the result of a test would depend on which tests ran before it.
        FastNetCompiler::m_sendFastnetData = true;
        FastNetCompiler::m_shutdownTime = 0;
        ClearRegistry();
        MagneticVariation::ResetForTesting();
    }
    ~FastNetParserTest() override
    {
        // The parser goes first, so that nothing it does while it lives or shuts down can fill the
        // registry again after it has been cleared.
        m_parser.reset();
        ClearRegistry();
        MagneticVariation::ResetForTesting();
    }

    static void ClearRegistry()
    {
        // The channel table is shared static state guarded by this mutex, so it is emptied under
        // the lock like any other access from outside.
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo.clear();
    }

    // Changes the configuration object alone. A parser that is already built keeps its old inputs
    // until LoadConfig runs or a matching notice reaches Update.
    void Configure(const std::string& key, const std::string& value)
    {
        m_config.InsertValue(Section::cFastnetInput, key, value);
    }

    // May be called several times in one test. The new parser is complete before the assignment
    // destroys the old one, and the bus capture carries on, so the item count covers all parsers
    // while the frame count starts anew with the new sender.
    FastNetParser& Build(ManOverboard* mob = nullptr, BoatSpeed* boatSpeed = nullptr)
    {
        auto plain = std::make_unique<CapturingSender>();
        // The raw pointer is taken before ownership moves into the compiler and then the parser.
        // Frames are read from this first sender; what goes to the second one is not looked at.
        m_plain = plain.get();
        auto compiler = std::make_unique<FastNetCompiler>(std::move(plain), m_monitor, m_bus.Bus(),
                                                          std::make_unique<CapturingSender>());
        m_parser = std::make_unique<FastNetParser>(boatSpeed, m_config, &m_database, m_monitor, mob, m_bus.Bus(),
                                                   nullptr, std::move(compiler));
        m_bus.Wait();
        // Whatever the parser sends and publishes while starting up is counted as seen, after
        // waiting for the bus. A test's first NewFrames or NewItems then holds just what its own
        // frames caused.
        m_seenFrames = Frames().size();
        m_seenItems = m_bus.Wait().size();
        return *m_parser;
    }

    // Hands a frame to the receiver as the board relays it (or as the processor's own).
    void Receive(const Bytes& frame, eSenderId sender = eSenderMainInterfaceBoard)
    {
        DataItem item(sender, static_cast<eSenderInstance>(0), nullptr, 'F');
        // A failed ASSERT in a helper returns from the helper only. The frame is then not handed
        // over and the test runs on, already marked as failed.
        ASSERT_TRUE(item.SetMessageData(frame.data(), static_cast<int>(frame.size())));
        m_parser->Update(item);
    }

    // Each captured message carries the frame behind its first 16 bytes, which are cut off here.
    // Every message must therefore be at least 16 bytes long for the iterator range to be valid.
    std::vector<Bytes> Frames()
    {
        std::vector<Bytes> frames;
        for (const Bytes& message : m_plain->Sent())
            frames.emplace_back(message.begin() + 16, message.end());
        return frames;
    }
    // Returns the frames sent since the last call and moves the mark. With three seen and five
    // sent it returns the last two and the mark becomes five. Calling it and ignoring the result
    // discards frames a test does not care about.
    std::vector<Bytes> NewFrames()
    {
        std::vector<Bytes> frames = Frames();
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(m_seenFrames));
        m_seenFrames += frames.size();
        return frames;
    }
    // The counterpart of NewFrames for the bus. Wait() comes first, so that items still on their
    // way are in the list before the seen ones are cut from its front.
    std::vector<DataItem> NewItems()
    {
        std::vector<DataItem> items = m_bus.Wait();
        items.erase(items.begin(), items.begin() + static_cast<long>(m_seenItems));
        m_seenItems += items.size();
        return items;
    }

    BusCapture m_bus;
    RecordingFastnetLogger m_monitor;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    // Not owned: it points into the sender that the parser owns through its compiler. It is valid
    // from Build until m_parser is reset, so NewFrames must not be called after such a reset.
    CapturingSender* m_plain = nullptr;
    size_t m_seenFrames = 0;
    size_t m_seenItems = 0;
    // Declared last, so it would be destroyed first. The parser was given references to the
    // members above it and must not outlive them.
    std::unique_ptr<FastNetParser> m_parser;
};
} // namespace

// A frame yields two kinds of items: the raw value of each channel under field 0x7000 plus the
// channel number, with the source node as instance, and the converted value when a configured
// input matches.
TEST_F(FastNetParserTest, ChannelDataGivesRawItemsAndTheConfiguredInputs)
{
    struct Case
    {
        // The input text is node, channel and switch. Node 0 accepts the channel from any node,
        // node 2 matches the source of the frame, and node 3 does not.
        const char* boatSpeed;
        bool taken;
    };
    for (const Case& c : {Case{"2,65,true", true}, Case{"0,65,true", true}, Case{"2,65,false", false},
                          Case{"0,65,false", false}, Case{"3,65,true", false}, Case{"", false}})
    {
        SCOPED_TRACE(c.boatSpeed);
        Configure(Key::cBoatSpeed, c.boatSpeed);
        Build();
        Receive(cTwoChannels);
        const std::vector<DataItem> items = NewItems();
        EXPECT_EQ(Of(items, 0x7041, true), (std::vector<Published>{{eSenderFastnet, 2, 65}}));
        EXPECT_EQ(Of(items, 0x7042, true), (std::vector<Published>{{eSenderFastnet, 2, 0x00410000}}));
        // Raw 65 in format 0x61 has one decimal, so 6.5 is stored. The converted item carries
        // instance 0, unlike the raw one, which carries node 2.
        const std::vector<Published> speed =
            c.taken ? std::vector<Published>{{eSenderFastnet, 0, 6.5}} : std::vector<Published>{};
        EXPECT_EQ(Of(items, eFieldBoatSpeedKts_0202, false), speed);
        // The format is recorded per channel and node, whether or not an input takes the value.
        EXPECT_EQ(UserChannels::GetChannelFormat(0x42, 2), 0x0A);
    }
}

// The inputs below accept any node, so the same frames would give a speed and a heading if they
// came from the board. It is the sender of the item, not the node in the frame, that holds them
// back.
TEST_F(FastNetParserTest, TheProcessorsOwnFramesGiveRawItemsOnly)
{
    Configure(Key::cBoatSpeed, "0,65,true");
    Configure(Key::cHeading, "0,73,true");
    Build();
    // The processor's boat speed and six headings, as its frame sender publishes them.
    const Bytes speed{0xFF, 0x05, 0x04, 0x01, 0xF7, 0x41, 0x61, 0x00, 0x41};
    const Bytes heading{0xFF, 0x05, 0x05, 0x01, 0xF6, 0x49, 0x08, 0x00, 0x2D, 0x00};
    Receive(speed, eSenderOZProcessor);
    // Six in a row, because a heading is taken at the sixth sample. With fewer, a missing heading
    // would prove nothing.
    for (int i = 0; i < 6; ++i)
        Receive(heading, eSenderOZProcessor);
    const std::vector<DataItem> items = NewItems();
    EXPECT_EQ(Of(items, 0x7041, true), (std::vector<Published>{{eSenderOZProcessor, 5, 65}}));
    EXPECT_EQ(Of(items, 0x7049, true).size(), 6U);
    EXPECT_FALSE(HasField(items, eFieldBoatSpeedKts_0202));
    EXPECT_FALSE(HasField(items, eFieldHeadingDegT_0500));
    EXPECT_FALSE(HasField(items, eFieldHeadingDegM_0501));
}

// A channel's owner and format come from the configuration, or from a peer's numbers (a
// lower node takes the channel). Neither the processor's own frames, heard back as its
// sender publishes them or relayed by the board from the node it sends the channel as, nor
// a frame in characters (an off frame, dashes) from anyone changes them; each frame's own
// format is what its raw value is read in.
TEST_F(FastNetParserTest, OnlyAPeersNumbersChangeAChannelsOwnerAndFormat)
{
    Build();
    // Channel 239 in format 0x06, whose four value bytes are characters. The first data byte is
    // the channel and the second the format, which the last check of the loop relies on through
    // field[1].
    const Bytes off{239, 0x06, 0x00, 0xBE, 0xE8, 0xE8};
    const Bytes dashes{239, 0x06, 0x00, 0x40, 0x40, 0x40};
    const Bytes number{239, 0x61, 0x00, 0x41};
    struct Case
    {
        const char* name;
        unsigned char source;
        Bytes field;
        eSenderId sender;
        unsigned char node;   // the channel's owner afterwards
        unsigned char format; // the owner's format afterwards
    };
    // The owner starts as node 9 with format 0x05. Seven frames fail to change it by their origin
    // or by holding characters, and node 12 fails because it is higher. Node 3 meets all
    // conditions: a peer, a lower number than 9 and a numeric format, so the channel becomes its
    // own with format 0x61.
    const Case cases[] = {
        {"own off frame", 9, off, eSenderOZProcessor, 9, 0x05},
        {"own off frame of another node", 3, off, eSenderOZProcessor, 9, 0x05},
        {"own number from another node", 3, number, eSenderOZProcessor, 9, 0x05},
        {"a peer's off frame", 9, off, eSenderMainInterfaceBoard, 9, 0x05},
        {"a number relayed from the node it goes out as", 9, number, eSenderMainInterfaceBoard, 9, 0x05},
        {"a lower peer's off frame", 3, off, eSenderMainInterfaceBoard, 9, 0x05},
        {"a lower peer's dashes", 3, dashes, eSenderMainInterfaceBoard, 9, 0x05},
        {"a higher peer's number", 12, number, eSenderMainInterfaceBoard, 9, 0x05},
        {"a lower peer's number", 3, number, eSenderMainInterfaceBoard, 3, 0x61},
    };
    UserChannels::SetChannelEnabled(239); // the processor sends it
    for (const Case& c : cases)
    {
        // Owner and format are set again for every case, so that a change made by one case cannot
        // carry over into the next.
        UserChannels::SetChannelNode(239, 9, true);
        UserChannels::SetChannelFormat(239, 9, 0x05);
        Receive(MakeFrame(0xFF, c.source, 0x01, c.field), c.sender);
        EXPECT_EQ(UserChannels::GetChannelNode(239), c.node) << c.name;
        EXPECT_EQ(UserChannels::GetChannelFormat(239), c.format) << c.name;
        // Formats are kept per node, so node 9 keeps 0x05 even when node 3 takes the channel over.
        // GetChannelFormat without a node then gives 0x61, the format of the new owner.
        EXPECT_EQ(UserChannels::GetChannelFormat(239, 9), 0x05) << c.name;
        // The format of the frame last heard from that source is kept apart from the owner's. An
        // off frame from node 9 gives 0x06 here, while the channel's own format stays 0x05.
        EXPECT_EQ(UserChannels::GetFrameFormat(239, c.source), c.field[1]) << c.name;
    }
}

TEST_F(FastNetParserTest, AFieldIsReadOnlyWhenItLiesWhollyInsideTheFrame)
{
    Configure(Key::cBoatSpeed, "0,65,true");
    Build();
    struct Case
    {
        Bytes frame;
        std::vector<int> channels;
    };
    // A field needs its channel, its format and all value bytes inside both the received bytes and
    // the size. Size 3 ends at byte 8, one short of the value's last byte. Format 0xD1 has no
    // known length, so nothing after it can be located: 0x42 goes unread, while a field before it
    // still counts. The four-byte frame does not even fill the header.
    const std::vector<Case> cases{
        {Bytes(cTwoChannels.begin(), cTwoChannels.begin() + 8), {}},      // value cut
        {Bytes(cTwoChannels.begin(), cTwoChannels.begin() + 13), {0x41}}, // second value cut
        {Bytes(cTwoChannels.begin(), cTwoChannels.begin() + 6), {}},      // channel without format
        {Bytes{0xFF, 0x02, 0x03, 0x01, 0xFB, 0x41, 0x61, 0x00, 0x41}, {}}, // size ends inside the value
        {Bytes{0xFF, 0x02, 0x0A, 0x01, 0xF4, 0x41, 0xD1, 0x42, 0x0A, 0x00, 0x41, 0x00, 0x00}, {}}, // no length
        {Bytes{0xFF, 0x02, 0x0A, 0x01, 0xF4, 0x41, 0x61, 0x00, 0x41, 0x42, 0xD1}, {0x41}},
        {Bytes{0xFF, 0x02, 0x00, 0x01}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.frame));
        Receive(c.frame);
        // Raw channel fields begin at 0x7000, so 0x7041 gives channel 0x41. The configured boat
        // speed has a lower field number and drops out of the list.
        std::vector<int> channels;
        for (const DataItem& item : NewItems())
            for (const auto& element : item.m_elements)
                if (element->m_fieldId >= 0x7000)
                    channels.push_back(element->m_fieldId - 0x7000);
        EXPECT_EQ(channels, c.channels);
    }
}

TEST_F(FastNetParserTest, TheHeadingModeByteIsReadAsTheOutputWritesIt)
{
    // True heading is magnetic heading plus variation. With 10 degrees, 45 true is 35 magnetic and
    // 45 magnetic is 55 true, so a misread mode byte shifts both results.
    MagneticVariation::SetForTesting(10.0);
    Configure(Key::cHeading, "12,73,true");
    Build();
    struct Case
    {
        Bytes frame;
        int length; // the bytes received, 0: the whole frame
        double headingTrue;
        double headingMagnetic;
    };
    // 45 degrees: mode byte 0 true, 1 magnetic, missing (size 4) true.
    const std::vector<Case> cases{
        {{0xFF, 0x0C, 0x05, 0x01, 0xEF, 0x49, 0x08, 0x00, 0x2D, 0x00}, 0, 45.0, 35.0},
        {{0xFF, 0x0C, 0x05, 0x01, 0xEF, 0x49, 0x08, 0x00, 0x2D, 0x01}, 0, 55.0, 45.0},
        {{0xFF, 0x0C, 0x04, 0x01, 0xF0, 0x49, 0x08, 0x00, 0x2D}, 0, 45.0, 35.0},
        {{0xFF, 0x0C, 0x05, 0x01, 0xEF, 0x49, 0x08, 0x00, 0x2D}, 0, 45.0, 35.0}, // mode byte not received
        // A magnetic mode byte lies in the buffer just past the received bytes: not read.
        {{0xFF, 0x0C, 0x05, 0x01, 0xEF, 0x49, 0x08, 0x00, 0x2D, 0x01}, 9, 45.0, 35.0},
        {{0xFF, 0x0C, 0x04, 0x01, 0xF0, 0x49, 0x08, 0x00, 0x2D, 0x01}, 0, 45.0, 35.0}, // past the size
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.frame) + " received " + std::to_string(c.length));
        const int length = c.length != 0 ? c.length : static_cast<int>(c.frame.size());
        // Five samples in a row are passed over; the sixth is taken.
        for (int i = 0; i < 5; ++i)
            m_parser->ParseMessage(c.frame.data(), length, eSenderMainInterfaceBoard);
        // Also moves the item mark past the first five samples, so the checks below see the result
        // of the sixth alone.
        EXPECT_FALSE(HasField(NewItems(), eFieldHeadingDegT_0500));
        m_parser->ParseMessage(c.frame.data(), length, eSenderMainInterfaceBoard);
        const std::vector<DataItem> items = NewItems();
        ASSERT_EQ(ValuesOf(items, eFieldHeadingDegT_0500).size(), 1U);
        EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegT_0500)[0], c.headingTrue, 1e-9);
        EXPECT_NEAR(ValuesOf(items, eFieldHeadingDegM_0501)[0], c.headingMagnetic, 1e-9);
        // The fast heading restarts the count.
        Receive({0xFF, 0x0C, 0x05, 0x01, 0xEF, 0x4A, 0x08, 0x00, 0x00, 0x00});
        NewItems();
    }
}

// The command's first data byte is a number that the acknowledgement returns, and the second says
// what to do: 1 triggers and 3 cancels.
TEST_F(FastNetParserTest, AManOverboardCommandTriggersTheMOBAndIsAcknowledged)
{
    ExpeditionLoggerImplementation expeditionLogger(*m_bus.Bus());
    ExpeditionSender expedition(nullptr, m_config, &m_database, expeditionLogger);
    ManOverboard mob(m_config, nullptr, &m_database, expedition, m_bus.Bus(), nullptr);
    Build(&mob);
    EventLogWatch log;
    Receive({0xFF, 0x21, 0x02, 0x04, 0xDA, 0x07, 0x01});
    EXPECT_TRUE(mob.IsActive());
    EXPECT_EQ(log.Count("MOB Triggered by Node 0x21"), 1);
    EXPECT_EQ(m_database.Value("MOB History", "MOBSource"), "Display");
    // The acknowledgement goes from node 5 back to the asking node 0x21 with command 0xFD. Its
    // single data byte, 0x07, is the first data byte of the command.
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, 0x07}}));

    Receive({0xFF, 0x21, 0x02, 0x04, 0xDA, 0x08, 0x03});
    EXPECT_FALSE(mob.IsActive());
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, 0x08}}));
    // The parser was given a pointer to mob, a local that ends with this test, so it has to go
    // before mob does. The two static alarm flags are then put back for the tests that follow.
    m_parser.reset();
    Alarm::m_mobActive = false;
    Alarm::m_mobChanged = false;
}

TEST_F(FastNetParserTest, AHeadingNodeRequestIsAnsweredFromTheInputMap)
{
    Configure(Key::cHeading, "12,73,true");
    Build();
    // Reading the configuration already stores the node, before any display has asked for it. The
    // text is decimal, so 0x0C appears as 12.
    EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cHeadingNode), "12");
    // No call to Configure set these channels: building the parser is enough to have the default
    // list stored in the input section.
    EXPECT_EQ(m_database.Value(Section::cFastnetInput, Key::cLoadcellChannels), FastNetParser::cLoadCellChannels);
    Receive({0x05, 0x21, 0x02, 0xCF, 0x0F, 0x00, 0x69});
    // The answer repeats the request's 0x00 and 0x69 ('i') and carries the node in its last byte,
    // 0x0C for node 12.
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x05, 0xD3, 0x02, 0x00, 0x69, 0x21, 0x00, 0x0C}}));

    // Switched off: no node, nothing answered, the stored node emptied.
    Configure(Key::cHeading, "12,73,false");
    m_parser->LoadConfig();
    EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cHeadingNode), "");
    // Loading the configuration sends frames of its own. They are discarded, so that the next
    // check sees nothing but the reaction to the request.
    NewFrames();
    Receive({0x05, 0x21, 0x02, 0xCF, 0x0F, 0x00, 0x69});
    EXPECT_TRUE(NewFrames().empty());

    // Channel 73 enabled in the user channels: its recorded node answers instead.
    Configure(Key::cHeading, "12,73,true");
    // An enabled channel 73 takes precedence over the input's node 12: the node recorded for it,
    // 0x0D or 13, is both stored and sent in the answer.
    UserChannels::SetChannelEnabled(73);
    UserChannels::SetChannelNode(73, 0x0D, true);
    m_parser->LoadConfig();
    EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cHeadingNode), "13");
    NewFrames();
    Receive({0x05, 0x21, 0x02, 0xCF, 0x0F, 0x00, 0x69});
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x05, 0xD3, 0x02, 0x00, 0x69, 0x21, 0x00, 0x0D}}));
}

TEST_F(FastNetParserTest, TimerCommandsGoThroughTheStartTimer)
{
    StartTimer timer(m_config, m_bus.Bus());
    // 300 seconds go out as 5 minutes, since the frames carry the length in whole minutes.
    timer.SetLengthSeconds(300);
    Build();
    Receive({0x05, 0x21, 0x02, 0xD0, 0x08, 0x03, 'u'});
    const std::vector<Bytes> answer = NewFrames();
    ASSERT_EQ(answer.size(), 1U);
    ASSERT_GE(answer[0].size(), 10U);
    EXPECT_EQ(answer[0][3], 0xD4);
    EXPECT_EQ(answer[0][6], 'u');
    EXPECT_EQ(answer[0][9], 5); // minutes

    // A value set with 0x000A is 10 minutes, so the timer's length becomes 600 seconds.
    Receive({0x05, 0x21, 0x05, 0xD4, 0xE1, 0x04, 'u', 0x31, 0x00, 0x0A});
    EXPECT_EQ(timer.GetLengthSeconds(), 600);
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, 0x04}}));

    // 0xDA starts the timer, 0xDC switches between paused and running, and 0xDB stops it. 0xDC is
    // sent twice to show both directions. Each command has its own number in the first data byte,
    // and the four together bring four acknowledgements.
    Receive({0x05, 0x21, 0x02, 0xDA, 0x02, 0x05, 'u'});
    EXPECT_TRUE(timer.IsRunning());
    Receive({0x05, 0x21, 0x02, 0xDC, 0x00, 0x06, 'u'});
    EXPECT_FALSE(timer.IsRunning());
    Receive({0x05, 0x21, 0x02, 0xDC, 0x00, 0x07, 'u'});
    EXPECT_TRUE(timer.IsRunning());
    Receive({0x05, 0x21, 0x02, 0xDB, 0x01, 0x08, 'u'});
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(NewFrames().size(), 4U);
    // Ends the parser while the local timer still exists, as the timer is destroyed when the test
    // body returns.
    m_parser.reset();
}

TEST_F(FastNetParserTest, ATimerLengthTheAnswerCannotCarryIsNotSentAsASmallerOne)
{
    StartTimer timer(m_config, m_bus.Bus());
    Build();
    EventLogWatch log;
    const std::string line = "Fastnet start timer length of 65536 min not sent to node 33";
    struct Case
    {
        int minutes;
        bool answered;
    };
    // The answer has two bytes for the minutes, so 65535 (0xFFFF) is the largest length it can
    // carry. Cut to 16 bits, 65536 would read as 0 and 983039 (0xEFFFF) as 65535, a believable but
    // wrong length. Such lengths get no answer.
    for (const Case& c : {Case{65535, true}, Case{65536, false}, Case{983039, false}})
    {
        ASSERT_TRUE(timer.SetLengthSeconds(c.minutes * 60)) << c.minutes;
        // Drops anything sent because of the new length, leaving the answer to the request alone.
        NewFrames();
        Receive({0x05, 0x21, 0x02, 0xD0, 0x08, 0x03, 'u'});
        const std::vector<Bytes> answer = NewFrames();
        ASSERT_EQ(answer.size(), c.answered ? 1U : 0U) << c.minutes;
        if (c.answered)
        {
            ASSERT_GE(answer[0].size(), 10U);
            // The high byte comes first. The shift binds tighter than the bitwise or, so this is
            // (high * 256) + low.
            EXPECT_EQ(answer[0][8] << 8 | answer[0][9], c.minutes);
        }
    }
    // The searched text names 65536 minutes, so the case of 983039 minutes does not add to the
    // count.
    EXPECT_EQ(log.Count(line), 1);
    m_parser.reset();
}

TEST_F(FastNetParserTest, AutopilotAlarmAndStateAndTheResetFromADisplay)
{
    Alarm::m_systemAlarm = false;
    Build();
    // The autopilot's state 512 on channel 6 counts only after its alarm.
    const Bytes state{0xFF, 0x12, 0x04, 0x01, 0xEA, 0x06, 0x01, 0x02, 0x00};
    Receive(state);
    EXPECT_FALSE(HasField(NewItems(), eFieldFastnetSystemAlarm));
    Receive({0x05, 0x12, 0x02, 0xE8, 0x07, 0x09, 0x33});
    EXPECT_TRUE(Alarm::m_systemAlarm);
    const std::vector<Bytes> answers = NewFrames();
    ASSERT_FALSE(answers.empty());
    // Only the first frame is compared, because further ones may follow the acknowledgement of an
    // alarm.
    EXPECT_EQ(answers[0], (Bytes{0x12, 0x05, 0x01, 0xFD, 0xEB, 0x09}));
    Receive(state);
    std::vector<DataItem> items = NewItems();
    // The processor itself publishes the cleared alarm, as value 0 under its own sender and
    // instance 0, and not under the autopilot's node.
    EXPECT_EQ(Of(items, eFieldFastnetSystemAlarm, false), (std::vector<Published>{{eSenderOZProcessor, 0, 0}}));
    // From another node channel 6 is nothing.
    Receive({0xFF, 0x21, 0x04, 0x01, 0xDB, 0x06, 0x01, 0x02, 0x00});
    EXPECT_FALSE(HasField(NewItems(), eFieldFastnetSystemAlarm));

    // Set up by hand as an active alarm nobody has been told of yet, so that both the clearing and
    // the change flag can be traced to the reset frame.
    Alarm::m_generalActive = true;
    Alarm::m_generalChanged = false;
    Receive({0xFF, 0x21, 0x02, 0xE7, 0xF7, 0x0B, 0x05});
    EXPECT_FALSE(Alarm::m_generalActive);
    EXPECT_TRUE(Alarm::m_generalChanged);
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, 0x0B}}));
    Alarm::m_systemAlarm = false;
    Alarm::m_generalChanged = false;
}

TEST_F(FastNetParserTest, RepeatedResetsAndPilotAlarmsDoNotFloodTheEventLog)
{
    Alarm::m_systemAlarm = false;
    Build();
    EventLogWatch log;
    // 40 rounds show a limit as long as cRateLimitedEventLines is below 40. The lower bound in the
    // checks makes sure that the line is written at all.
    for (int i = 0; i < 40; ++i)
    {
        Receive({0xFF, 0x21, 0x02, 0xE7, 0xF7, 0x0B, 0x05});
        Receive({0x05, 0x12, 0x02, 0xE8, 0x07, 0x09, 0x33});
    }
    // One line prints its node in hexadecimal and the other in decimal: 18 is the autopilot's node
    // 0x12.
    for (const char* line : {"Reset Received from 0x21", "Pilot Alarm from 18"})
    {
        EXPECT_GE(log.Count(line), 1) << line;
        EXPECT_LE(log.Count(line), static_cast<int>(EventLogger::cRateLimitedEventLines)) << line;
    }
    Alarm::m_systemAlarm = false;
    Alarm::m_generalChanged = false;
}

TEST_F(FastNetParserTest, PowerDownIsHonouredOnlyFromAnAnnouncedDisplay)
{
    Build();
    EventLogWatch log;
    const Bytes powerDown{0xFF, 0x21, 0x00, 0xC8, 0x18};
    // Node 0x21 has not announced itself yet, so the command is ignored: no log line, and the
    // output stays on.
    Receive(powerDown);
    EXPECT_EQ(log.Count("Fastnet Powerdown Received"), 0);
    EXPECT_TRUE(FastNetCompiler::m_sendFastnetData);
    const Bytes announce{0xFF, 0x21, 0x02, 0x0A, 0xD6, 0x00, 0x00};
    Receive(announce);
    // A repeated announcement of a known node adds no second line.
    Receive(announce);
    EXPECT_EQ(log.Count("Fastnet announce from Node 33 (0x21)"), 1);
    Receive(powerDown);
    EXPECT_EQ(log.Count("Fastnet Powerdown Received"), 1);
    EXPECT_FALSE(FastNetCompiler::m_sendFastnetData);
    // The parser is removed before the static output switch and shutdown time are put back, so it
    // cannot act on the restored state.
    m_parser.reset();
    FastNetCompiler::m_sendFastnetData = true;
    FastNetCompiler::m_shutdownTime = 0;
}

TEST_F(FastNetParserTest, APositionFrameIsTakenWhenChannel256IsConfigured)
{
    // No channel byte can hold 256. As an input it stands for the position frame, which has a
    // command of its own, 0x03, and text instead of channel fields.
    Configure(Key::cGPS, "0,256,true");
    Build();
    // "GP" then latitude 5030.5000 N, one separator and longitude 00112.2500 W.
    const std::string text = "GP5030.5000N,00112.2500W12345";
    Bytes frame{0xFF, 0x0C, static_cast<unsigned char>(text.size()), 0x03, 0x00};
    frame.insert(frame.end(), text.begin(), text.end());
    Receive(frame);
    const std::vector<DataItem> items = NewItems();
    ASSERT_EQ(ValuesOf(items, eFieldGNSSLatitude).size(), 1U);
    // 50 degrees and 30.5 minutes: 50 + 30.5 / 60 = 50.508333. The longitude is 1 + 12.25 / 60 =
    // 1.204166, negative because of the W.
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLatitude)[0], 50.508333, 1e-5);
    ASSERT_EQ(ValuesOf(items, eFieldGNSSLongitude).size(), 1U);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSLongitude)[0], -1.204166, 1e-5);
    // Cut short (the size byte promises more than arrived): nothing.
    Receive(Bytes(frame.begin(), frame.begin() + 12));
    EXPECT_FALSE(HasField(NewItems(), eFieldGNSSLatitude));
}

TEST_F(FastNetParserTest, FastnetLoadcellAndReloadAllNoticesReloadTheInputs)
{
    struct Case
    {
        eConfigId notice;
        bool reloads;
    };
    for (const Case& c : {Case{eConfigFastnet, true}, Case{eConfigLoadcell, true}, Case{eConfigReloadAll, true},
                          Case{eConfigDepth, false}, Case{eConfigNone, false}})
    {
        SCOPED_TRACE(static_cast<int>(c.notice));
        // The parser starts without a speed input and the input is configured afterwards. A boat
        // speed can then appear only if the notice made it read the configuration again.
        Configure(Key::cBoatSpeed, "");
        Build();
        Configure(Key::cBoatSpeed, "2,65,true");
        DataItem notice(eSenderConfig, eInstanceAll, nullptr, 'A');
        notice.m_configId = c.notice;
        m_parser->Update(notice);
        Receive(cTwoChannels);
        EXPECT_EQ(HasField(NewItems(), eFieldBoatSpeedKts_0202), c.reloads);
        // A reload asks the autopilot for its state again.
        const std::vector<Bytes> frames = NewFrames();
        // The request goes to the autopilot node with command 0xCF and must be the first new
        // frame. The test for an empty list comes first because the other two index into it.
        EXPECT_EQ(!frames.empty() && frames[0][0] == FastNetParser::cAutopilotNode && frames[0][3] == 0xCF,
                  c.reloads);
    }
}

TEST_F(FastNetParserTest, AnInputThatIsNotANumberIsLoggedAndTheOthersLoad)
{
    struct Case
    {
        const char* rudder;
        int errors;
    };
    // Node and channel are read whole: "2x", "8x" or "0x2" are no numbers.
    for (const Case& c : {Case{"x,8,true", 1}, Case{"2,eight,true", 1}, Case{"99999999999,8,true", 1},
                          Case{"2x,8,true", 1}, Case{"2,8x,true", 1}, Case{"0x2,8,true", 1}, Case{"2,8", 0},
                          Case{"2,8,true", 0}, Case{" 2 , 8 ,true", 0}})
    {
        SCOPED_TRACE(c.rudder);
        Configure(Key::cRudder, c.rudder);
        Configure(Key::cBoatSpeed, "0,65,true");
        // Starts watching before Build, since the error lines are written while the parser reads
        // its configuration.
        EventLogWatch log;
        Build();
        EXPECT_EQ(log.Count(std::string("Exception Thrown processing fastnet config ") + c.rudder), c.errors);
        Receive(cTwoChannels);
        // The speed input is correct in every case, so a bad rudder entry must not stop the others
        // from loading.
        EXPECT_EQ(Of(NewItems(), eFieldBoatSpeedKts_0202, false), (std::vector<Published>{{eSenderFastnet, 0, 6.5}}));
        // The rudder angle on channel 8 from node 2 counts only when its input loaded.
        Receive(MakeFrame(0xFF, 0x02, 0x01, {0x08, 0x03, 0x00, 0x05}));
        EXPECT_EQ(HasField(NewItems(), eFieldRudderAngleDeg), c.errors == 0 && std::string(c.rudder) != "2,8");
    }
}

// Course values keep their low bits, while speed and rudder angle use the whole value with its
// sign.
TEST_F(FastNetParserTest, CourseOverGroundKeepsTwelveBitsAndAnUnsignedAngle)
{
    // No position input: the course and speed inputs are there all the same.
    Configure(Key::cRudder, "0,8,true");
    Build();
    struct Case
    {
        unsigned char channel;
        unsigned char format;
        uint16_t raw;
        eFieldId field;
        double value;
    };
    // 0xF123 keeps 0x123 = 291, so 29.1. 0x802D is 45 with the sign bit set: a course ignores the
    // sign, the rudder gives -45. 0x022D keeps nine bits, again 45. 0x1041 is 4161, so 41.61 kn;
    // with twelve bits it would be 0.65. 0xFF23 is -221, so -22.1.
    const std::vector<Case> cases{
        {233, 0x61, 0xF123, eFieldGNSSCOGT, 29.1},  // 12 bits, one decimal
        {234, 0x61, 0xF123, eFieldGNSSCOGM, 29.1},
        {233, 0x03, 0x802D, eFieldGNSSCOGT, 45.0},  // signed-angle format without its sign
        {234, 0x13, 0x802D, eFieldGNSSCOGM, 45.0},
        {233, 0x08, 0x022D, eFieldGNSSCOGT, 45.0},  // direction: 9 bits
        {235, 0x91, 0x1041, eFieldGNSSSOGKts, 41.61}, // speed keeps every bit
        {8, 0x03, 0x802D, eFieldRudderAngleDeg, -45.0},
        {8, 0x61, 0xFF23, eFieldRudderAngleDeg, -22.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.channel) << " format " << int(c.format) << " raw " << c.raw);
        Receive(MakeFrame(0xFF, 0x0C, 0x01,
                          {c.channel, c.format, static_cast<unsigned char>(c.raw >> 8),
                           static_cast<unsigned char>(c.raw & 0xFF)}));
        const std::vector<DataItem> items = NewItems();
        // ASSERT and not EXPECT, because the next line takes element 0 of the same list.
        ASSERT_EQ(ValuesOf(items, c.field).size(), 1U);
        EXPECT_NEAR(ValuesOf(items, c.field)[0], c.value, 1e-9);
    }
}

// What a configured input stores: a value outside the range of its kind, at the end of its
// width (0x7FFF, 0x8000) or in a format without a number is unknown, never stored.
TEST_F(FastNetParserTest, AValueWithoutANumberOrOutsideTheRangeOfItsKindIsNeverStored)
{
    Configure(Key::cBoatSpeed, "0,65,true");
    Configure(Key::cRudder, "0,8,true");
    // Load cell inputs are numbered by a suffix to their key, and the first one feeds
    // eFieldLoadcellCh1.
    Configure(std::string(Key::cLoadcell) + "1", "0,3,true");
    Build();
    struct Case
    {
        unsigned char channel;
        unsigned char format;
        Bytes value;
        eFieldId field;
        bool taken;
        // Compared only when the value is taken; the refused cases leave it at 0.
        double stored;
        const char* line; // nullptr: none
    };
    const char* const noNumber = "holds no number";
    const char* const speedRange = "Fastnet speed through the water out of range";
    const char* const rudderRange = "Fastnet rudder angle out of range";
    const char* const directionRange = "Fastnet direction out of range";
    const char* const groundRange = "Fastnet speed over ground out of range";
    // Pairs sit on either side of each limit: 0x03E8 is 100.0 kn and 0x03E9 is 100.1, 0x0384 is
    // 90.0 degrees and 0xFC7B is -90.1, 0x05DC is 150.0 kn and 0x05DD is 150.1. 0xFFFF with two
    // decimals is -0.01, below zero. 0x0E10 is 360.0, stored as 0, and 0x0E11 is 360.1. 0x8001 is
    // -32767, one above the end of the width, and still a load.
    const std::vector<Case> cases{
        // Boat speed: 0 to 100 kn.
        {65, 0x41, {0x03, 0xE8}, eFieldBoatSpeedKts_0202, true, 100.0, nullptr},
        {65, 0x41, {0x03, 0xE9}, eFieldBoatSpeedKts_0202, false, 0, speedRange},
        {65, 0x81, {0xFF, 0xFF}, eFieldBoatSpeedKts_0202, false, 0, speedRange},
        {65, 0x01, {0x10, 0x00}, eFieldBoatSpeedKts_0202, false, 0, speedRange},
        {65, 0x01, {0x7F, 0xFF}, eFieldBoatSpeedKts_0202, false, 0, noNumber},
        {65, 0x81, {0x80, 0x00}, eFieldBoatSpeedKts_0202, false, 0, noNumber},
        {65, 0xF1, {0x7F, 0xFF}, eFieldBoatSpeedKts_0202, false, 0, noNumber}, // 32.767 were in range
        {65, 0x64, {0x00, 0x00, 0x03, 0xE8}, eFieldBoatSpeedKts_0202, true, 100.0, nullptr},
        {65, 0x64, {0x7F, 0xFF, 0xFF, 0xFF}, eFieldBoatSpeedKts_0202, false, 0, noNumber},
        {65, 0x64, {0x80, 0x00, 0x00, 0x00}, eFieldBoatSpeedKts_0202, false, 0, noNumber},
        {65, 0x06, {0x40, 0x40, 0x40, 0x40}, eFieldBoatSpeedKts_0202, false, 0, nullptr}, // "----"
        {65, 0x05, {0x00, 0x01, 0x02, 0x03}, eFieldBoatSpeedKts_0202, false, 0, nullptr}, // a time
        {65, 0x15, {0x00, 0x01, 0x02, 0x03}, eFieldBoatSpeedKts_0202, false, 0, nullptr},
        // Rudder: -90 to 90 degrees, the segment format's sign included.
        {8, 0x61, {0x03, 0x84}, eFieldRudderAngleDeg, true, 90.0, nullptr},
        {8, 0x61, {0xFC, 0x7B}, eFieldRudderAngleDeg, false, 0, rudderRange},
        {8, 0x61, {0xF1, 0x23}, eFieldRudderAngleDeg, false, 0, rudderRange},
        {8, 0x03, {0x80, 0x5A}, eFieldRudderAngleDeg, true, -90.0, nullptr},
        {8, 0x03, {0x80, 0x5B}, eFieldRudderAngleDeg, false, 0, rudderRange},
        {8, 0x03, {0x80, 0x00}, eFieldRudderAngleDeg, false, 0, noNumber}, // would read 0
        {8, 0x13, {0x7F, 0xFF}, eFieldRudderAngleDeg, false, 0, noNumber},
        // Course over ground: 0 to below 360 (360 is 0), in twelve bits; an end of the width is
        // no course before any bits are masked (0x7FFF would read 4095, 40.95 with two decimals
        // or 255 as an angle, 0x8000 would read 0).
        {233, 0x01, {0x01, 0x67}, eFieldGNSSCOGT, true, 359.0, nullptr},
        {233, 0x61, {0x0E, 0x10}, eFieldGNSSCOGT, true, 0.0, nullptr},
        {233, 0x61, {0x0E, 0x11}, eFieldGNSSCOGT, false, 0, directionRange},
        {233, 0x81, {0x0F, 0xFE}, eFieldGNSSCOGT, true, 40.94, nullptr},
        {234, 0x01, {0x7F, 0xFF}, eFieldGNSSCOGM, false, 0, noNumber},
        {233, 0x81, {0x7F, 0xFF}, eFieldGNSSCOGT, false, 0, noNumber},
        {234, 0xF1, {0x7F, 0xFF}, eFieldGNSSCOGM, false, 0, noNumber},
        {233, 0x81, {0x80, 0x00}, eFieldGNSSCOGT, false, 0, noNumber},
        {233, 0x03, {0x7F, 0xFF}, eFieldGNSSCOGT, false, 0, noNumber},
        {233, 0x08, {0x80, 0x00}, eFieldGNSSCOGT, false, 0, noNumber},
        {234, 0x07, {0x80, 0x00, 0x00, 0x00}, eFieldGNSSCOGM, false, 0, noNumber},
        // Speed over ground: 0 to 150 kn.
        {235, 0x41, {0x05, 0xDC}, eFieldGNSSSOGKts, true, 150.0, nullptr},
        {235, 0x41, {0x05, 0xDD}, eFieldGNSSSOGKts, false, 0, groundRange},
        {235, 0x61, {0x10, 0x41}, eFieldGNSSSOGKts, false, 0, groundRange},
        // A load has no range, but an end of the width is no load either.
        {3, 0x01, {0x75, 0x30}, eFieldLoadcellCh1, true, 30000.0, nullptr},
        {3, 0x01, {0x80, 0x01}, eFieldLoadcellCh1, true, -32767.0, nullptr},
        {3, 0x01, {0x7F, 0xFF}, eFieldLoadcellCh1, false, 0, noNumber},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.channel) << " format " << std::hex << int(c.format) << " "
                                        << testing::PrintToString(c.value));
        // Several cases cause the same line. Without clearing the limiter, lines of earlier cases
        // could use up the allowance and a later case would find none.
        EventLogger::ClearRateLimited();
        EventLogWatch watch;
        Bytes data{c.channel, c.format};
        data.insert(data.end(), c.value.begin(), c.value.end());
        Receive(MakeFrame(0xFF, 0x0C, 0x01, data));
        const std::vector<DataItem> items = NewItems();
        // The raw channel value is published either way.
        EXPECT_EQ(Of(items, 0x7000 + c.channel, true).size(), 1U);
        const std::vector<double> stored = ValuesOf(items, c.field);
        // One exact value or an empty list, so a refused value must not show up as 0 or as a
        // clipped number either.
        EXPECT_EQ(stored, c.taken ? std::vector<double>{c.stored} : std::vector<double>{});
        // A case without a line also checks for silence: no log text with "Fastnet" in it may
        // appear, as characters and times are normal traffic.
        if (c.line != nullptr)
            EXPECT_TRUE(watch.Contains(c.line)) << watch.NewText();
        else
            EXPECT_FALSE(watch.Contains("Fastnet")) << watch.NewText();
    }
}

TEST_F(FastNetParserTest, AHeadingOrPositionOutOfRangeIsNeverStored)
{
    Configure(Key::cHeading, "0,73,true");
    Configure(Key::cGPS, "0,256,true");
    Build();
    struct Case
    {
        unsigned char format;
        uint16_t raw;
        bool taken;
    };
    // 361 is past the circle and 0xFFFF is -1. 3599 and 3601 with one decimal are 359.9 and 360.1.
    // 0x0167 is 359 in the nine-bit direction format. 0x7FFF and 0x8000 are the ends of the width
    // and hold no number.
    for (const Case& c : {Case{0x01, 359, true}, Case{0x01, 361, false}, Case{0x01, 0xFFFF, false},
                          Case{0x01, 0x7FFF, false}, Case{0x61, 3599, true}, Case{0x61, 3601, false},
                          Case{0x08, 0x0167, true}, Case{0x08, 0x8000, false}})
    {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.format) << " " << c.raw);
        const Bytes frame = MakeFrame(0xFF, 0x0C, 0x01, {0x49, c.format, static_cast<unsigned char>(c.raw >> 8),
                                                         static_cast<unsigned char>(c.raw & 0xFF)});
        // Six samples, as a heading is taken at the sixth. A refused value then cannot be mistaken
        // for one that was merely passed over.
        for (int i = 0; i < 6; ++i)
            Receive(frame);
        const std::vector<DataItem> items = NewItems();
        EXPECT_EQ(HasField(items, eFieldHeadingDegT_0500), c.taken);
        // The fast heading restarts the count.
        Receive(MakeFrame(0xFF, 0x0C, 0x01, {0x4A, 0x08, 0x00, 0x00}));
        NewItems();
    }

    // Each part of a position is a number read whole with its hemisphere letter: out of range,
    // unreadable or with a wrong letter it is no position, with a line; an empty part leaves
    // the position unknown without one. The last cases are good positions, still taken.
    struct PositionCase
    {
        std::string text;
        const char* line; // nullptr: no line
        bool taken;
    };
    // A prefix short enough to match the range lines of both latitude and longitude.
    const char* const range = "Fastnet l";
    // Node 12 is the 0x0C that the frames below carry as their source.
    const char* const unreadable = "Fastnet position from node 12 unreadable, dropped: ";
    const std::vector<PositionCase> positions{
        {"GP9130.0000N,00112.2500W12345", range, false}, // 91 degrees 30 minutes
        {"GP5030.5000N,18112.0000W12345", range, false}, // 181 degrees 12 minutes
        {"GP5075.0000N,00112.2500W12345", range, false}, // 75 minutes
        {"GP5030.5000N,00160.0000W12345", range, false}, // 60 minutes
        {"GPN,00112.2500W1234567890", nullptr, false},      // empty latitude
        {"GP5030.5000N,W1234567890", nullptr, false},       // empty longitude
        {"GP5030.5000N 00112.2500W12345", nullptr, false}, // a blank leaves the longitude empty
        {"GP5030.5x00N,00112.2500W12345", unreadable, false},
        {"GP5030.5000N,00112.25#0W12345", unreadable, false},
        {"GP0x13aN,00112.2500W123456789", unreadable, false},
        {"GP-5030.500S,00112.2500W12345", unreadable, false},
        {"GP5030.5000 X,00112.2500W12345", unreadable, false}, // latitude letter
        {"GP5030.5000N,00112.2500 Q12345", unreadable, false}, // longitude letter
        {"GP5030.5000N,00112.2500", unreadable, false},        // no longitude letter
        {"GP5030.5000N,00112.2500W12345", nullptr, true},
        {"GP5030.500 N00112.250 W12345", nullptr, true}, // the form the processor sends
    };
    for (const PositionCase& c : positions)
    {
        SCOPED_TRACE(c.text);
        EventLogger::ClearRateLimited();
        EventLogWatch watch;
        Bytes frame{0xFF, 0x0C, static_cast<unsigned char>(c.text.size()), 0x03, 0x00};
        frame.insert(frame.end(), c.text.begin(), c.text.end());
        Receive(frame);
        const std::vector<DataItem> items = NewItems();
        // Latitude and longitude stand or fall together: one bad part must keep the other, good
        // part from being stored too.
        if (c.taken)
        {
            EXPECT_EQ(ValuesOf(items, eFieldGNSSLatitude).size(), 1U);
            EXPECT_EQ(ValuesOf(items, eFieldGNSSLongitude).size(), 1U);
            // Loops over the values instead of indexing them, because the size checks above do not
            // end the test and the list may be empty.
            for (const double latitude : ValuesOf(items, eFieldGNSSLatitude))
                EXPECT_NEAR(latitude, 50.508333, 1e-5);
            for (const double longitude : ValuesOf(items, eFieldGNSSLongitude))
                EXPECT_NEAR(longitude, -1.204166, 1e-5);
        }
        else
        {
            EXPECT_FALSE(HasField(items, eFieldGNSSLatitude));
            EXPECT_FALSE(HasField(items, eFieldGNSSLongitude));
        }
        if (c.line != nullptr)
            EXPECT_TRUE(watch.Contains(c.line)) << watch.NewText();
        else
            EXPECT_FALSE(watch.Contains("Fastnet")) << watch.NewText();
    }
}

// The frames: with Fastnet as the speed input, 32767 kn (0x7FFF, no decimals) and
// -327.68 kn (0x8000, two decimals) leave the boat speed unknown; a good one feeds it.
TEST_F(FastNetParserTest, ASpeedWithoutANumberNeverFeedsTheCalculatedBoatSpeed)
{
    // Sets up one speed input with Fastnet as its source and a damping of 0, so that a single
    // sample should come through unchanged.
    m_config.InsertValue("Settings", "SpeedInputs", "1");
    m_config.InsertValue("Speed", "Default", "SpeedSource0");
    m_config.InsertValue("SpeedSource0", "Source", "Fastnet");
    m_config.InsertValue("Damping", "0x1200;0x0f00", "0");
    Configure(Key::cBoatSpeed, "0,65,true");
    FakeDataStore store;
    BoatSpeed boatSpeed(m_config, m_database, store, m_bus.Bus());
    Build(nullptr, &boatSpeed);
    // The rest has meaning only if the boat speed really listens to Fastnet, hence an ASSERT.
    ASSERT_EQ(boatSpeed.GetSenderId(), eSenderFastnet);
    // -1 marks the outputs as untouched: a failing GetBoatSpeed must leave the raw value as it
    // was.
    double raw = -1.0;
    double corrected = -1.0;
    double frequency = -1.0;
    // The first frame has a tenth byte beyond its size of 4, which brings the sum of the data
    // bytes to a multiple of 256. The third is a readable number, 0x2710 = 10000 or 1000.0 kn, but
    // lies above the limit of 100 kn.
    for (const Bytes& frame : {Bytes{0xFF, 0x05, 0x04, 0x01, 0xF7, 0x41, 0x01, 0x7F, 0xFF, 0x40},
                               MakeFrame(0xFF, 0x05, 0x01, {0x41, 0x81, 0x80, 0x00}),
                               MakeFrame(0xFF, 0x05, 0x01, {0x41, 0x41, 0x27, 0x10})}) // 1000.0 kn
    {
        SCOPED_TRACE(testing::PrintToString(frame));
        Receive(frame);
        EXPECT_FALSE(HasField(NewItems(), eFieldBoatSpeedKts_0202));
        EXPECT_FALSE(boatSpeed.GetBoatSpeed(raw, corrected, frequency));
        EXPECT_EQ(raw, -1.0);
    }
    Receive(MakeFrame(0xFF, 0x05, 0x01, {0x41, 0x41, 0x00, 0x41}));
    // Checking the items waits for the bus as well, so the sample has been delivered before the
    // boat speed is asked for it.
    EXPECT_EQ(ValuesOf(NewItems(), eFieldBoatSpeedKts_0202), std::vector<double>{6.5}); // delivered
    ASSERT_TRUE(boatSpeed.GetBoatSpeed(raw, corrected, frequency));
    EXPECT_NEAR(raw, 6.5, 1e-9);
}

TEST_F(FastNetParserTest, TheCompassModeIsSetAndAnsweredThroughTheOutputSink)
{
    Build();
    const Bytes request = MakeFrame(0x05, 0x21, 0xD0, {0x03, 'I'});
    // A value set: first the number to be acknowledged, then 'I' for the compass mode, with the
    // mode itself in the last byte.
    auto set = [](unsigned char mode, unsigned char d0) {
        return MakeFrame(0x05, 0x21, 0xD4, {d0, 'I', 0x31, 0x00, mode});
    };
    auto answer = [](unsigned char value) {
        return std::vector<Bytes>{MakeFrame(0x21, 0x05, 0xD4, {0x03, 'I', 0x31, 0x00, value})};
    };
    // Without an output sink the answer is 1, as for any mode but magnetic.
    Receive(request);
    EXPECT_EQ(NewFrames(), answer(1));

    // The sink gets a compiler with senders of its own, so the frames it sends do not mix with
    // those NewFrames reads.
    auto compiler = std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), m_monitor, m_bus.Bus(),
                                                      std::make_unique<CapturingSender>());
    // Created after the parser and not passed to it. The parser therefore has to look the sink up
    // when a frame needs it.
    FastNetData sink(m_config, &m_database, m_bus.Bus(), nullptr, nullptr, std::move(compiler),
                     [] { return std::string(); });
    Receive(request);
    EXPECT_EQ(NewFrames(), answer(1));

    struct Case
    {
        unsigned char mode;
        eCompassType type;
        const char* stored;
        unsigned char answered;
    };
    // Counted up for each set, so every acknowledgement must return its own number and not one
    // left from the case before.
    unsigned char d0 = 0x10;
    // Mode 0 is magnetic; 1 and 2 are both stored as true and answered as 1. Magnetic comes again
    // at the end to show the change back.
    for (const Case& c : {Case{0, eCompassMagnetic, "Magnetic", 0}, Case{1, eCompassTrue, "True", 1},
                          Case{2, eCompassTrue, "True", 1}, Case{0, eCompassMagnetic, "Magnetic", 0}})
    {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Receive(set(c.mode, ++d0));
        EXPECT_EQ(sink.GetCompassType(), c.type);
        EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cFNCompassType), c.stored);
        EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, d0}}));
        Receive(request);
        EXPECT_EQ(NewFrames(), answer(c.answered));
    }
}

TEST_F(FastNetParserTest, TheTrafficLogKeepsEveryReceivedFrameButTheProcessorsOwn)
{
    Build();
    const Bytes own{0xFF, 0x05, 0x04, 0x01, 0xF7, 0x41, 0x61, 0x00, 0x41};
    // Three bytes, less than a header. It gives no item, yet it has to be in the traffic log.
    const Bytes cut{0xFF, 0x02, 0x0A};
    Receive(cTwoChannels);
    Receive(own, eSenderOZProcessor);
    Receive(cut);
    // Order matters as well: the two frames from the board in the sequence received, with nothing
    // in between for the processor's own.
    EXPECT_EQ(m_monitor.Received(), (std::vector<Bytes>{cTwoChannels, cut}));
    // The processor's own frame still gave its raw value.
    EXPECT_EQ(Of(NewItems(), 0x7041, true),
              (std::vector<Published>{{eSenderFastnet, 2, 65}, {eSenderOZProcessor, 5, 65}}));
}

TEST_F(FastNetParserTest, ATripResetFromADisplayClearsTheTripLogOnly)
{
    FakeDataStore store;
    BoatSpeed boatSpeed(m_config, m_database, store, m_bus.Bus());
    Build(nullptr, &boatSpeed);
    struct Case
    {
        unsigned char command;
        unsigned char d1;
        bool resets;
    };
    unsigned char d0 = 0x20;
    double stored = 0.0;
    // Commands 0xCB and 0xCC reset the trip when the second data byte is 0xCF. The same byte under
    // 0xDA does not, nor does 0xCB with 'u', the byte the start timer commands use.
    for (const Case& c : {Case{0xCB, 0xCF, true}, Case{0xCC, 0xCF, true}, Case{0xDA, 0xCF, false},
                          Case{0xCB, 'u', false}})
    {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " " << int(c.d1));
        double trip = 0.0;
        // 1000 m are added first, so that without a reset the trip is well above 10 after the
        // second update and the two outcomes cannot be confused.
        boatSpeed.UpdateTripLogs(1000.0, trip, stored);
        const double before = stored;
        Receive(MakeFrame(0x05, 0x21, c.command, {++d0, c.d1}));
        boatSpeed.UpdateTripLogs(10.0, trip, stored);
        // Reset: the trip log starts again from the 10 m after the command.
        EXPECT_EQ(trip == 10.0, c.resets) << trip;
        // The stored log runs on through a reset and grows by the same 10 m in every case.
        EXPECT_EQ(stored, before + 10.0);
        const std::vector<Bytes> acknowledged =
            c.resets ? std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, d0}} : std::vector<Bytes>{};
        EXPECT_EQ(NewFrames(), acknowledged);
    }
}

// The heading node: found from the enabled heading input, chosen by a display's value set
// ('i' to node 5, acknowledged) and taken from another node's answer to a request.
TEST_F(FastNetParserTest, TheHeadingNodeIsFoundSetByADisplayAndTakenFromAnotherNodesAnswer)
{
    struct Found
    {
        const char* heading;
        bool found;
        unsigned char node;
    };
    // Node 0 means any node, so that input names no particular one and nothing is found, although
    // it is switched on.
    for (const Found& c : {Found{"12,73,true", true, 12}, Found{"12,73,false", false, 0}, Found{"0,73,true", false, 0},
                           Found{"", false, 0}})
    {
        SCOPED_TRACE(c.heading);
        Configure(Key::cHeading, c.heading);
        Build();
        unsigned char node = 0;
        EXPECT_EQ(m_parser->FindFastnetHeadingNode(node), c.found);
        EXPECT_EQ(node, c.node);
    }

    // A display sets node 7: the heading input keeps its channel and switch, the request
    // is answered with the new node at once.
    Configure(Key::cHeading, "12,73,true");
    Build();
    // Takes the source before the destination, the reverse of MakeFrame's order.
    auto set = [](unsigned char source, unsigned char destination, unsigned char high, unsigned char node) {
        return MakeFrame(destination, source, 0xD4, {0x04, 'i', 0x21, high, node});
    };
    Receive(set(0x21, 0x05, 0x00, 0x07));
    // Just the node is replaced in the stored text; channel 73 and the switch are written back as
    // they were.
    EXPECT_EQ(m_database.Value(Section::cFastnetInput, Key::cHeading), "7,73,true");
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{{0x21, 0x05, 0x01, 0xFD, 0xDC, 0x04}}));
    unsigned char node = 0;
    EXPECT_TRUE(m_parser->FindFastnetHeadingNode(node));
    EXPECT_EQ(node, 7);
    Receive(MakeFrame(0x05, 0x21, 0xCF, {0x00, 'i'}));
    EXPECT_EQ(NewFrames(), (std::vector<Bytes>{MakeFrame(0x21, 0x05, 0xD3, {0x00, 'i', 0x21, 0x00, 0x07})}));

    // Not a node number, not from a display that may ask, or meant for another node:
    // nothing changes (the value set is still acknowledged).
    const size_t updates = m_database.Updates().size();
    // In this order: a high byte of 1 makes the number 0x0107, more than a node can be; node 0; a
    // set that comes from the autopilot's node 0x12; and one addressed to node 1 instead of 5.
    for (const Bytes& frame : {set(0x21, 0x05, 0x01, 0x07), set(0x21, 0x05, 0x00, 0x00), set(0x12, 0x05, 0x00, 0x09),
                               set(0x21, 0x01, 0x00, 0x09)})
        Receive(frame);
    // Counting the updates also catches a write that would store the same value again, which a
    // comparison of values would miss.
    EXPECT_EQ(m_database.Updates().size(), updates);
    EXPECT_TRUE(m_parser->FindFastnetHeadingNode(node));
    EXPECT_EQ(node, 7);

    // A heading input that is switched off is set too, and stays off; without one nothing is stored.
    Configure(Key::cHeading, "12,73,false");
    m_parser->LoadConfig();
    // Called directly, without a frame, to cover inputs that are switched off or absent.
    m_parser->SetHeadingNode(9);
    EXPECT_EQ(m_database.Value(Section::cFastnetInput, Key::cHeading), "9,73,false");
    EXPECT_FALSE(m_parser->FindFastnetHeadingNode(node));
    Configure(Key::cHeading, "");
    m_parser->LoadConfig();
    const size_t before = m_database.Updates().size();
    m_parser->SetHeadingNode(9);
    EXPECT_EQ(m_database.Updates().size(), before);

    // Another node's answer is stored as the heading node, node 0 as an empty text; the
    // processor's own node 5 is not another node.
    NewFrames();
    // The answers are addressed to the display 0x21 and not to node 5, so the processor picks them
    // up in passing.
    auto response = [](unsigned char source, unsigned char node) {
        return MakeFrame(0x21, source, 0xD3, {0x00, 'i', 0x21, 0x00, node});
    };
    Receive(response(0x0D, 0x0E));
    EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cHeadingNode), "14");
    Receive(response(0x05, 0x0C));
    EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cHeadingNode), "14");
    Receive(response(0x0D, 0x00));
    EXPECT_EQ(m_database.Value(Section::cFastnetOutput, Key::cHeadingNode), "");
    // Overheard answers get no acknowledgement.
    EXPECT_TRUE(NewFrames().empty());
}

// Every event-log line that frames from the bus cause is rate-limited, however often they come.
TEST_F(FastNetParserTest, LinesThatFramesCauseAreRateLimited)
{
    // The logger is a single shared instance, so its level is remembered here and put back at the
    // end.
    const int level = EventLogger::GetInstance().GetLogLevel();
    EventLogger::GetInstance().SetLogLevel(2);
    Configure(Key::cHeading, "12,73,true");
    Build();
    auto compiler = std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), m_monitor, m_bus.Bus(),
                                                      std::make_unique<CapturingSender>());
    // Needed for the compass type cases: a value set is stored through the sink, and that is what
    // writes the line.
    FastNetData sink(m_config, &m_database, m_bus.Bus(), nullptr, nullptr, std::move(compiler),
                     [] { return std::string(); });
    struct Case
    {
        // Takes the round number because some lines need a different frame each time; the others
        // use fixed(), which ignores it.
        std::function<Bytes(int)> frame; // the i-th frame of the flood
        const char* line;
    };
    auto fixed = [](Bytes frame) { return [frame](int) { return frame; }; };
    // The order matters. The announcements come from nodes 0x20 to 0x47, since a known node is
    // logged once, and they make 0x20 a known display for the power-down that follows. The compass
    // mode alternates between 0 and 1 so that each set is a change. Channel 51 in the alarm line
    // is the 0x33 of its frame.
    const std::vector<Case> cases = {
        {fixed(MakeFrame(0xFF, 0x21, 0x04, {0x01, 0x01})), "MOB Triggered by Node 0x21"},
        {fixed(MakeFrame(0xFF, 0x21, 0x04, {0x01, 0x02})), "MOB Alarm Cancelled by Node 0x21"},
        {fixed(MakeFrame(0xFF, 0x21, 0x04, {0x01, 0x03})), "MOB Cancelled by Node 0x21"},
        {[](int i) { return MakeFrame(0xFF, static_cast<unsigned char>(0x20 + i), 0x0A, {0, 0}); },
         "Fastnet announce from Node"},
        {fixed(MakeFrame(0xFF, 0x20, 0xC8, {})), "Fastnet Powerdown Received"},
        {fixed(MakeFrame(0x05, 0x12, 0xE8, {0x01, 0x33})), "SendAlarm() Active Sent to Fastnet Ch:51"},
        {[](int i) { return MakeFrame(0x05, 0x21, 0xD4, {0x01, 'I', 0x31, 0x00, static_cast<unsigned char>(i % 2)}); },
         "Fastnet Output Compass Type Updated"},
        {fixed(MakeFrame(0x05, 0x21, 0xCF, {0x00, 'i'})), "Sending Heading Node Response (from 33)"},
        {fixed(MakeFrame(0x21, 0x0D, 0xD3, {0x00, 'i', 0x21, 0x00, 0x0E})), "HeadingNodeResponse (from 13)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        EventLogWatch log;
        for (int i = 0; i < 40; ++i)
            Receive(c.frame(i));
        EXPECT_GE(log.Count(c.line), 1);
        EXPECT_LE(log.Count(c.line), static_cast<int>(EventLogger::cRateLimitedEventLines));
    }
    // A display that powers down and wakes up again and again.
    FastNetCompiler::m_sendFastnetData = true;
    FastNetCompiler::m_shutdownTime = 0;
    EventLogWatch gate;
    // Time is passed in as seconds, so no waiting is needed. From 1000 to 1195 in steps of 5 gives
    // 40 rounds, each switching off and on again four seconds later.
    for (int64_t second = 1000; second < 1200; second += 5)
    {
        FastNetCompiler::EnableFastnetOutputAt(false, 0x21, second);
        FastNetCompiler::EnableFastnetOutputAt(true, 0x21, second + 4);
    }
    for (const char* line : {"Stopping Fastnet Output", "Starting Fastnet Output"})
    {
        EXPECT_GE(gate.Count(line), 1) << line;
        EXPECT_LE(gate.Count(line), static_cast<int>(EventLogger::cRateLimitedEventLines)) << line;
    }
    // Restores the log level and every static flag the flood has touched, as the tests that follow
    // share them.
    EventLogger::GetInstance().SetLogLevel(level);
    Alarm::m_systemAlarm = false;
    Alarm::m_mobChanged = false;
    FastNetCompiler::m_sendFastnetData = true;
    FastNetCompiler::m_shutdownTime = 0;
}
