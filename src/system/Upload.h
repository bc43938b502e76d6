#pragma once

#include "system/FirmwareUpdateInfo.h"
#include "system/IUpdateState.h"

#include <cstdint>

namespace FirmwareUpdateStates
{
// Streams the image to the bootloader in data packets of up to 24 bytes, each sent
// until the board acknowledges its sequence number.
class Upload : public IUpdateState
{
public:
    // Publishes progress 0.
    Upload(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus);

    void HandleResponse(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                        const unsigned char* data, unsigned long count) override;
    void SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                     int socket) override;
    // Publishes progress 101 on its own first.
    void Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus) override;

    // One progress item with the value.
    static void UpdateStatus(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus, int value);

private:
    bool m_chunkAcknowledged = true;
    int32_t m_bytesSent = 0;
    int32_t m_retries = 0;
    unsigned char m_packet[FirmwareUpdateInfo::CommandHeader::cSize + cChunkSize] = {};
    int64_t m_chunkLength = 0;
};
} // namespace FirmwareUpdateStates
