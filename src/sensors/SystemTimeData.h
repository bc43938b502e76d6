#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"

#include <cstdint>
#include <memory>
#include <mutex>

class ConfigManager;
class DataItem;
class DatabaseAccess;
class TimeDelta;

// Ties universal time to the configured external time source ([Time Source] "Source",
// "Instance", "uniqueid", "Auto", "TimezoneOffset"): every external time (field 0x1147)
// from that source, while "Auto" is on, is compared with UT, the difference is fed to the
// offset tracker and republished with its mean (0x1147, 0x1148, 0x1149). A time outside
// the years 2000 to 2099 is dropped with a line. The clock itself is only ever set
// through TimeUtility::CompareTimes and the clock setter the application installed.
class SystemTimeData : private IDataItemObserver, public ICanObserver
{
public:
    SystemTimeData(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    ~SystemTimeData() override;

    SystemTimeData(const SystemTimeData&) = delete;
    SystemTimeData& operator=(const SystemTimeData&) = delete;

    void LoadConfig();

    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;

    // Plausible external times: 2000-01-01 to 2099-12-31 (seconds since the epoch, UTC).
    static constexpr double cEarliestTime = 946684800.0;
    static constexpr double cLatestTime = 4102444800.0;

private:
    void Update(const DataItem& item) override;
    void TakeExternalTime(double reading);

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    std::unique_ptr<TimeDelta> m_timeDelta;

    std::mutex m_mutex;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = eInstanceAll;
    uint64_t m_uniqueId = 0;
    bool m_autoSync = false;
};
