#pragma once

#include "core/TimeUtility.h"
#include "n2k/N2KHandler.h"
#include "n2k/NMEA2000.h"
#include "support/CanFrameCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What NMEA 2000 node tests share: a settable clock, the node configured as the system
// configures it, the bus seen from a peer (the frames a message becomes, and the
// messages frames make), and the frame a link 'C' message of the driver carries.
namespace N2kTestBus
{
using Frame = CanFrameCapture::Frame;

// The test clock while it exists: noon of 2023-11-14, moved on by Advance.
class Clock
{
public:
    Clock()
    {
        Ms() = cNoon;
        TimeUtility::SetClockForTesting(&Now);
    }
    ~Clock() { TimeUtility::SetClockForTesting(nullptr); }
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    static void Advance(int64_t ms) { Ms() += ms; }

private:
    static constexpr int64_t cNoon = 19675LL * 86400000 + 12 * 3600 * 1000;
    static std::atomic<int64_t>& Ms()
    {
        static std::atomic<int64_t> ms{cNoon};
        return ms;
    }
    static int64_t Now() { return Ms().load(); }
};

// Product and device information, mode 4 on address 15, as the receive dispatcher sets
// up the system's node; then opens it.
inline bool ConfigureAsSystemNode(NMEA2000& node, const std::string& serial)
{
    node.SetProductInformation(serial.c_str(), 0, "O+Z Processor", "V2_14_4", "OZP 1", 255, 65535, 255, 0);
    node.SetDeviceInformation(N2KHandler::UniqueNumberFromSerialNumber(serial), 190, 60, 65535, 4, 0);
    node.SetMode(N2km_ListenAndSend, 15);
    return node.Open();
}

// The frames a peer sends for the message.
inline std::vector<Frame> PeerFrames(const N2KMsg& msg)
{
    CanFrameCapture peer;
    peer.SendMsgFrames(msg);
    return peer.Frames();
}

// The complete messages the frames make, as a peer on the bus assembles them.
inline std::vector<N2KMsg> Messages(const std::vector<Frame>& frames)
{
    CanFrameCapture peer;
    std::vector<N2KMsg> messages;
    for (const Frame& frame : frames)
    {
        uint8_t index = peer.SetN2kCANBufMsg(frame.id, static_cast<uint8_t>(frame.data.size()), frame.data.data());
        if (index < peer.GetMaxN2kCANMsgs())
        {
            messages.push_back(peer.CANMsgSlot(index).N2kMsg);
            peer.CANMsgSlot(index).Release();
        }
    }
    return messages;
}

// A little-endian 4-byte field value of a board-link message.
inline uint32_t FieldWord(const std::vector<unsigned char>& datagram, size_t offset)
{
    return static_cast<uint32_t>(datagram[offset + 3]) | (static_cast<uint32_t>(datagram[offset + 4]) << 8) |
           (static_cast<uint32_t>(datagram[offset + 5]) << 16) | (static_cast<uint32_t>(datagram[offset + 6]) << 24);
}

// The CAN frame a link 'C' datagram carries; checks the message's form on the way.
inline Frame FrameOf(const std::vector<unsigned char>& datagram)
{
    Frame frame;
    EXPECT_EQ(datagram.size(), 44u);
    if (datagram.size() != 44)
        return frame;
    EXPECT_EQ(datagram[0], 'C');
    EXPECT_EQ(datagram[1], 1) << "protocol version 1, no trailer";
    EXPECT_EQ(datagram[7], 15);  // sender
    EXPECT_EQ(datagram[9], 14);  // recipient: the main interface board
    EXPECT_EQ(datagram[11], 'D');
    EXPECT_EQ(datagram[13], 4);  // fields
    const uint16_t ids[] = {0x6001, 0x6002, 0x6010, 0x6011};
    uint32_t words[4];
    for (int i = 0; i < 4; ++i)
    {
        const size_t offset = 16 + 7 * static_cast<size_t>(i);
        EXPECT_EQ(datagram[offset] | (datagram[offset + 1] << 8), ids[i]);
        words[i] = FieldWord(datagram, offset);
        EXPECT_EQ(datagram[offset + 2], (words[i] & 0x80000000u) != 0 ? 0x48 : 0x40) << "field " << i;
    }
    frame.id = words[0];
    const uint64_t packed = (static_cast<uint64_t>(words[2]) << 32) | words[3];
    for (uint32_t i = 0; i < words[1] && i < 8; ++i)
        frame.data.push_back(static_cast<uint8_t>(packed >> (56 - 8 * i)));
    return frame;
}
} // namespace N2kTestBus
