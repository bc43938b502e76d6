#pragma once

#include "core/IDataItemObserver.h"
#include "n2k/GarminData.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ConfigManager;

// The Garmin user-data items of section "GarminUserData": one per key containing
// "userdata", in the slot given by the key's digits. Reloads on the configuration
// notices "Garmin" and reload-all.
class GarminUserData : public IDataItemObserver
{
public:
    using Items = std::map<int, std::unique_ptr<GarminData>>;

    GarminUserData(ConfigManager& config, MessageQueue<DataItem>* messageQueue);
    ~GarminUserData() override;

    void Update(const DataItem& item) override;
    // Rebuilds the items from the configuration.
    void LoadConfig();

    // Runs visit on the items under their lock: a reload waits until it has returned,
    // so the items stay alive while visit reads or updates them. visit must not call
    // LoadConfig.
    void WithItems(const std::function<void(Items&)>& visit);

    // The Garmin format code of a Fastnet display format; 0 for none.
    static int ConvertFastnetFormat(uint8_t fastnetFormat);

private:
    ConfigManager& m_config;
    std::mutex m_itemsMutex;
    Items m_items;
};
