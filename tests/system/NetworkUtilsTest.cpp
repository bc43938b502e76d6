/*
 * Checks the register of devices in NetworkUtils and the conversion of old network settings into
 * numbered connections. The register maps a pair of sender and instance to a serial number and an
 * address; lookups fall back to the "Display" section of the configuration and keep what they
 * find. It lives as long as the process, so entries of one test are still there in the next, and
 * the tests use different pairs or a child process. The conversion writes to the running
 * configuration and to a recording database, and both are compared.
 */
#include "config/ConfigManagerImplementation.h"
#include "support/RecordingDatabase.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(DeviceRegister, FindsADisplayInTheDisplaySectionAndKeepsIt)
{
    ConfigManagerImplementation config;
    config.InsertValue("Display", "mfd0042", "172.16.8.3,3,1700000000000");
    config.InsertValue("Display", "mfd0099", "172.16.8.4");      // one field: skipped
    config.InsertValue("Display", "mfd0100", "172.16.8,4,1");    // not four parts: skipped

    std::string serial = "none";
    // Instance 4 is hinted at only by the two malformed rows, so nothing is found and the caller's
    // text stays as it was.
    EXPECT_FALSE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderOZP2MFD, static_cast<eSenderInstance>(4)));
    EXPECT_EQ(serial, "none");

    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderOZP2MFD, static_cast<eSenderInstance>(3)));
    EXPECT_EQ(serial, "mfd0042");

    // Now in the register: found without the configuration.
    config.DeleteSection("Display");
    // Emptied so that the next check cannot pass on the serial number found before.
    serial.clear();
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderOZP2MFD, static_cast<eSenderInstance>(3)));
    EXPECT_EQ(serial, "mfd0042");
}

TEST(DeviceRegister, RegisteredDevicesNeedNoConfiguration)
{
    ConfigManagerImplementation config;
    DeviceDetails details{"172.16.22.5", "vxr123"};
    // Goes straight into the register, so the lookup has to succeed with a configuration that
    // holds nothing.
    NetworkUtils::AddDisplayDevice(eSenderVXR, static_cast<eSenderInstance>(5), details);
    std::string serial;
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderVXR, static_cast<eSenderInstance>(5)));
    EXPECT_EQ(serial, "vxr123");
}

TEST(DeviceRegister, AMalformedRowIsPassedOverNotTheEndOfTheSearch)
{
    ConfigManagerImplementation config;
    // The malformed rows come before the good one both by insertion and by key, so a search that
    // gave up at the first of them would miss 8461b. Two of them even carry the wanted 6 in their
    // second field.
    config.InsertValue("Display", "8461a", "172.16.7.x,1,2");      // address no number
    config.InsertValue("Display", "8461a2", "172.16.7.999,6,2");   // no IPv4 address
    config.InsertValue("Display", "8461a3", "172.16.7.6 ;x,6,2");  // no IPv4 address
    config.InsertValue("Display", "8461b", "172.16.7.6,6,2");
    DeviceDetails details;
    // The number holds the sender in its high byte and the instance in its low one: 0x0706 stands
    // for the address 172.16.7.6.
    ASSERT_TRUE(NetworkUtils::LoadDisplayFromDatabase(config, 0x0706, details));
    EXPECT_EQ(details.serialNumber, "8461b");
    EXPECT_EQ(details.ipAddress, "172.16.7.6");
}

TEST(DeviceRegister, BoardAddressesAreFixedAndDisplaysComeFromTheRegister)
{
    ConfigManagerImplementation config;
    config.InsertValue("Display", "mfd0042", "172.16.8.3,3,1700000000000");
    struct Case
    {
        int sender;
        int instance;
        bool found;
        const char* address;
    };
    const Case cases[] = {
        {eSenderMainInterfaceBoard, 0, true, "172.16.14.10"},
        {eSenderSpeedBoard, 2, true, "172.16.1.2"},
        {eSenderNMEAInterface, 1, true, "172.16.37.1"},
        {eSenderKVR3, 0, true, "172.16.36.0"},
        {eSenderOZP2MFD, 3, true, "172.16.8.3"},  // from section "Display"
        {eSenderOZP2MFD, 9, false, ""},          // known to neither
        {15, 0, false, ""},                      // no board
    };
    for (const Case& c : cases)
    {
        std::string address;
        EXPECT_EQ(NetworkUtils::GetBoardIPAddress(config, address, static_cast<eSenderId>(c.sender),
                                                  static_cast<eSenderInstance>(c.instance)),
                  c.found)
            << c.sender << "/" << c.instance;
        // For a pair that is not found only the answer counts; the address text is not part of the
        // check.
        if (c.found)
        {
            EXPECT_EQ(address, c.address) << c.sender << "/" << c.instance;
        }
    }
    // The display is now in the register and found by its serial number, case-blind.
    eSenderId sender = eSenderNone;
    eSenderInstance instance{};
    // Works because the lookup of instance 3 in the table above put the display into the register;
    // the configuration is not passed here.
    ASSERT_TRUE(NetworkUtils::GetDeviceFromSerialNumber("MFD0042", sender, instance));
    EXPECT_EQ(sender, eSenderOZP2MFD);
    EXPECT_EQ(static_cast<int>(instance), 3);
    EXPECT_FALSE(NetworkUtils::GetDeviceFromSerialNumber("mfd0043", sender, instance));
}

TEST(DeviceRegister, EveryWriterKeepsToOneSerialAndAddressRule)
{
    struct Case
    {
        const char* serial;
        const char* address;
        bool taken;
    };
    // One good entry, then serial numbers that are too long or hold a space, semicolon, line break
    // or slash, then addresses that are not four numbers up to 255. All use the same pair, so a
    // wrongly accepted entry would replace the first one.
    const Case cases[] = {
        {"vxr-1_a.B", "172.16.22.40", true},
        {"", "172.16.22.40", false},
        {"012345678901234567890123456789012", "172.16.22.40", false}, // 33 characters
        {"vxr 1", "172.16.22.40", false},
        {"vxr;1", "172.16.22.40", false},
        {"vxr\n1", "172.16.22.40", false},
        {"../vxr", "172.16.22.40", false},
        {"vxr2", "172.16.22", false},
        {"vxr2", "172.16.22.400", false},
        {"vxr2", "host.example", false},
    };
    for (const Case& c : cases)
    {
        DeviceDetails details{c.address, c.serial};
        EXPECT_EQ(NetworkUtils::AddDisplayDevice(eSenderVXR, static_cast<eSenderInstance>(40), details), c.taken)
            << c.serial << " " << c.address;
    }
    // The refused ones left the first in place.
    eSenderId sender = eSenderNone;
    eSenderInstance instance{};
    // Finding the first serial number proves that none of the refused entries took its place.
    EXPECT_TRUE(NetworkUtils::GetDeviceFromSerialNumber("VXR-1_A.b", sender, instance));
}

// Fills a register past its limit; exit status 0 when it took no more than the limit (the
// tests before may have left a few devices), refuses a new device then, and an entry
// already there can still be replaced.
void FillTheRegister()
{
    int taken = 0;
    // 512 different pairs: the upper bit of the counter picks sender 0x40 or 0x41 and the low byte
    // is the instance, so pair 0x1FF is sender 0x41 with instance 255.
    for (int pair = 0; pair < 0x200; ++pair)
    {
        DeviceDetails details{"172.16.8.1", "d" + std::to_string(pair)};
        taken += NetworkUtils::AddDisplayDevice(static_cast<eSenderId>(0x40 + (pair >> 8)),
                                                static_cast<eSenderInstance>(pair & 0xFF), details);
    }
    DeviceDetails again{"172.16.8.2", "again"};
    // Sender 0x40 with instance 0 was the first pair of the loop, so this needs no new place and
    // must work in a full register.
    const bool replaced = NetworkUtils::AddDisplayDevice(static_cast<eSenderId>(0x40), eSenderInstance{}, again);
    DeviceDetails extra{"172.16.8.3", "extra"};
    // Sender 0x50 was not used by the loop, so this would need a new place.
    const bool refused = !NetworkUtils::AddDisplayDevice(static_cast<eSenderId>(0x50), eSenderInstance{}, extra);
    const int limit = static_cast<int>(NetworkUtils::cMaxRegisteredDevices);
    // The lower bound allows for up to 15 places taken before the loop. Leaving through exit hands
    // the result to the parent process as a status.
    std::exit(taken <= limit && taken > limit - 16 && refused && replaced ? 0 : 1);
}

TEST(DeviceRegister, TheRegisterHasALimit)
{
    // In a child process: the register lives as long as the process.
    EXPECT_EXIT(FillTheRegister(), ::testing::ExitedWithCode(0), "");
}

TEST(NetworkConnections, TheOldLayoutIsConvertedOnce)
{
    ConfigManagerImplementation config;
    RecordingDatabase database;
    // The old layout has one set of keys for receiving and one for sending. The mixed forms are
    // deliberate: the switch is "1", the broadcast flag "true" and the port hexadecimal.
    config.InsertValue("Distribution", "ReceiveUDPEnable", "1");
    config.InsertValue("Distribution", "ReceiveUDPAddr", "192.168.1.255");
    config.InsertValue("Distribution", "ReceiveUDPBroadcast", "true");
    config.InsertValue("Distribution", "ReceiveUDPPort", "0x2774");
    config.InsertValue("Distribution", "ReceiveUDPFormat", "NMEA0183");
    config.InsertValue("Distribution", "ReceiveUDPInterface", "127.0.0.1");
    config.InsertValue("Distribution", "SendNMEA_UDP", "1");
    config.InsertValue("Distribution", "SendUDPAddr", "192.168.1.20");
    config.InsertValue("Distribution", "SendUDPPort", "10110");
    config.InsertValue("Distribution", "SendUDPFormat", "Expedition");
    config.InsertValue("Distribution", "OutputFrequency", "2");

    // Receiving becomes connection 1 and sending connection 2, and the answer is the new list.
    EXPECT_EQ(NetworkUtils::TryConvertOldFormat(config, &database), "1,2");
    EXPECT_EQ(config.GetStringValue("Distribution", "NetworkConnections"), "1,2");
    EXPECT_EQ(database.Value("Distribution", "NetworkConnections"), "1,2");
    EXPECT_EQ(database.Value("Distribution", "ReceiveUDPEnable"), "0");
    EXPECT_EQ(database.Value("Distribution", "SendNMEA_UDP"), "0");
    // The running configuration keeps the old switches; the table has them off.
    EXPECT_TRUE(config.GetBoolValue("Distribution", "ReceiveUDPEnable"));

    // Values are written in one form: "true" becomes "1", the port 0x2774 becomes 10100, and the
    // broadcast flag that the sending side never had becomes "0".
    const struct
    {
        const char* section;
        const char* key;
        const char* value;
    } written[] = {
        {"NetworkConnection:1", "ConnectionType", "UDP Input"},
        {"NetworkConnection:1", "UDPAddress", "192.168.1.255"},
        {"NetworkConnection:1", "UDPBroadcast", "1"},
        {"NetworkConnection:1", "Port", "10100"},
        {"NetworkConnection:1", "Format", "NMEA0183"},
        {"NetworkConnection:1", "Enabled", "1"},
        {"NetworkConnection:1", "AdaptorAddress", "127.0.0.1"},
        {"NetworkConnection:2", "ConnectionType", "UDP Output"},
        {"NetworkConnection:2", "UDPBroadcast", "0"},
        {"NetworkConnection:2", "Port", "10110"},
        {"NetworkConnection:2", "Format", "Expedition"},
        {"NetworkConnection:2", "OutputFrequency", "2"},
    };
    // Each value must be in both places, since the running configuration is used now and the table
    // at the next reading.
    for (const auto& w : written)
    {
        EXPECT_EQ(config.GetStringValue(w.section, w.key), w.value) << w.section << " " << w.key;
        EXPECT_EQ(database.Value(w.section, w.key), w.value) << w.section << " " << w.key;
    }
    // The output frequency belongs to sending, so the receiving connection must not get it.
    EXPECT_TRUE(config.GetStringValue("NetworkConnection:1", "OutputFrequency").empty());
}

TEST(NetworkConnections, WithoutOldSettingsTheListIsWrittenEmpty)
{
    ConfigManagerImplementation config;
    RecordingDatabase database;
    EXPECT_EQ(NetworkUtils::TryConvertOldFormat(config, &database), "");
    // The list is the only thing written when there is nothing to convert; no connection section
    // is made up.
    ASSERT_EQ(database.Updates().size(), 1U);
    EXPECT_EQ(database.Updates()[0].key, "NetworkConnections");

    // A separate step that stores the connection types to choose from.
    NetworkUtils::UpdateDatabase(&database);
    EXPECT_EQ(database.Value("Distribution", "ConnectionType"), "UDP Output,UDP Input,TCP Server");
}
