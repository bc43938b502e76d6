#pragma once

#include "core/IThread.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class Archive;
class BoatSpeed;
class ChannelNames;
class ConfigManagerImplementation;
class DataArray;
class DatabaseAccessImplementation;
class DataItem;
class DataLogReader;
class DataStoreImplementation;
class ExpeditionLoggerImplementation;
class FastnetLoggerImplementation;
template <typename T>
class MessageQueueImplementation;
class MulticastReader;
class N2kLoggerImplementation;
class NmeaLoggerImplementation;
class OZProtocolHandler;
class RequestHandler;

// The application object: builds, owns and stops every component, and runs the
// one-second maintenance loop on its own thread.
class OZProcessor : public IThread
{
public:
    OZProcessor();
    ~OZProcessor() override;

    // Starts the maintenance thread.
    bool StartThread() override;

    // The one way to stop the system (signals and web requests): clears the running
    // flag, wakes the loop and, unless called from the maintenance thread itself,
    // waits until the loop has finished its last tick. Safe to call more than once
    // and from several threads.
    void Stop();

    // Waits up to timeoutMs for the running flag to drop; returns whether it is still set.
    bool WaitWhileRunning(int timeoutMs);

    MessageQueueImplementation<DataItem>* GetMessageQueue() const { return m_messageQueue.get(); }

private:
    void MaintenanceLoop();
    void Construct();

    std::unique_ptr<Archive> m_archive;
    std::unique_ptr<OZProtocolHandler> m_protocolHandler;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<ChannelNames> m_channelNames;
    std::unique_ptr<ConfigManagerImplementation> m_configManager;
    std::unique_ptr<DatabaseAccessImplementation> m_databaseAccess;
    std::unique_ptr<DataArray> m_dataArray;
    std::unique_ptr<ExpeditionLoggerImplementation> m_expeditionLogger;
    std::unique_ptr<FastnetLoggerImplementation> m_fastnetLogger;
    std::unique_ptr<MessageQueueImplementation<DataItem>> m_messageQueue;
    std::unique_ptr<N2kLoggerImplementation> m_n2kLogger;
    std::unique_ptr<MulticastReader> m_multicastReader;
    std::unique_ptr<NmeaLoggerImplementation> m_nmeaLogger;
    std::unique_ptr<DataStoreImplementation> m_dataStore;
    std::unique_ptr<DataLogReader> m_dataLogReader;
    std::unique_ptr<RequestHandler> m_requestHandler;
    int32_t m_timeStampCounter = 0;

    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    std::mutex m_joinMutex;
};
