#pragma once

#include "system/IUpdateState.h"

#include <cstdint>

namespace FirmwareUpdateStates
{
// Ends a successful upload: sends the reset command until the board answers it.
class Reset : public IUpdateState
{
public:
    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                        const unsigned char* data, unsigned long count) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                     int socket) override;

private:
    // Reset commands sent.
    int32_t m_tries = 0;
};
} // namespace FirmwareUpdateStates
