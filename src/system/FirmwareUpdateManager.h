#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class ConfigManager;
class DataItem;
class IReplySender;
template <typename T>
class MessageQueue;

// Starts, tracks and stops the firmware updates of the boards and displays, one
// asynchronous upload task per board (FirmwareUpdate::UpdateBoard). VXR displays
// load their firmware themselves: they are only told to.
class FirmwareUpdateManager
{
public:
    // The VXR update command goes out through the reply sender (the request service,
    // port 2050); without one, a VXR start is refused.
    FirmwareUpdateManager(ConfigManager& config, MessageQueue<DataItem>* messageQueue,
                          IReplySender* replySender = nullptr);
    // Sets every running update's abort flag, then waits for their tasks to end (each
    // ends within one protocol cycle).
    ~FirmwareUpdateManager();

    FirmwareUpdateManager(const FirmwareUpdateManager&) = delete;
    FirmwareUpdateManager& operator=(const FirmwareUpdateManager&) = delete;

    // Starts the update of the device of the sender pair (sender id << 8 | instance) at
    // the address (when empty, the device's known address), publishing progress under
    // the progress instance; a VXR display (sender 22) is sent "{UA~VXR.zip}" instead.
    // False when the pair's update is still in the table, no address is known, the
    // address is not on the board network, or the task could not start.
    bool StartFirmwareUpdate(uint16_t senderPair, const std::string& ipAddress, int progressInstance);
    // Sets the abort flag of the pair's update; false, with an error line, when there is none.
    bool StopFirmwareUpdate(uint16_t senderPair);
    // As StopFirmwareUpdate, with an event line and quietly when there is none.
    void AbortFirmwareUpdate(uint16_t senderPair);

    // Forgets the updates whose task has ended, without waiting for the others. Once a
    // second, from the maintenance loop.
    void Maintenance();

    // Updates in the table (tests).
    size_t RunningCount();

    // Rate-limited lines: the web's "loader" requests cause them.
    static constexpr int cStartRefusedLogId = 0xB320;
    static constexpr int cStopLogId = 0xB321;
    static constexpr int cVXRLogId = 0xB322;
    static constexpr int cNoAddressLogId = 0xB323;
    static constexpr int cNotBoardNetworkLogId = 0xB324;
    static constexpr int cNotStartedLogId = 0xB325;
    static constexpr int cAbortLogId = 0xB326;
    static constexpr int cVXRSentLogId = 0xB327;

private:
    using RunningUpdate = std::pair<std::future<void>, std::shared_ptr<std::atomic<bool>>>;

    bool SendVXRUpdate(uint16_t senderPair);

    ConfigManager& m_config;
    MessageQueue<DataItem>* m_messageQueue;
    IReplySender* m_replySender;
    // Sender pair of the board to its task and abort flag; guarded by m_mapLock.
    std::map<uint16_t, RunningUpdate> m_runningUpdates;
    std::mutex m_mapLock;
};
