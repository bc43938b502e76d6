#pragma once

#include "app/MaintenanceDuties.h"
#include "app/TickSource.h"
#include "core/IThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Alarm;
class Archive;
class BAndGCompassCalibration;
class BoatSpeed;
class CalcEngine;
class ChannelNames;
class ChartData;
class ConfigManagerImplementation;
class DataArray;
class DataHandlers;
class DataItem;
class DataLogReader;
class DataStoreImplementation;
class DatabaseAccessImplementation;
class ExpeditionHandler;
class ExpeditionLoggerImplementation;
class ExpeditionSender;
class FastnetLoggerImplementation;
class FirmwareUpdateManager;
class HeelAngle;
class InstanceLock;
class MaintenanceLoop;
class ManOverboard;
template <typename T>
class MessageQueueImplementation;
class MulticastReader;
class N2KSender;
class N2kLoggerImplementation;
class NetlinkReader;
class NetworkUtils;
class NmeaLoggerImplementation;
class OZProtocolCompiler;
class OZProtocolHandler;
class RequestHandler;
class SystemClock;
class UserChannels;
class WebRequestHandler;
class WebSocket;

// The application object: builds, owns and stops every component, and runs the
// one-second maintenance loop on its own thread ("OZP/Main   "), handing it the
// components' duties and the one-second beat.
class OZProcessor : public IThread, private MaintenanceDuties, private TickSource
{
public:
    // The lock of the home, held by the caller (none in tests): the processor adds the
    // lock of the folder its database lies in, before it opens the database, and ends its
    // start when another process holds it.
    explicit OZProcessor(InstanceLock* instanceLock = nullptr);
    ~OZProcessor() override;

    // Starts the maintenance thread.
    bool StartThread() override;

    // The one way to stop the system (signals and web requests): clears the running
    // flag, wakes the loop, ends the commands' waits for the database and has the HTTP
    // server refuse what waits for it (the requests answer at once), and, unless called
    // from the maintenance thread itself, waits until the loop has finished its last tick
    // and drained the database queue. Safe to call more than once and from several threads.
    void Stop();

    // Why the start was abandoned (with an error line in the event log); empty when it
    // was not. The process then ends with an error status and says so on standard error.
    const std::string& StartFailure() const { return m_startFailure; }

    // Waits up to timeoutMs (without a limit when negative) for the running flag to drop;
    // returns whether it is still set. Every stop goes through Stop, which wakes the wait.
    bool WaitWhileRunning(int timeoutMs);

    // Records a changed software version in the configuration ([Settings] "Version" and
    // "UpdateTimeStamp"); a stored version that differs only in letter case writes nothing.
    void UpdateVersionData();

    // The stop of the calculation side and the input handlers at shut-down, in this order:
    // the distribution thread's NMEA 2000 sink uses the node after looking it up, and the
    // handler set destroys the node, so "OZP/Dist   " must have been joined first.
    static void StopCalculationAndHandlers(CalcEngine* calcEngine, DataHandlers* dataHandlers);

    MessageQueueImplementation<DataItem>* GetMessageQueue() const { return m_messageQueue.get(); }
    ConfigManagerImplementation* GetConfigManager() const { return m_configManager.get(); }
    DataStoreImplementation* GetDataStore() const { return m_dataStore.get(); }

private:
    void Construct();
    // Builds the web request dispatcher and the HTTP server and starts the server's
    // thread; without the server (disabled, or its address cannot be taken) the
    // processor runs on without an HTTP interface.
    void StartWebServer();

    void SystemMaintenanceThread();

    // The maintenance loop's beat.
    bool Running() override;
    void WaitForTick() override;

    // The maintenance loop's duties.
    void BeginMaintenance() override;
    void SendTimeStamp() override;
    void LinkMaintenance() override;
    void UpdateDisplay(int uptime) override;
    void SecondDuties() override;
    void RecordStatistics(DataItem& statistics, int uptime) override;
    void WriteQueue() override;
    void DayChanged() override;
    void TenSecondDuties() override;
    void MinuteDuties() override;
    void Publish(DataItem&& item) override;
    void EndMaintenance() override;

    // Carries out every reload hint waiting in the data store, oldest first.
    void HandleReloadRequests();
    void ReloadConfiguration(const std::string& hint);
    // One relay of the interface board from the alarm relay flags.
    void DriveRelay(bool mob, OZProtocolCompiler& builder);

    std::unique_ptr<Archive> m_archive;
    std::unique_ptr<OZProtocolHandler> m_protocolHandler;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    std::unique_ptr<BAndGCompassCalibration> m_compassCalibration;
    std::unique_ptr<ChannelNames> m_channelNames;
    std::unique_ptr<ConfigManagerImplementation> m_configManager;
    std::unique_ptr<DataArray> m_dataArray;
    std::unique_ptr<DataHandlers> m_dataHandlers;
    std::unique_ptr<ExpeditionLoggerImplementation> m_expeditionLogger;
    std::unique_ptr<ExpeditionSender> m_expeditionSender;
    std::unique_ptr<HeelAngle> m_heelAngle;
    std::unique_ptr<ManOverboard> m_manOverboard;
    std::unique_ptr<ExpeditionHandler> m_expeditionHandler;
    std::unique_ptr<FastnetLoggerImplementation> m_fastnetLogger;
    std::unique_ptr<MessageQueueImplementation<DataItem>> m_messageQueue;
    std::unique_ptr<N2kLoggerImplementation> m_n2kLogger;
    std::unique_ptr<N2KSender> m_n2kSender;
    std::unique_ptr<MulticastReader> m_multicastReader;
    std::unique_ptr<NmeaLoggerImplementation> m_nmeaLogger;
    std::unique_ptr<DataStoreImplementation> m_dataStore;
    std::unique_ptr<DatabaseAccessImplementation> m_databaseAccess;
    std::unique_ptr<CalcEngine> m_calcEngine;
    std::unique_ptr<Alarm> m_alarm;
    std::unique_ptr<ChartData> m_chartData;
    std::unique_ptr<NetworkUtils> m_networkUtils;
    std::unique_ptr<NetlinkReader> m_netlinkReader;
    std::unique_ptr<DataLogReader> m_dataLogReader;
    std::unique_ptr<FirmwareUpdateManager> m_firmwareUpdateManager;
    std::unique_ptr<RequestHandler> m_requestHandler;
    std::unique_ptr<SystemClock> m_systemClock;
    std::unique_ptr<UserChannels> m_userChannels;
    std::unique_ptr<MaintenanceLoop> m_maintenanceLoop;
    std::string m_startFailure;
    InstanceLock* m_instanceLock = nullptr;
    std::unique_ptr<WebRequestHandler> m_webRequestHandler;
    std::unique_ptr<WebSocket> m_webSocket;
    // The builder of the relay messages (maintenance thread only).
    std::unique_ptr<OZProtocolCompiler> m_relayBuilder;
    // The interface board's type once it has been read; -1 until then.
    int32_t m_boardType = -1;

    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    std::mutex m_joinMutex;
    // The maintenance thread, so that a stop asked for on it does not wait for itself.
    std::atomic<std::thread::id> m_loopThreadId{};
};
