#pragma once

#include "system/FirmwareUpdateStateMachine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ConfigManager;
class DataItem;
struct FirmwareUpdateInfo;
template <typename T>
class MessageQueue;

// The upload task of one board's firmware update and the finding of its image.
class FirmwareUpdate
{
public:
    // The bootloader's UDP port on the board.
    static constexpr unsigned short cBootloaderPort = 16388;
    // Rate-limited lines: web requests start the tasks.
    static constexpr int cImageLogId = 0xB330;
    static constexpr int cTaskLogId = 0xB331;
    static constexpr int cSocketLogId = 0xB332;
    static constexpr int cTaskFailedLogId = 0xB333;
    static constexpr int cImageSizeLogId = 0xB334;
    static constexpr int cBoardTypeLogId = 0xB335;
    static constexpr int cNoUpdateFileLogId = 0xB336;
    static constexpr int cStemLogId = 0xB337;
    static constexpr int cOpenImageLogId = 0xB338;
    static constexpr int cAddressLogId = 0xB339;
    static constexpr int cBindLogId = 0xB33A;
    static constexpr int cConnectLogId = 0xB33B;
    static constexpr int cWaitLogId = 0xB33C;
    // How long one protocol cycle waits for a reply.
    static constexpr int cReplyWaitMs = 250;
    // Largest datagram taken from the board.
    static constexpr size_t cReceiveSize = 8192;

    // Updates the board of the sender pair at the dotted IPv4 address: finds and checks
    // the image, then runs the bootloader protocol on a UDP socket connected to the
    // board's port 16388 until it completes or the abort flag is set. Progress goes to
    // the bus as sender 19 with the low byte of progressInstance as instance; every
    // failed ending but a stop leaves progress 101 and "Load Failed".
    static void UpdateBoard(ConfigManager& config, MessageQueue<DataItem>* bus, uint16_t senderPair,
                            std::string ipAddress, int progressInstance, std::shared_ptr<std::atomic<bool>> abort,
                            FirmwareUpdateStateMachine::BootRequestSender bootRequestSender =
                                FirmwareUpdateStateMachine::BootRequestSender());

    // Finds the image of the record's board in the uploads folder under HOME, named
    // from the configured update file, and reads it into the record: a regular file
    // (not a link), not empty and within the image size limit. False, with an error
    // line, when there is none that passes.
    static bool OpenFirmwareUpdateFile(ConfigManager& config, FirmwareUpdateInfo& record);

    // Whether the text is a dotted IPv4 address on the board network 172.16.0.0/16.
    static bool IsBoardNetworkAddress(const std::string& address);
};
