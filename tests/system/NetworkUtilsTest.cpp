#include "config/ConfigManagerImplementation.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

TEST(DeviceRegister, FindsADisplayInTheDisplaySectionAndKeepsIt)
{
    ConfigManagerImplementation config;
    config.InsertValue("Display", "mfd0042", "172.16.8.3,3,1700000000000");
    config.InsertValue("Display", "mfd0099", "172.16.8.4");      // one field: skipped
    config.InsertValue("Display", "mfd0100", "172.16.8,4,1");    // not four parts: skipped

    std::string serial = "none";
    EXPECT_FALSE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderOZP2MFD, static_cast<eSenderInstance>(4)));
    EXPECT_EQ(serial, "none");

    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderOZP2MFD, static_cast<eSenderInstance>(3)));
    EXPECT_EQ(serial, "mfd0042");

    // Now in the register: found without the configuration.
    config.DeleteSection("Display");
    serial.clear();
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderOZP2MFD, static_cast<eSenderInstance>(3)));
    EXPECT_EQ(serial, "mfd0042");
}

TEST(DeviceRegister, RegisteredDevicesNeedNoConfiguration)
{
    ConfigManagerImplementation config;
    DeviceDetails details{"172.16.22.5", "vxr123"};
    NetworkUtils::AddDisplayDevice(eSenderVXR, static_cast<eSenderInstance>(5), details);
    std::string serial;
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, eSenderVXR, static_cast<eSenderInstance>(5)));
    EXPECT_EQ(serial, "vxr123");
}

TEST(DeviceRegister, AnAddressThatIsNoNumberEndsTheSearch)
{
    ConfigManagerImplementation config;
    config.InsertValue("Display", "8461a", "172.16.7.x,1,2");
    config.InsertValue("Display", "8461b", "172.16.7.6,6,2");
    DeviceDetails details;
    EXPECT_FALSE(NetworkUtils::LoadDisplayFromDatabase(config, 0x0706, details));
    EXPECT_TRUE(details.serialNumber.empty());
}
