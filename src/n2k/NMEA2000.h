#pragma once

#include "n2k/N2KMsg.h"
#include "n2k/N2kCANMsg.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The NMEA 2000 node, abstract over its CAN driver. So far: the classification of PGNs
// into single frames and fast packets, the receive slots that rebuild messages from
// frames, and the splitting of a message into frames for the driver.
class NMEA2000
{
public:
    static constexpr uint8_t cDefaultMaxN2kCANMsgs = 32;
    // A slot whose last frame is older than this may be taken over.
    static constexpr uint32_t cSlotTimeoutMs = 100;

    NMEA2000() = default;
    virtual ~NMEA2000() = default;
    NMEA2000(const NMEA2000&) = delete;
    NMEA2000& operator=(const NMEA2000&) = delete;

    // The CAN driver: send one frame, open, fetch the next received frame (false when
    // none is waiting).
    virtual bool CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool wait) = 0;
    virtual bool CANOpen() = 0;
    virtual bool CANGetFrame(uint32_t& id, uint8_t& len, uint8_t* buf) = 0;

    // Known (listed) PGNs; system tells a system message, fastPacket how it travels.
    static bool CheckKnownMessage(uint32_t pgn, bool& systemMessage, bool& fastPacket);
    // Whether the PGN goes out as a fast packet whatever its length.
    static bool IsFastPacket(uint32_t pgn);

    // Number of receive slots; takes effect only before the slots exist.
    void SetN2kCANMsgBufSize(uint8_t count);
    // Creates the receive slots, all free, once.
    void InitCANMsgBuf();
    uint8_t GetMaxN2kCANMsgs() const { return MaxN2kCANMsgs; }

    // Takes one received frame. Returns the index of the slot that now holds a complete
    // message, or MaxN2kCANMsgs when none is complete yet or the frame was dropped.
    // The caller handles the message and then releases the slot.
    uint8_t SetN2kCANBufMsg(uint32_t canId, uint8_t len, const uint8_t* buf);
    // The slot for a single-frame message: the first free one or one holding the same
    // PGN from the same source, else the oldest once it is older than 100 ms.
    bool FindFreeCANMsgIndex(uint32_t pgn, uint8_t source, uint8_t& index);
    tN2kCANMsg& CANMsgSlot(uint8_t index) { return N2kCANMsgBuf[index]; }

    // Sends the message as one frame or as a fast packet through CANSendFrame. A
    // refused frame is logged and ends the message; false then.
    bool SendMsgFrames(const N2KMsg& msg);

    // Takes the process-wide fast-packet sequence id (0..7) and advances it; safe from
    // any number of sending threads.
    static uint8_t NextSendOrder();

    // Receive option: drop the frames of unlisted PGNs.
    static constexpr uint32_t cRecvOptionDropUnlisted = 0x10;
    uint32_t N2kReceiveOptions = 11;

protected:
    std::vector<tN2kCANMsg> N2kCANMsgBuf;
    uint8_t MaxN2kCANMsgs = cDefaultMaxN2kCANMsgs;

private:
    // First slot that is free or holds the PGN from the source; else the oldest slot,
    // released, when it is older than 100 ms.
    bool FindSlot(uint32_t pgn, uint8_t source, uint32_t now, uint8_t& index);
    static void StartSlot(tN2kCANMsg& slot, uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination,
                          bool known, bool system);

    static std::atomic<uint8_t> s_SendOrder;
};
