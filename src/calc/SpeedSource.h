#pragma once

#include "calc/BoatSpeedCorrection.h"
#include "calc/DampingFilter.h"
#include "calc/PulseCounter.h"
#include "calc/SystemClockInterface.h"
#include "core/SenderIds.h"

#include <cstdint>
#include <memory>

class ConfigManager;

// One boat-speed input of the boat-speed component: where it comes from, the pulse ring
// of a paddle wheel with its pulses per knot, the calibration and damping of a speed that
// arrives already computed over a network, its heel correction table and its sea
// temperature offset. The boat-speed component sets and reads the fields under its own
// lock; the pulse ring has a lock of its own.
class SpeedSource : public PulseCounter<SystemClockInterface>
{
public:
    // number: the input's among the boat-speed inputs (its pulse counter's log lines are
    // limited per input).
    explicit SpeedSource(ConfigManager& config, int number = 0)
        : PulseCounter(cLogInput, number), m_heelCorrection(std::make_unique<BoatSpeedCorrection>(config))
    {
    }
    ~SpeedSource() override = default;

    // Pulses per second per knot of a paddle wheel (configuration key "PulseFreq").
    double m_pulsesPerKnot = 5.0;
    // Multiplies a speed received over a network.
    double m_calibrationFactor = 1.0;
    // The magnitude of the last speed (knots) received from this source over a network.
    double m_networkSpeed = 0.0;
    // Damps network speeds; the configured window replaces the 5 s.
    DampingFilter m_damping{5.0};
    // Creation time (milliseconds since the epoch) of the item that carried m_networkSpeed.
    int64_t m_networkSpeedTime = 0;
    // The steady clock's time it was kept (TimeUtility::SteadyMilliseconds): it is never
    // younger than the time since, whatever the system clock did.
    int64_t m_networkSpeedSteady = 0;
    std::unique_ptr<BoatSpeedCorrection> m_heelCorrection;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = eInstanceAll;
    // The NMEA 2000 device the input is bound to (0: none).
    uint64_t m_uniqueId = 0;
    bool m_enabled = false;
    // Degrees Celsius added to sea temperatures from this source.
    double m_seaTempOffset = 0.0;
};
