#pragma once

#include "core/IDataItemObserver.h"
#include "distribution/ISendData.h"
#include "n2k/GarminData.h"
#include "n2k/N2KMsg.h"
#include "n2k/N2KSources.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class BAndGCompassCalibration;
class ConfigManager;
class N2kLogger;
class NMEA2000;

// The output sink of the NMEA 2000 bus: turns each record of the distribution thread
// into standard and B&G PGNs and sends them through the node (device 0), handing each
// message to the NMEA 2000 traffic monitor as well. The transmit set (section
// "CanBusTransmit") decides which groups leave the node; it is rebuilt on the
// configuration notice 5 ("CanBus", "CanBusFilter").
//
// A value that is not known goes out as the PGN's not-available value, never as 0.
// The paced messages (Garmin user data and B&G channel labels, 10 ms apart) go out on
// the sink's own pacing thread, one batch of each kind at a time; the thread is joined
// when the sink goes.
class N2KSender : public IDataItemObserver, public ISendData
{
public:
    using GarminItems = std::map<int, std::unique_ptr<GarminData>>;

    N2KSender(BAndGCompassCalibration* compassCalibration, ConfigManager& config,
              MessageQueue<DataItem>* messageQueue, N2kLogger& logger);
    ~N2KSender() override;

    void Update(const DataItem& item) override;

    void SendWindData(const WindDataInfo& data) override;
    void SendSpeedHeadingData(const SpeedHeadingDataInfo& data) override;
    void SendFastHeadingData(const SpeedHeadingDataInfo&) override {}
    void SendLatLong(const GPSLatLonDataInfo& data) override;
    void SendGPSData(const GPSDataInfo& data) override;
    void SendGPSWaypointData(const GPSWaypointDataInfo& data) override;
    void SendMOBWaypointData(const MOBWaypointDataInfo& data) override;
    void SendDepthData(const std::list<DepthDataInfo>& depths) override;
    void SendUTCLocalTime(int64_t, int64_t, int) override {}
    void SendEnvironment(const EnvironmentDataInfo& data) override;
    void SendSensorData(const SensorDataInfo& data) override;
    void SendTripLogs(double trip, double log) override;
    void SendStartTimer(int) override {}
    void SendTides(double drift, Angle set) override;
    void SendUserData(const std::map<unsigned short, double>& values) override;
    void SendUserChannels(const std::map<unsigned short, ChannelInfo>& channels) override;
    // Rebuilds the transmit set; the flag is not used.
    void LoadConfig(bool fullReload) override;
    // Counts the distribution passes; every 31st re-arms the Garmin full update.
    void Maintenance() override;

    bool CanSend(eSourceType type);
    // The B&G user channels 16-27, 42-45, 56-59, 61-64 and 239-248.
    static bool IsValidUserChannel(uint16_t channel);

    // Sends through the node (when there is one) and hands the message to the monitor.
    void Send(N2KMsg& message);
    // The B&G man-overboard command: raised (true) or cleared.
    void SendMOB(bool on);
    // The B&G compass-swing command for the sensor at the address: "start" (any case)
    // starts a swing, any other text stops it; the heading is the sensor's, in degrees.
    // Sent whatever the transmit set.
    void CompassSwingRequest(const std::string& command, uint8_t address, double heading);
    // One Garmin PGN 126720 per item, 10 ms apart, on the pacing thread. Skipped while
    // the previous transfer is still going out.
    void SendGarminUserData(const GarminItems& items);

    bool GarminFullUpdate() const { return m_garminFullUpdate.load(); }

private:
    struct PacedMessage
    {
        N2KMsg message;
        bool garmin = false;
        bool clearsFullUpdate = false; // the last of a full Garmin transfer
    };

    void PacingThread();
    // Queues a batch for the pacing thread; false when a batch of that kind is pending.
    bool QueuePaced(std::deque<PacedMessage> batch, bool garmin);

    BAndGCompassCalibration* m_compassCalibration;
    ConfigManager& m_config;
    NMEA2000* m_node = nullptr;
    std::mutex m_nodeMutex; // guards m_node and serialises the sink's sends
    N2kLogger& m_logger;

    std::map<eSourceType, bool> m_transmitSet; // only the keys count
    std::mutex m_transmitMutex;

    uint32_t m_maintenanceCounter = 0;
    std::atomic<bool> m_garminFullUpdate{true};

    // Sequence identifiers of the distribution thread's operations.
    uint8_t m_windDataSID = 0;
    uint8_t m_boatSpeedSID = 0;
    uint8_t m_magVarSID = 0;
    uint8_t m_positionSID = 0;
    uint8_t m_gpsSID = 0;
    uint8_t m_wptSID = 0;
    uint8_t m_mobSID = 0;
    uint8_t m_depthSID = 0;
    uint8_t m_envSID = 0;
    uint8_t m_sensorSID = 0;
    uint8_t m_tidesSID = 0;

    std::mutex m_pacedMutex;
    std::condition_variable m_pacedSignal;
    std::deque<PacedMessage> m_paced;
    int m_garminPending = 0;
    int m_labelsPending = 0;
    bool m_stopPacing = false;
    std::thread m_pacingThread;
};
