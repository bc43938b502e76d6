#pragma once

#include "core/FieldIds.h"

#include <cstdint>

// How a configured Fastnet input is handled.
enum eHandler : uint32_t
{
    eHandlerPosition = 0,
    eHandlerHeading = 1,
    eHandlerNormal = 2,
};

// One Fastnet input: the node (0: any node) and channel that carry a value and the
// field it is published as.
struct InputConfig
{
    uint8_t node = 0;
    uint16_t channel = 0;
    eFieldId field = static_cast<eFieldId>(0);
    bool enabled = false;
    eHandler handler = eHandlerNormal;
};
