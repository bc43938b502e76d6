#pragma once

#include "core/SenderIds.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;

// The rows of section "Display": one per registered display or amplifier board, keyed by
// its serial number, valued "address,instance,last seen (ms since the epoch),sender".
// Rows written by older versions lack the sender: they load, belong to no device kind and
// are never taken for another device's row.
//
// A device (its sender and instance, as it registers) has one row: when it registers with
// another serial number, its row under the old one goes. Each device kind (sender) has at
// most cMaxRowsPerKind rows, and so have the rows without a sender: the start trims each
// group to its most recently seen rows. A new serial number of a full kind takes the place
// of the kind's row heard of longest ago, unless every row of the kind was heard since the
// start (registered, or given a last-seen time of this run); then it is refused with a
// rate-limited line and nothing changes.
//
// One table serves every registration handler; its mutex orders their writes.
class DisplayTable
{
public:
    static constexpr size_t cMaxRowsPerKind = 64;
    static constexpr int cTableFullLogId = 0xB290;

    // Reads the section's rows and trims them to the bounds.
    DisplayTable(ConfigManager& config, DatabaseAccess* database);
    DisplayTable(const DisplayTable&) = delete;
    DisplayTable& operator=(const DisplayTable&) = delete;

    // Writes the device's row under key (to the database, and with inConfiguration also to
    // the configuration in memory), after the rows it replaces or displaces have gone.
    // False, with a rate-limited line, when the device kind has no room.
    bool Record(eSenderId sender, eSenderInstance instance, const std::string& key, const std::string& address,
                bool inConfiguration);

private:
    static constexpr int cNoSender = -1;

    struct Row
    {
        std::string key; // as written
        int sender = cNoSender;
        int instance = -1;
        long long lastSeen = 0;
        bool heard = false; // heard since the start
    };

    void LoadRows();
    // The row's last-seen time, taking a refresh in the configuration into account; marks
    // it heard when that is of this run.
    long long LastSeen(Row& row);
    void Delete(const std::string& key);

    ConfigManager& m_config;
    DatabaseAccess* m_database = nullptr;
    const long long m_startMs;
    std::mutex m_mutex;
    std::map<std::string, Row> m_rows; // by lower-cased key
};
