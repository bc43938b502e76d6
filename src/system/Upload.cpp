/*
 * Sends a firmware image chunk by chunk over a socket, with one chunk outstanding at a time.
 * SendCommand reads the next chunk only after HandleResponse has accepted the reply to the last
 * one; otherwise it sends the same packet again. The acknowledged flag and the sequence number in
 * the shared record link the two. The end of the image leads to Reset, a failure to Abort.
 */
#include "system/Upload.h"

#include "core/EventLogger.h"
#include "system/FirmwareUpdateStateMachine.h"
#include "system/Reset.h"

namespace FirmwareUpdateStates
{
namespace
{
constexpr size_t cHeaderSize = FirmwareUpdateInfo::CommandHeader::cSize;
} // namespace

Upload::Upload(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus)
{
    UpdateStatus(record, bus, 0);
}

void Upload::UpdateStatus(FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus, int value)
{
    record.PublishProgress(bus, value);
}

void Upload::HandleResponse(FirmwareUpdateStateMachine&, FirmwareUpdateInfo& record, MessageQueue<DataItem>*,
                            const unsigned char* data, unsigned long count)
{
    // A late reply to an earlier chunk carries an old sequence number and must not release the
    // current one.
    if (!IsReply(data, count, FirmwareUpdateInfo::CommandHeader::cMagic) || ReadWord(data, 4) != record.header.sequence)
        return;
    m_chunkAcknowledged = true;
    m_retries = 0;
}

void Upload::SendCommand(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus,
                         int socket)
{
    if (m_chunkAcknowledged)
    {
        m_chunkAcknowledged = false;
        if (record.image.eof())
        {
            record.PublishProgress(bus, FirmwareUpdateInfo::cProgressLoaded);
            SetState(machine, std::make_unique<Reset>());
            return;
        }
        record.image.read(reinterpret_cast<char*>(m_packet + cHeaderSize), static_cast<std::streamsize>(cChunkSize));
        // A short last read sets both eof and fail, so fail counts as an error only without eof.
        if (record.image.bad() || (record.image.fail() && !record.image.eof()))
        {
            EventLogger::ErrorRateLimit(cReadImageLogId, "Firmware Update: Failure reading firmware file");
            Abort(machine, record, bus);
            return;
        }
        m_chunkLength = record.image.gcount();
        // Counted once per chunk when read, so resends add nothing: 24 of 60 bytes gives 40
        // percent.
        m_bytesSent += static_cast<int32_t>(m_chunkLength);
        // An image is never empty (the task refuses one); the guard keeps the division sound.
        const int percent = record.imageSize > 0
                                ? static_cast<int>(static_cast<double>(m_bytesSent) * 100.0 / record.imageSize)
                                : 100;
        UpdateStatus(record, bus, percent);
        ++record.header.sequence;
        record.header.Write(m_packet);
    }
    if (m_chunkLength == 0)
    {
        // A 48-byte image ends here: its second 24-byte read does not reach eof, the third returns
        // nothing. No packet goes out, so the flag is set by hand and the next call moves on to
        // Reset.
        if (record.image.eof())
        {
            m_chunkAcknowledged = true;
            return;
        }
        EventLogger::Debug("FirmwareUpdate: Unexpected 0-length read");
    }
    // Counts sends of this chunk, the first included; the call after cMaxTries sends aborts.
    ++m_retries;
    if (m_retries > cMaxTries ||
        !SendPacket(socket, m_packet, cHeaderSize + static_cast<size_t>(m_chunkLength)))
    {
        EventLogger::ErrorRateLimit(cUploadRetriesLogId, "Firmware Update: Exceeded retry count in upload state");
        Abort(machine, record, bus);
    }
}

void Upload::Abort(FirmwareUpdateStateMachine& machine, FirmwareUpdateInfo& record, MessageQueue<DataItem>* bus)
{
    UpdateStatus(record, bus, FirmwareUpdateInfo::cProgressFailed);
    IUpdateState::Abort(machine, record, bus);
}
} // namespace FirmwareUpdateStates
