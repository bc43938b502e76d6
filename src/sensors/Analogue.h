#pragma once

#include "core/FieldIds.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// One calibration point of an analogue channel: input (volts) and the value it gives.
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

// Analogue inputs. So far the channel table that the amplifier-board dialogue reads and
// writes through these static operations.
class Analogue
{
public:
    // Copies the channel's record and answers true; false, out untouched, when the
    // channel is not configured.
    static bool GetAnalogueConfiguration(int key, AnalogueConfigData& out);
    // Replaces the channel's calibration by (0 V, minimum) and (5 V or 12 V, maximum)
    // and sets its reference flag; a channel not in the table is added, disabled.
    static void SetAnalogueConfiguration(int key, double minimum, double maximum, bool use5VReference);

    // The field of a channel's offset value: 0x1826 to 0x182A for channels 1 to 5, else 0.
    static eFieldId ConvertChannelToOffsetFieldId(int channel);

    // Empties the table (tests).
    static void ClearForTesting();

private:
    static std::map<int, AnalogueConfigData> m_configData;
    // Recursive: a configuration load that holds it may have a board told its calibration,
    // which reads the table again.
    static std::recursive_mutex m_configLock;
};
