#pragma once

#include "core/SenderIds.h"

#include <cstdint>
#include <map>
#include <string>

// One configured heading source: where its raw heading comes from, its fixed offset
// and its compass deviation table.
struct HeadingSource
{
    std::string m_name;
    eSenderId m_sender = eSenderNone;
    // For an NMEA 2000 source the device's bus address; 255 while not bound.
    eSenderInstance m_instance = eInstanceAll;
    double m_fixedOffset = 0.0; // degrees, added to the raw heading
    std::string m_baudRate;     // NMEA 0183 sources; kept, not used here
    uint64_t m_canUniqueId = 0; // NMEA 2000 sources; 0 while not bound
    std::string m_canSourceSerial;
    // The deviation lookup interpolates between heel rows; otherwise row 0 alone is used.
    bool m_heelCorrection = false;
    // Heel index k (a heel of 5k degrees) -> heading index j (a heading of 20j degrees)
    // -> deviation in degrees.
    std::map<int32_t, std::map<int32_t, double>> m_deviation;
};
