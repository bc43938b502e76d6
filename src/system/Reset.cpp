/*
 * Sends a board the reset command, anew on each call, until a matching reply moves the machine on
 * to Complete or the tries run out and the update is aborted. Both methods rely on the try count
 * and on the sequence number in the shared record.
 */
#include "system/Reset.h"

#include "core/EventLogger.h"
#include "system/Complete.h"
#include "system/FirmwareUpdateInfo.h"
#include "system/FirmwareUpdateStateMachine.h"

namespace FirmwareUpdateStates
{
namespace
{
constexpr uint8_t cCommandReset = 9;
} // namespace

void Reset::SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                        int socket)
{
    record.header.command = cCommandReset;
    // With a new number for each send, only a reply to the latest command is accepted.
    ++record.header.sequence;
    unsigned char packet[FirmwareUpdateInfo::CommandHeader::cSize];
    record.header.Write(packet);
    // A failed send skips the count and aborts at once.
    if (SendPacket(socket, packet, sizeof(packet)))
    {
        ++m_tries;
        if (m_tries <= cMaxTries)
            return;
    }
    EventLogger::ErrorRateLimit(cResetRetriesLogId, "Firmware Update: Exceeded retry count in reset state");
    Abort(machine, record, bus);
}

void Reset::HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record,
                           MessageQueue<DataItem>* bus, const unsigned char* data, unsigned long count)
{
    // Before the first command has gone out, no packet can count as its answer.
    if (m_tries <= 0 || !IsReply(data, count, record.header.magic) || ReadWord(data, 4) != record.header.sequence)
        return;
    EventLogger::LogEventRateLimit(cCompletedLogId, "Firmware Update Completed for board %s",
                                   record.boardName.c_str());
    record.PublishBoardStatus(bus, "Loaded OK", "Re-starting...");
    SetState(machine, std::make_unique<Complete>());
}
} // namespace FirmwareUpdateStates
