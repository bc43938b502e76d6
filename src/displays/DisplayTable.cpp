#include "displays/DisplayTable.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "model/FieldLookup.h"

#include <algorithm>
#include <vector>

namespace
{
// A decimal field of a row of 0 to 255; -1 when it is none.
int ByteField(const std::vector<std::string>& fields, size_t index)
{
    int value = -1;
    if (index >= fields.size() || !read_int(fields[index], 10, value) || value < 0 || value > 255)
        return -1;
    return value;
}

// The last-seen time of a row: its whole third field in decimal; 0 (heard of longest ago)
// when it is none, so that leading digits of a recent time ("<now>x") never make a row
// count as heard.
long long LastSeenField(const std::vector<std::string>& fields)
{
    long long lastSeen = 0;
    return fields.size() >= 3 && read_whole_number(fields[2], 0, cLargestExactWholeNumber, lastSeen) ? lastSeen : 0;
}
} // namespace

DisplayTable::DisplayTable(ConfigManager& config, DatabaseAccess* database)
    : m_config(config), m_database(database), m_startMs(TimeUtility::CurrentTimestampMilliseconds())
{
    LoadRows();
}

void DisplayTable::LoadRows()
{
    std::map<int, std::vector<Row>> kinds;
    for (const auto& entry : m_config.GetSection(Section::cDisplay))
    {
        const std::vector<std::string> fields = string_split(entry.second, ',');
        Row row;
        row.key = entry.first;
        row.instance = ByteField(fields, 1);
        row.lastSeen = LastSeenField(fields);
        // A sender of 0 names no device: such a row is read as one without a sender.
        const int sender = ByteField(fields, 3);
        row.sender = sender > 0 ? sender : cNoSender;
        kinds[row.sender].push_back(row);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& kind : kinds)
    {
        std::vector<Row>& rows = kind.second;
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.lastSeen > b.lastSeen; });
        for (size_t i = 0; i < rows.size(); ++i)
        {
            if (i < cMaxRowsPerKind)
                m_rows[string_tolower(rows[i].key)] = rows[i];
            else
                Delete(rows[i].key);
        }
    }
}

long long DisplayTable::LastSeen(Row& row)
{
    if (row.heard)
        return row.lastSeen;
    // The data store gives a display that talks a new last-seen time in the configuration.
    const long long refreshed = LastSeenField(string_split(m_config.GetStringValue(Section::cDisplay, row.key), ','));
    row.lastSeen = std::max(row.lastSeen, refreshed);
    row.heard = row.lastSeen >= m_startMs;
    return row.lastSeen;
}

void DisplayTable::Delete(const std::string& key)
{
    m_config.DeleteKey(Section::cDisplay, key);
    if (m_database)
        m_database->QueueKeyDelete(Section::cDisplay, key);
}

bool DisplayTable::Record(eSenderId sender, eSenderInstance instance, const std::string& key,
                          const std::string& address, bool inConfiguration)
{
    const std::string lower = string_tolower(key);
    const int kind = static_cast<int>(sender);
    const int device = static_cast<int>(instance);
    std::lock_guard<std::mutex> lock(m_mutex);

    // The rows that go: the device's own under another serial number, or, for a new serial
    // number of a full kind, the kind's row heard of longest ago.
    std::vector<std::string> gone;
    size_t ofKind = 0;
    for (const auto& entry : m_rows)
    {
        if (entry.second.sender != kind)
            continue;
        ++ofKind;
        if (entry.first != lower && entry.second.instance == device)
            gone.push_back(entry.first);
    }
    // A serial number new to the table, or one whose row was of another kind or of none,
    // joins the kind.
    const auto present = m_rows.find(lower);
    const bool joins = present == m_rows.end() || present->second.sender != kind;
    if (joins && gone.empty() && ofKind >= cMaxRowsPerKind)
    {
        Row* oldest = nullptr;
        for (auto& entry : m_rows)
        {
            Row& row = entry.second;
            if (row.sender != kind || row.heard)
                continue;
            const long long seen = LastSeen(row);
            if (!row.heard && (oldest == nullptr || seen < oldest->lastSeen))
                oldest = &row;
        }
        if (oldest == nullptr)
        {
            EventLogger::ErrorRateLimit(cTableFullLogId,
                                        "%s %d registration refused: the Display section holds %d rows of its "
                                        "kind, all heard since the start",
                                        FieldLookup::GetStringForSenderId(sender).c_str(), device,
                                        static_cast<int>(cMaxRowsPerKind));
            return false;
        }
        gone.push_back(string_tolower(oldest->key));
    }
    for (const std::string& old : gone)
    {
        Delete(m_rows[old].key);
        m_rows.erase(old);
    }
    const long long now = TimeUtility::CurrentTimestampMilliseconds();
    Row& row = m_rows[lower];
    row.key = key;
    row.sender = kind;
    row.instance = device;
    row.lastSeen = now;
    row.heard = true;
    const std::string value = address + "," + std::to_string(device) + "," + std::to_string(now) + "," +
                              std::to_string(kind);
    if (m_database)
        m_database->QueueDatabaseUpdate(Section::cDisplay, key, value);
    if (inConfiguration)
        m_config.InsertValue(Section::cDisplay, key, value);
    return true;
}
