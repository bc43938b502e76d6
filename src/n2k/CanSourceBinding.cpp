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

// A source that its load left unbound, or whose device lost its address, by section: the
// id it waits for, the checks it has waited, and whether its line was written. One entry
// per configured section.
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

// The section's device lost its address to another NAME: its source waits for it again,
// its line written already, so that the report that binds it again says so.
void NoteLeft(const std::string& section, uint64_t uniqueId)
{
    std::lock_guard<std::mutex> lock(g_waitingMutex);
    g_waiting[section] = Waiting{uniqueId, 0, true};
}

// The full id a load adopted for a partial one, by section: the configured partial id,
// the full one, and whether the check wrote it to the configuration (once: a source may be
// loaded at every read). Guarded by g_waitingMutex.
struct Adopted
{
    uint64_t partialId = 0;
    uint64_t uniqueId = 0;
    bool written = false;
};
std::map<std::string, Adopted> g_adopted;

// The text of a partial id as the section's "uniqueid" held it at its last load, by
// section: the full id adopted for it is written only while the row still holds that text
// (not over an id written since). Guarded by g_waitingMutex; one entry per configured section.
struct PartialText
{
    uint64_t partialId = 0;
    std::string text;
};
std::map<std::string, PartialText> g_partialTexts;

void NotePartial(const std::string& section, uint64_t configured, const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_waitingMutex);
    if (CanSourceBinding::IsPartialUniqueId(configured))
        g_partialTexts[section] = PartialText{configured, text};
    else
        g_partialTexts.erase(section);
}

// Queues the full id adopted for the section's partial id under its "uniqueid", written
// only while the row holds the partial id: as the text the load found there, or in decimal
// when no load found it.
void QueueAdopted(DatabaseAccess* database, const std::string& section, uint64_t partialId, unsigned long fullId)
{
    if (database == nullptr)
        return;
    std::string expected = std::to_string(partialId);
    {
        std::lock_guard<std::mutex> lock(g_waitingMutex);
        auto found = g_partialTexts.find(section);
        if (found != g_partialTexts.end() && found->second.partialId == partialId)
            expected = found->second.text;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%lu", fullId);
    database->QueueUpdateIfUnchanged(section, Key::cCanUniqueId, text, expected);
}

// The device a configured id names: a full id is itself, a partial one is the first device
// whose id has its low 32 bits. True with the device's id and address when it is known.
bool FindDevice(uint64_t configuredId, unsigned long& uniqueId, unsigned char& address)
{
    if (configuredId == 0)
        return false;
    if (CanSourceBinding::IsPartialUniqueId(configuredId))
        return ProductInfo::GetDeviceFromLowBits(static_cast<uint32_t>(configuredId & cLowMask), uniqueId, address);
    if (!ProductInfo::GetAddressFromUniqueId(static_cast<unsigned long>(configuredId), address))
        return false;
    uniqueId = static_cast<unsigned long>(configuredId);
    return true;
}
} // namespace

bool CanSourceBinding::IsPartialUniqueId(uint64_t uniqueId)
{
    return (uniqueId & cPartialMask) == cPartialMask;
}

void CanSourceBinding::Load(ConfigManager& config, const std::string& section, uint64_t& uniqueId,
                            eSenderInstance& instance)
{
    const std::string configuredText = config.GetStringValue(section, Key::cCanUniqueId);
    const uint64_t configured = config.GetValue_uint64(section, Key::cCanUniqueId);
    NotePartial(section, configured, configuredText);
    uniqueId = configured;
    instance = cUnbound;
    unsigned long found = 0;
    unsigned char address = 0;
    if (FindDevice(configured, found, address))
    {
        instance = static_cast<eSenderInstance>(address);
        if (found != configured)
        {
            // A partial id: the source takes the device's full id, as a report would give it.
            uniqueId = found;
            std::lock_guard<std::mutex> lock(g_waitingMutex);
            Adopted& adopted = g_adopted[section];
            if (adopted.partialId != configured || adopted.uniqueId != found)
                adopted = Adopted{configured, found, false};
        }
    }
    NoteLoad(section, configured, instance);
}

eSenderInstance CanSourceBinding::AddressOf(uint64_t uniqueId)
{
    unsigned long found = 0;
    unsigned char address = 0;
    if (FindDevice(uniqueId, found, address))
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
    if (address == CanListener::cNoAddress)
    {
        // Another NAME claimed the device's address: nothing from there is the device's.
        if (instance != cUnbound)
        {
            NoteLeft(section, uniqueId);
            EventLogger::LogEventRateLimit(cLeftLogId,
                                           "NMEA 2000 source %s: another device claimed address %u of device %lu: "
                                           "its data are not used until the device claims an address",
                                           section.c_str(), static_cast<unsigned>(instance), reportedId);
        }
        instance = cUnbound;
        return true;
    }
    instance = static_cast<eSenderInstance>(address);
    if (partial)
    {
        QueueAdopted(database, section, uniqueId, reportedId);
        uniqueId = reportedId;
    }
    if (NoteBound(section))
        EventLogger::LogEventRateLimit(cBoundLogId, "NMEA 2000 source %s: device %lu found at address %u",
                                       section.c_str(), reportedId, static_cast<unsigned>(address));
    return true;
}

void CanSourceBinding::ReportUnbound(ConfigManager& config, DatabaseAccess* database)
{
    std::map<std::string, Waiting> due;
    std::map<std::string, Adopted> adopted;
    {
        std::lock_guard<std::mutex> lock(g_waitingMutex);
        for (auto& entry : g_waiting)
            if (!entry.second.told && ++entry.second.checks >= cUnboundGraceChecks)
                due.insert(entry);
        for (auto& entry : g_adopted)
            if (!entry.second.written)
            {
                adopted.insert(entry);
                entry.second.written = true;
            }
    }
    // The full ids that loads adopted, unless the section names another id by now (a later
    // load of the partial id adopts it anew).
    for (const auto& entry : adopted)
    {
        if (config.GetValue_uint64(entry.first, Key::cCanUniqueId) != entry.second.partialId)
        {
            std::lock_guard<std::mutex> lock(g_waitingMutex);
            auto found = g_adopted.find(entry.first);
            if (found != g_adopted.end() && found->second.partialId == entry.second.partialId)
                g_adopted.erase(found);
            continue;
        }
        QueueAdopted(database, entry.first, entry.second.partialId, static_cast<unsigned long>(entry.second.uniqueId));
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
        unsigned long deviceId = 0;
        unsigned char address = 0;
        if (FindDevice(source.uniqueId, deviceId, address))
        {
            // Known, yet the source waits: its load and the report crossed. Reported again,
            // the report binds it (and ends its wait; a partial id takes the full one).
            CanListener::Notify(eSourceAny, deviceId, address);
            continue;
        }
        if (!EventLogger::ClaimRateLimit(cNotFoundLogId, EventLogger::cRateLimitedEventLines))
            continue;  // written in a later period
        // Its data may well be on the bus already, from an address whose claim has not
        // been heard: the node asks such an address for its claim.
        EventLogger::Error("NMEA 2000 source %s: device %lu has not claimed an address: its data are not used until "
                           "it claims one",
                           section.c_str(), static_cast<unsigned long>(source.uniqueId));
        std::lock_guard<std::mutex> lock(g_waitingMutex);
        auto found = g_waiting.find(section);
        if (found != g_waiting.end() && found->second.uniqueId == source.uniqueId)
            found->second.told = true;
    }
}
