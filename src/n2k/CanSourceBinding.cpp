#include "n2k/CanSourceBinding.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "n2k/ProductInfo.h"

#include <cstdio>

namespace
{
constexpr uint64_t cPartialMask = 0xFFFFFFFF00000000ULL;
constexpr uint64_t cLowMask = 0x00000000FFFFFFFFULL;
} // namespace

bool CanSourceBinding::IsPartialUniqueId(uint64_t uniqueId)
{
    return (uniqueId & cPartialMask) == cPartialMask;
}

void CanSourceBinding::Load(ConfigManager& config, const std::string& section, uint64_t& uniqueId,
                            eSenderInstance& instance)
{
    uniqueId = config.GetValue_uint64(section, Key::cCanUniqueId);
    instance = AddressOf(uniqueId);
}

eSenderInstance CanSourceBinding::AddressOf(uint64_t uniqueId)
{
    unsigned char address = 0;
    if (uniqueId != 0 && ProductInfo::GetAddressFromUniqueId(uniqueId, address))
        return static_cast<eSenderInstance>(address);
    return cUnbound;
}

unsigned short CanSourceBinding::LoadPair(ConfigManager& config, const std::string& section, uint64_t& uniqueId)
{
    eSenderInstance instance = cUnbound;
    Load(config, section, uniqueId, instance);
    return SenderPair(instance);
}

bool CanSourceBinding::Accepts(eSourceType type, unsigned long uniqueId, eSourceType ownType)
{
    return uniqueId != 0 && (type == eSourceAny || type == ownType);
}

bool CanSourceBinding::Follow(DatabaseAccess* database, const std::string& section, eSenderId sender,
                              uint64_t& uniqueId, eSenderInstance& instance, unsigned long reportedId,
                              unsigned char address)
{
    if (reportedId == 0)
        return false;
    if (sender == eSenderCanBus && uniqueId == reportedId)
    {
        instance = static_cast<eSenderInstance>(address);
        return true;
    }
    if (IsPartialUniqueId(uniqueId) && (uniqueId & cLowMask) == (reportedId & cLowMask))
    {
        uniqueId = reportedId;
        instance = static_cast<eSenderInstance>(address);
        if (database != nullptr)
        {
            char text[32];
            std::snprintf(text, sizeof(text), "%lu", reportedId);
            database->QueueDatabaseUpdate(section, Key::cCanUniqueId, text);
        }
        return true;
    }
    return false;
}
