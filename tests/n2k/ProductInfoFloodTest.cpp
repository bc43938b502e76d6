#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "n2k/N2kMessages.h"
#include "n2k/ProductInfo.h"
#include "support/BusCapture.h"
#include "support/CanFrameCapture.h"
#include "support/N2kTestBus.h"

#include <gtest/gtest.h>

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
