#pragma once

#include "calc/PulseCounter.h"
#include "calc/SystemClockInterface.h"
#include "core/Angle.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "navigation/MastMotion.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

// One wind input: where it comes from, its settings, the pulse ring of a cup anemometer
// and the last values of its correction chain. The wind component reads and writes the
// fields under its wind lock; the pulse ring has a lock of its own.
class WindDataSource : public PulseCounter<SystemClockInterface>
{
public:
    // number: the input's among the wind inputs (its pulse counter's log lines are limited per
    // input).
    explicit WindDataSource(int number = 0) : PulseCounter(cWindInput, number) {}
    ~WindDataSource() override = default;

    double m_angleOffset = 0.0;        // degrees, added to every raw angle
    double m_windShear = 0.0;          // degrees, added as well
    double m_speedOffset = 0.0;        // knots, pulse sources only
    double m_pulsesPerKnot = 1.0;      // Hz per knot, pulse sources only
    double m_calibrationFactor = 1.0;  // multiplier, other sources
    std::string m_name;
    Angle m_apparentAngle;             // MAWA, then MCMAWA (-180..180)
    double m_rawSpeed = std::numeric_limits<double>::quiet_NaN();  // knots
    int64_t m_speedTime = 0;           // bus time (ms) of the input that gave the raw speed
    // The steady clock's time it was taken in (TimeUtility::CoarseSteadyMilliseconds): it is
    // never younger than the time since, whatever the system clock did.
    int64_t m_speedSteady = 0;
    // The cups' measured speed (knots) as the pulse rate last gave it, held with m_speedTime
    // through the second of readings after a restart in which the rate is unknown.
    double m_cupsSpeed = std::numeric_limits<double>::quiet_NaN();
    double m_speed = std::numeric_limits<double>::quiet_NaN();     // knots: MAWS, then MCMAWS
    double m_pulseFrequency = 0.0;     // Hz
    double m_heelSpeedCorrection = 0.0; // m/s
    double m_heelAngleCorrection = 0.0; // degrees
    bool m_heelSpeedCorrectionEnabled = false;
    bool m_heelAngleCorrectionEnabled = false;
    Angle m_correctedAngle;            // CAWA
    double m_correctedSpeed = std::numeric_limits<double>::quiet_NaN();  // CAWS, m/s
    bool m_mastRotationEnabled = false;
    unsigned short m_mastRotationPair = 0;
    eFieldId m_mastRotationField = eFieldNotConfigured;
    std::unique_ptr<MastMotion> m_mastMotion;
    bool m_mastMotionAngleEnabled = false;
    bool m_mastMotionSpeedEnabled = false;
    int32_t m_red = 0;
    int32_t m_green = 0;
    int32_t m_blue = 0;
    int32_t m_supply = 0;
    uint64_t m_uniqueId = 0;           // NMEA 2000 device, 0 = none
    std::string m_canSourceSerial;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = eInstanceAll;
};
