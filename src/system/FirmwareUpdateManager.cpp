#include "system/FirmwareUpdateManager.h"

#include <chrono>

FirmwareUpdateManager::FirmwareUpdateManager(ConfigManager& config, MessageQueue<DataItem>* messageQueue)
    : m_config(config), m_messageQueue(messageQueue)
{
}

FirmwareUpdateManager::~FirmwareUpdateManager() = default;

void FirmwareUpdateManager::Maintenance()
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    for (auto it = m_runningUpdates.begin(); it != m_runningUpdates.end();)
    {
        std::future<void>& task = it->second.first;
        if (!task.valid() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            it = m_runningUpdates.erase(it);
        else
            ++it;
    }
}
