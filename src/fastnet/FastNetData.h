#pragma once

#include "core/IDataItemObserver.h"
#include "core/InstancePointer.h"
#include "distribution/ISendData.h"
#include "fastnet/FastnetChannelEnable.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BaseData;
class ConfigManager;
class DatabaseAccess;
class FastNetCompiler;
class FastnetLogger;
class FastnetMenus;
class RequestHandler;
class UserChannels;

// Which heading the Fastnet instruments show, and with them the NMEA 2000 output.
enum eCompassType : int32_t
{
    eCompassNotSet = 0,
    eCompassMagnetic = 1,
    eCompassTrue = 2,
};

// The Fastnet output sink, owned by the distribution thread: every computed value goes
// out on the Fastnet channels of the processor's nodes 1 and 5, with the user channels'
// enable lists and labels, the menus, the alarm channels, the IP address, lighting and
// man overboard. It keeps the system's Fastnet compass mode (true or magnetic).
//
// Threads: the send operations, SendProcessorData and Maintenance run on the distribution
// thread; Update (and the LoadConfig it calls), the static entry points and SendLighting
// run on the bus thread or the caller's. The settings LoadConfig reads are built aside and
// swapped in under a lock; the compass type, the send counts and the flags are atomics.
//
// The instance is reached from outside only through s_Instance.Use: the destructor clears
// it first, waiting for a call already running through it, then leaves the bus.
class FastNetData : private IDataItemObserver, public ISendData, public FastnetChannelEnable
{
public:
    // The processor's IPv4 address as text (empty when there is none).
    using AddressProvider = std::function<std::string()>;

    // Longest pause a SendUserChannels call may take for enable and label frames (two
    // 10 ms pauses: less than one 25 ms slot of the distribution cycle).
    static constexpr int cPausedFramesPerCall = 2;
    // A display's compass-mode change and the interface board's interface-up notice.
    static constexpr int cCompassTypeLogId = 0xB620;
    static constexpr int cInterfaceUpLogId = 0xB621;

    // Builds its frame sender on the board link (port 2040), announces nodes 1, 5 and 9
    // and subscribes to the configuration and interface notices. The IP address comes
    // from NetworkUtils::GetExternalIPAddress.
    FastNetData(ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler, UserChannels* userChannels);
    // The same with a given frame sender and address provider.
    FastNetData(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                RequestHandler* requestHandler, UserChannels* userChannels, std::unique_ptr<FastNetCompiler> compiler,
                AddressProvider addressProvider);
    ~FastNetData() override;
    FastNetData(const FastNetData&) = delete;
    FastNetData& operator=(const FastNetData&) = delete;

    // The sink of the process; reach it with s_Instance.Use and never again inside the call.
    static InstancePointer<FastNetData> s_Instance;

    eCompassType GetCompassType() const { return m_compassType.load(); }
    // The compass type of the instance that exists now; not set when there is none.
    static eCompassType CurrentCompassType();

    // A display (node) set the compass mode: kept, written back to the configuration and
    // announced twice. Nothing from node 5 (the processor's own) or without an instance.
    static void SetCompassType(eCompassType type, unsigned char node);
    // A display announced itself: enable lists, labels and menus go out again.
    static void ResetChannelEnable();
    // A display announced itself: the compass mode goes out twice more.
    static void ResetSystemBearingModeSendCount();
    // The man-overboard frame (raise for true, cancel for false).
    static void SendMob(bool active);

    // The display-lighting frame.
    void SendLighting(unsigned char level);
    // Compass mode, IP address (with the given text, or the provider's) and alarm channels.
    void SendProcessorData(const std::string& ipAddress);
    void SendProcessorData();
    void SendChannelNameUpdate(int channel, const std::string& name, const std::string& shortName);

    void Update(const DataItem& item) override;

    void SendWindData(const WindDataInfo& data) override;
    void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendFastHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendLatLong(const GPSLatLonDataInfo& data) override;
    void SendGPSData(const GPSDataInfo& data) override;
    void SendGPSWaypointData(const GPSWaypointDataInfo& data) override;
    void SendMOBWaypointData(const MOBWaypointDataInfo& data) override;
    void SendDepthData(const std::list<DepthDataInfo>& depths) override;
    void SendUTCLocalTime(int64_t utTime, int64_t localTime, int zoneOffset) override;
    void SendEnvironment(const EnvironmentDataInfo& data) override;
    void SendSensorData(const SensorDataInfo& data) override;
    void SendTripLogs(double trip, double log) override;
    void SendStartTimer(int packedTimer) override;
    void SendTides(double drift, Angle set) override;
    void SendUserData(const std::map<unsigned short, double>& values) override;
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>& channels) override;
    // Reloads the whole "FastnetOutput" section whatever the flag.
    void LoadConfig(bool fullReload) override;
    void Maintenance() override;

    void SendBoatSpeed(const SpeedHeadingDataInfo& data);
    void SendVmgToWind(double vmg, double leeway);

    // A value of a display kind (0 whole, 1 and 2 decimals, 3 signed angle, 4 wind angle,
    // 5 direction, 6 time) as a Fastnet value and format; a kind above 6 leaves both.
    // False, with both left, for a time the format's hour byte cannot carry.
    bool ConvertFormat(const BaseData* data, unsigned char& format, int& value, eDecimalPlaces places) const;
    // The display kind of a format byte.
    static int GetFormatFromFastnet(unsigned char format);
    // The direction of a channel: with a decimal (0x64) when the channel is recorded with
    // decimals (0x61, 0x91), else whole degrees (0x08).
    static int CorrectAngle(unsigned char recordedFormat, Angle angle, unsigned char& format);

    int GetLightingLevel() const { return m_lightingLevel.load(); }
    int GetSystemBearingModeSendCount() const { return m_systemBearingModeSendCount.load(); }

private:
    // What LoadConfig reads besides the compass type; replaced as a whole.
    struct OutputSettings
    {
        bool sendPrimaryDepth = false;
        int32_t rudderDecimalPlaces = 0;
        std::map<int32_t, uint16_t> depthChannels; // depth source -> Fastnet channel
    };
    // One frame of a channel-enable list waiting for its turn.
    struct EnableFrame
    {
        unsigned char node;
        std::shared_ptr<const std::vector<unsigned short>> channels;
        size_t start;
    };

    void Start();
    OutputSettings Settings() const;
    void SetCompassTypeFrom(eCompassType type, unsigned char node);
    void ResetSendCounts();
    // The MOB bearing and range labels of a position kind (true: GNSS).
    void SendMobBearingLabels(bool gnss);
    void SendMobRangeLabels(bool gnss, bool nauticalMiles);
    void QueueEnableLists(const std::map<unsigned short, ChannelInfo>& channels);
    // Sends at most count of the waiting enable and label frames; returns what is left of count.
    int SendWaitingEnableFrames(int count);
    int SendWaitingLabels(int count);

    std::atomic<int32_t> m_lastBoatSpeed{0};
    std::unique_ptr<FastNetCompiler> m_fastNetCompiler;
    std::unique_ptr<FastnetMenus> m_fastnetMenus;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    RequestHandler* m_requestHandler;
    UserChannels* m_userChannels;
    AddressProvider m_addressProvider;
    std::atomic<eCompassType> m_compassType{eCompassNotSet};
    std::atomic<int32_t> m_systemBearingModeSendCount{0};
    int32_t m_mobRangeUnits = 1;
    std::atomic<bool> m_mobLabelRefresh{false};
    bool m_gpsHeadings = false;
    uint32_t m_maintenanceCount = 0;
    int32_t m_flipFlopCount = 0;
    int32_t m_ipAddressSendCounter = 0;
    std::atomic<bool> m_interfaceUp{false};
    std::atomic<int> m_lightingLevel{-1};

    mutable std::mutex m_settingsMutex; // guards m_settings
    OutputSettings m_settings;
    std::mutex m_loadMutex; // one LoadConfig at a time (bus thread and distribution thread)

    // Distribution thread only: the enable and label frames still to go out, a few a call.
    std::deque<EnableFrame> m_waitingEnableFrames;
    std::map<unsigned short, int> m_waitingLabels; // channel -> sends still owed
    unsigned short m_nextLabel = 0;
};
