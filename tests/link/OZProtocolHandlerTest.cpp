/*
 * Feeds hand-built datagrams to the protocol handler and checks what comes out: items on the bus,
 * answers through the capturing sender, released acknowledgement flags, known devices and event
 * log lines. Wire lays out a datagram, Process or ProcessMessages hands it in, and Items waits for
 * the bus and returns what was published. The clock, the sequence counter, the list of awaited
 * acknowledgements and the log's rate limits are shared by the whole process, so tests that touch
 * them set or clear them themselves. Bus items add up within a test, which is why several tests
 * compare counts before and after.
 */
#include "core/TimeUtility.h"
#include "displays/RequestHandler.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <sys/stat.h>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// A board-link message as a board sends it: header fields, then the payload; the
// length word is the payload's size unless given.
struct Wire
{
    unsigned char link = 'A';
    unsigned char version = 1;
    unsigned char sequence = 9;
    unsigned char sender = 1;
    unsigned char instance = 2;
    unsigned char recipient = 0xFF;
    unsigned char recipientInstance = 0xFF;
    unsigned char type = 'D';
    unsigned char bitField = 0;
    unsigned char fieldCount = 1;
    // Any negative value makes Build use the payload's real size; a test gives its own number to
    // make header and payload disagree.
    int length = -1;
    Bytes payload;

    Bytes Build() const
    {
        // The length goes into two bytes, low byte first: 300 = 0x012C becomes 2C 01.
        const int n = length < 0 ? static_cast<int>(payload.size()) : length;
        Bytes bytes = {link,      version,          0x10,     0x20,       0x30,     0x00,
                       sequence,  sender,           instance, recipient,  recipientInstance,
                       type,      bitField,         fieldCount, static_cast<unsigned char>(n & 0xFF),
                       static_cast<unsigned char>(n >> 8)};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
    // Version 2 with its trailer.
    Bytes BuildWithTrailer() const
    {
        Wire copy = *this;
        // The version has to change before the bytes are built, because the trailer's sums cover
        // the header too.
        copy.version = 2;
        Bytes bytes = copy.Build();
        // Computed over header and payload only, before the two check bytes are appended. The
        // length word does not count them either.
        OZ_Protocol_Trailer t = OZ_Protocol_Trailer::Compute(bytes.data(), bytes.size());
        bytes.push_back(t.a);
        bytes.push_back(t.b);
        return bytes;
    }
};

// Field 0x0201, one byte 7.
const Bytes cOneField = {0x01, 0x02, 0x10, 0x07};

// Connects a handler to a captured bus and to a request handler whose sender records what is sent.
// Members are constructed in the order of their declaration: the sender has to exist before the
// request handler takes it over, and the bus and the request handler before the handler that gets
// their addresses. Destruction runs the other way round, so the handler goes first.
class OZProtocolHandlerTest : public ::testing::Test
{
protected:
    OZProtocolHandlerTest()
        : sender(new CapturingSender), requests(std::unique_ptr<MulticastSenderInterface>(sender)),
          handler(capture.Bus(), &requests)
    {
    }

    // Hands the bytes in as a reader would; returns the length the handler left.
    uint64_t Process(Bytes bytes)
    {
        // The message only points into this function's own copy of the bytes, which ends with the
        // call. The handler may change the length in the message, and that is what the caller gets
        // back.
        ProtocolMessage message{bytes.data(), bytes.size()};
        handler.ProcessMessage(message);
        return message.m_length;
    }

    // Returns everything published since the fixture was built, not just what the last call added.
    std::vector<DataItem> Items() { return capture.Wait(); }

    BusCapture capture;
    CapturingSender* sender; // owned by the request handler
    RequestHandler requests;
    OZProtocolHandler handler;
};
} // namespace

TEST_F(OZProtocolHandlerTest, AcceptsOnlyWholeHeadersForThisProcessor)
{
    struct Case
    {
        const char* name;
        int recipient;
        int instance;
        size_t cut; // bytes cut off the end
        bool accepted;
        int sender = 1;
        int senderInstance = 2;
    };
    // 15 and 0 are this processor's own device number and instance, and 0xFF addresses all of
    // them. A recipient has to match in both parts, so 15/3 is refused. A sender is turned away
    // only if both parts are its own: 15/0 is dropped, 15/1 is accepted.
    const Case cases[] = {
        {"everyone", 0xFF, 0xFF, 0, true},    {"this processor", 15, 0, 0, true},
        {"any instance", 15, 0xFF, 0, true},  {"another device", 14, 0xFF, 0, false},
        {"another instance", 15, 3, 0, false}, {"15 bytes", 0xFF, 0xFF, 5, false},
        // Its own output, looped back by the multicast group, is no input to the processor;
        // another processor's is.
        {"own output looped back", 0xFF, 0xFF, 0, false, 15, 0},
        {"another processor", 0xFF, 0xFF, 0, true, 15, 1},
    };
    EventLogWatch log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Wire wire;
        wire.recipient = static_cast<unsigned char>(c.recipient);
        wire.recipientInstance = static_cast<unsigned char>(c.instance);
        wire.sender = static_cast<unsigned char>(c.sender);
        wire.instance = static_cast<unsigned char>(c.senderInstance);
        wire.payload = cOneField;
        Bytes bytes = wire.Build();
        // The whole datagram has 16 + 4 bytes; cutting 5 leaves 15, one short of a header.
        bytes.resize(bytes.size() - c.cut);
        // Earlier accepted cases are still in the list, so only the growth counts.
        const size_t before = Items().size();
        Process(bytes);
        EXPECT_EQ(Items().size() - before, c.accepted ? 1U : 0U);
    }
    // Other devices' messages pass silently; a datagram without a whole header is logged.
    EXPECT_EQ(log.Count("Error: "), 1) << log.NewText();
    EXPECT_TRUE(log.Contains("Error: OZProtocol message refused: 15 bytes, shorter than a header"));
}

TEST_F(OZProtocolHandlerTest, FieldListBecomesOneItemWithTheHeadersRouting)
{
    Wire wire;
    wire.sequence = 77;
    wire.sender = 5;
    wire.instance = 3;
    wire.fieldCount = 5;
    // The type byte decides how the value bytes are read. 0x22 means two bytes and two decimals
    // without a sign, 0x2A the same with the sign bit 0x08. The bytes 9C FF are therefore 65436 in
    // one field and -100 in the other, before the division by 100.
    wire.payload = {0x01, 0x02, 0x40, 0x07, 0x00, 0x00, 0x00, // 0x0201 = 7
                    0x00, 0x02, 0x22, 0x9C, 0xFF,             // 0x0200 = 65436 / 100, not sign-extended
                    0x00, 0x03, 0x2A, 0x9C, 0xFF,             // 0x0300 = -100 / 100
                    0x01, 0x03, 0x88, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // -2, 8 bytes
                    0x03, 0xFF, 'a', 'b', 'c'};
    Process(wire.Build());
    const std::vector<DataItem> items = Items();
    ASSERT_EQ(items.size(), 1U);
    const DataItem& item = items[0];
    EXPECT_EQ(item.m_linkId, eLinkA);
    EXPECT_EQ(item.m_sender, 5);
    EXPECT_EQ(item.m_instance, 3);
    EXPECT_EQ(item.m_sequence, 77);
    ASSERT_EQ(item.m_elements.size(), 5U);
    EXPECT_EQ(item.m_elements[0]->m_fieldId, 0x0201);
    EXPECT_EQ(item.m_elements[0]->m_value, 7.0);
    EXPECT_TRUE(item.m_elements[0]->m_ages);
    EXPECT_EQ(item.m_elements[1]->m_fieldId, 0x0200);
    EXPECT_DOUBLE_EQ(item.m_elements[1]->m_value, 654.36);
    EXPECT_DOUBLE_EQ(item.m_elements[2]->m_value, -1.0);
    // The raw member keeps the integer as it was sent, before any decimals are applied.
    EXPECT_EQ(item.m_elements[3]->m_raw, -2);
    // The low byte of a text's field word is its length, so the identifier keeps only the high
    // byte: 0xFF03 becomes 0xFF00.
    EXPECT_EQ(item.m_elements[4]->m_fieldId, 0xFF00);
    EXPECT_EQ(item.m_elements[4]->m_text, "abc");
    // Values are marked as ageing, texts are not.
    EXPECT_FALSE(item.m_elements[4]->m_ages);
}

TEST_F(OZProtocolHandlerTest, LongTextsAndOddSizesAreSkippedWhole)
{
    Wire wire;
    wire.fieldCount = 3;
    // The first two fields give nothing usable, yet the reader has to step over exactly 2 + 70 and
    // 2 + 1 + 3 bytes. One byte off, and the last field would be read from the wrong place and not
    // come out as 0x0201 = 7.
    wire.payload = {70, 0xFF};
    wire.payload.insert(wire.payload.end(), 70, 'x');                  // a 70-byte text: no element
    wire.payload.insert(wire.payload.end(), {0x05, 0x02, 0x30, 1, 2, 3}); // size 3: value 0, 6 bytes
    wire.payload.insert(wire.payload.end(), cOneField.begin(), cOneField.end());
    Process(wire.Build());
    const std::vector<DataItem> items = Items();
    ASSERT_EQ(items.size(), 1U);
    // The text leaves no element at all, whereas the value of unsupported size still leaves one,
    // with value 0.
    ASSERT_EQ(items[0].m_elements.size(), 2U);
    EXPECT_EQ(items[0].m_elements[0]->m_fieldId, 0x0205);
    EXPECT_EQ(items[0].m_elements[0]->m_value, 0.0);
    EXPECT_EQ(items[0].m_elements[1]->m_fieldId, 0x0201);
    EXPECT_EQ(items[0].m_elements[1]->m_value, 7.0);
}

TEST_F(OZProtocolHandlerTest, AnEmptyFieldListPublishesNothing)
{
    Wire wire;
    wire.fieldCount = 0;
    Process(wire.Build()); // 16 bytes, no fields
    wire.fieldCount = 1;
    Process(wire.Build()); // a field count but no payload
    EXPECT_TRUE(Items().empty());
}

TEST_F(OZProtocolHandlerTest, BytesThatDoNotHoldWhatTheHeaderClaimsAreRefusedWithALogLine)
{
    struct Case
    {
        const char* name;
        Wire wire;
        const char* line;
    };
    // A length of -1 keeps the header honest, so that the fault lies in the field list; any other
    // number makes the header itself wrong.
    auto make = [](unsigned char link, int count, int length, Bytes payload) {
        Wire w;
        w.link = link;
        w.fieldCount = static_cast<unsigned char>(count);
        w.length = length;
        w.payload = std::move(payload);
        return w;
    };
    // The length word is compared with the received bytes before any field is read, which gives
    // the "message refused" lines. The "field list refused" lines count fields from 1. In the
    // second case field 1 takes 4 of the 8 bytes, and the text then claims 10 bytes where 2 are
    // left. In the last one the type byte 0x80 asks for 8 value bytes and 3 are there.
    const Case cases[] = {
        {"length word beyond the datagram", make('A', 1, 40, cOneField),
         "OZProtocol message refused: length 40 but 4 payload bytes received"},
        {"text without its end", make('A', 2, -1, {0x01, 0x02, 0x10, 0x07, 10, 0xFF, 'a', 'b'}),
         "OZProtocol field list refused: field 2 of 2 runs past the 8 payload bytes"},
        {"value past the end", make('A', 1, -1, {0x01, 0x02, 0x40, 0x07}),
         "OZProtocol field list refused: field 1 of 1 runs past the 4 payload bytes"},
        {"half a field word", make('A', 2, -1, {0x01, 0x02, 0x10, 0x07, 0x01}),
         "OZProtocol field list refused: field 2 of 2 runs past the 5 payload bytes"},
        {"blob past the end", make('3', 1, 300, Bytes(20, '$')),
         "OZProtocol message refused: length 300 but 20 payload bytes received"},
        {"CAN frame past the end", make('C', 1, -1, {0x01, 0x02, 0x80, 1, 2, 3}),
         "OZProtocol field list refused: field 1 of 1 runs past the 6 payload bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Refusals are rate-limited, so lines from an earlier case or test could otherwise keep
        // this one out of the log.
        EventLogger::ClearRateLimited();
        EventLogger::LogEvent(c.name); // keeps equal refusal lines from being merged
        EventLogWatch log;
        Process(c.wire.Build());
        EXPECT_NE(log.NewText().find(std::string("Error: ") + c.line), std::string::npos) << log.NewText();
    }
    // In the second and fourth case the first field was whole, but a refused list publishes none
    // of its fields.
    EXPECT_TRUE(Items().empty());
}

TEST_F(OZProtocolHandlerTest, VersionTwoTrailerIsCheckedAndStripped)
{
    Wire wire;
    wire.payload = cOneField;
    Bytes good = wire.BuildWithTrailer();
    // The datagram has 16 + 4 + 2 bytes; the handler takes the trailer off the length and leaves
    // 20.
    EXPECT_EQ(Process(good), good.size() - 2);
    ASSERT_EQ(Items().size(), 1U);

    EventLogWatch log;
    // One flipped bit in either check byte or in the header's time stamp, at byte 5, is enough for
    // a refusal, so both sums are compared and the header is covered.
    for (size_t i : {good.size() - 1, good.size() - 2, size_t{5}})
    {
        Bytes bad = good;
        bad[i] ^= 0x01;
        Process(bad);
    }
    Wire bare;
    bare.version = 2;
    bare.fieldCount = 0;
    Process(bare.Build()); // 16 bytes: no room for a trailer
    // Still the one item from the undamaged message.
    EXPECT_EQ(Items().size(), 1U);
    EXPECT_NE(log.NewText().find("Error: OZProtocol Checksum Failure"), std::string::npos);
}

TEST_F(OZProtocolHandlerTest, LinkLettersDecideWhatReachesTheBus)
{
    const Bytes sentence = {'$', 'I', 'I', 'M', 'T', 'W'};
    // These links carry blobs: the payload goes to the bus as it is and is not read as fields,
    // although the header gives a field count of 1.
    for (unsigned char link : {'3', 'E', 'F', 'M'})
    {
        Wire wire;
        wire.link = link;
        wire.payload = sentence;
        Process(wire.Build());
    }
    Wire can;
    can.link = 'C';
    can.instance = 4;
    can.payload = cOneField;
    Process(can.Build());
    // Only "12.5" and "-3.25" become readings. "abc" is no number and "1e99" is beyond the range
    // of a float.
    for (const char* text : {"12.5", "abc", "1e99", "-3.25"})
    {
        Wire dcell;
        dcell.link = 'D';
        dcell.sender = 17;
        dcell.instance = 6;
        dcell.payload.assign(text, text + std::strlen(text));
        Process(dcell.Build());
    }
    // The payload is a valid field list, so it is the link letter alone that keeps these from the
    // bus.
    for (unsigned char link : {' ', 'N', 'Q'})
    {
        Wire wire;
        wire.link = link;
        wire.payload = cOneField;
        Process(wire.Build());
    }

    const std::vector<DataItem> items = Items();
    // Four blobs, one CAN frame and two readings, in the order they were handed in.
    ASSERT_EQ(items.size(), 7U);
    const eLinkId blobLinks[] = {eLinkNmea0183, eLinkExpedition, eLinkFastnet, eLinkInertial};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(items[i].m_linkId, blobLinks[i]);
        EXPECT_TRUE(items[i].m_elements.empty());
        unsigned char* data = nullptr;
        ASSERT_EQ(items[i].GetMessageData(&data), 6);
        EXPECT_EQ(Bytes(data, data + 6), sentence);
    }
    // The header named sender 1, which is replaced; the instance is taken over from the header.
    EXPECT_EQ(items[4].m_sender, 13); // CAN frames carry the CAN bus sender
    EXPECT_EQ(items[4].m_instance, 4);
    EXPECT_EQ(items[4].m_linkId, eLinkNone);
    ASSERT_EQ(items[4].m_elements.size(), 1U);
    for (int i : {5, 6})
    {
        // Sender and instance are fixed for these readings, whatever the header says; here it gave
        // 17 and 6.
        EXPECT_EQ(items[i].m_sender, 33);
        EXPECT_EQ(items[i].m_instance, 0);
        ASSERT_EQ(items[i].m_elements.size(), 1U);
        EXPECT_EQ(items[i].m_elements[0]->m_fieldId, 0x09A0);
        EXPECT_TRUE(items[i].m_elements[0]->m_ages);
    }
    EXPECT_EQ(items[5].m_elements[0]->m_value, 12.5);
    EXPECT_EQ(items[6].m_elements[0]->m_value, -3.25);
}

TEST_F(OZProtocolHandlerTest, ADCellReadingIsTheWholePayloadInDecimal)
{
    // White space around the number is allowed, as in " 350\r\n", but not between digits as in "12
    // 13". An exponent is fine as long as the result fits a float: "-0.5e1" is -5.
    const struct
    {
        const char* text;
        bool published;
        double value;
    } cases[] = {
        {"12.5", true, 12.5}, {" 350\r\n", true, 350.0}, {"-0.5e1", true, -5.0},
        // Leading digits, hexadecimal, nan, a value beyond a float or nothing: no reading,
        // never a value a load is calibrated from.
        {"12abc", false, 0}, {"0x10", false, 0}, {"nan", false, 0}, {"inf", false, 0},
        {"1e99", false, 0}, {"", false, 0}, {"12 13", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const size_t before = Items().size();
        Wire dcell;
        dcell.link = 'D';
        dcell.payload.assign(c.text, c.text + std::strlen(c.text));
        Process(dcell.Build());
        const std::vector<DataItem> items = Items();
        ASSERT_EQ(items.size(), before + (c.published ? 1U : 0U));
        // The count above has already shown that nothing was published, so back() would be an item
        // of an earlier case, or the list would be empty.
        if (!c.published)
            continue;
        ASSERT_EQ(items.back().m_elements.size(), 1U);
        EXPECT_EQ(items.back().m_elements[0]->m_fieldId, 0x09A0);
        EXPECT_DOUBLE_EQ(items.back().m_elements[0]->m_value, c.value);
    }
}

TEST_F(OZProtocolHandlerTest, ARefusedDCellReadingIsLogged)
{
    EventLogger::ClearRateLimited(); // the line is rate-limited
    EventLogWatch log;
    Wire dcell;
    dcell.link = 'D';
    const std::string text = "12abc";
    dcell.payload.assign(text.begin(), text.end());
    Process(dcell.Build());
    EXPECT_TRUE(log.Contains("OZProtocol DCell reading \"12abc\" refused: not a decimal number")) << log.NewText();
}

TEST_F(OZProtocolHandlerTest, BlobsLargerThanABusItemAreRefused)
{
    EventLogWatch log;
    Wire wire;
    wire.link = 'F';
    // One byte more than a bus item takes; the limit is 1023.
    wire.payload = Bytes(1024, 0x55);
    Process(wire.Build());
    // The same payload as raw data meets the same limit, so both kinds are refused before the
    // shorter one passes.
    wire.type = 'Z';
    Process(wire.Build());
    wire.payload.resize(1023);
    Process(wire.Build());
    const std::vector<DataItem> items = Items();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].m_linkId, eLinkA); // raw data goes out on link 'A'
    EXPECT_EQ(items[0].m_messageLength, 1023);
    EXPECT_NE(log.NewText().find("Error: OZProtocol blob of 1024 bytes refused"), std::string::npos);
}

namespace
{
// An acknowledgement of the message with that sequence number.
Bytes Ack(unsigned char sequence, unsigned char sender, unsigned char instance)
{
    // An acknowledgement is a bare header. It repeats the sequence number of the message it
    // answers and does not bring one of its own.
    Wire ack;
    ack.type = 'A';
    ack.fieldCount = 0;
    ack.sequence = sequence;
    ack.sender = sender;
    ack.instance = instance;
    return ack.Build();
}
} // namespace

TEST_F(OZProtocolHandlerTest, AcknowledgementsReleaseTheWaitingSender)
{
    // The waiting sender and the handler share each flag: the handler sets it when the
    // acknowledgement arrives.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto other = std::make_shared<std::atomic<bool>>(false);
    OZProtocolHandler::RegisterAck(42, 14, 0, flag);  // to the main interface board
    OZProtocolHandler::RegisterAck(43, 14, 0, other);
    Process(Ack(41, 14, 0)); // nobody waits for it
    EXPECT_FALSE(flag->load());
    Process(Ack(42, 14, 0));
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(other->load());

    // Removes the entries whose flag is set, so 42 goes and 43 stays. An acknowledgement by itself
    // only sets the flag.
    handler.Maintenance();
    EXPECT_EQ(OZProtocolHandler::GetAwaitingAckCount(), 1U); // 43 still waits
    Process(Ack(42, 14, 0)); // a second acknowledgement of 42 is ignored
    // Setting its own flag is how a sender that no longer waits gets its entry removed at the next
    // maintenance.
    other->store(true);   // the resender gave up
    handler.Maintenance();
    // The list is static, so an entry left here would still be waiting in later tests.
    EXPECT_EQ(OZProtocolHandler::GetAwaitingAckCount(), 0U);
    EXPECT_TRUE(Items().empty());
}

TEST_F(OZProtocolHandlerTest, OnlyTheAddresseesAcknowledgementOfThatMessageReleasesIt)
{
    struct Case
    {
        const char* name;
        unsigned char sequence;
        unsigned char sender;
        unsigned char instance;
        bool releases;
    };
    // The message went to exactly 14/0, so sequence, device and instance must all be equal. In an
    // acknowledgement 0xFF is not a wildcard: it names no single sender and releases nothing.
    const Case cases[] = {
        {"another device", 42, 1, 0, false},
        {"another instance of the board", 42, 14, 1, false},
        {"every instance of the board", 42, 14, 0xFF, false},
        {"anyone", 42, 0xFF, 0xFF, false},
        {"another message of the board", 40, 14, 0, false},
        {"the board, that message", 42, 14, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        OZProtocolHandler::RegisterAck(42, 14, 0, flag);
        Process(Ack(c.sequence, c.sender, c.instance));
        EXPECT_EQ(flag->load(), c.releases);
        // Most cases leave the flag unset. Setting it lets the maintenance call drop the entry, so
        // that the next case does not register 42 beside an old one.
        flag->store(true);
        handler.Maintenance();
    }

    // A message sent to every instance of a device, or to everyone, takes the
    // acknowledgement of whoever answers first.
    auto anyInstance = std::make_shared<std::atomic<bool>>(false);
    auto anyone = std::make_shared<std::atomic<bool>>(false);
    // On the registering side 0xFF does act as a wildcard: the first entry accepts any instance of
    // device 22, the second any device at all.
    OZProtocolHandler::RegisterAck(50, 22, 0xFF, anyInstance);
    OZProtocolHandler::RegisterAck(51, 0xFF, 0xFF, anyone);
    Process(Ack(50, 22, 3));
    Process(Ack(51, 22, 3));
    EXPECT_TRUE(anyInstance->load());
    EXPECT_TRUE(anyone->load());
    handler.Maintenance();
    EXPECT_EQ(OZProtocolHandler::GetAwaitingAckCount(), 0U);
}

namespace
{
int64_t NoonClock()
{
    return 12 * 3600 * 1000LL; // 12:00:00.000 on the first day of the epoch
}
} // namespace

TEST_F(OZProtocolHandlerTest, PingsAreAnsweredWithTheReceivedByte)
{
    TimeUtility::SetClockForTesting(&NoonClock);
    // The counter is raised before it is used, so the answer carries 100.
    OZProtocolCompiler::m_SequenceNumber = 99;
    Wire ping;
    ping.type = 'P';
    ping.sender = 22;
    ping.instance = 1;
    ping.payload = {0x08, 0xFE, 0x40, 0x2B, 0x01, 0x00, 0x00}; // 0x012B: the low byte 0x2B is echoed
    Process(ping.Build());
    // Taken away before the first assertion: a failing ASSERT leaves the test at once, and this
    // fixture has no TearDown to restore the clock.
    TimeUtility::SetClockForTesting(nullptr);

    const std::vector<Bytes> sent = sender->Sent();
    ASSERT_EQ(sent.size(), 1U);
    // 43,200,000 ms = 0x0293_2E00.
    const Bytes expected = {'A', 1, 0x00, 0x2E, 0x93, 0x02, 100, 15, 0, 22, 1, 'P', 0, 1, 7, 0,
                            0x08, 0xFE, 0x40, 0x2B, 0x00, 0x00, 0x00};
    // The ping's sender 22/1 has become the recipient, and the processor's 15/0 the sender. The
    // answer uses the same field and type byte as the ping, but of its value only the low byte
    // returns; the 0x01 above it is sent as zero.
    EXPECT_EQ(sent[0], expected);

    ping.fieldCount = 0; // no field: no answer
    Process(ping.Build());
    EXPECT_EQ(sender->Sent().size(), 1U);
    // Pings are answered by the handler and do not go to the bus.
    EXPECT_TRUE(Items().empty());
}

TEST_F(OZProtocolHandlerTest, RequestsAndStatusMessagesMakeDevicesKnown)
{
    Wire request;
    request.type = 'R';
    request.sender = 2;
    request.instance = 5;
    request.fieldCount = 0;
    EventLogger::ClearRateLimited(); // the line is rate-limited
    EventLogWatch log;
    Process(request.Build());
    // The 5 after the board's name is the instance from the request's header.
    EXPECT_NE(log.NewText().find(" Handling Config Request from Speed Depth Board:5:0"), std::string::npos);

    Wire status;
    status.type = 'W';
    status.sender = 14;
    status.instance = 0;
    status.fieldCount = 0; // an empty status still registers the board
    Process(status.Build());
    // Same board, but instance 1, so a wrong registration would show up as a second instance
    // below. The type byte 0x40 asks for 4 value bytes and none follow.
    Wire badStatus = status;
    badStatus.instance = 1;
    badStatus.payload = {0x01, 0x02, 0x40}; // a refused field list registers nothing
    badStatus.fieldCount = 1;
    Process(badStatus.Build());

    std::list<eSenderInstance> instances;
    ASSERT_TRUE(requests.GetInstancesOfSenderId(static_cast<eSenderId>(2), instances));
    EXPECT_EQ(instances, std::list<eSenderInstance>{static_cast<eSenderInstance>(5)});
    // The same list is passed again. The exact comparison below holds only if the call replaces
    // its contents, as instance 5 of the other board is still in it.
    ASSERT_TRUE(requests.GetInstancesOfSenderId(static_cast<eSenderId>(14), instances));
    EXPECT_EQ(instances, std::list<eSenderInstance>{static_cast<eSenderInstance>(0)});
    // Requests and statuses without fields change what is known about devices but publish nothing.
    EXPECT_TRUE(Items().empty());
}

// A reader's batch: processed in order as one by one, a damaged datagram among them
// dropped alone, the items published together with their own times and values; the
// handler's reused items carry nothing over from one batch to the next.
TEST_F(OZProtocolHandlerTest, ABatchPublishesItsItemsInOrderAndReusesNothingStale)
{
    const int64_t before = TimeUtility::CurrentTimestampMilliseconds();
    // The messages point into the datagrams, which this lambda owns as its parameter, so they stay
    // valid until the whole batch has been processed.
    auto batch = [&](std::vector<Bytes> datagrams) {
        std::vector<ProtocolMessage> messages;
        for (Bytes& bytes : datagrams)
            messages.push_back({bytes.data(), bytes.size()});
        handler.ProcessMessages(messages.data(), messages.size());
    };
    Wire first;
    first.sequence = 1;
    first.fieldCount = 2;
    first.payload = {0x01, 0x02, 0x10, 0x07, 0x02, 0x02, 0x10, 0x08}; // 0x0201 = 7, 0x0202 = 8
    Wire damaged = first;
    damaged.sequence = 2;
    // The payload has 8 bytes.
    damaged.length = 40; // more than it holds
    Wire blob;
    blob.link = '3';
    blob.sequence = 3;
    blob.sender = eSenderNMEA0183;
    blob.payload = {'$', 'G', 'P'};
    Wire last;
    last.sequence = 4;
    last.payload = cOneField;
    // The blob comes first and the damaged datagram sits between two good ones, so three items are
    // expected from four datagrams, with the last one directly behind the first field list.
    batch({blob.Build(), first.Build(), damaged.Build(), last.Build()});
    // A batch of its own: this field list now stands where the blob stood in the batch before, so
    // a body left over from it would show up here.
    batch({last.Build()});

    const std::vector<DataItem> items = Items();
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].m_sequence, 3);
    EXPECT_TRUE(items[0].m_elements.empty());
    unsigned char* body = nullptr;
    ASSERT_EQ(items[0].GetMessageData(&body), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body), 3), "$GP");
    EXPECT_EQ(items[1].m_sequence, 1);
    ASSERT_EQ(items[1].m_elements.size(), 2U);
    EXPECT_EQ(items[1].m_elements[1]->m_value, 8.0);
    // The same message was sent once in each batch, so both items have to look alike, with one
    // element and not the two of the message before.
    for (size_t i = 2; i < 4; ++i)
    {
        EXPECT_EQ(items[i].m_sequence, 4);
        ASSERT_EQ(items[i].m_elements.size(), 1U);
        EXPECT_EQ(items[i].m_elements[0]->m_fieldId, 0x0201);
        // A field list carries no body: whatever length its header gave reads as zeros.
        unsigned char* none = nullptr;
        const int length = items[i].GetMessageData(&none);
        for (int b = 0; b < length; ++b)
            EXPECT_EQ(none[b], 0) << "byte " << b;
    }
    // An item and its elements share one time, taken no earlier than the start of the test.
    for (const DataItem& item : items)
    {
        EXPECT_GE(item.m_timestamp, before);
        for (const auto& element : item.m_elements)
            EXPECT_EQ(element->m_timestamp, item.m_timestamp);
    }
}

namespace
{
// A clock that moves on 5 ms at every reading.
std::atomic<int64_t> g_readings{0};
// Every reading gives a different time, so two stamps are equal only if they come from the same
// reading. The counter is atomic, so this also holds when other threads read the clock.
int64_t SteppingClock()
{
    return 1700000000000LL + 5 * g_readings.fetch_add(1);
}
} // namespace

TEST_F(OZProtocolHandlerTest, TheItemsOfABatchCarryTheMomentItArrived)
{
    TimeUtility::SetClockForTesting(&SteppingClock);
    Wire fields;
    fields.fieldCount = 2;
    fields.payload = {0x01, 0x02, 0x10, 0x07, 0x02, 0x02, 0x10, 0x08};
    Wire blob;
    blob.link = '3';
    blob.sender = eSenderNMEA0183;
    blob.payload = {'$', 'G', 'P'};
    Wire raw = blob;
    raw.type = eMessageRawData;
    Wire empty = fields;
    empty.fieldCount = 0;
    empty.payload.clear();
    // Five datagrams give four items, since the one without fields publishes nothing. Field lists,
    // a blob and raw data are mixed because each kind has to take the batch's time.
    std::vector<Bytes> datagrams = {empty.Build(), fields.Build(), blob.Build(), raw.Build(), fields.Build()};
    std::vector<ProtocolMessage> messages;
    for (Bytes& bytes : datagrams)
        messages.push_back({bytes.data(), bytes.size()});
    handler.ProcessMessages(messages.data(), messages.size());
    // Handed in alone, each of these two gets a time of its own.
    Process(fields.Build());
    Process(fields.Build());
    const std::vector<DataItem> items = Items();
    // Restored before the assertions, so that a failing one cannot leave the stepping clock to
    // other tests.
    TimeUtility::SetClockForTesting(nullptr);

    ASSERT_EQ(items.size(), 6U);
    for (size_t i = 0; i < items.size(); ++i)
    {
        // The first four items have to match the first one of the batch. The last two are compared
        // with themselves here; their times are checked after the loop.
        const int64_t expected = i < 4 ? items[0].m_timestamp : items[i].m_timestamp;
        EXPECT_EQ(items[i].m_timestamp, expected) << "item " << i;
        for (const auto& element : items[i].m_elements)
            EXPECT_EQ(element->m_timestamp, items[i].m_timestamp) << "item " << i;
    }
    EXPECT_GT(items[4].m_timestamp, items[0].m_timestamp) << "a datagram on its own is stamped when it arrives";
    EXPECT_GT(items[5].m_timestamp, items[4].m_timestamp);
}

// CAN frames received together reach the bus as one item of the same origin, in their
// order: a message of another kind, another instance or a full item starts a new one,
// and a damaged frame list adds nothing to the frames before it.
TEST_F(OZProtocolHandlerTest, CanFramesOfOneBatchTravelInOneItem)
{
    // One CAN frame as a list of four one-byte fields, 16 bytes in all. The number n goes into
    // field 0x6001, by which the test recognises the frame later.
    auto frame = [](int n, unsigned char instance) {
        Wire wire;
        wire.link = 'C';
        wire.sender = eSenderCanBus;
        wire.instance = instance;
        wire.fieldCount = 4;
        // 0x6001 = n, 0x6002 = 8, 0x6010 = 1, 0x6011 = 2, one-byte values
        wire.payload = {0x01, 0x60, 0x10, static_cast<unsigned char>(n), 0x02, 0x60, 0x10, 0x08,
                        0x10, 0x60, 0x10, 0x01,                           0x11, 0x60, 0x10, 0x02};
        return wire;
    };
    Wire other;
    other.payload = cOneField;
    // It has the instance of frames 4 and 5 and stands between them, so it meets an item that is
    // already being filled.
    Wire damaged = frame(99, 1);
    damaged.payload.pop_back(); // the last field is cut short: the others were read already

    // Frames 1 and 2 are joined. The board message ends that item, so 3 starts a new one although
    // its origin is the same, and 4 starts another because its instance differs. The damaged frame
    // does not separate 4 from 5.
    std::vector<Bytes> datagrams = {frame(1, 0).Build(), frame(2, 0).Build(), other.Build(),
                                    frame(3, 0).Build(), frame(4, 1).Build(), damaged.Build(),
                                    frame(5, 1).Build()};
    // 17 frames of one origin, one more than an item takes.
    for (int n = 10; n < 10 + 17; ++n)
        datagrams.push_back(frame(n, 0).Build());
    std::vector<ProtocolMessage> messages;
    for (Bytes& bytes : datagrams)
        messages.push_back({bytes.data(), bytes.size()});
    handler.ProcessMessages(messages.data(), messages.size());

    // Lists the frames an item holds, in their order, by picking the values of field 0x6001.
    auto frameIds = [](const DataItem& item) {
        std::vector<int> ids;
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == 0x6001)
                ids.push_back(static_cast<int>(element->m_raw));
        return ids;
    };
    const std::vector<DataItem> items = Items();
    // {1, 2}, the board message, {3}, {4, 5}, {10 to 25} and {26}.
    ASSERT_EQ(items.size(), 6U);
    EXPECT_EQ(frameIds(items[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(items[0].m_sender, eSenderCanBus);
    EXPECT_EQ(items[0].m_elements.size(), 8U);
    EXPECT_EQ(items[1].m_sender, 1);
    EXPECT_EQ(frameIds(items[2]), (std::vector<int>{3}));
    EXPECT_EQ(frameIds(items[3]), (std::vector<int>{4, 5}));
    EXPECT_EQ(items[3].m_instance, 1);
    // Two frames of four fields. The damaged one had three readable fields, and keeping them would
    // make this 11.
    EXPECT_EQ(items[3].m_elements.size(), 8U) << "the damaged frame left values behind";
    std::vector<int> expected;
    for (int n = 10; n < 10 + 16; ++n)
        expected.push_back(n);
    EXPECT_EQ(frameIds(items[4]), expected) << "the item before ends at 16 frames";
    // The seventeenth frame, 10 + 16, is alone in an item of its own.
    EXPECT_EQ(frameIds(items[5]), (std::vector<int>{26}));
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            EXPECT_EQ(element->m_timestamp, item.m_timestamp);
}

// A frame list that is not one whole frame (a board fault) travels in an item of its own,
// so that its parts never complete the frame of a datagram after it; whole frames after
// it are joined again.
TEST_F(OZProtocolHandlerTest, APartOfAFrameIsNeverJoinedWithOtherFrames)
{
    // Together with the three constants below, these are the four fields of a whole frame, kept
    // apart so that a case can leave some of them out.
    auto id = [](int n) { return Bytes{0x01, 0x60, 0x10, static_cast<unsigned char>(n)}; };
    const Bytes length = {0x02, 0x60, 0x10, 0x08};
    const Bytes data0 = {0x10, 0x60, 0x10, 0x01};
    const Bytes data4 = {0x11, 0x60, 0x10, 0x02};
    // Joins the given fields into one datagram. The field count matches what is there, so a
    // partial frame is still a valid field list and is not refused as damaged.
    auto frame = [](const std::vector<Bytes>& fields) {
        Wire wire;
        wire.link = 'C';
        wire.sender = eSenderCanBus;
        wire.instance = 0;
        wire.fieldCount = static_cast<unsigned char>(fields.size());
        for (const Bytes& field : fields)
            wire.payload.insert(wire.payload.end(), field.begin(), field.end());
        return wire.Build();
    };
    auto frameIds = [](const DataItem& item) {
        std::vector<int> ids;
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == eFieldCanFrameId)
                ids.push_back(static_cast<int>(element->m_raw));
        return ids;
    };
    struct Case
    {
        const char* name;
        std::vector<Bytes> part;
    };
    // Each part lacks something different. The last has an identifier and a length of 8 but no
    // data words, so having an identifier is not enough to count as whole.
    const Case cases[] = {
        {"data words only", {data0, data4}},
        {"no identifier", {length, data0, data4}},
        {"identifier and length only", {id(99), length}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The part stands between whole frames of the same sender and instance, so only its being
        // incomplete can keep it out of their items.
        std::vector<Bytes> datagrams = {frame({id(1), length, data0, data4}), frame(c.part),
                                        frame({id(2), length, data0, data4}), frame({id(3), length, data0, data4})};
        std::vector<ProtocolMessage> messages;
        for (Bytes& bytes : datagrams)
            messages.push_back({bytes.data(), bytes.size()});
        const size_t before = Items().size();
        handler.ProcessMessages(messages.data(), messages.size());
        const std::vector<DataItem> all = Items();
        // The fixture is shared by the three cases, so the items of earlier ones are cut off the
        // front.
        const std::vector<DataItem> items(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());

        // Frame 1, the part by itself, and frames 2 and 3 together. Joined without regard to
        // completeness, all four datagrams would be in one item.
        ASSERT_EQ(items.size(), 3U);
        EXPECT_EQ(frameIds(items[0]), (std::vector<int>{1}));
        EXPECT_EQ(items[0].m_elements.size(), 4U);
        // The part is still published with all the fields it has; it is kept separate, not
        // dropped.
        EXPECT_EQ(items[1].m_elements.size(), c.part.size());
        EXPECT_EQ(frameIds(items[2]), (std::vector<int>{2, 3}));
        EXPECT_EQ(items[2].m_elements.size(), 8U);
    }
}

// Requests are any device's to send: a flood of them, alternating between two senders,
// adds a bounded number of lines to the event log (the rest counted at the end of the
// minute) and costs little time, where each line written opens and closes the file.
TEST_F(OZProtocolHandlerTest, AFloodOfRequestsGrowsTheLogByABoundedAmount)
{
    // Starts the rate limit afresh, so that lines of earlier tests neither use up the allowance
    // nor enter the count checked below.
    EventLogger::ClearRateLimited();
    const std::string path = EventLogger::GetInstance().GetLogFilePath();
    struct stat before{};
    // The result is not checked: without a log file the structure stays zeroed, and a size of 0 is
    // the right starting point.
    stat(path.c_str(), &before);
    Wire first;
    first.type = 'R';
    first.sender = 2;
    first.fieldCount = 0;
    Wire second = first;
    second.sender = 3;
    // Built once outside the loop, so that the measured time is that of handling the requests.
    const Bytes wire[] = {first.Build(), second.Build()};

    timespec start{};
    // CPU time of this thread alone, so waiting and a busy machine do not count against the limit.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    constexpr int cRequests = 100000;
    for (int i = 0; i < cRequests; ++i)
        Process(wire[i % 2]);
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The watch has to exist before the next call, which writes the line with the number of
    // requests left out.
    EventLogWatch log;
    EventLogger::ClearRateLimited();

    struct stat after{};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // 100,000 full lines would take megabytes; the allowed lines and the summary stay within 2 KB.
    EXPECT_LT(after.st_size - before.st_size, 2048);
    // One summary covers both senders: the number is all requests less those written out, though
    // the text names only the first sender. Lines are therefore limited by their kind and not by
    // their wording, or alternating senders would each get an allowance.
    EXPECT_EQ(log.Count(std::to_string(cRequests - static_cast<int>(EventLogger::cRateLimitedEventLines)) +
                        " more lines like \"Handling Config Request from Speed Depth Board:2:0\" left out"),
              1);
    // The nanosecond difference may be negative and is added as it is: from 1.9 s to 2.1 s gives 1
    // + (0.1 - 0.9) = 0.2 s.
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    // Far below what 100,000 lines cost (each an open, a write and a close).
    EXPECT_LT(seconds, 5.0);
    // Every request is still handled.
    std::list<eSenderInstance> instances;
    // The second sender is not named in the summary line, yet it has been registered.
    EXPECT_TRUE(requests.GetInstancesOfSenderId(static_cast<eSenderId>(3), instances));
}
