#pragma once

#include "config/ConfigWrite.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The rows the configuration table may hold, by section and key (case-blind): those of
// the last full read and every one written since, less those deleted since; any row at
// all before a read, or after a statement of rows it cannot tell (NoteUnknown). A delete
// of a row it does not hold need not be written. Safe to use from any thread.
class ConfigRowIndex
{
public:
    // The row (every row of the section, when key is null) may be in the table.
    bool MayHold(const std::string& section, const std::string* key) const;
    // A write of the row is to land (noted before it runs, so that a delete of it is never
    // left out meanwhile); a delete of it (of the section, when key is null) landed.
    void NoteHeld(const std::string& section, const std::string& key);
    void NoteDeleted(const std::string& section, const std::string* key);
    // What a landed write did to the table.
    void NoteLanded(const ConfigWrite& write);
    // A statement of rows it cannot tell ran: every row may be in the table.
    void NoteUnknown();
    // A full read found these rows (lower-case section, '\0', lower-case key); none when
    // empty.
    template <typename Rows>
    void Reset(const Rows& rows)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rows.clear();
        for (const auto& row : rows)
        {
            const size_t separator = row.first.find('\0');
            m_rows[row.first.substr(0, separator)].insert(row.first.substr(separator + 1));
        }
        m_unknown = false;
    }

private:
    std::unordered_map<std::string, std::unordered_set<std::string>> m_rows;
    bool m_unknown = true;
    mutable std::mutex m_mutex;
};
