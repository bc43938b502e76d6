#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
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

// The output of one query, without its final line end. A file the daemon is writing is
// waited for (up to 5 s), as a reader beside the daemon must: without the wait a query
// that meets a write in progress fails with "database is locked" and gives nothing.
inline std::string Query(const std::string& database, const std::string& sql)
{
    FILE* tool = ::popen(("sqlite3 -cmd '.timeout 5000' '" + database + "' \"" + sql + "\"").c_str(), "r");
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
// The value of a configuration row, polled until the row exists or the time is up (the
// daemon's write queue runs once a second); empty when it never came.
inline std::string WaitForConfigValue(const std::string& database, const std::string& section,
                                      const std::string& key,
                                      std::chrono::milliseconds wait = std::chrono::milliseconds(20000))
{
    const std::string sql = "SELECT value FROM tblConfig WHERE section='" + section + "' AND key='" + key + "';";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string value;
    while ((value = Query(database, sql)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return value;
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

// Adds the rows that make the LAN's NMEA 0183 (sender "NMEA0183", instance 20) the first
// and default source of a kind ("Heading", "Wind", "Depth", "GPS", ...).
inline void AddLanNmeaSource(std::vector<std::array<std::string, 3>>& rows, const std::string& kind)
{
    const std::string section = kind + "Source0";
    rows.push_back({kind, "Default", section});
    rows.push_back({section, "Source", "NMEA0183"});
    rows.push_back({section, "Instance", "20"});
}

// Adds the rows of an enabled LAN connection on 127.0.0.1 (connection type, format, port).
inline void AddLoopbackConnection(std::vector<std::array<std::string, 3>>& rows, const std::string& name,
                                  const std::string& type, const std::string& format, unsigned short port)
{
    const std::string section = "NetworkConnection:" + name;
    rows.push_back({section, "Enabled", "1"});
    rows.push_back({section, "ConnectionType", type});
    rows.push_back({section, "Format", format});
    rows.push_back({section, "AdaptorAddress", "127.0.0.1"});
    rows.push_back({section, "UDPAddress", "127.0.0.1"});
    rows.push_back({section, "Port", std::to_string(port)});
}
} // namespace SqliteTool
