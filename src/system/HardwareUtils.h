#pragma once

class DatabaseAccess;

// What the main interface board can do, recorded for the web front end.
class HardwareUtils
{
public:
    // Queues section "Hardware", keys "SupportsFastnetTest", "SupportsExtendedAnalogue"
    // and "SupportsGyroData" ("true" or "false") for the board type: above 50 all three,
    // 39 to 50 extended analogue and gyro, 38 extended analogue only, 37 or less (also
    // -1, not known) none.
    static void UpdateHardwareSupport(DatabaseAccess* database, int boardType);
};
