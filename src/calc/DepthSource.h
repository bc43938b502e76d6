#pragma once

#include "core/SenderIds.h"

#include <cstdint>
#include <string>

// One configured depth source: where its depth comes from and its transducer datum.
struct DepthSource
{
    std::string m_name;
    eSenderId m_sender = eSenderNone;
    // For an NMEA 2000 source the device's bus address; 255 while not bound.
    eSenderInstance m_instance = eInstanceAll;
    double m_datum = 0.0;       // metres, added to the measured depth
    std::string m_baudRate;     // NMEA 0183 sources; kept, not used here
    uint64_t m_canUniqueId = 0; // NMEA 2000 sources; 0 while not bound
    std::string m_canSourceSerial;
    uint8_t m_sourceNumber = 255; // the record's own index once configured
    bool m_configured = false;    // loaded with a known sender
};
