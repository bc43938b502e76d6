#pragma once

#include "core/SenderIds.h"
#include "n2k/NMEA2000.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MulticastSenderInterface;
class OZProtocolCompiler;

// One CAN frame received from the main interface board.
struct CanBusMsg
{
    uint32_t id = 0;
    uint8_t length = 0;
    uint8_t data[16] = {};
};

// The node the system runs: its CAN port is the main interface board's, reached over
// the board link. Each frame goes out as one link 'C' message to the board on multicast
// port 2060; received frames are queued by the receive dispatcher and taken by
// ParseMessages.
class NMEA2000_OZProcessor : public NMEA2000
{
public:
    static constexpr unsigned short cPort = 2060;

    NMEA2000_OZProcessor(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                         N2kLogger& logger);
    // With a sender of the test's choosing in place of the multicast sender.
    NMEA2000_OZProcessor(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                         N2kLogger& logger, std::unique_ptr<MulticastSenderInterface> sender);
    ~NMEA2000_OZProcessor() override;

    // The node of the process once it is open; null before that or after it is gone. A
    // sender that opened the node before its owner had given it its name and address would
    // leave it on the bus without an address claim.
    static NMEA2000_OZProcessor* GetInstance();

    bool CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool wait) override;
    bool CANOpen() override { return true; }
    bool CANGetFrame(uint32_t& id, uint8_t& len, uint8_t* buf) override;
    // Queues a received frame of at most 8 bytes; nothing once the node is closing.
    void CANPushFrame(uint32_t id, uint8_t len, const uint8_t* buf);

    // Shut-down: from now on no frame is pushed, taken or parsed.
    void SetClosing() { Closing = true; }

    // The link 'C' message of one CAN frame, the form in which this node sends its frames
    // to the main interface board and the board forwards the frames it receives: a data
    // message from sender to recipient (instance 0 each) with the identifier, the length
    // and the data bytes as two words, most significant byte first (bytes 0-3, bytes 4-7;
    // missing bytes 0). At most 8 bytes are read; the length goes out as given.
    static void BuildFrameMessage(OZProtocolCompiler& builder, eSenderId sender, eSenderId recipient, uint32_t id,
                                  uint8_t len, const uint8_t* buf, std::vector<unsigned char>& message);

    using NMEA2000::SendMsg;
    // Sends from device 0: every output path sends this way.
    bool SendMsg(N2KMsg& msg) { return NMEA2000::SendMsg(msg, 0); }

private:
    static NMEA2000_OZProcessor* m_sInstance;
    static std::mutex m_instanceMutex;

    std::unique_ptr<MulticastSenderInterface> m_sender;
    std::unique_ptr<OZProtocolCompiler> m_builder;
    std::mutex m_builderMutex; // one frame at a time through the single builder
    // Received frames in their order; those before m_nextFrame are taken.
    std::vector<CanBusMsg> m_frames;
    size_t m_nextFrame = 0;
};
