#pragma once

#include "core/IDataItemObserver.h"
#include "displays/ChannelInfo.h"
#include "distribution/ExpeditionChannelInfo.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DataItem;
class UserChannels;

// The Expedition channel configuration, owned by the distribution thread.
// Export: section "OZPExport", keys "user<n>" = "field,enabled[,sender,instance,...]": the
// field goes to Expedition channel 172 + n ("User n").
// Import: "Expedition"/"Formats" (triples channel,format code,label) records labels and
// display formats; "Expedition"/"remote<n>" = "channel[,x,label]" shows the received
// Expedition channel on user channel 239 + n (node 9), its source field 0x6800 + channel
// from sender pair 0x1214.
// Both are loaded at construction and on the "Expedition" and reload-all notices, on the
// bus thread. The export list and the import map are rebuilt under one mutex that the
// four read operations (output threads) also take.
class ExpeditionChannelInfoImplementation : public IDataItemObserver, public ExpeditionChannelInfo
{
public:
    static constexpr uint8_t cNode = 9;
    static constexpr unsigned char cDefaultFormat = 0x61;
    static constexpr int cFirstExportChannel = 172;
    static constexpr int cFirstImportUserChannel = 239;
    // The Expedition channels that can be received (fields 0x6801 to 0x6981).
    static constexpr int cFirstImportChannel = 1;
    static constexpr int cLastImportChannel = 385;

    ExpeditionChannelInfoImplementation(ConfigManager& config, MessageQueue<DataItem>* messageQueue,
                                        UserChannels* userChannels);
    ~ExpeditionChannelInfoImplementation() override;
    ExpeditionChannelInfoImplementation(const ExpeditionChannelInfoImplementation&) = delete;
    ExpeditionChannelInfoImplementation& operator=(const ExpeditionChannelInfoImplementation&) = delete;

    // Configuration notices "Expedition" (27) and reload all (38): both loads again.
    void Update(const DataItem& item) override;
    void LoadImportConfig();
    void LoadExportConfig();

    std::string GetChannelLabel(ExChannel channel) override;
    unsigned char GetChannelFormat(ExChannel channel) override;
    std::vector<ExpeditionUserConfiguration> GetExportChannels() override;
    bool IsAlternatingEnabled() override;

    // The byte a "Formats" code stands for.
    static unsigned char FormatForCode(int code);

private:
    std::string LabelLocked(ExChannel channel) const;
    unsigned char FormatLocked(ExChannel channel) const;

    ConfigManager& m_config;
    UserChannels* m_userChannels;
    std::mutex m_mutex;
    bool m_alternating = true;
    std::map<ExChannel, ChannelInfo> m_importMap;
    std::vector<ExpeditionUserConfiguration> m_exportList;
};
