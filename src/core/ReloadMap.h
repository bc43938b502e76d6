#pragma once

#include "core/SenderIds.h"

#include <cstddef>

// One row of the reload map: a reload hint that the web front end sends after it changed the
// configuration, and the reload id of the configuration notice that the hint becomes.
struct _reloadmap
{
    const char* hint;
    eConfigId id;
};

constexpr size_t cReloadMapRows = 35;

// The one table of reload ids. Look hints up with FieldLookup::GetConfigIdFromString (case-blind;
// a hint without a row gives eConfigNone). Hints that have no row on purpose: "ReloadAll",
// "IPAddress" and "SlotDefs".
extern const _reloadmap reloadMap[cReloadMapRows];
