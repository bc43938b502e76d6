#pragma once

#include "calc/SpeedSource.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "n2k/ICanObserver.h"
#include "store/BoatSpeedInput.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class ConfigManager;
class DataArray;
class DatabaseAccess;
class DataStore;

// The boat-speed component. So far only its configured speed inputs (NMEA 2000 inputs
// bound to their devices), the queries that the position and pulse history asks about the
// current input, and the trip log that a configuration restore clears; the speed
// calculation, change-over and the rest of the logs are not here yet.
class BoatSpeed : private IDataItemObserver, private ICanObserver, public BoatSpeedInput
{
public:
    BoatSpeed(ConfigManager& config, DatabaseAccess& database, DataStore& dataStore,
              MessageQueue<DataItem>* messageQueue);
    ~BoatSpeed() override;

    // The position and pulse history registers itself (and clears the pointer when it goes).
    void SetDataArray(DataArray* dataArray) override;

    // (Re)builds the speed inputs from the configuration; the default input becomes current.
    void LoadConfig();

    // The sender and instance of the current input; 0 and 255 when there is none.
    eSenderId GetSenderId() override;
    eSenderInstance GetSenderInstance() override;
    // True when an enabled input has that sender.
    bool IsSenderIdEnabled(eSenderId sender);
    // True when GNSS speed is not used and the current input is a paddle wheel (sender 1 or 2).
    bool IsPulseSource() override;
    // Pulses per second per knot of the current paddle wheel; 0 for any other input.
    double GetCurrentPulseFreq() override;
    // The "SpeedInput" / "UseGPS" setting: GNSS speed over ground is the boat speed.
    bool IsUsingSOG() const override { return m_useSOG.load(); }

    // Sets the trip log (metres).
    void SetTripLog(double metres);

private:
    void Update(const DataItem& item) override;
    // An NMEA 2000 device (speed or any type) now sits at the address.
    void CanDeviceUpdated(eSourceType type, unsigned long uniqueId, unsigned char address) override;
    // Binds every NMEA 2000 input to its device's present address again (reload id 5).
    void RebindCanDevices();
    void LoadEstimatorValues();
    // The current input when it exists; the caller holds m_mutex.
    const SpeedSource* CurrentSource() const;

    ConfigManager& m_config;
    DatabaseAccess& m_database;
    DataStore& m_dataStore;
    std::map<int, std::unique_ptr<SpeedSource>> m_sources;
    std::mutex m_mutex;
    DataArray* m_dataArray = nullptr;
    int m_currentSource = 0;
    std::atomic<bool> m_useSOG{false};
    int m_numSources = 0;
    double m_tripLog = 0.0;
};
