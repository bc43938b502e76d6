#pragma once

#include "core/SystemClockSetter.h"

#include <cstdint>

class ConfigManager;

// Sets the operating-system clock from an outside time source and keeps the record of
// when it last did ([Time Source] "DateSystemTimeUpdated", seconds since the epoch) in
// the running configuration as well as in the database, so that the next day change
// sees it at once. The application hands it to TimeUtility::CompareTimes.
class SystemClock : public SystemClockSetter
{
public:
    // The clock is set again when it was last set longer ago than this.
    static constexpr int64_t cMaxAgeSeconds = 90LL * 24 * 3600;
    // Outside readings to wait for after arming before the clock is set.
    static constexpr int32_t cReadingsBeforeSetting = 4;

    explicit SystemClock(ConfigManager& config);

    bool SetSystemClock(DatabaseAccess* database, double utSeconds) override;

    // Day change (and start): arms the clock setting when the clock was never set (no
    // last setting that reads as a time), was last set too long ago, or reads a time
    // before its last setting.
    void ArmWhenDue();

private:
    ConfigManager& m_config;
};
