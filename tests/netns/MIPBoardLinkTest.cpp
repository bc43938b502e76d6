#include "config/ConfigManagerImplementation.h"
#include "link/MIPHandler.h"
#include "link/MulticastReader.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "support/BusCapture.h"
#include "support/LanPeer.h"
#include "support/MipPacket.h"
#include "support/MulticastProbe.h"

#include <gtest/gtest.h>

#include <vector>

using LanPeer::WaitFor;

namespace
{
using Packet = std::vector<unsigned char>;

// An estimated-attitude packet (descriptor set 0x82, field 0x05, valid).
Packet EulerPacket(float roll, float pitch, float yaw)
{
    return MipPacket::Packet(0x82, {MipPacket::Field(0x05, MipPacket::Data().F32(roll).F32(pitch).F32(yaw).U16(1))});
}

// The packet as the main interface board forwards it: a board-link data message on link 'M'.
Packet BoardMessage(const Packet& packet)
{
    OZProtocolCompiler compiler;
    compiler.BuildHeader('M', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    compiler.AddRawData(packet.data(), packet.size());
    Packet message;
    compiler.GetBuffer(message);
    return message;
}
} // namespace

TEST(MIPBoardLinkTest, AnAttitudePacketFromTheBoardGivesHeelAndADamagedOneNothing)
{
    BusCapture capture;
    OZProtocolHandler handler(capture.Bus(), nullptr);
    ConfigManagerImplementation config;
    MIPHandler mip(capture.Bus());
    MulticastReader reader(&handler, config);
    ASSERT_TRUE(reader.StartThread());

    Packet damaged = EulerPacket(0.25F, 0.0F, 0.0F);
    damaged.back() ^= 0xFF;
    MulticastProbe::SendToGroup(2030, BoardMessage(damaged));
    MulticastProbe::SendToGroup(2030, BoardMessage(EulerPacket(0.5F, 0.0F, 0.0F)));

    std::vector<DataItem> published;
    ASSERT_TRUE(WaitFor([&] {
        // One look at what was delivered: the values and the count of the same moment.
        const std::vector<DataItem> delivered = capture.Wait();
        published.clear();
        for (const DataItem& item : delivered)
            if (item.m_originator == &mip)
                published.push_back(item);
        return delivered.size() >= 3; // two packets on link 'M', one item of values
    }));
    ASSERT_EQ(published.size(), 1U) << "the damaged packet gives nothing";
    EXPECT_EQ(published[0].m_sender, eSenderMainInterfaceBoard);
    ASSERT_FALSE(published[0].m_elements.empty());
    EXPECT_EQ(published[0].m_elements[0]->m_fieldId, eFieldHeelAngleDeg);
    EXPECT_DOUBLE_EQ(published[0].m_elements[0]->m_value, 28.64788975654116);
}
