#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class ConfigManager;
class DataItem;
template <typename T>
class MessageQueue;

// Starts, tracks and stops the firmware updates of the boards and displays, one
// asynchronous upload task per board. So far only the bookkeeping that the maintenance
// loop runs.
class FirmwareUpdateManager
{
public:
    FirmwareUpdateManager(ConfigManager& config, MessageQueue<DataItem>* messageQueue);
    // Waits for every upload task that still runs.
    ~FirmwareUpdateManager();

    FirmwareUpdateManager(const FirmwareUpdateManager&) = delete;
    FirmwareUpdateManager& operator=(const FirmwareUpdateManager&) = delete;

    // Forgets the updates whose task has ended, without waiting for the others. Once a
    // second, from the maintenance loop.
    void Maintenance();

private:
    using RunningUpdate = std::pair<std::future<void>, std::shared_ptr<std::atomic<bool>>>;

    ConfigManager& m_config;
    MessageQueue<DataItem>* m_messageQueue;
    // Sender pair of the board to its task and abort flag; guarded by m_mapLock.
    std::map<uint16_t, RunningUpdate> m_runningUpdates;
    std::mutex m_mapLock;
};
