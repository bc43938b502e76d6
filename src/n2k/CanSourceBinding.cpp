#include "n2k/CanSourceBinding.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/EventLogger.h"
#include "n2k/CanListener.h"
#include "n2k/ProductInfo.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace
{
constexpr uint64_t cPartialMask = 0xFFFFFFFF00000000ULL;
constexpr uint64_t cLowMask = 0x00000000FFFFFFFFULL;

// A source that its load left unbound, by section: the id it waits for, the checks it
// has waited, and whether its line was written. One entry per configured section.
struct Waiting
{
    uint64_t uniqueId = 0;
    int checks = 0;
    bool told = false;
};
std::mutex g_waitingMutex;
std::map<std::string, Waiting> g_waiting;

// What a load found for a section: waiting for its device, or nothing to wait for.
void NoteLoad(const std::string& section, uint64_t uniqueId, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(g_waitingMutex);
    if (uniqueId == 0 || instance != CanSourceBinding::cUnbound)
    {
        g_waiting.erase(section);
        return;
    }
    auto found = g_waiting.find(section);
    // Loaded again while waiting for the same device: the wait goes on.
    if (found == g_waiting.end() || found->second.uniqueId != uniqueId)
        g_waiting[section] = Waiting{uniqueId, 0, false};
}

// A report bound the section's source: it waits no more; true when it was waiting.
bool NoteBound(const std::string& section)
{
    std::lock_guard<std::mutex> lock(g_waitingMutex);
    return g_waiting.erase(section) != 0;
}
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
    NoteLoad(section, uniqueId, instance);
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
    const bool full = sender == eSenderCanBus && uniqueId == reportedId;
    const bool partial = !full && IsPartialUniqueId(uniqueId) && (uniqueId & cLowMask) == (reportedId & cLowMask);
    if (!full && !partial)
        return false;
    instance = static_cast<eSenderInstance>(address);
    if (partial)
    {
        uniqueId = reportedId;
        if (database != nullptr)
        {
            char text[32];
            std::snprintf(text, sizeof(text), "%lu", reportedId);
            database->QueueDatabaseUpdate(section, Key::cCanUniqueId, text);
        }
    }
    if (NoteBound(section))
        EventLogger::LogEventRateLimit(cBoundLogId, "NMEA 2000 source %s: device %lu found at address %u",
                                       section.c_str(), reportedId, static_cast<unsigned>(address));
    return true;
}

void CanSourceBinding::ReportUnbound(ConfigManager& config)
{
    std::map<std::string, Waiting> due;
    {
        std::lock_guard<std::mutex> lock(g_waitingMutex);
        for (auto& entry : g_waiting)
            if (!entry.second.told && ++entry.second.checks >= cUnboundGraceChecks)
                due.insert(entry);
    }
    // The configuration, the registry and the observers are asked without the lock.
    for (const auto& entry : due)
    {
        const std::string& section = entry.first;
        const Waiting& source = entry.second;
        // A section that names another device or source now is no longer waited for.
        if (Sender::GetSenderIdFromString(config.GetStringValue(section, Key::cSource)) != eSenderCanBus ||
            config.GetValue_uint64(section, Key::cCanUniqueId) != source.uniqueId)
        {
            std::lock_guard<std::mutex> lock(g_waitingMutex);
            auto found = g_waiting.find(section);
            if (found != g_waiting.end() && found->second.uniqueId == source.uniqueId)
                g_waiting.erase(found);
            continue;
        }
        unsigned char address = 0;
        if (ProductInfo::GetAddressFromUniqueId(static_cast<unsigned long>(source.uniqueId), address))
        {
            // Known, yet the source waits: its load and the report crossed. Reported again,
            // the report binds it (and ends its wait).
            CanListener::Notify(eSourceAny, static_cast<unsigned long>(source.uniqueId), address);
            continue;
        }
        if (!EventLogger::ClaimRateLimit(cNotFoundLogId, EventLogger::cRateLimitedEventLines))
            continue;  // written in a later period
        EventLogger::Error("NMEA 2000 source %s: device %lu not found on the bus: its data are not used until the "
                           "device claims an address",
                           section.c_str(), static_cast<unsigned long>(source.uniqueId));
        std::lock_guard<std::mutex> lock(g_waitingMutex);
        auto found = g_waiting.find(section);
        if (found != g_waiting.end() && found->second.uniqueId == source.uniqueId)
            found->second.told = true;
    }
}
