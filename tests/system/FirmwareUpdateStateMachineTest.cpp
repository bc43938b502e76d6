/*
 * Drives FirmwareUpdateStateMachine one step at a time, without a thread or a real board, through
 * its Initial, Upload and Reset states. A test calls Step or StepPacket to let the machine send,
 * reads what arrived at the board's end of the socket pair, and feeds a reply built by Reply back
 * through Answer. Image, sequence number and addressing live in the update record, which is handed
 * to the machine on every call, while progress and status texts are read from the captured bus. A
 * reply must carry the sequence number of the packet it answers, so tests take it from the packet
 * just received or from the record's header.
 */
#include "system/FirmwareUpdateInfo.h"
#include "system/FirmwareUpdateStateMachine.h"

#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// One update's state machine against a board played by the test: the task's socket is
// one end of a datagram socket pair, the board reads the other; boot requests are
// captured.
class FirmwareUpdateStateMachineTest : public ::testing::Test
{
protected:
    // The callback only stores the request, so a boot request shows up in m_bootRequests and never
    // as a packet on the socket.
    FirmwareUpdateStateMachineTest()
        : m_machine([this](unsigned short port, const Bytes& message) { m_bootRequests.push_back({port, message}); })
    {
        // A datagram pair keeps packet boundaries, so one recv yields exactly one packet. The
        // board's end is made non-blocking below, so that reading it dry ends with an error
        // instead of hanging the test.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_sockets), 0);
        ::fcntl(m_sockets[1], F_SETFL, O_NONBLOCK);
        m_record.senderId = eSenderSpeedBoard;
        m_record.senderInstance = static_cast<eSenderInstance>(1);
        m_record.boardName = "Speed Board";
        m_record.progressInstance = 0x107; // items carry its low byte, 7
        SetImage(50);
    }
    ~FirmwareUpdateStateMachineTest() override
    {
        ::close(m_sockets[0]);
        ::close(m_sockets[1]);
    }

    // Replaces the image to be loaded; call it before the upload starts reading. The byte pattern
    // i * 7 + 1 does not repeat within 256 bytes, so a chunk sent twice, skipped or out of order
    // changes the bytes received.
    void SetImage(size_t size)
    {
        m_image.clear();
        for (size_t i = 0; i < size; ++i)
            m_image.push_back(static_cast<char>(i * 7 + 1));
        m_record.image.str(m_image);
        // str() replaces the text but leaves the stream's state flags alone; an end-of-file flag
        // from an earlier read would make the next read fail.
        m_record.image.clear();
        m_record.imageSize = static_cast<int32_t>(size);
    }

    // One send step; the packets the board received in it.
    std::vector<Bytes> Step()
    {
        // The send is local and done when SendCommand returns, so whatever it sent is already
        // waiting at the other end and no delay is needed before reading.
        m_machine.SendCommand(m_record, m_bus.Bus(), m_sockets[0]);
        std::vector<Bytes> packets;
        unsigned char buffer[256];
        long count;
        while ((count = ::recv(m_sockets[1], buffer, sizeof(buffer), 0)) >= 0)
            packets.emplace_back(buffer, buffer + count);
        return packets;
    }
    // The one packet of a step (empty when none was sent).
    Bytes StepPacket()
    {
        std::vector<Bytes> packets = Step();
        // More than one packet in a step fails the test here, so callers need not check for it
        // themselves.
        EXPECT_LE(packets.size(), 1U);
        return packets.empty() ? Bytes() : packets.front();
    }

    // A board's reply of 19 bytes: the magic 0x5A 0xA5, the sequence number at 4, the status at 6,
    // the bootloader version at 8 and 9 and the token at 10. Two-byte values go low byte first, so
    // token 0x4321 is stored as 0x21, 0x43.
    static Bytes Reply(unsigned char status, uint16_t sequence, uint16_t token = 0, unsigned char major = 0,
                       unsigned char minor = 0)
    {
        Bytes reply(19, 0);
        reply[0] = 0x5A;
        reply[1] = 0xA5;
        reply[4] = static_cast<unsigned char>(sequence & 0xFF);
        reply[5] = static_cast<unsigned char>(sequence >> 8);
        reply[6] = status;
        reply[8] = major;
        reply[9] = minor;
        reply[10] = static_cast<unsigned char>(token & 0xFF);
        reply[11] = static_cast<unsigned char>(token >> 8);
        return reply;
    }
    // Hands the reply straight to the machine, not through the socket, so a test decides exactly
    // between which two steps it arrives.
    void Answer(const Bytes& reply) { m_machine.HandleResponse(m_record, m_bus.Bus(), reply.data(), reply.size()); }

    // Reads two bytes, low byte first: 0x5A, 0xA5 gives 0xA55A. The packet must reach at least to
    // offset + 1, so tests check its size first.
    static unsigned Word(const Bytes& packet, size_t offset) { return packet[offset] | (packet[offset + 1] << 8); }
    static unsigned Sequence(const Bytes& packet) { return Word(packet, 4); }

    // Takes the board through Initial into Upload (token 0x4321); the sequence number is 3.
    void EnterUpload()
    {
        // Each reply's status equals the number of the command it answers, and status 7 ends
        // Initial. A failed ASSERT in here leaves only this helper; the calling test runs on.
        for (unsigned char status : {0, 3, 7})
        {
            ASSERT_TRUE(StepPacket().empty()); // boot request
            const Bytes command = StepPacket();
            ASSERT_EQ(command.size(), 7U);
            Answer(Reply(status, static_cast<uint16_t>(Sequence(command)), 0x4321, 2, 5));
        }
    }

    // Tests call this several times on the same capture and count on seeing the items from the
    // start each time.
    std::vector<DataItem> ItemsOf(eSenderId sender)
    {
        std::vector<DataItem> items;
        for (const DataItem& item : m_bus.Wait())
            if (item.m_sender == sender)
                items.push_back(item);
        return items;
    }
    std::vector<double> Progress() { return ValuesOf(ItemsOf(eSenderLoader), eFieldFirmwareUpdateProgress); }

    BusCapture m_bus;
    FirmwareUpdateInfo m_record;
    std::string m_image;
    std::vector<std::pair<unsigned short, Bytes>> m_bootRequests;
    // Declared after m_bootRequests, which its callback fills, so the vector is built before the
    // machine and destroyed after it.
    FirmwareUpdateStateMachine m_machine;
    int m_sockets[2] = {-1, -1};
};

TEST_F(FirmwareUpdateStateMachineTest, UpdatesA50ByteImageFromBootRequestToReset)
{
    EventLogWatch log;
    std::vector<unsigned> commands;
    std::vector<unsigned> sequences;
    for (unsigned char status : {0, 3, 7})
    {
        // Boot request and command alternate: the first step of the update is a boot request.
        ASSERT_TRUE(StepPacket().empty());
        const Bytes command = StepPacket();
        ASSERT_EQ(command.size(), 7U);
        EXPECT_EQ(Word(command, 0), 0xA55AU);
        commands.push_back(command[6]);
        sequences.push_back(Sequence(command));
        // A different token in each reply, 0x1000, 0x1003 and 0x1007, shows which reply a later
        // packet took its token from.
        Answer(Reply(status, static_cast<uint16_t>(Sequence(command)), static_cast<uint16_t>(0x1000 + status), 2, 5));
        if (status == 0)
            EXPECT_EQ(Word(command, 2), 0U); // no token before the first reply
        else
            EXPECT_EQ(Word(command, 2), 0x1000U + (status == 3 ? 0 : 3)); // the last reply's token
    }
    EXPECT_EQ(commands, (std::vector<unsigned>{0, 3, 7}));
    EXPECT_EQ(sequences, (std::vector<unsigned>{1, 2, 3}));
    ASSERT_EQ(m_bootRequests.size(), 3U);
    const Bytes& boot = m_bootRequests.front().second;
    EXPECT_EQ(m_bootRequests.front().first, 2040);
    ASSERT_EQ(boot.size(), 16U);
    EXPECT_EQ(boot[0], 'A');
    EXPECT_EQ(boot[7], eSenderOZProcessor);
    EXPECT_EQ(boot[9], eSenderSpeedBoard); // recipient: the board
    EXPECT_EQ(boot[10], 1);
    EXPECT_EQ(boot[11], 'C');
    EXPECT_EQ(boot[12], 2);

    // Data: 24, 24 and 2 bytes of the image, each acknowledged before the next.
    std::string sent;
    std::vector<size_t> lengths;
    for (int chunk = 0; chunk < 3; ++chunk)
    {
        const Bytes data = StepPacket();
        ASSERT_GE(data.size(), 8U);
        EXPECT_EQ(data[6], 4);
        // The replies to data packets carry token 0, yet the packets keep 0x1007: the token stays
        // the one from the last reply of Initial.
        EXPECT_EQ(Word(data, 2), 0x1007U);
        EXPECT_EQ(Sequence(data), 4U + chunk);
        lengths.push_back(data.size());
        sent.append(data.begin() + 7, data.end());
        Answer(Reply(0, static_cast<uint16_t>(Sequence(data))));
    }
    // A data packet is 7 bytes of header plus the chunk: 7 + 24 = 31 twice, then 7 + 2 = 9.
    EXPECT_EQ(lengths, (std::vector<size_t>{31, 31, 9}));
    EXPECT_EQ(sent, m_image);

    EXPECT_TRUE(StepPacket().empty()); // end of the image: 102, Reset
    const Bytes reset = StepPacket();
    ASSERT_EQ(reset.size(), 7U);
    EXPECT_EQ(reset[6], 9);
    // Data took 4, 5 and 6. The short third read already met the end of the image, so no number is
    // spent on an empty read.
    EXPECT_EQ(Sequence(reset), 7U);
    EXPECT_FALSE(m_machine.Completed());
    Answer(Reply(0, 7));
    EXPECT_TRUE(m_machine.Completed());
    EXPECT_TRUE(Step().empty());

    // Percentages of the 50 bytes after each chunk: 24 / 50 is 48, 48 / 50 is 96, then 100. The
    // closing 102 is no percentage but marks the move to Reset.
    EXPECT_EQ(Progress(), (std::vector<double>{0, 48, 96, 100, 102}));
    for (const DataItem& item : ItemsOf(eSenderLoader))
        EXPECT_EQ(item.m_instance, 7);
    const std::vector<DataItem> board = ItemsOf(eSenderSpeedBoard);
    // Three replies carried version 2.5, but it is published once, as 2 * 256 + 5 = 517.
    EXPECT_EQ(ValuesOf(board, eFieldLoaderVersion), (std::vector<double>{2 * 256 + 5}));
    EXPECT_EQ(TextsOf(board, eFieldFirmwareLoadStatus), (std::vector<std::string>{"Loading...", "Loaded OK"}));
    EXPECT_EQ(TextsOf(board, eFieldSoftwareVersion), (std::vector<std::string>{"Re-starting..."}));
    EXPECT_TRUE(log.Contains("Board Speed Board has Bootloader Version 2.05"));
    EXPECT_TRUE(log.Contains("Firmware Update Completed for board Speed Board"));
}

TEST_F(FirmwareUpdateStateMachineTest, AnImageOfWholeChunksEndsWithAnEmptyReadThatSendsNothing)
{
    // 48 is exactly two chunks of 24, so the second read fills up without meeting the end of the
    // image; only a third, empty read finds it.
    SetImage(48);
    EnterUpload();
    for (unsigned sequence : {4U, 5U})
    {
        const Bytes data = StepPacket();
        ASSERT_EQ(data.size(), 31U);
        ASSERT_EQ(Sequence(data), sequence);
        Answer(Reply(0, static_cast<uint16_t>(sequence)));
    }
    EXPECT_TRUE(StepPacket().empty()); // reads nothing: the same percentage, sequence 6 unsent
    EXPECT_TRUE(StepPacket().empty()); // 102, Reset
    const Bytes reset = StepPacket();
    ASSERT_EQ(reset.size(), 7U);
    EXPECT_EQ(Sequence(reset), 7U); // two above the last data packet
    EXPECT_EQ(Progress(), (std::vector<double>{0, 50, 100, 100, 102}));
}

// Datagrams that are no answer change nothing: the step after them repeats the packet.
TEST_F(FirmwareUpdateStateMachineTest, DatagramsThatAreNoAnswerAreIgnored)
{
    EnterUpload();
    const Bytes first = StepPacket();
    ASSERT_EQ(Sequence(first), 4U);
    Bytes shortReply = Reply(0, 4);
    shortReply.pop_back();
    Bytes longReply = Reply(0, 4);
    longReply.push_back(0);
    Bytes wrongMagic = Reply(0, 4);
    wrongMagic[0] = 0xA5;
    wrongMagic[1] = 0x5A;
    // 3 was the last command of Initial, so this is a well-formed reply that comes late or twice.
    const Bytes otherSequence = Reply(0, 3);
    for (const Bytes& datagram : {shortReply, longReply, wrongMagic, otherSequence, Bytes()})
    {
        Answer(datagram);
        // The whole packet is compared: a repeat must keep its sequence number and its 24 image
        // bytes, not read on in the image.
        EXPECT_EQ(StepPacket(), first);
    }
    Answer(Reply(0, 4));
    EXPECT_EQ(Sequence(StepPacket()), 5U);
}

// Each way a silent board ends an update: the state, the sends it gets, the error line.
TEST_F(FirmwareUpdateStateMachineTest, ASilentBoardEndsTheUpdateAfterItsTries)
{
    struct Case
    {
        const char* state;
        int sends;
        const char* error;
    };
    const Case cases[] = {
        {"Initial", 15, "Firmware Update: Failed to contact remote endpoint"},
        {"Upload", 15, "Firmware Update: Exceeded retry count in upload state"},
        {"Reset", 16, "Firmware Update: Exceeded retry count in reset state"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        EventLogger::ClearRateLimited(); // each case logs as the first of its minute
        EventLogWatch log;
        // A new machine and record for each case, so no retry count carries over. Boot requests
        // are discarded, and only packets on the socket count as sends.
        FirmwareUpdateStateMachine machine([](unsigned short, const Bytes&) {});
        FirmwareUpdateInfo record;
        record.senderId = eSenderWindBoard;
        // Ten bytes fit in one data packet, so a single acknowledged chunk brings the update to
        // the end of its image.
        record.image.str(std::string(10, 'x'));
        record.imageSize = 10;
        BusCapture bus;
        auto step = [&] {
            machine.SendCommand(record, bus.Bus(), m_sockets[0]);
            int packets = 0;
            unsigned char buffer[64];
            while (::recv(m_sockets[1], buffer, sizeof(buffer), 0) >= 0)
                ++packets;
            return packets;
        };
        auto answer = [&](const Bytes& reply) { machine.HandleResponse(record, bus.Bus(), reply.data(), reply.size()); };
        const std::string state = c.state;
        if (state != "Initial")
        {
            step(); // boot request
            step(); // command 0
            // Status 7 in answer to command 0 goes straight to Upload, without commands 3 and 7.
            // The record's header holds the sequence number of the packet just sent.
            answer(Reply(7, record.header.sequence));
            if (state == "Reset")
            {
                step(); // the one data packet
                answer(Reply(0, record.header.sequence));
                step(); // 102
            }
        }
        int sends = 0;
        int steps = 0;
        // The limit keeps a machine that never gives up from hanging the test. It must leave room
        // for Initial, where every other step is a boot request and 15 sends take about 30 steps.
        while (!machine.Completed() && steps < 100)
        {
            sends += step();
            ++steps;
        }
        EXPECT_TRUE(machine.Completed());
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(log.Count(c.error), 1);
        EXPECT_EQ(log.Count("Firmware Update Aborted"), 1);
        const std::vector<DataItem> items = bus.Wait();
        const std::vector<double> progress = ValuesOf(items, eFieldFirmwareUpdateProgress);
        ASSERT_FALSE(progress.empty());
        // 101 is the progress value of a failed update, as 102 is that of a fully sent image.
        EXPECT_EQ(progress.back(), 101);
        if (state == "Upload")
        {
            EXPECT_EQ(progress[progress.size() - 2], 101); // once alone, once with the text
        }
        EXPECT_EQ(TextsOf(items, eFieldFirmwareLoadStatus), (std::vector<std::string>{"Load Failed"}));
    }
}

// Repeats the acknowledgement of the last data packet once Reset is entered but before its command
// has gone out. Taking it for the answer to the reset would complete the update with the board
// never told to restart.
TEST_F(FirmwareUpdateStateMachineTest, AnAcknowledgementBeforeTheFirstResetCommandIsIgnored)
{
    SetImage(10);
    EnterUpload();
    const Bytes data = StepPacket();
    Answer(Reply(0, static_cast<uint16_t>(Sequence(data))));
    EXPECT_TRUE(StepPacket().empty()); // Reset entered
    Answer(Reply(0, static_cast<uint16_t>(Sequence(data))));
    EXPECT_FALSE(m_machine.Completed());
    const Bytes reset = StepPacket();
    ASSERT_EQ(reset.size(), 7U);
    Answer(Reply(0, static_cast<uint16_t>(Sequence(reset))));
    EXPECT_TRUE(m_machine.Completed());
}

// Two updates at once each alternate their own boot requests and commands.
TEST_F(FirmwareUpdateStateMachineTest, UpdatesAtOnceEachSendTheirCommands)
{
    // With one alternation shared by both machines, the strict turn-taking below would give one of
    // them all the boot requests and the other all the commands, 0 and 6 instead of 3 and 3.
    int bootRequests = 0;
    FirmwareUpdateStateMachine other([&](unsigned short, const Bytes&) { ++bootRequests; });
    FirmwareUpdateInfo otherRecord;
    // No image is set: nobody answers, so in six steps this update does not leave Initial and
    // reads no data.
    otherRecord.senderId = eSenderWindBoard;
    int otherSocket[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, otherSocket), 0);
    ::fcntl(otherSocket[1], F_SETFL, O_NONBLOCK);
    int myCommands = 0;
    int otherCommands = 0;
    unsigned char buffer[64];
    for (int i = 0; i < 6; ++i)
    {
        myCommands += static_cast<int>(Step().size());
        other.SendCommand(otherRecord, m_bus.Bus(), otherSocket[0]);
        while (::recv(otherSocket[1], buffer, sizeof(buffer), 0) >= 0)
            ++otherCommands;
    }
    EXPECT_EQ(myCommands, 3);
    EXPECT_EQ(otherCommands, 3);
    EXPECT_EQ(bootRequests, 3);
    EXPECT_EQ(m_bootRequests.size(), 3U);
    EXPECT_EQ(m_bootRequests.front().first, 2040);
    ::close(otherSocket[0]);
    ::close(otherSocket[1]);
}
} // namespace
