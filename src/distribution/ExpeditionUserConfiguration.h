#pragma once

#include "core/FieldIds.h"

#include <cstdint>

// One export row of the Expedition link: the data field sent to Expedition on one of its
// user channels, and the sender pair it is read from (sender in the high byte, instance
// in the low byte).
struct ExpeditionUserConfiguration
{
    eFieldId field = static_cast<eFieldId>(0);
    uint16_t senderPair = 0;
    uint32_t channel = 0;
    bool enabled = true;
};
