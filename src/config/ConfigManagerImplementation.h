#pragma once

#include "config/ConfigManager.h"

#include <iosfwd>
#include <map>
#include <mutex>
#include <string>

// The configuration store: section name to (key name to value), names kept in lower
// case. Filled from the INI defaults file $HOME/OZProc/conf/OZ_Config.cfg at
// construction; the configuration database lays its rows over it with InsertValue.
// It never writes a file. One mutex guards the map; every operation holds it only for
// its own map access, and typed values are converted after it is released.
class ConfigManagerImplementation : public ConfigManager
{
public:
    using SectionMap = std::map<std::string, std::string>;
    using ConfigMap = std::map<std::string, SectionMap>;

    static constexpr const char* cApplicationPath = "OZProc";
    static constexpr const char* cConfigDirectory = "conf";
    static constexpr const char* cConfigFilename = "OZ_Config.cfg";

    // Loads the defaults file; a missing file leaves an empty store.
    ConfigManagerImplementation();
    ~ConfigManagerImplementation() override = default;

    ConfigManagerImplementation(const ConfigManagerImplementation&) = delete;
    ConfigManagerImplementation& operator=(const ConfigManagerImplementation&) = delete;

    bool DeleteKey(std::string section, std::string key) override;
    bool DeleteSection(std::string section) override;
    bool GetBoolValue(std::string section, std::string key) override;
    double GetDoubleValue(std::string section, std::string key) override;
    int GetIntValue(std::string section, std::string key) override;
    std::list<std::string> GetKeys(std::string section) override;
    SectionMap GetSection(std::string section) const override;
    bool GetSectionPrefix(std::string prefix, ConfigMap& out) override;
    bool GetStringList(std::string section, std::string key, std::vector<std::string>& out,
                       char separator) override;
    std::string GetStringValue(std::string section, std::string key) override;
    uint64_t GetValue_uint64(std::string section, std::string key) override;
    bool HasKey(std::string section, std::string key) override;
    bool HasSection(std::string section) override;
    bool InsertValue(std::string section, std::string key, const std::string& value) override;
    bool SetValue(std::string section, std::string key, const std::string& value) override;

    // Loads the defaults file over what the store holds. False when it cannot be read.
    bool LoadConfig();
    // Loads an INI file over what the store holds (values of the same section and key are
    // replaced, nothing is removed). False when the file cannot be opened or read.
    bool LoadValues(std::string path);
    // The same for INI text already in memory (a received or stored file's bytes). False
    // only when the text cannot be read.
    bool LoadText(const std::string& text);
    // Splits a key line at its first '=' into trimmed key and value; false without '='.
    static bool Split(std::string line, std::string& key, std::string& value);

    // The whole map, copied under the lock (backup, display channel names).
    ConfigMap GetConfigMap() const;
    // Empties the whole map under the lock (restore, factory reset).
    void ClearConfigMap();
    // Replaces the whole map at once under the lock (a restore hands the running
    // store the restored configuration); readers never see it empty or half built.
    void ReplaceConfigMap(ConfigMap configuration);

private:
    // Reads INI lines from the stream into the store; false on a read error.
    bool LoadValues(std::istream& file);
    bool StoreValue(std::string section, std::string key, const std::string& value, bool createSection);
    // The stored value, or an empty text; the names must already be lower case.
    std::string GetValue(const std::string& section, const std::string& key) const;
    // Lowers both names in place, then GetValue.
    std::string ReadValue(std::string& section, std::string& key) const;

    mutable std::mutex m_mutex;
    ConfigMap m_configMap;
};
