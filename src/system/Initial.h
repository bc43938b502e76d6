#pragma once

#include "system/IUpdateState.h"

#include <cstdint>

namespace FirmwareUpdateStates
{
// Brings the board into its bootloader: boot requests and commands 0, 3 and 7 in
// turn, until the bootloader answers status 7 and the upload begins.
class Initial : public IUpdateState
{
public:
    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                        const unsigned char* data, unsigned long count) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                     int socket) override;

private:
    // Commands sent since the last reply.
    int32_t m_tries = 0;
    // Send steps of this update: odd ones send the boot request, even ones the command.
    // Counted per update, so that updates running at once each send both.
    int32_t m_taskCounter = 0;
};
} // namespace FirmwareUpdateStates
