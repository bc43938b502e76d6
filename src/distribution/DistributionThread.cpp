/*
 * Runs the output side of the processor: a thread walks a task list in timed slots, and a due task
 * reads values from the data store or the sensor objects, damps some of them, fills a record and
 * hands it to the sinks for Fastnet, NMEA 2000, NMEA 0183 and the displays. Some results also go
 * back to the bus through the message queue. The tasks share the pass time, used for damping, and
 * the pass counter, which sets their rates. Reload hints are queued under a mutex and applied by
 * the sending thread after the last slot.
 */
#include "distribution/DistributionThread.h"

#include "config/ConfigNames.h"
#include "calc/BoatSpeed.h"
#include "calc/DampingManager.h"
#include "calc/DepthData.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionChannelInfoImplementation.h"
#include "distribution/ExpeditionDistribution.h"
#include "distribution/ISendData.h"
#include "displays/RequestHandler.h"
#include "displays/UserChannels.h"
#include "distribution/StatusDistributionData.h"
#include "fastnet/FastNetData.h"
#include "link/OZProtocolSender.h"
#include "n2k/GarminUserData.h"
#include "n2k/N2KSender.h"
#include "navigation/GPSData.h"
#include "navigation/PositionData.h"
#include "navigation/Tides.h"
#include "navigation/WayPointManager.h"
#include "sensors/Alarm.h"
#include "sensors/Environment.h"
#include "sensors/ManOverboard.h"
#include "sensors/RudderData.h"
#include "sensors/StartTimer.h"
#include "system/NetworkUtils.h"
#include "nmea0183/NMEASender.h"
#include "store/DataStore.h"

#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
// A pair names a source in the data store: the sender in the high byte, its instance in the low
// byte, as SendGarminUserData builds it. These constants end in a fixed instance, or in 00 where a
// board number or address is put in; 0x0D00 with address 0x23 is 0x0D23.
constexpr unsigned short cCalculatedPair = 0x0F00;
constexpr unsigned short cDampedPair = 0x1000;
constexpr unsigned short cCanBusPair = 0x0D00;
// Bounds the age of the heading that goes with a compass-swing request; the send tasks pass their
// own limits.
constexpr int cMaxAgeMs = 5000;
constexpr unsigned short cMainInterfacePair = 0x0E00;
constexpr unsigned short cAnyNmeaPortPair = 0x0C63;
constexpr unsigned short cAmplifierPair = 0x1100;
constexpr unsigned short cAnalogueBoardPair = 0x0A00;
// The user data item's instance on the bus (sender Expedition).
constexpr unsigned cUserDataInstance = 20;
// "Alternating 0" to "Alternating 9": Expedition channels whose value names another one.
constexpr unsigned cFirstAlternating = 0x6875;
constexpr unsigned cLastAlternating = 0x687E;
constexpr unsigned cFirstExpeditionField = 0x6800;
constexpr unsigned cLastExpeditionField = 0x6A00;
// 512 channel numbers, 0 to 511. AlternatingTarget refuses a number outside them, so the highest
// field it can give is 0x69FF.
constexpr unsigned cExpeditionChannels = cLastExpeditionField - cFirstExpeditionField;
// The Fastnet format of a magnetic bearing.
constexpr unsigned char cAngleFormat = 8;
// The Fastnet node that shows the Expedition channels on the user channels.
constexpr unsigned char cExpeditionNode = 9;
// The user channels with bus fields of their own: 239 to 248 as 0x0900 to 0x0909.
constexpr uint16_t cFirstRemoteChannel = 239;
constexpr uint16_t cLastRemoteChannel = 248;
// The channel number itself is added to this base: 0x0811 + 239 is 0x0900, and 0x0811 + 248 is
// 0x0909.
constexpr unsigned cRemoteFieldBase = 0x0811;
} // namespace

// Lets the static SendCalibrationRequest reach the living object; set by the constructors and
// cleared first in the destructor.
InstancePointer<DistributionThread> DistributionThread::m_sInstance;

// The real clocks and the real sleep. RunPass takes its slot times and its waiting from these
// functions, so another Timing can drive the slots without real delays. onWork stays unset here,
// and Work makes no call while it is empty.
DistributionThread::Timing DistributionThread::Timing::System()
{
    Timing timing;
    timing.steadyNow = [] { return std::chrono::steady_clock::now(); };
    timing.sleepFor = [](std::chrono::steady_clock::duration duration) { std::this_thread::sleep_for(duration); };
    // Cut to whole seconds, because RunPass compares this number with the last one to notice that
    // a new second has begun.
    timing.utSeconds = [] { return static_cast<int64_t>(TimeUtility::CurrentUTTimeOfDay(0.0)); };
    timing.passTime = [] { return static_cast<int32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds()); };
    timing.externalAddress = [] { return NetworkUtils::GetExternalIPAddress(); };
    return timing;
}

// Builds the sinks and helpers this object owns, then loads the configuration and the task list.
// The order matters: the tides and the channel info are handed as plain pointers to the Expedition
// distribution, so they have to exist before it. The thread itself does not run until StartThread.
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
      m_n2kSender(n2kSender), m_taskDamping(dampingManager, eTaskEnd), m_timing(std::move(timing))
{
    // A compass-swing request can arrive from here on. It uses m_dataStore and m_n2kSender, which
    // the initializer list has already set.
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
    m_expeditionChannels = m_channelInfo.get();
    m_expeditionDistribution = std::make_unique<ExpeditionDistribution>(
        config, database, dataStore, expeditionSender, m_channelInfo.get(), gpsData, depthData, manOverboard,
        analogue, startTimer, m_tides.get(), headingData, heelAngle, environment, rudderData, windData);

    // The tasks use these plain pointers instead of the owning ones, since the other constructor
    // fills them with objects that belong to its caller. m_statusSender is null when the display
    // sender could not be created; SendProcessorData then leaves out the status.
    m_fastNet = m_fastNetData.get();
    m_statusSender = m_ozProtocolSender.get();
    m_garmin = m_garminUserData.get();
    // The N2K sender belongs to the caller and may be null, and the display sender is null after a
    // failed start; neither null may enter the list, as the loops over the sinks call through the
    // pointers unchecked.
    for (ISendData* sink : {static_cast<ISendData*>(m_fastNetData.get()), static_cast<ISendData*>(n2kSender),
                            static_cast<ISendData*>(m_nmeaSender.get()),
                            static_cast<ISendData*>(m_ozProtocolSender.get())})
        if (sink != nullptr)
            m_sinkSources.push_back(sink);
    // Has to follow the filling of m_sinkSources: LoadConfig copies that list to m_sinks, which is
    // the one the sending thread uses.
    LoadConfig(true);
    ThreadPriority::BuildDistributionTaskList(m_taskList);
}

// Passes on an empty set of collaborators. The tasks test their optional sources for null, so a
// task without its source sends less or nothing.
DistributionThread::DistributionThread(ConfigManager& config, DataStore& dataStore,
                                       ExpeditionSender& expeditionSender, std::list<ISendData*> sinks,
                                       RequestHandler* requestHandler, Timing timing, N2KSender* n2kSender)
    : DistributionThread(config, dataStore, expeditionSender, std::move(sinks), requestHandler, std::move(timing),
                         n2kSender, Collaborators())
{
}

// Takes ready-made sinks, which stay the property of the caller, and creates just the position
// data and the tides itself. There is no Expedition distribution in this case, so the other
// methods test that pointer before they use it.
DistributionThread::DistributionThread(ConfigManager& config, DataStore& dataStore,
                                       ExpeditionSender& expeditionSender, std::list<ISendData*> sinks,
                                       RequestHandler* requestHandler, Timing timing, N2KSender* n2kSender,
                                       Collaborators collaborators)
    : m_configManager(config), m_dampingManager(collaborators.damping), m_dataStore(dataStore),
      m_boatSpeed(collaborators.boatSpeed), m_gpsData(collaborators.gps), m_depthData(collaborators.depth),
      m_magneticVariation(config), m_startTimer(collaborators.startTimer), m_dataArray(collaborators.dataArray),
      m_environment(collaborators.environment), m_manOverboard(collaborators.manOverboard),
      m_messageQueue(collaborators.messageQueue), m_requestHandler(requestHandler),
      m_rudderData(collaborators.rudder), m_userChannels(collaborators.userChannels),
      m_wayPointManager(std::move(collaborators.wayPointManager)), m_expeditionSender(expeditionSender),
      m_expeditionChannels(collaborators.expeditionChannels), m_n2kSender(n2kSender), m_fastNet(collaborators.fastNet),
      m_statusSender(collaborators.statusSender), m_garmin(collaborators.garmin), m_taskDamping(collaborators.damping, eTaskEnd),
      m_sinkSources(std::move(sinks)),
      m_timing(std::move(timing))
{
    m_sInstance.Set(this);
    m_positionData = std::make_unique<PositionData>();
    m_tides = std::make_unique<Tides>(m_boatSpeed, config, m_dataArray, m_messageQueue);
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
    // Goes before the tides and the channel info, because it was given plain pointers to both.
    m_expeditionDistribution.reset();
    m_positionData.reset();
    // The lists and plain pointers are emptied before the owners below delete the objects they
    // point to.
    m_sinks.clear();
    m_sinkSources.clear();
    m_fastNet = nullptr;
    m_statusSender = nullptr;
    m_garmin = nullptr;
    m_ozProtocolSender.reset();
    m_fastNetData.reset();
    m_nmeaSender.reset();
    m_garminUserData.reset();
    m_tides.reset();
    m_expeditionChannels = nullptr;
    m_channelInfo.reset();
}

bool DistributionThread::StartThread()
{
    return StartThreadWith([this] { SenderThread(); }, "Failed to Start Distribution Thread");
}

// The sending thread is stopped first: its work at the end of a pass can still call LoadConfig of
// the Expedition distribution when a reload hint is waiting.
void DistributionThread::StopThread()
{
    IThread::StopThread();
    if (m_expeditionDistribution)
        m_expeditionDistribution->StopThread();
}

// Callable from other threads: it just queues the hint, and the sending thread does the reload
// after its current pass. An empty hint is ignored. Equal hints are not merged, so a hint queued
// twice reloads twice.
void DistributionThread::SetConfigurationReload(const std::string& hint)
{
    if (hint.empty())
        return;
    std::lock_guard<std::mutex> lock(m_hintMutex);
    // A full queue keeps the hints already waiting and drops the new one. It fills up when hints
    // come faster than passes end, or when no pass is running to take them.
    if (m_pendingHints.size() >= cMaxPendingHints)
    {
        EventLogger::ErrorRateLimit(cHintsDroppedLogId, "Distribution reload hint %s dropped: %zu waiting",
                                    hint.c_str(), m_pendingHints.size());
        return;
    }
    m_pendingHints.push_back(hint);
}

// Replaces m_sinks without a lock. That works because it is called by the constructors, before the
// thread exists, and by ReloadConfigurationData on the sending thread. Another thread that wants a
// reload should queue a hint instead. The flag goes unchanged to the sinks: true for a full load,
// false for an NMEA reload.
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
        // The hints are swapped out under the lock and worked through after it is released, so a
        // slow reload does not hold up a thread that queues the next hint. That hint then waits
        // for the end of the next pass.
        std::lock_guard<std::mutex> lock(m_hintMutex);
        hints.swap(m_pendingHints);
    }
    // Hints are handled in the order they came; a text that matches none of the four keys is
    // dropped without a message.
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
            // New damping settings reach the Expedition distribution here; the sinks are not
            // reloaded for them.
            if (m_expeditionDistribution)
                m_expeditionDistribution->LoadConfig();
        }
    }
}

// Acts on the compass swing alone; a request of another kind returns before the instance is looked
// up.
void DistributionThread::SendCalibrationRequest(eCalibrationRequest kind, const std::string& command,
                                                uint8_t address)
{
    if (kind != eCalibrationCompassSwing)
        return;
    m_sInstance.Use([&](DistributionThread& thread) { thread.CompassSwingRequest(command, address); });
}

// Sends the swing command together with the magnetic heading that the compass at this address last
// gave. A heading that is missing, older than 5 seconds or not finite goes out as 0, so the
// command is still sent.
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

// Decides by the pass number whether a task is due: high in every pass, medium in every second,
// low in every fourth. Pass 4 runs all three, pass 5 the high tasks, pass 6 high and medium. The
// counter moves on after the last slot, so the answer for a rate stays the same throughout a pass.
// An unknown rate is never due.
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

    // An empty list would make the slot length below a division by zero, so the thread ends here
    // and clears m_running itself.
    if (m_taskList.empty())
    {
        EventLogger::Error("Distribution Task List has no Tasks");
        m_running = false;
    }
    else
    {
        // Whole milliseconds, with the remainder dropped, so the slots together never exceed the
        // pass length. A pass of 1000 ms over 16 entries, for example, would give slots of 62 ms
        // and 992 ms in all.
        const int slotLengthMs = cPassLengthMs / static_cast<int>(m_taskList.size());
        while (m_running.load())
            RunPass(slotLengthMs);
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

// One walk through the task list, a slot for each entry. A slot sends the fast heading if it is
// its turn, then the clock if a new second has begun, then the entry's own task if its rate is
// due, and sleeps for what is left. A task that is not due still takes up its slot, which keeps
// the timing of the others steady.
void DistributionThread::RunPass(int slotLengthMs)
{
    const std::chrono::milliseconds slotLength(slotLengthMs);
    // One damping time for every task of the pass.
    const int32_t passTime = m_timing.passTime();
    m_passTime = passTime;
    for (const taskList_t& entry : m_taskList)
    {
        const auto slotStart = m_timing.steadyNow();
        // A stop skips the remaining slots; the end-of-pass work below still runs once.
        if (!m_running.load())
            break;
        // Sends in every second slot, whatever the slot's task is. The counter runs on from pass
        // to pass, so with an odd number of entries the fast heading moves to the other slots in
        // the next pass.
        if (++m_fastSendCounter % 2 == 0)
            SendFastHeadingData();
        const int64_t utSecond = m_timing.utSeconds();
        // Tests for a different second, not a later one, so the step from 86399 to 0 at midnight
        // and a clock set back also send the time. After a slot longer than a second, the seconds
        // in between are skipped.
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
        // The deadline counts from the start of the slot, so the work is taken off the wait: 45 ms
        // of work in a 62 ms slot leaves 17 ms of sleep. After a stop the wait is left out, so the
        // thread ends sooner.
        if (now < deadline && m_running.load())
            m_timing.sleepFor(deadline - now);
    }
    ++m_passCounter;
    // Done between two passes and on the sending thread, so no task is going through m_sinks while
    // LoadConfig replaces it.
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
    // The damping record was set up for ids below eTaskEnd, so a higher id is turned away before
    // Begin sees it.
    if (taskId >= eTaskEnd)
        return;
    Work(eSlotWork::Task, taskId);
    // The Damp helpers report their fields to m_taskDamping between Begin and End. A send task
    // that has nothing to send returns to this method, so End is reached in that case too.
    m_taskDamping.Begin(taskId);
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
    m_taskDamping.End();
}

// The send tasks: each reads what it needs, fills its record and hands it to every sink.
// A value that is not there leaves its field at the record's initial value.

Angle DistributionThread::ToMagnetic(const Angle& trueAngle)
{
    return MagneticVariation::ConvertTrueToMagnetic(trueAngle);
}

// Names two places to the store, the damped pair first and the calculated pair second. A failed
// read is not written into the value here: a caller that needs a missing value to show as unknown
// sets NAN itself, as SendSpeedHeadingData does.
bool DistributionThread::ReadDampedFloat(eFieldId field, double& value, int maxAgeMs)
{
    return m_dataStore.RetrieveFloatData(field, cDampedPair, cCalculatedPair, value, maxAgeMs);
}

bool DistributionThread::ReadDampedAngle(eFieldId field, Angle& angle, int maxAgeMs)
{
    if (m_dataStore.RetrieveAngleData(field, cDampedPair, cCalculatedPair, angle, maxAgeMs))
        return true;
    // A default Angle serves as the unknown angle here; callers recognise it by Degrees() not
    // being finite.
    angle = Angle();
    return false;
}

// Replaces the value by its damped one in place, so a caller that also needs the undamped value
// has to use it first. A value that is not finite is left as it is and never reaches the filter;
// without a damping manager the value stays undamped.
void DistributionThread::DampValue(eFieldId field, double& value)
{
    if (m_dampingManager != nullptr && std::isfinite(value))
    {
        m_taskDamping.Damped(field);
        m_dampingManager->GetDampedValue(field, value, m_passTime, eSenderOZProcessor, eInstanceInternal);
    }
}

// For angles that swing to both sides of zero: rudder, heel, trim and mast rotation. Directions on
// the compass go through DampAngle360 instead, where 359 and 1 degrees are neighbours.
void DistributionThread::DampAngle180(eFieldId field, Angle& angle)
{
    if (m_dampingManager != nullptr && std::isfinite(angle.Degrees()))
    {
        m_taskDamping.Damped(field);
        m_dampingManager->GetDampedAngle_180(field, angle, m_passTime, eSenderOZProcessor, eInstanceInternal);
    }
}

// For compass directions, here the course over ground and the direction of the current.
void DistributionThread::DampAngle360(eFieldId field, Angle& angle)
{
    if (m_dampingManager != nullptr && std::isfinite(angle.Degrees()))
    {
        m_taskDamping.Damped(field);
        m_dampingManager->GetDampedAngle_360(field, angle, m_passTime, eSenderOZProcessor, eInstanceInternal);
    }
}

void DistributionThread::Publish(DataItem&& item)
{
    // An item without elements carries no news and is not queued, so callers may fill an item
    // conditionally and publish it without a test of their own.
    if (m_messageQueue != nullptr && !item.m_elements.empty())
        m_messageQueue->PublishData(std::move(item));
}

void DistributionThread::Publish(DataItem&& item, FieldsGiven& given)
{
    // EndRound must see the item before it is moved into the queue. SendGPSData relies on this
    // when it passes an empty item: the fields given in the round before are then made known as
    // unknown.
    given.EndRound(item);
    Publish(std::move(item));
}

void DistributionThread::SendWindData(int32_t passTime)
{
    m_passTime = passTime;
    WindDataInfo wind;
    const auto calculated = [&](eFieldId field, double& value)
    { m_dataStore.RetrieveFloatData(field, cCalculatedPair, value, cTaskMaxAgeMs); };
    // A failed read resets the angle, so the sinks see it as unknown. The lambda for plain numbers
    // above makes no such reset and relies on the initial value in the record.
    const auto calculatedAngle = [&](eFieldId field, Angle& angle)
    {
        if (!m_dataStore.RetrieveAngleData(field, cCalculatedPair, angle, cTaskMaxAgeMs))
            angle = Angle();
    };
    calculated(eFieldTrueWindSpeedKts, wind.trueWindSpeed);
    ReadDampedFloat(eFieldAppWindSpeedKts, wind.apparentWindSpeed);
    calculated(eFieldCAWSKts, wind.correctedApparentWindSpeed);
    ReadDampedAngle(eFieldTrueWindAngle, wind.trueWindAngle);
    ReadDampedAngle(eFieldAppWindAngle, wind.apparentWindAngle);
    calculatedAngle(eFieldCAWADeg, wind.correctedApparentWindAngle);
    calculatedAngle(eFieldTrueWindDirDegT, wind.trueWindDirection);
    ReadDampedFloat(eFieldVMGKts, wind.vmg);
    ReadDampedFloat(eFieldLeeway, wind.leeway);
    calculated(eFieldPolarPerformance, wind.polarPerformance);
    calculated(eFieldPolarSpeedKts, wind.polarSpeed);
    calculated(eFieldTargetBoatSpeed, wind.targetBoatSpeed);
    calculatedAngle(eFieldTargetWindAngle, wind.targetWindAngle);
    calculated(eFieldOppositeTackCrse, wind.oppositeTackCourse);
    // The apparent wind angle decides for the whole record: without it nothing is sent, even when
    // other wind values were found.
    if (!std::isfinite(wind.apparentWindAngle.Degrees()))
        return;
    ForEachSink([&](ISendData& sink) { sink.SendWindData(wind); });
}

void DistributionThread::SendSpeedHeadingData(int32_t passTime)
{
    m_passTime = passTime;
    SpeedHeadingDataInfo data;
    Angle heading;
    // Course, variation and yaw rate are filled in only along with a true heading. Without one
    // headingValid keeps its initial value, but the record is still sent, since the boat speed may
    // be known.
    if (ReadDampedAngle(eFieldHeadingDegT_1500, heading) && std::isfinite(heading.Degrees()))
    {
        data.headingTrue = heading;
        // The magnetic heading is worked out from the damped true heading and not read separately,
        // so the two differ by the variation alone.
        data.headingMagnetic = ToMagnetic(heading);
        ReadDampedAngle(eFieldCourseDegT, data.courseTrue);
        data.courseMagnetic = ToMagnetic(data.courseTrue);
        data.magneticVariation =
            MagneticVariation::IsVariationCalculated() ? MagneticVariation::GetMagneticVariation() : Angle();
        data.headingValid = true;
        m_dataStore.RetrieveFloatData(eFieldYawGyroRate, cCalculatedPair, data.yawRate, cTaskMaxAgeMs);
    }
    // NAN tells the sinks that the speed is missing, which 0 would not, and it carries over to the
    // pulse frequency computed from the speed below.
    if (!ReadDampedFloat(eFieldBoatSpeedKts_1200, data.boatSpeed))
        data.boatSpeed = NAN;
    // When the speed does not come from pulses, a matching frequency is made up at 5 per knot: 6.4
    // knots gives 32.
    if (m_boatSpeed != nullptr && m_boatSpeed->IsPulseSource())
        m_dataStore.RetrieveFloatData(eFieldLogPulseFreq, cCalculatedPair, data.pulseFrequency, cTaskMaxAgeMs);
    else
        data.pulseFrequency = 5.0 * data.boatSpeed;
    ForEachSink([&](ISendData& sink) { sink.SendSpeedHeadingData(data); });
}

// Called from RunPass outside the task list, so that the heading goes out more often than the
// heading task would send it. The fast heading itself is undamped; the true and magnetic headings
// in the same record are damped.
void DistributionThread::SendFastHeadingData()
{
    Work(eSlotWork::FastHeading);
    Angle damped;
    Angle undamped;
    ReadDampedAngle(eFieldHeadingDegT_1500, damped);
    if (!m_dataStore.RetrieveAngleData(eFieldHeadingDegT_1500, cCalculatedPair, undamped, cTaskMaxAgeMs))
        undamped = Angle();
    // Both headings are needed; when either is missing this turn is skipped rather than sent with
    // half the record.
    if (!std::isfinite(damped.Degrees()) || !std::isfinite(undamped.Degrees()))
        return;
    SpeedHeadingDataInfo data;
    data.headingValid = true;
    // The fast value follows the compass type set for Fastnet, true or magnetic. The two other
    // headings are always filled in both ways.
    const Angle shown =
        FastNetData::CurrentCompassType() == eCompassTrue ? undamped : ToMagnetic(undamped);
    // Spreads the circle over 16 bits: 90 degrees is 90 / 360 * 65535 = 16383.75, cut to 16383.
    // The test comes first because turning NaN into an integer is undefined in C++; a magnetic
    // heading that cannot be worked out gives 0.
    data.fastHeading =
        std::isfinite(shown.Degrees()) ? static_cast<uint32_t>(shown.Degrees() / 360.0 * 65535.0) : 0;
    data.headingTrue = damped;
    data.headingMagnetic = ToMagnetic(damped);
    data.magneticVariation =
        MagneticVariation::IsVariationCalculated() ? MagneticVariation::GetMagneticVariation() : Angle();
    ForEachSink([&](ISendData& sink) { sink.SendFastHeadingData(data); });
}

void DistributionThread::SendGPSData()
{
    GPSLatLonDataInfo position;
    // The position comes from a static call and goes out first, so the sinks get it even when
    // there is no GPS object.
    GPSData::GetDefaultGPSPosition(position);
    ForEachSink([&](ISendData& sink) { sink.SendLatLong(position); });
    if (m_gpsData == nullptr)
        return;

    double latitude = 0.0;
    double longitude = 0.0;
    if (m_gpsData->GetDecimalLatLong(latitude, longitude) && std::isfinite(latitude) && std::isfinite(longitude))
    {
        if (m_positionData)
            m_positionData->SetDecimalPosition(latitude, longitude);
        Angle variation(0.0);
        // The order of the two tests counts: the variation is looked up for the new position
        // first, and only after that succeeds is it asked whether a variation is known.
        if (m_magneticVariation.GetMagneticVariation(latitude, longitude, variation) &&
            MagneticVariation::IsVariationCalculated())
        {
            DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
            item.AddAngleDataElement(eFieldMagneticVariationDeg, variation, false);
            Publish(std::move(item));
        }
    }

    // Without a track from the source, the course and speed it gave are unknown at once.
    GPSDataInfo track;
    if (!m_gpsData->GetGPSData(track))
    {
        // Two empty items, because the undamped and the damped track have different senders and
        // each keeps its own account of the fields it gave. The sinks get no track record in this
        // round.
        Publish(DataItem(eSenderOZProcessor, eInstanceInternal, nullptr, 'A'), m_trackGiven);
        Publish(DataItem(eSenderDamping, eInstanceInternal, nullptr, 'A'), m_dampedTrackGiven);
        return;
    }
    {
        // The undamped track has to be published before the damping below, which overwrites the
        // speed and the true course in the same record.
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        if (std::isfinite(track.m_courseMagnetic.Degrees()))
            item.AddAngleDataElement(eFieldGNSSCOGM, track.m_courseMagnetic, true);
        if (std::isfinite(track.m_courseTrue.Degrees()))
            item.AddAngleDataElement(eFieldGNSSCOGT, track.m_courseTrue, true);
        item.AddFloatDataElement(eFieldGNSSSOGKts, track.m_speedOverGround, true);
        Publish(std::move(item), m_trackGiven);
    }
    DampValue(eFieldGNSSSOGKts, track.m_speedOverGround);
    DampAngle360(eFieldGNSSCOGT, track.m_courseTrue);
    // The magnetic course is taken from the damped true course instead of being damped on its own,
    // so the two cannot drift apart by more than the variation.
    track.m_courseMagnetic = ToMagnetic(track.m_courseTrue);
    {
        DataItem item(eSenderDamping, eInstanceInternal, nullptr, 'A');
        if (std::isfinite(track.m_courseTrue.Degrees()))
            item.AddAngleDataElement(eFieldGNSSCOGT, track.m_courseTrue, true);
        if (std::isfinite(track.m_courseMagnetic.Degrees()))
            item.AddAngleDataElement(eFieldGNSSCOGM, track.m_courseMagnetic, true);
        Publish(std::move(item), m_dampedTrackGiven);
    }
    ForEachSink([&](ISendData& sink) { sink.SendGPSData(track); });
}

// With publish set, from RunPass at a new second, it reads the clock, publishes the times and
// remembers them. Without it, from the time task, it repeats the remembered times to the sinks, so
// these can lag the clock by up to a second or so.
void DistributionThread::SendUTCLocalTime(bool publish)
{
    if (publish)
    {
        Work(eSlotWork::TimeSend);
        const double system = TimeUtility::CurrentTimestampDecimalSeconds();
        const double ut = TimeUtility::CurrentUTTimeOfDay(system);
        const double local = TimeUtility::CurrentLocalTimeOfDay(system);
        // The sinks get whole seconds, rounded to the nearest: 43200.6 becomes 43201. The
        // published fields keep the fraction.
        m_lastUTTime = std::llround(ut);
        m_lastLocalTime = std::llround(local);
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        // Each date field carries the same number as its time field; which part is shown is
        // settled by the field id when the value is turned into text.
        item.AddFloatDataElement(eFieldSystemTime, system, true);
        item.AddFloatDataElement(eFieldSystemDate, system, true);
        item.AddFloatDataElement(eFieldLocalTime, local, true);
        item.AddFloatDataElement(eFieldLocalDate, local, true);
        item.AddFloatDataElement(eFieldUTTime, ut, true);
        item.AddFloatDataElement(eFieldUTDate, ut, true);
        Publish(std::move(item));
    }
    const int zoneOffset = static_cast<int>(TimeUtility::m_timeZoneOffset);
    ForEachSink([&](ISendData& sink) { sink.SendUTCLocalTime(m_lastUTTime, m_lastLocalTime, zoneOffset); });
}

// Takes the first source that has a waypoint: the alarm, then the waypoint manager, then the GPS.
// Their data is never mixed, and when none has a waypoint the sinks hear nothing.
void DistributionThread::SendWaypointData()
{
    GPSWaypointDataInfo record;
    bool found = false;
    Alarm::GetInstance().Use([&](Alarm& alarm) { found = alarm.GetGPSWaypointData(record); });
    if (!found && m_wayPointManager)
    {
        // A fresh record for the next source, so that nothing a failed source may have written is
        // left in it.
        record = GPSWaypointDataInfo();
        found = m_wayPointManager->GetWaypointData(record);
    }
    if (!found && m_gpsData != nullptr)
    {
        record = GPSWaypointDataInfo();
        found = m_gpsData->GetGPSWaypointData(record);
    }
    if (found)
        ForEachSink([&](ISendData& sink) { sink.SendGPSWaypointData(record); });
}

void DistributionThread::SendDepthData()
{
    if (m_depthData == nullptr)
        return;
    std::list<DepthDataInfo> depths;
    if (!m_depthData->GetDepthData(depths) || depths.empty())
        return;
    const int defaultSource = m_depthData->GetDefaultSourceNumber();
    // Marks at most one entry. If the default source has no recent depth it is not in the list;
    // the others are then sent with no entry marked.
    for (DepthDataInfo& depth : depths)
        if (static_cast<int>(depth.sourceIndex) == defaultSource)
        {
            depth.defaultSource = true;
            break;
        }
    ForEachSink([&](ISendData& sink) { sink.SendDepthData(depths); });
}

void DistributionThread::SendEnvironmentData()
{
    EnvironmentDataInfo data;
    if (m_environment != nullptr)
        data = m_environment->GetAirSeaTemperature();
    if (std::isfinite(data.seaTemperatureC))
    {
        // Damped first and converted afterwards, so both scales show the same temperature: 20
        // degrees Celsius gives 20 * 1.8 + 32 = 68 Fahrenheit.
        DampValue(eFieldWaterTempDegC, data.seaTemperatureC);
        data.seaTemperatureF = data.seaTemperatureC * 1.8 + 32.0;
    }
    if (std::isfinite(data.airTemperatureC))
    {
        DampValue(eFieldAirTempDegC_1700, data.airTemperatureC);
        data.airTemperatureF = data.airTemperatureC * 1.8 + 32.0;
    }
    m_dataStore.RetrieveFloatData(eFieldBarometerMbar, cCalculatedPair, data.barometer, 0);
    DampValue(eFieldBarometerMbar, data.barometer);
    m_dataStore.RetrieveFloatData(eFieldBaro1hrChangeMbar, cCalculatedPair, data.pressureChange, 0);
    m_dataStore.RetrieveFloatData(eFieldOZPSupplyVoltage, cMainInterfacePair, 0, data.supplyVoltage, 0);
    DampValue(eFieldOZPSupplyVoltage, data.supplyVoltage);
    ForEachSink([&](ISendData& sink) { sink.SendEnvironment(data); });
}

void DistributionThread::SendTripLogs()
{
    // Starting at NAN lets the one test below catch a trip that was not found as well as one
    // stored without a value. The logs go out together or not at all.
    double trip = NAN;
    double stored = NAN;
    m_dataStore.RetrieveFloatData(eFieldWaterTripLogNm, cCalculatedPair, trip, 0);
    if (!m_dataStore.RetrieveFloatData(eFieldWaterStoredLogNm, cCalculatedPair, stored, 0) || !std::isfinite(trip) ||
        !std::isfinite(stored))
        return;
    ForEachSink([&](ISendData& sink) { sink.SendTripLogs(trip, stored); });
}

void DistributionThread::SendTimerAndMOB()
{
    if (m_manOverboard != nullptr && m_manOverboard->IsActive())
    {
        // Without a range (false) the record goes on with its range and bearings unknown:
        // the MOB's position, trigger and time in the water are still sent.
        MOBWaypointDataInfo mob;
        m_manOverboard->GetMOBPosition(mob);
        ForEachSink([&](ISendData& sink) { sink.SendMOBWaypointData(mob); });
    }
    // The timer does not depend on the man-overboard part: it is sent whenever it has a value,
    // with or without an active alarm.
    int value = 0;
    if (m_startTimer != nullptr && m_startTimer->TimerValue(value))
        ForEachSink([&](ISendData& sink) { sink.SendStartTimer(value); });
}

void DistributionThread::SendTides()
{
    if (!m_tides)
        return;
    double drift = 0.0;
    Angle set(0.0);
    if (!m_tides->GetCalculatedTideData(drift, set, true))
        return;
    // Damps only after a tide was found, so a round without one leaves both filters untouched.
    DampAngle360(eFieldCurrentDirectnDegT, set);
    DampValue(eFieldCurrentRateKts, drift);
    ForEachSink([&](ISendData& sink) { sink.SendTides(drift, set); });
}

void DistributionThread::SendSensorData()
{
    SensorDataInfo data;
    // The record is sent even when some or all sensors are missing; their fields then stay
    // unknown, and each sink has to check what it uses.
    if (m_rudderData != nullptr && m_rudderData->GetRudderAngle(data.rudderAngle))
        DampAngle180(eFieldRudderAngleDeg, data.rudderAngle);
    const auto calculatedAngle = [&](eFieldId field, Angle& angle)
    {
        if (!m_dataStore.RetrieveAngleData(field, cCalculatedPair, angle, cTaskMaxAgeMs))
        {
            angle = Angle();
            return false;
        }
        return true;
    };
    calculatedAngle(eFieldHeelAngleDeg, data.heel);
    calculatedAngle(eFieldTrimAngle, data.trimAngle);
    // No test is needed before these two: an angle that was not found has been reset, and
    // DampAngle180 passes over an angle that is not finite.
    DampAngle180(eFieldHeelAngleDeg, data.heel);
    DampAngle180(eFieldTrimAngle, data.trimAngle);
    // The rates may come from two sources, the calculated pair or, named second, an NMEA port.
    // They are damped only after a successful read.
    if (m_dataStore.RetrieveFloatData(eFieldHeelGyroRate, cCalculatedPair, cAnyNmeaPortPair, data.heelRate,
                                      cTaskMaxAgeMs))
        DampValue(eFieldHeelGyroRate, data.heelRate);
    if (m_dataStore.RetrieveFloatData(eFieldPitchGyroRate, cCalculatedPair, cAnyNmeaPortPair, data.pitchRate,
                                      cTaskMaxAgeMs))
        DampValue(eFieldPitchGyroRate, data.pitchRate);
    if (calculatedAngle(eFieldMastRotation, data.mastRotation))
        DampAngle180(eFieldMastRotation, data.mastRotation);
    ForEachSink([&](ISendData& sink) { sink.SendSensorData(data); });
}

void DistributionThread::SendProcessorData()
{
    // Without an address function the Fastnet side gets an empty text; the call is made either
    // way.
    if (m_fastNet != nullptr)
        m_fastNet->SendProcessorData(m_timing.externalAddress ? m_timing.externalAddress() : std::string());
    if (m_statusSender == nullptr)
        return;
    StatusDistributionData status;
    // A counter that is missing or too old keeps the initial value in the record and does not hold
    // back the others.
    const auto counter = [&](eFieldId field, uint32_t& value)
    {
        int read = 0;
        if (m_dataStore.RetrieveIntData(field, cCalculatedPair, read, cTaskMaxAgeMs))
            value = static_cast<uint32_t>(read);
    };
    counter(eFieldInterface1Rxd, status.interface1Received);
    counter(eFieldInterface1Sent, status.interface1Sent);
    counter(eFieldOZPMessagesRxd, status.processorReceived);
    counter(eFieldOZPMessagesSent, status.processorSent);
    counter(eFieldUptime, status.upTime);
    m_statusSender->SendStatus(status);
}

// Collects the values of the user channels: it finds the field and source behind each channel,
// follows an alternating channel to the one it names, reads the value and hands all of them to the
// sinks as one map. Values from Expedition fields on the remote channels are also published on the
// bus.
void DistributionThread::SendUserData()
{
    std::map<unsigned short, double> values;
    DataItem item(eSenderExpedition, static_cast<eSenderInstance>(cUserDataInstance), nullptr, 'A');
    std::map<uint16_t, UserChannels::ChannelSource> sources;
    if (m_userChannels != nullptr)
        sources = m_userChannels->GetChannelSources();
    for (const auto& entry : sources)
    {
        const uint16_t channel = entry.first;
        const unsigned field = entry.second.first;
        const uint16_t pair = entry.second.second;
        // These ranges take in heel, rudder, mast rotation and trim, which the sinks already get
        // from SendSensorData.
        if ((field >= eFieldHeelAngleDeg && field <= eFieldPortRudderAngleDeg) ||
            (field >= eFieldMastRotation && field <= eFieldTrimAngle))
            continue;
        unsigned effective = field;
        if (field >= cFirstAlternating && field <= cLastAlternating)
        {
            if (AlternatingTarget(field, pair, effective))
                ShowAlternatingTarget(channel, field, effective);
            else
                effective = 0;
        }
        // 0 means there is nothing to read: the channel has no field, or its alternating channel
        // names no valid one just now.
        if (effective == 0)
            continue;
        double value = NAN;
        // Keeps the instance and swaps the sender for the damped one: source 0x0A02 is looked up
        // as 0x1002 along with its own pair.
        const uint16_t dampedPair = static_cast<uint16_t>(cDampedPair | (pair & 0xFF));
        if (!m_dataStore.RetrieveFloatData(static_cast<eFieldId>(effective), dampedPair, pair, value,
                                           cTaskMaxAgeMs))
            continue;
        if (effective >= cFirstExpeditionField && effective <= cLastExpeditionField)
        {
            // Expedition bearings in this format are magnetic, so with a true compass they are
            // converted: with 5 degrees of east variation, 90 magnetic becomes 95 true.
            if (FastNetData::CurrentCompassType() == eCompassTrue &&
                UserChannels::GetChannelFormat(channel) == cAngleFormat)
            {
                // Not known without a variation: the sinks leave it out (Fastnet shows it off).
                value = MagneticVariation::ConvertMagneticToTrue(Angle(value)).Degrees();
            }
            // Only the remote channels 239 to 248 have bus fields of their own (0x0900 to
            // 0x0909); 0x0811 + any other channel would land on an unrelated field.
            if (channel >= cFirstRemoteChannel && channel <= cLastRemoteChannel && std::isfinite(value))
                item.AddFloatDataElement(static_cast<eFieldId>(cRemoteFieldBase + channel), value, true);
        }
        values[channel] = value;
    }
    ForEachSink([&](ISendData& sink) { sink.SendUserData(values); });
    Publish(std::move(item));

    // Counts passes, not calls, so it combines with the task's own rate: at the medium rate, which
    // runs in even passes, the part below is reached in every sixth pass.
    if (m_passCounter % 3 != 0)
        return;
    UserChannels::HandOverChannels(
        [&](const UserChannels::ChannelMap& channels)
        { ForEachSink([&](ISendData& sink) { sink.SendUserChannels(channels); }); });
    SendGarminUserData();
}

// Refreshes the Garmin items in place and sends them together. For several groups of fields the
// field id alone fixes the source, and the sender and instance kept in the item are then
// overridden.
void DistributionThread::SendGarminUserData()
{
    if (m_garmin == nullptr || m_n2kSender == nullptr)
        return;
    m_garmin->WithItems(
        [&](GarminUserData::Items& items)
        {
            bool anyValue = false;
            for (auto& entry : items)
            {
                GarminData& data = *entry.second;
                const unsigned field = data.m_fieldId;
                uint16_t pair = static_cast<uint16_t>((data.m_sender << 8) | data.m_instance);
                uint16_t instance = data.m_instance;
                // Ten load cells with consecutive field ids: the base plus 3 is instance 3 and is
                // read from pair 0x1103. The linear sensors below follow the same pattern and
                // share the amplifier pair.
                if (field >= eFieldKVR2Loadcell_1650 && field <= eFieldKVR2Loadcell_1650 + 9)
                {
                    instance = static_cast<uint16_t>(field - eFieldKVR2Loadcell_1650);
                    pair = static_cast<uint16_t>(cAmplifierPair + instance);
                }
                else if (field >= eFieldKVR2Linear_1660 && field <= eFieldKVR2Linear_1660 + 9)
                {
                    instance = static_cast<uint16_t>(field - eFieldKVR2Linear_1660);
                    pair = static_cast<uint16_t>(cAmplifierPair + instance);
                }
                else if (field >= eFieldMainInterfaceBoard0Ch1 && field <= eFieldMainInterfaceBoard0Ch1 + 3)
                {
                    instance = 0;
                    pair = cMainInterfacePair;
                }
                else
                {
                    // The boards' fields lie 0x10 apart and have five channels each. For board 3
                    // they start at the first board's field plus 0x20, and the pair is 0x0A03. A
                    // field outside these ranges keeps the sender and instance of the item.
                    for (unsigned board = 1; board <= 4; ++board)
                    {
                        const unsigned first = eFieldAnalogueBoard1Ch1 + (board - 1) * 0x10;
                        if (field >= first && field <= first + 4)
                        {
                            instance = static_cast<uint16_t>(board);
                            pair = static_cast<uint16_t>(cAnalogueBoardPair + board);
                        }
                    }
                }
                unsigned effective = field;
                if (field >= cFirstAlternating && field <= cLastAlternating)
                {
                    if (!AlternatingTarget(field, pair, effective))
                        continue;
                    if (m_expeditionChannels != nullptr)
                    {
                        const auto target = static_cast<ExChannel>(effective - cFirstExpeditionField);
                        const std::string label = m_expeditionChannels->GetChannelLabel(target);
                        if (!label.empty())
                        {
                            // Compares the name as stored before and after, not with the label
                            // itself, so m_nameChanged is raised only if SetName really left a
                            // different name.
                            const std::string before = data.GetName();
                            data.SetName(label);
                            if (data.GetName() != before)
                                data.m_nameChanged = true;
                        }
                        data.m_format = static_cast<uint8_t>(GarminUserData::ConvertFastnetFormat(
                            m_expeditionChannels->GetChannelFormat(target)));
                    }
                }
                double value = NAN;
                const uint16_t dampedPair = static_cast<uint16_t>(cDampedPair | (instance & 0xFF));
                // Looks up the damped value for the instance worked out above. A failed read sets
                // NAN, so that the value of an earlier round is not sent again as if it were new.
                if (!m_dataStore.RetrieveFloatData(static_cast<eFieldId>(effective), dampedPair, pair, value,
                                                   cTaskMaxAgeMs))
                    value = NAN;
                data.m_value = value;
                anyValue = anyValue || std::isfinite(value);
            }
            // One known value is enough to send all items; when none is known, the message is left
            // out.
            if (anyValue)
                m_n2kSender->SendGarminUserData(items);
        });
}

// The value of an alternating field is the number of the channel to show. Fractions are cut, so
// 12.7 gives 0x6800 + 12 = 0x680C. The range is tested before the conversion, which would be
// undefined for NaN or a huge number. On failure the target is left as it was. The step is taken
// once: a target that is itself an alternating field is not followed further.
bool DistributionThread::AlternatingTarget(unsigned field, uint16_t pair, unsigned& target)
{
    double channel = 0.0;
    if (!m_dataStore.RetrieveFloatData(static_cast<eFieldId>(field), pair, channel, cTaskMaxAgeMs) ||
        !std::isfinite(channel) || channel < 0.0 || channel >= cExpeditionChannels)
        return false;
    target = cFirstExpeditionField + static_cast<unsigned>(channel);
    return true;
}

// Makes the user channel look like the channel it currently stands for. SendUserData calls it
// before the value is read, so label and format change even when the target has no recent value.
void DistributionThread::ShowAlternatingTarget(uint16_t channel, unsigned field, unsigned target)
{
    if (m_expeditionChannels == nullptr)
        return;
    const auto alternating = static_cast<ExChannel>(field - cFirstExpeditionField);
    const auto shown = static_cast<ExChannel>(target - cFirstExpeditionField);
    // The target's label is borrowed only while alternating is enabled and the alternating channel
    // has no label of its own. An empty target label leaves the present one standing.
    if (m_expeditionChannels->IsAlternatingEnabled() && m_expeditionChannels->GetChannelLabel(alternating).empty())
    {
        const std::string label = m_expeditionChannels->GetChannelLabel(shown);
        if (!label.empty())
            UserChannels::SetChannelLabel(channel, cExpeditionNode, label);
    }
    // The format is taken over in any case, since the value shown is the target's and has to be
    // read in the target's format.
    UserChannels::SetChannelFormat(channel, cExpeditionNode, m_expeditionChannels->GetChannelFormat(shown));
}
