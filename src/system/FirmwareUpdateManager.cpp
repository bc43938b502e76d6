/*
 * Starts, stops and tracks firmware uploads, at most one for each sender pair. A start request
 * runs the upload on its own thread and stores its future and abort flag in a map guarded by
 * m_mapLock. Stopping only sets the flag; the entry stays until Maintenance finds the task ended
 * and erases it, and until then a new start for that pair is refused. One sender type takes
 * another path: it gets a request message and has no task or map entry.
 */
#include "system/FirmwareUpdateManager.h"

#include "core/EventLogger.h"
#include "link/IReplySender.h"
#include "model/FieldLookup.h"
#include "system/FirmwareUpdate.h"
#include "system/NetworkUtils.h"
#include "system/SystemUtility.h"

#include <cerrno>
#include <chrono>
#include <exception>

namespace
{
const char* const cVXRUpdateCommand = "{UA~VXR.zip}";

std::string DeviceName(uint16_t senderPair)
{
    return FieldLookup::GetStringForSenderId(static_cast<eSenderId>(senderPair >> 8));
}
} // namespace

FirmwareUpdateManager::FirmwareUpdateManager(ConfigManager& config, MessageQueue<DataItem>* messageQueue,
                                             IReplySender* replySender)
    : m_config(config), m_messageQueue(messageQueue), m_replySender(replySender)
{
    // Made once at start-up, before the web server takes requests: what an unzip that
    // was killed left behind goes.
    SystemUtility::RemoveUnpackFolders();
}

// Sets every flag before waiting for any task, so that all of them wind down at the same time. The
// map is swapped into a local, which is destroyed after the lock is released; the wait therefore
// does not hold m_mapLock.
FirmwareUpdateManager::~FirmwareUpdateManager()
{
    std::map<uint16_t, RunningUpdate> updates;
    {
        std::lock_guard<std::mutex> lock(m_mapLock);
        for (auto& update : m_runningUpdates)
            update.second.second->store(true);
        updates.swap(m_runningUpdates);
    }
    // The futures of the tasks wait for them as they go.
}

// True means only that the message was handed to the reply sender. Nothing is tracked, so such an
// update cannot be stopped here.
bool FirmwareUpdateManager::SendVXRUpdate(uint16_t senderPair)
{
    const unsigned instance = senderPair & 0xFF;
    if (m_replySender == nullptr)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cVXRLogId, "VXR update for instance %u not sent: no request service", instance);
        return false;
    }
    m_replySender->SendReply(eSenderVXR, static_cast<eSenderInstance>(instance), cVXRUpdateCommand,
                             eBitFieldVXRUpdate, eMessageService);
    EventLogger::LogEventRateLimit(cVXRSentLogId, "Sent VXR update message to instance %u", instance);
    return true;
}

bool FirmwareUpdateManager::StartFirmwareUpdate(uint16_t senderPair, const std::string& ipAddress,
                                                int progressInstance)
{
    const eSenderId sender = static_cast<eSenderId>(senderPair >> 8);
    const eSenderInstance instance = static_cast<eSenderInstance>(senderPair & 0xFF);
    if (sender == eSenderVXR)
        return SendVXRUpdate(senderPair);

    // Held from the duplicate check to the insertion, so two requests for the same pair cannot
    // both start a task.
    std::lock_guard<std::mutex> lock(m_mapLock);
    const std::string name = DeviceName(senderPair);
    // A task that has ended still counts until Maintenance has erased its entry.
    if (m_runningUpdates.count(senderPair) != 0)
    {
        EventLogger::ErrorRateLimit(cStartRefusedLogId, "Firmware Update for %s already exists", name.c_str());
        return false;
    }
    auto abort = std::make_shared<std::atomic<bool>>(false);
    std::string address = ipAddress;
    // An address given by the caller is used as it is; the lookup runs only for an empty one.
    if (address.empty() && !NetworkUtils::GetBoardIPAddress(m_config, address, sender, instance))
    {
        EventLogger::ErrorRateLimit(cNoAddressLogId, "Firmware Update could not find IP for %s", name.c_str());
        return false;
    }
    // Images go to the internal board network only, whoever named the address.
    if (!FirmwareUpdate::IsBoardNetworkAddress(address))
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cNotBoardNetworkLogId,
                                    "Firmware Update of %s refused: %.40s is not on the board network", name.c_str(),
                                    address.c_str());
        return false;
    }
    try
    {
        // The async policy is required: a deferred task would not run until someone waited for it,
        // and Maintenance would never see it ready. The configuration goes by reference, which
        // holds because the destructor waits for the tasks.
        std::future<void> task = std::async(std::launch::async, FirmwareUpdate::UpdateBoard, std::ref(m_config),
                                            m_messageQueue, senderPair, address, progressInstance, abort,
                                            FirmwareUpdateStateMachine::BootRequestSender());
        m_runningUpdates.emplace(senderPair, RunningUpdate(std::move(task), abort));
    }
    catch (const std::exception& error)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cNotStartedLogId, "Firmware Update of %s not started: %s", name.c_str(),
                                    error.what());
        return false;
    }
    return true;
}

// Returns without waiting for the task, so true means that the stop was requested, not that the
// upload has ended.
bool FirmwareUpdateManager::StopFirmwareUpdate(uint16_t senderPair)
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    const std::string name = DeviceName(senderPair);
    const auto update = m_runningUpdates.find(senderPair);
    if (update == m_runningUpdates.end())
    {
        EventLogger::ErrorRateLimit(cStopLogId, "Received Firmware Update abort for %s, but no update in progress",
                                    name.c_str());
        return false;
    }
    EventLogger::ErrorRateLimit(cAbortLogId, "Firmware Update of %s aborted", name.c_str());
    update->second.second->store(true);
    return true;
}

// Works as StopFirmwareUpdate does, but a pair without an update is no error here and leaves no
// log line.
void FirmwareUpdateManager::AbortFirmwareUpdate(uint16_t senderPair)
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    const auto update = m_runningUpdates.find(senderPair);
    if (update == m_runningUpdates.end())
        return;
    EventLogger::LogEvent("Firmware Update aborted for %s", DeviceName(senderPair).c_str());
    update->second.second->store(true);
}

// Has to be called repeatedly, since nothing else removes ended updates while the manager lives.
// The zero wait only polls, and erasing a future that is ready does not block, so running uploads
// do not hold up the caller.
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

// Includes tasks that have ended but are not yet erased; call Maintenance first for a current
// count.
size_t FirmwareUpdateManager::RunningCount()
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    return m_runningUpdates.size();
}
