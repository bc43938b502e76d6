#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"
#include "navigation/CalculatedWindData.h"
#include "navigation/LimitedVector.h"
#include "navigation/MastMotionResult.h"
#include "navigation/MeasuredWindData.h"

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Angle;
class ConfigManager;
class DampingManager;
class DatabaseAccess;
class DataItem;
class DataStore;
class HeelAngle;
class TaskDamping;
class WindCorrection;
class WindDataSource;

// The wind component. Up to four wind inputs ("WindSource0" to "WindSource3"), each fed
// by one sender on the bus: the masthead wind board (three-phase vane and pulse cups), an
// NMEA 0183 or NMEA 2000 instrument, or any sender of raw apparent wind. In bus deliveries
// every matching item becomes the measured apparent wind of its input, corrected for
// angle offset and wind shear, mast rotation, mast motion and heel, and published under
// the input's own sender pair. The calculation thread reads the current input's values
// back (GetMeasuredWindData) and computes the true wind (GetWindData); change-over picks
// the current input by heel, wind side or true wind angle.
//
// The wind lock guards the inputs, the current input, the change-over settings and the
// correction tables. A bus delivery holds it while it takes in wind and swaps in a new
// configuration; the calculation thread only tries it and skips the cycle when busy. It is
// never held while asking the NMEA 2000 device registry, whose notices (CanDeviceUpdated)
// arrive under the registry's lock and take the wind lock.
class WindData : private IDataItemObserver, public ICanObserver
{
public:
    static constexpr int cMaxWindInputs = 4;
    static constexpr int cDefaultPulseWindowMs = 1000;

    WindData(ConfigManager& config, DampingManager* dampingManager, DatabaseAccess* database, DataStore& dataStore,
             HeelAngle* heelAngle, MessageQueue<DataItem>* messageQueue);
    ~WindData() override;

    WindData(const WindData&) = delete;
    WindData& operator=(const WindData&) = delete;

    // Bus thread: reload notices (sender 151) and wind input.
    void Update(const DataItem& item) override;
    // The NMEA 2000 device with this unique id now sits at this address.
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;
    // Binds the NMEA 2000 input of that index to its device again.
    void LoadCanDevice(int index);

    // The current input's measured wind from the data store (5 s at most); false without
    // waiting when the wind lock is busy, and when the current input does not exist. True
    // when the corrected speed and angle are both known. busy (when given) tells a busy
    // lock from an unknown wind.
    bool GetMeasuredWindData(MeasuredWindData& measured, bool* busy = nullptr);
    // The true wind, leeway, course, VMG and recomputed apparent wind of the current
    // input; false without waiting (record untouched) when the wind lock is busy. The
    // instantaneous true wind speed and direction go to the damping service; each one
    // handed over is noted in damped (when given), so that the task running the
    // calculation forgets its filter once it can no longer be worked out. busy (when
    // given) is set when the lock was busy.
    bool GetWindData(const MeasuredWindData& measured, CalculatedWindData& data, TaskDamping* damped = nullptr,
                     bool* busy = nullptr);

    // (sender << 8) | instance of the current input; 0x00FF when it does not exist.
    unsigned short getSenderPair();
    // True when the input of that index is the masthead wind board.
    bool IsPulseSource(int index);

    // Configuration: inputs and their settings, then change-over and damping; the damping
    // periods of true wind direction and speed; the mast-motion threshold.
    void LoadConfig();
    void LoadDampingFilters();
    void LoadMastMotion();

    // The three-phase decode of the input of that index: angle (left alone when the signals
    // are too weak to decode) and the alpha and beta voltages; true when the signals pass
    // the supply check.
    bool CalculateWindAngle(Angle& angle, int index, double& alpha, double& beta);
    // The wind speed (knots, 2 decimals) of the input of that index: the pulse-rate
    // estimate of the wind board, or the raw speed times the calibration factor.
    double CalculateRawAWS(int index);

    // The mast-motion chart column of the key for an input (below 0 or beyond the inputs:
    // the current one): the number of values, -1 for an unknown key, -2 when there is no
    // wind component or the input has no mast motion.
    static int GetMastMotionData(const std::string& key, std::list<double>& values, int index);

    // Read-only views for status and tests.
    int GetCurrentSource();
    int GetWindInputs();
    int GetPulseWindow();
    double GetHysteresis();
    int GetChangeOverMode();

    // The true-wind steps on a record (no lock, no state but the leeway coefficient).
    static void DetermineTack(CalculatedWindData& data);
    static void CalculateLeeway(CalculatedWindData& data, double coefficient);
    static void CalculateCourse(CalculatedWindData& data);
    static void OppositeTack(CalculatedWindData& data);
    static void CalculateVMGToWind(CalculatedWindData& data);

private:
    struct ChangeOverSettings
    {
        bool enabled = false;
        int mode = 0;  // 0 none, 1 Heel, 2 Wind, 3 TWA
        double hysteresis = 10.0;
        int port = 0;
        int starboard = 1;
        int upwind = 0;
        int downwind = 1;
    };

    // What one bus item brings of wind.
    struct WindInput
    {
        bool hasPhases = false;
        bool hasPulses = false;
        int64_t pulseTime = 0;
        int64_t pulseCount = 0;
        int32_t red = 0;
        int32_t green = 0;
        int32_t blue = 0;
        int32_t supply = 0;
        double rawAngle;
        double rawSpeed;
        bool hasSpeed = false;  // the item carries a raw speed, known or unknown
    };

    struct DeviceReport
    {
        unsigned long uniqueId;
        unsigned char address;
    };

    using Sources = std::map<int, std::unique_ptr<WindDataSource>>;
    using Corrections = std::vector<std::unique_ptr<WindCorrection>>;

    void HandleReload(eConfigId id);
    void LoadConfigOrThrow();
    // Reads the change-over settings into settings; may move the current input to one of
    // the new sources.
    void LoadChangeOverSources(int windInputs, const Sources& sources, ChangeOverSettings& settings,
                               int& currentSource);
    // The caller holds the wind lock.
    void CheckChangeOver(CalculatedWindData& data);
    void CalculateWindData(CalculatedWindData& data);
    // Hands the instantaneous true wind of the record to the damping service (which
    // publishes it), noting each field handed over in damped when given; called without
    // the wind lock.
    void DampTrueWind(const CalculatedWindData& data, bool haveDirection, TaskDamping* damped);
    void ProcessInput(int index, WindDataSource& source, const WindInput& input, int64_t time, DataItem& out);
    void ApplyMastRotation(WindDataSource& source);
    void CalculateHeelAngleCorrections(WindDataSource& source);
    bool CalculateWindAngleLocked(Angle& angle, WindDataSource& source, double& alpha, double& beta);
    double CalculateRawAWSLocked(WindDataSource& source);
    bool ReadRollPitchRates(double& roll, double& pitch);
    // Replays the device reports that arrived while bindings were looked up. The caller
    // holds the wind lock.
    void ReplayDeviceReports(Sources& sources);
    int GetMastMotionChart(const std::string& key, std::list<double>& values, int index);

    ConfigManager& m_config;
    DampingManager* m_dampingManager;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;
    HeelAngle* m_heelAngle;
    unsigned short m_senderPair = 0x0F00;

    std::mutex m_mutex;  // the wind lock
    Corrections m_corrections;
    Sources m_sources;
    int m_currentSource = 0;
    int m_pulseWindow = cDefaultPulseWindowMs;
    double m_leewayCoefficient = 0.0;
    ChangeOverSettings m_changeOver;
    int m_windInputs = 1;
    bool m_motionThresholdEnabled = false;
    double m_motionThreshold = 1.0;
    std::array<std::shared_ptr<LimitedVector<MastMotionResult>>, cMaxWindInputs> m_histories;
    // Shared by all inputs: the beta voltage is worked out on every tenth decode.
    unsigned m_decodeCount = 0;
    double m_cachedBeta = 0.0;
    // Device reports kept while a binding is looked up outside the wind lock.
    int m_bindingsInProgress = 0;
    std::vector<DeviceReport> m_reportsDuringBinding;

    static WindData* m_sInstance;
    static std::mutex m_sInstanceMutex;
};
