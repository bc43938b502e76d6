#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "n2k/N2kMessages.h"
#include "n2k/ProductInfo.h"
#include "support/BusCapture.h"
#include "support/CanFrameCapture.h"
#include "support/N2kTestBus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace
{
const char* const cDatabaseFile = "product_info_flood.db";

void UseDatabase(ConfigManager& config)
{
    config.InsertValue("Connections", "UseDb", "true");
    config.InsertValue("Database", "DatabasePath", cDatabaseFile);
}
} // namespace

// Another device on the bus claims address after address with a new NAME each time and
// sends its product information: 240 new NAMEs a second for a minute (fed directly,
// the write queue drained once a second as the maintenance loop does). The table, and
// what the next start loads, stay the size of a boat's worth of devices: one section
// per address.
TEST(ProductInfoFloodTest, NewNamesEverySecondLeaveOneSectionPerAddress)
{
    std::remove((std::string(std::getenv("HOME")) + "/" + cDatabaseFile).c_str());
    N2kTestBus::Clock clock;
    constexpr int cNamesPerSecond = 240;
    constexpr int cSeconds = 60;
    constexpr int cAddresses = 200; // 20 to 219
    {
        ConfigManagerImplementation config;
        UseDatabase(config);
        DatabaseAccessImplementation database(config);
        BusCapture bus;
        CanFrameCapture node;
        ProductInfo registry(config, &database, bus.Bus(), &node);
        unsigned long name = 0x0100000000000000UL;
        size_t mostQueued = 0;
        for (int second = 0; second < cSeconds; ++second)
        {
            for (int i = 0; i < cNamesPerSecond; ++i)
            {
                const unsigned char address =
                    static_cast<unsigned char>(20 + (second * cNamesPerSecond + i) % cAddresses);
                registry.SetUniqueId(address, ++name);
                N2KMsg msg(address);
                SetN2kPGN126996(msg, 2100, 77, "Flood", "1.0", "v1", std::to_string(name).c_str(), 1, 1);
                registry.HandleProductInfo(msg);
            }
            mostQueued = std::max(mostQueued, database.QueuedUpdateCount());
            database.ProcessQueue();
            N2kTestBus::Clock::Advance(1000);
        }
        EXPECT_LE(mostQueued, DatabaseAccessImplementation::cMaxQueuedUpdates);
        for (int pass = 0; pass < 100 && !database.ProcessQueue(); ++pass)
        {
        }
        EXPECT_EQ(database.QueuedUpdateCount(), 0u);
    }

    // The next start.
    ConfigManagerImplementation config;
    UseDatabase(config);
    DatabaseAccessImplementation database(config);
    ASSERT_TRUE(database.ReadConfigurationData());
    std::map<std::string, std::map<std::string, std::string>> devices;
    ASSERT_TRUE(config.GetSectionPrefix("CanDevices:", devices));
    EXPECT_EQ(devices.size(), static_cast<size_t>(cAddresses));
    std::map<std::string, std::map<std::string, std::string>> listed;
    config.GetSectionPrefix("CanDevices", listed);
    ASSERT_EQ(listed.count("candevices"), 1u);
    EXPECT_EQ(listed.at("candevices").size(), static_cast<size_t>(cAddresses));
    // Each section names the NAME last heard at its address.
    size_t rows = 0;
    for (const auto& section : devices)
        rows += section.second.size();
    EXPECT_EQ(rows, 4u * cAddresses);

    BusCapture bus;
    CanFrameCapture node;
    ProductInfo registry(config, &database, bus.Bus(), &node);
    // The registry loaded one device per address.
    size_t known = 0;
    for (int address = 0; address < 256; ++address)
    {
        unsigned long id = 0;
        known += ProductInfo::GetUniqueIdFromAddress(static_cast<unsigned char>(address), id) ? 1 : 0;
    }
    EXPECT_EQ(known, static_cast<size_t>(cAddresses));
}

// While the device rows cannot be written (a full disk; here a file that refuses them),
// thousands of NAMEs come and go on 200 addresses, each departure dropping its device's
// rows. The queue keeps room for a command: the man overboard's rows queued after the
// churn are written, and what the departed devices left queued stays bounded (a device
// whose section was never written leaves no delete behind).
TEST(ProductInfoFloodTest, DevicesComingAndGoingLeaveRoomForACommandsRows)
{
    const std::string path = std::string(std::getenv("HOME")) + "/product_info_churn.db";
    std::remove(path.c_str());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::string sql =
            std::string(DatabaseAccessImplementation::cCreateConfigTableSql) +
            // The devices of the last run, one per address.
            "WITH RECURSIVE n(i) AS (SELECT 20 UNION ALL SELECT i + 1 FROM n WHERE i < 219) "
            "INSERT INTO tblConfig (section, key, value) SELECT 'CanDevices:' || (4096 + i), 'CanAddress', i FROM n;"
            "CREATE TRIGGER refuse_insert BEFORE INSERT ON tblConfig WHEN NEW.section LIKE 'CanDevices%' "
            "BEGIN SELECT RAISE(ABORT, 'no room'); END;"
            "CREATE TRIGGER refuse_delete BEFORE DELETE ON tblConfig WHEN OLD.section LIKE 'CanDevices%' "
            "BEGIN SELECT RAISE(ABORT, 'no room'); END;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    ConfigManagerImplementation config;
    config.InsertValue("Connections", "UseDb", "true");
    config.InsertValue("Database", "DatabasePath", "product_info_churn.db");
    DatabaseAccessImplementation database(config);
    ASSERT_TRUE(database.ReadConfigurationData());
    BusCapture bus;
    CanFrameCapture node;
    ProductInfo registry(config, &database, bus.Bus(), &node);
    N2kTestBus::Clock clock;
    constexpr int cNames = 20000;
    constexpr int cAddresses = 200;
    unsigned long name = 0x0200000000000000UL;
    for (int i = 0; i < cNames; ++i)
    {
        const unsigned char address = static_cast<unsigned char>(20 + i % cAddresses);
        registry.SetUniqueId(address, ++name);
        N2KMsg msg(address);
        SetN2kPGN126996(msg, 2100, 77, "Churn", "1.0", "v1", std::to_string(name).c_str(), 1, 1);
        registry.HandleProductInfo(msg);
        // The maintenance loop's pass each second, at 240 NAMEs a second.
        if (i % 240 == 0)
            database.ProcessQueue();
    }
    // The rows of the devices on the bus now and the deletes of those of the last run.
    EXPECT_LE(database.QueuedUpdateCount(), 5u * cAddresses + 2u * cAddresses);

    database.QueueDatabaseUpdate("MOB", "Latitude", "50.1");
    database.QueueDatabaseUpdate("MOB History", "Latitude", "50.1");
    for (const char* section : {"MOB", "MOB History"})
    {
        std::string failure;
        EXPECT_EQ(database.StoreRow(section, "Latitude", failure), DatabaseAccess::RowStore::Stored)
            << section << ": " << failure;
    }
    ConfigManagerImplementation fresh;
    fresh.InsertValue("Connections", "UseDb", "true");
    fresh.InsertValue("Database", "DatabasePath", "product_info_churn.db");
    DatabaseAccessImplementation reader(fresh);
    ASSERT_TRUE(reader.ReadConfigurationData());
    EXPECT_EQ(fresh.GetStringValue("MOB", "Latitude"), "50.1");
    EXPECT_EQ(fresh.GetStringValue("MOB History", "Latitude"), "50.1");
}
