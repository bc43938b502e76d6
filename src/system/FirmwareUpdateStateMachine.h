#pragma once

#include <functional>
#include <memory>
#include <vector>

class DataItem;
class IUpdateState;
struct FirmwareUpdateInfo;
template <typename T>
class MessageQueue;

// The bootloader protocol of one board's firmware update: holds the current state
// (Initial, Upload, Reset, Complete) and hands it the send steps and replies of the
// upload task. Belongs to that task's thread.
class FirmwareUpdateStateMachine
{
public:
    // Sends one boot request (a board-link message) to the board-link group on a port.
    using BootRequestSender = std::function<void(unsigned short port, const std::vector<unsigned char>& message)>;

    // Starts in Initial. Without a sender of its own, each boot request goes through a
    // multicast sender made for it (which raises std::system_error when its socket
    // cannot be set up).
    explicit FirmwareUpdateStateMachine(BootRequestSender bootRequestSender = BootRequestSender());
    ~FirmwareUpdateStateMachine();

    FirmwareUpdateStateMachine(const FirmwareUpdateStateMachine&) = delete;
    FirmwareUpdateStateMachine& operator=(const FirmwareUpdateStateMachine&) = delete;

    bool Completed() const;
    // The current state's send step on the socket connected to the board's bootloader.
    void SendCommand(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus, int socket);
    // The current state's handling of one received datagram.
    void HandleResponse(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus, const unsigned char* data,
                        unsigned long count);

    // The boot request of the record's board: a board-link command (bit field 2) from
    // this processor to the board, on port 2070 for sender 24, else 2040.
    void SendBootRequest(const FirmwareUpdateInfo& record);

private:
    friend class IUpdateState;
    // Makes next the current state; the one it replaces lives until the step that
    // switched has returned.
    void ReplaceState(std::unique_ptr<IUpdateState> next);

    std::unique_ptr<IUpdateState> m_state;
    std::unique_ptr<IUpdateState> m_retired;
    BootRequestSender m_bootRequestSender;
};
