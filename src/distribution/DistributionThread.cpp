#include "distribution/DistributionThread.h"

#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionChannelInfoImplementation.h"
#include "distribution/ExpeditionDistribution.h"
#include "distribution/ISendData.h"
#include "displays/RequestHandler.h"
#include "fastnet/FastNetData.h"
#include "link/OZProtocolSender.h"
#include "n2k/GarminUserData.h"
#include "n2k/N2KSender.h"
#include "navigation/PositionData.h"
#include "navigation/Tides.h"
#include "nmea0183/NMEASender.h"
#include "store/DataStore.h"

#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
constexpr unsigned short cCalculatedPair = 0x0F00;
constexpr unsigned short cDampedPair = 0x1000;
constexpr unsigned short cCanBusPair = 0x0D00;
constexpr int cMaxAgeMs = 5000;
} // namespace

InstancePointer<DistributionThread> DistributionThread::m_sInstance;

DistributionThread::Timing DistributionThread::Timing::System()
{
    Timing timing;
    timing.steadyNow = [] { return std::chrono::steady_clock::now(); };
    timing.sleepFor = [](std::chrono::steady_clock::duration duration) { std::this_thread::sleep_for(duration); };
    timing.utSeconds = [] { return static_cast<int64_t>(TimeUtility::CurrentUTTimeOfDay(0.0)); };
    timing.passTime = [] { return static_cast<int32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds()); };
    return timing;
}

DistributionThread::DistributionThread(
    OZProtocolHandler* protocolHandler, ConfigManager& config, DampingManager* dampingManager,
    DatabaseAccess* database, DataStore& dataStore, ExpeditionSender& expeditionSender, FastnetLogger& fastnetLogger,
    HeadingData* headingData, GPSData* gpsData, DepthData* depthData, Analogue* analogue, StartTimer* startTimer,
    BoatSpeed* boatSpeed, DataArray* dataArray, const std::shared_ptr<WayPointManager>& wayPointManager,
    HeelAngle* heelAngle, Environment* environment, Loadcell* loadcell, ManOverboard* manOverboard,
    MessageQueue<DataItem>* messageQueue, N2KSender* n2kSender, NmeaLogger& nmeaLogger, RequestHandler* requestHandler,
    RudderData* rudderData, SystemTimeData* systemTimeData, UserChannels* userChannels, WindData* windData,
    Timing timing)
    : m_protocolHandler(protocolHandler), m_configManager(config), m_dampingManager(dampingManager),
      m_databaseAccess(database), m_dataStore(dataStore), m_boatSpeed(boatSpeed), m_headingData(headingData),
      m_gpsData(gpsData), m_depthData(depthData), m_magneticVariation(config), m_analogue(analogue),
      m_startTimer(startTimer), m_heelAngle(heelAngle), m_dataArray(dataArray), m_environment(environment),
      m_loadcell(loadcell), m_manOverboard(manOverboard), m_messageQueue(messageQueue),
      m_requestHandler(requestHandler), m_rudderData(rudderData), m_userChannels(userChannels), m_windData(windData),
      m_wayPointManager(wayPointManager), m_systemTimeData(systemTimeData), m_expeditionSender(expeditionSender),
      m_n2kSender(n2kSender), m_timing(std::move(timing))
{
    m_sInstance.Set(this);
    m_positionData = std::make_unique<PositionData>();
    m_nmeaSender = std::make_unique<NMEASender>(protocolHandler, config, database, messageQueue, nmeaLogger);
    m_fastNetData =
        std::make_unique<FastNetData>(config, database, fastnetLogger, messageQueue, requestHandler, userChannels);
    try
    {
        m_ozProtocolSender = std::make_unique<OZProtocolSender>(config);
    }
    catch (const std::system_error& e)
    {
        // Without its socket the displays get no values from here; every other output goes on.
        EventLogger::Error("Display output not started - %s", e.what());
    }
    m_garminUserData = std::make_unique<GarminUserData>(config, messageQueue);
    m_tides = std::make_unique<Tides>(boatSpeed, config, dataArray, messageQueue);
    m_channelInfo = std::make_unique<ExpeditionChannelInfoImplementation>(config, messageQueue, userChannels);
    m_expeditionDistribution = std::make_unique<ExpeditionDistribution>(
        config, database, dataStore, expeditionSender, m_channelInfo.get(), gpsData, depthData, manOverboard,
        analogue, startTimer, m_tides.get(), headingData, heelAngle, environment, rudderData, windData);

    for (ISendData* sink : {static_cast<ISendData*>(m_fastNetData.get()), static_cast<ISendData*>(n2kSender),
                            static_cast<ISendData*>(m_nmeaSender.get()),
                            static_cast<ISendData*>(m_ozProtocolSender.get())})
        if (sink != nullptr)
            m_sinkSources.push_back(sink);
    LoadConfig(true);
    ThreadPriority::BuildDistributionTaskList(m_taskList);
}

DistributionThread::DistributionThread(ConfigManager& config, DataStore& dataStore,
                                       ExpeditionSender& expeditionSender, std::list<ISendData*> sinks,
                                       RequestHandler* requestHandler, Timing timing, N2KSender* n2kSender)
    : m_configManager(config), m_dataStore(dataStore), m_magneticVariation(config), m_requestHandler(requestHandler),
      m_expeditionSender(expeditionSender), m_n2kSender(n2kSender), m_sinkSources(std::move(sinks)),
      m_timing(std::move(timing))
{
    m_sInstance.Set(this);
    LoadConfig(true);
    ThreadPriority::BuildDistributionTaskList(m_taskList);
}

DistributionThread::~DistributionThread()
{
    // A compass-swing request running through the instance is waited for; none starts after.
    m_sInstance.Clear(this);
    // The owner has stopped the thread; a thread left running is stopped before anything goes.
    StopThread();
    if (m_expeditionDistribution)
        m_expeditionDistribution->StopThread();
    m_expeditionDistribution.reset();
    m_positionData.reset();
    m_sinks.clear();
    m_sinkSources.clear();
    m_ozProtocolSender.reset();
    m_fastNetData.reset();
    m_nmeaSender.reset();
    m_garminUserData.reset();
    m_tides.reset();
    m_channelInfo.reset();
}

bool DistributionThread::StartThread()
{
    return StartThreadWith([this] { SenderThread(); }, "Failed to Start Distribution Thread");
}

void DistributionThread::SetConfigurationReload(const std::string& hint)
{
    if (hint.empty())
        return;
    std::lock_guard<std::mutex> lock(m_hintMutex);
    if (m_pendingHints.size() >= cMaxPendingHints)
    {
        EventLogger::ErrorRateLimit(cHintsDroppedLogId, "Distribution reload hint %s dropped: %zu waiting",
                                    hint.c_str(), m_pendingHints.size());
        return;
    }
    m_pendingHints.push_back(hint);
}

void DistributionThread::LoadConfig(bool full)
{
    m_sinks = m_sinkSources;
    if (m_expeditionDistribution)
        m_expeditionDistribution->LoadConfig();
    for (ISendData* sink : m_sinks)
        sink->LoadConfig(full);
}

void DistributionThread::ReloadConfigurationData()
{
    // An empty vector allocates nothing: a pass without hints costs only the lock.
    std::vector<std::string> hints;
    {
        std::lock_guard<std::mutex> lock(m_hintMutex);
        hints.swap(m_pendingHints);
    }
    for (const std::string& hint : hints)
    {
        if (string_compare(hint, Key::cDBReloadNetworking) || string_compare(hint, Key::cDBReloadAll))
        {
            LoadConfig(true);
            if (m_requestHandler != nullptr)
                m_requestHandler->UpdatedSettings();
        }
        else if (string_compare(hint, Key::cDBReloadNMEA))
        {
            LoadConfig(false);
            if (m_requestHandler != nullptr)
            {
                m_requestHandler->UpdatedMainInterfaceBoard();
                m_requestHandler->UpdatedBaudRates();
            }
        }
        else if (string_compare(hint, Key::cDBReloadDamping))
        {
            if (m_expeditionDistribution)
                m_expeditionDistribution->LoadConfig();
        }
    }
}

void DistributionThread::SendCalibrationRequest(eCalibrationRequest kind, const std::string& command,
                                                uint8_t address)
{
    if (kind != eCalibrationCompassSwing)
        return;
    m_sInstance.Use([&](DistributionThread& thread) { thread.CompassSwingRequest(command, address); });
}

void DistributionThread::CompassSwingRequest(const std::string& command, uint8_t address)
{
    double heading = 0.0;
    if (!m_dataStore.RetrieveFloatData(eFieldHeadingDegM_0501, static_cast<unsigned short>(cCanBusPair | address),
                                       heading, cMaxAgeMs) ||
        !std::isfinite(heading))
        heading = 0.0;
    if (m_n2kSender != nullptr)
        m_n2kSender->CompassSwingRequest(command, address, heading);
}

bool DistributionThread::CanSend(ePriority rate) const
{
    switch (rate)
    {
    case ePriorityHigh:
        return true;
    case ePriorityMedium:
        return m_passCounter % 2 == 0;
    case ePriorityLow:
        return m_passCounter % 4 == 0;
    default:
        return false;
    }
}

void DistributionThread::SenderThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    if (m_sinks.empty())
        EventLogger::Error("No Senders are Configured");
    m_calculatedPair = cCalculatedPair;
    m_dampedPair = cDampedPair;

    if (m_taskList.empty())
    {
        EventLogger::Error("Distribution Task List has no Tasks");
        m_running = false;
    }
    else
    {
        const int slotLengthMs = cPassLengthMs / static_cast<int>(m_taskList.size());
        while (m_running.load())
            RunPass(slotLengthMs);
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void DistributionThread::RunPass(int slotLengthMs)
{
    const std::chrono::milliseconds slotLength(slotLengthMs);
    // One damping time for every task of the pass.
    const int32_t passTime = m_timing.passTime();
    for (const taskList_t& entry : m_taskList)
    {
        const auto slotStart = m_timing.steadyNow();
        // A stop skips the remaining slots; the end-of-pass work below still runs once.
        if (!m_running.load())
            break;
        if (++m_fastSendCounter % 2 == 0)
            SendFastHeadingData();
        const int64_t utSecond = m_timing.utSeconds();
        if (utSecond != m_lastSecond)
        {
            SendUTCLocalTime(true);
            m_lastSecond = utSecond;
        }
        if (CanSend(static_cast<ePriority>(entry.rate)))
            RunTask(entry.taskId, passTime);
        // A slot that overran is not made up.
        const auto deadline = slotStart + slotLength;
        const auto now = m_timing.steadyNow();
        if (now < deadline && m_running.load())
            m_timing.sleepFor(deadline - now);
    }
    ++m_passCounter;
    ReloadConfigurationData();
    for (ISendData* sink : m_sinks)
        sink->Maintenance();
}

void DistributionThread::Work(eSlotWork work, uint32_t taskId)
{
    if (m_timing.onWork)
        m_timing.onWork(work, taskId);
}

void DistributionThread::RunTask(uint32_t taskId, int32_t passTime)
{
    if (taskId >= eTaskEnd)
        return;
    Work(eSlotWork::Task, taskId);
    switch (taskId)
    {
    case eTaskWind:
        SendWindData(passTime);
        break;
    case eTaskHeading:
        SendSpeedHeadingData(passTime);
        break;
    case eTaskGNSS:
        SendGPSData();
        break;
    case eTaskWaypoint:
        SendWaypointData();
        break;
    case eTaskDepth:
        SendDepthData();
        break;
    case eTaskEnvironment:
        SendEnvironmentData();
        break;
    case eTaskTripLog:
        SendTripLogs();
        break;
    case eTaskTimerAndMOB:
        SendTimerAndMOB();
        break;
    case eTaskTime:
        SendUTCLocalTime(false);
        break;
    case eTaskTides:
        SendTides();
        break;
    case eTaskSensors:
        SendSensorData();
        break;
    case eTaskProcessorData:
        SendProcessorData();
        break;
    case eTaskUserData:
        SendUserData();
        break;
    default: // eTaskSpeed: speed goes with the heading
        break;
    }
}

// The send tasks: each reads what it needs, fills its record and hands it to every sink.
// Their contents come with the task definitions; until then they send nothing.

void DistributionThread::SendWindData(int32_t /*passTime*/) {}

void DistributionThread::SendSpeedHeadingData(int32_t /*passTime*/) {}

void DistributionThread::SendFastHeadingData()
{
    Work(eSlotWork::FastHeading);
}

void DistributionThread::SendGPSData() {}

void DistributionThread::SendWaypointData() {}

void DistributionThread::SendDepthData() {}

void DistributionThread::SendEnvironmentData() {}

void DistributionThread::SendTripLogs() {}

void DistributionThread::SendTimerAndMOB() {}

void DistributionThread::SendUTCLocalTime(bool publish)
{
    if (publish)
        Work(eSlotWork::TimeSend);
}

void DistributionThread::SendTides() {}

void DistributionThread::SendSensorData() {}

void DistributionThread::SendProcessorData() {}

void DistributionThread::SendUserData() {}
