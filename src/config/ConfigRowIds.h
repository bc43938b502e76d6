#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// The ids of the rows the system inserts into tblConfig. SQLite gives a table with
// AUTOINCREMENT no id past the largest it ever gave: once a row holds the last id
// (9223372036854775807, set by hand or kept by a repair), or held it once, every new row
// fails with SQLITE_FULL. A new row then takes the lowest id not in use (ids order only
// rows of the same section and key, which a new row has none of); a row the table holds
// keeps its id and needs none. Lives for one statement or transaction of the connection
// it reads, whose database lock its caller holds.
class ConfigRowIds
{
public:
    explicit ConfigRowIds(sqlite3* database) : m_database(database) {}

    // Binds the id of the row (section, key) to the statement's parameter: NULL while
    // SQLite gives ids, or where the table holds the row already; the lowest id not in
    // use otherwise.
    bool Bind(sqlite3_stmt* statement, int parameter, const std::string& section, const std::string& key);
    // The table's last id is taken (its largest id, or the largest it ever gave); looked
    // up once, until Forget.
    bool LastIdTaken();
    // A statement of rows it cannot tell ran (a table dropped and made again, say).
    void Forget() { m_taken = Taken::Unknown; }

private:
    // One integer a statement reads, or false: the texts bound in order, or from (when
    // above 0) to ?1.
    bool ReadInteger(const char* sql, long long& value, const std::string* first = nullptr,
                     const std::string* second = nullptr, long long from = 0);

    sqlite3* m_database;
    enum class Taken
    {
        Unknown,
        No,
        Yes
    };
    Taken m_taken = Taken::Unknown;
    // The lowest free id is looked for from the one after the last given here.
    long long m_lastGiven = 0;
};
