#include "sensors/Analogue.h"

namespace
{
constexpr uint32_t cAnalogueBaseField = 0x1800;
constexpr double c5VReference = 5.0;
constexpr double c12VReference = 12.0;
} // namespace

std::map<int, AnalogueConfigData> Analogue::m_configData;
std::recursive_mutex Analogue::m_configLock;

bool Analogue::GetAnalogueConfiguration(int key, AnalogueConfigData& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    auto it = m_configData.find(key);
    if (it == m_configData.end())
        return false;
    out = it->second;
    return true;
}

void Analogue::SetAnalogueConfiguration(int key, double minimum, double maximum, bool use5VReference)
{
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    auto it = m_configData.find(key);
    if (it == m_configData.end())
    {
        AnalogueConfigData record;
        record.key = key;
        record.senderPair = static_cast<uint16_t>(static_cast<uint32_t>(key) >> 8);
        record.sensorField = cAnalogueBaseField;
        record.calcField = cAnalogueBaseField + (static_cast<uint32_t>(key) & 0xFF);
        it = m_configData.emplace(key, record).first;
    }
    it->second.use5VReference = use5VReference;
    it->second.points = {InterpolationPoint{0.0, minimum},
                         InterpolationPoint{use5VReference ? c5VReference : c12VReference, maximum}};
}

void Analogue::ClearForTesting()
{
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    m_configData.clear();
}

eFieldId Analogue::ConvertChannelToOffsetFieldId(int channel)
{
    if (channel < 1 || channel > 5)
        return static_cast<eFieldId>(0);
    return static_cast<eFieldId>(eFieldAnalogueOffsetCh1 + channel - 1);
}
