#pragma once

#include "calc/FieldsGiven.h"
#include "calc/TaskDamping.h"
#include "calc/ThreadPriority.h"
#include "core/IThread.h"
#include "core/Angle.h"
#include "core/FieldIds.h"
#include "core/InstancePointer.h"
#include "navigation/MagneticVariation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Analogue;
class BoatSpeed;
class ConfigManager;
class DataArray;
class DataItem;
class DampingManager;
class DataStore;
class DatabaseAccess;
class DepthData;
class Environment;
class ExpeditionChannelInfo;
class ExpeditionChannelInfoImplementation;
class ExpeditionDistribution;
class ExpeditionSender;
class FastNetData;
class FastnetLogger;
class GPSData;
class GarminUserData;
class HeadingData;
class HeelAngle;
class ISendData;
class Loadcell;
class ManOverboard;
class N2KSender;
class NMEASender;
class NmeaLogger;
class OZProtocolHandler;
class OZProtocolSender;
class PositionData;
class RequestHandler;
class RudderData;
class StartTimer;
class SystemTimeData;
class Tides;
class UserChannels;
class WayPointManager;
class WindData;
template <typename T>
class MessageQueue;

// What the web interface asks of the NMEA 2000 side through the distribution thread.
enum eCalibrationRequest
{
    eCalibrationCompassSwing = 0,
};

// The owner and clock of the output side, thread "OZP/Dist   ": builds the NMEA 0183,
// Fastnet and board-link output sinks, the Garmin user data, the tides calculator and the
// Expedition output scheduler, keeps the NMEA 2000 sink it is given, and every 325 ms walks
// its schedule (13 tasks, one slot of 25 ms each) handing the records to each sink in turn.
// In every slot it also runs the fast heading (every second slot) and the time check.
//
// Slots are timed on the steady clock against slot start + slot length; an overrun is not
// made up. Reload hints from the maintenance thread are queued under a lock and all those
// that arrived during a pass are acted on after it, in order. The owner stops the thread by
// clearing the running flag and joining it (StopThread): the flag is tested at every slot
// start, so a stop takes at most one slot plus the task in progress; the end-of-pass work
// (hints, sink maintenance) then runs once more before the thread ends.
class DistributionThread : public IThread
{
public:
    static constexpr const char* cThreadName = "OZP/Dist   ";
    static constexpr int cPassLengthMs = 325;
    // Hints waiting beyond this are dropped with a rate-limited line (a stuck pass).
    static constexpr size_t cMaxPendingHints = 64;
    static constexpr int cHintsDroppedLogId = 0xA000;

    // What runs in a slot, as the work hook sees it.
    enum class eSlotWork
    {
        FastHeading, // the fast heading (task id unused)
        TimeSend,    // the UT second changed: the time goes out (task id unused)
        Task,        // a scheduled task that CanSend allowed
    };

    // The clocks and the sleep of the schedule, and a hook told of the work of each slot;
    // the defaults are the system's clocks, a real sleep and no hook.
    struct Timing
    {
        std::function<std::chrono::steady_clock::time_point()> steadyNow;
        std::function<void(std::chrono::steady_clock::duration)> sleepFor;
        // UT in whole seconds since the epoch.
        std::function<int64_t()> utSeconds;
        // Milliseconds since UTC midnight: the damping time of a pass.
        std::function<int32_t()> passTime;
        std::function<void(eSlotWork work, uint32_t taskId)> onWork;
        // The processor's external IPv4 address as text for the status task (empty when
        // there is none).
        std::function<std::string()> externalAddress;

        static Timing System();
    };

    // What the send tasks read and the outputs they reach besides the sink list, for a
    // schedule over given sinks; whatever is not given is left out by the tasks.
    struct Collaborators
    {
        DampingManager* damping = nullptr;
        BoatSpeed* boatSpeed = nullptr;
        GPSData* gps = nullptr;
        DepthData* depth = nullptr;
        StartTimer* startTimer = nullptr;
        DataArray* dataArray = nullptr;
        Environment* environment = nullptr;
        ManOverboard* manOverboard = nullptr;
        MessageQueue<DataItem>* messageQueue = nullptr;
        RudderData* rudder = nullptr;
        UserChannels* userChannels = nullptr;
        std::shared_ptr<WayPointManager> wayPointManager;
        FastNetData* fastNet = nullptr;
        OZProtocolSender* statusSender = nullptr;
        GarminUserData* garmin = nullptr;
        // The labels, formats and alternating setting of the Expedition channels.
        ExpeditionChannelInfo* expeditionChannels = nullptr;
    };

    DistributionThread(OZProtocolHandler* protocolHandler, ConfigManager& config, DampingManager* dampingManager,
                       DatabaseAccess* database, DataStore& dataStore, ExpeditionSender& expeditionSender,
                       FastnetLogger& fastnetLogger, HeadingData* headingData, GPSData* gpsData,
                       DepthData* depthData, Analogue* analogue, StartTimer* startTimer, BoatSpeed* boatSpeed,
                       DataArray* dataArray, const std::shared_ptr<WayPointManager>& wayPointManager,
                       HeelAngle* heelAngle, Environment* environment, Loadcell* loadcell,
                       ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, N2KSender* n2kSender,
                       NmeaLogger& nmeaLogger, RequestHandler* requestHandler, RudderData* rudderData,
                       SystemTimeData* systemTimeData, UserChannels* userChannels, WindData* windData,
                       Timing timing = Timing::System());
    // A schedule over the given sinks only (no sinks or helpers of its own), for a look at
    // the schedule, the hint handling and the compass-swing requests on their own; the
    // NMEA 2000 sink, when given, takes the compass-swing requests and is not in the list.
    DistributionThread(ConfigManager& config, DataStore& dataStore, ExpeditionSender& expeditionSender,
                       std::list<ISendData*> sinks, RequestHandler* requestHandler, Timing timing,
                       N2KSender* n2kSender = nullptr);
    // The same with what the send tasks read.
    DistributionThread(ConfigManager& config, DataStore& dataStore, ExpeditionSender& expeditionSender,
                       std::list<ISendData*> sinks, RequestHandler* requestHandler, Timing timing,
                       N2KSender* n2kSender, Collaborators collaborators);
    // The thread must have been stopped. Clears m_sInstance first, then stops the Expedition
    // output and deletes what it owns.
    ~DistributionThread() override;

    // Starts "OZP/Dist   "; "Failed to Start Distribution Thread" when it cannot be made.
    bool StartThread() override;
    // Joins "OZP/Dist   " (at most one slot plus the task in progress), then the Expedition
    // output thread "OZP/UDPTx  ": afterwards no send reaches a sink.
    void StopThread() override;

    // Queues a reload hint for the end of the current pass (maintenance thread).
    void SetConfigurationReload(const std::string& hint);
    // Rebuilds the sink list and reloads the sinks (full: construction, network, reload all).
    void LoadConfig(bool full);
    // Acts on every queued hint in arrival order and clears them (end of each pass).
    void ReloadConfigurationData();

    // The web interface's compass-swing request for the NMEA 2000 device at the address;
    // nothing for another kind or while there is no distribution thread.
    static void SendCalibrationRequest(eCalibrationRequest kind, const std::string& command, uint8_t address);

    // The rate test of the schedule against the current pass counter.
    bool CanSend(ePriority rate) const;

    const std::list<taskList_t>& GetTaskList() const { return m_taskList; }
    uint8_t GetPassCounter() const { return m_passCounter; }
    // Sets the pass counter before the thread starts (a look at the wrap).
    void SetPassCounter(uint8_t counter) { m_passCounter = counter; }
    size_t SinkCount() const { return m_sinks.size(); }

private:
    void SenderThread();
    // One pass of the task list and the end-of-pass work.
    void RunPass(int slotLengthMs);
    void RunTask(uint32_t taskId, int32_t passTime);
    void Work(eSlotWork work, uint32_t taskId = 0);
    // Compass-swing request on the caller's thread.
    void CompassSwingRequest(const std::string& command, uint8_t address);

    // The send tasks, filled with the output records.
    void SendWindData(int32_t passTime);
    void SendSpeedHeadingData(int32_t passTime);
    void SendFastHeadingData();
    void SendGPSData();
    void SendWaypointData();
    void SendDepthData();
    void SendEnvironmentData();
    void SendTripLogs();
    void SendTimerAndMOB();
    void SendUTCLocalTime(bool publish);
    void SendTides();
    void SendSensorData();
    void SendProcessorData();
    void SendUserData();
    void SendGarminUserData();
    // The Expedition channel an "Alternating n" field (0x6875 to 0x687E) names, as its field
    // 0x6800 + channel, read from the pair; false when the field holds no usable channel.
    bool AlternatingTarget(unsigned field, uint16_t pair, unsigned& target);
    // A user channel showing an alternating field takes the target channel's format and,
    // while the alternating channel has no label of its own, the target's label.
    void ShowAlternatingTarget(uint16_t channel, unsigned field, unsigned target);

    // The magnetic form of a true angle, NaN while no variation has been computed.
    static Angle ToMagnetic(const Angle& trueAngle);
    // Damped-or-calculated reads and the damping calls of the pass.
    bool ReadDampedFloat(eFieldId field, double& value, int maxAgeMs = cTaskMaxAgeMs);
    bool ReadDampedAngle(eFieldId field, Angle& angle, int maxAgeMs = cTaskMaxAgeMs);
    void DampValue(eFieldId field, double& value);
    void DampAngle180(eFieldId field, Angle& angle);
    void DampAngle360(eFieldId field, Angle& angle);
    // Publishes the item after adding, as unknown, the fields given last time and lacking
    // now (FieldsGiven); an item left empty is not published.
    void Publish(DataItem&& item, FieldsGiven& given);
    template <typename Call>
    void ForEachSink(Call call)
    {
        for (ISendData* sink : m_sinks)
            call(*sink);
    }
    void Publish(DataItem&& item);

    static constexpr int cTaskMaxAgeMs = 5000;

    OZProtocolHandler* m_protocolHandler = nullptr;
    ConfigManager& m_configManager;
    DampingManager* m_dampingManager = nullptr;
    DatabaseAccess* m_databaseAccess = nullptr;
    DataStore& m_dataStore;
    unsigned short m_calculatedPair = 0;
    unsigned short m_dampedPair = 0;
    BoatSpeed* m_boatSpeed = nullptr;
    HeadingData* m_headingData = nullptr;
    GPSData* m_gpsData = nullptr;
    DepthData* m_depthData = nullptr;
    std::unique_ptr<PositionData> m_positionData;
    MagneticVariation m_magneticVariation;
    Analogue* m_analogue = nullptr;
    StartTimer* m_startTimer = nullptr;
    std::unique_ptr<Tides> m_tides;
    HeelAngle* m_heelAngle = nullptr;
    DataArray* m_dataArray = nullptr;
    Environment* m_environment = nullptr;
    Loadcell* m_loadcell = nullptr;
    ManOverboard* m_manOverboard = nullptr;
    MessageQueue<DataItem>* m_messageQueue = nullptr;
    RequestHandler* m_requestHandler = nullptr;
    RudderData* m_rudderData = nullptr;
    UserChannels* m_userChannels = nullptr;
    WindData* m_windData = nullptr;
    std::shared_ptr<WayPointManager> m_wayPointManager;
    SystemTimeData* m_systemTimeData = nullptr;

    // Hints from the maintenance thread, oldest first.
    std::mutex m_hintMutex;
    std::vector<std::string> m_pendingHints;

    std::list<taskList_t> m_taskList;
    ExpeditionSender& m_expeditionSender;
    std::unique_ptr<ExpeditionChannelInfoImplementation> m_channelInfo;
    // The owned Expedition channel information, or the one given to a schedule over given sinks.
    ExpeditionChannelInfo* m_expeditionChannels = nullptr;
    std::unique_ptr<FastNetData> m_fastNetData;
    std::unique_ptr<NMEASender> m_nmeaSender;
    std::unique_ptr<GarminUserData> m_garminUserData;
    N2KSender* m_n2kSender = nullptr;
    std::unique_ptr<OZProtocolSender> m_ozProtocolSender;
    // The Fastnet sink, the status sender and the Garmin items the tasks reach: the owned
    // ones, or those given to a schedule over given sinks.
    FastNetData* m_fastNet = nullptr;
    OZProtocolSender* m_statusSender = nullptr;
    GarminUserData* m_garmin = nullptr;
    // The pass the tasks run in (the pass counter before its increment).
    int32_t m_passTime = 0;
    // The fields each task had damped in its last run: a value it damped then and cannot
    // now (its input is unknown) has its damped copy made unknown and its filter emptied
    // at the end of the task.
    TaskDamping m_taskDamping;
    // The course and speed over ground the GNSS task gave, as calculated and damped values.
    FieldsGiven m_trackGiven;
    FieldsGiven m_dampedTrackGiven;
    // What LoadConfig puts in the sink list, in order.
    std::list<ISendData*> m_sinkSources;
    std::list<ISendData*> m_sinks;
    uint8_t m_passCounter = 0;
    std::unique_ptr<ExpeditionDistribution> m_expeditionDistribution;
    // The last UT and local time sent, whole seconds since the epoch.
    int64_t m_lastUTTime = 0;
    int64_t m_lastLocalTime = 0;

    Timing m_timing;
    // Slots run so far (the fast heading goes in every second one) and the UT second of the
    // last time send.
    uint64_t m_fastSendCounter = 0;
    int64_t m_lastSecond = 0;

    static InstancePointer<DistributionThread> m_sInstance;
};
