#pragma once

#include "core/FieldIds.h"

#include <atomic>
#include <cstdint>
#include <string>

class ConfigManager;
class DataItem;
class DataStore;
class DatabaseAccess;
template <typename T>
class MessageQueue;

// The alarm manager: the fixed table of seven alarms and the process-wide relay flags
// from which the maintenance loop drives the interface board's man-overboard and general
// alarm contact closures. So far the table's names, the alarm list for the database and
// the relay flags; the alarms are evaluated once their configuration is loaded, which
// comes with the alarm settings.
class Alarm
{
public:
    Alarm(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
          MessageQueue<DataItem>* messageQueue);
    ~Alarm();

    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    static Alarm* GetInstance();

    // The alarm list for section "Alarms", key "AlarmList": name, unit name and field id
    // ("0x%04x") of every alarm in table order, all joined by ",".
    std::string GetDatabaseConfigData() const;
    // One pass over the alarm table; once per maintenance tick.
    void ProcessAlarms();

    // Relay flags, set by the alarm side and by man overboard, read and cleared by the
    // maintenance loop: the relay is to be on, the state changed and is to be sent again,
    // and the maintenance ticks until the relay switches itself off (0 or less: never).
    static std::atomic<bool> m_mobActive;
    static std::atomic<bool> m_mobChanged;
    static std::atomic<int32_t> m_mobTimeOut;
    static std::atomic<bool> m_generalActive;
    static std::atomic<bool> m_generalChanged;
    static std::atomic<int32_t> m_generalTimeOut;

private:
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;
    MessageQueue<DataItem>* m_messageQueue;

    static std::atomic<Alarm*> m_sInstance;
};
