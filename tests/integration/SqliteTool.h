#pragma once

#include <cstdio>
#include <array>
#include <string>
#include <vector>

// The sqlite3 command-line tool on a database file, as the web front end and an
// operator reach the configuration table from outside the process.
namespace SqliteTool
{
// Runs the statements (fed on standard input); false when the tool fails.
inline bool Run(const std::string& database, const std::string& sql)
{
    FILE* tool = ::popen(("sqlite3 '" + database + "'").c_str(), "w");
    if (tool == nullptr)
        return false;
    std::fputs(sql.c_str(), tool);
    return ::pclose(tool) == 0;
}

// The output of one query, without its final line end.
inline std::string Query(const std::string& database, const std::string& sql)
{
    FILE* tool = ::popen(("sqlite3 '" + database + "' \"" + sql + "\"").c_str(), "r");
    if (tool == nullptr)
        return std::string();
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), tool) != nullptr)
        out += buffer;
    ::pclose(tool);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}
// Creates the configuration table with the rows given (section, key, value); false when
// the tool fails.
inline bool CreateConfigTable(const std::string& database, const std::vector<std::array<std::string, 3>>& rows)
{
    std::string sql = "CREATE TABLE tblConfig (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
                      "section TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL);";
    for (const auto& row : rows)
        sql += " INSERT INTO tblConfig (section, key, value) VALUES ('" + row[0] + "', '" + row[1] + "', '" + row[2] +
               "');";
    return Run(database, sql);
}
} // namespace SqliteTool
