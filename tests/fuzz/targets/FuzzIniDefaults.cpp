// The INI defaults file, from its bytes: every line is read into the store, and every
// value is then read back through each typed accessor the daemon uses.
#include "FuzzTargets.h"

#include "config/ConfigManagerImplementation.h"

#include <cctype>
#include <string>
#include <vector>

namespace
{
bool LowerCase(const std::string& text)
{
    for (unsigned char c : text)
        if (std::isupper(c))
            return false;
    return true;
}
} // namespace

int FuzzIniDefaults(const uint8_t* data, size_t size)
{
    // One store for the process: a new one would read the configuration file of $HOME first.
    // It is left empty, so that an input frees all it took (else every input would cost
    // the fuzzer a leak scan).
    static ConfigManagerImplementation* store = new ConfigManagerImplementation;
    ConfigManagerImplementation& config = *store;
    config.ClearConfigMap();
    config.LoadText(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& section : config.GetConfigMap())
    {
        FuzzCheck(!section.first.empty(), "a value was stored under an empty section name");
        FuzzCheck(LowerCase(section.first), "a section name was stored with capitals");
        for (const auto& key : section.second)
        {
            FuzzCheck(!key.first.empty(), "a value was stored under an empty key");
            FuzzCheck(LowerCase(key.first), "a key was stored with capitals");
            config.GetIntValue(section.first, key.first);
            config.GetDoubleValue(section.first, key.first);
            config.GetBoolValue(section.first, key.first);
            config.GetValue_uint64(section.first, key.first);
            std::vector<std::string> list;
            config.GetStringList(section.first, key.first, list, ',');
        }
    }
    config.ClearConfigMap();
    return 0;
}
