#include "config/ConfigRowIds.h"

#include <sqlite3.h>

namespace
{
// SQLite's last id.
const char* const cLargestId = "SELECT max(id) FROM tblConfig;";
constexpr sqlite3_int64 cLastRowId = 9223372036854775807LL;
// Only a table with AUTOINCREMENT has a row here (a table made by hand may not).
const char* const cLargestIdGiven = "SELECT seq FROM sqlite_sequence WHERE name = 'tblConfig' COLLATE NOCASE;";
const char* const cRowHeld =
    "SELECT 1 FROM tblConfig WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE LIMIT 1;";
// The first id from ?1 on that no row holds (ids are the table's rowids: a range read).
const char* const cLowestFreeId =
    "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM tblConfig WHERE id = ?1) THEN ?1 ELSE "
    "(SELECT id + 1 FROM tblConfig AS t WHERE id >= ?1 AND id < 9223372036854775807 AND NOT EXISTS "
    "(SELECT 1 FROM tblConfig AS u WHERE u.id = t.id + 1) ORDER BY id LIMIT 1) END;";
} // namespace

bool ConfigRowIds::ReadInteger(const char* sql, long long& value, const std::string* first,
                               const std::string* second, long long from)
{
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_database, sql, -1, &statement, nullptr);
    if (result == SQLITE_OK && from > 0)
        result = sqlite3_bind_int64(statement, 1, from);
    int parameter = 1;
    for (const std::string* text : {first, second})
    {
        if (result == SQLITE_OK && text != nullptr)
            result = sqlite3_bind_text64(statement, parameter++, text->data(), text->size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
    }
    if (result == SQLITE_OK)
        result = sqlite3_step(statement);
    const bool read = result == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER;
    if (read)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return read;
}

bool ConfigRowIds::LastIdTaken()
{
    if (m_taken == Taken::Unknown)
    {
        // A row holds the last id, or held it once: SQLite gives no id past the largest it
        // ever gave.
        long long id = 0;
        const bool taken =
            (ReadInteger(cLargestId, id) && id == cLastRowId) || (ReadInteger(cLargestIdGiven, id) && id == cLastRowId);
        m_taken = taken ? Taken::Yes : Taken::No;
    }
    return m_taken == Taken::Yes;
}

bool ConfigRowIds::Bind(sqlite3_stmt* statement, int parameter, const std::string& section, const std::string& key)
{
    long long id = 0;
    if (!LastIdTaken() || ReadInteger(cRowHeld, id, &section, &key) || !ReadInteger(cLowestFreeId, id, nullptr, nullptr, m_lastGiven + 1))
        return sqlite3_bind_null(statement, parameter) == SQLITE_OK;
    m_lastGiven = id;
    return sqlite3_bind_int64(statement, parameter, id) == SQLITE_OK;
}
