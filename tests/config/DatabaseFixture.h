#pragma once

#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

inline std::string Home()
{
    return std::getenv("HOME");
}

// A second, independent connection to the test's database file, to prepare and
// inspect the table behind the back of the class under test.
class RawDatabase
{
public:
    explicit RawDatabase(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
    ~RawDatabase() { sqlite3_close(m_db); }

    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Every row as (id, section, key, value), in id order.
    std::vector<std::vector<std::string>> Rows()
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id, section, key, value FROM tblConfig ORDER BY id;", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
        {
            std::vector<std::string> row;
            for (int c = 0; c < 4; ++c)
            {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row.push_back(text != nullptr ? std::string(text, sqlite3_column_bytes(statement, c)) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    std::vector<std::string> Columns()
    {
        std::vector<std::string> names;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "PRAGMA table_info(tblConfig);", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        sqlite3_finalize(statement);
        return names;
    }

private:
    sqlite3* m_db = nullptr;
};

// A store that points at a database file of its own in the test's home.
class DatabaseFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fileName = std::string("db_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
        std::remove(Path().c_str());
        UseFile(m_fileName);
    }

    void UseFile(const std::string& name)
    {
        m_config.InsertValue("Connections", "UseDb", "true");
        m_config.InsertValue("Database", "DatabasePath", name);
    }

    std::string Path() const { return Home() + "/" + m_fileName; }

    // A table made by hand before the class opens the file.
    void CreateTable(const std::string& sql = DatabaseAccessImplementation::cCreateConfigTableSql)
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec(sql));
    }

    void AddRefusingTrigger()
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.key = 'bad' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }

    void DropRefusingTrigger()
    {
        RawDatabase raw(Path());
        ASSERT_TRUE(raw.Exec("DROP TRIGGER refuse;"));
    }

    // What a fresh start would read: a new store with the table laid over it.
    std::string ReadBack(const std::string& section, const std::string& key)
    {
        ConfigManagerImplementation fresh;
        fresh.InsertValue("Connections", "UseDb", "true");
        fresh.InsertValue("Database", "DatabasePath", m_fileName);
        DatabaseAccessImplementation database(fresh);
        EXPECT_TRUE(database.ReadConfigurationData());
        return fresh.GetStringValue(section, key);
    }

    struct Row
    {
        std::string section;
        std::string key;
        std::string value;
    };

    // A configuration as a start finds it: the rows are in the table and laid over the store.
    void Seed(const std::vector<Row>& rows)
    {
        DatabaseAccessImplementation database(m_config);
        for (const Row& row : rows)
            ASSERT_TRUE(database.UpdateSectionAndKey(row.section, row.key, row.value));
        ASSERT_TRUE(database.ReadConfigurationData());
    }

    // The whole table as a fresh start would load it.
    std::map<std::string, std::map<std::string, std::string>> Stored()
    {
        ConfigManagerImplementation fresh;
        fresh.InsertValue("Connections", "UseDb", "true");
        fresh.InsertValue("Database", "DatabasePath", m_fileName);
        DatabaseAccessImplementation database(fresh);
        fresh.DeleteSection("connections");
        fresh.DeleteSection("database");
        EXPECT_TRUE(database.ReadConfigurationData());
        std::map<std::string, std::map<std::string, std::string>> all;
        fresh.GetSectionPrefix("", all);
        return all;
    }

    ConfigManagerImplementation m_config;
    std::string m_fileName;
};
