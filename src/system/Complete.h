#pragma once

#include "system/IUpdateState.h"

namespace FirmwareUpdateStates
{
// The update has ended, by success or by an abort: nothing more is sent or taken.
class Complete : public IUpdateState
{
public:
    bool Completed() const override { return true; }
    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                        const unsigned char* data, unsigned long count) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                     int socket) override;
};
} // namespace FirmwareUpdateStates
