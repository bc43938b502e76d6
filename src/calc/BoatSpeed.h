#pragma once

#include "calc/SpeedSource.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"
#include "store/BoatSpeedInput.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Angle;
class ConfigManager;
class DataArray;
class DatabaseAccess;
class DataStore;

// The boat speed through the water, from the configured speed inputs: paddle wheels of
// the speed boards (senders 1 and 2), speeds received over Fastnet, NMEA 0183 or NMEA 2000
// (senders 11, 12, 13; NMEA 2000 inputs bound to their devices), or the GNSS speed over
// ground in place of all of them. One input is current; with a sensor on each side of the
// hull the current input changes over between port and starboard by heel or by apparent
// wind angle. Also the distance sailed with its trip and stored logs, and the speed boards'
// sea temperature.
//
// Bus deliveries feed pulse readings, network speeds and temperatures and reload the
// settings; the calculation thread asks for the speed and the distance; the other threads
// ask which input is current. m_mutex guards everything and comes before a source's
// pulse-counter mutex.
class BoatSpeed : private IDataItemObserver, private ICanObserver, public BoatSpeedInput
{
public:
    static constexpr double cMetresPerSecondPerKnot = 0.51445;
    static constexpr double cNauticalMilesPerMetre = 0.0005399568034557236;
    // The logs roll over to 0 at these distances: each holds from 0 up to below its own.
    static constexpr double cTripLogRollOverNm = 32767.0;
    static constexpr double cStoredLogRollOverNm = 999999.0;

    BoatSpeed(ConfigManager& config, DatabaseAccess& database, DataStore& dataStore,
              MessageQueue<DataItem>* messageQueue);
    ~BoatSpeed() override;

    // The position and pulse history registers itself (and clears the pointer when it goes).
    void SetDataArray(DataArray* dataArray) override;

    // (Re)builds the speed inputs and every setting from the configuration.
    void LoadConfig();
    // Reads the trip and stored logs from the configuration and publishes them. With
    // onlyNew, a log whose text in the configuration is one this component loaded or queued
    // itself keeps its running value: a settings reload takes only logs written by someone
    // else, and loses neither a log just set nor the distance run since the last write.
    void LoadTripLogs(bool onlyNew = false);
    // Rereads the sea-temperature offset of every paddle-wheel input.
    void LoadSeaTempOffsets();

    // The speeds (knots) and pulse frequency of the current input, after estimating every
    // enabled input, publishing their values and deciding the change-over. Leaves the
    // outputs as given while the current input does not exist or is disabled (true). False,
    // outputs as given, while the current input is a network input, a speed board or the
    // GNSS speed and its value is unknown (silent for 5 s): its speed is not 0.0 but
    // unknown. A paddle wheel whose board goes on reporting reads 0.0 once its pulses stop
    // (the pulse counter holds the last speed for at most 10 s).
    bool GetBoatSpeed(double& rawSpeed, double& correctedSpeed, double& pulseFrequency);
    // True when an input is set up (an enabled current input, or the GNSS speed): a boat
    // speed missing then is unknown, not 0.0.
    bool HasSpeedInput();
    // The corrected boat speed (knots) as GetBoatSpeed last worked it out, while it was
    // measured at most 5 s ago and the current input has not gone since: its speed unknown
    // only for a moment, a paddle wheel's second of readings after one counted as a restart
    // or as nothing while its board reads on. What is made with the boat speed beside it (the
    // true wind) goes on with that speed through the moment, as it does with a silent input's
    // last speed. A paddle wheel's speed is measured by the newest reading taken before it
    // was worked out: the speed a silent board holds is as old as its last reading, so a
    // board dark for seconds before its restart leaves only the rest of the 5 s. False once
    // the input is gone (silent, its value or the GNSS speed unknown), after a change-over or
    // a reload, and 5 s after the speed was measured.
    bool GetLastBoatSpeed(double& knots);
    // Metres travelled since the previous call: the pulses of the current paddle wheel, or
    // the corrected speed over the time awake since the previous time-based step (a suspend
    // and a step of the system clock add nothing).
    double GetMetresTravelled();
    // Adds the distance to both logs (with their roll-overs) and gives them, in metres.
    void UpdateTripLogs(double metres, double& tripLog, double& storedLog);
    // Whether the log holds that many metres: from 0 up to below its roll-over (NaN and
    // infinities are none).
    static bool TripLogHolds(double metres);
    static bool StoredLogHolds(double metres);
    // Set a log (or both to 0) and queue the new values for the configuration at once, so
    // that a stop or a power cut right after the command keeps them. A distance the log
    // does not hold is refused: false, the log and the configuration unchanged.
    bool SetTripLog(double metres);
    bool SetStoredLog(double metres);
    void ResetTripLogs();
    // Queues both logs as they are now ("Settings" "TripLog" and "StoredLog", metres).
    void QueueTripLogs();

    // The sender and instance of the current input; 0 and 255 when there is none.
    eSenderId GetSenderId() override;
    eSenderInstance GetSenderInstance() override;
    // The sender pair of an input; 0x00FF when it does not exist.
    unsigned short GetSenderPair(int source);
    // True when an enabled input has that sender.
    bool IsSenderIdEnabled(eSenderId sender);
    // True when GNSS speed is not used and the current input is a paddle wheel (sender 1 or 2).
    bool IsPulseSource() override;
    // Pulses per second per knot of the current paddle wheel; 0 for any other input.
    double GetCurrentPulseFreq() override;
    // The calibration factor of the current network input; 0 for any other input.
    double GetCurrentCalibrationFactor();
    // The "SpeedInput" / "UseGPS" setting: GNSS speed over ground is the boat speed.
    bool IsUsingSOG() const override { return m_useSOG.load(); }
    // The change-over input that is not current.
    int GetUnusedChangeOverSource();
    // The first input with that sender and instance, its offset in offset; -1 when none.
    int GetSeaTempOffset(double& offset, eSenderId sender, eSenderInstance instance);
    // The input the change-over rule chooses for the heel (degrees).
    int CheckChangeOver(double heel);

private:
    void Update(const DataItem& item) override;
    // An NMEA 2000 device (speed or any type) now sits at the address.
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;
    // Binds every NMEA 2000 input to its device's present address again (reload id 5).
    void RebindCanDevices();

    // The parts of the load; the caller holds m_mutex.
    void LoadChangeOverSources();
    void LoadEstimatorValues();
    // Builds input n from its section.
    std::unique_ptr<SpeedSource> BuildSource(int n, const std::string& section, double networkDampingSeconds);
    // The damping window of network inputs: the damping service's key for boat speed, or
    // the older field-only key.
    double NetworkDampingSeconds();
    // The processor's GNSS speed over ground (knots) while the store holds it as current
    // (5 s old at most, by the value's time on the system clock and by the steady clock since
    // the store took it); NaN otherwise. Takes no lock of this component's.
    double GroundSpeed();

    // The caller holds m_mutex.
    SpeedSource* CurrentSource() const;
    // The body of GetBoatSpeed; adds the items to publish. False when the current input's
    // value is unknown.
    bool CalculateSpeedsLocked(Angle& heel, double& rawSpeed, double& correctedSpeed, double& pulseFrequency,
                               std::vector<DataItem>& items);
    SpeedSource* FindSource(int n) const;
    int ChangeOverLocked(double heel) const;
    // Metres per pulse of the current paddle wheel.
    double MetresPerPulse(const SpeedSource& source) const;
    // The item of a sea temperature, raw and with the input's offset; the caller holds
    // m_mutex and publishes it once released.
    DataItem ProcessWaterTemp(double temperature, eSenderId sender, eSenderInstance instance);
    // The sea-temperature offset of a paddle-wheel input's section (degrees Celsius).
    double SeaTempOffset(const std::string& section);
    void PublishTripLogs(double tripLog, double storedLog);
    // The caller holds m_mutex: the values queued are the newest, whichever thread queues.
    void QueueTripLogsLocked();

    ConfigManager& m_config;
    DatabaseAccess& m_database;
    DataStore& m_dataStore;
    std::map<int, std::unique_ptr<SpeedSource>> m_sources;
    mutable std::mutex m_mutex;
    // Held while the current paddle wheel's reading is handed on to the history, and by
    // SetDataArray (before m_mutex): the history does not go while it takes one.
    std::mutex m_handOnMutex;
    DataArray* m_dataArray = nullptr;
    int m_currentSource = 0;
    int m_estimatorWindowMs = 5000;
    std::atomic<bool> m_useSOG{false};
    uint32_t m_pulseCount = 0;
    double m_metresPerPulse = 0.10289;
    double m_storedLog = 0.0;
    double m_tripLog = 0.0;
    // The configuration texts of a log that came from this component: the one it loaded
    // last and the last few it queued (the table holds one of them, the newest unless a
    // write failed, until someone else writes the row).
    struct OwnLogTexts
    {
        std::string loaded;
        std::array<std::string, 4> queued;
        size_t next = 0;
        void Queued(const std::string& text)
        {
            queued[next] = text;
            next = (next + 1) % queued.size();
        }
        bool Holds(const std::string& text) const
        {
            return text == loaded || std::find(queued.begin(), queued.end(), text) != queued.end();
        }
    };
    OwnLogTexts m_ownTripTexts;
    OwnLogTexts m_ownStoredTexts;
    // The awake clock's milliseconds of the last distance step (TimeUtility::AwakeMilliseconds).
    int64_t m_lastDistanceTime = 0;
    bool m_haveDistanceTime = false;
    double m_speedMs = 0.0;
    // The current input's corrected speed as last worked out (knots) and when it was
    // measured, by the steady clock (TimeUtility::SteadyMilliseconds); NaN once the input has
    // gone (GetLastBoatSpeed).
    double m_lastSpeed = std::numeric_limits<double>::quiet_NaN();
    int64_t m_lastSpeedSteady = 0;
    int m_changeOverMode = 0;
    double m_hysteresis = 5.0;
    int m_portSource = 0;
    int m_starboardSource = 1;
    int m_numSources = 0;
};
