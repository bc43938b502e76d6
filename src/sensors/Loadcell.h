#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

class ConfigManager;
class DatabaseAccess;
class DataItem;

// The calibration of one amplifier board's loadcell.
struct LoadcellConfiguration
{
    float load = 0.0F;  // the calibration load
    int32_t raw = 0;    // the raw count measured at that load
    float zero = 0.0F;  // the raw count at zero load
    float gain = 0.0F;  // load per count: load / (raw - zero)
    int32_t setting = 0; // amplifier setting exchanged with the board
};

// The calibration of one DCell instance: load = (raw - offset) / span x scale.
struct DCellConfiguration
{
    float offset = 0.0F;
    float span = 0.0F;
    float scale = 0.0F;
};

// Loadcell inputs: the raw counts of the second-generation amplifier boards and of the
// DCell devices become loads, and the NMEA 2000 loadcell stations and third-generation
// amplifier channels heard in each 10 s period are listed in the configuration.
//
// The calibration tables and the station set are static, shared with the amplifier-board
// dialogue and the Expedition output, under one process-wide lock; no lock is held while
// calling the bus, the configuration, the database or the amplifier-board dialogue.
class Loadcell : private IDataItemObserver
{
public:
    Loadcell(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    ~Loadcell() override;
    Loadcell(const Loadcell&) = delete;
    Loadcell& operator=(const Loadcell&) = delete;

    // Rebuilds the calibrations from sections "Loadcell" and "DCell" and tells each
    // amplifier board its calibration. A malformed entry is skipped with an error line.
    void LoadConfig();

    // Every 10 s on the maintenance thread, in this order.
    void UpdateDatabaseWithN2KLoadcellsInfo();
    void UpdateDatabaseWithKVR3Channels();

    // The record of the sender pair (sender << 8 | instance), or the default record
    // {12500, 1250000, 0, 0.01, 3} when the board has none.
    static LoadcellConfiguration GetLoadcellConfiguration(unsigned short senderPair);
    // Stores load, raw, zero and setting for the pair (creating the record) and derives
    // the gain; a board whose raw count equals its zero gets gain 0, and its readings give
    // no load.
    static void SetLoadcellConfiguration(unsigned short senderPair, float load, int raw, float zero, int setting);
    static void SetDCellConfiguration(eSenderInstance instance, float offset, float span, float scale);
    // The NMEA 2000 loadcell stations heard since the last database update.
    static std::set<int> GetN2kLoadcells();

    // Empties the tables (tests).
    static void ClearForTesting();

private:
    void Update(const DataItem& item) override;

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    // Per third-generation board instance, the channels heard this period and when.
    std::map<eSenderInstance, std::map<int, std::chrono::steady_clock::time_point>> m_kvr3Channels;
    std::mutex m_mutex;

    static std::map<unsigned short, LoadcellConfiguration> m_loadcellConfig;
    static std::map<eSenderInstance, DCellConfiguration> m_dcellConfig;
    static std::set<int> m_n2kLoadcells;
    static std::mutex m_configLock;
};
