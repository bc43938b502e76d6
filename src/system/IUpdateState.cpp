#include "system/IUpdateState.h"

#include "core/EventLogger.h"
#include "system/Complete.h"
#include "system/FirmwareUpdateInfo.h"
#include "system/FirmwareUpdateStateMachine.h"

#include <cerrno>
#include <sys/socket.h>

void IUpdateState::Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus)
{
    EventLogger::ErrorRateLimit(cAbortedLogId, "Firmware Update Aborted");
    record.PublishLoadFailed(bus);
    SetState(machine, std::make_unique<FirmwareUpdateStates::Complete>());
}

void IUpdateState::SetState(FirmwareUpdateStateMachine& machine, std::unique_ptr<IUpdateState> next)
{
    machine.ReplaceState(std::move(next));
}

bool IUpdateState::SendPacket(int socket, const unsigned char* data, size_t length)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (::send(socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return true;
        // The connected socket reports a port-unreachable answer to an earlier packet
        // (a board not yet in its bootloader) on this send, which then sent nothing:
        // the report is taken, the packet goes again.
        if (errno != ECONNREFUSED)
            return false;
    }
    return false;
}

bool IUpdateState::IsReply(const unsigned char* data, unsigned long count, uint16_t magic)
{
    return data != nullptr && count == cReplySize && ReadWord(data, 0) == magic;
}

uint16_t IUpdateState::ReadWord(const unsigned char* data, size_t offset)
{
    return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
}
