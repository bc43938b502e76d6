#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Damage as a failing card or a power cut leaves it in a database file: one half of the
// root page of a table or index (named as in sqlite_master) overwritten with noise. The
// noise comes from a fixed seed, so every run meets the same damage. The file must not
// be open elsewhere. False when the object or its page is not found.
inline bool DamageRootPage(const std::string& path, const std::string& name, bool secondHalf)
{
    sqlite3* db = nullptr;
    int pageSize = 0;
    int rootPage = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            pageSize = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?1;", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rootPage = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (pageSize <= 0 || rootPage <= 0)
        return false;

    std::mt19937 noise(20261214);
    std::vector<char> bytes(static_cast<size_t>(pageSize) / 2);
    for (char& byte : bytes)
        byte = static_cast<char>(noise() & 0xFF);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(rootPage - 1) * pageSize + (secondHalf ? pageSize / 2 : 0));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}
