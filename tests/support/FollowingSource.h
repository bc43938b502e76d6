/*
 * Loads a unique id and an instance from a configuration section, then passes them with each
 * device report to CanSourceBinding::Follow. One mutex covers the reports and both getters, so a
 * test may read the binding while reports arrive on another thread.
 */
#pragma once

#include "n2k/CanListener.h"
#include "n2k/CanSourceBinding.h"
#include "n2k/ICanObserver.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

class ConfigManager;
class DatabaseAccess;

// One configured source kept as the source classes keep theirs: loaded from its section,
// following the device reports.
class FollowingSource : public ICanObserver
{
public:
    FollowingSource(ConfigManager& config, std::string section, DatabaseAccess* database = nullptr)
        : m_section(std::move(section)), m_database(database)
    {
        CanSourceBinding::Load(config, m_section, m_uniqueId, m_instance);
        // Subscribing comes last because Load works on the members without the lock; a report
        // arriving earlier could meet them half loaded.
        CanListener::Subscribe(this);
    }
    // The listener was given a bare pointer to this object, so it must be withdrawn before the
    // members go.
    ~FollowingSource() override { CanListener::Unsubscribe(this); }
    void CanDeviceUpdated(eSourceType, unsigned long uniqueId, unsigned char address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CanSourceBinding::Follow(m_database, m_section, eSenderCanBus, m_uniqueId, m_instance, uniqueId, address);
    }
    eSenderInstance Instance()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_instance;
    }
    uint64_t UniqueId()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uniqueId;
    }

private:
    std::mutex m_mutex;
    std::string m_section;
    DatabaseAccess* m_database;
    uint64_t m_uniqueId = 0;
    eSenderInstance m_instance = CanSourceBinding::cUnbound;
};
