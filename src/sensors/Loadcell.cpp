#include "sensors/Loadcell.h"

namespace
{
const LoadcellConfiguration m_defaultConfig{12500.0F, 1250000, 0.0F, 0.01F, 3};
}

std::map<unsigned short, LoadcellConfiguration> Loadcell::m_loadcellConfig;
std::mutex Loadcell::m_configLock;

LoadcellConfiguration Loadcell::GetLoadcellConfiguration(unsigned short senderPair)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    auto it = m_loadcellConfig.find(senderPair);
    return it != m_loadcellConfig.end() ? it->second : m_defaultConfig;
}

void Loadcell::SetLoadcellConfiguration(unsigned short senderPair, float load, int raw, float zero, int setting)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    LoadcellConfiguration& record = m_loadcellConfig[senderPair];
    record.load = load;
    record.raw = raw;
    record.zero = zero;
    const float span = static_cast<float>(raw) - zero;
    record.gain = span != 0.0F ? load / span : 0.0F;
    record.setting = setting;
}

void Loadcell::ClearForTesting()
{
    std::lock_guard<std::mutex> lock(m_configLock);
    m_loadcellConfig.clear();
}
