#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"

#include <cstdint>
#include <mutex>

class Angle;
class ConfigManager;
class DataItem;
class DataStore;
class DatabaseAccess;

// The configured rudder-angle source ([Rudder] "Source", with "Instance" for an NMEA 0183
// source and "uniqueid" for an NMEA 2000 one) and its current angle for the output side.
// The source is loaded on the bus thread, moved by the device registry's notices and read
// by the output threads, under one mutex.
class RudderData : private IDataItemObserver, public ICanObserver
{
public:
    RudderData(ConfigManager& config, DatabaseAccess* database, DataStore& dataStore,
               MessageQueue<DataItem>* messageQueue);
    ~RudderData() override;

    RudderData(const RudderData&) = delete;
    RudderData& operator=(const RudderData&) = delete;

    // The rudder angle (degrees) the source last published. False with the angle untouched
    // when no source is set; false with the angle unset when the source has no fresh value.
    bool GetRudderAngle(Angle& angle);

    void LoadConfig();

    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

private:
    void Update(const DataItem& item) override;

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStore& m_dataStore;

    std::mutex m_mutex;
    uint64_t m_uniqueId = 0;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = eInstanceInternal;
};
