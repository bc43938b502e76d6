/*
 * Empty handlers let an ended update ignore a late reply or another send cycle without any effect.
 */
#include "system/Complete.h"

namespace FirmwareUpdateStates
{
void Complete::HandleResponse(FirmwareUpdateStateMachine&, FirmwareUpdateInfo&, MessageQueue<DataItem>*,
                              const unsigned char*, unsigned long)
{
}

void Complete::SendCommand(FirmwareUpdateStateMachine&, FirmwareUpdateInfo&, MessageQueue<DataItem>*, int) {}
} // namespace FirmwareUpdateStates
