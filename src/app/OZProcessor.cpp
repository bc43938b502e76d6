#include "app/OZProcessor.h"

#include "app/InstanceLock.h"
#include "app/MaintenanceLoop.h"
#include "calc/BoatSpeed.h"
#include "calc/CalcEngine.h"
#include "calc/HeelAngle.h"
#include "config/Archive.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccessImplementation.h"
#include "model/ChannelNames.h"
#include "store/DataArray.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "model/FieldLookup.h"
#include "core/MessageQueueImplementation.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "core/Version.h"
#include "distribution/ExpeditionHandler.h"
#include "distribution/ExpeditionSender.h"
#include "displays/RequestHandler.h"
#include "displays/UserChannels.h"
#include "displays/ValueText.h"
#include "link/DataHandlers.h"
#include "link/InterfaceBoardUtils.h"
#include "link/MulticastReader.h"
#include "link/MulticastSender.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "link/ResendThreads.h"
#include "link/TrafficLogSink.h"
#include "link/UDPReader.h"
#include "link/UDPSender.h"
#include "logging/DataLogReader.h"
#include "logging/DataLogger.h"
#include "core/EventLogger.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/CanSourceBinding.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KSender.h"
#include "navigation/WayPointManager.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/Alarm.h"
#include "sensors/ChartData.h"
#include "sensors/ManOverboard.h"
#include "sensors/StartTimer.h"
#include "system/FirmwareUpdateManager.h"
#include "system/HardwareUtils.h"
#include "system/NetlinkReader.h"
#include "system/NetworkUtils.h"
#include "system/SystemClock.h"
#include "system/SystemUtility.h"
#include "web/WebRequestHandler.h"
#include "web/WebSocket.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace
{
const char* const cMaintenanceThreadName = "OZP/Main   ";

constexpr unsigned short cTimeStampPort = 2040;
constexpr unsigned short cMainInterfaceBoardPair = 0x0E00;
constexpr unsigned short cConfigNoticePair = 0x9700;
constexpr int cBoardTypeMaxAgeMs = 5000;
} // namespace

OZProcessor::OZProcessor(InstanceLock* instanceLock) : m_instanceLock(instanceLock)
{
    try
    {
        Construct();
    }
    catch (const std::exception& e)
    {
        m_startFailure = std::string("Exception Caught in OZProcessor() ") + e.what();
        EventLogger::Error("%s", m_startFailure.c_str());
        m_running = false;
    }
}

void OZProcessor::Construct()
{
    // What the lower layers cannot know comes in from here: the value texts of the web
    // pages, the sentence codes of NMEA 0183 pass-through fields and the setting of the
    // operating-system clock.
    ValueText::Install();
    FieldLookup::SetSentenceCodeFunction(&NmeaUtility::eFieldIdtoNMEA);
    TrafficLogSink::Install(&DataLogger::Sink());

    m_messageQueue = std::make_unique<MessageQueueImplementation<DataItem>>();
    m_messageQueue->StartThread();

    // Without the kernel's network events the processor runs on; only the interface-up
    // notice is then never published.
    try
    {
        m_netlinkReader = std::make_unique<NetlinkReader>(m_messageQueue.get());
        m_netlinkReader->StartThread();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Failed to start Netlink thread - %s", e.what());
        m_netlinkReader.reset();
    }

    m_configManager = std::make_unique<ConfigManagerImplementation>();

    m_databaseAccess = std::make_unique<DatabaseAccessImplementation>(*m_configManager);
    // A repair must not replace the file under the processor, however it names the
    // file's folder: the processor holds that folder's own lock (see InstanceLock).
    if (m_instanceLock != nullptr && m_databaseAccess->UsesDatabase())
    {
        const InstanceLock::Result locked = m_instanceLock->AcquireFolderOf(m_databaseAccess->DatabasePath());
        if (locked != InstanceLock::Result::Acquired)
        {
            m_startFailure = m_instanceLock->Refusal(locked);
            EventLogger::Error("%s", m_startFailure.c_str());
            return;
        }
    }
    // A table that cannot be read (still busy after the bounded wait, or broken) is not
    // written: the defaults and conversions below would land over the rows it holds.
    // Nothing more is built and, with the running flag clear, the process ends.
    if (!m_databaseAccess->ReadConfigurationData() && m_databaseAccess->UsesDatabase())
    {
        // A file that can be read but not written would answer every setting and then
        // lose it. A full disk is no such file: the start goes on, and what is queued for
        // the table waits for space.
        m_startFailure = std::string(m_databaseAccess->WriteRefused() ? "Cannot write" : "Cannot read") +
                         " the configuration database " + m_databaseAccess->DatabasePath() + " (" +
                         m_databaseAccess->ReadFailure() + "): nothing written into it - Terminating";
        EventLogger::Error("%s", m_startFailure.c_str());
        return;
    }

    EventLogger::LogEvent("Starting OZProcessor Serial Number %s",
                          m_configManager->GetStringValue(Section::cSettings, Key::cSerialNumber).c_str());

    SystemUtility::LoadConfig(*m_configManager);
    m_systemClock = std::make_unique<SystemClock>(*m_configManager);
    TimeUtility::SetSystemClockSetter(m_systemClock.get());
    SystemUtility::StopTimeSyncService();

    m_databaseAccess->UpdateDefaultValues({NmeaParse::GetSentenceTypes(false), NmeaParse::GetSentenceTypes(true),
                                           SystemUtility::BaseboardName()});

    m_userChannels = std::make_unique<UserChannels>(*m_configManager, m_databaseAccess.get(), m_messageQueue.get());
    m_channelNames = std::make_unique<ChannelNames>(*m_configManager, m_databaseAccess.get());
    m_requestHandler = std::make_unique<RequestHandler>(m_channelNames.get(), *m_configManager,
                                                        m_databaseAccess.get(), m_messageQueue.get(),
                                                        m_userChannels.get());
    m_protocolHandler = std::make_unique<OZProtocolHandler>(m_messageQueue.get(), m_requestHandler.get());
    m_nmeaLogger = std::make_unique<NmeaLoggerImplementation>(*m_messageQueue);
    m_dataStore = std::make_unique<DataStoreImplementation>(*m_configManager, m_databaseAccess.get(),
                                                            m_messageQueue.get());
    m_dataStore->SetSerialNumberLookup(
        [config = m_configManager.get()](eSenderId sender, eSenderInstance instance, std::string& serialNumber)
        { return NetworkUtils::GetDeviceSerialNumber(*config, serialNumber, sender, instance); });
    m_boatSpeed = std::make_unique<BoatSpeed>(*m_configManager, *m_databaseAccess, *m_dataStore,
                                              m_messageQueue.get());
    m_compassCalibration = std::make_unique<BAndGCompassCalibration>(m_messageQueue.get());
    m_n2kLogger = std::make_unique<N2kLoggerImplementation>(*m_messageQueue);
    m_n2kSender = std::make_unique<N2KSender>(m_compassCalibration.get(), *m_configManager, m_messageQueue.get(),
                                              *m_n2kLogger);
    m_expeditionLogger = std::make_unique<ExpeditionLoggerImplementation>(*m_messageQueue);
    m_expeditionSender = std::make_unique<ExpeditionSender>(m_protocolHandler.get(), *m_configManager,
                                                            m_databaseAccess.get(), *m_expeditionLogger);
    m_dataArray = std::make_unique<DataArray>(m_boatSpeed.get(), *m_configManager, *m_dataStore,
                                              m_messageQueue.get());
    m_heelAngle = std::make_unique<HeelAngle>(*m_configManager, m_databaseAccess.get(), *m_dataStore,
                                              m_messageQueue.get());
    m_manOverboard = std::make_unique<ManOverboard>(*m_configManager, m_dataArray.get(), m_databaseAccess.get(),
                                                    *m_expeditionSender, m_messageQueue.get(), m_n2kSender.get());
    m_expeditionHandler = std::make_unique<ExpeditionHandler>(*m_expeditionLogger, m_manOverboard.get(),
                                                              m_messageQueue.get());
    m_fastnetLogger = std::make_unique<FastnetLoggerImplementation>(*m_messageQueue);

    m_calcEngine = std::make_unique<CalcEngine>(m_protocolHandler.get(), m_boatSpeed.get(), *m_configManager,
                                                m_dataArray.get(), m_databaseAccess.get(), *m_dataStore,
                                                *m_expeditionSender, *m_fastnetLogger, m_heelAngle.get(),
                                                m_manOverboard.get(), m_messageQueue.get(), m_n2kSender.get(), m_nmeaLogger.get(),
                                                m_requestHandler.get(), m_userChannels.get());
    m_calcEngine->StartCalcEngine();

    // After a restore the trip log is 0, and the start timer and the waypoints and routes
    // take the restored values: the stop that follows writes them as they then are, so it
    // never writes the old waypoints over the restored ones.
    m_archive = std::make_unique<Archive>([this] { Stop(); },
                                          [this] {
                                              m_boatSpeed->SetTripLog(0.0);
                                              StartTimer::s_Instance.Use([](StartTimer& timer) { timer.LoadConfig(); });
                                              m_calcEngine->GetWayPointManager()->LoadConfig();
                                          },
                                          *m_configManager, m_databaseAccess.get(),
                                          [this] { m_requestHandler->BroadcastRegistrationRequest(); },
                                          // The MOB stores as things happen: nothing of it lands
                                          // over the restored table.
                                          [this](Archive::RestoreStage stage)
                                          {
                                              if (stage == Archive::RestoreStage::Begins)
                                                  m_manOverboard->HoldStores();
                                              else
                                                  m_manOverboard->EndHold(stage ==
                                                                          Archive::RestoreStage::Rebuilt);
                                          });
    m_networkUtils = std::make_unique<NetworkUtils>(m_protocolHandler.get(), m_databaseAccess.get());
    m_chartData = std::make_unique<ChartData>(*m_configManager, m_databaseAccess.get(), *m_dataStore,
                                              m_messageQueue.get());
    m_firmwareUpdateManager =
        std::make_unique<FirmwareUpdateManager>(*m_configManager, m_messageQueue.get(), m_requestHandler.get());
    m_alarm = std::make_unique<Alarm>(*m_configManager, m_databaseAccess.get(), *m_dataStore, m_messageQueue.get());

    FieldLookup::UpdateFieldIdStringsinDatabase(*m_configManager, m_databaseAccess.get());

    StartWebServer();

    m_multicastReader = std::make_unique<MulticastReader>(m_protocolHandler.get(), *m_configManager);
    m_multicastReader->StartThread();

    m_dataHandlers = std::make_unique<DataHandlers>(
        m_compassCalibration.get(), m_boatSpeed.get(), *m_configManager, m_databaseAccess.get(), *m_dataStore,
        m_expeditionHandler.get(),
        *m_fastnetLogger, m_manOverboard.get(), m_messageQueue.get(), *m_n2kLogger, *m_nmeaLogger, m_requestHandler.get(),
        m_userChannels.get());
    m_dataHandlers->StartHandlers(m_calcEngine->GetWayPointManager());

    m_networkUtils->StartNetworking(*m_configManager, m_databaseAccess.get());

    const std::string alarmList = m_alarm->GetDatabaseConfigData();
    if (!alarmList.empty())
        m_databaseAccess->QueueDatabaseUpdate(Section::cAlarms, Key::cAlarmList, alarmList);

    m_dataLogReader = std::make_unique<DataLogReader>(m_protocolHandler.get(), *m_configManager);

    EventLogger::LogEvent("-------------------------");
    EventLogger::LogEvent("- Start up completed OK -");
    EventLogger::LogEvent("-------------------------");

    StartThread();
}

void OZProcessor::StartWebServer()
{
    m_webRequestHandler = std::make_unique<WebRequestHandler>(
        m_archive.get(), [this] { Stop(); }, m_boatSpeed.get(), m_chartData.get(), *m_configManager,
        m_databaseAccess.get(), *m_dataStore, *m_expeditionLogger, *m_fastnetLogger, m_firmwareUpdateManager.get(),
        m_heelAngle.get(), m_manOverboard.get(), m_messageQueue.get(), *m_n2kLogger, *m_nmeaLogger, m_requestHandler.get(),
        m_userChannels.get());
    m_webSocket = std::make_unique<WebSocket>(*m_configManager, m_webRequestHandler.get());
    if (m_webSocket->IsInitialised())
        m_webSocket->StartThread();
    else
        EventLogger::LogEvent("Running without the HTTP interface");
}

OZProcessor::~OZProcessor()
{
    // Whoever cleared the running flag has joined the maintenance loop; make sure of it.
    Stop();
    // The web commands reach most components: the HTTP thread ends (a reply in progress
    // still goes out) before any of them goes.
    if (m_webSocket)
        m_webSocket->StopThread();
    m_webSocket.reset();
    m_webRequestHandler.reset();
    // The loop started the relay resends; none may outlive what it uses.
    ResendThreads::StopAll();

    m_dataLogReader.reset();
    if (m_networkUtils)
        m_networkUtils->StopNetworking();
    StopCalculationAndHandlers(m_calcEngine.get(), m_dataHandlers.get());
    m_dataHandlers.reset();
    m_expeditionHandler.reset();
    if (m_multicastReader)
        m_multicastReader->StopThread();
    m_multicastReader.reset();

    m_alarm.reset();
    m_firmwareUpdateManager.reset();
    m_chartData.reset();
    m_networkUtils.reset();
    m_archive.reset();
    m_calcEngine.reset();
    m_manOverboard.reset();
    m_heelAngle.reset();
    m_dataArray.reset();
    // A protocol monitor goes only after every component it was handed to (its
    // receivers and senders, the distribution thread, the web interface) has been
    // stopped and deleted, so that nothing can call it any more.
    m_expeditionSender.reset();
    m_expeditionLogger.reset();
    m_n2kSender.reset();
    m_compassCalibration.reset();
    m_boatSpeed.reset();
    m_dataStore.reset();
    m_nmeaLogger.reset();
    m_protocolHandler.reset();
    m_requestHandler.reset();
    m_channelNames.reset();
    m_userChannels.reset();
    // Writes what the components queued while they were destroyed.
    m_databaseAccess.reset();
    TimeUtility::SetSystemClockSetter(nullptr);
    m_systemClock.reset();
    m_configManager.reset();
    TrafficLogSink::Install(nullptr);
    DataLogger::DeleteInstance();
    FieldLookup::DestroyInstance();
    m_n2kLogger.reset();
    // The Fastnet monitor outlives the bus: with logging off it never publishes.
    if (m_fastnetLogger)
        m_fastnetLogger->StopLogging();
    // It publishes on the bus: it goes before the bus.
    m_netlinkReader.reset();
    m_messageQueue.reset();
    m_fastnetLogger.reset();
}

void OZProcessor::StopCalculationAndHandlers(CalcEngine* calcEngine, DataHandlers* dataHandlers)
{
    if (calcEngine != nullptr)
        calcEngine->StopCalcEngine();
    if (dataHandlers != nullptr)
        dataHandlers->StopHandlers();
}

bool OZProcessor::StartThread()
{
    if (!m_maintenanceLoop)
        m_maintenanceLoop = std::make_unique<MaintenanceLoop>(static_cast<MaintenanceDuties&>(*this),
                                                              static_cast<TickSource&>(*this));
    return StartThreadWith([this] { SystemMaintenanceThread(); }, "Unable to start System Maintenance thread");
}

void OZProcessor::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_running = false;
    }
    m_stopSignal.notify_all();
    // A command waiting on the database is answered at once, and so is every request
    // still waiting for the HTTP thread: none holds the stop up, whatever holds the table.
    if (m_databaseAccess)
        m_databaseAccess->BeginStop();
    if (m_webSocket)
        m_webSocket->BeginStop();
    // The loop's own thread cannot wait for itself, nor for another stopping party
    // that is waiting for it.
    if (std::this_thread::get_id() == m_loopThreadId.load())
        return;
    std::lock_guard<std::mutex> lock(m_joinMutex);
    JoinThread();
}

bool OZProcessor::WaitWhileRunning(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    if (timeoutMs < 0)
        m_stopSignal.wait(lock, [&] { return !m_running.load(); });
    else
        m_stopSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_running.load(); });
    return m_running.load();
}

bool OZProcessor::Running()
{
    return m_running.load();
}

void OZProcessor::WaitForTick()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_stopSignal.wait_for(lock, std::chrono::seconds(1), [&] { return !m_running.load(); });
}

void OZProcessor::SystemMaintenanceThread()
{
    m_loopThreadId = std::this_thread::get_id();
    SetThreadName(cMaintenanceThreadName);
    EventLogger::Debug("#%s Thread started", cMaintenanceThreadName);
    m_maintenanceLoop->Run();
    EventLogger::Debug("$%s Thread Exit", cMaintenanceThreadName);
}

void OZProcessor::BeginMaintenance()
{
    m_relayBuilder = std::make_unique<OZProtocolCompiler>();
    TimeUtility::m_timeZoneOffset = m_configManager->GetIntValue(Section::cTimeSource, Key::cTimezoneOffset);
    UpdateVersionData();
}

void OZProcessor::LinkMaintenance()
{
    m_firmwareUpdateManager->Maintenance();
    m_protocolHandler->Maintenance();
}

void OZProcessor::UpdateDisplay(int uptime)
{
    InterfaceBoardUtils::SendLCDUpdate(*m_configManager, m_dataStore.get(), uptime);
}

void OZProcessor::SecondDuties()
{
    HandleReloadRequests();
    m_alarm->ProcessAlarms();
    m_chartData->UpdateData();
    DriveRelay(true, *m_relayBuilder);
    DriveRelay(false, *m_relayBuilder);
}

void OZProcessor::WriteQueue()
{
    m_databaseAccess->ProcessQueue();
    N2KHandler::CheckCanSources();
    CanSourceBinding::ReportUnbound(*m_configManager, m_databaseAccess.get());
}

void OZProcessor::DayChanged()
{
    m_systemClock->ArmWhenDue();
}

void OZProcessor::TenSecondDuties()
{
    NetworkUtils::UpdateNetworkInterfacesInDatabase(*m_configManager, m_databaseAccess.get(), false);
    m_networkUtils->RestartNetworking();
    m_calcEngine->UpdateDatabase();
    m_dataStore->UpdateDatabase(false);
    if (m_boardType == -1)
    {
        int boardType = -1;
        if (m_dataStore->RetrieveIntData(eFieldBoardType, cMainInterfaceBoardPair, boardType, cBoardTypeMaxAgeMs))
            m_boardType = boardType;
        HardwareUtils::UpdateHardwareSupport(m_databaseAccess.get(), boardType);
    }
}

void OZProcessor::MinuteDuties()
{
    m_chartData->WriteChartData();
    m_dataStore->UpdateBoards();
    EventLogger::ClearRateLimited();
}

void OZProcessor::Publish(DataItem&& item)
{
    m_messageQueue->PublishData(std::move(item));
}

void OZProcessor::EndMaintenance()
{
    // What the ten-second duty keeps (position, logs, timer length, waypoints) as it is
    // now: a stop between two of its ticks loses nothing of it. A failure there must not
    // cost the queue its write.
    try
    {
        m_calcEngine->UpdateDatabase();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error(MaintenanceLoop::cErrorLine, e.what());
    }
    // Bounded: a database that refuses writes cannot hold the stop up.
    m_databaseAccess->DrainQueueBeforeStop();
}

void OZProcessor::SendTimeStamp()
{
    auto builder = std::make_unique<OZProtocolCompiler>();
    builder->BuildHeader('A', eSenderOZProcessor, eInstanceInternal, eMessageData, eBitFieldNone);
    const long utMilliseconds = static_cast<long>(TimeUtility::CurrentUTTimeOfDay(0.0) * 1000.0);
    builder->AddField(eFieldUTTimestampMs, utMilliseconds, 0);
    builder->AddField(eFieldUTTimeOfDayMs, static_cast<long>(utMilliseconds % TimeUtility::cMillisecondsPerDay), 0);
    std::vector<unsigned char> message;
    builder->GetBuffer(message);
    MulticastSender sender(*m_configManager, cTimeStampPort);
    sender.Send(message);
}

void OZProcessor::RecordStatistics(DataItem& item, int uptime)
{
    item.AddIntegerDataElement(eFieldUptime, uptime, true);
    item.AddFloatDataElement(eFieldCPUTemperatureDegC, SystemUtility::ReadCPUCoreTemperature(*m_configManager),
                             true);
    item.AddMetaDataElement(eFieldSoftwareVersion, cSoftwareVersion, false);
    item.AddIntegerDataElement(eFieldOZPMessagesRxd, MulticastReader::m_receivedMsgs.exchange(0), true);
    item.AddIntegerDataElement(eFieldOZPMessagesSent, MulticastSender::GetSentMessageCount(), true);
    item.AddIntegerDataElement(eFieldInterface1Rxd, UDPReader::m_receivedMsgs.exchange(0), true);
    item.AddIntegerDataElement(eFieldInterface1Sent, UDPSender::m_sentMessages.exchange(0), true);
    item.AddIntegerDataElement(eFieldInterface2Rxd, 0L, true);
    item.AddIntegerDataElement(eFieldInterface2Sent, 0L, true);
}

void OZProcessor::DriveRelay(bool mob, OZProtocolCompiler& builder)
{
    std::atomic<bool>& active = mob ? Alarm::m_mobActive : Alarm::m_generalActive;
    std::atomic<bool>& changed = mob ? Alarm::m_mobChanged : Alarm::m_generalChanged;
    std::atomic<int32_t>& timeOut = mob ? Alarm::m_mobTimeOut : Alarm::m_generalTimeOut;
    const eFieldId field = mob ? eFieldMOBRelay : eFieldGeneralAlarmRelay;

    // A running time-out that ends now switches the relay off; until then a change of
    // state is sent at once, so a relay with a time-out is switched on as well.
    if (timeOut.load() > 0 && --timeOut == 0)
    {
        active = false;
        changed = false;
        InterfaceBoardUtils::SendContactClosure(m_dataStore.get(), builder, field, false);
    }
    else if (changed.exchange(false))
    {
        InterfaceBoardUtils::SendContactClosure(m_dataStore.get(), builder, field, active.load());
    }
}

void OZProcessor::HandleReloadRequests()
{
    std::vector<std::string> hints;
    std::string hint;
    while (m_dataStore->NeedReload(hint))
        hints.push_back(hint);
    if (hints.empty())
        return;

    // What is queued (values a command answered as set among them) goes into the table
    // first: the read below would otherwise put the table's older values back in memory.
    m_databaseAccess->ProcessQueue();
    // One read serves every hint taken: the table holds what was written before any of them.
    m_databaseAccess->ReadConfigurationData();
    for (const std::string& reload : hints)
    {
        // A reload that fails must not cost the ones after it.
        try
        {
            ReloadConfiguration(reload);
        }
        catch (const std::exception& e)
        {
            EventLogger::Error(MaintenanceLoop::cErrorLine, e.what());
        }
    }
}

void OZProcessor::ReloadConfiguration(const std::string& hint)
{
    // A source's section, named by itself, is loaded again by the part that keeps it (an
    // NMEA 2000 source binds to the device its "uniqueid" names now).
    for (const std::string& part : FieldLookup::GetReloadsOfSection(hint))
        ReloadConfiguration(part);
    m_calcEngine->SetConfigurationReload(hint);
    if (string_compare(hint, Key::cDBReloadIPAddress))
        NetworkUtils::SetNetworkInterfaces(*m_configManager, m_databaseAccess.get());
    else if (string_compare(hint, Key::cDBReloadNetworking))
        m_networkUtils->StartNetworking(*m_configManager, m_databaseAccess.get());
    else if (string_compare(hint, Key::cDBReloadAccelerometer))
        m_dataLogReader->LoadConfig();
    m_messageQueue->PublishData(DataItem(cConfigNoticePair, FieldLookup::GetConfigIdFromString(hint), nullptr));
}

void OZProcessor::UpdateVersionData()
{
    const std::string stored = m_configManager->GetStringValue(Section::cSettings, Key::cVersion);
    if (string_compare(stored, cSoftwareVersion))
        return;
    m_databaseAccess->QueueDatabaseUpdate(Section::cSettings, Key::cVersion, cSoftwareVersion);
    m_databaseAccess->QueueDatabaseUpdate(Section::cSettings, Key::cUpdateDate,
                                          std::to_string(TimeUtility::CurrentTimestampSeconds()));
}
