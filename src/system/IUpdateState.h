#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class DataItem;
class FirmwareUpdateStateMachine;
struct FirmwareUpdateInfo;
template <typename T>
class MessageQueue;

// One state of a board's firmware update. The upload task asks the current state for
// each send step and hands it each reply; a state that is done switches the machine
// to the next one and then touches nothing of its own.
class IUpdateState
{
public:
    virtual ~IUpdateState() = default;

    // Whether the update has ended.
    virtual bool Completed() const { return false; }
    // One datagram received from the board (count bytes; a failed receive gives a count
    // that is no reply's).
    virtual void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record,
                                MessageQueue<DataItem>* bus, const unsigned char* data, unsigned long count) = 0;
    // The state's send step on the task's socket, which is connected to the board's
    // bootloader.
    virtual void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record,
                             MessageQueue<DataItem>* bus, int socket) = 0;
    // The failed ending: "Firmware Update Aborted", progress 101 with "Load Failed",
    // and the machine completes.
    virtual void Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus);

    // Rate-limited lines: the boards' replies cause them, and web requests start updates.
    static constexpr int cProtocolErrorLogId = 0xB340;
    static constexpr int cProtocolEventLogId = 0xB341;
    static constexpr int cAbortedLogId = 0xB342;
    static constexpr int cSendCommandLogId = 0xB343;
    static constexpr int cResetRetriesLogId = 0xB344;
    static constexpr int cReadImageLogId = 0xB345;
    static constexpr int cUploadRetriesLogId = 0xB346;
    static constexpr int cCompletedLogId = 0xB347;

    // A reply of the bootloader is exactly this long.
    static constexpr unsigned long cReplySize = 19;
    // Sends of one command or packet before the update gives up.
    static constexpr int cMaxTries = 15;
    // Largest piece of the image in one data packet.
    static constexpr size_t cChunkSize = 24;

protected:
    // Makes next the machine's state; the calling state must do nothing more.
    static void SetState(FirmwareUpdateStateMachine& machine, std::unique_ptr<IUpdateState> next);
    // One packet as one non-blocking datagram to the board; false when it was not sent.
    static bool SendPacket(int socket, const unsigned char* data, size_t length);
    // Whether the datagram is a bootloader reply: 19 bytes starting with the magic.
    static bool IsReply(const unsigned char* data, unsigned long count, uint16_t magic);
    // The little-endian 16-bit word at offset.
    static uint16_t ReadWord(const unsigned char* data, size_t offset);
};
