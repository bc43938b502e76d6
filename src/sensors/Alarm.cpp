#include "sensors/Alarm.h"

#include "config/ConfigDefinitions.h"

#include <cstdio>

namespace
{
// Name, unit (index into UnitTypeStr) and watched field of each alarm, in table order.
struct AlarmRow
{
    const char* name;
    int unitType;
    eFieldId fieldId;
};

constexpr AlarmRow cAlarmRows[] = {
    {"Shallow Water", 0, eFieldDepthWithDatumM},
    {"Deep Water", 0, eFieldDepthWithDatumM},
    {"Low True Wind Speed", 1, eFieldTrueWindSpeedKts},
    {"High True Wind Speed", 1, eFieldTrueWindSpeedKts},
    {"1Hr Pressure Change", 5, eFieldBaro1hrChangeMbar},
    {"Anchor Alarm", 0, eFieldAnchorWatchDistance},
    {"Fastnet Alarm", 6, eFieldFastnetSystemAlarm},
};
} // namespace

std::atomic<bool> Alarm::m_mobActive{false};
std::atomic<bool> Alarm::m_mobChanged{false};
std::atomic<int32_t> Alarm::m_mobTimeOut{0};
std::atomic<bool> Alarm::m_generalActive{false};
std::atomic<bool> Alarm::m_generalChanged{false};
std::atomic<int32_t> Alarm::m_generalTimeOut{0};
std::atomic<Alarm*> Alarm::m_sInstance{nullptr};

Alarm::Alarm(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
             MessageQueue<DataItem>* messageQueue)
    : m_config(config), m_database(database), m_dataStore(dataStore), m_messageQueue(messageQueue)
{
    m_sInstance = this;
}

Alarm::~Alarm()
{
    Alarm* self = this;
    m_sInstance.compare_exchange_strong(self, nullptr);
}

Alarm* Alarm::GetInstance()
{
    return m_sInstance.load();
}

std::string Alarm::GetDatabaseConfigData() const
{
    std::string text;
    char fieldText[16];
    for (const AlarmRow& row : cAlarmRows)
    {
        std::snprintf(fieldText, sizeof(fieldText), "0x%04x", static_cast<unsigned>(row.fieldId));
        text += std::string(row.name) + "," + UnitTypeStr[static_cast<size_t>(row.unitType)] + "," + fieldText + ",";
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

void Alarm::ProcessAlarms()
{
    // Every alarm stays disabled until the alarm settings are loaded.
}
