#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DampingManager;
class DatabaseAccess;
class DataItem;
class ManOverboard;

namespace AnalogueConstants
{
// The function of an analogue channel ("Function").
enum eAnalogueType : int32_t
{
    eGeneralLinear = 0,
    eRudderAngle = 1,
    eMastRotation = 2,
    eHeelAngle = 3,
    eTrimAngle = 4,
    eAirTemperature = 5,
    eSeaTemperature = 6,
    eManOverboard = 7,
};
} // namespace AnalogueConstants

// One calibration point of an analogue channel: input (volts, milliamperes on the 0-20 mA
// input) and the value it gives.
struct InterpolationPoint
{
    double input = 0.0;
    double value = 0.0;
};

// One analogue input channel, keyed by (sender << 16) | (instance << 8) | channel.
struct AnalogueConfigData
{
    int32_t key = 0;
    int32_t type = 0;
    bool enabled = false;
    double lastValue = 0.0;
    bool valid = false;
    // When its last value went to its damping filter (milliseconds since midnight); -1
    // when none has since the filter was last emptied.
    int64_t dampedAtMs = -1;
    double referenceScale = 0.0;
    bool use5VReference = false; // measured against the board's 5 V reference, else 12 V
    uint16_t senderPair = 0;
    uint32_t sensorField = 0;
    uint32_t calcField = 0;
    bool thermistor = false;
    int32_t thermistorB = 0;
    double tempOffset = 0.0;
    bool mobInput = false;
    std::vector<InterpolationPoint> points; // inputs increasing
};

// One row of the analogue function table: only the type and the sensor field are read.
struct LinearTypes
{
    int32_t type;
    double minimum;
    double maximum;
    uint8_t spare[8];
    uint32_t rawField;
    uint32_t sensorField;
};

extern const std::vector<LinearTypes> linearTypes;

// Analogue inputs: the raw counts of the analogue boards, the main interface board and the
// second-generation amplifier boards become calibrated values (published as the board's own
// values, damped, and as this processor's sensor value where the channel's function asks;
// the heel and trim channels' readings as the processor's instance 1, which the heel source
// reads and adds its offsets to).
// A man-overboard channel, and the main interface board's MOB contact when it closes, raise
// man overboard instead.
//
// The channel table is static and shared with the amplifier-board dialogue, which reads and
// writes it without an object; one process-wide lock guards it. A configuration load builds
// the new table aside and swaps it in, then tells the amplifier boards their calibration
// with the lock released (that dialogue reads the table back).
class Analogue : private IDataItemObserver
{
public:
    using MOBTrigger = std::function<void()>;
    // Milliseconds since midnight.
    using Clock = std::function<int64_t()>;
    // A damping filter forgets its samples when its channel's reading is invalid or has
    // been silent for longer than this: the first value back is not averaged with old ones.
    static constexpr int64_t cDampingGapMs = 5000;

    Analogue(ConfigManager& config, DampingManager* dampingManager, DatabaseAccess* database,
             ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue);
    ~Analogue() override;
    Analogue(const Analogue&) = delete;
    Analogue& operator=(const Analogue&) = delete;

    // The call that raises man overboard with source "Processor".
    void SetMOBTrigger(MOBTrigger trigger);
    // The clock of the damping times (the system's by default).
    void SetClock(Clock clock);

    void LoadConfig();
    void ReloadConfigurationData();

    // Converts one channel reading (key, channel, raw count, reference count) into the
    // processor item, the heel item (the heel and trim channels' readings, under
    // HeelAngle::cAnalogueHeelPair) and the board item.
    void ProcessAnalogData(int key, int channel, int raw, int reference, DataItem& processorItem,
                           DataItem& heelItem, DataItem& boardItem);
    // Input voltage (volts out) and calibrated value of a linear channel; NaN when the
    // board versions are not known yet.
    static double NormaliseData(AnalogueConfigData& record, int raw, int reference, double& volts);

    // Copies the channel's record and answers true; false, out untouched, when the
    // channel is not configured.
    static bool GetAnalogueConfiguration(int key, AnalogueConfigData& out);
    // Replaces the channel's calibration by (0 V, minimum) and (5 V or 12 V, maximum)
    // and sets its reference flag; a channel not in the table is added, disabled.
    static void SetAnalogueConfiguration(int key, double minimum, double maximum, bool use5VReference);

    static eFieldId GetSensorFieldId(AnalogueConstants::eAnalogueType type);
    static eFieldId ConvertChannelToCalcFieldId(int channel);
    static eFieldId ConvertChannelToReferenceFieldId(int channel);
    // The field of a channel's offset value: 0x1826 to 0x182A for channels 1 to 5, else 0.
    static eFieldId ConvertChannelToOffsetFieldId(int channel);
    static eFieldId ConvertChannelToVoltageFieldId(int channel);
    static eFieldId ConvertChannelToExportFieldId(int key);
    static int ConvertRawFieldIdToChannel(eFieldId field);
    static bool ConvertReference(const std::string& reference);

    // Empties the table (tests).
    static void ClearForTesting();

    static const char* const c5vReference;
    static const char* const c12vReference;

private:
    void Update(const DataItem& item) override;
    // Reads one channel section into record; false, with an error line naming the
    // section, when a value of it is malformed.
    bool ReadChannel(const std::string& section, int type, AnalogueConfigData& record);
    void TriggerMOB();

    ConfigManager& m_config;
    DampingManager* m_dampingManager;
    DatabaseAccess* m_database;
    ManOverboard* m_manOverboard;
    bool m_heelFromSensor = false;
    MOBTrigger m_mobTrigger;
    Clock m_clock;
    // The MOB contact of each main interface board instance as last reported (bus thread).
    std::map<int, bool> m_mobContactClosed;

    static std::map<int, AnalogueConfigData> m_configData;
    static std::mutex m_mutex;
};
