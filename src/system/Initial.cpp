/*
 * Alternates boot requests, sent through the machine, with commands sent on the task's socket,
 * until the bootloader is ready for data. The replies steer the commands: each valid one stores
 * its token in the record's header, and status 0 or 3 also sets the command that the next even
 * step writes out. Status 7 hands the update to Upload. Running out of tries or failing to send a
 * command ends it through Abort.
 */
#include "system/Initial.h"

#include "core/EventLogger.h"
#include "system/FirmwareUpdateInfo.h"
#include "system/FirmwareUpdateStateMachine.h"
#include "system/Upload.h"

namespace FirmwareUpdateStates
{
namespace
{
enum ReplyStatus : unsigned char
{
    eStatusVersion = 0,
    eStatusLoading = 3,
    eStatusReady = 7,
};
enum Command : uint8_t
{
    eCommandLoading = 3,
    eCommandReady = 7,
    eCommandData = 4,
};
} // namespace

void Initial::SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                          int socket)
{
    ++m_taskCounter;
    if (m_taskCounter % 2 == 1)
    {
        machine.SendBootRequest(record);
        return;
    }
    ++m_tries;
    ++record.header.sequence;
    // With no reply at all, steps 2 to 30 send 15 commands and step 32 aborts.
    if (m_tries > cMaxTries)
    {
        EventLogger::ErrorRateLimit(cProtocolErrorLogId, "Firmware Update: Failed to contact remote endpoint");
        Abort(machine, record, bus);
        return;
    }
    unsigned char packet[FirmwareUpdateInfo::CommandHeader::cSize];
    record.header.Write(packet);
    if (!SendPacket(socket, packet, sizeof(packet)))
    {
        EventLogger::ErrorRateLimit(cSendCommandLogId, "Firmware Update: Failed to send update command");
        Abort(machine, record, bus);
    }
}

void Initial::HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record,
                             MessageQueue<DataItem>* bus, const unsigned char* data, unsigned long count)
{
    if (!IsReply(data, count, FirmwareUpdateInfo::CommandHeader::cMagic))
        return;
    // IsReply has fixed the length at 19 bytes, so the offsets read from here on lie inside the
    // datagram.
    record.header.token = ReadWord(data, 10);
    // A reply with a status not handled below also restarts the count.
    m_tries = 0;
    switch (data[6])
    {
    case eStatusVersion:
        record.header.command = eCommandLoading;
        // Bytes 8 and 9 holding 2 and 5 are logged as 2.05 and published as 2 * 256 + 5 = 517.
        EventLogger::LogEventRateLimit(cProtocolEventLogId, "Board %s has Bootloader Version %d.%02d",
                                       record.boardName.c_str(), static_cast<int>(data[8]), static_cast<int>(data[9]));
        record.PublishLoaderVersion(bus, data[8] * 256 + data[9]);
        break;
    case eStatusLoading:
        record.header.command = eCommandReady;
        record.PublishBoardStatus(bus, "Loading...");
        break;
    case eStatusReady:
        record.header.command = eCommandData;
        SetState(machine, std::make_unique<Upload>(record, bus));
        break;
    default:
        break;
    }
}
} // namespace FirmwareUpdateStates
