#pragma once

#include "core/SenderIds.h"

#include <string>
#include <vector>

// One row of the reload map: a reload hint that the web front end sends after it changed the
// configuration, and the reload id of the configuration notice that the hint becomes.
struct _reloadmap
{
    std::string hint;
    eConfigId id;
};

// The one table of reload ids, 35 rows, built from the reload-hint names (Key::cDBReload...)
// during static initialisation. Look hints up with FieldLookup::GetConfigIdFromString
// (case-blind; a hint without a row gives eConfigNone, but Key::cDBReloadAll gives
// eConfigReloadAll). Hints without a row on purpose: Key::cDBReloadAll,
// Key::cDBReloadIPAddress and Key::cDBReloadSlotDefs.
extern const std::vector<_reloadmap> reloadMap;
