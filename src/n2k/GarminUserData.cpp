#include "n2k/GarminUserData.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <climits>

namespace
{
// The number formed by all decimal digits of the key, in order; 0 without digits.
// False when the number is beyond an int.
bool SlotFromKey(const std::string& key, int& slot)
{
    long long number = 0;
    for (char c : key)
    {
        if (c < '0' || c > '9')
            continue;
        number = number * 10 + (c - '0');
        if (number > INT_MAX)
            return false;
    }
    slot = static_cast<int>(number);
    return true;
}

} // namespace

GarminUserData::GarminUserData(ConfigManager& config, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config)
{
    LoadConfig();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

GarminUserData::~GarminUserData()
{
    LeaveBus();
}

void GarminUserData::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId == eConfigGarmin || item.m_configId == eConfigReloadAll)
        LoadConfig();
}

void GarminUserData::LoadConfig()
{
    EventLogger::LogEvent("Loading Garmin User Data");
    Items items;
    for (const std::string& key : m_config.GetKeys(Section::cGarmin))
    {
        if (key.find("userdata") == std::string::npos)
            continue;
        std::vector<std::string> parts = string_split(m_config.GetStringValue(Section::cGarmin, key), ',');
        if (parts.size() < 4 || (parts[2] != "true" && parts[2] != "1"))
            continue;
        int slot = 0;
        if (!SlotFromKey(key, slot))
        {
            EventLogger::LogEvent("Error: Unexpected Garmin user configuration - %s", key.c_str());
            continue;
        }
        // The field id as the channel tables write it (0x hexadecimal or decimal); the format
        // code one whole decimal number of a byte, never its low 8 bits.
        int fieldId = 0;
        long long format = 0;
        if (!read_stored_id(parts[0], fieldId) || !read_whole_number(parts[1], 0, 0xFF, format))
        {
            EventLogger::LogEvent("Error: Unexpected Garmin user configuration - %s", key.c_str());
            continue;
        }
        auto item = std::make_unique<GarminData>();
        item->m_fieldId = static_cast<uint32_t>(fieldId);
        item->m_format = static_cast<uint8_t>(format);
        item->SetName(parts[3]);
        item->m_nameChanged = true;
        if (parts.size() >= 5)
        {
            // The sender pair as written (0x0f00), the whole part.
            int senderPair = 0;
            if (read_stored_id(parts[4], senderPair) && senderPair >= 0 && senderPair <= 0xFFFF)
            {
                item->m_sender = static_cast<uint8_t>(senderPair >> 8);
                item->m_instance = static_cast<uint8_t>(senderPair & 0xFF);
            }
            else
                EventLogger::LogEvent("Error: Unexpected Garmin user configuration - %s", key.c_str());
        }
        items[slot] = std::move(item);
    }
    // The old items go only once no reader holds them.
    std::lock_guard<std::mutex> lock(m_itemsMutex);
    m_items.swap(items);
}

void GarminUserData::WithItems(const std::function<void(Items&)>& visit)
{
    std::lock_guard<std::mutex> lock(m_itemsMutex);
    visit(m_items);
}

int GarminUserData::ConvertFastnetFormat(uint8_t fastnetFormat)
{
    switch (fastnetFormat)
    {
    case 5:
        return 21;
    case 8:
        return 5;
    case 0x31:
        return 2;
    case 19:
        return 6;
    case 0x61:
    case 0x91:
        return 3;
    default:
        return 0;
    }
}
