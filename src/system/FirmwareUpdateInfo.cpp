/*
 * Turns the state of one update into bus items and packet header bytes. Items about the upload's
 * progress go out under the loader's sender id, items about the board under the board's own, and
 * both kinds pass through one helper that hands them to the bus.
 */
#include "system/FirmwareUpdateInfo.h"

#include "core/DataItem.h"
#include "core/FieldIds.h"
#include "core/MessageQueue.h"

namespace
{
constexpr unsigned char cLinkByte = 'A';

// Without a bus the item is dropped, so callers need no null check of their own.
void Publish(MessageQueue<DataItem>* bus, DataItem&& item)
{
    if (bus != nullptr)
        bus->PublishData(std::move(item));
}

// Only the low byte of the progress instance survives: 0x0102 publishes as instance 2, and -1 as
// 255.
DataItem ProgressItem(const FirmwareUpdateInfo& record)
{
    return DataItem(eSenderLoader, static_cast<eSenderInstance>(record.progressInstance & 0xFF), nullptr, cLinkByte);
}
} // namespace

// Bytes are split by shifts, so the wire order does not depend on the host's: magic 0xA55A goes
// out as 5A, then A5. The caller provides room for cSize bytes.
void FirmwareUpdateInfo::CommandHeader::Write(unsigned char* out) const
{
    out[0] = static_cast<unsigned char>(magic & 0xFF);
    out[1] = static_cast<unsigned char>(magic >> 8);
    out[2] = static_cast<unsigned char>(token & 0xFF);
    out[3] = static_cast<unsigned char>(token >> 8);
    out[4] = static_cast<unsigned char>(sequence & 0xFF);
    out[5] = static_cast<unsigned char>(sequence >> 8);
    out[6] = command;
}

void FirmwareUpdateInfo::PublishProgress(MessageQueue<DataItem>* bus, int value) const
{
    DataItem item = ProgressItem(*this);
    item.AddIntegerDataElement(eFieldFirmwareUpdateProgress, value, true);
    Publish(bus, std::move(item));
}

// Value and text share one item, so a receiver cannot see the one without the other.
void FirmwareUpdateInfo::PublishLoadFailed(MessageQueue<DataItem>* bus) const
{
    DataItem item = ProgressItem(*this);
    item.AddIntegerDataElement(eFieldFirmwareUpdateProgress, cProgressFailed, true);
    item.AddMetaDataElement(eFieldFirmwareLoadStatus, "Load Failed", false);
    Publish(bus, std::move(item));
}

void FirmwareUpdateInfo::PublishLoading(MessageQueue<DataItem>* bus) const
{
    DataItem item = ProgressItem(*this);
    item.AddMetaDataElement(eFieldFirmwareLoadStatus, "Loading", true);
    item.AddIntegerDataElement(eFieldFirmwareUpdateProgress, 0, true);
    Publish(bus, std::move(item));
}

void FirmwareUpdateInfo::PublishBoardStatus(MessageQueue<DataItem>* bus, const std::string& status,
                                            const std::string& softwareText) const
{
    DataItem item(senderId, senderInstance, nullptr, cLinkByte);
    item.AddMetaDataElement(eFieldFirmwareLoadStatus, status, false);
    // An empty text adds no element at all, rather than publishing an empty version.
    if (!softwareText.empty())
        item.AddMetaDataElement(eFieldSoftwareVersion, softwareText, false);
    Publish(bus, std::move(item));
}

void FirmwareUpdateInfo::PublishLoaderVersion(MessageQueue<DataItem>* bus, int version) const
{
    DataItem item(senderId, senderInstance, nullptr, cLinkByte);
    item.AddIntegerDataElement(eFieldLoaderVersion, version, false);
    Publish(bus, std::move(item));
}
