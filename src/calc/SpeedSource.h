#pragma once

#include "core/SenderIds.h"

#include <cstdint>

// One boat-speed input of the boat-speed component. So far only where it comes from,
// whether it is in use and the pulses per knot of a paddle wheel.
class SpeedSource
{
public:
    virtual ~SpeedSource() = default;

    // Pulses per second per knot of a paddle wheel (configuration key "PulseFreq").
    double m_pulsesPerKnot = 5.0;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = eInstanceAll;
    // The NMEA 2000 device the input is bound to (0: none).
    uint64_t m_uniqueId = 0;
    bool m_enabled = false;
};
