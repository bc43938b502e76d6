#pragma once

#include "core/TimeUtility.h"
#include "n2k/N2KHandler.h"
#include "n2k/NMEA2000.h"
#include "support/CanFrameCapture.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What NMEA 2000 node tests share: a settable clock, the node configured as the system
// configures it, and the bus seen from a peer (the frames a message becomes, and the
// messages frames make).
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
} // namespace N2kTestBus
