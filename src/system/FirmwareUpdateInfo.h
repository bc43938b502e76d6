#pragma once

#include "core/SenderIds.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

class DataItem;
template <typename T>
class MessageQueue;

// The record of one board's firmware update: the board, where its progress is
// published, the image and the header of every packet sent to the bootloader. Made,
// filled and owned by the upload task; used on that task's thread only.
struct FirmwareUpdateInfo
{
    // The 7-byte header of every packet to the bootloader, 16-bit fields little-endian
    // on the wire: magic, token, sequence number, command.
    struct CommandHeader
    {
        static constexpr size_t cSize = 7;
        static constexpr uint16_t cMagic = 0xA55A;
        uint16_t magic = cMagic;
        uint16_t token = 0;
        uint16_t sequence = 0;
        uint8_t command = 0;

        // Writes the header in wire order to out (cSize bytes).
        void Write(unsigned char* out) const;
    };

    // Progress values of sender 19, field 0x5130.
    static constexpr int cProgressStarted = -1;
    static constexpr int cProgressFailed = 101;
    static constexpr int cProgressLoaded = 102;

    eSenderId senderId = eSenderNone;
    eSenderInstance senderInstance = eInstanceInternal;
    std::string boardName;
    std::string ipAddress;
    int32_t progressInstance = 0;
    int32_t imageSize = 0;
    // The image, read whole when it was found and checked: it cannot change under the
    // upload, and its bytes go to the board unchanged.
    std::istringstream image;
    CommandHeader header;

    // One progress item (sender 19, instance = the low byte of the progress instance)
    // with the value, ageable.
    void PublishProgress(MessageQueue<DataItem>* bus, int value) const;
    // The failed ending: progress 101 (ageable) and the text "Load Failed" (not ageable)
    // in one item.
    void PublishLoadFailed(MessageQueue<DataItem>* bus) const;
    // The progress item that says the socket is ready: 0 and "Loading", both ageable.
    void PublishLoading(MessageQueue<DataItem>* bus) const;
    // An item of the board itself with the board's firmware-load status text (0x5131)
    // and, when not empty, a second text in 0xFF00; not ageable.
    void PublishBoardStatus(MessageQueue<DataItem>* bus, const std::string& status,
                            const std::string& softwareText = std::string()) const;
    // The board's item with its bootloader version (0x5132), not ageable.
    void PublishLoaderVersion(MessageQueue<DataItem>* bus, int version) const;
};
