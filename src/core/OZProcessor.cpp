/*
 * Builds the message bus and the components attached to it, runs a thread that counts about once a
 * second, and takes everything down again. Components receive raw pointers or references to ones
 * made earlier, so Construct follows dependency order and the destructor has its own fixed order
 * of resets. The flag m_running, changed under m_stopMutex in Stop, ends both the maintenance loop
 * and any WaitWhileRunning call.
 */
#include "core/OZProcessor.h"

#include "calc/BoatSpeed.h"
#include "config/Archive.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccessImplementation.h"
#include "core/ChannelNames.h"
#include "core/DataArray.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/FieldLookup.h"
#include "core/MessageQueueImplementation.h"
#include "displays/RequestHandler.h"
#include "link/MulticastReader.h"
#include "link/OZProtocolHandler.h"
#include "logging/DataLogReader.h"
#include "logging/DataLogger.h"
#include "logging/EventLogger.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "system/SystemUtility.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace
{
const char* const cMaintenanceThreadName = "OZP/Main   ";
}

OZProcessor::OZProcessor()
{
    // The exception stays inside the constructor, so the object counts as built and its destructor
    // still releases whatever Construct had made; members past the failing step remain null. With
    // m_running false, WaitWhileRunning returns false at once.
    try
    {
        Construct();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception Caught in OZProcessor() %s", e.what());
        m_running = false;
    }
}

void OZProcessor::Construct()
{
    m_messageQueue = std::make_unique<MessageQueueImplementation<DataItem>>();
    // The bus runs before anything can publish or subscribe. Subscriptions made during
    // construction are queued as requests and applied before the next item is delivered.
    m_messageQueue->StartThread();

    m_configManager = std::make_unique<ConfigManagerImplementation>();

    m_databaseAccess = std::make_unique<DatabaseAccessImplementation>(*m_configManager);
    m_databaseAccess->ReadConfigurationData();

    EventLogger::LogEvent("Starting OZProcessor Serial Number %s",
                          m_configManager->GetStringValue(Section::cSettings, Key::cSerialNumber).c_str());

    SystemUtility::LoadConfig(*m_configManager);
    SystemUtility::StopTimeSyncService();

    m_databaseAccess->UpdateDefaultValues();

    m_channelNames = std::make_unique<ChannelNames>(*m_configManager, m_databaseAccess.get());
    m_requestHandler = std::make_unique<RequestHandler>(m_channelNames.get(), *m_configManager,
                                                        m_databaseAccess.get(), m_messageQueue.get(), nullptr);
    m_protocolHandler = std::make_unique<OZProtocolHandler>(m_messageQueue.get(), m_requestHandler.get());

    m_nmeaLogger = std::make_unique<NmeaLoggerImplementation>(*m_messageQueue);
    m_dataStore = std::make_unique<DataStoreImplementation>(*m_configManager, m_databaseAccess.get(),
                                                            m_messageQueue.get());
    // Arguments passed with a star must already exist, since dereferencing an empty unique_ptr is
    // undefined; moving a component above one it uses breaks this.
    m_boatSpeed = std::make_unique<BoatSpeed>(*m_configManager, *m_databaseAccess, *m_dataStore,
                                              m_messageQueue.get());
    m_n2kLogger = std::make_unique<N2kLoggerImplementation>(*m_messageQueue);
    m_expeditionLogger = std::make_unique<ExpeditionLoggerImplementation>(*m_messageQueue);
    m_dataArray = std::make_unique<DataArray>(m_boatSpeed.get(), *m_configManager, *m_dataStore,
                                              m_messageQueue.get());
    m_fastnetLogger = std::make_unique<FastnetLoggerImplementation>(*m_messageQueue);

    // Archive receives this while later members, such as m_multicastReader, are still null.
    m_archive = std::make_unique<Archive>(this, m_boatSpeed.get(), m_channelNames.get(), *m_configManager,
                                          m_databaseAccess.get());

    FieldLookup::UpdateFieldIdStringsinDatabase(*m_configManager, m_databaseAccess.get());

    m_multicastReader = std::make_unique<MulticastReader>(m_protocolHandler.get(), *m_configManager);
    // Started only once the protocol handler and the bus observers exist, because its thread may
    // run as soon as this call is made.
    m_multicastReader->StartThread();

    m_dataLogReader = std::make_unique<DataLogReader>(m_protocolHandler.get(), *m_configManager);

    EventLogger::LogEvent("-------------------------");
    EventLogger::LogEvent("- Start up completed OK -");
    EventLogger::LogEvent("-------------------------");

    // Last step, so a failure above leaves no maintenance thread behind.
    StartThread();
}

OZProcessor::~OZProcessor()
{
    // Whoever cleared the running flag has joined the maintenance loop; make sure of it.
    Stop();
    // Explicit resets fix the order whatever the member declarations say: the readers go before
    // the protocol handler they point to, and below, m_dataArray before m_boatSpeed, and that
    // before m_dataStore.
    m_dataLogReader.reset();
    m_multicastReader.reset();
    m_archive.reset();
    // A protocol monitor goes only after every component it was handed to (its
    // receivers and senders, the distribution thread, the web interface) has been
    // stopped and deleted, so that nothing can call it any more.
    m_dataArray.reset();
    m_expeditionLogger.reset();
    m_boatSpeed.reset();
    m_dataStore.reset();
    m_nmeaLogger.reset();
    m_protocolHandler.reset();
    m_requestHandler.reset();
    m_channelNames.reset();
    m_databaseAccess.reset();
    m_configManager.reset();
    DataLogger::DeleteInstance();
    FieldLookup::DestroyInstance();
    m_n2kLogger.reset();
    // The Fastnet monitor outlives the bus: with logging off it never publishes.
    if (m_fastnetLogger)
        m_fastnetLogger->StopLogging();
    // The bus goes after the components given its address. Its destructor joins the dispatch
    // thread and discards items still queued.
    m_messageQueue.reset();
    m_fastnetLogger.reset();
}

bool OZProcessor::StartThread()
{
    return StartThreadWith([this] { MaintenanceLoop(); }, "Unable to start System Maintenance thread");
}

void OZProcessor::Stop()
{
    {
        // Changing the flag under the mutex closes the gap between a waiter's check and its sleep:
        // the waiter either sees false or is already waiting and gets the notification.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_running = false;
    }
    m_stopSignal.notify_all();
    // Lets one caller at a time join, as Stop may be called by an owner and again by the
    // destructor.
    std::lock_guard<std::mutex> lock(m_joinMutex);
    JoinThread();
}

bool OZProcessor::WaitWhileRunning(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate absorbs spurious wake-ups and returns immediately if already stopped. With
    // 500, the call gives true after about 500 ms of undisturbed running, or false as soon as Stop
    // is called.
    m_stopSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_running.load(); });
    return m_running.load();
}

void OZProcessor::MaintenanceLoop()
{
    SetThreadName(cMaintenanceThreadName);
    EventLogger::Debug("#%s Thread started", cMaintenanceThreadName);
    while (m_running.load())
    {
        {
            std::unique_lock<std::mutex> lock(m_stopMutex);
            // Serves as both the one-second tick and the stop check, so Stop need not wait out the
            // second. A stop during the wait leaves without counting: stopped after 3.5 seconds,
            // the loop has added 3.
            if (m_stopSignal.wait_for(lock, std::chrono::seconds(1), [&] { return !m_running.load(); }))
                break;
        }
        try
        {
            ++m_timeStampCounter;
        }
        catch (const std::exception& e)
        {
            EventLogger::Error("Exception caught in System Maintenance thread %s", e.what());
        }
    }
    EventLogger::Debug("$%s Thread Exit", cMaintenanceThreadName);
}
