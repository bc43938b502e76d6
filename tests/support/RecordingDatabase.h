#pragma once

#include "config/DatabaseAccess.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// A DatabaseAccess that keeps every queued update, in order, instead of writing it.
class RecordingDatabase : public DatabaseAccess
{
public:
    struct Update
    {
        std::string section;
        std::string key;
        std::string value;
    };

    bool DeleteSection(const std::string& section) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deletedSections.push_back(section);
        return true;
    }
    bool DeleteSectionAndKey(const std::string& section, const std::string& key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deletedKeys.push_back({section, key, std::string()});
        return true;
    }
    void QueueDatabaseUpdate(const std::string& section, const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_updates.push_back({section, key, value});
    }

    // Recorded as an update, and the text it expects kept (Expected).
    void QueueUpdateIfUnchanged(const std::string& section, const std::string& key, const std::string& value,
                                const std::string& expected) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_updates.push_back({section, key, value});
        m_expected.push_back({section, key, expected});
    }
    // The text the last update of the section and key that expects one expects; none: false.
    bool Expected(const std::string& section, const std::string& key, std::string& expected)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto update = m_expected.rbegin(); update != m_expected.rend(); ++update)
            if (update->section == section && update->key == key)
            {
                expected = update->value;
                return true;
            }
        return false;
    }

    // Recorded as the section's deletion followed by its rows as updates, and counted.
    bool ReplaceSection(const std::string& section, const Rows& rows) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deletedSections.push_back(section);
        m_replacedSections.push_back(section);
        for (const auto& row : rows)
            m_updates.push_back({section, row.first, row.second});
        return true;
    }

    // Answers as a database that takes no writes for want of space while full is set.
    bool StoreQueued() override { return !m_diskFull; }
    bool WantsSpace() const override { return m_diskFull; }
    WriteCheck TakesWritesNow() override { return m_diskFull ? WriteCheck::NoSpace : m_writeCheck.load(); }
    void SetDiskFull(bool full) { m_diskFull = full; }
    // Takes no write now for another reason than space (TakesWritesNow).
    void SetWriteCheck(WriteCheck check) { m_writeCheck = check; }
    // The row of the key (any section) is not stored while the disk is full, or while a
    // failure is set for it (SetRowFailure; an empty one clears it), as Failed, or as
    // Dropped when the failure begins "dropped: " (the rest is the failure).
    RowStore StoreRow(const std::string& /*section*/, const std::string& key, std::string& failure) override
    {
        if (m_diskFull)
            return RowStore::AwaitsSpace;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto row = m_failingRows.rbegin(); row != m_failingRows.rend(); ++row)
        {
            if (row->key != key)
                continue;
            failure = row->value;
            if (failure.rfind(cDropped, 0) == 0)
            {
                failure.erase(0, std::string(cDropped).size());
                return RowStore::Dropped;
            }
            return failure.empty() ? RowStore::Stored : RowStore::Failed;
        }
        return RowStore::Stored;
    }
    void SetRowFailure(const std::string& key, const std::string& failure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failingRows.push_back({std::string(), key, failure});
    }

    // Every section replaced (ReplaceSection), in order.
    std::vector<std::string> ReplacedSections()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_replacedSections;
    }

    std::vector<Update> Updates()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_updates;
    }

    // The value last queued for the section and key; empty when none was.
    std::string Value(const std::string& section, const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto update = m_updates.rbegin(); update != m_updates.rend(); ++update)
            if (update->section == section && update->key == key)
                return update->value;
        return std::string();
    }

    // Every key deleted (section and key; no value), in order.
    std::vector<Update> DeletedKeys()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletedKeys;
    }

    // Every section deleted, in order.
    std::vector<std::string> DeletedSections()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletedSections;
    }

    // How many updates were queued for the section and key.
    int Count(const std::string& section, const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const Update& update : m_updates)
            count += update.section == section && update.key == key ? 1 : 0;
        return count;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_updates.clear();
        m_expected.clear();
        m_deletedKeys.clear();
    }

    static constexpr const char* cDropped = "dropped: ";

private:
    std::atomic<bool> m_diskFull{false};
    std::atomic<WriteCheck> m_writeCheck{WriteCheck::Takes};
    std::vector<Update> m_failingRows; // key and failure
    std::mutex m_mutex;
    std::vector<Update> m_updates;
    std::vector<Update> m_expected; // the text each conditional update expects
    std::vector<Update> m_deletedKeys;
    std::vector<std::string> m_deletedSections;
    std::vector<std::string> m_replacedSections;
};
