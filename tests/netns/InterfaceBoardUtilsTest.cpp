#include "support/MulticastProbe.h"
#include "config/ConfigManagerImplementation.h"
#include "link/InterfaceBoardUtils.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "link/ResendThreads.h"
#include "support/FakeDataStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// The closure message: link 'A', from 15/0 to the main interface board 14/0, one
// 4-byte field with 0 decimals.
void ExpectClosure(const Bytes& message, int field, int state)
{
    ASSERT_EQ(message.size(), 23U);
    EXPECT_EQ(message[0], 'A');
    EXPECT_EQ(message[7], 15);
    EXPECT_EQ(message[9], 14);
    EXPECT_EQ(message[10], 0);
    EXPECT_EQ(message[11], 'D');
    EXPECT_EQ(message[13], 1);
    EXPECT_EQ(message[14], 7);
    EXPECT_EQ(message[16] | (message[17] << 8), field);
    EXPECT_EQ(message[18], 0x40);
    EXPECT_EQ(message[19], state);
}

// The board's acknowledgement, as it arrives through a reader.
void Acknowledge(OZProtocolHandler& handler, uint8_t sequence)
{
    Bytes ack = {'A', 1, 0, 0, 0, 0, sequence, 14, 0, 15, 0, 'A', 0, 0, 0, 0};
    ProtocolMessage received{ack.data(), ack.size()};
    handler.ProcessMessage(received);
}
} // namespace

TEST(InterfaceBoardClosureTest, BoardsWithAHardwareVersionGetTheNewOutputIds)
{
    struct Case
    {
        bool versionReported;
        eFieldId field;
        bool state;
        int sentId;
    };
    const Case cases[] = {
        {false, eFieldMOBRelay, true, 0x0951},
        {false, eFieldGeneralAlarmRelay, false, 0x0952},
        {true, eFieldMOBRelay, false, 0x0991},
        {true, eFieldGeneralAlarmRelay, true, 0x0992},
    };
    MulticastProbe probe(2050);
    OZProtocolHandler handler(nullptr, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sentId);
        FakeDataStore store;
        if (c.versionReported)
            store.Set(eFieldHardwareVersion, 0x0E00, 3);
        OZProtocolCompiler builder;
        InterfaceBoardUtils::SendContactClosure(&store, builder, c.field, c.state);
        Bytes message;
        ASSERT_TRUE(probe.Receive(message));
        ExpectClosure(message, c.sentId, c.state ? 1 : 0);
        Acknowledge(handler, message[6]);
        probe.CountFor(milliseconds(200)); // a copy that was already under way
    }
}

TEST(InterfaceBoardClosureTest, TheBoardsAcknowledgementStopsTheResending)
{
    MulticastProbe probe(2050);
    OZProtocolHandler handler(nullptr, nullptr);
    OZProtocolCompiler builder;
    InterfaceBoardUtils::SendContactClosure(nullptr, builder, eFieldMOBRelay, true);
    const uint8_t sequence = builder.GetHeader().sequence;
    EXPECT_EQ(OZProtocolHandler::GetAwaitingAckCount(), 1U);

    Bytes message;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(probe.Receive(message));
        ExpectClosure(message, 0x0991, 1); // without a data store the id is kept
        EXPECT_EQ(message[6], sequence);
    }
    Acknowledge(handler, sequence);
    EXPECT_LE(probe.CountFor(milliseconds(300)), 1); // at most one copy already under way
    handler.Maintenance();
    EXPECT_EQ(OZProtocolHandler::GetAwaitingAckCount(), 0U);
}

// At the end of the process no resend is left running on its own: the application ends
// and joins them, and nothing is sent after that.
TEST(InterfaceBoardClosureTest, ResendsStillRunningAreEndedAndJoinedAtTheEnd)
{
    MulticastProbe probe(2050);
    OZProtocolCompiler builder;
    InterfaceBoardUtils::SendContactClosure(nullptr, builder, eFieldMOBRelay, true);
    InterfaceBoardUtils::SendContactClosure(nullptr, builder, eFieldGeneralAlarmRelay, true);
    Bytes message;
    ASSERT_TRUE(probe.Receive(message));
    EXPECT_EQ(ResendThreads::Count(), 2U);
    ResendThreads::StopAll();
    EXPECT_EQ(ResendThreads::Count(), 0U);
    probe.Pending(); // what was sent before the stop
    EXPECT_EQ(probe.CountFor(milliseconds(300)), 0);
}

TEST(InterfaceBoardLCDNetworkTest, UpdatesGoOutOnTheRequestPort)
{
    MulticastProbe probe(2050);
    ConfigManagerImplementation config;
    InterfaceBoardUtils::m_lastLCDData = 2; // the next page is the IP address
    InterfaceBoardUtils::SendLCDUpdate(config, nullptr, 30);
    Bytes title;
    Bytes value;
    ASSERT_TRUE(probe.Receive(title));
    ASSERT_TRUE(probe.Receive(value));
    EXPECT_EQ(std::string(title.begin() + 16, title.end()), "1;IP Address");
    EXPECT_EQ(std::string(value.begin() + 16, value.end()), "2; Not Set"); // no LAN adaptor here
    EXPECT_EQ(title[11], 'I');
}
