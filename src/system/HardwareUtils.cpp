/*
 * Derives three capability flags from the board type, each with its own threshold, and queues them
 * as text; with a null database nothing is queued.
 */
#include "system/HardwareUtils.h"

#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"

namespace
{
const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
}
} // namespace

void HardwareUtils::UpdateHardwareSupport(DatabaseAccess* database, int boardType)
{
    if (database == nullptr)
        return;
    // This limit is exclusive, the two below are inclusive: type 50 gives false, true, true.
    database->QueueDatabaseUpdate(Section::cHardware, Key::cSupportsFastNetTest, TrueFalse(boardType > 50));
    database->QueueDatabaseUpdate(Section::cHardware, Key::cSupportsExtendedAnalogue, TrueFalse(boardType >= 38));
    database->QueueDatabaseUpdate(Section::cHardware, Key::cSupportsGyroData, TrueFalse(boardType >= 39));
}
