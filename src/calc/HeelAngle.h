#pragma once

#include "calc/AxisConfigInfo.h"
#include "core/IDataItemObserver.h"
#include "n2k/ICanObserver.h"

#include <array>
#include <cstdint>
#include <mutex>

class Angle;
class ConfigManager;
class DatabaseAccess;
class DataStore;

// Heel and trim. The main interface board (sender 14, instance 0) sends the raw readings
// of its inertial sensor; this turns them, for the way the board is mounted and for the
// board's hardware version, into heel and trim, calibrated accelerations and heel, pitch
// and yaw rates, published as sender 14. The calculation thread reads heel, trim and rates
// back from the configured heel source (the board, an NMEA 0183 or an NMEA 2000 source,
// or the analogue inputs' heel and trim channels) with the user's offsets, and publishes
// them as this processor (sender 15, instance 0). No source is that pair: what the
// calculation published is never read again as a reading, so an offset is added once
// and a silent source's heel ages out. Also the offset calibration of the board's
// sensor, which the web interface starts.
//
// One mutex guards the settings, the rings and the calibration (bus deliveries sample
// while the web thread starts a calibration and the calculation thread reads).
class HeelAngle : private IDataItemObserver, public ICanObserver
{
public:
    // Where the analogue inputs' heel and trim channels (Function 3 and 4) put their
    // readings: the processor's instance 1, beside the heel the calculation publishes
    // (instance 0) with the offsets added.
    static constexpr unsigned short cAnalogueHeelPair = 0x0F01;

    enum eMounting
    {
        eMountingVertical = 0,
        eMountingHorizontal = 1,
        eMountingNotSet = 2,
    };
    enum eBackPlate
    {
        eBackPlateForward = 0,
        eBackPlateAft = 1,
        eBackPlateStarboard = 2,
        eBackPlatePort = 3,
        eBackPlateDown = 4,
        eBackPlateUp = 5,
    };
    enum eCableExit
    {
        eCableExitNone = 0,
        eCableExitForward = 1,
        eCableExitAft = 2,
        eCableExitPort = 3,
        eCableExitStarboard = 4,
    };

    HeelAngle(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
              MessageQueue<DataItem>* messageQueue);
    ~HeelAngle() override;

    // Reads the sections "Heel" and "GyroData".
    void LoadConfig();
    // Checks the mounting codes: an impossible horizontal back plate becomes Down.
    void ValidateConfiguration();

    // Heel and trim of the heel source with the offsets, in (-180, 180]; true when both
    // are known (at most 5 s old).
    bool GetHeelTrim(Angle& heel, Angle& trim);
    // Heel, pitch and yaw rates (degrees per second) of the heel source, else of the
    // board; true when the heel and pitch rates are known.
    bool GetRollPitchYawRate(double& heelRate, double& pitchRate, double& yawRate);

    // Starts an offset calibration of the board's sensor unless one is running. Refused,
    // with an error line, on hardware version 2, whose offsets are the counts per g.
    void StartCalibration();
    bool IsCalibrating();

    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

    // Angles for hardware version 2 and for later hardware, for the present mounting; an
    // output is written only when the mounting and the readings give it.
    void CalculateHeelTrimV2(double x, double y, double z, double& heel, double& trim) const;
    void CalculateHeelTrimV3(double x, double y, double z, double& heel, double& trim) const;
    static void CalculateAngle3Axis(double x, double y, double z, double& heel, double& trim);

    // What the configuration gave, for the status pages and tests.
    unsigned short GetHeelSourcePair();
    int GetMounting();
    int GetBackPlate();
    int GetCableExit();
    struct AxisCalibration
    {
        int32_t centre;
        int32_t offset;
        int16_t gyroOffset;
        double gyroRate;
    };
    // Axis 0 X, 1 Y, 2 Z.
    AxisCalibration GetAxisCalibration(int axis);

private:
    // Calibration requests come from the web interface: their refusals are rate-limited.
    static constexpr int cCalibrationRefusedLogId = 0xB930;
    static constexpr int cOffsetsKeptLogId = 0xB931;
    void Update(const DataItem& item) override;
    // The computations; the caller holds m_mutex.
    void CalculateHeelAngle();
    void CalculateGyros();
    void CalibrateSensor();
    void ValidateLocked();

    MessageQueue<DataItem>* Bus() const { return m_messageQueue; }

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;
    bool m_enabled = false;
    int32_t m_mounting = eMountingNotSet;
    int32_t m_backPlate = eBackPlateDown;
    int32_t m_cableExit = eCableExitNone;
    unsigned short m_heelSourcePair = 0x0E00;
    uint64_t m_uniqueId = 0;
    double m_heelOffset = 0.0;
    double m_trimOffset = 0.0;
    bool m_calibrating = false;
    std::array<AxisConfigInfo, 3> m_axes;
    std::mutex m_mutex;
};
