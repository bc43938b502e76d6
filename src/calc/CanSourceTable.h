#pragma once

#include "n2k/CanSourceBinding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;

// The NMEA 2000 binding of a fixed table of source records (the heading and the depth
// sources): records with m_sender, m_instance and m_canUniqueId, record n configured by
// the section prefix followed by n.
namespace CanSourceTable
{
// Binds every record of sender 13 again from the configuration (the "CanBus" reload).
// The device registry is asked without the lock, since it reports devices to its
// observers under its own lock; the bindings are set under the lock, for the records
// that are still NMEA 2000 sources by then.
template <typename Record, size_t N>
void Rebind(ConfigManager& config, const std::string& prefix, std::array<Record, N>& records, std::mutex& mutex)
{
    std::array<bool, N> isCan{};
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < N; ++i)
            isCan[i] = records[i].m_sender == eSenderCanBus;
    }
    std::array<uint64_t, N> ids{};
    std::array<eSenderInstance, N> addresses{};
    for (size_t i = 0; i < N; ++i)
        if (isCan[i])
            CanSourceBinding::Load(config, prefix + std::to_string(i), ids[i], addresses[i]);

    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < N; ++i)
    {
        if (!isCan[i] || records[i].m_sender != eSenderCanBus)
            continue;
        records[i].m_canUniqueId = ids[i];
        records[i].m_instance = addresses[i];
    }
}

// Applies the report "the device with this unique id sits at this address" to every
// record; the caller holds the lock that guards the records.
template <typename Record, size_t N>
void Follow(DatabaseAccess* database, const std::string& prefix, std::array<Record, N>& records,
            unsigned long uniqueId, unsigned char address)
{
    for (size_t i = 0; i < N; ++i)
        CanSourceBinding::Follow(database, prefix + std::to_string(i), records[i].m_sender,
                                 records[i].m_canUniqueId, records[i].m_instance, uniqueId, address);
}
} // namespace CanSourceTable
