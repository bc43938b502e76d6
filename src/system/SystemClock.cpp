#include "system/SystemClock.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/TimeUtility.h"
#include "system/SystemUtility.h"
#include "system/TimeDelta.h"

#include <string>

SystemClock::SystemClock(ConfigManager& config) : m_config(config)
{
}

bool SystemClock::SetSystemClock(DatabaseAccess* database, double utSeconds)
{
    if (!SystemUtility::UpdateSystemDateTime(utSeconds))
        return false;
    // A new mean may be applied on the day the clock was set.
    TimeDelta::m_dayOfTimeSet = 0;
    const std::string now = std::to_string(TimeUtility::CurrentTimestampSeconds());
    // The running configuration learns it at once: the database is read again only at
    // the next reload, and until then every day change would arm the setting again.
    m_config.InsertValue(Section::cTimeSource, Key::cDateSystemTimeUpd, now);
    if (database != nullptr)
    {
        database->QueueDatabaseUpdate(Section::cTimeSource, Key::cDateSystemTimeUpd, now);
        database->QueueDatabaseUpdate(Section::cTimeSource, Key::cSystemTimeOffset, "0");
    }
    return true;
}

void SystemClock::ArmWhenDue()
{
    // Seconds since the epoch pass 32 bits in 2038: read as a 64-bit number.
    const int64_t updated =
        static_cast<int64_t>(m_config.GetValue_uint64(Section::cTimeSource, Key::cDateSystemTimeUpd));
    // No last setting (none stored, or none that reads as a time: 0) is a clock never set,
    // due whatever it reads: a board without a real-time clock starts in 1970, which would
    // look set moments ago. A clock that reads before its last setting lost its time (such
    // a board after a power loss): it is due as much as one set too long ago.
    const int64_t sinceSet = TimeUtility::CurrentTimestampSeconds() - updated;
    if (updated == 0 || sinceSet > cMaxAgeSeconds || sinceSet < 0)
    {
        TimeUtility::m_setSystemTime = true;
        TimeUtility::m_setSystemTimeCounter = cReadingsBeforeSetting;
    }
}
